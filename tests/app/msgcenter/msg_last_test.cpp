// The conversation record: the read rule of its name, its empty start, the
// mapping of one item of the store's last-message list and its log form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/msgcenter/msg_last.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/testing/scoped_runtime.h"

namespace orv::app {
namespace {

// Checks the conversation record through its public fields and its name accessors. The fixture
// copies the English string table into a bundle directory under a scoped runtime root, then keeps
// the localized system text, so expectations follow the table. Tests reach a record in two ways:
// by setting fields directly, or by parsing JSON text into a platform value and handing it to the
// mapping function. Case tables drive the name rule and the mapping, and each failure prints the
// input that caused it.
class MsgLastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bundle = rt_.root() + "/bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app/en.lproj", bundle + "/en.lproj",
                          std::filesystem::copy_options::recursive);
    system_ = platform::Bundle::main().localizedString(MsgLast::kSystemMessageKey);
  }
  // EXPECT is used because gtest's fatal ASSERT cannot appear in a function that returns a value.
  // Text that does not parse therefore records a failure and the test goes on with a default
  // value.
  static platform::Value Item(const std::string& json) {
    auto v = platform::readJson(json);
    EXPECT_TRUE(v.has_value()) << json;
    return v.value_or(platform::Value());
  }

  platform::testing::ScopedRuntime rt_;
  std::string system_;
};

TEST_F(MsgLastTest, OnlyTheExactStoredNameSystemReadsAsTheLocalizedSystemText) {
  // The literal is compared first because the rows below use system_ on the expected side. If the
  // lookup gave back something else, both sides could still agree and the rows would prove little.
  ASSERT_EQ(system_, "System Messages");  // the app's table answers the key
  struct Case {
    const char* stored;
    std::string read;
    bool system;
  };
  const Case cases[] = {
      {"System", system_, true},
      {"system", "system", false},
      {"SYSTEM", "SYSTEM", false},
      {"System ", "System ", false},
      {"Pelmora", "Pelmora", false},
      {"", "", false},
      {"System Messages", "System Messages", true},  // a stored name equal to the text is that conversation too
  };
  for (const auto& c : cases) {
    MsgLast m;
    m.setAppName(std::string(c.stored));
    EXPECT_EQ(m.appName(), c.read) << c.stored;
    EXPECT_EQ(m.isSystemConversation(), c.system) << c.stored;
  }
}

TEST_F(MsgLastTest, AFreshRecordIsEmptyAndPrintsEveryFieldButItsId) {
  MsgLast m;
  EXPECT_EQ(m.appID, 0);
  EXPECT_EQ(m.msgNum, 0);
  EXPECT_EQ(m.isRead, 0);
  EXPECT_EQ(m.isTop, 0u);
  // This tests absence, not emptiness: an optional holding "" would count as set and fail here.
  // Mapped items differ, since their missing strings come out as present but empty.
  EXPECT_FALSE(m.appName() || m.corvixID || m.content || m.chatTime || m.appUrl || m.headImage || m.appIcon ||
               m.appAction || m.appType);
  EXPECT_FALSE(m.isSystemConversation());
  EXPECT_EQ(m.description(),
            "appName:(null)  corvixID:(null)  content:(null)  chatTime:(null)  appUrl:(null)  headImage:(null)  "
            "appIcon:(null)  appAction:(null)  appType:(null)  msgNum:0  isRead:0  isTop:0");

  // Every field except headImage gets a value, so its "(null)" must still appear in place between
  // filled neighbours.
  m.appID = 42;
  m.setAppName(std::string("System"));
  m.corvixID = "com.nolvex.system";
  m.content = "Hi";
  m.chatTime = platform::Value::Date(std::chrono::seconds(0));
  m.appUrl = "system://";
  m.appIcon = "0";
  m.appAction = "appschema;mailbox";
  m.appType = "native";
  m.msgNum = -3;
  m.isRead = 1;
  m.isTop = 1;
  EXPECT_EQ(m.description(), "appName:System Messages  corvixID:com.nolvex.system  content:Hi  chatTime:" +
                                 platform::Value::date(*m.chatTime).description() +
                                 "  appUrl:system://  headImage:(null)  appIcon:0  appAction:appschema;mailbox  "
                                 "appType:native  msgNum:-3  isRead:1  isTop:1");
  // No other value set above contains the digits 42, so finding them would mean the id had been
  // printed.
  EXPECT_EQ(m.description().find("42"), std::string::npos);
}

TEST_F(MsgLastTest, ListItemsMapWithThePinNormalisedAndMissingValuesEmpty) {
  struct Case {
    const char* item;
    std::int64_t appID;
    std::uint32_t isTop;
    std::int32_t msgNum;
    std::int64_t seconds;
    const char* name;
  };
  const Case cases[] = {
      {R"({"appId":7,"isTop":1,"unreadMsgCount":4,"appMsgDate":1700000000,"appName":"Pelmora"})", 7, 1, 4, 1700000000,
       "Pelmora"},
      {R"({"appId":7,"isTop":2,"unreadMsgCount":0,"appMsgDate":5})", 7, 0, 0, 5, ""},
      {R"({"appId":3,"isTop":-1,"unreadMsgCount":2})", 3, 0, 2, 0, ""},  // no date: second 0
      {R"({})", 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // Only a pin of exactly 1 is kept: 2 and -1 both come out as 0. An item without a date still
    // gets a chatTime, at second 0, which is why presence is asserted before the value is read.
    const auto m = MsgLast::fromAppLastMsgItem(Item(c.item));
    EXPECT_EQ(m->appID, c.appID) << c.item;
    EXPECT_EQ(m->isTop, c.isTop) << c.item;
    EXPECT_EQ(m->msgNum, c.msgNum) << c.item;
    ASSERT_TRUE(m->chatTime.has_value()) << c.item;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(m->chatTime->time_since_epoch()).count(), c.seconds)
        << c.item;
    EXPECT_EQ(m->appName(), c.name) << c.item;
    EXPECT_EQ(m->corvixID, "") << c.item;
  }
  const auto full = MsgLast::fromAppLastMsgItem(
      Item(R"({"appId":9,"appName":"System","appBundleId":"com.nolvex.system","appType":"native",)"
           R"("appAction":"appurl;https://x","appUrl":"system://","appIconPath":"/i.png","summary":"sum",)"
           R"("messageId":77,"title":"T","param":"P","unreadMsgCount":3,"isTop":1,"appMsgDate":60})"));
  EXPECT_EQ(full->appName(), system_);
  EXPECT_TRUE(full->isSystemConversation());
  EXPECT_EQ(full->corvixID, "com.nolvex.system");
  EXPECT_EQ(full->appType, "native");
  EXPECT_EQ(full->appAction, "appurl;https://x");
  EXPECT_EQ(full->appUrl, "system://");
  EXPECT_EQ(full->appIcon, "/i.png");
  EXPECT_EQ(full->content, "sum");  // the title and parameter are not taken
  // The item's icon path lands in appIcon alone and does not fill the head image.
  EXPECT_EQ(full->headImage, nullptr);
}

}  // namespace
}  // namespace orv::app
