// The installed apps against the policy's forbidden and required lists: the
// texts the screens get (read by Python's json), the uploads the gateway
// reads, the required list lent out and given back, the offline login.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mdm/compliance/compliance.h"
#include "mdm/monitor/monitor_world.h"
#include "mdm/violation/violation.h"
#include "support/process.h"

namespace {

struct App {
  std::string id;
  int32_t status;
};

// Fixture whose helpers share one installed list: Installed() fills list_, Black() and the tests
// hand it to the checks, and Uploads() or Mdm() show what reached the gateway. Policy() sets the
// lists the checks compare against, so a test calls it and Installed() before a check.
class Compliance : public mdmtest::MonitorWorld {
 protected:
  void SetUp() override {
    MonitorWorld::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be asked for
    // here before going on with a half-built world.
    if (HasFatalFailure()) return;
    // An empty list is a head linked to itself. This has to be in place before the first insert or
    // the free in TearDown walks the links.
    KVY_DList_HeadInit(&list_.stHead);
    list_.ulTotalCount = 0;
    own_ = InstallOwnPackageName();
    ASSERT_FALSE(own_.empty());
    Mdm(R"("clear_hits":true)");
  }
  // The two words are global to the process, so an offline login left at 1 would make the checks
  // of later tests skip their work.
  void TearDown() override {
    MDM_App_FreeAllList(&list_);
    g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(0);
    g_ulNeedCheckWhiteAppListAgain.store(0);
    MonitorWorld::TearDown();
  }

  static void Policy(const std::vector<std::string>& black, const std::vector<std::string>& white, bool whiteMode) {
    std::string dict = std::string("<key>WhitelistMode</key>") + (whiteMode ? "<true/>" : "<false/>");
    int n = 0;
    auto entries = [&](const char* key, const std::vector<std::string>& names) {
      for (const std::string& name : names) {
        // The running number gives each entry a key of its own, L0, L1 and so on across both
        // lists. With repeated keys the entries would collide in the dictionary, and an app listed
        // twice could not be expressed.
        dict += "<key>L" + std::to_string(n++) + "</key><dict><key>" + key + "</key><string>" + name +
                "</string></dict>";
      }
    };
    entries("UnallowedAppID", black);
    entries("RequiredAppID", white);
    Apply(Plist(dict));
  }
  // The installed list in the order given.
  void Installed(const std::vector<App>& apps) {
    MDM_App_FreeAllList(&list_);
    KVY_DList_HeadInit(&list_.stHead);
    for (const App& a : apps) {
      // The zeroed record leaves the fields not set below empty. It is linked through its embedded
      // stList, so it must stay allocated for as long as it is on the list.
      auto* r = static_cast<MDM_APP_INFO_S*>(std::calloc(1, sizeof(MDM_APP_INFO_S)));
      std::snprintf(r->acIdentifier, sizeof r->acIdentifier, "%s", a.id.c_str());
      // The name is derived from the identifier, "com.a" becoming "com.a app", so that
      // Identifiers() can check that both members of an item come from the same record.
      std::snprintf(r->acAppName, sizeof r->acAppName, "%s app", a.id.c_str());
      r->lManagedStatus = a.status;
      // Inserting before the head of a circular list appends at its tail, which keeps the given
      // order.
      KVY_DList_AddPrev(&r->stList, &list_.stHead);
      ++list_.ulTotalCount;
    }
  }
  // The identifiers of a kind-2 text as Python's json reads it, sorted,
  // after checking every item's three members.
  static std::string Identifiers(const std::string& text) {
    // The script's own assertions turn a wrong member into a non-zero status, which the check
    // below reports together with the text. Duplicates survive the sort and the join, so an app
    // reported twice shows up twice.
    const auto r = orv::test::RunPython(R"(
import json, sys
d = json.loads(sys.stdin.read())
assert set(d) >= {"items"}, d
for i in d["items"]:
    assert set(i) == {"identifier", "appName", "isManager"}, i
    assert i["appName"] == i["identifier"] + " app", i
sys.stdout.write(",".join(sorted(i["identifier"] for i in d["items"])))
)",
                                        text);
    EXPECT_EQ(r.status, 0) << r.output << "\n" << text;
    return r.output;
  }
  std::string Black() {
    char* out = nullptr;
    EXPECT_EQ(MDM_Asset_API_CheckBlackList_IOS(&list_, &out), 0u);
    // The text is copied before it is freed, and a null result becomes the empty string.
    const std::string text = out != nullptr ? out : "";
    std::free(out);
    return text;
  }
  // The identifiers of each upload since the last call, "|" between uploads.
  static std::string Uploads() {
    // The same command fetches the record and clears it, so the reply has to be kept and read from
    // here.
    const mdmtest::Value state = Mdm(R"("clear_hits":true)");
    std::string out;
    for (size_t i = 0; i < state["violated"].count(); ++i) {
      if (i != 0) out += "|";
      const mdmtest::Value& ids = state["violated"][i]["identifiers"];
      for (size_t j = 0; j < ids.count(); ++j) out += (j != 0 ? "," : "") + ids[j].asString();
    }
    return out;
  }
  // Walks from the node after the head until the head comes round again; an empty list gives an
  // empty vector. The const_cast only serves MDM_NameNodeOf, since nothing is changed through the
  // node.
  static std::vector<std::string> Names(const KVY_DLIST_S* head) {
    std::vector<std::string> out;
    for (const KVY_DLIST_S* l = head->next; l != head; l = l->next) {
      out.emplace_back(MDM_NameNodeOf(const_cast<KVY_DLIST_S*>(l))->acName);
    }
    return out;
  }

  MDM_APP_INFO_LIST_S list_{};
  std::string own_;
};

TEST_F(Compliance, ForbiddenAppsAsTheScreensAndTheGatewaySeeThem) {
  struct Case {
    const char* name;
    std::vector<std::string> black;
    std::vector<std::string> white;
    bool whiteMode;
    std::vector<App> installed;
    std::string expected;  // sorted identifiers; "" for none
  };
  // The program's own package name goes into the installed list of the white-list case, where it
  // must not be reported although neither list of the policy names it.
  const std::string self = own_;
  const std::vector<Case> cases = {
      {"letter case differs", {"com.Bad"}, {}, false, {{"com.bad", 0}, {"com.Bad", 2}}, ""},
      {"managed status 2 and above ignored",
       {"com.a", "com.b", "com.c"},
       {},
       false,
       {{"com.a", 1}, {"com.b", 2}, {"com.c", 11}},
       "com.a"},
      {"an entry listed twice gives the app twice", {"com.a", "com.a"}, {}, false, {{"com.a", 0}}, "com.a,com.a"},
      {"white-list mode with an empty forbidden list",
       {},
       {"com.req"},
       true,
       {{"com.req", 0}, {"com.other", 1}, {self, 0}, {"com.managing", 3}},
       "com.other"},
      {"white-list mode: the allowed list kept out", {"com.ok"}, {}, true, {{"com.ok", 0}, {"com.x", 0}}, "com.x"},
      {"an identifier with markup", {"a&b<c>"}, {}, false, {{"a&b<c>", 1}, {"plain", 1}}, "a&b<c>"},
  };
  // In the first case "com.bad" does not match the forbidden "com.Bad" because of its letter case,
  // and the installed "com.Bad" has status 2 and is ignored, so nothing is left. In the first
  // white-list case the required app, the own package and the app with status 3 drop out, which
  // leaves "com.other".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy(c.black, c.white, c.whiteMode);
    Installed(c.installed);
    EXPECT_EQ(Identifiers(Black()), c.expected);
    // One upload per check, with the same apps; the empty list clears the
    // gateway's record with the empty document.
    std::string sorted = c.expected;
    // The empty command reads the record without clearing it. The count of one holds because the
    // previous round, or SetUp before the first, cleared the record.
    const mdmtest::Value state = Mdm("");
    ASSERT_EQ(state["violated"].count(), 1u);
    // A find result of 0 means that the query begins with the device's id.
    EXPECT_EQ(state["violated"][0]["query"].asString().find("deviceId=" + std::string(mdmtest::kDeviceId)), 0u);
    if (c.expected.empty()) {
      EXPECT_EQ(state["violated"][0]["body"].asString(), "<xml></xml>");
    }
    std::vector<std::string> got;
    const mdmtest::Value& ids = state["violated"][0]["identifiers"];
    for (size_t j = 0; j < ids.count(); ++j) got.push_back(ids[j].asString());
    // The order within the upload is left open: both sides are compared sorted, with duplicates
    // kept, as in "com.a,com.a".
    std::sort(got.begin(), got.end());
    std::string joined;
    for (const auto& g : got) joined += (joined.empty() ? "" : ",") + g;
    EXPECT_EQ(joined, sorted);
    // Called for its clearing only, so that the next case again counts a single upload.
    Uploads();
  }
}

TEST_F(Compliance, TheRequiredListIsLentOutAndGivenBackWithItsContent) {
  Policy({}, {"com.r1", "com.r2", "com.r3"}, false);
  Installed({{"com.r3", 0}, {"com.r1", 2}, {"com.x", 0}});
  // Loaded after Policy() has applied the new document, so that the list worked on below belongs
  // to the policy in force.
  MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load();
  KVY_DLIST_S moved;
  KVY_DList_HeadInit(&moved);
  // The call moves nodes instead of copying them: required apps that are installed leave the
  // policy's list for "moved", and the missing ones stay behind. Here com.r3 moves, while com.r1
  // with status 2 and the absent com.r2 stay. The loop further down puts the moved nodes back, or
  // the policy would have lost them.
  ASSERT_EQ(MDM_Asset_GetWhiteOutofLineList(&list_, &policy->stWhiteList, &moved), 0u);
  // Status 2 does not count as installed.
  EXPECT_EQ(Names(&moved), (std::vector<std::string>{"com.r3"}));
  std::vector<std::string> left = Names(&policy->stWhiteList);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"com.r1", "com.r2"}));
  while (KVY_DLIST_S* m = KVY_DList_Remove(&moved)) KVY_DList_AddNext(m, &policy->stWhiteList);

  // The whole check: no app is forbidden, the policy keeps its content.
  char* out = nullptr;
  MDM_Asset_API_CheckWhiteList_IOS(&list_, &out);
  std::free(out);
  // Sorted because lending a node out and putting it back can change its place in the list; only
  // the content is promised.
  std::vector<std::string> names = Names(&policy->stWhiteList);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"com.r1", "com.r2", "com.r3"}));
  EXPECT_EQ(Mdm("")["violated"].count(), 0u);  // the required check uploads nothing

  // The missing ones as the store knows them (kind 1): one from the store,
  // one from elsewhere.
  gw_->Command(R"({"cmd":"store","catalogue":[{"identifier":"com.r2","appName":"R2","appVersion":"1.0"}]})");
  Installed({{"com.r3", 0}});
  out = nullptr;
  ASSERT_EQ(MDM_Asset_API_CheckWhiteList_IOS(&list_, &out), 0u);
  ASSERT_NE(out, nullptr);
  const auto kind1 = orv::test::RunPython(R"(
import json, sys
d = json.loads(sys.stdin.read())
sys.stdout.write(",".join(sorted(i["identifier"] + ":" + i["isTheThirdApp"] for i in d["items"])))
)",
                                          out);
  std::free(out);
  EXPECT_EQ(kind1.status, 0) << kind1.output;
  // com.r1 is not in the store's catalogue and is marked as a third app, while com.r2 is in it and
  // is not. com.r3 is installed, so it is not listed.
  EXPECT_EQ(kind1.output, "com.r1:true,com.r2:false");

  // Every required app installed: the empty list.
  Installed({{"com.r1", 1}, {"com.r2", 0}, {"com.r3", 0}});
  out = nullptr;
  ASSERT_EQ(MDM_Asset_API_CheckWhiteList_IOS(&list_, &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Identifiers(out), "");
  std::free(out);
}

TEST_F(Compliance, AnOfflineLoginSkipsTheChecksAndFlagsThem) {
  Policy({"com.a"}, {"com.r"}, false);
  Installed({{"com.a", 0}});
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(1);
  // Both checks have the same signature, so one loop covers them. The flag is cleared in each
  // round, which proves that each check raises it by itself.
  for (auto check : {MDM_Asset_API_CheckBlackList_IOS, MDM_Asset_API_CheckWhiteList_IOS}) {
    g_ulNeedCheckWhiteAppListAgain.store(0);
    char* out = nullptr;
    ASSERT_EQ(check(&list_, &out), 0u);
    // com.a is installed and forbidden and com.r is missing, so an online check would have
    // something to list. Offline the answer is still a readable document, with no items.
    EXPECT_EQ(Identifiers(out), "");
    std::free(out);
    EXPECT_EQ(g_ulNeedCheckWhiteAppListAgain.load(), 1u);
  }
  EXPECT_EQ(Mdm("")["violated"].count(), 0u);
}

TEST_F(Compliance, TheUploadBodyEscapesIdentifiersAndAFailedUploadIsReported) {
  Installed({{"x&y", 0}, {"plain.id", 0}});
  char body[256];
  const uint32_t n = MDM_Asset_BlackList2Xml(body, sizeof body, &list_);
  EXPECT_EQ(std::string(body),
            "<xml><dict><key>packageName</key><string>x&amp;y</string></dict>"
            "<dict><key>packageName</key><string>plain.id</string></dict></xml>");
  // The returned length leaves out the terminator.
  EXPECT_EQ(n, std::strlen(body));
  Installed({});
  // An empty list still gives a document: "<xml></xml>" is 5 + 6 = 11 characters.
  EXPECT_EQ(MDM_Asset_BlackList2Xml(body, sizeof body, &list_), 11u);
  Mdm(R"("violated_status":500)");
  // The function's result follows the gateway's status: 500 gives 1, and 200 gives 0 for the same
  // empty list.
  EXPECT_EQ(MDM_Asset_UplodeViolatedApp(&list_), 1u);
  Mdm(R"("violated_status":200)");
  EXPECT_EQ(MDM_Asset_UplodeViolatedApp(&list_), 0u);
}

TEST_F(Compliance, TheJailbreakRestrictionFollowsThePolicy) {
  for (const auto& [dict, restricted] : std::vector<std::pair<std::string, uint32_t>>{
           {"", 0u}, {"<key>RestrictRootHandle</key><integer>1</integer>", 1u}}) {
    Apply(Plist(dict));
    // Starting from 9, a value not expected here, shows that the call writes the result also when
    // it is 0.
    uint32_t r = 9;
    uint32_t jailbroken = 9;
    MDM_Asset_API_CheckRestrictRoot(&r, &jailbroken);
    EXPECT_EQ(r, restricted) << dict;
  }
}

}  // namespace
