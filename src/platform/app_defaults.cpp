#include "platform/app_defaults.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace orv::platform {

std::string executableName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
  }
  return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

std::string keySpaceAccessGroup(std::string_view seed, std::string_view bundleId, std::string_view suffix) {
  // The first two parts: up to the second dot, or the whole id.
  std::size_t end = bundleId.find('.');
  if (end != std::string_view::npos) end = bundleId.find('.', end + 1);
  const std::string_view head = bundleId.substr(0, end);
  std::string group(seed);
  group += '.';
  group += head;
  group += '.';
  group += suffix;
  return group;
}

Entitlements defaultEntitlements(const std::string& bundleId) {
  Entitlements e;
  e.seed = "LOCAL";
  // Without a bundle identifier the SDK does not start: no groups to grant.
  if (bundleId.empty()) {
    e.bundleId = "local.app";
    return e;
  }
  e.bundleId = bundleId;
  e.extraGroups = {keySpaceAccessGroup(e.seed, e.bundleId, "orvanta.keyspace"),
                   keySpaceAccessGroup(e.seed, e.bundleId, "orvanta.GenericKeychain")};
  return e;
}

}  // namespace orv::platform
