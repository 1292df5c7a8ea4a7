/*
 * Tests ReadResponse over a scripted connection. A table of raw responses checks each framing, the
 * lenient head line ends, interim 100 answers and cut bodies. Separate cases check stalls, receive
 * failures and the wait each receive was given. SplitBodyLines is checked against every line-end
 * form.
 */
#include "roku/response.h"

#include <gtest/gtest.h>

#include "support/scripted_network.h"

namespace zapline {
namespace {

using testing::Script;
using testing::ScriptedConnection;

// Among the cases: "content-length" reads only the 5 counted bytes and leaves "zz" unread. A
// chunked header wins over an earlier Content-Length. A 204 that states a length still reads
// nothing.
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
    // Each case runs twice, first in a single piece and then one byte per receive, so every line
    // end and chunk boundary also falls between two receives.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
      ScriptedConnection source(Script::Raw(c.bytes, piece));
      // The stale entry proves the lines are replaced, on failure as well as on success.
      ResponseLines lines{"stale"};
      EXPECT_EQ(ReadResponse(source, 500, lines), c.ok) << c.label << ", pieces of " << piece;
      EXPECT_EQ(lines, c.lines) << c.label << ", pieces of " << piece;
    }
  }
}

TEST(ReadResponseTest, StallsAndFailures) {
  {  // a body without length: the lines received before the wait ran out
    // The stall makes the wait run out. With no length, the body counts as incomplete, yet the
    // lines received so far are still returned.
    ScriptedConnection source(Script().Data("HTTP/1.0 200 OK\r\n\r\npartial\r\nline").Stall());
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_EQ(lines, (ResponseLines{"partial", "line"}));
  }
  {  // a reset is no orderly end of a body without length
    // A receive failure after the data is not a close, so ReadToClose returns false while keeping
    // "body".
    ScriptedConnection source(Script().Data("HTTP/1.0 200 OK\r\n\r\nbody").Fail());
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_EQ(lines, ResponseLines{"body"});
  }
  {  // a stall inside the head
    ScriptedConnection source(Script().Data("HTTP/1.0 200 OK\r\nX: 1\r\n").Stall());
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    // A head cut short gives no lines at all, because ReadResponse clears them before reading.
    EXPECT_TRUE(lines.empty());
  }
  {  // each receive waits the given limit; past the head a known-empty body
     // is not waited for
    ScriptedConnection source(Script().Data("HTTP/1.0 200 OK\n").Data("Content-Length: 0\n\n").Stall());
    ResponseLines lines;
    EXPECT_TRUE(ReadResponse(source, 1234, lines));
    // The three waits are: 1234 for the status line; 1234 for the receive that looks past its LF
    // and brings the rest; and 0 for the look past the empty line that ends the head.
    // Content-Length 0 then asks for nothing more.
    EXPECT_EQ(source.waits, (std::vector<int>{1234, 1234, 0}));
  }
}

// Unlike the head, the body treats "\n\r" as two line ends, giving an empty line. A final line end
// adds no empty last line, and a NUL byte stays inside its line.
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

}  // namespace
}  // namespace zapline
