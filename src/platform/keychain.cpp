/*
 * Keeps passwords and identities as records in files, one per access group, and offers add,
 * update, remove and copy on them. The entitlements in the configuration decide which groups a
 * caller reaches. Add, update, remove and copyAll first ask hook(), which can make them fail on
 * purpose or because the keychain is locked. A query then goes through scope(), which resolves a
 * persistent reference, and groupsFor(), which lists the groups to visit; matches() picks the
 * records, while kcstore does the reading and writing. The results are status codes, and shared()
 * holds the one instance for the whole process.
 */
#include "platform/keychain.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/app_defaults.h"
#include "platform/bundle.h"
#include "platform/keychain_store.h"

namespace orv::platform {
namespace ks = keychain_status;
using kcstore::GroupFile;
using kcstore::Record;

namespace {

constexpr std::size_t kMaxField = 16u << 20;  // keeps every length in its u32

// Taking '\r' as blank lets entitlement files with CRLF line ends parse.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool sizesOk(const KeychainItem& item) {
  return item.account.size() <= kMaxField && item.service.size() <= kMaxField &&
         item.label.size() <= kMaxField && item.generic.size() <= kMaxField &&
         item.value.size() <= kMaxField && item.accessGroup.size() <= kMaxField;
}

// Checks only the fields that are set. The cast to unsigned turns a negative accessibility into a
// large number, so one comparison enforces the range 0 to 5.
bool changesOk(const KeychainChanges& c) {
  return (!c.value || c.value->size() <= kMaxField) && (!c.generic || c.generic->size() <= kMaxField) &&
         (!c.label || c.label->size() <= kMaxField) &&
         (!c.accessible || static_cast<unsigned>(*c.accessible) <= 5);
}

// A field the query leaves unset matches anything, and a refUid of 0 means that no reference was
// given. Only the class is always compared, so a query with nothing else set selects all items of
// that class in the groups visited.
bool matches(const Record& r, const KeychainQuery& q, std::uint64_t refUid) {
  return r.itemClass == q.itemClass && (!q.account || r.account == *q.account) &&
         (!q.service || r.service == *q.service) && (!q.generic || r.generic == *q.generic) &&
         (!q.accessible || r.accessible == *q.accessible) && (refUid == 0 || r.uid == refUid);
}

KeychainMatch toMatch(const Record& r, const std::string& group, unsigned flags) {
  KeychainMatch m;
  m.item.itemClass = r.itemClass;
  if (flags & kReturnAttributes) {
    m.item.account = r.account;
    m.item.service = r.service;
    m.item.accessGroup = group;
    m.item.label = r.label;
    m.item.generic = r.generic;
    m.item.accessible = r.accessible;
    m.item.certificate = r.certificate;
  }
  // An identity's value is its private key, so it is left out even when data is asked for;
  // privateKeyDer() is the way to it.
  if ((flags & kReturnData) && r.itemClass == ItemClass::kGenericPassword) m.item.value = r.value;
  if (flags & kReturnPersistentRef) m.persistentRef = kcstore::persistentRef(group, r.uid);
  return m;
}

// Guards the two variables below. Once g_shared is set it is not replaced, so references handed
// out by shared() stay valid.
std::mutex g_sharedMu;
std::unique_ptr<Keychain> g_shared;
std::optional<KeychainConfig> g_sharedConfig;

}  // namespace

// Reads lines of the form "key = value", with '#' starting a comment anywhere in a line, so a
// value cannot contain one. A repeated seed or bundle-id replaces the earlier one, while each
// group line adds a group. An unknown key, an empty value or a missing seed or bundle-id rejects
// the whole text.
std::optional<Entitlements> parseEntitlements(std::string_view text) {
  Entitlements e;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    if (auto hash = l.find('#'); hash != std::string_view::npos) l = l.substr(0, hash);
    l = trim(l);
    if (l.empty()) continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = trim(l.substr(0, eq));
    const auto value = std::string(trim(l.substr(eq + 1)));
    if (value.empty()) return std::nullopt;
    if (key == "seed") {
      e.seed = value;
    } else if (key == "bundle-id") {
      e.bundleId = value;
    } else if (key == "group") {
      e.extraGroups.push_back(value);
    } else {
      return std::nullopt;
    }
  }
  if (e.seed.empty() || e.bundleId.empty()) return std::nullopt;
  return e;
}

// root_ is worked out from config_, because the parameter has been moved from by then; config_
// must therefore stay declared before root_.
Keychain::Keychain(KeychainConfig config)
    : config_(std::move(config)), root_(config_.root.empty() ? kcstore::defaultRoot() : config_.root) {}

// Has an effect only before the first call of shared(); after that it returns false and changes
// nothing.
bool Keychain::configureShared(KeychainConfig config) {
  std::lock_guard lk(g_sharedMu);
  if (g_shared) return false;  // callers may hold the instance: never replace it
  g_sharedConfig = std::move(config);
  return true;
}

Keychain& Keychain::shared() {
  std::lock_guard lk(g_sharedMu);
  if (!g_shared) {
    KeychainConfig config;
    if (g_sharedConfig) {
      config = *g_sharedConfig;
    } else {
      // A program without a file: the defaults of app_defaults.h.
      config.entitlements = defaultEntitlements(Bundle::main().bundleIdentifier());
      if (const char* path = std::getenv("ORV_ENTITLEMENTS")) {
        std::ifstream f(path);
        std::stringstream text;
        text << f.rdbuf();
        // A file that cannot be read gives empty text, which fails to parse for want of a seed, so
        // the defaults set above stay in place.
        if (auto e = parseEntitlements(text.str())) config.entitlements = std::move(*e);
      }
    }
    g_shared = std::make_unique<Keychain>(std::move(config));
  }
  return *g_shared;
}

// The status is stored before the count, so a thread in hook() that sees the new count also finds
// the new status. After failNext(2, s), the next two operations that reach the count return s.
void Keychain::failNext(int count, int status) {
  failStatus_.store(status);
  failCount_.store(count);
}

void Keychain::setLocked(bool locked) { locked_.store(locked); }

// A locked keychain answers first and uses up none of the planned failures.
int Keychain::hook() {
  if (locked_.load()) return ks::kInteractionNotAllowed;
  int n = failCount_.load();
  while (n > 0) {
    // Takes one failure off the count. If another thread changed it first, the exchange reloads n
    // and the loop tests it again, so the count does not drop below zero and no failure is handed
    // out twice.
    if (failCount_.compare_exchange_weak(n, n - 1)) return failStatus_.load();
  }
  return ks::kSuccess;
}

bool Keychain::entitled(const std::string& group) const {
  if (group == config_.entitlements.defaultGroup()) return true;
  for (const auto& g : config_.entitlements.extraGroups) {
    if (g == group) return true;
  }
  return false;
}

// A given group yields itself, or nothing if the entitlements lack it. Without one the default
// group comes first, then the extra ones without repeats: a group listed twice would make
// copyAll() return its items twice.
std::vector<std::string> Keychain::groupsFor(const std::optional<std::string>& group) const {
  if (group) return entitled(*group) ? std::vector<std::string>{*group} : std::vector<std::string>{};
  std::vector<std::string> all{config_.entitlements.defaultGroup()};
  for (const auto& g : config_.entitlements.extraGroups) {
    bool seen = false;
    for (const auto& a : all) seen = seen || a == g;
    if (!seen) all.push_back(g);
  }
  return all;
}

namespace {

// Resolves the groups a query looks at and the uid its reference names.
// False when the reference is malformed or contradicts the query's group.
bool scope(const KeychainQuery& q, std::optional<std::string>* group, std::uint64_t* uid) {
  *group = q.accessGroup;
  *uid = 0;
  if (!q.persistentRef) return true;
  std::string refGroup;
  // The reference carries its own group, which then narrows the search to that group even if the
  // query names none.
  if (!kcstore::parsePersistentRef(*q.persistentRef, &refGroup, uid)) return false;
  if (q.accessGroup && *q.accessGroup != refGroup) return false;
  *group = refGroup;
  return true;
}

}  // namespace

int Keychain::add(const KeychainItem& item, KeychainMatch* stored) {
  if (int rc = hook(); rc != ks::kSuccess) return rc;
  // Only generic passwords can be added here; identities are refused.
  if (item.itemClass != ItemClass::kGenericPassword || !sizesOk(item) ||
      static_cast<unsigned>(item.accessible) > 5) {
    return ks::kParam;
  }
  const std::string group = item.accessGroup.empty() ? config_.entitlements.defaultGroup() : item.accessGroup;
  if (!entitled(group)) return ks::kMissingEntitlement;
  Record rec;
  const int rc = kcstore::modifyGroup(root_, group, [&](GroupFile& file, bool& changed) {
    // An item is known by its class, account and service within one group. A different label or
    // generic field does not make it new, but the same account and service may exist in another
    // group. The check runs inside modifyGroup, on the same records the new one joins.
    for (const Record& r : file.records) {
      if (r.itemClass == item.itemClass && r.account == item.account && r.service == item.service) {
        return ks::kDuplicateItem;
      }
    }
    rec.itemClass = item.itemClass;
    rec.accessible = item.accessible;
    rec.uid = kcstore::newUid(file);
    rec.account = item.account;
    rec.service = item.service;
    rec.label = item.label;
    rec.generic = item.generic;
    rec.value = item.value;
    file.records.push_back(rec);
    changed = true;
    return ks::kSuccess;
  });
  // `rec` is declared outside the lambda so that the item, with its new uid, can be reported from
  // here.
  if (rc == ks::kSuccess && stored) {
    *stored = toMatch(rec, group, kReturnAttributes | kReturnData | kReturnPersistentRef);
  }
  return rc;
}

int Keychain::update(const KeychainQuery& query, const KeychainChanges& changes) {
  if (int rc = hook(); rc != ks::kSuccess) return rc;
  const bool any = changes.value || changes.generic || changes.accessible || changes.label;
  // An identity's value is its private key: not for callers to replace.
  if (!any || !changesOk(changes) || (query.itemClass == ItemClass::kIdentity && changes.value)) {
    return ks::kParam;
  }
  std::optional<std::string> group;
  std::uint64_t uid = 0;
  if (!scope(query, &group, &uid)) return ks::kItemNotFound;
  // A reference into a group the caller may not use is answered as if the item did not exist; only
  // a group named openly in the query gives kMissingEntitlement.
  if (group && !entitled(*group)) return query.persistentRef ? ks::kItemNotFound : ks::kMissingEntitlement;
  std::size_t updated = 0;
  for (const std::string& g : groupsFor(group)) {
    const int rc = kcstore::modifyGroup(root_, g, [&](GroupFile& file, bool& changed) {
      for (Record& r : file.records) {
        if (!matches(r, query, uid)) continue;
        if (changes.value) r.value = *changes.value;
        if (changes.generic) r.generic = *changes.generic;
        if (changes.accessible) r.accessible = *changes.accessible;
        if (changes.label) r.label = *changes.label;
        changed = true;
        ++updated;
      }
      return ks::kSuccess;
    });
    // The first failing group ends the update, and changes made in the groups before it are not
    // undone here.
    if (rc != ks::kSuccess) return rc;
  }
  // Counted over all groups visited, so it is enough that one of them held a match.
  return updated ? ks::kSuccess : ks::kItemNotFound;
}

int Keychain::remove(const KeychainQuery& query) {
  if (int rc = hook(); rc != ks::kSuccess) return rc;
  std::optional<std::string> group;
  std::uint64_t uid = 0;
  if (!scope(query, &group, &uid)) return ks::kItemNotFound;
  if (group && !entitled(*group)) return query.persistentRef ? ks::kItemNotFound : ks::kMissingEntitlement;
  std::size_t removed = 0;
  for (const std::string& g : groupsFor(group)) {
    const int rc = kcstore::modifyGroup(root_, g, [&](GroupFile& file, bool& changed) {
      const auto before = file.records.size();
      std::erase_if(file.records, [&](const Record& r) { return matches(r, query, uid); });
      removed += before - file.records.size();
      // Set only when a record went, so a group without a match is reported as unchanged.
      changed = file.records.size() != before;
      return ks::kSuccess;
    });
    if (rc != ks::kSuccess) return rc;
  }
  return removed ? ks::kSuccess : ks::kItemNotFound;
}

int Keychain::copyAll(const KeychainQuery& query, unsigned flags, std::vector<KeychainMatch>* out) {
  if (int rc = hook(); rc != ks::kSuccess) return rc;
  // At least one kind of result must be asked for; otherwise the matches would carry nothing but
  // their class.
  if (!out || (flags & (kReturnAttributes | kReturnData | kReturnPersistentRef)) == 0) return ks::kParam;
  std::optional<std::string> group;
  std::uint64_t uid = 0;
  if (!scope(query, &group, &uid)) return ks::kItemNotFound;
  std::vector<KeychainMatch> found;
  // A group outside the entitlements makes this list empty, so the answer is kItemNotFound, where
  // update() and remove() tell kMissingEntitlement.
  for (const std::string& g : groupsFor(group)) {
    GroupFile file;
    if (int rc = kcstore::readGroup(root_, g, &file); rc != ks::kSuccess) return rc;
    for (const Record& r : file.records) {
      if (matches(r, query, uid)) found.push_back(toMatch(r, g, flags));
    }
  }
  // Success therefore implies at least one match, which copyOne() relies on when it takes the
  // front. `out` is not touched on failure.
  if (found.empty()) return ks::kItemNotFound;
  *out = std::move(found);
  return ks::kSuccess;
}

int Keychain::copyOne(const KeychainQuery& query, unsigned flags, KeychainMatch* out) {
  if (!out) return ks::kParam;
  std::vector<KeychainMatch> all;
  const int rc = copyAll(query, flags, &all);
  // The first match in the order of groupsFor(), so one in the default group comes before those in
  // extra groups.
  if (rc == ks::kSuccess) *out = std::move(all.front());
  return rc;
}

// Finds the key by reference alone. A malformed reference, a group without entitlement and an item
// that is not an identity all give kItemNotFound, and `der` is written only on success.
int Keychain::privateKeyDer(std::string_view persistentRef, std::vector<std::uint8_t>* der) {
  std::string group;
  std::uint64_t uid = 0;
  if (!kcstore::parsePersistentRef(persistentRef, &group, &uid) || !entitled(group)) {
    return ks::kItemNotFound;
  }
  GroupFile file;
  if (int rc = kcstore::readGroup(root_, group, &file); rc != ks::kSuccess) return rc;
  for (const Record& r : file.records) {
    if (r.uid == uid && r.itemClass == ItemClass::kIdentity) {
      *der = r.value;
      return ks::kSuccess;
    }
  }
  return ks::kItemNotFound;
}

}  // namespace orv::platform
