// What the two system implementations share, and what their own tests reach.
// Included only inside this folder.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

struct addrinfo;

namespace zapline::platform {

// The user's regional settings as the system gives them now; each system
// file defines it.
RegionalSettings ReadSystemRegionalSettings();

#ifndef _WIN32
// The regional settings of a named locale ("" for the one the environment
// selects): its abbreviated day names, and "/" and ":", since the system's
// locale data has no separate date or time separator.
RegionalSettings RegionalSettingsOfLocale(const char* name);
#endif

#ifdef _WIN32
// Adds to `facts` the broad groups that the access list of the security
// descriptor `descriptor` lets change or read what it guards
// (AccessFacts): the part of InspectAccess that the file system's own
// security does not decide, so that a test can give any list.
void ReadBroadGroups(const void* descriptor, AccessFacts& facts);
#endif

// The base of both system implementations: what they do alike.
class SystemPlatform : public Platform {
 public:
  // ReadSystemRegionalSettings(), taken once per process: a change of the
  // user's settings during a run has no effect.
  const RegionalSettings& Regional() final;
};

// Runs `attempt` until it gives anything but `busy`, or kBusyWaitMs have
// passed on the clock of `os`, pausing kBusyRetryMs between tries; gives the
// last result.
template <typename Result, typename Attempt>
Result RetryWhileBusy(Platform& os, Result busy, Attempt attempt) {
  const std::uint64_t start = os.MonotonicMs();
  for (;;) {
    const Result result = attempt();
    if (result != busy || os.MonotonicMs() - start >= kBusyWaitMs) return result;
    os.SleepMs(kBusyRetryMs);
  }
}

struct AddressListDeleter {
  void operator()(addrinfo* list) const;
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// The addresses of `host` for a TCP connection to the numeric `port`, in
// the resolver's order; null when there are none. On Windows, Winsock must
// have started.
AddressList ResolveTcp(const std::string& host, const std::string& port);

// The numeric IPv4 `address` and numeric `port` for UDP; null for anything
// else, a name above all: a search never resolves one.
AddressList ResolveNumericUdp(const std::string& address, const std::string& port);

// How many hops a multicast search may go: past the next router at most.
inline constexpr int kSearchHops = 2;

// The port that the route toward an address is looked up for: that of the
// searches (SSDP), though routes go by address and the lookup sends nothing.
inline constexpr const char* kRouteProbePort = "1900";

}  // namespace zapline::platform
