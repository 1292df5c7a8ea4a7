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

// Whether `host` is a loopback address, 127.x.y.z, as a sender is written.
bool IsLoopbackAddress(std::string_view host);

// Whether `host` is an address a box may answer from: an IPv4 address as
// the system writes a sender's (no leading zeros), of one host (never
// 0.x.y.z, multicast, the reserved block and broadcast from 240 up, nor
// link-local 169.254.x.y), and loopback only when `loopback`.
bool OrdinaryUnicast(std::string_view host, bool loopback);

// The box that `answer` names: an HTTP 200 answer whose ST is roku:ecp,
// with a LOCATION of http://host[:port]/ and a USN of
// uuid:roku:ecp:<serial> (header names in any case). False for anything
// else: another device's answer, or one that is malformed.
bool ReadSearchAnswer(std::string_view answer, FoundBox& box);

// Whether a search answer may stand for a box at all: it names a box
// (ReadSearchAnswer), at the address it came from (a forger elsewhere
// cannot name another), which is OrdinaryUnicast. Only these count toward
// a search's cap on answers. On `box` when true.
bool TrustedAnswer(const platform::Datagram& answer, bool loopback, FoundBox& box);

// The boxes among the TrustedAnswer of `answers`, each once, in the order
// they first answered; a serial that answers from two addresses stands for
// no box: one of them is not the box it says.
std::vector<FoundBox> BoxesIn(const std::vector<platform::Datagram>& answers, bool loopback);

// Searches through Os() and gives the boxes that answered; loopback ones
// only when `toward` is loopback or not given. `outcome`, when given, says
// whether the search could be made (platform::Search).
std::vector<FoundBox> FindBoxes(const std::string& toward = std::string(),
                                platform::SearchOutcome* outcome = nullptr);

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
// if it Askable somewhere else than `address`, and the serial-number of
// its device information, asked there through Os(), is that serial too;
// null otherwise. The run goes on with it and the setup check names it, by
// this one rule.
const FoundBox* MovedBox(const std::vector<FoundBox>& boxes, std::string_view serial,
                         std::string_view address);

}  // namespace zapline
