// Setting the main application's device id into the runtime record and
// both stored copies.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "osal_env.h"
#include "platform/keychain.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/osal/osal.h"

namespace orv::osaltest {
namespace {
namespace ks = orv::platform::keychain_status;

// Checks that one call to set the device id reaches three places: the runtime record in the SDK
// context, the key-space item and the app item. The fixture puts a context on top of the keychain
// folder but leaves the runtime record out, so a test decides when installRuntime() adds it.
// Results are read back through runtimeId(), keySpaceItem() and appItem(), which shows the state
// of each place separately.
class SetDeviceIdTest : public OsalTest {
 protected:
  void SetUp() override {
    OsalTest::SetUp();
    ASSERT_TRUE(orv::sdk::CreateCtx());
  }
  void TearDown() override {
    orv::sdk::DestroyCtx();
    OsalTest::TearDown();
  }
  std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> installRuntime() {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard lk(ctx->lock);
    ctx->pstRuntimeConfig = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
    return ctx->pstRuntimeConfig;
  }
  static std::optional<std::string> runtimeId() {
    const auto copy = Orvanta_SDK_Config_CopyRuntimeConfig();
    return copy ? copy->mainAppDeviceId : std::nullopt;
  }
};

TEST_F(SetDeviceIdTest, EmptyIdOrNoRuntimeRecordChangesNothing) {
  putKeySpace("deviceid", "old-id");
  const auto before = keychainFiles();
  EXPECT_EQ(Orvanta_OS_API_SetDeviceID("new-id-123456"), 2);  // no runtime record
  installRuntime();
  EXPECT_EQ(Orvanta_OS_API_SetDeviceID(""), 2);
  EXPECT_EQ(Orvanta_OS_API_SetDeviceID(nullptr), 2);
  EXPECT_EQ(keychainFiles(), before);
  EXPECT_EQ(runtimeId(), std::nullopt);
  EXPECT_EQ(keySpaceItem("deviceid"), "old-id");
}

TEST_F(SetDeviceIdTest, StoresEverywhereAndLogsMasked) {
  installRuntime();
  // Drops the lines logged so far, so the text checked below comes from this call alone.
  takeLog();
  EXPECT_EQ(Orvanta_OS_API_SetDeviceID("abcdef0123456789"), 0);
  EXPECT_EQ(runtimeId(), "abcdef0123456789");
  EXPECT_EQ(keySpaceItem("deviceid"), "abcdef0123456789");
  EXPECT_EQ(appItem("keychainappdeviceid"), "abcdef0123456789");
  const std::string log = takeLog();
  EXPECT_NE(log.find("Orvanta_OS_API_SetDeviceID: abcd****6789"), std::string::npos) << log;
  // The mask keeps four characters at each end, so the middle eight, ef012345, must not turn up in
  // any line.
  EXPECT_EQ(log.find("ef012345"), std::string::npos) << log;

  // The key space refuses: 1, yet the runtime record and the app item change.
  keySpaceChain->failNext(1000, ks::kInteractionNotAllowed);
  EXPECT_EQ(Orvanta_OS_API_SetDeviceID("second-id-0000"), 1);
  // Ends the refusals, since one call need not use up all 1000.
  keySpaceChain->failNext(0, 0);
  EXPECT_EQ(runtimeId(), "second-id-0000");
  EXPECT_EQ(appItem("keychainappdeviceid"), "second-id-0000");
  EXPECT_EQ(keySpaceItem("deviceid"), "abcdef0123456789");
}

}  // namespace
}  // namespace orv::osaltest
