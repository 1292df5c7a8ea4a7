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
  const std::vector<FoundBox> boxes = FindBoxes();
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
  if (listed == 0) report.Fail("No Roku answered the search.", kNoAnswerAdvice);
}

void NameFoundBoxes(const CheckRequest& request, const RunValues& values, Report& report) {
  // Searched only on the network of the address given: a name gives none.
  if (!SearchesNear(request.RokuIP)) return;
  const std::vector<FoundBox> boxes = FindBoxes(request.RokuIP);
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
    report.Ok("No Roku answered a search either.");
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
