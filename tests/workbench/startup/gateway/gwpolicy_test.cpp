// The policy request after a real login against the test gateway (policy in
// the login reply, or fetched from the policy page), its reply and the
// post-login work; the gateway settings requests and their stored file.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log/log_service.h"
#include "platform/json.h"
#include "platform/threads.h"
#include "support/log_capture.h"
#include "support/log_tail.h"
#include "support/wait.h"
#include "workbench/apps/applist.h"
#include "workbench/login/gwpolicy.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/settings/gwsettings.h"
#include "workbench/settings/settings.h"
#include "workbench/shell/shell.h"
#include "workbench/startup/gateway/login_env.h"
#include "workbench/startup/main.h"

namespace logintest {
namespace {

using namespace std::chrono_literals;
using orv::test::GatewayPageReply;

// Fields are joined by "&nxsp", and this request puts "==" between name and value where the
// settings requests further down use a single "=". The escaped backslash is one character, so the
// domain is corp and the user alice, which the settings reply later shows as corp\alice with
// password pw.
constexpr const char* kAliceRequest = "userName==corp\\alice&nxsppassword==pw&nxspremember=1&nxspautologin=1";
constexpr const char* kPolicyPage = "/getgatewaypolicy.html";

// Takes the document by value and moves it into the reply, so a temporary can be passed without a
// second copy. The gbk flag is set on each page built here, the empty ones included.
GatewayPageReply Body(std::string body, int status = 200) {
  GatewayPageReply r;
  r.status = status;
  r.body = std::move(body);
  r.gbk = true;
  return r;
}

struct App {
  const char* name;
  const char* url;
  const char* icon;
};

// Three web apps (one whose icon fails its first fetch), a native app and an
// app without URL.
const std::vector<App> kApps = {
    {"Mail", "https://mail.corp/", "flaky-m.png"},
    {"Wiki", "https://wiki.corp/", "w.gif"},
    {"Phone", "APPURL://phone", "p.png"},
    {"Blank", "", "b.png"},
    {"Docs", "http://docs.corp/", "d.jpg"},
};

using Elements = std::vector<std::pair<std::string, std::string>>;

// Every saved value the reply shows, distinct where the reply keeps it.
Elements BaseElements() {
  // A list of pairs, not a map, because the order of the elements goes into the document and a
  // test may append a second element of the same name. The distinct numbers let a mix-up show in
  // the reply: user_downloadaffix_enable 4 must come back as attachmentSaveEn 4,
  // user_uploadaffix_enable 6 as attachmentSendEn 6.
  return {
      {"vt_name", "vt"},
      {"keeplivetimer", "45"},
      {"user_offline_enable", "1"},
      {"user_downloadaffix_enable", "4"},
      {"user_uploadaffix_enable", "6"},
      {"user_forwardaffix_enable", "3"},
      {"user_onlinebrowse_enable", "8"},
      {"user_thirdpartymail_enable", "5"},
      {"user_extendworkingfile_enable", "7"},
      {"mdm", "1"},
      {"safecheckmode", "1"},
      {"secure_mail_enable", "1"},
      {"secure_mail_landmode", "9"},
      {"secure_browser_enable", "10"},
      {"lock_orvanta_time", "300"},
      {"permit_send_mail", "2"},
      {"auto_lock_password_orvanta_enable", "1"},
      {"auto_lock_orvanta_enable", "1"},
      {"user_login_firstpage", "1"},
      {"orvanta_page", "2"},
      {"mailProtocol", "3"},
      {"terminal_enable", "1"},
      {"mailserver_group_num", "1"},
      {"mailserver_group_name", "g1"},
      {"send_mailserver_port", "587"},
      {"mail_server_type", "4"},
  };
}

// Builds the document by plain concatenation: names and values go in unescaped, so a caller
// decides what markup the parser sees. An empty app list leaves out both the count and the list
// element, which is not the same as a count of 0, and gives a policy without navigation apps.
std::string PolicyDoc(const Elements& elements, const std::vector<App>& apps = kApps) {
  std::string doc = std::string(kPolicyDeclaration) + "<gatewaypolicy>";
  for (const auto& [name, value] : elements) doc += "<" + name + ">" + value + "</" + name + ">";
  if (apps.empty()) return doc + "</gatewaypolicy>";
  // The count covers every app passed in, also those that are not web apps: kApps gives 5 here,
  // while the web-app table ends up with 3.
  doc += "<orvanta_navigation_num>" + std::to_string(apps.size()) + "</orvanta_navigation_num><orvanta_navigation_list>";
  for (const App& a : apps) {
    // The device type opens each app.
    doc += std::string("<orvanta_navigation_devicetype>phone</orvanta_navigation_devicetype><orvanta_navigation_name>") + a.name + "</orvanta_navigation_name><orvanta_navigation_url>" +
           a.url + "</orvanta_navigation_url><orvanta_navigation_icon_name>" + a.icon +
           "</orvanta_navigation_icon_name>";
  }
  return doc + "</orvanta_navigation_list></gatewaypolicy>";
}

// The reply for BaseElements: gateway address set and MDM on, so access
// check and app store are 1; no welcome page, first page (1, 2). A policy
// with navigation apps names its own welcome page ("AppCenter" when none
// matches).
std::string BaseReply(int errorCode = 0, const std::string& email = "alice@corp.example",
                      const char* mdmconfigInstall = "0", const char* welcomeName = "NoticeCenter") {
  // Expected replies are compared as whole text, so the order of the keys and the quoting are part
  // of the check: errorCode is a bare number, the other values are strings, and "null" is the word
  // in quotes. The arguments go in as they are, so a caller must pass text already escaped for
  // JSON, as the case with a quote in the e-mail address does.
  return "{\"errorCode\":" + std::to_string(errorCode) +
         ",\"secureMailEn\":\"1\",\"permitSendMail\":\"2\",\"attachmentForwardEn\":\"3\","
         "\"attachmentSaveEn\":\"4\",\"thirdpartymailEn\":\"5\",\"attachmentSendEn\":\"6\","
         "\"extendWorkingFileEn\":\"7\",\"onlineBrowseEn\":\"8\",\"secureMailLandMode\":\"9\","
         "\"secureBrowserEn\":\"10\",\"autoLockOrvantaEn\":\"1\",\"lockOrvantaTime\":\"300\","
         "\"SimpleLockOrvantaSet\":\"2\",\"offlineLoginEn\":\"1\",\"welcomePage\":\"1\","
         "\"welcomeName\":\"" +
         welcomeName + "\",\"welcomeUrl\":\"null\",\"welcomeIcon\":\"null\","
         "\"accesscheckEn\":\"1\",\"appStoreEn\":\"1\",\"securePlatformEn\":\"1\",\"serverTypePolicy\":\"4\","
         "\"safecheckmode\":\"1\",\"emailAddress\":\"" +
         email + "\",\"locationstate\":\"0\",\"mdmconfigInstall\":\"" + mdmconfigInstall +
         "\",\"mailProtocol\":\"3\",\"terminalEn\":\"1\"}";
}

// Records the thread a hook ran on.
struct HookRun {
  // Hooks append from threads of the request while the test thread polls, so each access to the
  // vector takes this lock.
  std::mutex mu;
  std::vector<std::thread::id> threads;
  void Record() {
    std::lock_guard lk(mu);
    threads.push_back(std::this_thread::get_id());
  }
  // Returns a copy made under the lock; a reference would let the caller read the vector while a
  // hook appends to it.
  std::vector<std::thread::id> Threads() {
    std::lock_guard lk(mu);
    return threads;
  }
  void Clear() {
    std::lock_guard lk(mu);
    threads.clear();
  }
};
// The hooks are installed as plain function pointers, which cannot capture anything, so their
// records live at namespace scope. They outlast a test, and SetUp has to clear them or the runs of
// an earlier test would be counted.
HookRun g_wifi;
HookRun g_selfDefined;
HookRun g_restore;
std::atomic<int> g_shownNotifications{0};

void* WifiHook(void*) {
  g_wifi.Record();
  return nullptr;
}
void SelfDefinedHook() { g_selfDefined.Record(); }
void RestoreHook() { g_restore.Record(); }
void ShowNotification() { g_shownNotifications.fetch_add(1); }

// Adds to the login fixture what a policy request touches: the hooks, the shell's function table
// and the gateway's app list. The usual path of a test is one of the two login helpers, then
// Policy(), then IconsDone(), because the request leaves threads behind that still work on the
// shared records after it has returned.
class GatewayPolicy : public LoginFlow {
 protected:
  void SetUp() override {
    LoginFlow::SetUp();
    ASSERT_EQ(Mavlen_Dir_Init(), 0u);
    // The head has to be a valid empty list before a policy adds its apps; TearDown frees the
    // entries through the same head.
    KVY_DList_HeadInit(&g_stMavlenCTX.stGateAppInfo.stAppListHead);
    // 1 means the one extra try after a -4 answer is still available, 0 that it is spent. The flag
    // belongs to the process, so it is handed out again for each test; otherwise the result of a
    // test would depend on which tests ran before it.
    g_orvanta_GetandSaveCurrentPolicyAgain.store(1);
    g_ulMailEncryptPolicyChanged.store(0);
    g_wifi.Clear();
    g_selfDefined.Clear();
    g_restore.Clear();
    g_shownNotifications.store(0);
    g_funcWifiAutoProcess.store(WifiHook);
    g_funcRestoreInstalledAppListToRam.store(RestoreHook);
    Mavlen_SetSelfDefinedInfoHook(SelfDefinedHook);
    previousShell_ = Orvanta_Shell_Installed();
    // Starts from a copy of the installed table and swaps a single entry, so the other shell
    // functions keep working for the fixture. The untouched copy is what TearDown installs again.
    ORVANTA_SHELL_FUNCS_S table = previousShell_;
    table.pfnShowNotification = ShowNotification;
    Orvanta_Shell_Install(&table);
  }
  void TearDown() override {
    // The threads end before the gateway's list goes (the context reset
    // does not free it).
    Mavlen_API_StopLoginThreads();
    Mavlen_Session_StopThreads();
    // joinAll gives back the threads that are still running after 20 seconds. An empty result is
    // what makes the following lines possible: no thread is left that could walk the app list
    // while it is freed or call a hook while it is taken out.
    EXPECT_TRUE(rt_.runtime().threads().joinAll(std::chrono::seconds(20)).empty());
    Mavlen_FreeAppList(&g_stMavlenCTX.stGateAppInfo.stAppListHead);
    Orvanta_Shell_Install(&previousShell_);
    g_funcWifiAutoProcess.store(nullptr);
    g_funcRestoreInstalledAppListToRam.store(nullptr);
    // Installed by the old-style test alone, but cleared here for each test: its function counts
    // through a pointer to a local variable of that test, which is gone once the test has
    // returned.
    g_funcApplyAndSetCert.store(nullptr);
    Mavlen_SetSelfDefinedInfoHook(nullptr);
    g_ulMailEncryptPolicyChanged.store(0);
    LoginFlow::TearDown();
    Mavlen_API_PolicyCfgInit();
  }

  // A login of alice whose reply carries the policy (new-style gateway), or
  // none (old-style: the policy page serves it).
  void LoginWithPolicy(const std::string& doc) {
    auto items = FullItems();
    // The "_tail" item carries the policy document along with the login reply; LoginWithoutPolicy
    // erases the same item to get a reply without one.
    items["_tail"] = doc;
    SetAlice(items);
    const auto [rc, reply] = Login(kAliceRequest);
    ASSERT_EQ(rc, 0u) << reply;
    // Read the value against the function's name: 1 is the state after a login whose reply carried
    // the policy, 0 the state of the old-style gateway, where the policy request has to fetch the
    // page.
    ASSERT_EQ(Mavlen_API_GetWhetherOldGateWayState(), 1u);
  }
  void LoginWithoutPolicy() {
    auto items = FullItems();
    items.erase("virtual_gateway_ip");
    items.erase("_tail");
    items["mdm_assetcode"] = "0";
    SetAlice(items);
    const auto [rc, reply] = Login(kAliceRequest);
    ASSERT_EQ(rc, 0u) << reply;
    ASSERT_EQ(Mavlen_API_GetWhetherOldGateWayState(), 0u);
  }

  // The request; an online one starts an icon thread, counted.
  std::pair<uint32_t, std::string> Policy() {
    // Login state 1 is an online login. The offline request starts no icon thread, and counting it
    // would leave IconsDone() waiting for a notice that does not come. Counting before the call
    // means the number is never behind the threads already started.
    if (g_stMavlenCTX.ulLoginState.load() == 1) iconThreads_.fetch_add(1);
    return Call(Mavlen_API_GetGatewayPolicy, "");
  }

  static size_t Requests(const std::string& prefix) {
    size_t n = 0;
    // rfind with position 0 can match only at the very start, so this is a prefix test, and the
    // resulting bool adds 0 or 1. The count covers the requests recorded since the last
    // PageRequests(true), which empties the record.
    for (const auto& r : gw_->PageRequests()) n += std::string(r.target.begin(), r.target.end()).rfind(prefix, 0) == 0;
    return n;
  }
  // The "vt" in the path is the vt_name of BaseElements; a policy with another name would ask for
  // its icons elsewhere.
  static size_t IconRequests(const std::string& name) { return Requests("/logo/vt/icon/" + name); }
  // To be called before the policy request, which starts a thread that asks for this page.
  static void ServeAsset() {
    ASSERT_TRUE(gw_->SetPage("GET", "/ioscmd.html",
                             {Body("{\"AssetUserName\":\"a\",\"OSVersion\":\"o\",\"assetNumber\":\"A-1\","
                                   "\"userName\":\"alice\",\"assetTime\":\"t\",\"department\":\"d\","
                                   "\"lastLoginTime\":\"l\"}")}));
  }
  // Pumps the shell first, so notices still waiting are counted too. The number adds up over the
  // whole test, as iconThreads_ does, which is why the two can be compared.
  size_t Refreshes() {
    shell_.Pump();
    size_t n = 0;
    for (const auto& notice : shell_.Notices()) n += notice.text == "{\"msgCode\":\"refreshWorkshop\"}";
    return n;
  }
  // Waits until every icon thread started has sent its notice (its last
  // step) and the web-app table holds `expected` apps.
  bool IconsDone(uint32_t expected) {
    // The table alone would not do as a sign: after a second request it may still hold the right
    // number of apps from the first. With two online requests made, iconThreads_ is 2, so the
    // single notice of the first thread is not enough and the wait goes on.
    return orv::test::Eventually([&] {
      if (Refreshes() < static_cast<size_t>(iconThreads_.load())) return false;
      std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
      // A temporary array that is still set means the table is not final yet, even if the number
      // already fits. Both fields are read under the lock, so they belong to the same moment.
      return g_stMavlenPolicyCfg.pstAppArrayTmp == nullptr && g_stMavlenPolicyCfg.ulAppNum == expected;
    });
  }
  std::string Gateapplist() const { return Stored("/Orvanta/Icon/gateapplist"); }

  ORVANTA_SHELL_FUNCS_S previousShell_{};
  // Atomic because the old-style test calls Policy() from a second thread.
  std::atomic<int> iconThreads_{0};
};

std::string ListLine(const char* name, const char* url, const char* icon) {
  // The icon goes in twice, once as a path under /Orvanta/Icon/ and once as the bare name. Each
  // line ends with a newline, so the expected file is simply the lines joined in policy order.
  return std::string("AppName=") + name + "&nxspAppType=1&nxspAppPath=" + url + "&nxspAppIcon=/Orvanta/Icon/" + icon +
         "&nxsppackageName=&nxspAppIconName=" + icon +
         "&nxspAppDeviceType=phone&nxspAppOpenType=0&nxspAppMsgNumEnable=0&nxspAppSSOEnable=0\n";
}

// A gateway app name holding the list line's separator would rewrite the
// other fields of its line when read back: the app is left out of the
// gateway's list file, the others are written.
TEST_F(GatewayPolicy, AGatewayAppNameHoldingTheSeparatorIsLeftOutOfTheListFile) {
  // The middle name carries an AppPath and an AppIcon field of its own, so splitting its line at
  // the separator would find each of them twice. The apps around it show that the writing goes on
  // after the one left out.
  const std::vector<App> apps = {{"Mail", "https://mail.corp/", "m.png"},
                                 {"Evil&nxspAppPath=appurl://evil&nxspAppIcon=/../../x", "https://evil.corp/", "e.png"},
                                 {"Docs", "http://docs.corp/", "d.jpg"}};
  LoginWithPolicy(PolicyDoc(BaseElements(), apps));
  ServeAsset();
  orv::test::LogTail log;
  ASSERT_EQ(Policy().first, 0u);
  // Three, not two: the app is missing from the list file only, and the table of web apps still
  // takes it.
  ASSERT_TRUE(IconsDone(3));
  EXPECT_EQ(Gateapplist(), ListLine("Mail", "https://mail.corp/", "m.png") + ListLine("Docs", "http://docs.corp/", "d.jpg"));
  EXPECT_NE(log.take().find("AppName holds the separator, the app is left out."), std::string::npos);
}

// Logs go to the gateway: the session id of a whole login (the SDK's and
// the core's lines: the login, the policy request and its threads, the
// tunnel's session update through the SDK's callback, a later policy that
// does not parse) shows only masked.
TEST_F(GatewayPolicy, NoSessionIdInTheLogsOfAWholeLogin) {
  orv::test::LogTail log;
  orv::mavlen::InstallSdkCallbacks();  // as the start-up does
  // The SDK's lines are captured apart from the core's. Both captures start before the login,
  // since that is where the session id first appears.
  orv::test::LogCapture sdkLog;
  LoginWithPolicy(PolicyDoc(BaseElements()));
  ServeAsset();
  ASSERT_EQ(Policy().first, 0u);
  ASSERT_TRUE(IconsDone(3));
  // Waits until the self-defined information thread has reached its hook, so that what it logs on
  // the way there is in the capture before it is read.
  ASSERT_TRUE(orv::test::Eventually([] { return g_selfDefined.Threads().size() == 1; }));
  char user[36] = {};
  char session[36] = {};
  ASSERT_EQ(Mavlen_Main_CopyUserID(user, sizeof user), 0u);
  ASSERT_EQ(Mavlen_Main_CopySessionID(session, sizeof session), 0u);
  // The mask keeps the first four characters and the length, so a very short id would be readable
  // in its own mask and the search for the full id would say little.
  ASSERT_GE(std::strlen(session), 12u);
  // Calls the callback directly, in the place of the tunnel, with the ids of this login; it has to
  // be installed for this, hence the check for null.
  const auto update = Orvanta_API_GetCtx()->pfSessionUpdate.load();
  ASSERT_NE(update, nullptr);
  update(user, session);
  std::string broken = PolicyDoc(BaseElements());
  // 15 is the length of "<gatewaypolicy>", so the text lands right behind the root's opening tag.
  // The unfinished "<x" runs into the next element and breaks the document, while the session id
  // stands near its start, where a log line quoting the document would show it.
  broken.insert(broken.find("<gatewaypolicy>") + 15, std::string("<sessionid>") + session + "</sessionid><x");
  EXPECT_NE(Orvanta_API_ParseAndSavePolicy(broken.data()), 0u);

  const std::string core = log.take();
  EXPECT_EQ(core.find(session), std::string::npos);
  for (const std::string& line : sdkLog.Snapshot()) EXPECT_EQ(line.find(session), std::string::npos) << line;
  // The lines are there, with the id masked.
  const std::string masked = std::string(session, 4) + "...(" + std::to_string(std::strlen(session)) + ")";
  // An id of 32 characters beginning with 3f9a would appear as sessionid[3f9a...(32)]. Without
  // this check an empty log would pass the searches above.
  EXPECT_NE(core.find("sessionid[" + masked + "]"), std::string::npos);
  EXPECT_NE(core.find("Failed to parse policy <?xml"), std::string::npos);
}

TEST_F(GatewayPolicy, NewStyleGatewayDoesThePostLoginWorkAndReplies) {
  LoginWithPolicy(PolicyDoc(BaseElements()));
  ServeAsset();
  // The self-defined information of another user than the account's goes.
  std::snprintf(g_stMavlenAccountCfg.acUserName, sizeof g_stMavlenAccountCfg.acUserName, "bob");
  std::filesystem::create_directories(home_ + "/cfg/selfdefinedinfo");
  // Set to 1 so that the 0 found after the request is the request's own doing.
  g_iLoginCfgChanged.store(1);
  g_eOrvanta_Status.store(ORVANTA_STATUS_IN_WORKSPACE);
  // Empties the record of page requests, so the counts below leave out what the login asked for.
  gw_->PageRequests(true);

  const auto [rc, reply] = Policy();
  ASSERT_EQ(rc, 0u);
  // The policy has navigation apps but none matches the first page, so the name is AppCenter; the
  // same elements without apps give NoticeCenter in the edge cases below.
  EXPECT_EQ(reply, BaseReply(0, "alice@corp.example", "0", "AppCenter"));
  EXPECT_TRUE(orv::platform::readJson(reply).has_value()) << reply;
  EXPECT_EQ(Requests(kPolicyPage), 0u) << "the login reply carried the policy";
  EXPECT_EQ(g_iLoginCfgChanged.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(home_ + "/cfg/selfdefinedinfo"));
  EXPECT_EQ(Plain("/Orvanta/sdcardAccountDomain"), "corp");
  EXPECT_STREQ(g_stMavlenAccountCfg.acUserName, "alice");

  // The gateway's web apps in the list file, in policy order.
  EXPECT_EQ(Gateapplist(), ListLine("Mail", "https://mail.corp/", "flaky-m.png") +
                               ListLine("Wiki", "https://wiki.corp/", "w.gif") +
                               ListLine("Docs", "http://docs.corp/", "d.jpg"));
  // One icon request per web app, two when the first fails; the table of
  // web apps and the notice once the thread is done.
  ASSERT_TRUE(IconsDone(3));
  EXPECT_EQ(IconRequests("flaky-m.png"), 2u);
  EXPECT_EQ(IconRequests("w.gif"), 1u);
  EXPECT_EQ(IconRequests("d.jpg"), 1u);
  // Phone has a native address and Blank has none, so neither is a web app and their icons must
  // not be asked for.
  EXPECT_EQ(IconRequests("p.png") + IconRequests("b.png"), 0u);
  {
    // The lock covers the use of the result as well as the lookup, because the entry belongs to
    // the shared table, which a thread may replace.
    std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
    MAVLEN_APP_INFO_S* wiki = Mavlen_API_GetWebAppInfoByName("Wiki");
    ASSERT_NE(wiki, nullptr);
    EXPECT_EQ(std::string(wiki->aucIconPath), home_ + "/Orvanta/Icon/w.gif");
    EXPECT_EQ(Mavlen_API_GetWebAppInfoByName("Phone"), nullptr);
  }
  EXPECT_EQ(Refreshes(), 1u);
  // The workspace is shown and the welcome URL is not a web page.
  EXPECT_EQ(g_shownNotifications.load(), 1);

  // The asset information, the Wi-Fi and the self-defined information hooks
  // each on a thread of its own, the installed-app list reloaded here.
  // The asset thread runs beside the icons': awaited, then counted.
  EXPECT_TRUE(orv::test::Eventually([this] { return Stored("/cfg/assetinfo") != "<missing>"; }))
      << "the asset information stored";
  EXPECT_EQ(Requests("/ioscmd.html?DeviceID=dev-1&ioscmd=GetOneAssetInfo"), 1u);
  ASSERT_TRUE(orv::test::Eventually([] { return g_wifi.Threads().size() == 1 && g_selfDefined.Threads().size() == 1; }));
  EXPECT_NE(g_wifi.Threads()[0], std::this_thread::get_id());
  EXPECT_NE(g_selfDefined.Threads()[0], std::this_thread::get_id());
  ASSERT_EQ(g_restore.Threads().size(), 1u);
  EXPECT_EQ(g_restore.Threads()[0], std::this_thread::get_id());

  // The mail-server rules of the policy.
  const MAVLEN_GATEWAY_RULES_S rules = Mavlen_GetGatewayRule();
  ASSERT_EQ(rules.ulNum, 1u);
  ASSERT_NE(rules.pstRules, nullptr);
  EXPECT_EQ(rules.pstRules[0].ulSMTPPort, 587u);
  EXPECT_EQ(rules.pstRules[0].ulServerType, 4u);

  // The keep-alive thread runs on the policy's interval.
  const size_t before = Requests("/mavlenlogin.html?&UserID=");
  // One second more than the 45 of keeplivetimer, so one interval is sure to run out. The count
  // before is taken because earlier requests may already have the same prefix.
  rt_.main().advance(46s);
  EXPECT_GT(Requests("/mavlenlogin.html?&UserID="), before);

  {
    // No notification outside the workspace or for a web welcome page.
    struct Case {
      uint32_t state;
      const char* url;
      // The total since the start of the test, not the number for this case. The request above has
      // already shown one, so the first two cases stay at 1; the third adds one because "docs" is
      // not a web address and the workspace is shown.
      int shown;
    } cases[] = {{0, "null", 1}, {ORVANTA_STATUS_IN_WORKSPACE, "https://docs.corp/", 1},
                 {ORVANTA_STATUS_IN_WORKSPACE, "docs", 2}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url);
      g_eOrvanta_Status.store(c.state);
      {
        // The welcome address is part of the saved policy record, which is rewritten under the
        // parse lock, so the test takes the same lock for its change.
        std::lock_guard parse(g_mtMavlenPolicyParse);
        std::snprintf(g_stMavlenPolicyCfgSave.acWelcomeUrl, sizeof g_stMavlenPolicyCfgSave.acWelcomeUrl, "%s", c.url);
      }
      ASSERT_EQ(Policy().first, 0u);
      // Waits for the icon thread of this round before the next one changes the records.
      ASSERT_TRUE(IconsDone(3));
      EXPECT_EQ(g_shownNotifications.load(), c.shown);
    }
  }
}

TEST_F(GatewayPolicy, OldStyleGatewayFetchesThePolicyAndTriesOnceMoreOnMinusFour) {
  LoginWithoutPolicy();
  ServeAsset();
  int certCalls = 0;
  static int* calls = nullptr;
  calls = &certCalls;
  // A function with captures would not convert to the plain pointer the hook takes. The static
  // pointer can be used without a capture, and the unary plus forces the conversion.
  g_funcApplyAndSetCert.store(+[]() -> uint32_t {
    ++*calls;
    return 0;
  });
  Elements elements = BaseElements();
  elements.emplace_back("applycert_online_enable", "1");
  elements.emplace_back("mdm", "0");  // the later element wins: no MDM, the UUID becomes the device id
  // An empty answer is -4: the one extra try of the process gets the policy.
  ASSERT_TRUE(gw_->SetPage("GET", kPolicyPage, {Body(""), Body(PolicyDoc(elements))}));
  // Without a device id, and with MDM off in this policy, the request has to put the UUID in its
  // place; with an id already set the change would not show.
  Mavlen_Main_SetDeviceID("");
  {
    std::lock_guard guard(Orvanta_API_GetCtx()->lock);
    // Given the old id on purpose, so the uuid-7 found later in the SDK's configuration can only
    // have been put there by the request. The lock is the one that guards the context.
    Orvanta_API_GetCtx()->pstRuntimeConfig->mainAppDeviceId = "dev-1";
  }
  gw_->PageRequests(true);

  std::atomic<bool> done{false};
  std::pair<uint32_t, std::string> result;
  // The extra try waits on a clock that this thread moves, so the request has to run beside it;
  // called here, it would wait for an advance that cannot happen.
  EXPECT_TRUE(orv::platform::detachThread("policy-request", [&] {
    result = Policy();
    // Stored last: the result is a plain pair, and the atomic flag is what makes it readable for
    // the thread that sees true.
    done.store(true);
  }));
  rt_.main().advance(1s);  // the second by which the extra try waits
  ASSERT_TRUE(orv::test::Eventually([&] { return done.load(); }));
  ASSERT_EQ(result.first, 0u);
  EXPECT_EQ(Requests(kPolicyPage), 2u);
  EXPECT_EQ(g_orvanta_GetandSaveCurrentPolicyAgain.load(), 0u);
  // One call although the page was asked for twice: the empty first answer does not apply for a
  // certificate.
  EXPECT_EQ(certCalls, 1);
  EXPECT_EQ(g_stMavlenPolicyCfgSave.ulApplycertOnlineEnable, 1u);
  char device[64] = {};
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  EXPECT_STREQ(device, "uuid-7");
  const auto runtime = Orvanta_SDK_Config_CopyRuntimeConfig();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->mainAppDeviceId, "uuid-7") << "handed to the SDK";
  // No MDM now: access check and app store follow it.
  std::string expected = BaseReply(0, "alice@corp.example", "0", "AppCenter");
  for (const char* key : {"\"accesscheckEn\":\"1\"", "\"appStoreEn\":\"1\""}) {
    std::string off = key;
    // Each key text ends in the digit and a quote, so the character at size minus 2 is the digit:
    // "appStoreEn":"1" becomes "appStoreEn":"0".
    off.replace(off.size() - 2, 1, "0");
    expected.replace(expected.find(key), std::strlen(key), off);
  }
  EXPECT_EQ(result.second, expected);
  EXPECT_EQ(Gateapplist(), ListLine("Mail", "https://mail.corp/", "flaky-m.png") +
                               ListLine("Wiki", "https://wiki.corp/", "w.gif") +
                               ListLine("Docs", "http://docs.corp/", "d.jpg"));
  ASSERT_TRUE(IconsDone(3));

  // The extra try is spent: a second -4 answers from the saved policy and
  // saves no list.
  ASSERT_TRUE(kvy_remove((home_ + "/Orvanta/Icon/gateapplist").c_str()) == 0 || Gateapplist() == "<missing>");
  ASSERT_TRUE(gw_->SetPage("GET", kPolicyPage, {Body("")}));
  gw_->PageRequests(true);
  // Called on this thread now: with no extra try left, nothing waits for the clock.
  const auto [rc, reply] = Policy();
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(Requests(kPolicyPage), 1u);
  EXPECT_EQ(Gateapplist(), "<missing>");
}

// The edge cases of the request after one login: each case changes the
// state in memory, the next starts from the state after the login again.
TEST_F(GatewayPolicy, EdgeCasesOfTheReply) {
  // Without navigation apps the saved policy has no welcome page: the
  // defaults for (1, 2) are stored.
  LoginWithPolicy(PolicyDoc(BaseElements(), {}));
  ASSERT_EQ(Policy(), std::make_pair(0u, BaseReply()));
  // Read back from the file, because the reply alone would not show that the default welcome page
  // was also saved.
  MAVLEN_POLICY_CFG_SAVE_S stored{};
  ASSERT_EQ(Mavlen_PolicyConfigSaveRead((home_ + "/Orvanta/config/policysave").c_str(), &stored), 0u);
  EXPECT_STREQ(stored.acWelcomeName, "NoticeCenter");
  EXPECT_STREQ(stored.acWelcomeUrl, "null");
  // The reader allocates the SSID list and leaves it to the caller; free accepts the null of an
  // empty list.
  std::free(stored.pstSsidArray);
  ASSERT_TRUE(IconsDone(0));
  // The state each case returns to. The live policy holds a mutex, so it is not copied as a whole;
  // the cases change just its e-mail address and its secure-mail switch, which are put back one by
  // one.
  const MAVLEN_POLICY_CFG_SAVE_S saved = g_stMavlenPolicyCfgSave;
  const MAVLEN_GATEWAY_CFG_S gateway = g_stMavlenGatewayCfg;
  char liveEmail[256];
  std::memcpy(liveEmail, g_stMavlenPolicyCfg.acEmailAddr, sizeof liveEmail);
  // Replaces the first match in a copy of the text. The part looked for must be there: otherwise
  // find gives npos and replace throws, which stops a case from comparing with an unchanged reply
  // by mistake.
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  auto welcome = [](uint32_t page, uint32_t workspacePage) {
    return [=] {
      // The name is emptied because a welcome page that is already set stays as it is; the default
      // for the two page numbers is chosen for an empty name. The numbers are captured by value,
      // since the function runs long after this call has returned.
      g_stMavlenPolicyCfgSave.acWelcomeName[0] = '\0';
      g_stMavlenPolicyCfgSave.ulWelcomePage = page;
      g_stMavlenPolicyCfgSave.ulWelcomeOrvantaPage = workspacePage;
    };
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string reply;
  };
  // A case changes records in memory and expects BaseReply with just the keys that follow from the
  // change, so a side effect on another key fails it too. In the third case the first page is 0,
  // and the name becomes AppCenter although the workspace page is still the 2 that gives
  // NoticeCenter with 1.
  const Case cases[] = {
      {"welcome page (1, 2)", welcome(1, 2), BaseReply()},
      {"welcome page (1, 3)", welcome(1, 3), with(BaseReply(), "NoticeCenter", "DocumentManager")},
      {"welcome page (0, 2)", welcome(0, 2),
       with(with(BaseReply(), "NoticeCenter", "AppCenter"), "\"welcomePage\":\"1\"", "\"welcomePage\":\"0\"")},
      {"a welcome page of the policy stays",
       [] {
         std::snprintf(g_stMavlenPolicyCfgSave.acWelcomeName, 288, "Docs");
         std::snprintf(g_stMavlenPolicyCfgSave.acWelcomeUrl, 592, "http://docs.corp/");
         std::snprintf(g_stMavlenPolicyCfgSave.acWelcomeIcon, 256, "d.jpg");
       },
       with(BaseReply(), "\"welcomeName\":\"NoticeCenter\",\"welcomeUrl\":\"null\",\"welcomeIcon\":\"null\"",
            "\"welcomeName\":\"Docs\",\"welcomeUrl\":\"http://docs.corp/\",\"welcomeIcon\":\"d.jpg\"")},
      {"no gateway address",
       [] {
         MAVLEN_GATEWAY_CFG_S& g = g_stMavlenGatewayCfg;
         g.acInternetDomAddress[0] = g.acInternetAddress[0] = g.acIntranetDomAddress[0] = g.acIntranetAddress[0] = '\0';
         // 5 and 6 cannot come from the MDM switch, which gives 0 or 1. Seeing them in the reply
         // shows that without a gateway address the saved values are passed on as they are.
         g_stMavlenPolicyCfgSave.ulAccessCheckEn = 5;
         g_stMavlenPolicyCfgSave.ulAppStoreEn = 6;
       },
       with(with(with(BaseReply(), "\"accesscheckEn\":\"1\"", "\"accesscheckEn\":\"5\""), "\"appStoreEn\":\"1\"",
                 "\"appStoreEn\":\"6\""),
            "\"securePlatformEn\":\"1\"", "\"securePlatformEn\":\"0\"")},
      {"MDM without device id", [] { Mavlen_Main_SetDeviceID(""); }, BaseReply(0, "alice@corp.example", "1")},
      {"MDM off without device id",
       [] {
         // An empty id alone gives mdmconfigInstall 1 in the case above. With MDM off as well it
         // stays 0, and access check and app store go to 0 with the switch.
         Mavlen_Main_SetDeviceID("");
         g_stMavlenPolicyCfgSave.ulMdmEnable = 0;
       },
       with(with(BaseReply(), "\"accesscheckEn\":\"1\"", "\"accesscheckEn\":\"0\""), "\"appStoreEn\":\"1\"",
            "\"appStoreEn\":\"0\"")},
      {"mail encryption policy changed", [] { g_ulMailEncryptPolicyChanged.store(1); }, BaseReply(-103)},
      {"changed, secure mail off",
       [] {
         g_ulMailEncryptPolicyChanged.store(1);
         // With secure mail on, the same flag gives errorCode -103. The live policy's switch
         // decides this, while the reply's secureMailEn still shows the 1 of the saved record.
         g_stMavlenPolicyCfg.ulSecureMailEn = 0;
       },
       BaseReply()},
      {"no e-mail address", [] { g_stMavlenPolicyCfg.acEmailAddr[0] = '\0'; }, "<no reply>"},
      {"quote in the e-mail address", [] { std::snprintf(g_stMavlenPolicyCfg.acEmailAddr, 256, "o\"hara@corp"); },
       BaseReply(0, "o\\\"hara@corp")},
      {"simple lock set without auto lock",
       [] {
         // The set value counts only with the switch on: 1 gives 0 here, and 1 in the next case,
         // where the switch is left as the policy set it. The last case shows that 7 becomes 0
         // even then.
         g_stMavlenPolicyCfgSave.ulSimpleLockOrvantaSet = 1;
         g_stMavlenPolicyCfgSave.ulSimpleLockOrvantaEn = 0;
       },
       with(BaseReply(), "\"SimpleLockOrvantaSet\":\"2\"", "\"SimpleLockOrvantaSet\":\"0\"")},
      {"simple lock set 1",
       [] { g_stMavlenPolicyCfgSave.ulSimpleLockOrvantaSet = 1; },
       with(BaseReply(), "\"SimpleLockOrvantaSet\":\"2\"", "\"SimpleLockOrvantaSet\":\"1\"")},
      {"simple lock set 7",
       [] { g_stMavlenPolicyCfgSave.ulSimpleLockOrvantaSet = 7; },
       with(BaseReply(), "\"SimpleLockOrvantaSet\":\"2\"", "\"SimpleLockOrvantaSet\":\"0\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const auto [rc, reply] = Policy();
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(reply, c.reply);
    if (reply != "<no reply>") {
      EXPECT_TRUE(orv::platform::readJson(reply).has_value()) << reply;
    }
    ASSERT_TRUE(IconsDone(0));
    // Comes after the wait for the icon thread, so no thread of the finished request meets a
    // record halfway through its reset. A new case that changes anything beyond what is put back
    // here must add its own reset, or the cases after it start from a changed state.
    Mavlen_API_SetPolicyConfigSave(&saved);
    g_stMavlenGatewayCfg = gateway;
    std::memcpy(g_stMavlenPolicyCfg.acEmailAddr, liveEmail, sizeof liveEmail);
    g_stMavlenPolicyCfg.ulSecureMailEn = 1;
    g_ulMailEncryptPolicyChanged.store(0);
    Mavlen_Main_SetDeviceID("dev-1");
  }
  // Missing out pointers.
  char* reply = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Mavlen_API_GetGatewayPolicy(nullptr, 0, nullptr, &length), 1u);
  EXPECT_EQ(Mavlen_API_GetGatewayPolicy(nullptr, 0, &reply, nullptr), 1u);
}

TEST_F(GatewayPolicy, OfflineLoginFetchesAndSavesNothingButTheAccount) {
  LoginWithPolicy(PolicyDoc(BaseElements()));
  ASSERT_EQ(Policy().first, 0u);
  ASSERT_TRUE(IconsDone(3));
  // The online request's other threads are done too, or their late work
  // would read as the offline request's: the asset request and both hooks.
  ASSERT_TRUE(orv::test::Eventually([] {
    return Requests("/ioscmd.html?DeviceID=dev-1&ioscmd=GetOneAssetInfo") >= 1 && g_wifi.Threads().size() == 1 &&
           g_selfDefined.Threads().size() == 1;
  })) << "asset requests " << Requests("/ioscmd.html") << ", Wi-Fi hooks " << g_wifi.Threads().size()
      << ", self-defined hooks " << g_selfDefined.Threads().size();
  // Removes the list the online request wrote, so a file found after the offline request would
  // have to be the offline request's.
  kvy_remove((home_ + "/Orvanta/Icon/gateapplist").c_str());
  ASSERT_EQ(Gateapplist(), "<missing>");
  // State 0 is the offline login. It also tells Policy() not to count an icon thread.
  g_stMavlenCTX.ulLoginState.store(0);
  Mavlen_API_SetWhetherOldGateWayState(0);  // even an old-style gateway is not asked
  g_iLoginCfgChanged.store(1);
  g_wifi.Clear();
  gw_->PageRequests(true);
  // Differs from the 300 in the policy document, so the 77 in the reply shows that the saved
  // record was used and not a policy read again. The waits above have ended the threads that could
  // be using the record.
  g_stMavlenPolicyCfgSave.ulLockTime = 77;

  const auto [rc, reply] = Policy();
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(reply, [] {
    std::string r = BaseReply(0, "alice@corp.example", "0", "AppCenter");
    // 23 is the length of "lockOrvantaTime":"300" with its quotes, so the whole pair is replaced
    // by the shorter one.
    r.replace(r.find("\"lockOrvantaTime\":\"300\""), 23, "\"lockOrvantaTime\":\"77\"");
    return r;
  }());
  EXPECT_EQ(g_iLoginCfgChanged.load(), 0);
  EXPECT_EQ(Gateapplist(), "<missing>");
  // The Wi-Fi hook runs after an offline login too. Waiting for it gives the request's thread work
  // time to start before the list of page requests is read.
  ASSERT_TRUE(orv::test::Eventually([] { return g_wifi.Threads().size() == 1; }));
  std::vector<std::string> asked;
  for (const auto& r : gw_->PageRequests()) asked.push_back(r.method + " " + r.path + "?" + r.query);
  EXPECT_TRUE(asked.empty()) << "no fetch, icon or asset request: " << ::testing::PrintToString(asked);
  EXPECT_EQ(Plain("/Orvanta/sdcardAccount"), "alice");
}

// Policy requests while another thread parses policies (as the offline
// re-login does) and a third looks web apps up: the icon threads the requests
// start take the entries the parses replace.
TEST_F(GatewayPolicy, RequestsBesideAPolicyParseLoopAndLookups) {
  const std::string doc = PolicyDoc(BaseElements());
  LoginWithPolicy(doc);
  ASSERT_EQ(Policy().first, 0u);
  ASSERT_TRUE(IconsDone(3));  // the icons are on disk from here on
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread parser([&] {
    while (!done.load()) {
      // A new copy for each round, because the parser takes a writable buffer and the next round
      // needs the document as it was.
      std::string copy = doc;
      if (Orvanta_API_ParseAndSavePolicy(copy.data()) != 0) wrong.fetch_add(1);
    }
  });
  std::thread lookups([&] {
    while (!done.load()) {
      std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
      // A miss is not counted as wrong, since the table may be between two contents. What must not
      // happen is an entry whose name and address do not belong together, so the lock is held
      // until the address has been compared.
      if (const MAVLEN_APP_INFO_S* app = Mavlen_API_GetWebAppInfoByName("Wiki")) {
        if (std::strcmp(app->aucPath, "https://wiki.corp/") != 0) wrong.fetch_add(1);
      }
    }
  });
  for (int i = 0; i < 4; ++i) {
    const auto [rc, reply] = Policy();
    EXPECT_EQ(rc, 0u);
    EXPECT_TRUE(orv::platform::readJson(reply).has_value()) << reply;
  }
  // Both loops end on this flag alone, so it has to be set before the joins. The count of wrong
  // results is read after them, when it can no longer change.
  done.store(true);
  parser.join();
  lookups.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(IconRequests("w.gif"), 1u) << "an icon on disk is not fetched again";
}

// The requests that change or save the saved policy record while another
// thread rewrites it under the parse lock, as a reload from its file (the
// login's, the settings request's) or a policy parse (the offline
// re-login's) does: a rewrite between a request's change and its save would
// put the old texts back into the file, or free the SSID list being saved.
TEST_F(GatewayPolicy, RequestsUsingTheSavedPolicyBesideRewritesOfIt) {
  const std::string doc = PolicyDoc(BaseElements());
  LoginWithPolicy(doc);
  ASSERT_EQ(Policy().first, 0u);
  ASSERT_TRUE(IconsDone(3));
  const std::string file = home_ + "/Orvanta/config/policysave";
  auto fileRecord = [&file] {
    MAVLEN_POLICY_CFG_SAVE_S p{};
    EXPECT_EQ(Mavlen_PolicyConfigSaveRead(file.c_str(), &p), 0u);
    // The list is freed before the record is returned, so a caller may use the other fields of the
    // copy but not pstSsidArray.
    std::free(p.pstSsidArray);
    return p;
  };
  auto reload = [] { Mavlen_API_PolicyConfigSaveInit(); };
  auto parse = [&doc] {
    std::string copy = doc;
    EXPECT_EQ(Orvanta_API_ParseAndSavePolicy(copy.data()), 0u);
  };
  struct Case {
    const char* name;
    std::function<void(int round)> request;
    std::function<void()> beside;  // the other thread's rewrite, repeated
  };
  const Case cases[] = {
      {"the welcome page chosen",
       [&](int round) {
         // Round 0 picks Wiki, round 1 Mail, and so on, so two rounds in a row expect different
         // texts in the file. An old text put back by the other thread would therefore fail the
         // comparison.
         const App& app = kApps[round % 2 == 0 ? 1 : 0];
         const auto [rc, reply] = Call(Mavlen_API_SetWelcomeName, std::string("welcomeName=") + app.name);
         EXPECT_EQ(rc, 0u) << reply;
         // The file holds the name with its own app's address.
         const MAVLEN_POLICY_CFG_SAVE_S p = fileRecord();
         EXPECT_STREQ(p.acWelcomeName, app.name);
         EXPECT_STREQ(p.acWelcomeUrl, app.url);
       },
       reload},
      {"the policy request of another user than the account's",
       [&](int) {
         // Set again in each round, because the request turns the name back into alice and the
         // next round would otherwise not take the path for another user.
         std::snprintf(g_stMavlenAccountCfg.acUserName, sizeof g_stMavlenAccountCfg.acUserName, "bob");
         const auto [rc, reply] = Policy();
         EXPECT_EQ(rc, 0u);
         EXPECT_TRUE(orv::platform::readJson(reply).has_value()) << reply;
         EXPECT_STREQ(g_stMavlenAccountCfg.acUserName, "alice");
         ASSERT_TRUE(IconsDone(3));
         // 300 is the lock time of the policy; another number would mean that the file was written
         // from a record caught in the middle of a rewrite.
         EXPECT_EQ(fileRecord().ulLockTime, 300u);
       },
       reload},
      {"a login on a device without id",
       [&](int) {
         // Emptied in each round and set again after the login, so every login here starts without
         // an id, whatever the round before has left.
         Mavlen_Main_SetDeviceID("");
         const auto [rc, reply] = Login(kAliceRequest);
         EXPECT_EQ(rc, 0u) << reply;
         Mavlen_Main_SetDeviceID("dev-1");
       },
       parse},
  };
  constexpr int kRounds = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> done{false};
    // One rewriting thread lasts through all rounds of its case and is joined before the next case
    // starts, so a reload loop and a parse loop do not overlap.
    std::thread beside([&] {
      while (!done.load()) c.beside();
    });
    for (int round = 0; round < kRounds; ++round) c.request(round);
    done.store(true);
    beside.join();
  }
}

// ---- Gateway settings ----

class GatewaySettings : public GatewayPolicy {
 protected:
  // A settings test starts from a finished login whose policy has no navigation apps, so the
  // gateway record already holds gw.test and alice's e-mail address. base_ keeps that record for
  // tests that go back to it; the log level is kept because it is shared by the whole process.
  void SetUp() override {
    GatewayPolicy::SetUp();
    LoginWithPolicy(PolicyDoc(BaseElements(), {}));
    base_ = g_stMavlenGatewayCfg;
    logLevel_ = Orvanta_API_GetLoglevel();
  }
  void TearDown() override {
    Orvanta_API_SetLoglevel(logLevel_);
    {
      // The handed-over account is read elsewhere under this lock. Its password is on the heap, so
      // it is freed, and the pointer is set to null so that a later free does not meet it again.
      std::lock_guard lk(g_mtThirdPartInfo);
      g_ulIsPullByThirdPart.store(0);
      g_acThirdPartUserName[0] = g_acThirdPartUrlScheme[0] = '\0';
      std::free(g_pcThirdPartPassword);
      g_pcThirdPartPassword = nullptr;
    }
    GatewayPolicy::TearDown();
  }
  std::string GatewayFile() const { return home_ + "/Orvanta/config/gateway"; }
  // Reads the file anew on each call, so a check against it shows what was written and not what is
  // in memory.
  MAVLEN_GATEWAY_CFG_S FileRecord() const {
    MAVLEN_GATEWAY_CFG_S g{};
    EXPECT_EQ(Mavlen_GatewayConfigRead(GatewayFile().c_str(), &g), 0u);
    return g;
  }
  static std::pair<uint32_t, std::string> Save(const std::string& param) {
    return Call(Mavlen_API_SaveGateway, param);
  }
  // The settings reply parsed; fails the test when it is not strict JSON.
  static orv::platform::Value Get(const std::string& param = "language=EN") {
    const auto [rc, reply] = Call(Mavlen_API_GetGateway, param);
    EXPECT_EQ(rc, 0u);
    auto value = orv::platform::readJson(reply);
    EXPECT_TRUE(value.has_value()) << reply;
    // An empty value stands in for a reply that does not parse, so the test fails on the line
    // above instead of reading an optional without a value.
    return value.value_or(orv::platform::Value());
  }
  MAVLEN_GATEWAY_CFG_S base_{};
  int32_t logLevel_ = 0;
};

TEST_F(GatewaySettings, AddressesAreSplitIntoTheRecordAndShownBack) {
  // A host of digits and dots goes into the address field, another into the domain field. Without
  // a colon the port is 443, and 443 is left out when shown: gw.corp:443 comes back as gw.corp. A
  // port of six digits, above 65535 or with a letter drops the whole address, while "host:" keeps
  // the host with port 0.
  struct Case {
    const char* value;
    const char* ip;
    const char* domain;
    uint32_t port;
    const char* shown;  // the address text of "mavlen_getGateWay"
  } cases[] = {
      {"gw.corp", "", "gw.corp", 443, "gw.corp"},
      {"10.0.0.1:8443", "10.0.0.1", "", 8443, "10.0.0.1:8443"},
      {"10.0.0.1:65535", "10.0.0.1", "", 65535, "10.0.0.1:65535"},
      {"gw.corp:443", "", "gw.corp", 443, "gw.corp"},
      {"10.0.0.1:123456", "", "", 0, ""},
      {"10.0.0.1:70000", "", "", 0, ""},
      {"10.0.0.1:84a", "", "", 0, ""},
      {"host:", "", "host", 0, "host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Reset in each round, so the 1 below comes from this save. The intranet address is the same
    // in all cases and must survive even when the internet address is dropped.
    g_ulHadSaveGateway.store(0);
    const auto [rc, reply] = Save(std::string("internetAddress=") + c.value + "&nxspintranetAddress=in.corp:8080");
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(reply, "<no reply>");
    EXPECT_EQ(g_ulHadSaveGateway.load(), 1u);
    // The list holds a copy of the record in memory and one read from the file, so each check
    // covers both.
    for (const MAVLEN_GATEWAY_CFG_S& g : {g_stMavlenGatewayCfg, FileRecord()}) {
      EXPECT_STREQ(g.acInternetAddress, c.ip);
      EXPECT_STREQ(g.acInternetDomAddress, c.domain);
      EXPECT_EQ(g.ulInternetPort, c.port);
      EXPECT_STREQ(g.acIntranetDomAddress, "in.corp");
      EXPECT_EQ(g.ulIntranetPort, 8080u);
      EXPECT_EQ(g.ulIntranetEnable, 1u);
      EXPECT_EQ(g.ulKvyAuth, 1u);
    }
    char internet[134];
    char intranet[134];
    ASSERT_EQ(Mavlen_SetIpAndPorttoUI(internet, sizeof internet, intranet, sizeof intranet), 0u);
    EXPECT_STREQ(internet, c.shown);
    EXPECT_STREQ(intranet, "in.corp:8080");
    const auto got = Get();
    EXPECT_EQ(got["internetAddress"].asString(), c.shown);
    EXPECT_EQ(got["internetPort"].asString(), std::to_string(c.port));
  }
  // Without any address the tunnel authentication stays off.
  ASSERT_EQ(Save("domainName=corp").first, 0u);
  EXPECT_EQ(g_stMavlenGatewayCfg.ulKvyAuth, 0u);
  EXPECT_STREQ(g_stMavlenGatewayCfg.acInternetDomAddress, "");
  // An empty parameter is accepted, whereas a null one is refused with 1 below.
  EXPECT_EQ(Save("").first, 0u);
  char* reply = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Mavlen_API_SaveGateway(nullptr, 0, &reply, &length), 1u);
}

TEST_F(GatewaySettings, ChangedAddressesMarkTheLoginConfigurationChanged) {
  struct Case {
    const char* name;
    std::string param;
    // The expected flag after the save. A new port alone leaves it at 0, and so does a request
    // without any address. A new domain sets it when the e-mail address stays the same, but not
    // when the e-mail address changes with it.
    int32_t changed;
  } cases[] = {
      {"same gateway", "internetAddress=gw.test", 0},
      {"same gateway, other port", "internetAddress=gw.test:9443", 0},
      {"new intranet domain", "internetAddress=gw.test&nxspintranetAddress=in.corp", 1},
      {"new internet address", "internetAddress=10.1.1.1", 1},
      {"new e-mail and new domain", "internetAddress=other.corp&nxspemailAddress=new@corp.example&nxspx=1", 0},
      {"same e-mail and new domain", "internetAddress=other.corp&nxspemailAddress=alice@corp.example&nxspx=1", 1},
      {"no address", "domainName=corp", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each save overwrites the record, so without this a case would be compared with the address
    // of the case before it. The flag is cleared for the same reason: a save sets it but the next
    // case must start at 0.
    g_stMavlenGatewayCfg = base_;
    g_iLoginCfgChanged.store(0);
    ASSERT_EQ(Save(c.param).first, 0u);
    EXPECT_EQ(g_iLoginCfgChanged.load(), c.changed);
  }
}

TEST_F(GatewaySettings, EmailAddressOriginAndLength) {
  ASSERT_STREQ(base_.acEmailAddress, "alice@corp.example");
  // 256 characters: the strict JSON refusal, nothing stored.
  const std::string before = Stored("/Orvanta/config/gateway");
  // One character too many: the field has room for 255 and the terminator. The request also names
  // a new internet address, so the unchanged file shows that the save is refused as a whole and
  // not just the e-mail part.
  const auto [rc, reply] =
      Save("internetAddress=new.corp&nxspemailAddress=" + std::string(256, 'e') + "&nxspmailEn=1");
  EXPECT_EQ(rc, 1u);
  EXPECT_EQ(reply, "{\"errorCode\":-99}");
  EXPECT_TRUE(orv::platform::readJson(reply).has_value());
  EXPECT_EQ(Stored("/Orvanta/config/gateway"), before);

  // 255 characters are the user's own: origin 0, in memory at once.
  const std::string longest(255, 'f');
  ASSERT_EQ(Save("internetAddress=gw.test&nxspemailAddress=" + longest + "&nxspmailEn=1").first, 0u);
  EXPECT_EQ(std::string(FileRecord().acEmailAddress), longest);
  EXPECT_EQ(FileRecord().ulUIMailAddressCfgFlag, 0u);
  EXPECT_EQ(std::string(g_stMavlenGatewayCfg.acEmailAddress), longest);

  // An empty address keeps one the gateway set, not one the user set.
  struct Case {
    uint32_t origin;
    const char* kept;
  } cases[] = {{1, "gw@corp.example"}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    std::snprintf(g_stMavlenGatewayCfg.acEmailAddress, 256, "gw@corp.example");
    g_stMavlenGatewayCfg.ulUIMailAddressCfgFlag = c.origin;
    ASSERT_EQ(Save("internetAddress=gw.test&nxspemailAddress=&nxspmailEn=1").first, 0u);
    EXPECT_STREQ(FileRecord().acEmailAddress, c.kept);
    // The origin ends at 1 in both cases, also where the user's own address was dropped.
    EXPECT_EQ(FileRecord().ulUIMailAddressCfgFlag, 1u);
  }
}

TEST_F(GatewaySettings, SwitchesAndLogLevel) {
  // The full save: numbers, the domain name cut to 63, the switches.
  ASSERT_EQ(Save("internetAddress=gw.test&nxsppasswordLock=3&nxspautoLock=4&nxsploginMode=5&nxspencryptMode=6"
                 "&nxspdomainName=" +
                 std::string(70, 'd') +
                 "&nxspautoRepairProfile=1&nxspmailEn=1&nxspbrowserEn=2&nxspcalendarEn=3&nxsplogLevelEn=1")
                .first,
            0u);
  const MAVLEN_GATEWAY_CFG_S g = FileRecord();
  EXPECT_EQ(std::vector<uint32_t>({g.ulPasswordLock, g.ulAutoLock, g.ulLoginMode, g.ulEncryptMode, g.ulMailEn,
                                   g.ulBrowserEn, g.ulCalendarEn, g.ulLogLevelEn}),
            std::vector<uint32_t>({3, 4, 5, 6, 1, 2, 3, 1}));
  EXPECT_EQ(std::string(g.acDomainName), std::string(63, 'd'));
  EXPECT_EQ(g_stMavlenGatewayCfg.ulAutoRepairProfile, 1u);
  EXPECT_EQ(g.ulWhetherOldGateWayState, 1u) << "carried over from memory";
  EXPECT_EQ(Orvanta_API_GetLoglevel(), 4);

  // The switch maps to two log levels: 1 gives level 4, anything else level 2. "yes" is not a
  // number and counts as 0.
  struct Level {
    const char* value;
    uint32_t enabled;
    int32_t level;
  } levels[] = {{"0", 0, 2}, {"1", 1, 4}, {"yes", 0, 2}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.value);
    // 7 is neither of the two expected levels, so a save that leaves the level alone is noticed.
    // It is set again before the second request, which must reach the same result through its own
    // code.
    Orvanta_API_SetLoglevel(7);
    ASSERT_EQ(Save(std::string("internetAddress=gw.test&nxsplogLevelEn=") + l.value + "&nxspx=1").first, 0u);
    EXPECT_EQ(FileRecord().ulLogLevelEn, l.enabled);
    EXPECT_EQ(Orvanta_API_GetLoglevel(), l.level);
    Orvanta_API_SetLoglevel(7);
    ASSERT_EQ(Call(Mavlen_API_SaveDebugEn, std::string("logLevelEn=") + l.value + "&nxspx=1").first, 0u);
    EXPECT_EQ(FileRecord().ulLogLevelEn, l.enabled);
    EXPECT_EQ(g_stMavlenGatewayCfg.ulLogLevelEn, l.enabled);
    EXPECT_EQ(Orvanta_API_GetLoglevel(), l.level);
  }

  // The single-switch saves rewrite the file from the file: the rest of the
  // file stays although memory differs.
  g_stMavlenGatewayCfg.ulPasswordLock = 99;
  const uint32_t filePasswordLock = FileRecord().ulPasswordLock;
  ASSERT_NE(filePasswordLock, 99u);
  ASSERT_EQ(Call(Mavlen_API_SaveWorkshopEn, "mailEn=0&nxspbrowserEn=1&nxspcalendarEn=0").first, 0u);
  const MAVLEN_GATEWAY_CFG_S after = FileRecord();
  EXPECT_EQ(std::vector<uint32_t>({after.ulMailEn, after.ulBrowserEn, after.ulCalendarEn, after.ulPasswordLock}),
            std::vector<uint32_t>({0, 1, 0, filePasswordLock}));
  EXPECT_STREQ(after.acInternetDomAddress, "gw.test");
  EXPECT_EQ(g_stMavlenGatewayCfg.ulBrowserEn, 1u);
  // A switch that is not named keeps its value in the file: mail stays 0 and browser 1 from the
  // save before, and calendar alone becomes 5.
  ASSERT_EQ(Call(Mavlen_API_SaveWorkshopEn, "calendarEn=5").first, 0u);
  EXPECT_EQ(std::vector<uint32_t>({FileRecord().ulMailEn, FileRecord().ulBrowserEn, FileRecord().ulCalendarEn}),
            std::vector<uint32_t>({0, 1, 5}));
  char* reply = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Mavlen_API_SaveWorkshopEn(nullptr, 0, &reply, &length), 1u);
  EXPECT_EQ(Mavlen_API_SaveDebugEn(nullptr, 0, &reply, &length), 1u);
}

TEST_F(GatewaySettings, SettingsReplyInOrderAndKinds) {
  MAVLEN_GATEWAY_CFG_S g = g_stMavlenGatewayCfg;
  // The quotes in this value and in the receive address must come back escaped, or the reply would
  // not be valid JSON.
  std::snprintf(g.acDomainName, sizeof g.acDomainName, "co\"rp");
  std::snprintf(g.acRecvAddr, sizeof g.acRecvAddr, "imap\"x");
  g.ulRecvPort = 993;
  ASSERT_EQ(Mavlen_API_SetGatewayConfig(&g), 0u);
  MAVLEN_POLICY_CFG_SAVE_S policy = g_stMavlenPolicyCfgSave;
  // The struct copy shares the pointer to the SSID list with the saved record. It is cleared
  // together with its count, so the setter is not handed the record's own list as if it were a new
  // one.
  policy.pstSsidArray = nullptr;
  policy.ulSsidNum = 0;
  policy.ulSavePasswordEnable = 1;
  policy.ulAutomaticLoginEnable = 1;
  policy.ulDataIsolationEn = 1;
  ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&policy), 0u);
  ASSERT_EQ(Orvanta_API_AutoWiFiConfigWrite((home_ + "/Orvanta/encodeconfig/autowificonfig").c_str(), 1), 0u);
  // The version is what follows the last space: "Build Ver. Orvanta 6.2.1" becomes 6.2.1, and the
  // plain 7.0 further down is taken as it is.
  const auto [rc, reply] = Call(Mavlen_API_GetGateway, "language=CH&nxspappVersion=Build Ver. Orvanta 6.2.1");
  ASSERT_EQ(rc, 0u);
  const std::string port = std::to_string(gw_->port());
  // Compared as text to fix the order and the kinds: autoConfigEnterpriseWiFi is a bare number,
  // the other values are strings. The port is the one the test gateway listens on, so it is put in
  // at run time.
  EXPECT_EQ(reply, "{\"internetAddress\":\"gw.test:" + port + "\",\"intranetAddress\":\"\",\"internetPort\":\"" +
                       port +
                       "\",\"intranetPort\":\"0\",\"intranetEnable\":\"0\",\"domainName\":\"co\\\"rp\","
                       "\"passwordLock\":\"0\",\"autoLock\":\"0\",\"loginMode\":\"0\",\"encryptMode\":\"0\","
                       "\"emailAddress\":\"alice@corp.example\",\"userName\":\"corp\\\\alice\",\"password\":\"pw\","
                       "\"remember\":\"1\",\"rememberFlag\":\"1\",\"autologin\":\"1\",\"autologinFlag\":\"1\","
                       "\"kvyAuth\":\"0\",\"offline\":\"1\",\"noPassword\":\"0\",\"mailServerManualEnable\":\"0\","
                       "\"severGroupName\":\"\",\"sendAddr\":\"\",\"sendCertPath\":\"\",\"sendPort\":\"0\","
                       "\"sendSecureType\":\"0\",\"recvAddr\":\"imap\\\"x\",\"recvType\":\"0\",\"recvCert\":\"\","
                       "\"recvPort\":\"993\",\"recvSecureType\":\"0\",\"serverType\":\"0\",\"easServerAddress\":\"\","
                       "\"travelerPath\":\"\",\"easSSLEnable\":\"0\",\"easPort\":\"0\",\"logLevelEn\":\"0\","
                       "\"mailEn\":\"0\",\"browserEn\":\"0\",\"calendarEn\":\"0\",\"autoConfigEnterpriseWiFi\":1,"
                       "\"selfIcon\":\"\",\"srcUrlSchema\":\"\",\"DataIsolationEn\":\"1\",\"Suffix\":\"\"}");
  EXPECT_TRUE(orv::platform::readJson(reply).has_value()) << reply;
  EXPECT_EQ(Orvanta_API_GetLanguageType(), 1);
  EXPECT_STREQ(Orvanta_API_GetClientVersion(), "6.2.1");
  EXPECT_EQ(g_stMavlenPolicyCfg.ulDataIsolationEn, 1u);
  ASSERT_EQ(Call(Mavlen_API_GetGateway, "appVersion=7.0").first, 0u);
  EXPECT_STREQ(Orvanta_API_GetClientVersion(), "7.0");
  char* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Mavlen_API_GetGateway(nullptr, 0, nullptr, &length), 1u);
  EXPECT_EQ(Mavlen_API_GetGateway(nullptr, 0, &out, nullptr), 1u);
}

TEST_F(GatewaySettings, PasswordRememberAndAutoLoginShownAsAllowed) {
  struct Case {
    const char* name;
    // The account's own choices come first, then what the policy allows; the texts shown join the
    // two. Without leave to save passwords the password is empty and both choices read 0, even
    // though auto-login itself is allowed. The value 2 stands for never set and is shown as empty
    // text.
    uint32_t remember, autoLogin, savePassword, autoLoginAllowed;
    const char *password, *rememberText, *autologinText;
  } cases[] = {
      {"never set", 2, 2, 1, 1, "", "", ""},
      {"remembered, auto-login", 1, 1, 1, 1, "pw", "1", "1"},
      {"auto-login not allowed", 1, 1, 1, 0, "pw", "1", "0"},
      {"not remembered", 0, 1, 1, 1, "", "0", "1"},
      {"saving passwords not allowed", 1, 1, 0, 1, "", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MAVLEN_ACCOUNT_CFG_S account{};
    std::snprintf(account.acUserName, sizeof account.acUserName, "alice");
    const std::string encrypted = Enc("pw");
    // The record only points at the string, so the string has to live until the setter has
    // returned.
    account.pcPassword = const_cast<char*>(encrypted.c_str());
    account.ulRemember = c.remember;
    account.ulAutoLogin = c.autoLogin;
    ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
    MAVLEN_POLICY_CFG_SAVE_S policy = g_stMavlenPolicyCfgSave;
    policy.pstSsidArray = nullptr;
    policy.ulSsidNum = 0;
    policy.ulSavePasswordEnable = c.savePassword;
    policy.ulAutomaticLoginEnable = c.autoLoginAllowed;
    ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&policy), 0u);
    const auto got = Get();
    EXPECT_EQ(got["password"].asString(), c.password);
    EXPECT_EQ(got["remember"].asString(), c.rememberText);
    EXPECT_EQ(got["autologin"].asString(), c.autologinText);
    EXPECT_EQ(got["rememberFlag"].asString(), std::to_string(c.savePassword));
    // Auto-login needs the saved password, so its flag is 0 whenever saving is not allowed: the
    // last row allows auto-login with 1 and still expects 0.
    EXPECT_EQ(got["autologinFlag"].asString(), std::to_string(c.savePassword == 0 ? 0 : c.autoLoginAllowed));
  }
  // A stored password that cannot be decrypted ends the request without a
  // reply.
  MAVLEN_ACCOUNT_CFG_S account{};
  std::snprintf(account.acUserName, sizeof account.acUserName, "alice");
  char garbage[] = "not encrypted";
  account.pcPassword = garbage;
  account.ulRemember = 1;
  account.ulAutoLogin = 1;
  ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
  EXPECT_EQ(Call(Mavlen_API_GetGateway, "language=EN"), std::make_pair(1u, std::string("<no reply>")));
}

TEST_F(GatewaySettings, UserNamesDomainAndHandedOverAccount) {
  // A user without a domain, then names from the last-user files.
  MAVLEN_USER_IDENTITY_S identity{};
  // The user comes from the identity in memory, the domain from the last-user file. With that file
  // removed the name is alice, with "dom" written it is dom\alice, and once the identity is empty
  // the user file takes over and gives dom\dave.
  std::snprintf(identity.acUserName, sizeof identity.acUserName, "alice");
  ASSERT_EQ(Mavlen_API_SetUserIdentity(&identity), 0u);
  kvy_remove((home_ + "/Orvanta/sdcardAccountDomain").c_str());
  EXPECT_EQ(Get()["userName"].asString(), "alice");
  ASSERT_EQ(Mavlen_SDCardAccountConfigWrite((home_ + "/Orvanta/sdcardAccountDomain").c_str(), "dom"), 0u);
  EXPECT_EQ(Get()["userName"].asString(), "dom\\alice");
  identity = MAVLEN_USER_IDENTITY_S{};
  ASSERT_EQ(Mavlen_API_SetUserIdentity(&identity), 0u);
  ASSERT_EQ(Mavlen_SDCardAccountConfigWrite((home_ + "/Orvanta/sdcardAccount").c_str(), "dave"), 0u);
  EXPECT_EQ(Get()["userName"].asString(), "dom\\dave");

  // Another app handed over an account and its URL scheme.
  MAVLEN_POLICY_CFG_SAVE_S policy = g_stMavlenPolicyCfgSave;
  policy.pstSsidArray = nullptr;
  policy.ulSsidNum = 0;
  // Both permissions are needed here, because the handed-over password and choices would otherwise
  // be shown as empty and 0.
  policy.ulSavePasswordEnable = 1;
  policy.ulAutomaticLoginEnable = 1;
  ASSERT_EQ(Mavlen_API_SetPolicyConfigSave(&policy), 0u);
  ASSERT_EQ(Mavlen_SetThirdPartInfo("carol", "pw\"3", "other\"app://"), 0u);
  g_ulIsPullByThirdPart.store(1);
  const auto got = Get();
  // The handed-over name replaces the user, but the domain still comes from the file written
  // above.
  EXPECT_EQ(got["userName"].asString(), "dom\\carol");
  EXPECT_EQ(got["password"].asString(), "pw\"3");
  EXPECT_EQ(got["remember"].asString(), "1");
  EXPECT_EQ(got["autologin"].asString(), "1");
  EXPECT_EQ(got["srcUrlSchema"].asString(), "other\"app://");
  // The request also stores the handed-over password in the account record, in encrypted form,
  // which is why it is decrypted for the comparison.
  EXPECT_EQ(Dec(Mavlen_API_GetAccountConfig()->pcPassword), "pw\"3");
}

TEST_F(GatewaySettings, RequestsThroughTheDispatcher) {
  struct Case {
    const char* label;
    std::string param;
    uint32_t result;
  } cases[] = {
      {"mavlen_saveGateWay", "internetAddress=gw.test", 0},
      {"mavlen_saveGateWay", "emailAddress=" + std::string(300, 'x'), 1},
      {"mavlen_saveWorkshopEn", "mailEn=1", 0},
      {"mavlen_saveDebugEn", "logLevelEn=0", 0},
      {"mavlen_getGateWay", "language=EN", 0},
      {"mavlen_getGateWayPolicy", "", 0},
  };
  // Added by hand because the request goes through the dispatcher and not through Policy(), which
  // would have counted it.
  iconThreads_.fetch_add(1);  // the policy request's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WUIKM_REQUEST_S request{};
    std::snprintf(request.acName, sizeof request.acName, "%s", c.label);
    // The request takes a writable pointer, so it gets a copy that lives until the call has
    // returned, and the table keeps its text.
    std::string param = c.param;
    request.pcParam = param.data();
    request.ulParamLen = static_cast<uint32_t>(param.size());
    EXPECT_EQ(Mavlen_Main_CallLabel(&request), c.result);
    if (std::strcmp(c.label, "mavlen_getGateWay") == 0 || std::strcmp(c.label, "mavlen_getGateWayPolicy") == 0) {
      ASSERT_NE(request.pcReply, nullptr);
      // The string is built from pointer and length, so the check does not depend on a terminator
      // behind the reply.
      EXPECT_TRUE(orv::platform::readJson(std::string(request.pcReply, request.ulReplyLen)).has_value());
    }
    // The reply belongs to the caller. It is freed for the saves as well, since a refused save
    // also answers with a text and free accepts null.
    std::free(request.pcReply);
  }
  ASSERT_TRUE(IconsDone(0));
  EXPECT_EQ(Orvanta_API_GetLoginState(), 1u);
  // The Wi-Fi name the MDM engine checks.
  reach_->set(orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{"corp-wifi", "b"});
  ASSERT_NE(Mavlen_API_GetSSID(), nullptr);
  EXPECT_STREQ(Mavlen_API_GetSSID(), "corp-wifi");
}

}  // namespace
}  // namespace logintest
