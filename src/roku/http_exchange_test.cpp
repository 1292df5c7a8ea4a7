#include "roku/http_exchange.h"

#include <gtest/gtest.h>

#include "support/fake_peer.h"
#include "support/scripted_source.h"

namespace zapline {
namespace {

using platform::ReceiveStatus;
using testing::ScriptedSource;

TEST(SplitUrlTest, Parts) {
  struct Case {
    const char* url;
    UrlParts expected;  // scheme, user, password, host, port, target
  } cases[] = {
      {"http://192.168.1.20:8060/query/apps",
       {"http", "", "", "192.168.1.20", "8060", "/query/apps"}},
      {"192.168.1.20/x", {"http", "", "", "192.168.1.20", "80", "/x"}},
      {"http://host", {"http", "", "", "host", "80", "/"}},
      {"http://:8060/x", {"http", "", "", "localhost", "8060", "/x"}},
      {"http://user:pa:ss@host:8080/p?q=a b#f",
       {"http", "user", "pa:ss", "host", "8080", "/p?q=a b#f"}},
      {"http://user@host/", {"http", "user", "", "host", "80", "/"}},
      {"http://:secret@host/", {"http", "", "secret", "host", "80", "/"}},
      // The first "@" ends the user-info; the rest of the password joins the host.
      {"http://user:p@ss@host:8080/x", {"http", "user", "p", "ss@host", "8080", "/x"}},
      // A "/" before the "@" hides the user-info: the user name is the host.
      {"http://user:pa/ss@host:8080/x", {"http", "", "", "user", "pa", "/ss@host:8080/x"}},
      {"http://[::1]:8060/a", {"http", "", "", "::1", "8060", "/a"}},
      {"http://[fe80::1]/a", {"http", "", "", "fe80::1", "80", "/a"}},
      {"http://u%41:%25%41@h/", {"http", "uA", "%A", "h", "80", "/"}},
      {"ftp://h:21/%41", {"ftp", "", "", "h", "21", "/%41"}},
  };
  for (const Case& c : cases) {
    const UrlParts parts = SplitUrl(c.url);
    EXPECT_EQ(parts.scheme, c.expected.scheme) << c.url;
    EXPECT_EQ(parts.user, c.expected.user) << c.url;
    EXPECT_EQ(parts.password, c.expected.password) << c.url;
    EXPECT_EQ(parts.host, c.expected.host) << c.url;
    EXPECT_EQ(parts.port, c.expected.port) << c.url;
    EXPECT_EQ(parts.target, c.expected.target) << c.url;
  }
}

TEST(DecodeCredentialTest, Forms) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41", "A"},         {"%4a%4A", "JJ"},   {"%zz", "%zz"},     {"%%41", "%A"},
      {"a%", "a"},          {"a%4", "a"},       {"100%", "100"},    {"a%\r\nb", "ab"},
      {"a%\n\rb", "ab"},    {"a%\rb", "ab"},    {"a%\nb", "ab"},    {"a%\r\rb", "a\rb"},
      {"%00", std::string(1, '\0')},           {"plain", "plain"}, {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(DecodeCredential(text), expected) << text;
  }
}

TEST(EncodeCredentialTest, DecodesBackToTheSameBytes) {
  EXPECT_EQ(EncodeCredential("aZ9 :@/%"), "aZ9%20%3A%40%2F%25");
  for (const std::string& text : {std::string("p@ss/w%41rd#:"), std::string("%\r\n\x80\xff"),
                                 std::string("a\0b", 3), std::string()}) {
    const std::string encoded = EncodeCredential(text);
    EXPECT_EQ(encoded.find_first_of(":@/#?"), std::string::npos) << text;
    EXPECT_EQ(DecodeCredential(encoded), text) << text;
  }
}

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"sage:wuxo", "c2FnZTp3dXhv"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Base64(text), expected) << text;
  EXPECT_EQ(Base64("\xff\xfe"), "//4=");
}

constexpr const char* kTail =
    "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
    "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n";

TEST(ComposeRequestTest, Bytes) {
  struct Case {
    const char* method;
    const char* url;
    std::string expected;
  } cases[] = {
      {"GET", "http://192.168.1.20:8060/query/apps",
       std::string("GET /query/apps HTTP/1.0\r\nHost: 192.168.1.20:8060\r\n") + kTail},
      {"POST", "http://127.0.0.2:8060/keypress/Home",
       std::string("POST /keypress/Home HTTP/1.0\r\nHost: 127.0.0.2:8060\r\n") + kTail},
      {"post", "http://h:80/x", std::string("POST /x HTTP/1.0\r\nHost: h\r\n") + kTail},
      {"GET", "http://h:8080", std::string("GET / HTTP/1.0\r\nHost: h:8080\r\n") + kTail},
      {"GET", "http://sage:wuxo@h:8080/sagex/api?command=X&1=a b",
       std::string("GET /sagex/api?command=X&1=a b HTTP/1.0\r\nHost: h:8080\r\n"
                   "Authorization: Basic c2FnZTp3dXhv\r\n") + kTail},
      {"GET", "http://:wuxo@h:8080/", std::string("GET / HTTP/1.0\r\nHost: h:8080\r\n") + kTail},
      {"GET", "http://[::1]:8060/q", std::string("GET /q HTTP/1.0\r\nHost: [::1]:8060\r\n") + kTail},
      {"GET", "http://u:a:b@h/",
       std::string("GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic ") + Base64("u:a:b") +
           "\r\n" + kTail},
  };
  for (const Case& c : cases) {
    const auto request = ComposeRequest(c.method, SplitUrl(c.url));
    ASSERT_TRUE(request.has_value()) << c.url;
    EXPECT_EQ(*request, c.expected) << c.url;
  }
}

TEST(ComposeRequestTest, RefusesLineBreaksAndNulInRequestOrHostLine) {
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

TEST(ReadResponseTest, Framing) {
  struct Case {
    const char* label;
    std::string bytes;
    bool ok;
    ResponseLines lines;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\ncdzz", true, {"ab", "cd"}},
      {"content-length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, {}},
      {"close-delimited", "HTTP/1.0 200 OK\r\n\r\nhello\r\nworld", true, {"hello", "world"}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6 \r\n world\r\n0\r\n\r\n",
       true, {"hello world"}},
      {"chunked after content-length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: y\r\ntransfer-encoding: gzip, CHUNKED\r\n\r\n4\r\na\nbc\r\n0\r\n",
       true, {"a", "bc"}},
      {"chunked, LF only", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nok\n0\n", true, {"ok"}},
      {"unreadable chunk size ends body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\nzz\r\nmore", true, {"ok"}},
      {"interim 100", "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       true, {"ok"}},
      {"two interim 100", "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 B\r\n\r\nHTTP/1.0 200 OK\r\n\r\nok", true, {"ok"}},
      {"LF head", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", true, {"ok"}},
      {"LF CR head", "HTTP/1.0 200 OK\n\rContent-Length: 2\n\r\n\rok", true, {"ok"}},
      {"CR head", "HTTP/1.0 200 OK\rContent-Length: 2\r\rok", true, {"ok"}},
      {"empty lines before status", "\r\n\nHTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", true, {"x"}},
      {"lower-case status line", "http/1.0 200 OK\r\ncontent-length: 1\r\n\r\nx", true, {"x"}},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\nbody", true, {}},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\nbody", true, {}},
      {"401 with body", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied", true, {"denied"}},
      {"status without reason", "HTTP/1.0 200\r\nContent-Length: 1\r\n\r\nx", true, {"x"}},
      {"negative length reads to close", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nabc", true, {"abc"}},
      {"no HTTP status line", "SSH-2.0-OpenSSH\r\n\r\nx", false, {}},
      {"closed in the head", "HTTP/1.1 200 OK\r\nContent-Len", false, {}},
      {"closed before any byte", "", false, {}},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab\r\ncd", false, {"ab", "cd"}},
      {"cut chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n9\r\nabc", false,
       {"okabc"}},
      {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", false, {"ok"}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
      ScriptedSource source = ScriptedSource::Of(c.bytes, piece);
      ResponseLines lines{"stale"};
      EXPECT_EQ(ReadResponse(source, 500, lines), c.ok) << c.label << ", pieces of " << piece;
      EXPECT_EQ(lines, c.lines) << c.label << ", pieces of " << piece;
    }
  }
}

TEST(ReadResponseTest, StallsAndFailures) {
  {  // a body without length: the lines received before the wait ran out
    ScriptedSource source;
    source.Add("HTTP/1.0 200 OK\r\n\r\npartial\r\nline").Then(ReceiveStatus::kTimedOut);
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_EQ(lines, (ResponseLines{"partial", "line"}));
  }
  {  // a reset is no orderly end of a body without length
    ScriptedSource source;
    source.Add("HTTP/1.0 200 OK\r\n\r\nbody").Then(ReceiveStatus::kFailed);
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_EQ(lines, ResponseLines{"body"});
  }
  {  // a stall inside the head
    ScriptedSource source;
    source.Add("HTTP/1.0 200 OK\r\nX: 1\r\n").Then(ReceiveStatus::kTimedOut);
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_TRUE(lines.empty());
  }
  {  // each receive waits the given limit; past the head a known-empty body
     // is not waited for
    ScriptedSource source;
    source.Add("HTTP/1.0 200 OK\n").Add("Content-Length: 0\n\n");
    ResponseLines lines;
    EXPECT_TRUE(ReadResponse(source, 1234, lines));
    EXPECT_EQ(source.waits, (std::vector<int>{1234, 1234, 0}));
  }
}

TEST(SplitBodyLinesTest, LineEnds) {
  const std::pair<std::string, ResponseLines> cases[] = {
      {"", {}},
      {"\r\n", {""}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"\n\n", {"", ""}},
      {std::string("a\0b", 3), {std::string("a\0b", 3)}},
  };
  for (const auto& [body, expected] : cases) {
    ResponseLines lines{"stale"};
    SplitBodyLines(body, lines);
    EXPECT_EQ(lines, expected) << body;
  }
}

TEST(EncodeURLTest, EscapesExactlyTheSet) {
  EXPECT_EQ(EncodeURL("HD PVR_1~%"), "HD%20PVR%5F1%7E%25");
  EXPECT_EQ(EncodeURL("\xE9"), "%E9");
  EXPECT_EQ(EncodeURL("http://sage:wuxo@h:8080/sagex/api?command=X&1=a#b"),
            "http://sage:wuxo@h:8080/sagex/api?command=X&1=a#b");
  const std::string escaped = "\"%<>[\\]^_`{|}~";
  const std::string passed = "-.!$'()*+,;:/?@&=#";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool inSet = byte <= 0x20 || byte >= 0x7F || escaped.find(c) != std::string::npos;
    ASSERT_TRUE(inSet != (letterOrDigit || passed.find(c) != std::string::npos)) << byte;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", byte);
    EXPECT_EQ(EncodeURL(std::string(1, c)), inSet ? std::string(hex) : std::string(1, c)) << byte;
  }
  // An escaped credential comes back byte for byte.
  EXPECT_EQ(SplitUrl(EncodeURL("http://us er:p%41ss@h/")).password, "p%41ss");
}

}  // namespace
}  // namespace zapline

namespace zapline {
namespace {

using namespace std::chrono_literals;
using testing::FakePeer;
using testing::Reply;

TEST(HttpExchangeTest, EachReceiveWaitsAtMostTheLimit) {
  FakePeer peer(8060);
  const std::string url = "http://" + peer.address() + ":8060/";
  // No length and the connection kept open: after the wait, what arrived.
  peer.On("GET /stall", Reply::Stall("HTTP/1.0 200 OK\r\n\r\nfirst\r\nsecond", 5s));
  ResponseLines lines;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(HttpExchange("GET", url + "stall", lines, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(lines, (ResponseLines{"first", "second"}));

  // A stall inside the head gives no lines at all.
  peer.On("GET /head", Reply::Stall("HTTP/1.0 200 OK\r\nContent-Le", 5s));
  EXPECT_FALSE(HttpExchange("GET", url + "head", lines, 200));
  EXPECT_TRUE(lines.empty());

  // A peer that keeps sending, however slowly, is never cut off: five
  // pieces 120 ms apart, under a wait of 300 ms, take longer than it.
  Reply slow;
  slow.pieces = {{"HTTP/1.0 200 OK\r\n\r\n", 0ms}, {"a\n", 120ms}, {"b\n", 120ms}, {"c\n", 120ms}, {"d", 120ms}};
  peer.On("GET /slow", slow);
  EXPECT_TRUE(HttpExchange("GET", url + "slow", lines, 300));
  EXPECT_EQ(lines, (ResponseLines{"a", "b", "c", "d"}));
}

TEST(HttpExchangeTest, FailuresSendNothing) {
  ResponseLines lines{"stale"};
  std::string address;
  { address = FakePeer(8060).address(); }
  EXPECT_FALSE(HttpExchange("GET", "http://" + address + ":8060/", lines));  // refused
  EXPECT_TRUE(lines.empty());
  FakePeer peer(8060);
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
