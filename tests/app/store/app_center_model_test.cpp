// The workspace home's decisions apart from its views: the fingerprint of
// the workspace data, the language form of configured names, the title with
// the connection state, the advert state and list, the advert area's frames
// and the ordered item list with its drop rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/kit/support/kit_fixture.h"
#include "app/store/app_center_model.h"
#include "app/store/app_list_model.h"
#include "platform/bundle.h"
#include "platform/sandbox.h"

namespace orv::app::appcenter {
namespace {

using platform::Value;

// The world supplies the bundle and sandbox that the advert paths are built from. The update and
// launch tests at the end need neither and use no fixture.
class HomeModel : public ::testing::Test {
 protected:
  test::KitWorld world;
};

// Without a package name the key is left out altogether instead of being set to null, and the name
// falls back to the path.
Value Item(const std::string& path, int type, const char* packageName = nullptr, const std::string& name = "") {
  Value::Dict d{{"path", Value(path)}, {"type", Value(type)}, {"name", Value(name.empty() ? path : name)}};
  if (packageName != nullptr) d["packageName"] = Value(packageName);
  return Value(std::move(d));
}

// Type and flag are texts here, as a configuration may give them, while the plan must return them
// as numbers. The icon is a bare file name that the plan turns into a full path.
Value Fixed(const std::string& name, const std::string& path, bool show, bool showAfterInstalled = false) {
  return Value::dict({{"name", Value(name)},
                      {"path", Value(path)},
                      {"icon", Value("appIcon.png")},
                      {"type", Value("3")},
                      {"flag", Value("1")},
                      {"serviceType", Value("mail")},
                      {"show", Value(show)},
                      {"showAfterInstalled", Value(showAfterInstalled)}});
}

std::vector<std::string> Paths(const MenuPlan& plan) {
  std::vector<std::string> out;
  for (const auto& e : plan.entries) out.push_back(e.data["path"].asString());
  return out;
}

TEST_F(HomeModel, TheFingerprintIsZeroForNoDataAndFollowsTheContentNotTheKeyOrder) {
  // A null Value means that there is no data and gives the short mark "0"; an empty list, checked
  // last, must give something else.
  EXPECT_EQ(menuDatasFingerprint(Value()), "0");
  const Value a = Value::array({Value::dict({{"path", "a"}, {"type", 1}})});
  // The same two fields are inserted in the other order, so a fingerprint that followed insertion
  // would differ from the first one.
  Value::Dict reordered;
  reordered.emplace("type", Value(1));
  reordered.emplace("path", Value("a"));
  const std::string fa = menuDatasFingerprint(a);
  // The fingerprint is 64 lower-case hexadecimal digits, which is 256 bits, so it can never equal
  // the "0" of missing data.
  EXPECT_EQ(fa.size(), 64u);
  EXPECT_EQ(fa.find_first_not_of("0123456789abcdef"), std::string::npos) << fa;
  EXPECT_EQ(menuDatasFingerprint(Value::array({Value(std::move(reordered))})), fa);
  EXPECT_NE(menuDatasFingerprint(Value::array({Value::dict({{"path", "b"}, {"type", 1}})})), fa);
  EXPECT_NE(menuDatasFingerprint(Value::array({})), "0") << "an empty list is data";
}

TEST_F(HomeModel, AConfiguredNameShowsItsSecondFormOnlyForSimplifiedChinese) {
  struct Case {
    const char* name;
    const char* language;  // null: no preferred language
    const char* shown;
  };
  // Both zh-Hans and zh-Hans-CN select the second form, while zh-Hant and an empty language list
  // select the first. The second form is the piece between the first two separators, so "A&B&C"
  // gives "B" and not "B&C". A name without a separator is shown whole.
  for (const Case& c : {Case{"Mail&Youjian", "en", "Mail"}, Case{"Mail&Youjian", "zh-Hans-CN", "Youjian"},
                        Case{"Mail&Youjian", "zh-Hans", "Youjian"}, Case{"Mail&Youjian", "zh-Hant", "Mail"},
                        Case{"Mail&Youjian", nullptr, "Mail"}, Case{"Plain", "zh-Hans-CN", "Plain"},
                        Case{"A&B&C", "zh-Hans-CN", "B"}}) {
    const Value languages = c.language ? Value::array({Value(c.language)}) : Value::array({});
    EXPECT_EQ(appNameForCustomApp(c.name, languages), c.shown) << c.name << " in " << (c.language ? c.language : "-");
  }
}

TEST_F(HomeModel, TheTitleCarriesTheOfflineOrConnectingTextByTheTunnelState) {
  // State 0 adds the offline text and 2 the connecting text. The other values tried, -1 among
  // them, leave the title bare.
  for (const auto& [status, shown] : std::vector<std::pair<int, std::string>>{
           {0, "Work(Offline)"}, {1, "Work"}, {2, "Work(Connecting)"}, {3, "Work"}, {-1, "Work"}}) {
    EXPECT_EQ(titleWithStatus("Work", status, "(Offline)", "(Connecting)"), shown) << status;
  }
}

TEST_F(HomeModel, TheAdvertStateFollowsIsShowElseTheConfiguration) {
  struct Case {
    Value info;
    bool configShows;
    std::int32_t state;
  };
  // The sense is inverted: the text "0" shows the adverts. When the key is present the
  // configuration has no say, so "", "2" and even the number 0 hide them. The configuration
  // decides only when the key is missing or there is no information at all.
  const std::vector<Case> cases = {
      {Value::dict({{"isShow", "0"}}), false, kAdvertShown},
      {Value::dict({{"isShow", "1"}}), true, kAdvertHidden},
      {Value::dict({{"isShow", "2"}}), true, kAdvertHidden},
      {Value::dict({{"isShow", ""}}), true, kAdvertHidden},
      {Value::dict({{"isShow", 0}}), true, kAdvertHidden},
      {Value::dict({}), true, kAdvertShown},
      {Value::dict({}), false, kAdvertHidden},
      {Value(), true, kAdvertShown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(advertStateOf(c.info, c.configShows), c.state) << c.info.description() << " config " << c.configShows;
  }
}

TEST_F(HomeModel, TheGatewaysAdvertsPointIntoTheAdvFolderElseTheConfiguredOnesComeFromTheBundle) {
  // The second entry names a picture that the bundle lacks; it must stay in the list with an unset
  // path and not be dropped.
  const Value configured = Value::array({Value::dict({{"advertise", "poster2.jpg"}, {"url", "https://c.example/"}}),
                                         Value::dict({{"advertise", "nothing.jpg"}, {"openType", 1}})});
  const Value gateway = Value::dict(
      {{"advertiseDatas", Value::array({Value::dict({{"fileName", "s1.png"}, {"url", "https://g.example/"}})})}});
  const std::string adv = platform::Sandbox::current().home() + "/Documents/Orvanta/adv/";
  const std::string bundle = platform::Bundle::main().bundlePath() + "/";

  // A gateway list with even one advert replaces the configured list entirely; the two are not
  // merged.
  const Adverts fromGateway = advertListOf(gateway, configured);
  ASSERT_EQ(fromGateway.size(), 1u);
  EXPECT_EQ(fromGateway[0]->imagePath, adv + "s1.png");

  // An empty list, a missing key and a null Value all count as the gateway having no adverts, so
  // each falls back to the configuration.
  for (const Value& info : {Value::dict({{"advertiseDatas", Value::array({})}}), Value::dict({}), Value()}) {
    const Adverts fallback = advertListOf(info, configured);
    ASSERT_EQ(fallback.size(), 2u) << info.description();
    EXPECT_EQ(fallback[0]->imagePath, bundle + "poster2.jpg");
    EXPECT_EQ(fallback[0]->url, "https://c.example/");
    EXPECT_FALSE(fallback[1]->imagePath) << "a picture the bundle lacks has no path";
    EXPECT_EQ(fallback[1]->openType, 1);
  }
  EXPECT_TRUE(advertListOf(Value::dict({}), Value()).empty());
}

TEST_F(HomeModel, TheAdvertAreaSlidesFromJustAboveTheTopAndTheGridTakesTheRest) {
  struct Case {
    double width, height, advert;
  };
  // A phone 320 and 375 wide (180 x width / 320) and a tablet (268).
  for (const Case& c : {Case{320, 504, 180}, Case{375, 603, 210.9375}, Case{1024, 704, 268}}) {
    const AdvertFrames f = advertFrames(c.width, c.height, c.advert);
    EXPECT_EQ(f.shown, (Box{0, 0, c.width, c.advert}));
    EXPECT_EQ(f.hidden, (Box{0, -c.advert, c.width, c.advert}));
    EXPECT_EQ(f.gridUnder, (Box{0, c.advert, c.width, c.height - c.advert}));
    EXPECT_EQ(f.gridFull, (Box{0, 0, c.width, c.height}));
  }
  // The argument tells a tablet from a phone; 33 and 27 are the bottom heights that the banner
  // itself reports on the two devices.
  EXPECT_EQ(advertBottomHeight(true), 33);
  EXPECT_EQ(advertBottomHeight(false), 27);
}

// The inputs of a rebuild: schemes that open, a catalogue of one scheme.
MenuInputs Inputs(Value data, std::set<std::string> opens = {}) {
  MenuInputs in;
  in.data = std::move(data);
  in.addAppName = "Add apps";
  in.languages = Value::array({Value("en")});
  in.canOpen = [opens](const std::string& url) { return opens.count(url) != 0; };
  // Only "cat" has a package in this catalogue; any other scheme gives null, which leads the plan
  // to its other sources.
  in.packageOfScheme = [](const Value& scheme) { return scheme == Value("cat") ? Value("com.cat") : Value(); };
  in.resourcePath = [](const Value& name) { return Value("/bundle/" + appFieldText(name)); };
  return in;
}

TEST_F(HomeModel, ARebuildOrdersFixedAppsThenTheGatewaysThenTheAddEntry) {
  MenuInputs in = Inputs(Value::array({Item("web1", 1), Item("native", 0), Item("web2", 2)}), {"native://"});
  in.customApps = Value::array({Fixed("Mail&Youjian", "cat", true), Fixed("Hidden", "h", false)});
  in.showAddButton = true;
  const MenuPlan plan = planMenu(in);
  EXPECT_EQ(Paths(plan), (std::vector<std::string>{"cat", "web1", "native", "web2", "orvanta.addapp"}));
  // The items that are not native make the plan ask for counts.
  EXPECT_TRUE(plan.wantsCounts);
  const Value& fixed = plan.entries[0].data;
  EXPECT_EQ(fixed["name"], Value("Mail"));
  EXPECT_EQ(fixed["packageName"], Value("com.cat")) << "the catalogue's package of the scheme";
  EXPECT_EQ(fixed["icon"], Value("/bundle/appIcon.png"));
  EXPECT_EQ(fixed["type"], Value(3));
  EXPECT_EQ(fixed["flag"], Value(1));
  EXPECT_EQ(plan.entries[0].serviceType, Value("mail"));
  const MenuEntry& add = plan.entries.back();
  EXPECT_EQ(add.kind, MenuEntryKind::kAdd);
  EXPECT_EQ(add.data["name"], Value("Add apps"));
  EXPECT_EQ(add.data["icon"], Value("/bundle/addApp.png"));
  EXPECT_EQ(add.data["type"], Value(2));
  EXPECT_EQ(add.serviceType, Value("0"));

  // Native items alone ask no counts.
  EXPECT_FALSE(planMenu(Inputs(Value::array({Item("native", 0)}), {"native://"})).wantsCounts);
}

TEST_F(HomeModel, NoDataGivesTheShownFixedAppsAndTheAddEntry) {
  MenuInputs in = Inputs(Value());
  in.customApps = Value::array({Fixed("One", "one", true), Fixed("Two", "two", false)});
  in.showAddButton = true;
  EXPECT_EQ(Paths(planMenu(in)), (std::vector<std::string>{"one", "orvanta.addapp"}));
  // With no data, no fixed apps and no add entry the plan is simply empty; a null list of fixed
  // apps counts as none.
  in.showAddButton = false;
  in.customApps = Value();
  EXPECT_TRUE(planMenu(in).entries.empty());
}

TEST_F(HomeModel, GatewayItemsAreDroppedByTheMailSchemeAFixedPathAHiddenPackageOrANativeSchemeThatDoesNotOpen) {
  struct Case {
    const char* what;
    Value item;
    bool kept;
  };
  // A fixed app takes over a gateway item's path only while it is shown, so "fixed" is dropped and
  // "quiet" stays. The mail app is dropped although its scheme opens, and the web items need no
  // scheme that opens.
  const std::vector<Case> cases = {
      {"the mail app", Item("mailapp", 0, "com.mail"), false},
      {"a shown fixed app's path", Item("fixed", 1), false},
      {"a hidden fixed app's path", Item("quiet", 1), true},
      {"a hidden package", Item("web", 1, "com.hidden"), false},
      {"a package hidden NO", Item("web", 1, "com.shown"), true},
      {"a native app installed", Item("inst", 0), true},
      {"a native app not installed", Item("absent", 0), false},
      {"a web app without a package", Item("web", 1), true},
  };
  for (const Case& c : cases) {
    MenuInputs in = Inputs(Value::array({c.item}), {"inst://", "mailapp://"});
    in.mailScheme = Value("mailapp");
    in.customApps = Value::array({Fixed("F", "fixed", true), Fixed("Q", "quiet", false)});
    // The value decides and not the presence of the key: com.shown is listed with false and its
    // item is kept.
    in.hideTable = Value::dict({{"com.hidden", Value(true)}, {"com.shown", Value(false)}});
    const MenuPlan plan = planMenu(in);
    // The fixed app "F" is in the plan in each case, so the test looks for a gateway entry and not
    // for a plan that has entries.
    const bool kept = std::any_of(plan.entries.begin(), plan.entries.end(),
                                  [](const MenuEntry& e) { return e.kind == MenuEntryKind::kGateway; });
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST_F(HomeModel, TheMailAppsEntryKeepsItsBundleIdForTheFixedAppsShownOnceItIsInstalled) {
  // The mail app's fixed entry: hidden until installed, then "showAfterInstalled".
  for (const bool installed : {false, true}) {
    // The gateway's mail item never becomes an entry of its own; it supplies the bundle id, and
    // whether its scheme opens tells if the app is installed.
    MenuInputs in = Inputs(Value::array({Item("mailapp", 0, "com.mail")}),
                           installed ? std::set<std::string>{"mailapp://"} : std::set<std::string>{});
    in.mailScheme = Value("mailapp");
    in.customApps = Value::array({Fixed("Mail", "mailapp", false, true)});
    const MenuPlan plan = planMenu(in);
    // The id is recorded in both rounds, before the app is installed too, so that it is at hand
    // once the fixed entry appears.
    EXPECT_EQ(plan.pelmoraBundleID, Value("com.mail"));
    if (!installed) {
      EXPECT_TRUE(plan.entries.empty());
      continue;
    }
    ASSERT_EQ(Paths(plan), (std::vector<std::string>{"mailapp"}));
    EXPECT_EQ(plan.entries[0].data["packageName"], Value("com.mail")) << "no catalogue entry: the kept bundle id";
  }
  // A later rebuild without the mail app's entry keeps the earlier id.
  MenuInputs later = Inputs(Value::array({Item("web", 1)}));
  // This rebuild has no mail item to read an id from, so the id handed in must come out again
  // unchanged.
  later.pelmoraBundleID = Value("com.mail");
  EXPECT_EQ(planMenu(later).pelmoraBundleID, Value("com.mail"));
}

// ---- The self-update hint ----

TEST(UpdateModel, TheUpgradeTakesEachMissingValueAsEmptyAndAMissingVersionAsASemicolon) {
  // The reply's "identifier" becomes "packageName" in the upgrade information; the other five keys
  // keep their names.
  const Value::Dict full{{"packageURL", Value("https://u/p.ipa")},
                         {"appName", Value("Orvanta")},
                         {"identifier", Value("com.o")},
                         {"appVersion", Value("2.0")},
                         {"appSize", Value("9")},
                         {"plist", Value("https://u/p.plist")}};
  const Value expected = Value::dict({{"packageURL", "https://u/p.ipa"},
                                      {"appName", "Orvanta"},
                                      {"packageName", "com.o"},
                                      {"appVersion", "2.0"},
                                      {"appSize", "9"},
                                      {"plist", "https://u/p.plist"}});
  EXPECT_EQ(upgradeInfoOf(Value(full)), expected);
  struct Case {
    const char* missing;
    const char* key;
    const char* replacement;
  };
  // The first column is the key erased from the reply and the second the key it feeds in the
  // result, which differ for "identifier".
  for (const Case& c : std::vector<Case>{{"packageURL", "packageURL", ""},
                                         {"appName", "appName", ""},
                                         {"identifier", "packageName", ""},
                                         {"appVersion", "appVersion", ";"},
                                         {"appSize", "appSize", ""},
                                         {"plist", "plist", ""}}) {
    SCOPED_TRACE(c.missing);
    Value::Dict reply = full;
    reply.erase(c.missing);
    // This key is in the reply but not in the expected dictionary, so the exact comparison also
    // proves that it is not passed on.
    reply["forseUpdate"] = Value("1");
    // The expectation starts from the complete result and changes one value, so a missing field
    // must not disturb the other five.
    Value::Dict want = expected.asDict();
    want[c.key] = Value(c.replacement);
    EXPECT_EQ(upgradeInfoOf(Value(reply)), Value(want));
    const auto alert = updateAlertOf(1, Value(reply), false, "New ", "G");
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->upgradeInfo, Value(want));
    // The title treats a missing version differently from the upgrade information: it becomes
    // empty, giving "New ", while the dictionary holds ";".
    EXPECT_EQ(alert->title, std::string("New ") + (std::string(c.missing) == "appVersion" ? "" : "2.0"));
  }
}

TEST(LaunchModel, TheFirstRuleThatAppliesDecidesATap) {
  // Here a path is tried with a bare colon, as in "nat:", unlike the menu plan, which asks with
  // "://".
  const auto opens = [](const std::string& url) { return url == "nat:" || url == "wifiRepair:"; };
  struct Case {
    const char* name;
    Value path;
    bool installing, showAdd;
    std::int32_t opentype, flag, type;
    TapAction want;
  };
  // Each row is built so that an earlier rule has to win over later ones. A path containing
  // lower-case "http" is a web link even for type 0, and opentype then decides: 1 opens it, 0 is
  // not supported and 2 is an error. "wifiRepair" repairs with flag 3, but with flag 1 it is
  // launched because "wifiRepair:" opens. An add entry that is not shown falls through to the
  // detail page, as does a native app that does not open.
  const std::vector<Case> cases = {
      {"no path", Value(), false, true, 1, 3, 2, TapAction::kNothing},
      {"installing web app", Value("https://a/"), true, false, 1, 0, 1, TapAction::kNothing},
      {"add entry shown", Value("orvanta.addapp"), false, true, 0, 0, 2, TapAction::kEnterStore},
      {"add entry not shown", Value("orvanta.addapp"), false, false, 0, 0, 2, TapAction::kDetail},
      {"web app", Value("https://a/"), false, false, 1, 0, 1, TapAction::kWebApp},
      {"http anywhere", Value("nathttp"), false, false, 1, 0, 0, TapAction::kWebApp},
      {"other opentype", Value("https://a/"), false, false, 2, 0, 1, TapAction::kOpenError},
      {"opentype 0", Value("https://a/"), false, false, 0, 0, 1, TapAction::kNotSupported},
      {"upper-case HTTP is not a web app", Value("HTTPapp"), false, false, 1, 0, 0, TapAction::kDetail},
      {"empty path", Value(""), false, false, 0, 3, 2, TapAction::kNothing},
      {"Wi-Fi repair", Value("wifiRepair"), false, false, 0, 3, 2, TapAction::kRepairWifi},
      {"Wi-Fi path with flag 1 opens as an app", Value("wifiRepair"), false, false, 0, 1, 2, TapAction::kLaunch},
      {"installed native app", Value("nat"), false, false, 0, 0, 0, TapAction::kLaunch},
      {"native app not installed", Value("gone"), false, false, 0, 0, 0, TapAction::kDetail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TapInputs in;
    in.path = c.path;
    in.installing = c.installing;
    in.showAddButton = c.showAdd;
    in.opentype = c.opentype;
    in.flag = c.flag;
    in.type = c.type;
    in.canOpen = opens;
    EXPECT_EQ(tapActionOf(in), c.want);
  }
}

}  // namespace
}  // namespace orv::app::appcenter
