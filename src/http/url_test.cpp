/*
 * Checks the URL helpers against fixed tables and, for the two escapers, against every one of the
 * 256 byte values. SplitUrl is compared field by field over URLs that test defaults (scheme
 * "http", port "80", host "localhost", target "/"), user-info edge cases, bracketed IPv6 hosts and
 * percent-decoding of credentials only. DecodeCredential and EncodeCredential are tied together by
 * a round trip. EncodeQueryValue is defined against EncodeURL, so a change to EncodeURL's set
 * moves both expectations at once.
 */
#include "http/url.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace zapline {
namespace {

TEST(SplitUrlTest, Parts) {
  // Each row gives the six expected fields in UrlParts' declaration order, so a reordering of the
  // struct's members would silently misalign every row.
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
  // Each field is compared on its own, with the URL streamed into the message, so a failure names
  // both the case and the part.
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
  // Per these rows, a "%" without two hex digits is kept literally ("%zz"), except at the end of
  // the text ("a%", "a%4") or before a line end. There the "%" and one line end (CR LF, LF CR, CR
  // or LF) are dropped, so "a%\r\rb" keeps one CR.
  const std::pair<std::string, std::string> cases[] = {
      {"%41", "A"},
      {"%4a%4A", "JJ"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"a%", "a"},
      {"a%4", "a"},
      {"100%", "100"},
      {"a%\r\nb", "ab"},
      {"a%\n\rb", "ab"},
      {"a%\rb", "ab"},
      {"a%\nb", "ab"},
      {"a%\r\rb", "a\rb"},
      {"%00", std::string(1, '\0')},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(DecodeCredential(text), expected) << text;
  }
}

TEST(EncodeCredentialTest, DecodesBackToTheSameBytes) {
  EXPECT_EQ(EncodeCredential("aZ9 :@/%"), "aZ9%20%3A%40%2F%25");
  // The samples hold the decoder's special bytes ("%", CR, LF), bytes above 0x7F, a NUL and the
  // empty string; each encoding must contain none of ":@/#?" and decode back unchanged.
  for (const std::string& text : {std::string("p@ss/w%41rd#:"), std::string("%\r\n\x80\xff"),
                                  std::string("a\0b", 3), std::string()}) {
    const std::string encoded = EncodeCredential(text);
    EXPECT_EQ(encoded.find_first_of(":@/#?"), std::string::npos) << text;
    EXPECT_EQ(DecodeCredential(encoded), text) << text;
  }
}

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"sage:wuxo", "c2FnZTp3dXhv"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Base64(text), expected) << text;
  // Bytes above 0x7F must be read as unsigned: 0xFF 0xFE gives the 6-bit groups 63, 63 and 56 (two
  // zero bits padded), which is "//4" and one "=".
  EXPECT_EQ(Base64("\xff\xfe"), "//4=");
}

TEST(EncodeURLTest, EscapesExactlyTheSet) {
  // Space, "_", "~" and "%" are all in the set; byte 0xE9 gives upper-case hex.
  EXPECT_EQ(EncodeURL("HD PVR_1~%"), "HD%20PVR%5F1%7E%25");
  EXPECT_EQ(EncodeURL("\xE9"), "%E9");
  EXPECT_EQ(EncodeURL("http://sage:wuxo@h:8080/sagex/api?command=X&1=a#b"),
            "http://sage:wuxo@h:8080/sagex/api?command=X&1=a#b");
  // These, with every byte up to 0x20 and from 0x7F on, make the escape set; `passed` lists the
  // rest of the printable punctuation.
  const std::string escaped = "\"%<>[\\]^_`{|}~";
  const std::string passed = "-.!$'()*+,;:/?@&=#";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool inSet = byte <= 0x20 || byte >= 0x7F || escaped.find(c) != std::string::npos;
    // The two lists, letters and digits must split all 256 bytes exactly: a byte in both or
    // neither stops the test here.
    ASSERT_TRUE(inSet != (letterOrDigit || passed.find(c) != std::string::npos)) << byte;
    char hex[4];
    // Gives "%" and two upper-case hex digits, e.g. 32 as "%20"; four chars hold those three and
    // the NUL.
    std::snprintf(hex, sizeof hex, "%%%02X", byte);
    EXPECT_EQ(EncodeURL(std::string(1, c)), inSet ? std::string(hex) : std::string(1, c)) << byte;
  }
  // An escaped credential comes back byte for byte.
  EXPECT_EQ(SplitUrl(EncodeURL("http://us er:p%41ss@h/")).password, "p%41ss");
}

TEST(EncodeQueryValueTest, EncodeURLsSetAndWhatEndsAQueryValue) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const std::string one(1, c);
    // Only "#", "&" and "+" differ from EncodeURL, becoming "%23", "%26" and "%2B".
    const bool ends = c == '#' || c == '&' || c == '+';
    // Every byte EncodeURL escapes, escaped alike; of the rest only these three.
    EXPECT_EQ(EncodeQueryValue(one), ends ? "%" + std::string(c == '#'   ? "23"
                                                              : c == '&' ? "26"
                                                                         : "2B")
                                          : EncodeURL(one))
        << byte;
  }
  // "=", "?", "/", ":", "@" and ";" stay as they are, so only the three separators and EncodeURL's
  // set change a value, e.g. "#2" to "%232".
  const std::pair<std::string, std::string> cases[] = {
      {"Hauppauge HD PVR Capture Device #2 Component",
       "Hauppauge%20HD%20PVR%20Capture%20Device%20%232%20Component"},
      {"A&1=B", "A%261=B"},
      {"A+B", "A%2BB"},
      {"HD PVR HDMI", "HD%20PVR%20HDMI"},
      {"a=b?c/d:e@f;g", "a=b?c/d:e@f;g"},
      {"", ""},
  };
  for (const auto& [name, escaped] : cases) EXPECT_EQ(EncodeQueryValue(name), escaped) << name;
}

}  // namespace
}  // namespace zapline
