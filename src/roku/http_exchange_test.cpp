/*
 * Tests the exact request bytes for a range of URLs and the refusal of line breaks and NUL in the
 * request and Host lines. It also tests the wait limit on each receive, against a FakePeer that
 * serves scripted replies and a RecordingPlatform that records each receive's wait. kRequestTail
 * stands for the shared lines that follow the Host line and any Authorization line.
 */
#include "roku/http_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/fake_peer.h"
#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::Reply;
using testing::kRequestTail;

TEST(ComposeRequestTest, Bytes) {
  struct Case {
    const char* method;
    const char* url;
    std::string expected;
  } cases[] = {
      {"GET", "http://192.168.1.20:8060/query/apps",
       std::string("GET /query/apps HTTP/1.0\r\nHost: 192.168.1.20:8060\r\n") + kRequestTail},
      {"POST", "http://127.0.0.2:8060/keypress/Home",
       std::string("POST /keypress/Home HTTP/1.0\r\nHost: 127.0.0.2:8060\r\n") + kRequestTail},
      {"post", "http://h:80/x", std::string("POST /x HTTP/1.0\r\nHost: h\r\n") + kRequestTail},
      {"GET", "http://h:8080", std::string("GET / HTTP/1.0\r\nHost: h:8080\r\n") + kRequestTail},
      {"GET", "http://sage:wuxo@h:8080/sagex/api?command=X&1=a b",
       std::string("GET /sagex/api?command=X&1=a b HTTP/1.0\r\nHost: h:8080\r\n"
                   "Authorization: Basic c2FnZTp3dXhv\r\n") + kRequestTail},
      {"GET", "http://:wuxo@h:8080/", std::string("GET / HTTP/1.0\r\nHost: h:8080\r\n") + kRequestTail},
      {"GET", "http://[::1]:8060/q", std::string("GET /q HTTP/1.0\r\nHost: [::1]:8060\r\n") + kRequestTail},
      {"GET", "http://u:a:b@h/",
       std::string("GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic ") + Base64("u:a:b") +
           "\r\n" + kRequestTail},
  };
  // The cases cover upper-casing "post", leaving out port 80, an empty path becoming "/", Basic
  // credentials, an empty user sending none, a bracketed IPv6 host and a password that holds a
  // colon.
  for (const Case& c : cases) {
    const auto request = ComposeRequest(c.method, SplitUrl(c.url));
    ASSERT_TRUE(request.has_value()) << c.url;
    EXPECT_EQ(*request, c.expected) << c.url;
  }
}

TEST(ComposeRequestTest, RefusesLineBreaksAndNulInRequestOrHostLine) {
  // The cases put CR LF or a trailing LF in the path, a NUL kept by the explicit length 17, and CR
  // LF inside the host or the port.
  const std::string urls[] = {
      "http://h:8060/keypress/Home\r\nX-Evil: 1",
      "http://h:8060/launch/1\n",
      std::string("http://h:8060/a\0b", 17),
      "http://h\r\nX: 1:8060/a",
      "http://h:80\r\n60/a",
  };
  for (const std::string& url : urls) {
    EXPECT_FALSE(ComposeRequest("GET", SplitUrl(url)).has_value()) << url;
  }
  // Credentials travel Base64-encoded, so any byte of theirs is safe.
  EXPECT_TRUE(ComposeRequest("GET", SplitUrl("http://a%0D%0A:b%0A@h/")).has_value());
}

TEST(HttpExchangeTest, EachReceiveWaitsAtMostTheLimit) {
  FakePeer peer(8060);
  const std::string url = "http://" + peer.address() + ":8060/";
  // No length and the connection kept open: after the wait, what arrived.
  peer.On("GET /stall", Reply::Stall("HTTP/1.0 200 OK\r\n\r\nfirst\r\nsecond", 5s));
  ResponseLines lines;
  const auto start = std::chrono::steady_clock::now();
  // Each receive gives up after 200 ms, long before the 5 s stall ends, so the read to close fails
  // and the exchange returns false.
  EXPECT_FALSE(HttpExchange("GET", url + "stall", lines, 200));
  // Finishing under 4 s shows the exchange did not wait out the stall.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // The lines that arrived are kept even though the body is incomplete.
  EXPECT_EQ(lines, (ResponseLines{"first", "second"}));

  // A stall inside the head gives no lines at all.
  peer.On("GET /head", Reply::Stall("HTTP/1.0 200 OK\r\nContent-Le", 5s));
  // ReadHead fails before the blank line arrives, so ReadResponse returns before any lines are
  // made.
  EXPECT_FALSE(HttpExchange("GET", url + "head", lines, 200));
  EXPECT_TRUE(lines.empty());

  // A peer that keeps sending, however slowly, is never cut off: five
  // pieces 120 ms apart, under a wait of 300 ms, take longer than it.
  Reply slow;
  slow.pieces = {{"HTTP/1.0 200 OK\r\n\r\n", 0ms}, {"a\n", 120ms}, {"b\n", 120ms}, {"c\n", 120ms}, {"d", 120ms}};
  peer.On("GET /slow", slow);
  // With no length given, true means the body ended with the peer's close after "d".
  EXPECT_TRUE(HttpExchange("GET", url + "slow", lines, 300));
  EXPECT_EQ(lines, (ResponseLines{"a", "b", "c", "d"}));
}

TEST(HttpExchangeTest, WaitsNinetySecondsForEachReceiveUnlessTold) {
  testing::RecordingPlatform platform;
  platform.network.SetDefault(testing::Script()
                                  .Data("HTTP/1.0 200 OK\r\n")
                                  .Data("Content-Length: 4\r\n\r\n")
                                  .Data("ab")
                                  .Data("cd")
                                  .Close());
  platform::ScopedPlatform scoped(platform);
  ResponseLines lines;
  // This call uses the default wait, kWaitLimitMs, which is 90000 ms.
  EXPECT_TRUE(HttpExchange("GET", "http://127.0.0.2:8060/", lines));
  EXPECT_TRUE(HttpExchange("GET", "http://127.0.0.2:8060/", lines, 250));
  const auto& requests = platform.network.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Every receive that waits at all waits the limit; a look at what has
  // already arrived waits 0.
  for (const auto& [request, limit] : {std::pair{requests[0], 90000}, std::pair{requests[1], 250}}) {
    // At least one receive waited the full limit for each call.
    EXPECT_NE(std::count(request.waits.begin(), request.waits.end(), limit), 0) << limit;
    // The only other wait allowed is 0, which ReadHeadLine uses to look past the blank line that
    // ends the head.
    for (int wait : request.waits) EXPECT_TRUE(wait == limit || wait == 0) << wait;
  }
  // "ab" and "cd" arrive in separate receives, and ReadBytes joins them into the four bytes the
  // length asks for.
  EXPECT_EQ(lines, ResponseLines{"abcd"});
}

TEST(HttpExchangeTest, FailuresSendNothing) {
  ResponseLines lines{"stale"};
  const std::string address = testing::kNowhere;
  // No peer listens at kNowhere, so the connection is refused.
  EXPECT_FALSE(HttpExchange("GET", "http://" + address + ":8060/", lines));  // refused
  // The stale line is gone because HttpExchange clears lines first.
  EXPECT_TRUE(lines.empty());
  FakePeer peer(8060);
  // A line break in the path, then the ports "80x", "0" and empty, all rejected before any
  // connection is made.
  for (const std::string& url : {"http://" + peer.address() + ":8060/a\r\nX: y",
                                "http://" + peer.address() + ":80x/", "http://" + peer.address() + ":0/",
                                "http://" + peer.address() + ":/"}) {
    EXPECT_FALSE(HttpExchange("GET", url, lines)) << url;
  }
  EXPECT_TRUE(peer.Requests().empty());
  // The peer hangs up before the head is complete.
  peer.SetDefault(Reply{});
  EXPECT_FALSE(HttpExchange("POST", "http://" + peer.address() + ":8060/keypress/Home", lines));
  EXPECT_EQ(peer.Requests().size(), 1u);
}

}  // namespace
}  // namespace zapline
