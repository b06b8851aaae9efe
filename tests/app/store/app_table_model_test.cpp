// The app table's own state: when a new list replaces the rows (the list
// fingerprint against Python's hashlib), the empty-state rule, the removal
// of a finished install's record and the text of a failed refresh's hint.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/store/app_table_model.h"
#include "platform/json.h"
#include "support/process.h"

namespace orv::app {
namespace {

using platform::Value;
using AppList = AppTableModel::AppList;

AppListModelPtr Record(const std::string& json) {
  auto item = platform::readJson(json);
  EXPECT_TRUE(item.has_value()) << json;
  return AppListModel::getModelByDictionary(item.value_or(Value(Value::Dict{})));
}

// Three records of the store, fresh each time (new objects, same fields).
AppList Store() {
  return {Record(R"({"appName":"Mail","identifier":"com.mail","orgNames":"Sales","iconURL":"i/mail.png",
                     "appSize":"3","appVersion":"2.1","state":"installed"})"),
          Record(R"({"appName":"邮件","identifier":"com.cn.mail","appSize":"12.5","state":"update"})"),
          Record(R"({"appName":"Notes","identifier":"com.notes"})")};
}

// Python's digest of the records' SHA256 texts joined.
std::string PythonFingerprint(const AppList& list) {
  std::string lines;
  for (const auto& r : list) lines += r->SHA256().asString() + "\n";
  const auto result =
      orv::test::RunCommand("python3 " + std::string(ORV_SOURCE_DIR) + "/tests/app/store/table_fingerprint.py", lines);
  EXPECT_EQ(result.status, 0);
  std::string out = result.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(AppTableList, FingerprintIsTheDigestOfTheJoinedRecordTexts) {
  test::KitWorld world;
  const AppList store = Store();
  const AppList one{store[1]};
  const AppList none;
  for (const AppList* list : {&store, &one, &none}) {
    EXPECT_EQ(AppTableModel::fingerprint(list), PythonFingerprint(*list)) << list->size() << " records";
  }
  // A list in another order is another list.
  const AppList reversed{store[2], store[1], store[0]};
  EXPECT_NE(AppTableModel::fingerprint(&reversed), AppTableModel::fingerprint(&store));
  // A nil list is the empty text's digest.
  EXPECT_EQ(AppTableModel::fingerprint(nullptr), PythonFingerprint(none));
}

TEST(AppTableList, EqualListsKeepTheRowsAndAnyShownFieldReloads) {
  test::KitWorld world;
  AppTableModel model;
  const AppList first = Store();
  ASSERT_TRUE(model.updateListWithDatas(&first));
  ASSERT_TRUE(model.appListData().has_value());
  EXPECT_EQ(*model.appListData(), first);
  EXPECT_EQ(model.oldDataSHA256(), PythonFingerprint(first));

  // The next fetch's new records with the same fields: no reload, the rows
  // stay the objects shown.
  const AppList again = Store();
  EXPECT_FALSE(model.updateListWithDatas(&again));
  EXPECT_EQ(*model.appListData(), first);

  // Any field a row shows changes the list.
  struct Case {
    const char* field;
    std::function<void(AppListModel&)> change;
  } cases[] = {
      {"name", [](AppListModel& r) { r.setAppName(Value("Mail 2")); }},
      {"organisation",
       [](AppListModel& r) {
         r.setOrgNames(Value("Finance"));
         r.checkAndSetSHA256();
       }},
      {"gateway name", [](AppListModel& r) { r.setGateWayName(Value("Work Mail")); }},
      {"icon", [](AppListModel& r) { r.setIconURL(Value("i/mail2.png")); }},
      {"gateway icon", [](AppListModel& r) { r.setGatewayIconURL(Value("g/mail.png")); }},
      {"size", [](AppListModel& r) { r.setAppSize(Value("4")); }},
      {"version", [](AppListModel& r) { r.setAppVersion(Value("2.2")); }},
      {"state",
       [](AppListModel& r) {
         r.setState(Value("update"));
         r.checkAndSetSHA256();
       }},
  };
  for (const auto& c : cases) {
    AppTableModel table;
    const AppList shown = Store();
    ASSERT_TRUE(table.updateListWithDatas(&shown));
    const std::string before = table.oldDataSHA256();
    AppList changed = Store();
    c.change(*changed[0]);
    EXPECT_TRUE(table.updateListWithDatas(&changed)) << c.field;
    EXPECT_EQ(*table.appListData(), changed) << c.field;
    EXPECT_NE(table.oldDataSHA256(), before) << c.field;
  }
}

TEST(AppTableList, EmptyPictureFirstListsAndRemoval) {
  test::KitWorld world;
  AppTableModel model;
  EXPECT_FALSE(model.appListData().has_value());
  EXPECT_TRUE(model.showsEmptyPicture()) << "never given a list";
  EXPECT_EQ(model.recordAt(0), nullptr);

  // The first list is taken even when empty (nil reads as empty); the same
  // again is not.
  EXPECT_TRUE(model.updateListWithDatas(nullptr));
  ASSERT_TRUE(model.appListData().has_value());
  EXPECT_TRUE(model.appListData()->empty());
  EXPECT_TRUE(model.showsEmptyPicture());
  const AppList none;
  EXPECT_FALSE(model.updateListWithDatas(&none));

  AppList store = Store();
  store.push_back(store[1]);  // the same record twice
  ASSERT_TRUE(model.updateListWithDatas(&store));
  EXPECT_FALSE(model.showsEmptyPicture());
  EXPECT_EQ(model.rowCount(), 4u);
  EXPECT_EQ(model.recordAt(3), store[1]);

  // Removal drops every entry of that object, not equal ones, and keeps the
  // fingerprint of the list shown.
  const std::string shown = model.oldDataSHA256();
  const AppList equalRecords = Store();
  EXPECT_FALSE(model.removeRecord(equalRecords[1]));
  EXPECT_TRUE(model.removeRecord(store[1]));
  EXPECT_EQ(*model.appListData(), (AppList{store[0], store[2]}));
  EXPECT_EQ(model.oldDataSHA256(), shown);
  EXPECT_FALSE(model.removeRecord(store[1]));
  EXPECT_FALSE(model.removeRecord(nullptr));
  // So the list shown before the removal comes back as unchanged.
  EXPECT_FALSE(model.updateListWithDatas(&store));
  EXPECT_TRUE(model.removeRecord(store[0]));
  EXPECT_TRUE(model.removeRecord(store[2]));
  EXPECT_TRUE(model.showsEmptyPicture());
}

TEST(AppTableList, RefreshFailureHintByState) {
  test::KitWorld world;
  const std::string title = "The app list could not be refreshed.";
  struct Case {
    const char* reply;
    const char* detail;
  } cases[] = {
      {R"({"ret":"0","outputdata":{"state":"0"}})", " The network is unavailable."},
      {R"({"ret":"0","outputdata":{"state":0}})", " The network is unavailable."},
      {R"({"ret":"0"})", " The network is unavailable."},
      {R"({"ret":"0","outputdata":{"state":"1"}})", " You are offline."},
      {R"({"ret":"0","outputdata":{"state":1}})", " You are offline."},
      {R"({"ret":"0","outputdata":{"state":"2"}})", ""},
  };
  for (const auto& c : cases) {
    const auto hint = AppTableModel::refreshFailureHint(*platform::readJson(c.reply));
    EXPECT_EQ(hint.title, title) << c.reply;
    EXPECT_EQ(hint.detail, c.detail) << c.reply;
    EXPECT_EQ(hint.text(), title + c.detail) << c.reply;
  }
}

}  // namespace
}  // namespace orv::app
