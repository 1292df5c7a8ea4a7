/*
 * Turns one HTTP exchange into an Answer, decides whether a Roku's Answer can be used (reporting
 * one failure when it cannot), and words names, waits and apps for the checks' lines.
 */
#include "check/asking.h"

#include "check/check.h"
#include "base/text.h"
#include "roku/refusal.h"

namespace zapline {

Answer Ask(std::string_view method, const std::string& url) {
  Answer answer;
  // HttpExchange's result becomes complete while it fills lines and status; a status left at 0 is
  // what RokuAnswered reads as no answer at all.
  answer.complete = HttpExchange(method, url, answer.lines, answer.status, kCheckWaitMs);
  return answer;
}

bool RokuAnswered(const Answer& answer, std::string_view asked, const CheckRequest& request,
                  Report& report) {
  if (answer.status == 0) {
    report.Fail("The Roku gave no answer to " + std::string(asked) + ".",
                {"Run the check again; should it stay, restart the Roku."});
    return false;
  }
  // Tried before the generic branch, so a refused 401 or 403 gets RokuRefusal's own wording and
  // fix instead of a bare HTTP code.
  if (const auto refusal = RokuRefusal(answer.status, request.RokuIP)) {
    report.Fail("Asking for " + std::string(asked) + ": " + refusal->what, {refusal->fix});
    return false;
  }
  // For example, a 404 reads "with HTTP 404.", and a 200 whose body was cut short reads "with HTTP
  // 200, cut short."
  if (answer.status != 200 || !answer.complete) {
    report.Fail("The Roku answered " + std::string(asked) + " with HTTP " +
                    std::to_string(answer.status) + (answer.complete ? "." : ", cut short."),
                {"Check that " + request.RokuIP + " is the Roku's address."});
    return false;
  }
  return true;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string Ms(std::uint16_t value) { return std::to_string(value) + " ms"; }

// For example, name Philo with ID 196460 gives the quoted name followed by (app 196460); when both
// are empty, the result is only two quote marks.
std::string Describe(const ActiveApp& app) {
  if (app.id.empty()) return Quoted(app.name);
  if (app.name.empty()) return "app " + app.id;
  return Quoted(app.name) + " (app " + app.id + ")";
}

}  // namespace zapline
