// Taking a URL apart and composing its request: whatever the URL holds, the
// request line and the Host line hold no CR, LF or NUL of it, the target no
// blank, control byte or DEL, and the request has exactly its fixed lines; credentials put into the
// user-info with EncodeCredential come back byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"
#include "http/http_exchange.h"

namespace {

std::size_t Count(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

bool HoldsBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string method = input.ConsumeRandomLengthString(8);
  const std::string user = input.ConsumeRandomLengthString(64);
  const std::string password = input.ConsumeRandomLengthString(64);
  const std::string url = input.ConsumeRemainingBytesAsString();

  // Any URL.
  const zapline::UrlParts parts = zapline::SplitUrl(url);
  FUZZ_CHECK(!parts.host.empty());
  FUZZ_CHECK(parts.target.starts_with('/'));
  if (const auto request = zapline::ComposeRequest(method, parts)) {
    const std::size_t lineEnd = request->find("\r\n");
    const std::string requestLine = request->substr(0, lineEnd);
    FUZZ_CHECK(!HoldsBreakOrNul(requestLine));
    FUZZ_CHECK(requestLine.ends_with(" HTTP/1.0"));
    FUZZ_CHECK(zapline::FitsRequestTarget(parts.target));
    FUZZ_CHECK(requestLine.find(" " + parts.target + " HTTP/1.0") != std::string::npos);
    const std::size_t hostEnd = request->find("\r\n", lineEnd + 2);
    const std::string hostLine = request->substr(lineEnd + 2, hostEnd - lineEnd - 2);
    FUZZ_CHECK(hostLine.starts_with("Host: "));
    FUZZ_CHECK(!HoldsBreakOrNul(hostLine));
    // Request line, Host, maybe the credentials, three fixed lines, the end.
    FUZZ_CHECK(Count(*request, "\r\n") == (parts.user.empty() ? 6u : 7u));
    FUZZ_CHECK(Count(*request, "\n") == Count(*request, "\r\n"));
    FUZZ_CHECK(request->ends_with("\r\n\r\n"));
  } else {
    FUZZ_CHECK(HoldsBreakOrNul(method) || !zapline::FitsRequestTarget(parts.target) ||
               HoldsBreakOrNul(parts.host) || HoldsBreakOrNul(parts.port));
  }

  // Credentials through the user-info.
  const std::string built = "http://" + zapline::EncodeCredential(user) + ":" +
                            zapline::EncodeCredential(password) +
                            "@127.0.0.3:8080/sagex/api?command=X";
  const zapline::UrlParts back = zapline::SplitUrl(built);
  FUZZ_CHECK(back.user == user);
  FUZZ_CHECK(back.password == password);
  FUZZ_CHECK(back.host == "127.0.0.3" && back.port == "8080" &&
             back.target == "/sagex/api?command=X");
  const auto request = zapline::ComposeRequest("GET", back);
  FUZZ_CHECK(request.has_value());
  const bool sendsCredentials =
      request->find("\r\nAuthorization: Basic " + zapline::Base64(user + ":" + password) +
                    "\r\n") != std::string::npos;
  FUZZ_CHECK(sendsCredentials == !user.empty());

  // The escapers: what EncodeURL leaves decodes back exactly, and a query
  // value holds nothing that ends it.
  FUZZ_CHECK(zapline::DecodeCredential(zapline::EncodeURL(url)) == url);
  const std::string value = zapline::EncodeQueryValue(url);
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte < 0x7F && c != '#' && c != '&' && c != '+');
  }
  FUZZ_CHECK(zapline::DecodeCredential(value) == url);
  return 0;
}
