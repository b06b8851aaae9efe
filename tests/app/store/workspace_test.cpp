// The workspace items through the real engine and core: the device filter
// of the fetch (on phones, an iPod and a tablet), the failure hint, the
// core's local app list behind single adds and removes, the default
// entries, and the look-ups over the catalogue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/hint_view.h"
#include "app/store/support/store_world.h"
#include "platform/device.h"
#include "platform/testing/driver.h"
#include "support/log_tail.h"

namespace orv::app::store_test {
namespace {

using platform::Value;
using platform::testing::Query;

// Tests compare against the bundle's own text for a key, so they don't hard-code a wording or a
// language. For a key the bundle lacks, the expected text is whatever the bundle itself returns
// for it.
std::string L(const char* key) { return platform::Bundle::main().localizedString(key); }

// ---- The device filter ----

// One gateway item's way into the workspace on one device: whether it
// enters as it is, with its app installed here, and (not installed) with
// the policy's iPhoneAppEnable 1.
struct Entry {
  const char* name;
  Value devicetype;  // a null Value with `missing` false: JSON null
  // Leaves the "devicetype" key out altogether, which the filter treats differently from JSON
  // null: on the phone a null type enters plainly, a missing one does not.
  bool missing;
  // Expected for path "away", which no installed app answers, with iPhoneAppEnable 0.
  bool plain;
  // Expected for path "inst", which the test registers an app for, also with the switch at 0.
  bool installed;
  bool phoneAppsOn;
};

// One simulated device. Model and idiom are set separately, so an iPod touch can run with the
// phone idiom under its own model name.
struct DeviceCase {
  const char* model;
  platform::Idiom idiom;
  std::vector<Entry> entries;
};

// googletest prints the parameter through this operator; without it a failing case would be shown
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const DeviceCase& c) { return os << c.model; }

// Starts from a complete pad or phone profile and changes only the model, so the rest of the
// device stays consistent with its idiom.
platform::DeviceProfile ProfileOf(const DeviceCase& c) {
  platform::DeviceProfile p =
      c.idiom == platform::Idiom::kPad ? platform::DeviceProfile::pad() : platform::DeviceProfile::phone();
  p.model = c.model;
  return p;
}

class DeviceFilter : public StoreWorld, public testing::WithParamInterface<DeviceCase> {
 protected:
  // GetParam() may be used here because googletest sets the parameter before it constructs the
  // fixture. The base class needs the device at construction.
  DeviceFilter() : StoreWorld(ProfileOf(GetParam())) {}

  // The paths the workspace holds after a reply with these items.
  static std::vector<std::string> Enter(const Value::Array& items, int phoneApps) {
    // Hands the manager a finished reply with no block, bypassing the gateway and the engine, so
    // only the filter is under test. The buffer is read straight afterwards, so the reply has to
    // be handled before this call returns.
    Manager().appStoreReply(
        Value::dict(
            {{"ret", "1"}, {"outputdata", Value::dict({{"items", Value(items)}, {"iPhoneAppEnable", phoneApps}})}}),
        nullptr);
    std::vector<std::string> out;
    for (const auto& i : Manager().appCenterBuffer().asArray()) out.push_back(appFieldText(i["path"]));
    return out;
  }
};

// A dictionary with "devicetype" present as JSON null.
Value WithNullType(const std::string& path) {
  // Value() keeps the key in the dictionary with a null value; dropping the pair would turn this
  // into the missing case.
  Value::Dict d{{"path", Value(path)}, {"flag", Value(1)}, {"type", Value(0)}, {"devicetype", Value()}};
  return Value(std::move(d));
}

// Each entry is tried three times, and each reply must replace the workspace left by the one
// before. For "ipad" on a phone, "away" is left out with the switch at 0, "inst" enters because an
// app answers its scheme, and "away" is still left out with the switch at 1. On the tablet,
// "iphone" follows the same path until the last step, where the switch lets it in.
TEST_P(DeviceFilter, EachDeviceTypeEntersByTheDeviceNameTheSchemeOrTheTabletSwitch) {
  const DeviceCase& c = GetParam();
  InstallApp("com.installed", "inst");
  for (const Entry& e : c.entries) {
    auto itemAt = [&](const std::string& path) {
      // `missing` has to be checked first, because a missing entry also carries a null devicetype
      // and would otherwise be built as JSON null.
      if (!e.missing && e.devicetype.isNull()) return WithNullType(path);
      Value item = Value::dict({{"path", path}, {"flag", 1}, {"type", 0}});
      return e.missing ? item : item.with("devicetype", e.devicetype);
    };
    const std::vector<std::string> none;
    EXPECT_EQ(Enter({itemAt("away")}, 0), e.plain ? std::vector<std::string>{"away"} : none) << e.name << " plain";
    EXPECT_EQ(Enter({itemAt("inst")}, 0), e.installed ? std::vector<std::string>{"inst"} : none)
        << e.name << " installed";
    EXPECT_EQ(Enter({itemAt("away")}, 1), e.phoneAppsOn ? std::vector<std::string>{"away"} : none)
        << e.name << " iPhoneAppEnable 1";
  }
}

// Rows: devicetype, plain, installed, iPhoneAppEnable 1 (not installed).
const std::vector<Entry> kPhoneRows = {
    {"iphone", Value("iphone"), false, true, true, true}, {"IPhone", Value("IPhone"), false, true, true, true},
    {"ipad", Value("ipad"), false, false, true, false},   {"all", Value("all"), false, true, true, true},
    {"(null)", Value("(null)"), false, true, true, true}, {"null", Value(), false, true, true, true},
    {"missing", Value(), true, false, true, false},       {"mac", Value("mac"), false, false, true, false},
    {"empty", Value(""), false, false, true, false},
};
// Columns as in kPhoneRows. The last one is true throughout, since on the tablet the switch admits
// every type listed here; in the phone rows it equals the plain column, so the switch changes
// nothing there.
const std::vector<Entry> kPadRows = {
    {"iphone", Value("iphone"), false, false, true, true},
    {"ipad", Value("ipad"), false, true, true, true},
    {"all", Value("all"), false, true, true, true},
    {"(null)", Value("(null)"), false, true, true, true},
    {"null", Value(), false, true, true, true},
    {"missing", Value(), true, false, true, true},
    {"mac", Value("mac"), false, false, true, true},
};

// The iPod touch shares the iPhone's rows, which pins that "iphone" items also enter on a
// phone-idiom device whose model name is not "iPhone".
INSTANTIATE_TEST_SUITE_P(Devices, DeviceFilter,
                         testing::Values(DeviceCase{"iPhone", platform::Idiom::kPhone, kPhoneRows},
                                         DeviceCase{"iPod touch", platform::Idiom::kPhone, kPhoneRows},
                                         DeviceCase{"iPad", platform::Idiom::kPad, kPadRows}),
                         [](const testing::TestParamInfo<DeviceCase>& info) {
                           std::string name = info.param.model;
                           // googletest allows no spaces in parameter names, so "iPod touch"
                           // becomes "iPodtouch".
                           std::erase(name, ' ');
                           return name;
                         });

class Workspace : public StoreWorld {
 protected:
  // Items that compete for one path differ in name, so the names show which of them survived and
  // at what position.
  static std::vector<std::string> Names(const Value& items) {
    std::vector<std::string> out;
    for (const auto& i : items.asArray()) out.push_back(appFieldText(i["name"]));
    return out;
  }
  // Has the shape of an engine reply, so a test can feed appStoreReply directly. The switch is 0
  // unless a test asks for it.
  static Value Reply(Value::Array items, int phoneApps = 0) {
    return Value::dict(
        {{"ret", "1"},
         {"outputdata", Value::dict({{"items", Value(std::move(items))}, {"iPhoneAppEnable", phoneApps}})}});
  }
  // Flag 1 marks a gateway item and 2 a local one; type 0 is a native app, whose path is its URL
  // scheme.
  static Value Item(const std::string& name, const std::string& path, const std::string& devicetype, int flag = 1) {
    return Value::dict({{"name", name}, {"path", path}, {"devicetype", devicetype}, {"flag", flag}, {"type", 0}});
  }
};

// On the default phone profile the model reads "Phone": "phone" items are
// this device's.
TEST_F(Workspace, OnePathKeepsItsFirstPlaceAndTheDeviceItemWins) {
  struct Case {
    const char* name;
    Value::Array items;
    std::vector<std::string> names;
  };
  // In the first case "x" enters second as "all"; the later "phone" item takes over that slot
  // instead of being appended, giving p1, device, p2. In the second, the order is reversed and the
  // device's item stays, so what decides is the devicetype, not which came last.
  const Case cases[] = {
      {"all first, then this device's: replaced in place",
       {Item("p1", "p1", "all"), Item("all", "x", "all"), Item("p2", "p2", "all"), Item("device", "x", "phone")},
       {"p1", "device", "p2"}},
      {"this device's first, then all: kept", {Item("device", "x", "phone"), Item("all", "x", "all")}, {"device"}},
      {"a local item replaces a gateway one of its path",
       {Item("gateway", "x", "phone"), Item("local", "x", "", 2)},
       {"local"}},
      {"a set-aside item never displaces one of its path",
       {Item("all", "x", "all"), Item("other", "x", "mac")},
       {"all"}},
  };
  // With an app answering "x", the "mac" item could enter on its own, as the filter rows above
  // show. Its absence from the last case is therefore due to the path already being taken, not to
  // the filter.
  InstallApp("com.x", "x");
  for (const Case& c : cases) {
    Manager().appStoreReply(Reply(c.items), nullptr);
    EXPECT_EQ(Names(Manager().appCenterBuffer()), c.names) << c.name;
  }
}

// ---- The fetch through the engine ----

TEST_F(Workspace, TheFetchKeepsTheDevicesItemsPostsThemAndAnswersTheBlock) {
  // Only posts made after this call are recorded, so it has to come before the fetch.
  Hear(kAppCenterShouldUpdataMenuViews);
  WriteNavigation({{"Mail", "appschema://mail", "phone"},
                   {"Pad only", "appschema://padonly", "ipad"},
                   {"Portal", "https://portal", "all", 1},
                   {"Installed", "appschema://inst", "mac"}});
  InstallApp("com.inst", "inst");
  const Value reply = LoadWorkspace();
  EXPECT_EQ(reply["ret"], Value("1"));
  const Value items = Manager().appCenterBuffer();
  EXPECT_EQ(FlagPaths(items), (std::vector<std::string>{"1:mail", "1:https://portal", "1:inst"}));
  EXPECT_EQ(reply["data"], items);
  // Stops the test here if nothing was posted, because back() on an empty vector is undefined.
  ASSERT_EQ(Posts(kAppCenterShouldUpdataMenuViews), 1u);
  EXPECT_EQ(posts_.back().userInfo["object"], items);
  EXPECT_TRUE(posts_.back().onMain);
}

TEST_F(Workspace, AFailedFetchHintsAndKeepsTheItems) {
  // A successful load comes first, so there is something for the failed fetch to leave untouched.
  WriteNavigation({{"Mail", "appschema://mail", "phone"}});
  LoadWorkspace();
  const Value before = Manager().appCenterBuffer();
  ASSERT_EQ(before.count(), 1u);
  // Registered after the first load, whose own post would otherwise spoil the count of zero below.
  Hear(kAppCenterShouldUpdataMenuViews);
  bool called = false;
  {
    // The handler is put back at the closing brace, so the wait for the answer must stay inside
    // this scope; otherwise the real handler might serve the request.
    RefusedMdmRequest refused("mdm_getAppStore");
    Manager().getAppStoreAndCallBack([&](const Value&) { called = true; });
    // Waits on the bridge's parked requests, not on the block, since the block is expected never
    // to run.
    ASSERT_TRUE(Answered());
  }
  driver_->settle();
  EXPECT_NE(driver_->find(Query::text(L("APPSTORE_FAIL_GET_APP"))), nullptr);
  // The clock moves on before the negative checks, so a delayed callback or post would be caught
  // as well.
  driver_->advance(3);
  driver_->settle();
  EXPECT_FALSE(called);
  EXPECT_EQ(Manager().appCenterBuffer(), before);
  EXPECT_EQ(Posts(kAppCenterShouldUpdataMenuViews), 0u);
}

TEST_F(Workspace, NoItemsEmptiesTheWorkspaceAndStillPosts) {
  WriteNavigation({{"Mail", "appschema://mail", "phone"}});
  LoadWorkspace();
  ASSERT_EQ(Manager().appCenterBuffer().count(), 1u);
  WriteNavigation({});
  Hear(kAppCenterShouldUpdataMenuViews);
  const Value reply = LoadWorkspace();
  // The workspace must become an empty array, which is not the same as a null value.
  EXPECT_EQ(Manager().appCenterBuffer(), Value(Value::Array{}));
  // Comparing the whole dictionary also pins that the reply holds no keys other than "ret" and
  // "data".
  EXPECT_EQ(reply, Value::dict({{"ret", "1"}, {"data", Value(Value::Array{})}}));
  ASSERT_EQ(Posts(kAppCenterShouldUpdataMenuViews), 1u);
  EXPECT_EQ(posts_.back().userInfo["object"], Value(Value::Array{}));
}

TEST_F(Workspace, NativeItemsWithoutAPackageNameTakeTheSchemeMapsEntry) {
  SetCatalogue(R"([{"identifier":"com.mail","appName":"Mail","isSync":true,"cfbundleurlschemes":"mail"}])");
  // Must run before the workspace is loaded: the catalogue writes the scheme map, and that map
  // turns the path "mail" into the package "com.mail".
  LoadCatalogue();
  WriteNavigation({{"Mail", "appschema://mail", "phone"},
                   {"Unknown", "appschema://unknown", "phone"},
                   {"Portal", "https://portal", "phone", 1}});
  LoadWorkspace();
  const Value items = Manager().appCenterBuffer();
  ASSERT_EQ(items.count(), 3u);
  EXPECT_EQ(items[0]["packageName"], Value("com.mail"));
  EXPECT_FALSE(items[1].contains("packageName")) << "no entry: unchanged";
  EXPECT_FALSE(items[2].contains("packageName")) << "not a native app";
}

// ---- The core's local list ----

class LocalList : public StoreWorld {
 protected:
  // The scheme is a Value and not a string, so that tests can pass null as well as text.
  static AppListModelPtr Record(const std::string& id, const std::string& name, const Value& scheme) {
    auto m = std::make_shared<AppListModel>();
    m->setIdentifier(Value(id));
    m->setAppName(Value(name));
    m->setCfbundleurlschemes(scheme);
    m->setIconURL(Value("icons/" + id + ".png"));
    return m;
  }
  // The reply a local-list request's block got.
  static Value Send(void (AppStoreManager::*op)(const AppListModelPtr&, AppStoreManager::Block),
                    const AppListModelPtr& model) {
    Value got;
    bool done = false;
    (Manager().*op)(model, [&](const Value& r) {
      got = r;
      done = true;
    });
    // The block writes to locals of this function through references, so the function has to wait
    // for it before returning.
    EXPECT_TRUE(Until([&] { return done; }));
    return got;
  }
};

TEST_F(LocalList, AnAppendedAppComesBackAsALocalItemUntilRemoved) {
  // With no gateway items, whatever appears in the workspace must come from the core's local list.
  WriteNavigation({});
  const AppListModelPtr notes = Record("com.notes", "Notes", Value("notes"));
  EXPECT_EQ(Send(&AppStoreManager::appendApp, notes)["ret"], Value("1"));
  // The buffer is refilled by a fetch, so the test loads again after each change to the local list
  // before looking at it.
  LoadWorkspace();
  Value items = Manager().appCenterBuffer();
  ASSERT_EQ(FlagPaths(items), (std::vector<std::string>{"2:notes"}));
  EXPECT_EQ(items[0]["packageName"], Value("com.notes"));
  EXPECT_EQ(items[0]["name"], Value("Notes"));
  EXPECT_EQ(Send(&AppStoreManager::removeApp, notes)["ret"], Value("1"));
  LoadWorkspace();
  EXPECT_EQ(Manager().appCenterBuffer(), Value(Value::Array{}));
}

TEST_F(LocalList, AnEmptySchemeIsNotAppendedButStillRemoved) {
  // The three forms of an empty scheme: null, an empty string and the text "null", the same ones
  // isNotNullForParam rejects.
  for (const Value& scheme : {Value(), Value(""), Value("null")}) {
    bool called = false;
    Manager().appendApp(Record("com.bare", "Bare", scheme), [&](const Value&) { called = true; });
    // No parked block means that no request went out, not merely that its reply is still on the
    // way.
    EXPECT_EQ(shell::parkedBlockCount(), 0u) << scheme.description();
    platform::MainQueue::shared().runUntilIdle();
    EXPECT_FALSE(called) << scheme.description();
  }
  // Removal sends whatever the scheme: the core answers.
  const Value removed = Send(&AppStoreManager::removeApp, Record("com.bare", "Bare", Value()));
  // Only the presence of a result is checked, because this record was never added to the list.
  EXPECT_TRUE(removed.contains("ret"));
}

TEST_F(LocalList, RemovingFromTheWorkspacePostsAfterTheCoresAnswerEvenAFailure) {
  Hear(kAppCenterRemoveItemNotification);
  const AppListModelPtr notes = Record("com.notes", "Notes", Value("notes"));
  // A name holding the pair separator: the request is refused, answered 0.
  const AppListModelPtr refused = Record("com.bad", "Bad&nxspname=x", Value("bad"));
  std::vector<AppListModelPtr> seen;
  // The notification's object points to a shared pointer; copying it keeps the record alive after
  // the post and allows comparing identity. `reg` is declared after `seen`, so it is destroyed
  // first and the observer never outlives the vector.
  auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      kAppCenterRemoveItemNotification, nullptr,
      [&](const platform::Notification& n) { seen.push_back(*static_cast<const AppListModelPtr*>(n.object)); });
  for (const AppListModelPtr& model : {notes, refused}) {
    const size_t before = seen.size();
    Manager().removeFromAppCenter(model);
    // Checked before the main queue is pumped again: the post has to wait for the core's reply and
    // must not happen inside the call.
    EXPECT_EQ(seen.size(), before) << "not before the answer";
    ASSERT_TRUE(Until([&] { return seen.size() == before + 1; }));
    EXPECT_EQ(seen.back(), model) << "the very record";
  }
  // An empty scheme: nothing at all.
  Manager().removeFromAppCenter(Record("com.bare", "Bare", Value("")));
  EXPECT_EQ(shell::parkedBlockCount(), 0u);
  platform::MainQueue::shared().runUntilIdle();
  // Still the two posts from the loop, one for the accepted request and one for the refused one.
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(LocalList, AddingToTheWorkspacePostsTheRecordAndClearsInstallingWithMdmOff) {
  // The installing flag is stored as it was during the post, since the record is shared and may
  // change later.
  std::vector<std::pair<AppListModelPtr, bool>> seen;
  auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      kAppCenterAddItemNotification, nullptr, [&](const platform::Notification& n) {
        const auto& m = *static_cast<const AppListModelPtr*>(n.object);
        seen.emplace_back(m, m->installing());
      });
  for (const bool mdm : {true, false}) {
    SetMdm(mdm);
    // A fresh record for each pass, because the pass with MDM off clears the flag on the record
    // itself.
    const AppListModelPtr model = Record("com.notes", "Notes", Value("notes"));
    model->setInstalling(true);
    Manager().addToAppCenter(model);
    // Unlike removal, the post is expected by the time the call returns, so nothing is pumped
    // first.
    ASSERT_EQ(seen.size(), 1u) << "MDM " << mdm;
    EXPECT_EQ(seen[0].first, model);
    EXPECT_EQ(seen[0].second, mdm) << "installing kept only with MDM on";
    seen.clear();
  }
  Manager().addToAppCenter(Record("com.bare", "Bare", Value("null")));
  EXPECT_TRUE(seen.empty());
  SetMdm(true);
}

// ---- Default entries ----

TEST_F(Workspace, DefaultEntriesAreNamedAndGatedByTheLoginSettings) {
  UseConfig(
      "<key>defaultApps</key><array>"
      "<dict><key>name</key><string>APPSTORE</string><key>path</key><string>orvanta.appShop</string></dict>"
      "<dict><key>name</key><string>TERMINAL_MANAGE</string><key>path</key><string>orvanta.terminal</string></dict>"
      "<dict><key>name</key><string>no such key</string><key>path</key><string>orvanta.other</string></dict>"
      "</array>");
  // Stands in for the login settings. A null member acts as a setting that was never delivered:
  // the caller gets its own fallback, and the cases show that both entries are then kept.
  struct Scripted : shell::ports::LoginFlow {
    Value store, terminal;
    Value getSettingWithKey(const std::string& key, const Value& fallback) override {
      const Value& v = key == "appStoreEn" ? store : key == "terminalEn" ? terminal : Value();
      return v.isNull() ? fallback : v;
    }
  };
  struct Case {
    Value store, terminal;
    std::vector<std::string> paths;
  };
  // Only the value "0" hides an entry. In the second case the store is switched off and the unset
  // terminal stays, leaving terminal and other. "orvanta.other" has no switch, so it appears in
  // each case.
  const Case cases[] = {
      {Value(), Value(), {"orvanta.appShop", "orvanta.terminal", "orvanta.other"}},
      {Value("0"), Value(), {"orvanta.terminal", "orvanta.other"}},
      {Value("1"), Value("0"), {"orvanta.appShop", "orvanta.other"}},
      {Value("0"), Value("0"), {"orvanta.other"}},
  };
  for (const Case& c : cases) {
    auto flow = std::make_shared<Scripted>();
    flow->store = c.store;
    flow->terminal = c.terminal;
    shell::ports::bindLoginFlow(flow);
    const Value items = Manager().getDefaultItems();
    std::vector<std::string> paths;
    for (const auto& i : items.asArray()) {
      paths.push_back(i["path"].asString());
      // The name in the configuration is a key for the bundle's texts, so the item must carry the
      // localized text and not the key as written.
      EXPECT_EQ(i["name"].asString(), L(i["path"] == Value("orvanta.appShop")    ? "APPSTORE"
                                        : i["path"] == Value("orvanta.terminal") ? "TERMINAL_MANAGE"
                                                                                 : "no such key"));
    }
    EXPECT_EQ(paths, c.paths);
  }
  // Unbinds the scripted flow, so it doesn't stay in place once this test is over.
  shell::ports::bindLoginFlow(nullptr);
}

// ---- Look-ups ----

TEST_F(Workspace, LookUpsAreExactAndCaseSensitive) {
  // The records are chosen to collide: "icons/ea.png" also contains "a.png", and com.e has an
  // empty scheme. Their order matters, because several look-ups return the first match.
  SetCatalogue(R"([{"identifier":"com.a","appName":"A","isSync":true,"cfbundleurlschemes":"a1","iconURL":"icons/a.png"},
                   {"identifier":"com.e","appName":"E","isSync":true,"cfbundleurlschemes":"","iconURL":"icons/ea.png"},
                   {"identifier":"com.b","appName":"B","isSync":true,"cfbundleurlschemes":"b1","iconURL":"icons/b.png"}])");
  LoadCatalogue();
  auto& m = Manager();
  auto id = [](const AppListModelPtr& r) { return r ? appFieldText(r->identifier()) : std::string("none"); };
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  // The installed look-up goes through the records in order and accepts either a scheme or a
  // package match. With "" and "com.b", com.e matches on its empty scheme before com.b is reached.
  // With "b1" and "com.a", com.a wins on its package. When both arguments are empty the answer is
  // none, even though com.e's scheme is empty too.
  const Case cases[] = {
      {"by scheme", id(m.getAppByCf(Value("b1"))), "com.b"},
      {"by scheme, other case", id(m.getAppByCf(Value("B1"))), "none"},
      {"by scheme, empty", id(m.getAppByCf(Value(""))), "none"},
      {"by scheme, missing", id(m.getAppByCf(Value())), "none"},
      {"by icon name, a substring", id(m.getModelByIcomName(Value("b.png"))), "com.b"},
      {"by icon name, the first holding it", id(m.getModelByIcomName(Value("a.png"))), "com.a"},
      {"by icon name, empty", id(m.getModelByIcomName(Value(""))), "none"},
      {"by package", id(m.getModelFromAppListByPackageName(Value("com.b"))), "com.b"},
      {"by package, other case", id(m.getModelFromAppListByPackageName(Value("COM.B"))), "none"},
      {"by package, missing", id(m.getModelFromAppListByPackageName(Value())), "none"},
      {"installed by scheme", id(m.getInstalledAppByCf(Value("b1"), Value())), "com.b"},
      {"installed by package", id(m.getInstalledAppByCf(Value(), Value("com.b"))), "com.b"},
      {"installed, the empty scheme matches first", id(m.getInstalledAppByCf(Value(""), Value("com.b"))), "com.e"},
      {"installed, scheme or package, first record", id(m.getInstalledAppByCf(Value("b1"), Value("com.a"))), "com.a"},
      {"installed, both empty", id(m.getInstalledAppByCf(Value(""), Value(""))), "none"},
      {"installed, both missing", id(m.getInstalledAppByCf(Value(), Value())), "none"},
      {"installed, unknown", id(m.getInstalledAppByCf(Value("zz"), Value("com.z"))), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The scheme map the catalogue wrote.
  EXPECT_EQ(m.getIdentifierByCf(Value("a1")), Value("com.a"));
  EXPECT_TRUE(m.getIdentifierByCf(Value("zz")).isNull());
  EXPECT_TRUE(m.getIdentifierByCf(Value("")).isNull());
}

TEST_F(Workspace, EmptyParametersAndSchemesThatOpen) {
  struct Case {
    Value param;
    bool notNull;
  };
  // Anything that is not a string, such as 3, counts as empty. The comparison with "null" is
  // exact, so "NULL" passes, and a single space is not trimmed away.
  const Case cases[] = {{Value("null"), false}, {Value(""), false}, {Value(), false},  {Value(3), false},
                        {Value("NULL"), true},  {Value(" "), true}, {Value("x"), true}};
  for (const Case& c : cases) {
    EXPECT_EQ(AppStoreManager::isNotNullForParam(c.param), c.notNull) << c.param.description();
  }
  InstallApp("com.x", "xs");
  EXPECT_TRUE(Manager().canOpenAppByUrlScheme(Value("xs")));
  // A scheme may be given bare or already ending in "://"; both must reach the same app.
  EXPECT_TRUE(Manager().canOpenAppByUrlScheme(Value("xs://")));
  EXPECT_FALSE(Manager().canOpenAppByUrlScheme(Value("ys")));
  EXPECT_FALSE(Manager().canOpenAppByUrlScheme(Value()));
}

}  // namespace
}  // namespace orv::app::store_test
