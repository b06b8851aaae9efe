// The engine's test world with the violation parts ready as the command
// execution's start-up leaves them: the tables filled, the notice queue made,
// the saved state read; and helpers to read what the gateway and the SDK got.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/tools/hash_table.h"
#include "mdm/context/context.h"
#include "mdm/support/world.h"
#include "mdm/violation/violation.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "sdk/config/mdm_records.h"
#include "security/fsm/fsm.h"
#include "sdk/context/ctx_records.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/deviceid/device_id.h"
#include "support/keyspace_env.h"
#include "support/process.h"
#include "support/store_env.h"
#include "workbench/context/config.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace mdmtest {

using orv::platform::Value;

class ViolationWorld : public MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    // The SDK's violation records live in the key space of the signed-in
    // user: a key space of this test and the base configuration's user.
    keychain_ = orv::test::InstallAppKeySpace(home_ + "/keychain");
    // The SDK's device id is kept in this test's keychain, not the user's.
    deviceKeychain_ = std::make_unique<orv::platform::Keychain>(orv::platform::KeychainConfig{{"SEED1", "a.b.app", {}}, home_ + "/device-keychain"});
    orv::deviceid::setKeychain(deviceKeychain_.get());
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    previousInitState_ = KVY_GetInitState();
    KVY_SetInitState(KVY_INIT_READY);
    previousBase_ = Orvanta_SDK_Config_GetBaseConfig();
    auto base = previousBase_ ? std::make_shared<ORVANTA_BASE_CONFIG_S>(*previousBase_)
                              : std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    orv::sdk::config::PublishBase(std::move(base));
    // The engine's start-up made the queue; a world without it makes one.
    if (g_pstMsgCodeQueue.load() == nullptr) g_pstMsgCodeQueue.store(ORVANTA_Queue_Create());
    MDM_Voilation_Handler_Init();
    g_stCheckBlackorWhiteListTimes.ulBlackList.store(0);
    g_stCheckBlackorWhiteListTimes.ulWhiteList.store(0);
    g_ulNeedCheckWhiteAppListAgain.store(0);
    MDM_Violation_StateInit();
    ClearSdkResults();
  }
  void TearDown() override {
    MDM_API_ClearMsgCodeQueue();
    ORVANTA_Queue_Destroy(g_pstMsgCodeQueue.exchange(nullptr));
    g_pfnMdmWipeRemove.store(MAVLEN_RemoveEx);
    // Notices handed to the screens and not looked at.
    orv::platform::MainQueue::shared().runUntilIdle();
    orv::sdk::config::PublishBase(previousBase_);
    MdmWorld::TearDown();
    orv::test::RemoveAppKeySpace();
    orv::deviceid::setKeychain(nullptr);
    KVY_SetInitState(previousInitState_);
    keychain_.reset();
    deviceKeychain_.reset();
  }

  // Writes the current policy's words under its lock.
  template <typename Fn>
  static void Policy(Fn fn) {
    MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
    MdmLock lock(&policy->stLock);
    fn(*policy);
  }

  std::string Home(const std::string& tail) const { return home_ + tail; }
  void Store(const std::string& tail, const std::string& bytes) const {
    const std::string path = Home(tail);
    Mavlen_Make_Dir(path.substr(0, path.rfind('/')).c_str());
    ASSERT_TRUE(fsmtest::StoreWrite(path, bytes));
  }
  std::string Stored(const std::string& tail) const {
    std::string bytes;
    return fsmtest::StoreRead(Home(tail), &bytes) ? bytes : "<missing>";
  }
  bool Exists(const std::string& tail) const { return kvy_access(Home(tail).c_str(), 0) == 0; }

  // The SDK's record of violations: type -> action word.
  static std::map<std::string, std::string> SdkResults(const char* group = kSdkMdmResultGroup) {
    std::map<std::string, std::string> out;
    const auto table = orv::sdk::config::ReadMdmGroup(group);
    if (!table) return out;
    for (auto* n = Tools_API_Hash_Begin(table.get()); n != nullptr; n = Tools_API_Hash_Next(table.get(), n)) {
      std::string key, value;
      if (orv::sdk::config::MdmEntryTexts(n, &key, &value)) out[key] = value;
    }
    return out;
  }
  static void ClearSdkResults() { MDM_API_RestoreIllegalActStateAndTimeForSdk(); }

  static uint32_t Now() { return static_cast<uint32_t>(MDM_Clock_Now()); }

  std::unique_ptr<orv::platform::Keychain> keychain_;
  std::unique_ptr<orv::platform::Keychain> deviceKeychain_;
  std::shared_ptr<const ORVANTA_BASE_CONFIG_S> previousBase_;
  uint32_t previousInitState_ = 0;
};

}  // namespace mdmtest
