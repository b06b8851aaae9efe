// The login service's registration: the request as the gateway's
// registration page receives it through the MDM engine, with and without
// the certificate variant and a client identity in the keychain, and the
// lines it logs; the result hints; the registration on the spot
// of the automatic way, which ends every outcome in one completion; the
// registration data kept between screens; the asset-group list.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/support/alerts.h"
#include "app/login/support/manager_world.h"
#include "app/shell/app_delegate.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "security/engines/engines.h"
#include "support/log_tail.h"
#include "support/pki.h"
#include "support/process.h"
#include "workbench/context/context.h"

namespace orv::app {
namespace manager_register {
namespace {

using login_test::PressAlert;
using login_test::ShownAlert;
using login_test::ShownHint;
using login_test::Text;
using platform::Value;

// Client identities in the process keychain's own group, which the
// application's start-up names to the certificate wrapper when its
// configuration asks for keychain certificates. Removed again, and the
// wrapper's group put back, at the end.
class ClientIdentities {
 public:
  // Remembers the wrapper's group before anything changes it, and clears the identities an earlier
  // run may have left, so that a row "without identity" really has none.
  ClientIdentities()
      : group_(platform::Keychain::shared().entitlements().defaultGroup()),
        before_(OrvantaSecKeyWrapper::accessGroup()) {
    Clear();
  }
  ~ClientIdentities() {
    Clear();
    OrvantaSecKeyWrapper::setAccessGroup(before_);
  }
  // A copy would clear the identities and reset the wrapper's group when it is destroyed, while
  // the original is still in use.
  ClientIdentities(const ClientIdentities&) = delete;
  ClientIdentities& operator=(const ClientIdentities&) = delete;

  const std::string& group() const { return group_; }
  // Puts the identity from the PKCS#12 data, opened with the password "pw", into the group that
  // Clear later empties, and reports whether the keychain took it.
  bool Install(const std::vector<std::uint8_t>& pkcs12) {
    return platform::Keychain::shared().addIdentity(pkcs12, "pw", group_) == platform::keychain_status::kSuccess;
  }
  // Installing an identity and naming its group are separate steps, which lets a test have the
  // group without an identity in it.
  void PointTheWrapper(bool atTheGroup) { OrvantaSecKeyWrapper::setAccessGroup(atTheGroup ? group_ : ""); }
  // Class and group together limit the removal to identities of this group; other keychain items
  // stay. The result is not looked at, so a group that holds none is no failure.
  void Clear() {
    platform::KeychainQuery identities;
    identities.itemClass = platform::ItemClass::kIdentity;
    identities.accessGroup = group_;
    platform::Keychain::shared().remove(identities);
  }

 private:
  std::string group_;
  std::string before_;
};

// The registration tests come in two kinds. RegisterAtTheGateway goes the whole way through the
// engine to the registration page, while DeliverRegister hands a reply straight to the service for
// results that are easier to state than to provoke.
class ManagerRegister : public login_test::ManagerWorld {
 protected:
  // Registers the default dictionary and waits for the reply; the fields
  // the gateway's registration page received.
  Value RegisterAtTheGateway(Value* info) {
    // This call is made for its effect: it takes away the requests of earlier rounds, so that the
    // second call holds this registration alone and its size can be compared with 1.
    EnrolRequests("/orvantaregisterasset.html");
    int replies = 0;
    // The caller's own dictionary is passed, not a copy, because the registration writes the type
    // into it and the tests look at that afterwards.
    M().registerWithInfo(*info, [&](std::int64_t, const Value&) { ++replies; });
    EXPECT_TRUE(PumpFor("the registration's reply", [&] { return replies == 1; }));
    const auto kept = EnrolRequests("/orvantaregisterasset.html");
    EXPECT_EQ(kept.size(), 1u);
    // Lets the result hint run out (1 second after a success, 2 after a failure), so that it does
    // not reach into the next registration.
    driver_->advance(3);
    driver_->settle();
    // When no request arrived the size check has already failed; the null value then keeps kept[0]
    // from reading past the end.
    return kept.empty() ? Value() : kept[0]["fields"];
  }
  // A registration reply as the dispatcher delivers it.
  static void DeliverRegister(const char* ret, const Value& data) {
    // Skips the engine and calls the service's handler with the notification it would get, so the
    // callback must have been registered by an earlier call.
    LoginManager::shareManage().onLoginManagerCallback(platform::Notification{
        "mdm/mdm_registerAsset", nullptr, Value::dict({{"ret", ret}, {"outputdata", data}})});
  }
};

// The certificate fields are followed through three places, the caller's dictionary, the fields
// the gateway received and the log line, and have to agree in all of them. Without a usable
// identity they are sent empty and not left out.
TEST_F(ManagerRegister, TheRequestCarriesItsTypeAndTheKeychainCertificateAsTheGatewaySeesThem) {
  orv::test::TempDir pki;
  ASSERT_TRUE(orv::test::CopySharedFiles("login-client-identity", pki.path(), [](const std::string& dir) {
    return orv::test::MakeCa(dir, "Asset") &&
           orv::test::MakeLeaf(dir, "Asset", "client", "Device Owner 7", "clientAuth", "0x5A17C0DE42");
  }));
  ClientIdentities identities;
  ASSERT_FALSE(identities.group().empty());
  struct Row {
    const char* name;
    bool installed;      // the client identity is in the keychain group
    bool groupSet;       // the start-up pointed the wrapper at that group
    const char* serial;  // the fields as sent and logged
    const char* user;
    const char* issuer;
  };
  // The serial number given as 0x5A17C0DE42 is expected in lower case without its prefix,
  // 5a17c0de42. The user is the certificate's own name, and the issuer is that of the CA made as
  // "Asset".
  const Row rows[] = {
      {"no access group", false, false, "", "", ""},
      {"an access group without identity", false, true, "", "", ""},
      {"a client identity", true, true, "5a17c0de42", "Device Owner 7", "Asset CA"},
  };
  UseCertAuth(2);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.installed) {
      ASSERT_TRUE(identities.Install(orv::test::ReadFile(pki.file("client.p12"))));
    }
    identities.PointTheWrapper(r.groupSet);
    // The service keeps the type from one row to the next. Without this reset a later row would
    // start with type 2 and never send the 3 that is expected first.
    M().setRegisterType(0);
    Gw("enrol", R"("register":{"requestregisterresult":"13"})");
    const std::string logged =
        std::string("certSerialNum=") + r.serial + " certUser=" + r.user + " certIssuer=" + r.issuer;
    // The first request is of type 3; its result 13 chooses type 2 for the
    // next, with the same certificate.
    for (const char* type : {"3", "2"}) {
      SCOPED_TRACE(type);
      // Opened before the dictionary is made, so it holds the log of both steps, the making and
      // the sending.
      orv::test::LogTail log;
      Value info = M().getDefaultRegisterInfo();
      const Value fields = RegisterAtTheGateway(&info);
      EXPECT_EQ(info["registerType"], Value(type)) << "the caller's dictionary is changed";
      EXPECT_EQ(info["certUser"], Value(r.user));
      EXPECT_EQ(fields["registerType"].asString(), type);
      EXPECT_EQ(fields["certType"].asString(), "2");
      EXPECT_EQ(fields["certSerialNum"].asString(), r.serial);
      EXPECT_EQ(fields["certUser"].asString(), r.user);
      EXPECT_EQ(fields["certIssuer"].asString(), r.issuer);
      EXPECT_EQ(fields["AssetNumber"].asString(), "BYOD");
      EXPECT_EQ(fields["AssetUserName"].asString(), platform::Device::current().profile().name);
      // LevelsOf gives a level for a matching line, so the comparison asks for exactly one such
      // line and for its level; a line logged twice would fail too.
      EXPECT_EQ(orv::test::LevelsOf(log.take(), logged), std::vector<std::string>{"MAIN_EVENT"});
      EXPECT_EQ(M().registerType(), 2);
    }
    // The next row must not find this identity; it states for itself whether one is installed.
    identities.Clear();
  }

  // The identity is installed and the wrapper points at its group, yet without the certificate
  // variant none of it may be used: the type is 1, and the four certificate keys are not even in
  // the dictionary.
  UseCertAuth(0);
  ASSERT_TRUE(identities.Install(orv::test::ReadFile(pki.file("client.p12"))));
  identities.PointTheWrapper(true);
  orv::test::LogTail log;
  Value plain = M().getDefaultRegisterInfo();
  const Value fields = RegisterAtTheGateway(&plain);
  EXPECT_EQ(fields["registerType"].asString(), "1");
  for (const char* key : {"certType", "certSerialNum", "certUser", "certIssuer"}) {
    EXPECT_EQ(fields[key].asString(), "") << key;
    EXPECT_FALSE(plain.contains(key)) << key;
  }
  EXPECT_EQ(log.take().find("certSerialNum="), std::string::npos) << "no certificate, nothing logged of it";
}

// The check-in keys depend on the gateway's generation. At 0 they are left out even if the managed
// copy has values. At 1 all four are present: Token "t1" becomes token "t1", while a missing
// UnlockToken becomes an empty unlockToken and one error line in the log.
TEST_F(ManagerRegister, TheDefaultDictionaryCarriesTheCheckInValuesOnlyForANewGateway) {
  struct Row {
    const char* name;
    std::uint32_t generation;  // what the gateway's bind answers made it
    Value managed;             // the app configuration's copy
    Value sent;                // the check-in keys of the dictionary
    std::set<std::string> missing;  // logged at level 1
  };
  const Value twoValues = Value::dict({{"Token", "t1"}, {"Topic", "top"}});
  const Row rows[] = {
      {"an old gateway", 0, twoValues, Value(Value::Dict{}), {}},
      {"a new gateway, two values", 1, twoValues,
       Value::dict({{"token", "t1"}, {"unlockToken", ""}, {"topic", "top"}, {"pushMagic", ""}}),
       {"unlockToken is nil", "pushMagic is nil"}},
      {"a new gateway, all four", 1,
       Value::dict({{"Token", "t1"}, {"UnlockToken", "u2"}, {"Topic", "top"}, {"PushMagic", "pm"}}),
       Value::dict({{"token", "t1"}, {"unlockToken", "u2"}, {"topic", "top"}, {"pushMagic", "pm"}}), {}},
      {"a new gateway, no copy", 1, Value(),
       Value::dict({{"token", ""}, {"unlockToken", ""}, {"topic", ""}, {"pushMagic", ""}}),
       {"token is nil", "unlockToken is nil", "topic is nil", "pushMagic is nil"}},
  };
  auto& defaults = platform::UserDefaults::standard();
  M().applyRegisterInfoFromBind(Value("m@x"), "assetEmailAddress");
  // The generation lives in the core's global context, so it is remembered here and put back after
  // the rows.
  const std::uint32_t before = g_stMavlenCTX.ulNewGatewayVersion.load();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    defaults.setObject(shell::kManagedCopyKey, r.managed);
    g_stMavlenCTX.ulNewGatewayVersion.store(r.generation);
    // Begins after the row's values are set, so the lines found come from making the dictionary.
    orv::test::LogTail log;
    const Value info = M().getDefaultRegisterInfo();
    const std::string logged = log.take();
    EXPECT_EQ(info["assetEmailAddress"], Value("m@x"));
    EXPECT_EQ(info["assetType"], Value("1"));
    EXPECT_EQ(info["organizationId"], Value("0"));
    for (const char* key : {"token", "unlockToken", "topic", "pushMagic"}) {
      // Presence and value are checked separately, since an empty text that is sent differs from a
      // key that is left out.
      EXPECT_EQ(info.contains(key), r.sent.contains(key)) << key;
      EXPECT_EQ(info[key], r.sent[key]) << key;
    }
    for (const char* line : {"token is nil", "unlockToken is nil", "topic is nil", "pushMagic is nil"}) {
      // A missing value has to be logged once at ERR, and a present one not at all.
      EXPECT_EQ(orv::test::LevelsOf(logged, line),
                r.missing.contains(line) ? std::vector<std::string>{"ERR"} : std::vector<std::string>{})
          << line;
    }
  }
  g_stMavlenCTX.ulNewGatewayVersion.store(before);
  defaults.removeObjectForKey(shell::kManagedCopyKey);
}

// Fills the registration data, turns the flags and then clears, so that what is seen afterwards is
// the work of the clearing and not the state the service started with.
TEST_F(ManagerRegister, ClearingTheCacheForgetsTheRegistrationDataTheFlagsAndTheAutoLoginCompletion) {
  M().applyRegisterInfoFromBind(Value("m@x"), "assetEmailAddress");
  // A missing value changes nothing.
  M().applyRegisterInfoFromBind(Value(), "assetEmailAddress");
  EXPECT_EQ(M().registerInfoFromBind()["assetEmailAddress"], Value("m@x"));
  // The flags are set to the opposite of what clearing leaves, so one that was forgotten would
  // show.
  M().setFirstLogin(false);
  M().setOfflinelogin(true);
  M().setFromThirdPart(true);
  M().setIsBind(true);
  M().setIsAutoLogin(true);
  M().clearLoginCache();
  // The data is not wholly empty: two empty dictionaries remain. They matter, because
  // saveRegisterInfo keeps the organisation and the group only where these dictionaries exist.
  EXPECT_EQ(M().registerInfoFromBind(),
            Value::dict({{"orgGroup", Value(Value::Dict{})}, {"assetGroup", Value(Value::Dict{})}}));
  EXPECT_EQ(M().getDefaultRegisterInfo()["assetEmailAddress"], Value(""));
  EXPECT_TRUE(M().firstLogin());
  EXPECT_FALSE(M().offlinelogin());
  EXPECT_FALSE(M().fromThirdPart());
  EXPECT_FALSE(M().isBind());
  EXPECT_FALSE(M().isAutoLogin());
  // The automatic login's completion is one that does nothing now.
  ASSERT_TRUE(M().autoLoginCallback());
  M().autoLoginCallback()(1, Value(), false);
  EXPECT_TRUE(completions_.empty());
}

// With ret "1" the state picks the text, and a state without a text of its own (20, -1 or none)
// falls back to MDM_FAILURE_ASSETSREGISTERED. States 11 and 14 give an empty hint, and 13 and 15
// also set the type for the next registration to 2. With ret "0" a hint stays 2 seconds instead of
// 1, and state 0 means a broken connection.
TEST_F(ManagerRegister, TheResultHintByCodeAndState) {
  struct Row {
    const char* ret;
    Value data;
    const char* key;  // null: an empty hint
    double seconds;
    std::int64_t registerType;
  };
  auto state = [](int s) { return Value::dict({{"state", std::to_string(s)}}); };
  std::vector<Row> rows = {
      {"1", state(1), "MDM_WAITING_EXAMINATION", 1, 0},
      {"1", state(2), "MDM_SUCCESS_REGISTERED", 1, 0},
      {"1", state(3), "MDM_GATEWAY_FULL", 1, 0},
      {"1", state(4), "MDM_FAILURE_ASSETSREGISTERED", 1, 0},
      {"1", state(5), "MDM_FAILURE_ASSET_NUMBER_ERROR", 1, 0},
      {"1", state(6), "MDM_FAILURE_COMPANY_ASSET_NOT_IMPORT", 1, 0},
      {"1", state(7), "MDM_FAILURE_ASSET_TYPE_CONFLICT", 1, 0},
      {"1", state(8), "MDM_FAILURE_ASSET_MAX_NUM", 1, 0},
      {"1", state(9), "MDM_FAILURE_ASSET_CODE_ERROR", 1, 0},
      {"1", state(10), "MDM_FAILURE_ASSET_CODE_EXPIRE", 1, 0},
      {"1", state(11), nullptr, 1, 0},
      {"1", state(12), "MDM_FAILURE_ASSET_CODE_LIMIT", 1, 0},
      {"1", state(13), "MDM_FAILURE_ASSET_CERT", 1, 2},
      {"1", state(14), nullptr, 1, 0},
      {"1", state(15), "MDM_FAILURE_ASSET_CERT_BIND", 1, 2},
      {"1", state(16), "MDM_SUCCESS_ASSET_CERT_BIND", 1, 0},
      {"1", state(20), "MDM_FAILURE_ASSETSREGISTERED", 1, 0},
      {"1", state(24), "MDM_FAILURE_ASSET_CERT_BINDOTHER", 1, 0},
      {"1", state(-1), "MDM_FAILURE_ASSETSREGISTERED", 1, 0},
      {"1", Value(), "MDM_FAILURE_ASSETSREGISTERED", 1, 0},
      {"0", Value(), "MDM_FAILURE_ASSETSREGISTERED", 2, 0},
      {"0", state(0), "MDM_FAIL_REGISTER_NET_BROKEN", 2, 0},
      {"0", state(1), nullptr, 2, 0},
      {"0", state(5), "MDM_FAILURE_ASSETSREGISTERED", 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.ret) + " " + r.data.description());
    // Starting from 0, a 2 seen afterwards can come from this row's reply alone.
    M().setRegisterType(0);
    std::vector<std::int64_t> codes;
    // The registration is made to put the callback in place; its dictionary is empty because the
    // reply is then delivered by hand.
    M().registerWithInfo(Value(Value::Dict{}), [&](std::int64_t code, const Value&) { codes.push_back(code); });
    DeliverRegister(r.ret, r.data);
    ASSERT_TRUE(driver_->settle());
    ASSERT_EQ(codes.size(), 1u);
    // The callback's code follows ret and not the state: "1" with state 5 shows a failure text and
    // still reports 1.
    EXPECT_EQ(codes[0], std::string(r.ret) == "1" ? 1 : 0);
    EXPECT_EQ(M().registerType(), r.registerType);
    auto hint = ShownHint();
    ASSERT_TRUE(hint) << "a hint is asked for even without a text";
    if (r.key) {
      EXPECT_NE(Text(r.key), r.key) << "the text is shipped";
    }
    EXPECT_EQ(hint->showText().value_or(""), r.key ? Text(r.key) : std::string());
    EXPECT_EQ(hint->delayTime(), r.seconds);
    // Half a second beyond the hint's own time, 1.5 for a hint of 1 second, so it is gone before
    // the next row looks for its own.
    driver_->advance(r.seconds + 0.5);
    ASSERT_TRUE(driver_->settle());
    EXPECT_FALSE(ShownHint());
  }
}

// In these rows one outcome counts as success: ret "1" with state 2, which completes with 1, sets
// the binding and passes the reply's data on. The others complete with 0 and a null value, some of
// them after an alert has been closed.
TEST_F(ManagerRegister, OnTheSpotEveryOutcomeEndsInExactlyOneCompletion) {
  struct Row {
    const char* ret;
    Value data;
    const char* alertKey;  // the manager's alert before the completion
    std::int64_t code;
    bool bound;
  };
  auto state = [](int s) { return Value::dict({{"state", std::to_string(s)}}); };
  const Row rows[] = {
      {"1", state(1), nullptr, 0, false},  {"1", state(2), nullptr, 1, true},
      {"1", state(11), "MDM_BEING_SYN_DATA", 0, false}, {"1", state(14), "MDM_FAILBIND_NOFUNCTION", 0, false},
      {"1", state(5), nullptr, 0, false},  {"0", state(1), "MDM_FAIL_REGISTER_USER_OFFLINE", 0, false},
      {"0", Value(), nullptr, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.ret) + " " + r.data.description());
    // Both values outlive a row. If they were not reset, the bound flag of the successful row
    // would show up in the rows after it.
    M().setIsBind(false);
    M().setRegisterType(0);
    completions_.clear();
    // State 15 from the binding check makes the service register on the spot, and the type 2
    // checked next shows that it was taken as the certificate case.
    M().onCheckBindAuto(1, Value::dict({{"state", "15"}}));
    EXPECT_EQ(M().registerType(), 2);
    // The reply before the engine's own, which then finds no observer.
    DeliverRegister(r.ret, r.data);
    ASSERT_TRUE(driver_->settle());
    // With an alert the completion has to wait for the button, so whoever is waiting does not move
    // on while the alert is still being read.
    if (r.alertKey) {
      ASSERT_TRUE(ShownAlert());
      EXPECT_EQ(ShownAlert()->message(), std::optional<std::string>(Text(r.alertKey)));
      EXPECT_TRUE(completions_.empty()) << "not before the button";
      ASSERT_TRUE(PressAlert(*driver_, 0));
    } else {
      EXPECT_FALSE(ShownAlert());
    }
    // Three seconds outlast the longest result hint, and emptying the main queue lets a second
    // completion arrive, which the size check would then catch.
    driver_->advance(3);
    platform::MainQueue::shared().runUntilIdle();
    ASSERT_TRUE(driver_->settle());
    ASSERT_EQ(completions_.size(), 1u);
    EXPECT_EQ(completions_[0].code, r.code);
    // The reply's data is handed on with a success; a failure carries none.
    EXPECT_EQ(completions_[0].info, r.code == 1 ? r.data : Value());
    EXPECT_FALSE(completions_[0].flag);
    EXPECT_EQ(M().isBind(), r.bound);
    EXPECT_FALSE(ShownHint()) << "the wait hint and the result hint are gone";
  }
}

// The names change on the way from the reply to the stored data: organiseName and organiseId
// become text and value of orgGroup, registrationCode becomes assetCode, assetUsername becomes
// assetUser and mailAddress becomes assetEmailAddress.
TEST_F(ManagerRegister, ARejectedRegistrationIsKeptWhereItsDictionariesExist) {
  const Value reply = Value::dict(
      {{"state", "13"},
       {"checkresult", Value::dict({{"assetType", "2"}, {"organiseName", "R&D"}, {"organiseId", "o9"},
                                    {"groupName", "G"}, {"assetNumber", "N-1"}, {"registrationCode", "c"},
                                    {"assetUsername", "li"}, {"assetIdentifier", "id"}, {"mailAddress", "x@y"},
                                    {"assetDescription", "d"}})}});
  // The group starts with an old text and value, and the reply names a group without an
  // identifier, so the text is replaced by "G" and the value "g0" survives.
  M().applyRegisterInfoFromBind(
      Value::dict({{"text", "old"}, {"value", "g0"}}), "assetGroup");
  M().saveRegisterInfo(reply);
  const Value info = M().registerInfoFromBind();
  EXPECT_EQ(info["assetType"], Value("2"));
  EXPECT_EQ(info["orgGroup"], Value::dict({{"text", "R&D"}, {"value", "o9"}}));
  EXPECT_EQ(info["assetGroup"], Value::dict({{"text", "G"}, {"value", "g0"}})) << "no groupId keeps the value";
  EXPECT_EQ(info["assetNumber"], Value("N-1"));
  EXPECT_EQ(info["assetCode"], Value("c"));
  EXPECT_EQ(info["assetUser"], Value("li"));
  EXPECT_EQ(info["assetIdentifier"], Value("id"));
  EXPECT_EQ(info["assetEmailAddress"], Value("x@y"));
  EXPECT_EQ(info["assetDescription"], Value("d"));
  // Without the nested dictionaries their values are not kept.
  M().setRegisterInfoFromBind(Value(Value::Dict{}));
  M().saveRegisterInfo(reply);
  EXPECT_FALSE(M().registerInfoFromBind().contains("orgGroup"));
  // The flat values need no dictionary to go into, so they are stored even when the nested ones
  // are dropped.
  EXPECT_EQ(M().registerInfoFromBind()["assetNumber"], Value("N-1"));
  // No result: nothing.
  M().setRegisterInfoFromBind(Value(Value::Dict{}));
  // A rejection without checkresult has nothing to keep, and its state is not stored either.
  M().saveRegisterInfo(Value::dict({{"state", "13"}}));
  EXPECT_EQ(M().registerInfoFromBind(), Value(Value::Dict{}));
}

// The reply decides what becomes of the list: data replaces it, even with an empty list, a success
// without data leaves it alone, and a failure empties it and shows a hint.
TEST_F(ManagerRegister, TheAssetGroupList) {
  const Value two = Value::array({Value::dict({{"value", "g1"}, {"text", "A"}}), Value::dict({{"value", "g2"}, {"text", "B"}})});
  struct Row {
    const char* name;
    const char* ret;
    Value data;
    Value before;
    Value after;
    const char* hint;
  };
  const Value empty(Value::Array{});
  const Row rows[] = {
      {"a list", "1", Value::dict({{"totalCount", "2"}, {"data", two}}), empty, two, nullptr},
      {"an empty list", "1", Value::dict({{"totalCount", "0"}, {"data", empty}}), two, empty, nullptr},
      {"no data", "1", Value(), two, two, nullptr},
      {"a failure", "0", Value(), two, empty, "MDM_FAILURE_GET_ASSETGROUP"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int done = 0;
    M().getAssetGroupsWithInfo(Value::dict({{"organizationId", "o1"}}), [&](std::int64_t, const Value& d) {
      // The callback tells that the request is over and brings no data; the list itself is read
      // from assetGroup().
      EXPECT_TRUE(d.isNull());
      ++done;
    });
    EXPECT_EQ(M().assetGroup(), empty) << "emptied before sending";
    // Sending has just emptied the list, so the row's starting list is put in afterwards.
    // Otherwise "kept" and "emptied" could not be told apart.
    M().setAssetGroup(r.before);
    M().onLoginManagerCallback(platform::Notification{
        "mdm/mdm_getAssetGroups", nullptr, Value::dict({{"ret", r.ret}, {"outputdata", r.data}})});
    ASSERT_TRUE(driver_->settle());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(M().assetGroup(), r.after);
    auto hint = ShownHint();
    // The hint belongs to the failure; a success without data stays silent.
    EXPECT_EQ(static_cast<bool>(hint), r.hint != nullptr);
    if (hint) {
      EXPECT_EQ(hint->showText(), std::optional<std::string>(Text(r.hint)));
      EXPECT_EQ(hint->delayTime(), 2);
    }
    // Longer than the hint's 2 seconds, so the next row does not find it.
    driver_->advance(3);
    ASSERT_TRUE(driver_->settle());
  }
}

}  // namespace
}  // namespace manager_register
}  // namespace orv::app
