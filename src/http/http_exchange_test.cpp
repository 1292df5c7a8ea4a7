#include "http/http_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using testing::kRequestTail;
using testing::RecordingPlatform;
using testing::Script;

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
      {"GET", "http://sage:wuxo@h:8080/sagex/api?command=X&1=a%20b#~!",
       std::string("GET /sagex/api?command=X&1=a%20b#~! HTTP/1.0\r\nHost: h:8080\r\n"
                   "Authorization: Basic c2FnZTp3dXhv\r\n") +
           kRequestTail},
      {"GET", "http://:wuxo@h:8080/",
       std::string("GET / HTTP/1.0\r\nHost: h:8080\r\n") + kRequestTail},
      {"GET", "http://[::1]:8060/q",
       std::string("GET /q HTTP/1.0\r\nHost: [::1]:8060\r\n") + kRequestTail},
      {"GET", "http://u:a:b@h/",
       std::string("GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic ") + Base64("u:a:b") +
           "\r\n" + kRequestTail},
  };
  for (const Case& c : cases) {
    const auto request = ComposeRequest(c.method, SplitUrl(c.url));
    ASSERT_TRUE(request.has_value()) << c.url;
    EXPECT_EQ(*request, c.expected) << c.url;
  }
}

TEST(ComposeRequestTest, RefusesLineBreaksAndNulInTheHostLine) {
  const std::string urls[] = {
      "http://h\r\nX: 1:8060/a",
      "http://h\n:8060/a",
      std::string("http://h\0:8060/a", 16),
      "http://h:80\r\n60/a",
  };
  for (const std::string& url : urls) {
    EXPECT_FALSE(ComposeRequest("GET", SplitUrl(url)).has_value()) << url;
  }
  // Credentials travel Base64-encoded, so any byte of theirs is safe.
  EXPECT_TRUE(ComposeRequest("GET", SplitUrl("http://a%0D%0A:b%0A@h/")).has_value());
}

// A target goes out only as a well-formed one: every byte from 0x21 to 0x7E
// and from 0x80 on as it is, none of the others, wherever it stands.
TEST(ComposeRequestTest, TargetsHoldNoBlankControlByteOrDel) {
  for (int byte = 0; byte < 256; ++byte) {
    const bool fits = byte >= 0x21 && byte != 0x7F;
    const std::string c(1, static_cast<char>(byte));
    for (const std::string& url :
         {"http://h:8060/launch/" + c, "http://h:8060/" + c + "x", "http://h:8060/a?b=" + c}) {
      EXPECT_EQ(ComposeRequest("POST", SplitUrl(url)).has_value(), fits)
          << "byte " << byte << " in " << url;
      EXPECT_EQ(FitsRequestTarget(c), fits) << byte;
    }
  }
  // What real boxes give as app IDs, and the keys, go as they are.
  for (const char* id : {"196460", "dev", "12_a-b.C", "Home", "Select"}) {
    const auto request =
        ComposeRequest("POST", SplitUrl(std::string("http://h:8060/launch/") + id));
    ASSERT_TRUE(request.has_value()) << id;
    EXPECT_TRUE(request->starts_with(std::string("POST /launch/") + id + " HTTP/1.0\r\n")) << id;
  }
}

// A request that could not be sent well-formed is not sent at all: the
// exchange fails as when nothing listens, before any connection.
TEST(HttpExchangeTest, AMalformedTargetIsNeverSent) {
  const std::pair<const char*, std::string> cases[] = {
      {"space", "777 HTTP/1.1"},
      {"tab", "777\t1"},
      {"DEL", "777\x7F"},
      {"0x01", "\x01"},
      {"CR", "777\r\nX: 1"},
      {"LF", "777\n"},
      {"NUL", std::string("7\0"
                          "7",
                          3)},
  };
  for (const auto& [label, id] : cases) {
    RecordingPlatform platform;
    platform::ScopedPlatform scoped(platform);
    ResponseLines lines{"stale"};
    int status = -1;
    EXPECT_FALSE(HttpExchange("POST", "http://127.0.0.2:8060/launch/" + id, lines, status, 500))
        << label;
    EXPECT_TRUE(lines.empty()) << label;
    EXPECT_EQ(status, 0) << label;
    EXPECT_TRUE(platform.network.Connects().empty()) << label;
  }
}

TEST(HttpExchangeTest, EachReceiveWaitsAtMostTheLimit) {
  RecordingPlatform platform;
  // No length and the connection kept open: after the wait, what arrived.
  platform.network.On("GET /stall",
                      Script().Data("HTTP/1.0 200 OK\r\n\r\nfirst\r\nsecond").Stall());
  // A stall inside the head gives no lines at all.
  platform.network.On("GET /head", Script().Data("HTTP/1.0 200 OK\r\nContent-Le").Stall());
  // Pieces that come only to a receive that waits, but in no time at all:
  // each receive may wait the whole limit (what the whole answer may take
  // is below).
  Script slow = Script().Data("HTTP/1.0 200 OK\r\n\r\n");
  for (const char* piece : {"a\n", "b\n", "c\n", "d\n", "e\n", "f\n", "g\n", "h"}) slow.Late(piece);
  platform.network.On("GET /slow", slow.Close());
  platform::ScopedPlatform scoped(platform);
  const std::string url = "http://127.0.0.2:8060/";
  ResponseLines lines;
  EXPECT_FALSE(HttpExchange("GET", url + "stall", lines, 200));
  EXPECT_EQ(lines, (ResponseLines{"first", "second"}));
  EXPECT_FALSE(HttpExchange("GET", url + "head", lines, 200));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(HttpExchange("GET", url + "slow", lines, 300));
  EXPECT_EQ(lines, (ResponseLines{"a", "b", "c", "d", "e", "f", "g", "h"}));
  const auto& requests = platform.network.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].waits, (std::vector<int>{200, 200}));
  EXPECT_EQ(requests[1].waits, (std::vector<int>{200, 200}));
  EXPECT_EQ(requests[2].waits, std::vector<int>(10, 300));  // the head, eight pieces, the close
}

// A peer that sends a byte a second: each receive gets its byte, but the
// whole answer may not take longer than the limit either, from the request on.
TEST(HttpExchangeTest, TheWholeAnswerEndsAtTheLimit) {
  struct Trickle : platform::PlatformWrapper {
    Trickle() : PlatformWrapper(platform::System()) {}
    std::uint64_t clock = 5000000;
    std::vector<int> waits;
    std::string answer = "HTTP/1.0 200 OK\r\n\r\n" + std::string(100, 'x');
    std::uint64_t MonotonicMs() override { return clock; }
    std::unique_ptr<platform::TcpConnection> Connect(const std::string&, const std::string&,
                                                     unsigned) override {
      struct Connection : platform::TcpConnection {
        Trickle* peer = nullptr;
        std::size_t sent = 0;
        bool SendAll(std::string_view) override { return true; }
        platform::ReceiveStatus Receive(char* buffer, std::size_t, int waitMs,
                                        std::size_t& received) override {
          peer->waits.push_back(waitMs);
          if (waitMs < 1000) {
            peer->clock += static_cast<std::uint64_t>(waitMs);
            return platform::ReceiveStatus::kTimedOut;
          }
          peer->clock += 1000;
          if (sent == peer->answer.size()) return platform::ReceiveStatus::kClosed;
          buffer[0] = peer->answer[sent++];
          received = 1;
          return platform::ReceiveStatus::kData;
        }
      };
      auto connection = std::make_unique<Connection>();
      connection->peer = this;
      return connection;
    }
  } trickle;
  platform::ScopedPlatform scoped(trickle);
  ResponseLines lines;
  const std::uint64_t start = trickle.clock;
  EXPECT_FALSE(HttpExchange("GET", "http://127.0.0.2:8060/", lines, 30500));
  EXPECT_EQ(trickle.clock - start, 30500u);
  // The limit for each receive, until what is left of the whole is less.
  ASSERT_GE(trickle.waits.size(), 3u);
  EXPECT_EQ(trickle.waits.front(), 30500);
  EXPECT_EQ(trickle.waits.back(), 500);
  // As after a stall: what arrived by then, 30 bytes, the head's 19 among them.
  EXPECT_EQ(lines, ResponseLines{std::string(11, 'x')});
}

TEST(HttpExchangeTest, WaitsNinetySecondsForEachReceiveUnlessTold) {
  RecordingPlatform platform;
  platform.network.SetDefault(Script()
                                  .Data("HTTP/1.0 200 OK\r\n")
                                  .Data("Content-Length: 4\r\n\r\n")
                                  .Data("ab")
                                  .Data("cd")
                                  .Close());
  platform::ScopedPlatform scoped(platform);
  ResponseLines lines;
  EXPECT_TRUE(HttpExchange("GET", "http://127.0.0.2:8060/", lines));
  EXPECT_TRUE(HttpExchange("GET", "http://127.0.0.2:8060/", lines, 250));
  const auto& requests = platform.network.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Every receive that waits at all waits the limit; a look at what has
  // already arrived waits 0.
  for (const auto& [request, limit] :
       {std::pair{requests[0], 90000}, std::pair{requests[1], 250}}) {
    EXPECT_NE(std::count(request.waits.begin(), request.waits.end(), limit), 0) << limit;
    for (int wait : request.waits) EXPECT_TRUE(wait == limit || wait == 0) << wait;
  }
  EXPECT_EQ(lines, ResponseLines{"abcd"});
}

// Ports of one to five digits from 1 to 65535 are connected to; any other
// port text fails the exchange before a connection is asked for.
TEST(HttpExchangeTest, Ports) {
  struct Case {
    const char* port;
    bool connects;
  } cases[] = {
      {"1", true},       {"8060", true},   {"65535", true},  {"00001", true},  {"080", true},
      {"0", false},      {"00000", false}, {"65536", false}, {"99999", false}, {"000001", false},
      {"100000", false}, {"", false},      {"+1", false},    {" 1", false},    {"1 ", false},
      {"-1", false},     {"80x", false},   {"0x50", false},
  };
  for (const Case& c : cases) {
    RecordingPlatform platform;
    platform::ScopedPlatform scoped(platform);
    ResponseLines lines{"stale"};
    EXPECT_EQ(HttpExchange("GET", std::string("http://127.0.0.2:") + c.port + "/", lines),
              c.connects)
        << c.port;
    EXPECT_TRUE(lines.empty()) << c.port;
    const auto& connects = platform.network.Connects();
    ASSERT_EQ(connects.size(), c.connects ? 1u : 0u) << c.port;
    if (c.connects) {
      EXPECT_EQ(connects[0].host, "127.0.0.2") << c.port;
      EXPECT_EQ(connects[0].port, c.port) << c.port;
    }
  }
}

TEST(HttpExchangeTest, Failures) {
  struct Case {
    const char* label;
    std::string url;
    Script script;
    std::size_t connects;  // connections asked for
    std::size_t sent;      // requests that went out, whole or not
  } cases[] = {
      {"nothing listens", std::string("http://") + testing::kNowhere + ":8060/", Script::Ok("x"), 1,
       0},
      {"a line break in the target", "http://127.0.0.2:8060/a\r\nX: y", Script::Ok("x"), 0, 0},
      {"a line break in the host", "http://127.0.0.2\r\nX: y:8060/a", Script::Ok("x"), 0, 0},
      {"the request cannot be sent", "http://127.0.0.2:8060/keypress/Home", Script::SendFails(), 1,
       1},
      {"the peer hangs up before the head is complete", "http://127.0.0.2:8060/keypress/Home",
       Script().Data("HTTP/1.1 200 OK\r\nContent-Le").Close(), 1, 1},
      {"the connection breaks in the head", "http://127.0.0.2:8060/keypress/Home",
       Script().Data("HTTP/1.1 403 Forbidden\r\n").Fail(), 1, 1},
  };
  for (const Case& c : cases) {
    RecordingPlatform platform;
    platform.network.Refuse(testing::kNowhere);
    platform.network.SetDefault(c.script);
    platform::ScopedPlatform scoped(platform);
    ResponseLines lines{"stale"};
    int status = -1;
    EXPECT_FALSE(HttpExchange("POST", c.url, lines, status, 500)) << c.label;
    EXPECT_TRUE(lines.empty()) << c.label;
    EXPECT_EQ(status, 0) << c.label;
    EXPECT_EQ(platform.network.Connects().size(), c.connects) << c.label;
    EXPECT_EQ(platform.network.Requests().size(), c.sent) << c.label;
  }
}

}  // namespace
}  // namespace zapline
