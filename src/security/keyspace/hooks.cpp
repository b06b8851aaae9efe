/*
 * Keeps the process-wide state the key space runs on: the installed hooks, the selected keychain
 * and the lock around group operations. Callers get the hooks as a copy taken under a mutex, so a
 * later installation cannot change a set already in use. Switching the keychain also drops what
 * was derived from the old one. The release functions at the end free login and gateway records
 * with their sub-records, and serve as the default release hook.
 */
#include <atomic>
#include <cstring>

#include "platform/keychain.h"
#include "security/keyspace/keyspace_priv.h"

namespace orv::keyspace {
namespace {

char* noAppId() { return nullptr; }
int noWatchLog(uint32_t, const char*, uint32_t) { return 0; }
// Non-zero reports that there is no runtime configuration, so KeySpace_API_SaveLoginParam stops
// before tokens and ticket; neither output is written.
int noRuntime(const char**, const char**) { return 1; }
int unifiedOff() { return 0; }
const char* noWorkPath() { return nullptr; }

constexpr KeySpace_Hooks kDefaults{noAppId, noWatchLog, noRuntime, unifiedOff, noWorkPath, KeySpace_FreeLoginParam};

std::mutex g_hooksMu;
KeySpace_Hooks g_hooks = kDefaults;
std::atomic<platform::Keychain*> g_keychain{nullptr};

}  // namespace

KeySpace_Hooks hooks() {
  std::lock_guard lk(g_hooksMu);
  return g_hooks;
}

platform::Keychain& keychain() {
  platform::Keychain* kc = g_keychain.load();
  return kc ? *kc : platform::Keychain::shared();
}

// Recursive, so a thread that already holds it can enter another locked operation without
// deadlock.
std::recursive_mutex& opMutex() {
  static std::recursive_mutex mu;
  return mu;
}

void setKeychain(platform::Keychain* kc) {
  {
    // The new keychain and the prefix reset share one lock, so an operation holding it cannot pair
    // the new keychain with the old prefix.
    std::lock_guard lk(opMutex());
    g_keychain.store(kc);
    resetPrefix();
  }
  dropAppCache();  // outside the group lock: a cached read takes them the other way round
}

}  // namespace orv::keyspace

void KeySpace_SetHooks(const KeySpace_Hooks* h) {
  using orv::keyspace::kDefaults;
  std::lock_guard lk(orv::keyspace::g_hooksMu);
  // Built from the defaults, not from the current hooks: a member left null goes back to its
  // default even if an earlier call had set it. No member is ever null, so callers need no check.
  KeySpace_Hooks next = kDefaults;
  if (h) {
    if (h->getAppId) next.getAppId = h->getAppId;
    if (h->writeWatchLog) next.writeWatchLog = h->writeWatchLog;
    if (h->getRuntimeTokens) next.getRuntimeTokens = h->getRuntimeTokens;
    if (h->getEnableUnifiedAccountStatus) next.getEnableUnifiedAccountStatus = h->getEnableUnifiedAccountStatus;
    if (h->getSdkWorkPath) next.getSdkWorkPath = h->getSdkWorkPath;
    if (h->freeLoginParam) next.freeLoginParam = h->freeLoginParam;
  }
  orv::keyspace::g_hooks = next;
}

namespace {
void wipeFree(char* p) {
  if (!p) return;
  // Volatile keeps the compiler from dropping these writes as dead stores before the free.
  volatile char* v = p;
  while (*v) *v++ = 0;
  std::free(p);
}
}  // namespace

void KeySpace_FreeGatewayInfo(ORVANTA_GATEWAY_INFO_S* info) {
  if (!info) return;
  std::free(info->pcInternetAddress);
  std::free(info->pcIntranetAddress);
  std::free(info);
}

void KeySpace_FreeLoginParam(ORVANTA_LOGIN_PARAM_S* p) {
  if (!p) return;
  std::free(p->pcServiceType);
  std::free(p->pcUserType);
  std::free(p->pcAppName);
  std::free(p->pcUserNameSuffix);
  KeySpace_FreeGatewayInfo(p->pstGatewayInfo);
  if (ORVANTA_USER_INFO_S* u = p->pstUserInfo) {
    wipeFree(u->pcPassword);
    // The password is missing here because it was wiped and freed above; a text field added to the
    // record has to be listed too, or it leaks.
    char** texts[] = {&u->pcDomain,    &u->pcUserName,   &u->pcAccount,           &u->pcOrgcode,
                      &u->pcOrgname,   &u->pcCardid,     &u->pcFullName,          &u->pcPosition,
                      &u->pcMobilePhoneNumber, &u->pcMemberOf, &u->pcDescriptionOf, &u->pcSsiAuth,
                      &u->pcSsiSign,   &u->pcKeyTicket,  &u->pcKeyServiceTicket};
    for (char** t : texts) std::free(*t);
    std::free(u);
  }
  if (ORVANTA_SSO_INFO_S* s = p->pstSSOInfo) {
    wipeFree(s->pcToken);
    std::free(s);
  }
  std::free(p);
}
