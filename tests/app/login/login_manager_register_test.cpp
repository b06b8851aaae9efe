// The login service's registration: the request as the gateway's
// registration page receives it through the MDM engine, with and without
// the certificate variant; the result hints; the registration on the spot
// of the automatic way, which ends every outcome in one completion; the
// registration data kept between screens; the asset-group list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_manager_rules.h"
#include "app/login/support/alerts.h"
#include "app/login/support/manager_world.h"
#include "app/shell/app_delegate.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "workbench/context/context.h"

namespace orv::app {
namespace manager_register {
namespace {

using login_test::PressAlert;
using login_test::ShownAlert;
using login_test::ShownHint;
using login_test::Text;
using platform::Value;

class ManagerRegister : public login_test::ManagerWorld {
 protected:
  // Registers the default dictionary and waits for the reply; the fields
  // the gateway's registration page received.
  Value RegisterAtTheGateway(Value* info) {
    EnrolRequests("/orvantaregisterasset.html");
    int replies = 0;
    M().registerWithInfo(*info, [&](std::int64_t, const Value&) { ++replies; });
    EXPECT_TRUE(PumpFor("the registration's reply", [&] { return replies == 1; }));
    const auto kept = EnrolRequests("/orvantaregisterasset.html");
    EXPECT_EQ(kept.size(), 1u);
    driver_->advance(3);
    driver_->settle();
    return kept.empty() ? Value() : kept[0]["fields"];
  }
  // A registration reply as the dispatcher delivers it.
  static void DeliverRegister(const char* ret, const Value& data) {
    LoginManager::shareManage().onLoginManagerCallback(platform::Notification{
        "mdm/mdm_registerAsset", nullptr, Value::dict({{"ret", ret}, {"outputdata", data}})});
  }
};

TEST_F(ManagerRegister, TheRequestCarriesItsTypeAndTheCertificateFieldsAsTheGatewaySeesThem) {
  UseCertAuth(2);
  Gw("enrol", R"("register":{"requestregisterresult":"13"})");
  Value info = M().getDefaultRegisterInfo();
  Value fields = RegisterAtTheGateway(&info);
  EXPECT_EQ(info["registerType"], Value("3")) << "the caller's dictionary is changed";
  EXPECT_EQ(fields["registerType"].asString(), "3");
  EXPECT_EQ(fields["certType"].asString(), "2");
  // No client certificate in the keychain: empty texts.
  EXPECT_EQ(fields["certSerialNum"].asString(), "");
  EXPECT_EQ(fields["certUser"].asString(), "");
  EXPECT_EQ(fields["certIssuer"].asString(), "");
  EXPECT_EQ(fields["AssetNumber"].asString(), "BYOD");
  EXPECT_EQ(fields["AssetUserName"].asString(), platform::Device::current().profile().name);
  // Result 13 chose the certificate variant 2 for the next request.
  EXPECT_EQ(M().registerType(), 2);
  Value again = M().getDefaultRegisterInfo();
  EXPECT_EQ(RegisterAtTheGateway(&again)["registerType"].asString(), "2");

  UseCertAuth(0);
  Value plain = M().getDefaultRegisterInfo();
  fields = RegisterAtTheGateway(&plain);
  EXPECT_EQ(fields["registerType"].asString(), "1");
  EXPECT_EQ(fields["certType"].asString(), "");
  EXPECT_FALSE(plain.contains("certType"));
}

TEST_F(ManagerRegister, TheDefaultDictionaryCarriesTheCheckInValuesOnlyForANewGateway) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setObject(shell::kManagedCopyKey, Value::dict({{"Token", "t1"}, {"Topic", "top"}}));
  M().applyRegisterInfoFromBind(Value("m@x"), "assetEmailAddress");
  const std::uint32_t before = g_stMavlenCTX.ulNewGatewayVersion.load();
  g_stMavlenCTX.ulNewGatewayVersion.store(0);
  Value info = M().getDefaultRegisterInfo();
  for (const char* key : {"token", "unlockToken", "topic", "pushMagic"}) EXPECT_FALSE(info.contains(key)) << key;
  EXPECT_EQ(info["assetEmailAddress"], Value("m@x"));
  EXPECT_EQ(info["assetType"], Value("1"));
  EXPECT_EQ(info["organizationId"], Value("0"));
  g_stMavlenCTX.ulNewGatewayVersion.store(1);
  info = M().getDefaultRegisterInfo();
  EXPECT_EQ(info["token"], Value("t1"));
  EXPECT_EQ(info["topic"], Value("top"));
  EXPECT_EQ(info["unlockToken"], Value(""));
  EXPECT_EQ(info["pushMagic"], Value(""));
  g_stMavlenCTX.ulNewGatewayVersion.store(before);
  // A missing value changes nothing; the cache's clearing forgets it all.
  M().applyRegisterInfoFromBind(Value(), "assetEmailAddress");
  EXPECT_EQ(M().registerInfoFromBind()["assetEmailAddress"], Value("m@x"));
  M().clearLoginCache();
  EXPECT_EQ(M().registerInfoFromBind(),
            Value::dict({{"orgGroup", Value(Value::Dict{})}, {"assetGroup", Value(Value::Dict{})}}));
  EXPECT_EQ(M().getDefaultRegisterInfo()["assetEmailAddress"], Value(""));
}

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
    M().setRegisterType(0);
    std::vector<std::int64_t> codes;
    M().registerWithInfo(Value(Value::Dict{}), [&](std::int64_t code, const Value&) { codes.push_back(code); });
    DeliverRegister(r.ret, r.data);
    ASSERT_TRUE(driver_->settle());
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], std::string(r.ret) == "1" ? 1 : 0);
    EXPECT_EQ(M().registerType(), r.registerType);
    auto hint = ShownHint();
    ASSERT_TRUE(hint) << "a hint is asked for even without a text";
    if (r.key) {
      EXPECT_NE(Text(r.key), r.key) << "the text is shipped";
    }
    EXPECT_EQ(hint->showText().value_or(""), r.key ? Text(r.key) : std::string());
    EXPECT_EQ(hint->delayTime(), r.seconds);
    driver_->advance(r.seconds + 0.5);
    ASSERT_TRUE(driver_->settle());
    EXPECT_FALSE(ShownHint());
  }
}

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
    M().setIsBind(false);
    M().setRegisterType(0);
    completions_.clear();
    M().onCheckBindAuto(1, Value::dict({{"state", "15"}}));
    EXPECT_EQ(M().registerType(), 2);
    // The reply before the engine's own, which then finds no observer.
    DeliverRegister(r.ret, r.data);
    ASSERT_TRUE(driver_->settle());
    if (r.alertKey) {
      ASSERT_TRUE(ShownAlert());
      EXPECT_EQ(ShownAlert()->message(), std::optional<std::string>(Text(r.alertKey)));
      EXPECT_TRUE(completions_.empty()) << "not before the button";
      ASSERT_TRUE(PressAlert(*driver_, 0));
    } else {
      EXPECT_FALSE(ShownAlert());
    }
    driver_->advance(3);
    platform::MainQueue::shared().runUntilIdle();
    ASSERT_TRUE(driver_->settle());
    ASSERT_EQ(completions_.size(), 1u);
    EXPECT_EQ(completions_[0].code, r.code);
    EXPECT_EQ(completions_[0].info, r.code == 1 ? r.data : Value());
    EXPECT_FALSE(completions_[0].flag);
    EXPECT_EQ(M().isBind(), r.bound);
    EXPECT_FALSE(ShownHint()) << "the wait hint and the result hint are gone";
  }
}

TEST_F(ManagerRegister, ARejectedRegistrationIsKeptWhereItsDictionariesExist) {
  const Value reply = Value::dict(
      {{"state", "13"},
       {"checkresult", Value::dict({{"assetType", "2"}, {"organiseName", "R&D"}, {"organiseId", "o9"},
                                    {"groupName", "G"}, {"assetNumber", "N-1"}, {"registrationCode", "c"},
                                    {"assetUsername", "li"}, {"assetIdentifier", "id"}, {"mailAddress", "x@y"},
                                    {"assetDescription", "d"}})}});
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
  EXPECT_EQ(M().registerInfoFromBind()["assetNumber"], Value("N-1"));
  // No result: nothing.
  M().setRegisterInfoFromBind(Value(Value::Dict{}));
  M().saveRegisterInfo(Value::dict({{"state", "13"}}));
  EXPECT_EQ(M().registerInfoFromBind(), Value(Value::Dict{}));
}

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
      EXPECT_TRUE(d.isNull());
      ++done;
    });
    EXPECT_EQ(M().assetGroup(), empty) << "emptied before sending";
    M().setAssetGroup(r.before);
    M().onLoginManagerCallback(platform::Notification{
        "mdm/mdm_getAssetGroups", nullptr, Value::dict({{"ret", r.ret}, {"outputdata", r.data}})});
    ASSERT_TRUE(driver_->settle());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(M().assetGroup(), r.after);
    auto hint = ShownHint();
    EXPECT_EQ(static_cast<bool>(hint), r.hint != nullptr);
    if (hint) {
      EXPECT_EQ(hint->showText(), std::optional<std::string>(Text(r.hint)));
      EXPECT_EQ(hint->delayTime(), 2);
    }
    driver_->advance(3);
    ASSERT_TRUE(driver_->settle());
  }
}

}  // namespace
}  // namespace manager_register
}  // namespace orv::app
