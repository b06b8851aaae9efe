// Navigation app list files and the "appendApp", "removeApp" and "renameApp"
// requests, against the real encrypted store in a temporary home.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config_env.h"
#include "platform/clock.h"
#include "platform/testing/scoped_runtime.h"
#include "workbench/apps/applist.h"
#include "workbench/shell/shell.h"
#include "workbench/startup/main.h"

namespace {

// The record is zeroed, so fields a test does not set read as 0 or an empty string, and texts too
// long for their field are cut to fit. Once linked into a list, the app is released by
// Mavlen_FreeAppList.
MAVLEN_APP_INFO_S* NewApp(const std::string& name, const std::string& path, const std::string& icon,
                          const std::string& package) {
  auto* app = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
  std::snprintf(app->aucName, sizeof app->aucName, "%s", name.c_str());
  std::snprintf(app->aucPath, sizeof app->aucPath, "%s", path.c_str());
  std::snprintf(app->aucIconPath, sizeof app->aucIconPath, "%s", icon.c_str());
  std::snprintf(app->aucPackageName, sizeof app->aucPackageName, "%s", package.c_str());
  return app;
}

// Collects the apps of a circular list, ending when the walk is back at the head; an empty list,
// whose head points to itself, gives no apps. The cast relies on the link being the first member
// of the app record. The pointers are borrowed and are good only until the list is freed.
std::vector<MAVLEN_APP_INFO_S*> Apps(KVY_DLIST_S* head) {
  std::vector<MAVLEN_APP_INFO_S*> apps;
  for (KVY_DLIST_S* n = head->next; n != head; n = n->next) apps.push_back(reinterpret_cast<MAVLEN_APP_INFO_S*>(n));
  return apps;
}

class AppList : public cfgtest::ConfigHome {
 protected:
  // The base class must run first, because Path needs the new home. The user's app list, its count
  // and the detector flag are globals shared by all tests, so they are reset together, and the
  // installed shell table is kept so that TearDown can put it back.
  void SetUp() override {
    ConfigHome::SetUp();
    ASSERT_EQ(Mavlen_Make_Dir(Path("/Orvanta/Icon").c_str()), 0);
    KVY_DList_HeadInit(&list_);
    KVY_DList_HeadInit(&User());
    g_stMavlenCTX.stAppInfo.ulNum = 0;
    g_ulDetectAppRunnable.store(0);
    shell_ = Orvanta_Shell_Installed();
  }
  // Frees both lists and undoes the global changes of the test, including policy state left by
  // parsing and any replaced shell table. The base class goes last because it clears the home
  // path.
  void TearDown() override {
    Mavlen_FreeAppList(&list_);
    Mavlen_FreeAppList(&User());
    Mavlen_API_PolicyCfgInit();
    orv::workbench::shell::clearTables();
    Orvanta_Shell_Install(&shell_);
    ConfigHome::TearDown();
  }
  static KVY_DLIST_S& User() { return g_stMavlenCTX.stAppInfo.stAppListHead; }
  // Reads the user's list file into `head`: its apps, as many as the count.
  std::vector<MAVLEN_APP_INFO_S*> ReadFile(KVY_DLIST_S* head) const {
    uint32_t count = 0;
    EXPECT_EQ(Mavlen_ReadAppInfoList(Path("/Orvanta/Icon/applist").c_str(), head, &count), 0u);
    auto apps = Apps(head);
    EXPECT_EQ(count, apps.size());
    return apps;
  }
  // Gives the full path, as the app records hold it in memory. In the list file the same icon
  // appears without the home in front.
  std::string Icon(const char* name) const { return home_ + "/Orvanta/Icon/" + name; }
  // Runs a request of module "mavlen" through the dispatcher; no reply text.
  static uint32_t Call(const char* function, std::string param) {
    // The request starts zeroed, so a null reply afterwards means the handler set none. The
    // parameter is taken by value because the request wants a writable buffer, and its length
    // leaves out the terminating zero.
    WUIKM_REQUEST_S request{};
    std::snprintf(request.acName, sizeof request.acName, "%s", function);
    request.pcParam = param.data();
    request.ulParamLen = static_cast<uint32_t>(param.size());
    const uint32_t rc = Mavlen_Main_CallLabel(&request);
    EXPECT_EQ(request.pcReply, nullptr) << function;
    return rc;
  }
  std::string Append(const std::string& name, const std::string& path, const std::string& package,
                     const std::string& icon = "a.png") {
    // Fields are joined by "&nxsp", so the key after "type=2" is "name", not "nxspname". Values go
    // in as they are, without escaping.
    return "type=2&nxspname=" + name + "&nxsppath=" + path + "&nxspicon=" + Icon(icon.c_str()) +
           "&nxsppackageName=" + package;
  }

  orv::platform::testing::ScopedRuntime rt_;
  // A list of the test's own, separate from the global one that the requests change.
  KVY_DLIST_S list_{};
  ORVANTA_SHELL_FUNCS_S shell_{};
};

TEST_F(AppList, FileLinesFollowTheKeyOrderAndReadBack) {
  // CR and LF are taken out when the file is written, since a line break inside a value would
  // split the app's line in two. "Mail\r\nBox" is stored as "MailBox".
  MAVLEN_APP_INFO_S* web = NewApp("Mail\r\nBox", "https://mail.corp/\n", Icon("mail.png"), "");
  web->ulType = 1;
  web->ulOpenType = 1;
  web->ulMsgNumEnable = 1;
  web->ulSsoEnable = 1;
  std::snprintf(web->aucIconName, sizeof web->aucIconName, "mail.png");
  // Only 127 of these 200 characters reach the file, as the expected text below shows.
  std::memset(web->aucDeviceType, 'd', 200);
  std::snprintf(web->aucMsgNumUrl, sizeof web->aucMsgNumUrl, "https://mail.corp/count");
  // The count, the deadline and the page above get non-empty values so that finding them empty
  // after reading back proves they were not stored.
  web->ulMsgNum = 7;
  web->ulInstallDeadline = 99;
  MAVLEN_APP_INFO_S* native = NewApp("Notes", "appurl://notes", Icon("n.png"), "com.corp.notes");
  // The type is signed despite its prefix: -3 is written as "-3" and read back as the same number.
  native->ulType = -3;
  // Adding before the head of a circular list appends at its end, so the file holds the web app
  // first and the native one second.
  KVY_DList_AddPrev(&web->stLink, &list_);
  KVY_DList_AddPrev(&native->stLink, &list_);
  const std::string file = Path("/Orvanta/Icon/applist");
  ASSERT_EQ(Mavlen_SaveAppList(file.c_str(), &list_), 0u);

  // The icon path is stored relative to the home, and reading puts the home in front again. The
  // stored "/Orvanta/Icon/mail.png" therefore comes back as the full path that Icon("mail.png")
  // gives.
  EXPECT_EQ(Stored("/Orvanta/Icon/applist"),
            "AppName=MailBox&nxspAppType=1&nxspAppPath=https://mail.corp/&nxspAppIcon=/Orvanta/Icon/mail.png"
            "&nxsppackageName=&nxspAppIconName=mail.png&nxspAppDeviceType=" + std::string(127, 'd') +
            "&nxspAppOpenType=1&nxspAppMsgNumEnable=1&nxspAppSSOEnable=1\n"
            "AppName=Notes&nxspAppType=-3&nxspAppPath=appurl://notes&nxspAppIcon=/Orvanta/Icon/n.png"
            "&nxsppackageName=com.corp.notes&nxspAppIconName=&nxspAppDeviceType=&nxspAppOpenType=0"
            "&nxspAppMsgNumEnable=0&nxspAppSSOEnable=0\n");

  KVY_DLIST_S back;
  KVY_DList_HeadInit(&back);
  const auto apps = ReadFile(&back);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_STREQ(apps[0]->aucName, "MailBox");
  EXPECT_EQ(apps[0]->ulType, 1);
  EXPECT_STREQ(apps[0]->aucPath, "https://mail.corp/");
  EXPECT_EQ(std::string(apps[0]->aucIconPath), Icon("mail.png"));
  EXPECT_STREQ(apps[0]->aucIconName, "mail.png");
  EXPECT_EQ(std::string(apps[0]->aucDeviceType), std::string(127, 'd'));
  EXPECT_EQ(apps[0]->ulOpenType, 1);
  EXPECT_EQ(apps[0]->ulMsgNumEnable, 1u);
  EXPECT_EQ(apps[0]->ulSsoEnable, 1u);
  // Never stored: unread-count page, count and install deadline.
  EXPECT_STREQ(apps[0]->aucMsgNumUrl, "");
  EXPECT_EQ(apps[0]->ulMsgNum, 0u);
  EXPECT_EQ(apps[0]->ulInstallDeadline, 0u);
  EXPECT_EQ(apps[1]->ulType, -3);
  EXPECT_STREQ(apps[1]->aucPackageName, "com.corp.notes");
  EXPECT_EQ(std::string(apps[1]->aucIconPath), Icon("n.png"));
  Mavlen_FreeAppList(&back);
}

// A value holding the line format's separator would end early when read
// back and rewrite the app's other fields: the app is left out, whichever
// field holds it (also once CR and LF are taken out), and the apps around it
// are written (the log line: GatewayPolicy's test of the gateway's list).
TEST_F(AppList, AValueHoldingTheSeparatorLeavesItsAppOutAndTheOthersIn) {
  struct Case {
    const char* key;
    // Picks the text field the case overwrites. A null value marks the icon case, whose text needs
    // the home path and is built inside the loop.
    char* (*field)(MAVLEN_APP_INFO_S*);
    const char* value;
  } cases[] = {
      {"AppName", [](MAVLEN_APP_INFO_S* a) { return a->aucName; }, "Evil&nxspAppPath=appurl://evil"},
      {"AppPath", [](MAVLEN_APP_INFO_S* a) { return a->aucPath; }, "https://e&nxspAppIcon=/../../x"},
      {"AppIcon", [](MAVLEN_APP_INFO_S* a) { return a->aucIconPath + 0; }, nullptr},
      {"packageName", [](MAVLEN_APP_INFO_S* a) { return a->aucPackageName; }, "com.e&nxsp"},
      {"AppIconName", [](MAVLEN_APP_INFO_S* a) { return a->aucIconName; }, "&nxspx.png"},
      {"AppDeviceType", [](MAVLEN_APP_INFO_S* a) { return a->aucDeviceType; }, "phone&nx\r\nsp"},
  };
  const std::string file = Path("/Orvanta/Icon/applist");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Drops the apps of the previous case; the head can be used again straight away as an empty
    // list.
    Mavlen_FreeAppList(&list_);
    KVY_DList_AddPrev(&NewApp("Before", "https://b", Icon("b.png"), "")->stLink, &list_);
    MAVLEN_APP_INFO_S* evil = NewApp("Evil", "https://e", Icon("e.png"), "");
    // Starts with the home, so the path passes the check on the home prefix and the separator is
    // the only reason left to drop the app.
    const std::string icon = Icon("e&nxspAppPath=appurl://evil");
    if (c.value == nullptr) {
      std::snprintf(evil->aucIconPath, sizeof evil->aucIconPath, "%s", icon.c_str());
    } else {
      std::snprintf(c.field(evil), 128, "%s", c.value);
    }
    KVY_DList_AddPrev(&evil->stLink, &list_);
    KVY_DList_AddPrev(&NewApp("After", "https://a", Icon("a.png"), "")->stLink, &list_);
    // Leaving an app out still counts as success, unlike an icon path shorter than the home, which
    // makes the whole save return 1.
    ASSERT_EQ(Mavlen_SaveAppList(file.c_str(), &list_), 0u);

    KVY_DLIST_S back;
    KVY_DList_HeadInit(&back);
    const auto apps = ReadFile(&back);
    ASSERT_EQ(apps.size(), 2u) << Stored("/Orvanta/Icon/applist");
    EXPECT_STREQ(apps[0]->aucName, "Before");
    EXPECT_STREQ(apps[1]->aucName, "After");
    EXPECT_STREQ(apps[1]->aucPath, "https://a");
    EXPECT_EQ(Stored("/Orvanta/Icon/applist").find("evil"), std::string::npos);
    Mavlen_FreeAppList(&back);
  }
}

TEST_F(AppList, ReadingStopsAtAnEmptyLineAndToleratesMissingFilesAndKeys) {
  // The second line has blanks, a tab and a CR around it, which are trimmed. The empty line after
  // it ends the reading, so "Three" is not picked up.
  Store("/Orvanta/Icon/applist",
        "AppName=One&nxspAppType=4\n  AppName=Two\t\r\n\nAppName=Three\n");
  const auto apps = ReadFile(&list_);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_STREQ(apps[0]->aucName, "One");
  EXPECT_EQ(apps[0]->ulType, 4);
  EXPECT_STREQ(apps[1]->aucName, "Two");
  EXPECT_STREQ(apps[1]->aucIconPath, "");
  EXPECT_EQ(apps[1]->ulType, 0);

  // The 77 is a marker: a missing file is reported as success but leaves the count as it was and
  // adds nothing to the list. A null path, by contrast, returns 1.
  uint32_t count = 77;
  EXPECT_EQ(Mavlen_ReadAppInfoList(Path("/Orvanta/Icon/none").c_str(), &list_, &count), 0u);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(Apps(&list_).size(), 2u);
  EXPECT_EQ(Mavlen_ReadAppInfoList(nullptr, &list_, &count), 1u);
}

TEST_F(AppList, AnIconPathShorterThanTheHomeFailsTheWholeWrite) {
  KVY_DList_AddPrev(&NewApp("Good", "https://a", Icon("a.png"), "")->stLink, &list_);
  KVY_DList_AddPrev(&NewApp("Bad", "https://b", "/x", "")->stLink, &list_);
  EXPECT_EQ(Mavlen_SaveAppList(Path("/Orvanta/Icon/applist").c_str(), &list_), 1u);
  // The icon path may equal the home path: the stored value is then empty.
  Mavlen_FreeAppList(&list_);
  KVY_DList_AddPrev(&NewApp("Home", "https://h", home_, "")->stLink, &list_);
  ASSERT_EQ(Mavlen_SaveAppList(Path("/Orvanta/Icon/applist").c_str(), &list_), 0u);
  // The stored value is what follows the home in the icon path. Here nothing follows, so the next
  // separator comes directly after the equals sign.
  EXPECT_NE(Stored("/Orvanta/Icon/applist").find("&nxspAppIcon=&nxsp"), std::string::npos);
}

TEST_F(AppList, AppendAddsOnceUpdatesByPackageAndRefusesTheWorkspaceItself) {
  const std::string self = "com.corp.workspace";
  // Starting from a copy of the installed table keeps the other entries working; only the package
  // name is replaced.
  ORVANTA_SHELL_FUNCS_S table = shell_;
  // The lambda cannot capture and still convert to a function pointer, so the name is repeated
  // here. It returns a heap copy, like the default entry whose result the shell tests free.
  table.pfnGetPackageName = [](char** out) {
    *out = strdup("com.corp.workspace");
    return 0u;
  };
  Orvanta_Shell_Install(&table);

  EXPECT_EQ(Call("appendApp", Append("Notes", "appurl://notes", "com.corp.Notes")), 0u);
  EXPECT_EQ(Call("appendApp", Append("Web", "https://w", "")), 0u);
  ASSERT_EQ(g_stMavlenCTX.stAppInfo.ulNum, 2u);

  struct Case {
    // A result of 1 means that no app was added, which covers both a refusal and an update of an
    // existing entry. The lists checked after the loop tell the two apart.
    const char* what;
    std::string param;
    uint32_t result;
  } cases[] = {
      {"own app", Append("Me", "appurl://me", self), 1},
      {"package in other case updates", Append("Notes 2", "appurl://notes2", "COM.CORP.NOTES", "b.png"), 1},
      {"same name and URL", Append("Web", "https://w", "", "c.png"), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("appendApp", c.param), c.result) << c.what;

  const auto apps = Apps(&User());
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(g_stMavlenCTX.stAppInfo.ulNum, 2u);
  EXPECT_STREQ(apps[0]->aucName, "Notes 2");
  EXPECT_STREQ(apps[0]->aucPath, "appurl://notes2");
  // The update replaced name, path and icon, but the package keeps the spelling it was first added
  // with. Matching ignores case, so "COM.CORP.NOTES" found this entry.
  EXPECT_STREQ(apps[0]->aucPackageName, "com.corp.Notes");
  EXPECT_EQ(std::string(apps[0]->aucIconPath), Icon("b.png"));
  EXPECT_EQ(std::string(apps[1]->aucIconPath), Icon("c.png"));
  // The file holds the updated entries, in list order.
  const std::string text = Stored("/Orvanta/Icon/applist");
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // file begins with the updated app.
  EXPECT_EQ(text.rfind("AppName=Notes 2&nxspAppType=2&nxspAppPath=appurl://notes2&nxspAppIcon=/Orvanta/Icon/b.png", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\nAppName=Web&nxspAppType=2&nxspAppPath=https://w&nxspAppIcon=/Orvanta/Icon/c.png"),
            std::string::npos)
      << text;
  EXPECT_EQ(Call("appendApp", ""), 0u);  // all values empty: an app like any other
  EXPECT_EQ(g_stMavlenCTX.stAppInfo.ulNum, 3u);
}

TEST_F(AppList, AppendWakesTheDetectorAndSetsTheInstallDeadline) {
  orv::workbench::shell::setAppSize("com.corp.big", "100");
  // The cast to a reference throws if the runtime's clock is not the virtual one, so the test
  // cannot go on with real time by mistake.
  auto& clock = dynamic_cast<orv::platform::VirtualClock&>(rt_.runtime().clock());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();

  bool woken = false;
  // The wait checks the flag under its mutex before sleeping, so the thread is woken whether the
  // request comes before or after it starts waiting. The ten seconds only bound a failing run.
  std::thread detector([&woken] {
    std::unique_lock lock(g_mutexDetectAppRunnable);
    woken = g_conDetectAppRunnable.wait_for(lock, std::chrono::seconds(10),
                                             [] { return g_ulDetectAppRunnable.load() != 0; });
  });
  ASSERT_EQ(Call("appendApp", Append("Big", "appurl://big", "com.corp.big")), 0u);
  detector.join();
  EXPECT_TRUE(woken);
  const auto apps = Apps(&User());
  ASSERT_EQ(apps.size(), 1u);
  // With size 100 this is 100 * 1024 / 30 = 3413 in whole numbers, so the deadline lies 3413
  // seconds after the virtual time of the request.
  EXPECT_EQ(apps[0]->ulInstallDeadline, static_cast<uint32_t>(now + 100 * 1024 / 30));

  // A repeated request wakes the detector again but keeps the deadline.
  g_ulDetectAppRunnable.store(0);
  // Moving the clock an hour on makes a recomputed deadline 3600 seconds later than the first, so
  // an unchanged value shows it was kept.
  clock.setWallNow(clock.wallNow() + std::chrono::hours(1));
  EXPECT_EQ(Call("appendApp", Append("Big", "appurl://big", "com.corp.big")), 1u);
  EXPECT_EQ(g_ulDetectAppRunnable.load(), 1u);
  EXPECT_EQ(apps[0]->ulInstallDeadline, static_cast<uint32_t>(now + 100 * 1024 / 30));
}

TEST_F(AppList, RemoveMatchesNameWithUrlOrPackage) {
  ASSERT_EQ(Call("appendApp", Append("Notes", "appurl://notes", "com.corp.notes")), 0u);
  ASSERT_EQ(Call("appendApp", Append("Web", "https://w", "")), 0u);
  ASSERT_EQ(Call("appendApp", Append("Wiki", "https://wiki", "")), 0u);
  // The rows depend on their order, as each works on the list the earlier ones left. A missing key
  // gives 1, while an app that is not found still gives 0 and removes nothing. An app matches by
  // name, in any case, together with either the same URL or the same non-empty package.
  struct Case {
    const char* what;
    const char* param;
    uint32_t result;
    size_t left;
  } cases[] = {
      {"a parameter missing", "name=Web&nxsppath=https://w", 1, 3},
      {"absent app", "name=Nope&nxsppath=https://n&nxsppackageName=x", 0, 3},
      {"empty package matches no empty one", "name=Wiki&nxsppath=https://other&nxsppackageName=&nxspx=1", 0, 3},
      {"name in other case, other URL, same package", "name=NOTES&nxsppath=appurl://moved&nxsppackageName=com.corp.notes",
       0, 2},
      {"name and URL", "name=Web&nxsppath=https://w&nxsppackageName=none", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("removeApp", c.param), c.result) << c.what;
    EXPECT_EQ(Apps(&User()).size(), c.left) << c.what;
    EXPECT_EQ(g_stMavlenCTX.stAppInfo.ulNum, c.left) << c.what;
  }
  // Only the app no row matched is left, so its line must be the first in the file.
  EXPECT_EQ(Stored("/Orvanta/Icon/applist").find("AppName=Wiki&"), 0u);
  EXPECT_EQ(Stored("/Orvanta/Icon/applist").find("Web"), std::string::npos);
}

TEST_F(AppList, RenameNeedsAnExactNameAndANewOne) {
  ASSERT_EQ(Call("appendApp", Append("Web", "https://w", "")), 0u);
  // Each row starts from the name the row before it left, so the order matters. Names must match
  // in case here, although removeApp accepts "NOTES" for "Notes". A new name of 287 characters is
  // kept, but one of 288 is not cut: it leaves an empty name and the request still returns 0.
  struct Case {
    const char* what;
    std::string param;
    uint32_t result;
    std::string name;
  } cases[] = {
      {"no name", "newAppName=X", 1, "Web"},
      {"other case", "name=WEB&nxspnewAppName=X", 1, "Web"},
      {"no new name", "name=Web", 1, "Web"},
      {"renamed", "name=Web&nxspnewAppName=Portal", 0, "Portal"},
      {"287 characters fit", "name=Portal&nxspnewAppName=" + std::string(287, 'p'), 0, std::string(287, 'p')},
      {"288 characters leave no name", "name=" + std::string(287, 'p') + "&nxspnewAppName=" + std::string(288, 'q'), 0,
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("renameApp", c.param), c.result) << c.what;
    EXPECT_EQ(Apps(&User())[0]->aucName, c.name) << c.what;
  }
  // Reads the file as well, to show that the last rename was saved and touched only the name.
  const auto back = ReadFile(&list_);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_STREQ(back[0]->aucName, "");
  EXPECT_STREQ(back[0]->aucPath, "https://w");
}

// Policy parses in a loop beside the icon thread and web-app lookups that use
// their entry under the web-app lock (icons already on disk: no requests).
TEST_F(AppList, PolicyParsesBesideIconThreadAndLookups) {
  ORVANTA_SHELL_FUNCS_S table = shell_;
  // Accepts and drops every message, so the threads below do not depend on a notice channel.
  table.pfnSendMessage = [](const char*) { return 0u; };
  Orvanta_Shell_Install(&table);
  std::string doc = "<p><orvanta_navigation_num>3</orvanta_navigation_num>";
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    std::ofstream(Icon(("w" + n + ".png").c_str())) << "icon";
    doc += "<orvanta_navigation_devicetype>d</orvanta_navigation_devicetype><orvanta_navigation_name>w" + n +
           "</orvanta_navigation_name><orvanta_navigation_url>https://w" + n +
           "</orvanta_navigation_url><orvanta_navigation_icon_name>w" + n + ".png</orvanta_navigation_icon_name>";
  }
  doc += "</p>";
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread parser([&] {
    for (int i = 0; i < 200; ++i) {
      // The parser takes a writable buffer, so each round gets a fresh copy and the original text
      // stays intact.
      std::string copy = doc;
      if (Mavlen_API_ParsePolicy(copy.data()) != 0) wrong.fetch_add(1);
    }
  });
  std::thread icons([&] {
    while (!done.load()) Mavlen_Thread_DownloadApplicationListIcon(nullptr);
  });
  std::thread lookups([&] {
    while (!done.load()) {
      // The app returned belongs to the policy list, which the parser thread replaces meanwhile,
      // so the pointer may be used only while this lock is held. A null is not counted as wrong,
      // since a lookup can run before the first parse.
      std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
      if (const MAVLEN_APP_INFO_S* app = Mavlen_API_GetWebAppInfoByName("w1")) {
        if (std::strcmp(app->aucPath, "https://w1") != 0) wrong.fetch_add(1);
      }
    }
  });
  // The parser sets the length of the test. Only when it has finished are the other two told to
  // stop, so they run beside it throughout.
  parser.join();
  done.store(true);
  icons.join();
  lookups.join();
  // One more pass on this thread, because the icon thread may have stopped before it saw the list
  // of the last parse. Without it the icon path checked below might not be filled in yet.
  Mavlen_Thread_DownloadApplicationListIcon(nullptr);
  EXPECT_EQ(wrong.load(), 0);
  std::lock_guard lock(g_stMavlenPolicyCfg.stAppMutex);
  const MAVLEN_APP_INFO_S* app = Mavlen_API_GetWebAppInfoByName("w2");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(std::string(app->aucIconPath), Icon("w2.png"));
}

}  // namespace
