// Finding the boxes: zapline-check --find, and the boxes a check names
// when its box does not answer at its address.
#include <string>
#include <vector>

#include "base/text.h"
#include "check/asking.h"
#include "check/check.h"
#include "roku/address.h"
#include "roku/discovery.h"
#include "roku/roku_client.h"

namespace zapline {
namespace {

// What blocks the search when no box answers it.
const std::vector<std::string> kNoAnswerAdvice = {
    "Only boxes on this computer's own network answer: not one on another subnet, nor one on a "
    "guest network, which keeps its devices apart.",
    "A firewall on this computer must let in the UDP answers to a search (port 1900, SSDP).",
    "The search goes to the multicast group 239.255.255.250: a computer with no route for it "
    "(no default route and none for 224.0.0.0/4) sends it nowhere; on Linux, ip route get "
    "239.255.255.250 must name this network's interface.",
    "Check that the box is on, and find its address on the Roku under Settings > Network > "
    "About."};

// What keeps a search from going out or its answers from coming in.
const std::vector<std::string> kUnmadeAdvice = {
    "The search goes as UDP to the multicast group 239.255.255.250, port 1900, out of the "
    "network interface that the route to it takes: that interface must be up, with a route for "
    "the group (a default route, or one for 224.0.0.0/4); on Linux, ip route get "
    "239.255.255.250 must name it.",
    "A firewall or security program on this computer must let this program send and receive UDP "
    "on port 1900.",
    "Find the box's address on the Roku under Settings > Network > About."};

// Why a search that found no box could not be made, with the system's
// error number where one is known; empty when it went out and its socket
// took in what came, so that no box answered it.
std::string Unmade(const platform::SearchOutcome& outcome) {
  const std::string error =
      outcome.error != 0 ? " (error " + std::to_string(outcome.error) + ")" : std::string();
  if (!outcome.opened) return "no socket for it could be opened";
  if (outcome.sent == 0) return "the system sent none of its datagrams" + error;
  if (outcome.receiveFailed) return "its socket failed while it waited for answers" + error;
  return {};
}

struct Described {
  bool asked = false;  // its device information answered
  std::string text;
};

// A box as its device information describes it: address, name, model,
// serial number, software and mode. Asks only a box that named itself by
// its IP address, on the port it gave.
Described Describe(const FoundBox& box) {
  Described described;
  const std::string where = box.port == kEcpPort ? box.host : box.host + ":" + box.port;
  described.text = where + ", serial " + box.serial;
  const Answer info = Ask("GET", RokuUrl(box.host, "query/device-info", box.port));
  if (info.status != 200 || !info.complete) return described;
  described.asked = true;
  const auto text = [&info](std::string_view name) {
    const auto value = Element(info.lines, name);
    return value ? EscapeControls(*value) : std::string();
  };
  std::string name = text("user-device-name");
  if (name.empty()) name = text("friendly-device-name");
  std::string model = text("model-name");
  if (const auto number = Element(info.lines, "model-number"))
    model += (model.empty() ? "" : " ") + ("(" + EscapeControls(*number) + ")");
  // The serial of the box's answer to the search is the one a run finds it
  // by (MovedBox): one of its device information that differs stands
  // beside it.
  const std::string own = text("serial-number");
  std::string serial = box.serial;
  if (UsableSerial(own)) {
    serial = EqualIgnoringAsciiCase(own, box.serial)
                 ? own
                 : box.serial + " (its device information says " + own + ")";
  }
  const std::string software = text("software-version");
  const std::string mode = text("ecp-setting-mode");
  described.text = where + ": " + (name.empty() ? std::string("no name") : Quoted(name)) + ", " +
                   (model.empty() ? std::string("model unknown") : model) + ", serial " + serial +
                   ", software " + (software.empty() ? std::string("unknown") : software) +
                   ", Control by mobile apps " +
                   (mode.empty() ? std::string("not reported") : mode);
  return described;
}

}  // namespace

void FindRokus(Report& report) {
  platform::SearchOutcome outcome;
  const std::vector<FoundBox> boxes = FindBoxes(std::string(), &outcome);
  int listed = 0;
  for (const FoundBox& box : boxes) {
    const Described described = Describe(box);
    if (described.asked) {
      report.Ok(described.text + ".");
    } else {
      report.Warn(described.text + ": answered the search, not its device information.",
                  {"Check that Control by mobile apps is not Disabled on this box."});
    }
    ++listed;
  }
  if (listed > 0) return;
  if (const std::string why = Unmade(outcome); !why.empty()) {
    report.Fail("The search could not be made: " + why + ".", kUnmadeAdvice);
  } else {
    report.Fail("No Roku answered the search.", kNoAnswerAdvice);
  }
}

void NameFoundBoxes(const CheckRequest& request, const RunValues& values, Report& report) {
  // Searched only on the network of the address given: a name gives none.
  if (!SearchesNear(request.RokuIP)) return;
  platform::SearchOutcome outcome;
  const std::vector<FoundBox> boxes = FindBoxes(request.RokuIP, &outcome);
  const FoundBox* const moved = MovedBox(boxes, values.Serial, request.RokuIP);
  const std::string section = "[" + request.TuningDevice + "]";
  int named = 0;
  for (const FoundBox& box : boxes) {
    if (!Askable(box)) continue;
    const Described described = Describe(box);
    ++named;
    if (&box == moved) {
      report.Warn("A search found the Roku of " + section + " (Serial=" + values.Serial + ") at " +
                      box.host + ": " + described.text + ".",
                  {"Put " + box.host + " in place of " + request.RokuIP +
                   " in SageTV's tuner command for " + request.TuningDevice +
                   ", in the watchdog's and in this check's, and give the box a fixed address."});
    } else {
      report.Ok("A search also found " + described.text + ".");
    }
  }
  if (named == 0) {
    // A search that never went out says nothing of where the box is.
    if (const std::string why = Unmade(outcome); !why.empty() && boxes.empty()) {
      report.Warn("A search for the box could not be made: " + why + ".", kUnmadeAdvice);
    } else {
      report.Ok("No Roku answered a search either.");
    }
  } else if (values.Serial.empty()) {
    report.Ok("No Serial= in " + section +
              " tells which is the device's: put the address of its box in SageTV's tuner "
              "command, and its Serial= line in " +
              section + ".");
  } else if (moved == nullptr) {
    // A box that answers the search where it stands has not moved: a run
    // does not go on with it either.
    const FoundBox* const stayed = BoxOfSerial(boxes, values.Serial);
    if (stayed != nullptr && stayed->host == request.RokuIP) {
      report.Ok("The Roku of " + section + " (Serial=" + values.Serial +
                ") answered the search at " + request.RokuIP + " itself, though not on port " +
                kEcpPort + ".");
    } else {
      report.Ok("None of them is the Roku of " + section + " (Serial=" + values.Serial + ").");
    }
  }
}

}  // namespace zapline
