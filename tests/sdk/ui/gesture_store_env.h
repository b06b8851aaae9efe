// A key space, an SDK context with a base configuration user "alice", and
// the SDK user interface installed: what the gesture lock's store needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/config_records.h"
#include "sdk/context/ctx_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/sdk_ui_install.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"
#include "support/process.h"
#include "support/store_env.h"

namespace orv::sdk::testing {

// Gives each test a runtime, a fresh key space and SDK directory, and a published base user, then
// takes them down again. The static helpers go to the key space directly, past the store, so that
// a test can plant raw texts and see exactly what the store wrote.
class GestureStoreTest : public ::testing::Test {
 protected:
  explicit GestureStoreTest(platform::Runtime::Options options = DefaultOptions()) : rt_(std::move(options)) {}
  static platform::Runtime::Options DefaultOptions() {
    platform::Runtime::Options options;
    // Time moves only as a test advances it, which lets tests expect exact milliseconds.
    options.virtualClock = true;
    return options;
  }

  void SetUp() override {
    // The counter gives each test of the process its own directory: gesturestore0, gesturestore1
    // and so on.
    static int counter = 0;
    fsmtest::WorkPath();
    kc_ = orv::test::InstallAppKeySpace(dir_.file("keychain"));
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
    const std::string work = fsmtest::FreshDir("gesturestore" + std::to_string(counter++));
    ASSERT_EQ(Orvanta_SDK_Config_SetPath(work.c_str()), 0);
    ASSERT_TRUE(CreateCtx());
    Orvanta_SDK_UI_Install();
    SetBaseUser("alice");
  }

  void TearDown() override {
    InstallSdkUi(nullptr);
    Orvanta_SDK_Config_Uninit();
    DestroyCtx();
    orv::test::RemoveAppKeySpace();
    KVY_SetInitState(KVY_INIT_NONE);
  }

  // Publishes a whole new record, so auto-login is on again and no password is set, whatever a
  // test did before. No value means no user.
  static void SetBaseUser(std::optional<std::string> user) {
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = std::move(user);
    base->ulAutoLogin = 1;
    config::PublishBase(base);
  }

  // The stored text, or "<absent>".
  static std::string Item(const char* key, const char* user = "alice") {
    char* value = nullptr;
    // A missing item is still a successful read that leaves the pointer null.
    EXPECT_EQ(KeySpace_API_ReadGroupItem(kGestureLockGroup, key, &value, user, 0), 0);
    std::string out = value != nullptr ? value : "<absent>";
    std::free(value);
    return out;
  }
  static void Put(const char* key, const char* value, const char* user = "alice") {
    ASSERT_EQ(KeySpace_API_WriteGroupItem(kGestureLockGroup, key, value, user), 0);
  }
  // Another app of the same key space writes the shared item, as it would,
  // under its own bundle identifier.
  static void PutAsOtherApp(const char* key, const char* value) {
    // Only the write in between runs under the other identifier. A failed assertion in Put returns
    // from Put alone, so the own hooks are put back in that case too.
    KeySpace_Hooks other{};
    other.getAppId = [] { return strdup("a.b.other"); };
    KeySpace_SetHooks(&other);
    Put(key, value);
    KeySpace_Hooks own{};
    own.getAppId = orv::test::TestAppId;
    KeySpace_SetHooks(&own);
  }

  // Declared first, so the runtime exists before the store is fetched and outlives the other
  // members.
  platform::testing::ScopedRuntime rt_;
  orv::test::TempDir dir_;
  std::unique_ptr<platform::Keychain> kc_;
  std::shared_ptr<OrvantaGestureLockConfigurationAgent> store_ = OrvantaGestureLockConfigurationAgent::getInstance();
};

}  // namespace orv::sdk::testing
