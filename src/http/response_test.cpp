#include "http/response.h"

#include <gtest/gtest.h>

#include "support/scripted_network.h"

namespace zapline {
namespace {

using testing::Script;
using testing::ScriptedConnection;

// The bounds as numbers rather than the header's names, so that a bound
// that moves fails here instead of moving the tests with it.
constexpr std::size_t kFourMiB = 4194304;  // body bytes kept; the largest chunk
constexpr std::size_t kOneMiB = 1048576;   // head bytes; chunk framing bytes
constexpr std::size_t kMaxLines = 65535;   // body lines kept

std::string Hex(std::size_t value) {
  std::string text;
  do {
    text.insert(text.begin(), "0123456789abcdef"[value % 16]);
    value /= 16;
  } while (value > 0);
  return text;
}

TEST(ReadResponseTest, Framing) {
  struct Case {
    const char* label;
    std::string bytes;
    bool ok;
    ResponseLines lines;
  } cases[] = {
      {"content-length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\ncdzz",
       true,
       {"ab", "cd"}},
      {"content-length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, {}},
      {"close-delimited", "HTTP/1.0 200 OK\r\n\r\nhello\r\nworld", true, {"hello", "world"}},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6 \r\n "
       "world\r\n0\r\n\r\n",
       true,
       {"hello world"}},
      {"chunked after content-length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: y\r\ntransfer-encoding: gzip, "
       "CHUNKED\r\n\r\n4\r\na\nbc\r\n0\r\n",
       true,
       {"a", "bc"}},
      {"chunked, LF only",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nok\n0\n",
       true,
       {"ok"}},
      {"chunked, a lone LF after the data between two chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\n3\r\n go\r\n0\r\n\r\n",
       true,
       {"ok go"}},
      {"unreadable chunk size ends body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\nzz\r\nmore",
       true,
       {"ok"}},
      {"interim 100",
       "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       true,
       {"ok"}},
      {"two interim 100",
       "HTTP/1.1 100 A\r\n\r\nHTTP/1.1 100 B\r\n\r\nHTTP/1.0 200 OK\r\n\r\nok",
       true,
       {"ok"}},
      // An interim answer's headers frame nothing: the final head alone does.
      {"interim length, final to the close",
       "HTTP/1.1 100 Continue\r\nContent-Length: 2\r\n\r\nHTTP/1.0 200 OK\r\n\r\nhello",
       true,
       {"hello"}},
      {"interim chunked, final to the close",
       "HTTP/1.1 100 Continue\r\nTransfer-Encoding: chunked\r\n\r\nHTTP/1.0 200 OK\r\n\r\nab\ncd",
       true,
       {"ab", "cd"}},
      {"interim length, final length",
       "HTTP/1.1 100 Continue\r\nContent-Length: 2\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
       "5\r\n\r\nhello",
       true,
       {"hello"}},
      {"two lengths: the first frames",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nabcd",
       true,
       {"ab"}},
      {"interim length, final 204",
       "HTTP/1.1 100 Continue\r\nContent-Length: 4\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       true,
       {}},
      {"LF head", "HTTP/1.0 200 OK\nContent-Length: 2\n\nok", true, {"ok"}},
      {"LF CR head", "HTTP/1.0 200 OK\n\rContent-Length: 2\n\r\n\rok", true, {"ok"}},
      {"CR head", "HTTP/1.0 200 OK\rContent-Length: 2\r\rok", true, {"ok"}},
      {"empty lines before status",
       "\r\n\nHTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx",
       true,
       {"x"}},
      {"lower-case status line", "http/1.0 200 OK\r\ncontent-length: 1\r\n\r\nx", true, {"x"}},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\nbody", true, {}},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\nbody", true, {}},
      {"401 with body",
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied",
       true,
       {"denied"}},
      {"status without reason", "HTTP/1.0 200\r\nContent-Length: 1\r\n\r\nx", true, {"x"}},
      {"negative length reads to close",
       "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nabc",
       true,
       {"abc"}},
      {"no HTTP status line", "SSH-2.0-OpenSSH\r\n\r\nx", false, {}},
      {"closed in the head", "HTTP/1.1 200 OK\r\nContent-Len", false, {}},
      {"closed before any byte", "", false, {}},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab\r\ncd", false, {"ab", "cd"}},
      {"cut chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n9\r\nabc",
       false,
       {"okabc"}},
      {"no last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n",
       false,
       {"ok"}},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}}) {
      ScriptedConnection source(Script::Raw(c.bytes, piece));
      ResponseLines lines{"stale"};
      EXPECT_EQ(ReadResponse(source, 500, lines), c.ok) << c.label << ", pieces of " << piece;
      EXPECT_EQ(lines, c.lines) << c.label << ", pieces of " << piece;
    }
  }
}

// A NUL byte is a byte like any other, also as the first of a receive.
TEST(ReadResponseTest, ANulByteFirstInAReceiveIsKept) {
  ScriptedConnection source(Script()
                                .Data("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n")
                                .Data(std::string("\0a\n", 3))
                                .Data(std::string("\0b\0", 3))
                                .Close());
  ResponseLines lines;
  EXPECT_TRUE(ReadResponse(source, 500, lines));
  EXPECT_EQ(lines, (ResponseLines{std::string("\0a", 2), std::string("\0b\0", 3)}));
}

TEST(ReadResponseTest, StallsAndFailures) {
  {  // a body without length: the lines received before the wait ran out
    ScriptedConnection source(Script().Data("HTTP/1.0 200 OK\r\n\r\npartial\r\nline").Stall());
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_EQ(lines, (ResponseLines{"partial", "line"}));
  }
  {  // a reset is no orderly end of a body without length
    ScriptedConnection source(Script().Data("HTTP/1.0 200 OK\r\n\r\nbody").Fail());
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_EQ(lines, ResponseLines{"body"});
  }
  {  // a stall inside the head
    ScriptedConnection source(Script().Data("HTTP/1.0 200 OK\r\nX: 1\r\n").Stall());
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_TRUE(lines.empty());
  }
  {  // each receive waits the given limit; past the head a known-empty body
     // is not waited for, nor even looked for
    ScriptedConnection source(
        Script().Data("HTTP/1.0 200 OK\n").Data("Content-Length: 0\n\n").Stall());
    ResponseLines lines;
    EXPECT_TRUE(ReadResponse(source, 1234, lines));
    EXPECT_EQ(source.waits, (std::vector<int>{1234, 1234}));
  }
}

// TCP may split the head's last line end: its LF (or, after a lone LF, its
// CR) can come in a later receive than the rest of the head.
TEST(ReadResponseTest, TheHeadsLastLineEndSplitBetweenReceives) {
  const std::string length4 = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r";
  const std::string toClose = "HTTP/1.0 200 OK\r\n\r";
  struct Case {
    const char* label;
    Script script;
    bool ok;
    ResponseLines lines;
  } cases[] = {
      {"length: the LF late, with the body",
       Script().Data(length4).Late("\nRoku").Close(),
       true,
       {"Roku"}},
      {"length: the LF in a receive of its own",
       Script().Data(length4).Late("\n").Data("Roku").Close(),
       true,
       {"Roku"}},
      {"length: the LF already there", Script().Data(length4 + "\nRoku").Close(), true, {"Roku"}},
      {"length: no LF at all, the body follows the CR",
       Script().Data(length4).Late("Roku").Close(),
       true,
       {"Roku"}},
      // The line end was whole: an LF after it is the body's.
      {"length: an LF that starts the body",
       Script().Data(length4 + "\n").Late("\nabc").Close(),
       true,
       {"", "abc"}},
      {"chunked: the LF late",
       Script().Data(chunked).Late("\n4\r\nRoku\r\n0\r\n\r\n").Close(),
       true,
       {"Roku"}},
      {"chunked: size line and data end split too",
       Script().Data(chunked).Late("\n4\r").Late("\nRoku\r").Late("\n0\r\n").Close(),
       true,
       {"Roku"}},
      // An idle current recording is two lines; a third would read as recording.
      {"to the close: the LF late",
       Script().Data(toClose).Late("\n<a/>\n<b/>\n").Close(),
       true,
       {"<a/>", "<b/>"}},
      {"LF head: the CR of LF CR late",
       Script().Data("HTTP/1.0 200 OK\nContent-Length: 2\n\n").Late("\rok").Close(),
       true,
       {"ok"}},
      {"interim 100 and the final head, both split",
       Script()
           .Data("HTTP/1.1 100 Continue\r\n\r")
           .Late("\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r")
           .Late("\nok")
           .Close(),
       true,
       {"ok"}},
      // Framing that needs no body byte: nothing more is received, so a peer
      // that goes quiet after the CR is not waited for (a stall would fail).
      {"length 0: quiet after the CR",
       Script().Data("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r").Stall(),
       true,
       {}},
      {"204: quiet after the CR", Script().Data("HTTP/1.1 204 No Content\r\n\r").Stall(), true, {}},
      {"304: quiet after the CR",
       Script().Data("HTTP/1.1 304 Not Modified\r\n\r").Stall(),
       true,
       {}},
  };
  for (const Case& c : cases) {
    ScriptedConnection source(c.script);
    ResponseLines lines{"stale"};
    EXPECT_EQ(ReadResponse(source, 500, lines), c.ok) << c.label;
    EXPECT_EQ(lines, c.lines) << c.label;
  }
}

TEST(ReadResponseTest, ChunkSizesOfAnyLength) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string sixteen = "0123456789abcdef";
  const std::string limit = std::string(kFourMiB - 1, 'x') + "\n";
  struct Case {
    const char* label;
    std::string chunks;
    bool ok;
    ResponseLines lines;
  } cases[] = {
      {"15 digits", "000000000000010\r\n" + sixteen + "\r\n0\r\n", true, {sixteen}},
      {"16 digits", "0000000000000010\r\n" + sixteen + "\r\n0\r\n", true, {sixteen}},
      {"60 leading zeros",
       std::string(60, '0') + "10;ext=1\r\n" + sixteen + "\r\n0\r\n",
       true,
       {sixteen}},
      {"a last chunk of many zeros",
       "2\r\nok\r\n" + std::string(40, '0') + "\r\n\r\n",
       true,
       {"ok"}},
      {"either case",
       "A\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n",
       true,
       {"0123456789abcdefghij"}},
      {"exactly the bound",
       "400000\r\n" + limit + "\r\n0\r\n",
       true,
       {std::string(kFourMiB - 1, 'x')}},
      {"one past the bound", "2\r\nok\r\n400001\r\n" + limit + "x\r\n0\r\n", false, {"ok"}},
      // A size read on past the bound, not stopped at it: 64 MiB and one.
      {"a digit past the bound", "4000001\r\n" + limit + "\r\n0\r\n", false, {}},
      {"past 64 bits", "2\r\nok\r\n" + std::string(24, 'F') + "\r\nxx\r\n0\r\n", false, {"ok"}},
      {"a one and 100 zeros", "1" + std::string(100, '0') + "\r\nxx\r\n0\r\n", false, {}},
      {"not hexadecimal after a long size",
       "2\r\nok\r\n" + std::string(30, '0') + "1g\r\nxx\r\n",
       true,
       {"ok"}},
  };
  for (const Case& c : cases) {
    ScriptedConnection source(Script::Raw(head + c.chunks, 4096));
    ResponseLines lines;
    EXPECT_EQ(ReadResponse(source, 500, lines), c.ok) << c.label;
    EXPECT_EQ(lines, c.lines) << c.label;
  }
}

TEST(ReadResponseTest, BoundsOnWhatAnAnswerKeeps) {
  const std::string length = "HTTP/1.1 200 OK\r\nContent-Length: ";
  const std::string toClose = "HTTP/1.0 200 OK\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string lines65535;
  for (std::size_t i = 0; i < kMaxLines; ++i) lines65535 += "ab\n";
  const std::string bound(kFourMiB, 'y');
  const std::string half(kFourMiB / 2, 'y');
  struct Case {
    const char* label;
    std::string bytes;
    bool ok;
    std::size_t lineCount;
    std::size_t lastLineSize;
  } cases[] = {
      {"body of exactly the bound", toClose + bound, true, 1, kFourMiB},
      {"one byte more", toClose + bound + "y", false, 1, kFourMiB},
      {"a length of exactly the bound", length + "4194304\r\n\r\n" + bound, true, 1, kFourMiB},
      {"a length past the bound, all sent", length + "4194305\r\n\r\n" + bound + "y", false, 1,
       kFourMiB},
      {"chunks of exactly the bound together",
       chunked + "200000\r\n" + half + "\r\n200000\r\n" + half + "\r\n0\r\n", true, 1, kFourMiB},
      {"chunks one byte past the bound together",
       chunked + "200000\r\n" + half + "\r\n200000\r\n" + half + "\r\n1\r\ny\r\n0\r\n", false, 1,
       kFourMiB},
      {"a length of 26 digits frames by length: the close cuts it short",
       length + "99999999999999999999999999\r\n\r\nabc", false, 1, 3},
      {"a length with leading zeros", length + "000000000000000000000003\r\n\r\nabcd", true, 1, 3},
      {"65535 lines", toClose + lines65535, true, kMaxLines, 2},
      {"65535 lines, the last ended by CR LF",
       toClose + lines65535.substr(0, lines65535.size() - 1) + "\r\n", true, kMaxLines, 2},
      {"65535 lines, the last without a line end",
       toClose + lines65535.substr(0, lines65535.size() - 1), true, kMaxLines, 2},
      {"a 65536th line, empty", toClose + lines65535 + "\r\n", false, kMaxLines, 2},
      {"a 65536th line", toClose + lines65535 + "c", false, kMaxLines, 2},
      {"65535 lines, chunked", chunked + Hex(lines65535.size()) + "\r\n" + lines65535 + "\r\n0\r\n",
       true, kMaxLines, 2},
      {"a 65536th line, chunked",
       chunked + Hex(lines65535.size() + 1) + "\r\n" + lines65535 + "c\r\n0\r\n", false, kMaxLines,
       2},
  };
  for (const Case& c : cases) {
    ScriptedConnection source(Script::Raw(c.bytes, 16384));
    ResponseLines lines;
    EXPECT_EQ(ReadResponse(source, 500, lines), c.ok) << c.label;
    ASSERT_EQ(lines.size(), c.lineCount) << c.label;
    if (!lines.empty()) {
      EXPECT_EQ(lines.back().size(), c.lastLineSize) << c.label;
    }
  }
}

// The head's bound counts every byte from the first one received up to the
// final head's last line end's first byte: interim answers and empty lines
// before a status line included. A line end's second byte counts too but
// never fails by itself, since where TCP splits a line end must change
// nothing (its LF may arrive any time later).
TEST(ReadResponseTest, TheHeadsBound) {
  const std::string status = "HTTP/1.1 200 OK\r\n";             // 17 bytes
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";  // 25
  // A header line that brings the head, `before` bytes so far, to `total`
  // bytes up to the CR of the empty line that ends it.
  const auto filler = [](std::size_t before, std::size_t total) {
    return "X: " + std::string(total - before - 3 - 2 - 1, 'h') + "\r\n";
  };
  struct Case {
    const char* label;
    std::string head;  // the empty line's LF and the body "body" follow
    bool ok;
  } cases[] = {
      {"exactly the bound", status + filler(17, kOneMiB), true},
      {"one byte past", status + filler(17, kOneMiB + 1), false},
      {"an interim answer counts: exactly the bound", interim + status + filler(25 + 17, kOneMiB),
       true},
      {"an interim answer counts: one byte past", interim + status + filler(25 + 17, kOneMiB + 1),
       false},
      {"empty lines before the status count: exactly the bound",
       std::string(1000, '\n') + status + filler(1000 + 17, kOneMiB), true},
      {"empty lines before the status count: one byte past",
       std::string(1000, '\n') + status + filler(1000 + 17, kOneMiB + 1), false},
      {"LF CR line ends count alike",
       "HTTP/1.1 200 OK\n\rX: " + std::string(kOneMiB - 17 - 6, 'h') + "\n\r", true},
      {"a header line that never ends", status + "X: " + std::string(kOneMiB, 'h'), false},
      {"empty lines before the status, without end", std::string(kOneMiB + 2, '\n') + status,
       false},
  };
  for (const Case& c : cases) {
    // The empty line: its CR counts, its LF arrives in a later receive.
    const std::string lastEnd = c.head.ends_with("\n\r") ? "\n" : "\r";
    const std::string partner = lastEnd == "\r" ? "\n" : "\r";
    ScriptedConnection source(Script().Data(c.head + lastEnd).Late(partner + "body").Close());
    ResponseLines lines;
    EXPECT_EQ(ReadResponse(source, 500, lines), c.ok) << c.label;
    EXPECT_EQ(lines, c.ok ? ResponseLines{"body"} : ResponseLines{}) << c.label;
  }
}

// At the head's bound the reader stops: it does not ask for one more byte of
// a line that can no longer fit, and it does ask while one still can.
TEST(ReadResponseTest, AHeadLineIsNotReadPastTheBound) {
  const std::string status = "HTTP/1.1 200 OK\r\n";  // 17 bytes, its LF counted
  {  // the bound's last byte taken by a line without end: nothing more is read
    ScriptedConnection source(Script().Data(status + "X: " + std::string(kOneMiB - 17 - 3, 'h')));
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_EQ(source.waits.size(), kOneMiB / 16384);
  }
  {  // one byte left: its line end may still come, so the reader waits for it
    ScriptedConnection source(
        Script().Data(status + "X: " + std::string(kOneMiB - 17 - 4, 'h')).Stall());
    ResponseLines lines;
    EXPECT_FALSE(ReadResponse(source, 500, lines));
    EXPECT_EQ(source.waits.size(), kOneMiB / 16384 + 1);  // the last one the stall
  }
}

// Chunk-size lines, their extensions and the line ends around the data have
// a bound of their own, for all chunks together: 1 MiB up to the last chunk
// line's first line-end byte.
TEST(ReadResponseTest, TheChunkFramingsBound) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A chunk "ok" whose size line has an extension that brings its framing
  // (size line, its CR LF, the CR LF after the data) to `bytes`.
  const auto chunk = [](std::size_t bytes) {
    return "2;" + std::string(bytes - 2 - 2 - 2, 'e') + "\r\nok\r\n";
  };
  struct Case {
    const char* label;
    std::string chunks;
    bool ok;
    ResponseLines lines;
  } cases[] = {
      // The last chunk line "0" and its CR take the bound's last two bytes.
      {"exactly the bound", chunk(kOneMiB - 2) + "0\r\n\r\n", true, {"ok"}},
      {"one byte past", chunk(kOneMiB - 1) + "0\r\n\r\n", false, {"ok"}},
      {"over two chunks: exactly the bound",
       chunk(kOneMiB / 2) + chunk(kOneMiB / 2 - 2) + "0\r\n\r\n",
       true,
       {"okok"}},
      {"over two chunks: one byte past",
       chunk(kOneMiB / 2) + chunk(kOneMiB / 2 - 1) + "0\r\n\r\n",
       false,
       {"okok"}},
      // Spent right before the CR after the data: that CR passes it.
      {"spent before the line end after the data",
       "2;" + std::string(kOneMiB - 4, 'e') + "\r\nok\r\n0\r\n\r\n",
       false,
       {"ok"}},
      {"a size line that never ends", "2;" + std::string(kOneMiB, 'e'), false, {}},
  };
  for (const Case& c : cases) {
    ScriptedConnection source(Script::Raw(head + c.chunks, 16384));
    ResponseLines lines;
    EXPECT_EQ(ReadResponse(source, 500, lines), c.ok) << c.label;
    EXPECT_EQ(lines, c.lines) << c.label;
  }
}

TEST(ReadResponseTest, AnAnswerPastABoundIsNotReadFurther) {
  // The script's end fails the test if the reader asks for more: it must
  // stop at the bound, not drain what the peer keeps sending.
  const std::string piece(65536, 'z');
  Script script = Script().Data("HTTP/1.0 200 OK\r\n\r\n");
  for (std::size_t sent = 0; sent <= kFourMiB; sent += piece.size()) script.Data(piece);
  ScriptedConnection source(script.Data(piece).Stall());
  ResponseLines lines;
  EXPECT_FALSE(ReadResponse(source, 500, lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kFourMiB);
  // One receive per piece up to the bound (the chunks of 16 KiB a receive
  // takes), none after it.
  EXPECT_EQ(source.waits.size(), 1 + kFourMiB / 16384 + 1);
}

TEST(ReadResponseTest, StatusCode) {
  struct Case {
    const char* label;
    std::string bytes;
    int status;
  } cases[] = {
      {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\nECP!", 403},
      {"after an interim 100", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n", 404},
      {"not a number", "HTTP/1.1 4x3 Odd\r\n\r\n", 0},
      {"three digits at most", "HTTP/1.1 999 Odd\r\n\r\n", 999},
      {"four digits are no status", "HTTP/1.1 4030 Odd\r\n\r\n", 0},
      {"1000, the first of them", "HTTP/1.1 1000 Odd\r\n\r\n", 0},
      {"head cut off", "HTTP/1.1 403 Forbidden\r\nContent-Le", 0},
  };
  for (const Case& c : cases) {
    ScriptedConnection source(Script::Raw(c.bytes));
    ResponseLines lines;
    int status = -1;
    ReadResponse(source, 500, lines, status);
    EXPECT_EQ(status, c.status) << c.label;
  }
}

// A whole body, given to the splitter in one piece.
void SplitWhole(std::string_view body, ResponseLines& lines) {
  BodyLineSplitter splitter(lines);
  EXPECT_TRUE(splitter.Add(body));
  splitter.Finish();
}

TEST(BodyLineSplitterTest, PiecesOfAnySizeGiveTheSameLines) {
  const std::string bodies[] = {"a\r\nb\rc\nd", "\r\n\r\n", "a\n\r\r\n\n",
                                "x\r",          "\r",       std::string("a\0\r\nb", 5)};
  for (const std::string& body : bodies) {
    ResponseLines whole;
    SplitWhole(body, whole);
    for (std::size_t piece = 1; piece <= body.size(); ++piece) {
      ResponseLines lines;
      BodyLineSplitter splitter(lines);
      for (std::size_t at = 0; at < body.size(); at += piece) {
        EXPECT_TRUE(splitter.Add(std::string_view(body).substr(at, piece)));
      }
      splitter.Finish();
      EXPECT_EQ(lines, whole) << body << ", pieces of " << piece;
    }
  }
}

TEST(BodyLineSplitterTest, LineEnds) {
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
    SplitWhole(body, lines);
    EXPECT_EQ(lines, expected) << body;
  }
}

// Only blanks and tabs around a header's value are trimmed: a control
// byte beside the length makes it no length, and the body runs to the close.
TEST(ReadResponseTrimTest, OnlyBlanksAndTabsAroundAValueAreTrimmed) {
  const struct {
    const char* label;
    std::string length;  // the Content-Length line's value, as sent
    ResponseLines lines;
  } cases[] = {
      {"blanks and tabs around", " \t 2\t ", {"ab"}},
      {"a vertical tab before", "\v2", {"abcd"}},
      {"a control byte before", std::string("\x01") + "2", {"abcd"}},
      {"a NUL before", std::string("\0", 1) + "2", {"abcd"}},
      {"a control byte after", "2\x1f", {"abcd"}},
      {"a DEL after", "2\x7f", {"abcd"}},
  };
  for (const auto& c : cases) {
    ScriptedConnection source(
        Script::Raw("HTTP/1.0 200 OK\r\nContent-Length:" + c.length + "\r\n\r\nabcd"));
    ResponseLines lines;
    EXPECT_TRUE(ReadResponse(source, 500, lines)) << c.label;
    EXPECT_EQ(lines, c.lines) << c.label;
  }
}

}  // namespace
}  // namespace zapline
