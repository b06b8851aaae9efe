// The gateway settings' decisions without the screen: the address and port
// checks of each row and the alert each failure gives, the steps of a save,
// the change test's notice and the 40-unit cut.
#include <gtest/gtest.h>

#include <string>

#include "app/login/login_setting.h"
#include "app/logintime/setting_list_model.h"
#include "platform/notification_center.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/text.h"

namespace orv::app {
namespace {

using platform::Value;
using Fault = SettingListModel::EntryFault;

class SettingModel : public ::testing::Test {
 protected:
  void SetUp() override {
    badge_ = platform::NotificationCenter::defaultCenter().addObserver(
        kResetBadgeNotification, nullptr, [this](const platform::Notification&) { ++badges_; });
  }
  LoginSetting& setting() { return LoginSetting::shareManage(); }
  void Store(const char* internet, const char* intranet) {
    setting().getSetting()["internetAddress"] = Value(internet);
    setting().getSetting()["intranetAddress"] = Value(intranet);
  }

  platform::testing::ScopedRuntime rt_;
  platform::Registration badge_;
  int badges_ = 0;
};

TEST(SettingChecks, AddressAndPortOfAnEntry) {
  struct Case {
    const char* entry;
    Fault fault;
  } cases[] = {
      {"10.0.0.1", Fault::kNone},
      {"10.*.*.1", Fault::kNone},
      {"*.*.*.*", Fault::kNone},
      {"255.255.255.255", Fault::kNone},
      {"10.0.0", Fault::kAddress},
      {"10.0.0.256", Fault::kAddress},
      {"1.2.3.4.5", Fault::kAddress},
      {"10..0.1", Fault::kAddress},
      {"10.0.0.**", Fault::kNone},  // not only digits and dots: a name
      {"gw.example.test", Fault::kNone},
      {"gw-1.example.test", Fault::kNone},
      {"gw example", Fault::kNone},
      {":443", Fault::kNone},  // an empty host counts as a name
      {"gw&nxspmail=x", Fault::kAddress},
      {"10.0.0.1:1", Fault::kNone},
      {"10.0.0.1:65535", Fault::kNone},
      {"10.0.0.1:0", Fault::kPort},
      {"10.0.0.1:65536", Fault::kPort},
      {"10.0.0.1:", Fault::kPort},
      {"10.0.0.1:abc", Fault::kPort},
      // The core files none of these as a port.
      {"10.0.0.1:-1", Fault::kPort},
      {"10.0.0.1:443abc", Fault::kPort},
      {"a:1:2", Fault::kPort},
      {"10.0.0.1: 443", Fault::kPort},
      {"10.0.0.1:123456", Fault::kPort},
      {"10.0.0.1:00443", Fault::kNone},
      {"10.0.0.256:abc", Fault::kAddress},  // the address is checked first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingListModel::checkEntry(c.entry), c.fault) << c.entry;
  }
}

TEST_F(SettingModel, EachRowsFailureHasItsOwnMessageTheInternetRowFirst) {
  struct Case {
    const char* internet;
    const char* intranet;
    const char* alert;  // null: sent
  } cases[] = {
      {"", "", "SETTING_SYS_EMPTY_ERROR"},
      {"10.0.0.256", "", "SETTING_INTERNETADDR_ERROR"},
      {"10.0.0.1:0", "", "SETTING_PORT_ERROR"},
      {"", "10.0.0.256", "SETTING_PORT_ERROR"},
      {"", "10.0.0.1:70000", "SETTING_INTRANETADDR_PORT_ERROR"},
      {"10.0.0.256", "1.2.3", "SETTING_INTERNETADDR_ERROR"},
      {"10.0.0.1:x", "1.2.3", "SETTING_PORT_ERROR"},
      {"gw.example.test:443", "10.1.1.1", nullptr},
      {" ", "", nullptr},  // white space is text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.internet) + " | " + c.intranet);
    SettingListModel model(setting());
    model.setRowText(SettingListModel::kInternetRow, c.internet);
    model.setRowText(SettingListModel::kIntranetRow, c.intranet);
    const SettingSave save = model.save();
    if (c.alert) {
      EXPECT_EQ(save.kind, SettingSave::Kind::kAlert);
      EXPECT_EQ(save.alert, c.alert);
    } else {
      ASSERT_EQ(save.kind, SettingSave::Kind::kSend);
      EXPECT_EQ(save.settings["internetAddress"].asString(), c.internet);
      EXPECT_EQ(save.settings["intranetAddress"].asString(), c.intranet);
    }
  }
}

TEST_F(SettingModel, ASaveCarriesEveryStoredKeyBothAddressesAndTheDiagnosisChoices) {
  Store("gw.example.test", "10.0.0.1");
  setting().getSetting()["emailAddress"] = Value("alice@corp.example");
  setting().getSetting()["logLevelEn"] = Value("1");
  {
    // Unchanged, nothing pending: leave without sending, no notice.
    SettingListModel model(setting());
    EXPECT_EQ(model.rowText(SettingListModel::kInternetRow), "gw.example.test");
    EXPECT_EQ(model.save().kind, SettingSave::Kind::kLeave);
    EXPECT_EQ(badges_, 0);
  }
  {
    // One row emptied: stored as the empty text; the stored level and the
    // default repair flag go with it.
    SettingListModel model(setting());
    model.setRowText(SettingListModel::kIntranetRow, "");
    const SettingSave save = model.save();
    ASSERT_EQ(save.kind, SettingSave::Kind::kSend);
    EXPECT_EQ(badges_, 1);
    EXPECT_EQ(save.settings["internetAddress"].asString(), "gw.example.test");
    EXPECT_EQ(save.settings["intranetAddress"].asString(), "");
    EXPECT_EQ(save.settings["emailAddress"].asString(), "alice@corp.example");
    EXPECT_EQ(save.settings["logLevelEn"].asString(), "1");
    EXPECT_EQ(save.settings["autoRepairProfile"].asString(), "0");
    EXPECT_TRUE(setting().diagnoseData().isNull());
  }
  {
    // Pending choices alone make a change; the save takes and clears them.
    setting().setDiagnoseData(Value::dict({{"logLevelEn", Value("0")}, {"autoRepairProfile", Value("0")}}));
    SettingListModel model(setting());
    EXPECT_TRUE(model.isConfigChanged());
    EXPECT_EQ(badges_, 1);  // no address differs
    const SettingSave save = model.save();
    ASSERT_EQ(save.kind, SettingSave::Kind::kSend);
    EXPECT_EQ(save.settings["internetAddress"].asString(), "gw.example.test");
    EXPECT_EQ(save.settings["intranetAddress"].asString(), "10.0.0.1");
    EXPECT_EQ(save.settings["logLevelEn"].asString(), "0");
    EXPECT_TRUE(setting().diagnoseData().isNull());
  }
  {
    // A failing check keeps the pending choices for the next save.
    setting().setDiagnoseData(Value::dict({{"logLevelEn", Value("1")}, {"autoRepairProfile", Value("0")}}));
    SettingListModel model(setting());
    model.setRowText(SettingListModel::kInternetRow, "1.2.3");
    EXPECT_EQ(model.save().kind, SettingSave::Kind::kAlert);
    EXPECT_FALSE(setting().diagnoseData().isNull());
    // Every change test that finds a difference posts the badge reset.
    EXPECT_EQ(badges_, 2);
    EXPECT_TRUE(model.isConfigChanged());
    EXPECT_EQ(badges_, 3);
  }
}

TEST(SettingLimit, CutsToFortyUnitsWithoutSplittingAPair) {
  const std::u16string emoji = platform::toUtf16("\xF0\x9F\x98\x80");
  struct Case {
    std::u16string text;
    std::u16string cut;
  } cases[] = {
      {std::u16string(40, u'a'), std::u16string(40, u'a')},
      {std::u16string(41, u'a'), std::u16string(40, u'a')},
      {std::u16string(39, u'a') + emoji, std::u16string(39, u'a')},
      {std::u16string(39, u'a') + emoji + u"b", std::u16string(39, u'a')},
      {std::u16string(38, u'a') + emoji + u"b", std::u16string(38, u'a') + emoji},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingListModel::cutToLimit(c.text), c.cut) << c.text.size();
  }
  EXPECT_FALSE(SettingListModel::limitApplies("zh-Hans", true));
  EXPECT_FALSE(SettingListModel::limitApplies("zh-Hans-CN", true));
  EXPECT_TRUE(SettingListModel::limitApplies("zh-Hans", false));
  EXPECT_TRUE(SettingListModel::limitApplies("zh-Hant", true));
  EXPECT_TRUE(SettingListModel::limitApplies("en-US", true));
}

}  // namespace
}  // namespace orv::app
