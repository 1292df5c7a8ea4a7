// Finding Roku boxes on the network: the search that every box answers
// (SSDP, M-SEARCH for roku:ecp), and how its answers are read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zapline {

// Where a search goes: the group every box listens to.
inline constexpr const char* kSearchGroup = "239.255.255.250";
inline constexpr const char* kSearchPort = "1900";

// Answers get lost, so the search goes out twice, this far apart; boxes
// answer within MX (3) seconds of it.
inline constexpr unsigned kSearchSends = 2;
inline constexpr unsigned kSearchSpacingMs = 250;
inline constexpr unsigned kSearchWaitMs = 3000;

// Bounds on what a search takes in: answers kept, bytes of each.
inline constexpr std::size_t kMostSearchAnswers = 64;
inline constexpr std::size_t kMostAnswerBytes = 2048;

// A box that answered, as its answer names it.
struct FoundBox {
  std::string host;    // from LOCATION: an IP address unless the box named itself
  std::string port;    // from LOCATION, kEcpPort when it gives none
  std::string serial;  // from USN: uuid:roku:ecp:<serial>
};

// A serial as a box gives it: 1 to 64 letters and digits, so that it can
// stand in a message line and in the settings file as it is.
bool UsableSerial(std::string_view serial);

// The search, CR LF lines ending in an empty one.
std::string SearchRequest();

// The search as the platform sends it; `toward`, when given, an IPv4 address
// on the network to search (DatagramSearch::toward).
platform::DatagramSearch RokuSearch(const std::string& toward = std::string());

// The box that `answer` names: an HTTP 200 answer whose ST is roku:ecp,
// with a LOCATION of http://host[:port]/ and a USN of
// uuid:roku:ecp:<serial> (header names in any case). False for anything
// else: another device's answer, or one that is malformed.
bool ReadSearchAnswer(std::string_view answer, FoundBox& box);

// The boxes among `answers`, each once (by serial, the first answer
// kept), in the order they first answered.
std::vector<FoundBox> BoxesIn(const std::vector<platform::Datagram>& answers);

// Searches through Os() and gives the boxes that answered.
std::vector<FoundBox> FindBoxes(const std::string& toward = std::string());

// Whether `host` is an IPv4 address, which picks the network a search for
// the box goes to; a search for a box given otherwise would go to whatever
// network the system chose.
bool SearchesNear(const std::string& host);

// The box of `serial` among `boxes` (compared as the settings compare
// names: ASCII case ignored); null when none.
const FoundBox* BoxOfSerial(const std::vector<FoundBox>& boxes, std::string_view serial);

// Whether `box` named itself as a run can ask it: by an IP address (a box
// refuses requests that name it), with the ECP port.
bool Askable(const FoundBox& box);

// The device's box among `boxes` when it left `address`: the box whose
// answer to the search gives the device's stored `serial` (BoxOfSerial),
// if it Askable somewhere else than `address`; null otherwise. The
// run goes on with it and the setup check names it, by this one rule. The
// answer alone decides: a run asks the box nothing before it goes on with
// it, so what else the box says of itself, such as the serial-number of
// its device information, counts for neither.
const FoundBox* MovedBox(const std::vector<FoundBox>& boxes, std::string_view serial,
                         std::string_view address);

}  // namespace zapline
