// OrvantaSecurityCheck: is the device jailbroken? Four stages, the first
// sign answers YES at once:
//   1. presence probes: 31 paths under the sandbox's fake root;
//   2. process test: the device profile's "processes can be created" fact
//      (a confined app cannot; we never fork our own process);
//   3. symbolic links: seven system locations examined without following
//      links, stopping at the first that cannot be examined; one that is a
//      symbolic link marks the device;
//   4. write test: a short text written atomically outside the app's
//      container; success (the file is removed again) marks the device.
//
// Owner: any thread; stateless.
#pragma once

#include <string>
#include <vector>

namespace orv::sdk {

class OrvantaSecurityCheck {
 public:
  enum class Sign { kNone, kPresence, kProcess, kSymbolicLink, kWrite };

  static bool jealbreakCheck() { return jealbreakSign() != Sign::kNone; }
  // The stage that found a sign, kNone for a clean device.
  static Sign jealbreakSign();

  // Paths relative to the fake root, in probe order.
  static std::vector<std::string> presenceProbePaths();
  static std::vector<std::string> symbolicLinkLocations();
  static std::string writeTestPath();
};

}  // namespace orv::sdk
