// The settings requests of module "mavlen" and the logout clean-up list.
#include "workbench/settings/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/tools/list.h"
#include "sdk/start/sdk_env.h"
#include "security/keyspace/keyspace.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/policy/policy.h"
#include "workbench/settings/settings_priv.h"
#include "workbench/shell/shell.h"

using orv::mavlen::settings::Decimal;

namespace {

// Groups the reset hands to Orvanta_KeySpace_API_DeleteGroup one after another; a group added here
// is removed with no other change.
constexpr const char* kKeySpaceGroups[] = {"gatewayInfo", "ssoInfo", "userInfo", "mailInfo"};
// Items the reset deletes singly through VOS_MDM_ResetKeychain, so that a failure can be logged
// with the item's name.
constexpr const char* kKeychainItems[] = {"keychaindeviceid", "keychainkeyseed",     "keychainuuid",
                                          "bindUserName",     "registerResult",      "PreVersion",
                                          "keychainappdeviceid", "keychainappkeyseed", "keychainappuuid"};

// Copies at most size - 1 characters and terminates.
template <size_t N>
void CopyCut(char (&field)[N], const char* text, size_t max = N - 1) {
  // The smallest of text length, max and N - 1 wins, so the terminator below stays inside the
  // field. A 200-character text with max 127 in a 256-byte field gives n = 127, with the
  // terminator at index 127.
  const size_t n = std::min(std::strlen(text), std::min(max, N - 1));
  std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

// ---- Settings ----

uint32_t Mavlen_API_ReSetKeyChain(char* param, uint32_t, char**, uint32_t*) {
  // A null param is logged but does not stop the reset: nothing below reads it.
  if (param == nullptr) MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_ReSetKeyChain paramter is erro");
  for (const char* group : kKeySpaceGroups) Orvanta_KeySpace_API_DeleteGroup(group);
  Orvanta_API_ResetEnv();
  Orvanta_KeySpace_API_DeleteDeviceInfoGroup();
  for (const char* item : kKeychainItems) {
    // Result 1 is what counts as a failure here. The loop carries on, so one stubborn item does
    // not keep the later ones from being deleted.
    if (VOS_MDM_ResetKeychain(item) == 1) MAVLEN_LOG(ORVANTA_LOG_ERR, "VOS_MDM_ResetKeychain %s", item);
  }
  return 0;
}

// Looks the requested name up among the web apps and copies the result into the saved policy. The
// locks are taken in the order g_mtMavlenPolicyParse, then stAppMutex; code that needs both must
// keep that order or risk a deadlock. The reply pointers are required but stay unwritten.
uint32_t Mavlen_API_SetWelcomeName(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SetWelcomeName, parameter is invalid!");
    return 1;
  }
  MAVLEN_POLICY_CFG_SAVE_S* policy = Mavlen_API_GetPolicyConfigSave();
  if (policy == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SetWelcomeName get pstPolicyConfig return NULL!");
    return 1;
  }
  // The returned text belongs to this function and is freed once the policy is saved. It must
  // outlive both the lookup and the last log line that could use it.
  char* name = Mavlen_GetReqContent(param, "welcomeName");
  if (name == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SetWelcomeName get welcomeName  return NULL!");
    return 1;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SetWelcomeName pszStr:%s", name);
  {
    // Changed and saved in one piece: a reload between the two would save
    // the file's old texts beside the new ones.
    std::lock_guard parse(g_mtMavlenPolicyParse);
    CopyCut(policy->acWelcomeName, name);
    {
      // The entry belongs to the policy's app table: held while it is read.
      std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
      if (const MAVLEN_APP_INFO_S* app = Mavlen_API_GetWebAppInfoByName(name)) {
        CopyCut(policy->acWelcomeUrl, app->aucPath);
        // The explicit 127 caps the icon path even if the field is larger; CopyCut lowers it
        // further when the field is smaller.
        CopyCut(policy->acWelcomeIcon, app->aucIconPath, 127);
        policy->ulWelcomeSsoEn = app->ulSsoEnable;
      } else {
        MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SetWelcomeName get pstAppNode  return NULL!");
        // An unknown name is still a success: the name is kept, and the word "null" with single
        // sign-on 0 replaces the values of the previous welcome app, which would otherwise stay
        // beside the new name.
        CopyCut(policy->acWelcomeUrl, "null");
        CopyCut(policy->acWelcomeIcon, "null");
        policy->ulWelcomeSsoEn = 0;
      }
    }
    // Runs after stAppMutex is released but still under the parse lock, so the app table is not
    // held during the save.
    Mavlen_API_SetPolicyConfigSave(policy);
  }
  std::free(name);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SetWelcomeName OK !");
  return 0;
}

// Both fields are optional: a missing one is skipped without a log line and the request still
// returns 0. The texts are parsed for the log and then freed.
uint32_t Mavlen_API_SimplePasscode(char* param, uint32_t, char** reply, uint32_t* replyLen) {
  if (param == nullptr || reply == nullptr || replyLen == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_SimplePasscode, parameter is invalid!");
    return 1;
  }
  if (char* type = Mavlen_GetReqContent(param, "passcodeType")) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SimplePasscode, ulPasscodeType: %d!", static_cast<int>(Decimal(type)));
    std::free(type);
  }
  if (char* operation = Mavlen_GetReqContent(param, "oprationType")) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SimplePasscode, ul0prationType: %d!",
               static_cast<int>(Decimal(operation)));
    std::free(operation);
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_SimplePasscode OK !");
  return 0;
}

uint32_t Orvanta_API_UpdateGatewayPolicy(char*, uint32_t, char**, uint32_t*) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_UpdateGatewayPolicy: the policy is released.");
  VOS_LockPlatform();
  g_ulMavlenPolicyHoldFlag.store(0);
  return 0;
}

uint32_t TAG_GetSettingInfo(char*, uint32_t, char**, uint32_t*) { return 0; }

uint32_t TAG_SetAutoLoginAndSelfIconChange(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen) {
  // The signed cast rejects length 0 and also lengths from 0x80000000 up: 0xFFFFFFFF, for
  // instance, reads as -1.
  if (param == nullptr || static_cast<int32_t>(paramLen) <= 0 || reply == nullptr || replyLen == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "TAG_SetAutoLogin input parameter error!");
    return 1;
  }
  MAVLEN_ACCOUNT_CFG_S* account = Mavlen_API_GetAccountConfig();
  if (account == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "TAG_SetAutoLogin call Mavlen_API_GetAccountConfig error!");
    return 1;
  }
  char* text = Mavlen_GetReqContent(param, "autoLogin");
  if (text == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "TAG_SetAutoLogin, failed to get %s!", "autoLogin");
    return 1;
  }
  // Text without digits reads 0, so "true" gives 0 while "1" gives 1. The number is taken before
  // the text is freed.
  const uint32_t value = Decimal(text);
  std::free(text);
  // One differing switch is enough to set both and write the file; when both already match, the
  // write is skipped and the request succeeds.
  if (account->ulAutoLogin != value || Mavlen_RememberOf(*account) != value) {
    account->ulAutoLogin = value;
    Mavlen_SetRememberOf(*account, value);
    if (Mavlen_API_SetAccountConfig(account) != 0) {
      MAVLEN_LOG(ORVANTA_LOG_ERR, "TAG_SetAutoLogin call Mavlen_API_SetAccountConfig error!");
      return 1;
    }
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "TAG_SetAutoLogin finish!");
  return 0;
}

// ---- Logout clean-up list ----

struct ORVANTA_CLEAN_NODE_S {
  KVY_DLIST_S stLink;  // first: the list links the nodes through it
  // Not null in a registered node: Orvanta_API_RegisterClean refuses a null callback, so the
  // clean-up calls it without a check.
  ORVANTA_CLEAN_FN pfnClean;
};

namespace {

// Held just while nodes are linked or moved. Callbacks and deletes run on a local list after it is
// released, as the mutex is not recursive.
std::mutex g_mtCleanList;
// Guarded by g_mtCleanList; a bare head before the first initialisation.
KVY_DLIST_S g_stLougoutCleanInterface = {&g_stLougoutCleanInterface, &g_stLougoutCleanInterface};

// Moves every node of the list onto `out` (an initialised head) and leaves
// the list empty. Caller holds g_mtCleanList.
void TakeAllLocked(KVY_DLIST_S* out) {
  while (KVY_DLIST_S* node = KVY_DList_Remove(&g_stLougoutCleanInterface)) KVY_DList_AddPrev(node, out);
}

// Unlinks from the head until the list is empty. The cast from link to node holds because stLink
// is the first member. It needs no lock, since callers pass a local head that no other thread can
// reach.
void FreeAll(KVY_DLIST_S* head) {
  while (KVY_DLIST_S* node = KVY_DList_Remove(head)) delete reinterpret_cast<ORVANTA_CLEAN_NODE_S*>(node);
}

}  // namespace

void Orvanta_API_InitCleanList(void) {
  KVY_DLIST_S taken;
  KVY_DList_HeadInit(&taken);
  {
    std::lock_guard lock(g_mtCleanList);
    TakeAllLocked(&taken);
    // The head is set up again after the nodes have been moved out; doing it first would lose the
    // nodes still linked to it.
    KVY_DList_HeadInit(&g_stLougoutCleanInterface);
  }
  FreeAll(&taken);
}

// The node is filled in before the lock is taken and linked under it. The list keeps ownership:
// the returned pointer is good until the next run, release or initialisation of the list, which
// deletes the node, so the caller must not free it.
ORVANTA_CLEAN_NODE_S* Orvanta_API_RegisterClean(ORVANTA_CLEAN_FN callback) {
  if (callback == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_RegisterClean,the register interface is NULL!");
    return nullptr;
  }
  // The nothrow form gives null when memory runs out, which the check below turns into a logged
  // failure instead of an exception.
  auto* node = new (std::nothrow) ORVANTA_CLEAN_NODE_S{};
  if (node == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Orvanta_API_RegisterClean,malloc failed!");
    return nullptr;
  }
  node->pfnClean = callback;
  KVY_DList_HeadInit(&node->stLink);
  std::lock_guard lock(g_mtCleanList);
  // Adding before the head means adding at the tail, which keeps registration order.
  KVY_DList_AddPrev(&node->stLink, &g_stLougoutCleanInterface);
  return node;
}

// Moves the list to a local head, runs the callbacks, then frees the nodes. A callback that
// registers again adds to the shared list, not to the one being walked, so the loop ends and the
// new entry waits for the next run.
void Orvanta_API_ExecuteClean(void) {
  KVY_DLIST_S taken;
  KVY_DList_HeadInit(&taken);
  {
    std::lock_guard lock(g_mtCleanList);
    TakeAllLocked(&taken);
  }
  // Outside the lock: a callback may take long or register again.
  for (KVY_DLIST_S* link = taken.next; link != &taken; link = link->next) {
    reinterpret_cast<ORVANTA_CLEAN_NODE_S*>(link)->pfnClean();
  }
  // Freed after the whole walk: the loop still reads link->next from a node once its callback has
  // returned.
  FreeAll(&taken);
}

// Uses the same take-then-free steps as a clean-up but leaves the callbacks uncalled.
void Orvanta_API_FreeRegisterInterface(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_FreeRegisterInterface,start!");
  KVY_DLIST_S taken;
  KVY_DList_HeadInit(&taken);
  {
    std::lock_guard lock(g_mtCleanList);
    TakeAllLocked(&taken);
  }
  FreeAll(&taken);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Orvanta_API_FreeRegisterInterface,end!");
}
