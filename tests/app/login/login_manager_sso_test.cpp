// The single-sign-on account the login service shares with the enterprise's
// other applications, in a real key space: read, written back with its
// writer and time stamp, deleted; what another application left there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/login/login_manager.h"
#include "platform/reference_date.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "support/keyspace_env.h"

namespace orv::app {
namespace manager_sso {
namespace {

using platform::Value;

// SetUp writes this identifier into the bundle's Info.plist, and the save and delete tests expect
// the same text in NX_LAST_WRITE_APP.
constexpr const char* kOwnId = "com.example.orvanta";

// Each test puts items straight into the shared group through the C interface, calls the manager,
// then reads the raw items back, so the manager's own reading is not what vouches for its writing.
class SsoAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ofstream creates a file but no directory, so the directory comes first. The stream is a
    // temporary, which closes and flushes the plist at the end of its statement.
    std::filesystem::create_directories(rt_.root() + "/bundle");
    std::ofstream(rt_.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        << kOwnId << "</string></dict></plist>\n";
    kc_ = orv::test::InstallAppKeySpace(rt_.root() + "/keychain");
    // A failure here leaves SetUp at once; googletest then skips the test body but still runs
    // TearDown.
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    KVY_SetInitState(KVY_INIT_READY);
  }
  void TearDown() override {
    orv::test::RemoveAppKeySpace();
    KVY_SetInitState(KVY_INIT_NONE);
  }

  // A failed read and a missing item both come back as nullopt, so a test that wants to prove
  // absence has to read while the key space answers. Both paths free the buffer, and free accepts
  // null.
  static std::optional<std::string> Item(const char* name) {
    char* raw = nullptr;
    if (Orvanta_KeySpace_API_ReadItem(kSsoGroup, name, &raw) != 0 || raw == nullptr) {
      std::free(raw);
      return std::nullopt;
    }
    std::string out = raw;
    std::free(raw);
    return out;
  }
  // An item as another application of the key space writes it.
  static void Put(const char* name, const char* value) {
    // The assertion returns from Put only; the calling test goes on with the failure recorded.
    ASSERT_EQ(Orvanta_KeySpace_API_WriteItem(kSsoGroup, name, value), 0) << name;
  }
  static LoginManager& M() { return LoginManager::shareManage(); }
  // The clock's time as the stamp counts it.
  double Now() {
    const auto wall = rt_.runtime().clock().wallNow().time_since_epoch();
    // The result is in seconds with a fraction: a wall time 10.5 s after the reference date gives
    // 10.5.
    return std::chrono::duration<double>(wall - platform::kReferenceDateFromUnixEpoch).count();
  }

  platform::testing::ScopedRuntime rt_;
  std::unique_ptr<platform::Keychain> kc_;
};

TEST_F(SsoAccount, ReadingTheAccount) {
  struct Case {
    const char* name;
    std::optional<const char*> account, domain, portal;
    Value expected;
  };
  // Without an account, or with no password item at all, the answer is null. A password that is
  // stored but not valid text still counts as stored, so the last row gives a dictionary without a
  // list.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, Value()},
      {"a password without an account", std::nullopt, "ad", "k7", Value()},
      {"an account without any password", "alice", std::nullopt, std::nullopt, Value()},
      {"both passwords", "alice", "ad", "k7",
       Value::dict({{"userName", "alice"}, {"ssoPassword", Value::array({"ad", "k7"})}})},
      {"equal passwords: one entry", "alice", "same", "same",
       Value::dict({{"userName", "alice"}, {"ssoPassword", Value::array({"same"})}})},
      {"only the portal password", "alice", std::nullopt, "k7",
       Value::dict({{"userName", "alice"}, {"ssoPassword", Value::array({"k7"})}})},
      {"a domain password that is not text is skipped", "alice", "\xff\xfe", "k7",
       Value::dict({{"userName", "alice"}, {"ssoPassword", Value::array({"k7"})}})},
      {"no valid password: no list", "alice", "\xff\xfe", "\xc3", Value::dict({{"userName", "alice"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one key space. Without these deletes the "alice" of one row would still be
    // there for the next.
    for (const char* item : {"NX_K7_ACCOUNT", "NX_AD_MDM_PASSWORD", "NX_K7_MDM_PASSWORD"}) {
      Orvanta_KeySpace_API_DeleteItem(kSsoGroup, item);
    }
    if (c.account) Put("NX_K7_ACCOUNT", *c.account);
    if (c.domain) Put("NX_AD_MDM_PASSWORD", *c.domain);
    if (c.portal) Put("NX_K7_MDM_PASSWORD", *c.portal);
    EXPECT_EQ(M().getITSSOInfo(), c.expected) << M().getITSSOInfo().description();
    // The portal password is read on its own terms: the second row returns "k7" though the account
    // is null, and the last returns the raw "\xc3" that the list leaves out.
    EXPECT_EQ(M().getK7Pwd(), c.portal ? std::optional<std::string>(*c.portal) : std::nullopt);
  }
}

TEST_F(SsoAccount, SavingWritesTheAccountThenTheWriterAndAStampOfNow) {
  Put("NX_K7_MDM_PASSWORD", "k7");
  Put("NX_LAST_WRITE_APP", "com.example.other");
  // The input keys end in "=", while the dictionary that getITSSOInfo returns has plain
  // "userName".
  EXPECT_TRUE(M().saveITSSOInfoByUserInfo(Value::dict({{"userName=", "alice"}, {"password=", "pw"}})));
  EXPECT_EQ(Item("NX_K7_ACCOUNT"), "alice");
  EXPECT_EQ(Item("NX_AD_MDM_PASSWORD"), "pw");
  EXPECT_EQ(Item("NX_K7_MDM_PASSWORD"), "k7") << "the portal password is the other applications'";
  EXPECT_EQ(Item("NX_LAST_WRITE_APP"), kOwnId);
  const auto stamp = Item("NX_SSO_MDM_MODIFY_TIMESTAP");
  ASSERT_TRUE(stamp);
  EXPECT_NE(stamp->find('.'), std::string::npos) << *stamp;
  EXPECT_NEAR(std::strtod(stamp->c_str(), nullptr), Now(), 1.0);
  EXPECT_EQ(M().getITSSOInfo(),
            Value::dict({{"userName", "alice"}, {"ssoPassword", Value::array({"pw", "k7"})}}));
}

TEST_F(SsoAccount, EmptyInputsWriteNothingNotEvenTheStamp) {
  const Value inputs[] = {
      Value::dict({{"password=", "pw"}}),
      Value::dict({{"userName=", ""}, {"password=", "pw"}}),
      Value::dict({{"userName=", "alice"}}),
      Value::dict({{"userName=", "alice"}, {"password=", ""}}),
      Value(),
  };
  for (const Value& info : inputs) {
    EXPECT_FALSE(M().saveITSSOInfoByUserInfo(info)) << info.description();
  }
  for (const char* item : {"NX_K7_ACCOUNT", "NX_AD_MDM_PASSWORD", "NX_LAST_WRITE_APP", "NX_SSO_MDM_MODIFY_TIMESTAP"}) {
    EXPECT_FALSE(Item(item)) << item;
  }
}

TEST_F(SsoAccount, RefusedWritesAreLoggedAndTheSaveStillAnswersYes) {
  M();  // made before the key space refuses
  kc_->setLocked(true);
  EXPECT_TRUE(M().saveITSSOInfoByUserInfo(Value::dict({{"userName=", "alice"}, {"password=", "pw"}})));
  // Unlocking must come before the checks: Item gives nullopt for a refused read too, so they
  // would pass on a locked key space whatever had been stored.
  kc_->setLocked(false);
  for (const char* item : {"NX_K7_ACCOUNT", "NX_AD_MDM_PASSWORD", "NX_LAST_WRITE_APP", "NX_SSO_MDM_MODIFY_TIMESTAP"}) {
    EXPECT_FALSE(Item(item)) << item << " was refused";
  }
}

TEST_F(SsoAccount, DeletingRemovesTheAccountAndStampsTheChange) {
  EXPECT_TRUE(M().deleteITSSOInfo()) << "nothing stored is harmless";
  Put("NX_K7_ACCOUNT", "alice");
  Put("NX_AD_MDM_PASSWORD", "ad");
  Put("NX_K7_MDM_PASSWORD", "k7");
  // The foreign writer and the old stamp replace whatever the first delete left, so only the
  // second delete can satisfy the checks on both items.
  Put("NX_LAST_WRITE_APP", "com.example.other");
  Put("NX_SSO_MDM_MODIFY_TIMESTAP", "1.000000");
  rt_.main().advance(std::chrono::seconds(30));
  EXPECT_TRUE(M().deleteITSSOInfo());
  EXPECT_FALSE(Item("NX_K7_ACCOUNT"));
  EXPECT_FALSE(Item("NX_AD_MDM_PASSWORD"));
  EXPECT_FALSE(Item("NX_K7_MDM_PASSWORD"));
  EXPECT_EQ(M().getITSSOInfo(), Value());
  EXPECT_EQ(Item("NX_LAST_WRITE_APP"), kOwnId);
  const auto stamp = Item("NX_SSO_MDM_MODIFY_TIMESTAP");
  ASSERT_TRUE(stamp);
  EXPECT_NEAR(std::strtod(stamp->c_str(), nullptr), Now(), 1.0);
}

}  // namespace
}  // namespace manager_sso
}  // namespace orv::app
