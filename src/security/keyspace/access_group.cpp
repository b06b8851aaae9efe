// The key-space access group: "<seed>.<first two components of the app
// id>." followed by a suffix, so that apps "a.b.x" and "a.b.y" of one seed
// share their groups.
#include <vector>

#include "base/diagnose/log.h"
#include "platform/keychain.h"
#include "security/keyspace/keyspace_priv.h"

namespace orv::keyspace {
namespace {
namespace ks = platform::keychain_status;

// Works out the access group prefix once and caches it under g_prefixMu. computePrefix takes the
// seed from the access group the keychain reports for a small probe item and joins it with the app
// id. A failure leaves the cache empty, so the next accessGroup call tries again, and resetPrefix
// forces the same.
std::mutex g_prefixMu;
std::string g_prefix;  // empty until a lookup succeeds

std::vector<std::string> splitDots(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    // An empty string yields one empty part, so parts.front() in computePrefix is valid whatever
    // the access group holds.
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

platform::KeychainQuery legacyQuery(const char* account) {
  platform::KeychainQuery q;
  q.account = account;
  q.service = "";
  return q;
}

std::string computePrefix() {
  platform::Keychain& kc = keychain();
  int rc = kc.remove(legacyQuery("bundleSeedID"));
  if (rc != ks::kSuccess && rc != ks::kItemNotFound) TLOG(DIAG_LEVEL_ERR, "Problem deleting current dictionary. result = %d", rc);

  platform::KeychainMatch match;
  rc = kc.copyOne(legacyQuery("AccessGroupPrefix"), platform::kReturnAttributes, &match);
  if (rc == ks::kItemNotFound) {
    platform::KeychainItem item;
    item.account = "AccessGroupPrefix";
    item.accessible = platform::Accessibility::kAfterFirstUnlockThisDeviceOnly;
    // The new item names no access group; the one reported back in match supplies the seed.
    rc = kc.add(item, &match);
    TLOG(DIAG_LEVEL_NOTICE, "get ac group prefix: not found, add to keychain result %d", rc);
  }
  if (rc != ks::kSuccess) {
    TLOG(DIAG_LEVEL_ERR, "get ac group prefix: fail");
    return {};
  }
  std::vector<std::string> parts = splitDots(match.item.accessGroup);
  if (char* appId = hooks().getAppId()) {
    Text owned(appId);
    // Group "T1.a.b.x" and app id "a.b.y" give the parts T1, a, b, y.
    parts = splitDots(parts.front() + "." + appId);
  } else {
    TLOG(DIAG_LEVEL_NOTICE, "get ac group prefix: failed to get app id, use default");
  }
  std::string prefix;
  // Three parts at most, each with its dot: T1, a, b, y become "T1.a.b.".
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) prefix += parts[i] + ".";
  if (prefix.size() > 127) {
    TLOG(DIAG_LEVEL_ERR, "get ac group prefix: fail");
    return {};
  }
  return prefix;
}

}  // namespace

void resetPrefix() {
  std::lock_guard lk(g_prefixMu);
  g_prefix.clear();
}

std::string accessGroup(const char* suffix) {
  std::lock_guard lk(g_prefixMu);
  if (g_prefix.empty()) g_prefix = computePrefix();
  return g_prefix + (suffix ? suffix : "");
}

}  // namespace orv::keyspace

// The result is a malloc'd copy that the caller frees, or null when memory runs out.
char* Keyspace_GetAccessGroup(const char* suffix) { return orv::keyspace::dupText(orv::keyspace::accessGroup(suffix)); }
