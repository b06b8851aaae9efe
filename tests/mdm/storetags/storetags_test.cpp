// The app-store and workspace-app requests through the dispatcher against
// the test gateway: the replies as the channel's reader reads them, the
// notices, and the addresses the platform was asked to open.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/shell/channel.h"
#include "mdm/app/app.h"
#include "mdm/context/context.h"
#include "mdm/parse/symbols.h"
#include "mdm/store/store.h"
#include "mdm/storetags/storetags.h"
#include "mdm/support/world.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/url_opener.h"
#include "security/fsm/fsm.h"
#include "support/gateway_command.h"
#include "support/log_tail.h"
#include "support/process.h"
#include "support/shell_recorder.h"
#include "support/store_env.h"
#include "support/wait.h"
#include "workbench/apps/applist.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/messages/msgcenter.h"
#include "workbench/policy/policy.h"

namespace {

using namespace std::chrono_literals;
using orv::platform::Value;
using orv::test::ShellEvent;

// Each pair becomes "key=value&nxsp", the last one included, so {{"appType", "all"}} gives
// "appType=all&nxsp" and an empty list gives an empty string. Values go in as they are, without
// any escaping.
std::string Params(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string out;
  for (const auto& [k, v] : kv) out += k + "=" + v + "&nxsp";
  return out;
}

// These are plain functions because the shell table takes function pointers. The number returned
// turns up as devicefamily in the manifest address: 2 from here, 1 from Phone.
int32_t Pad() { return 2; }
int32_t Phone() { return 1; }
// Installed as pfnGetAppendSSOpara, the zero makes MDM_GetRunAppPara write its longest form, with
// password, token and server fields.
uint32_t AppendAll() { return 0; }

// Fixture for the requests sent through the dispatcher. It gives the gateway a fixed session,
// sends requests and picks out their replies, and on the way down empties the shared app list and
// waits for message fetching to end, so that one test leaves nothing running for the next.
class Tags : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before the gateway is used.
    if (HasFatalFailure()) return;
    // The two ids become part of the page addresses, which is why the tests look for
    // /mdm/u7/s9/Mdm/... at the gateway.
    Store("\"uid\":\"u7\",\"sid\":\"s9\"");
  }
  void TearDown() override {
    {
      // The list and its count change together under the list's mutex. The inner block ends before
      // the wait below, so the mutex is not held while a fetch is still finishing.
      std::lock_guard lock(g_mutexDetectAppRunnable);
      Mavlen_FreeAppList(&g_stMavlenCTX.stAppInfo.stAppListHead);
      g_stMavlenCTX.stAppInfo.ulNum = 0;
    }
    // A message fetch may outlive the test body, so the world is taken down after it has stopped.
    // EXPECT rather than ASSERT lets the base TearDown run even if the wait times out.
    EXPECT_TRUE(orv::test::Eventually([] { return !Mavlen_Msg_FetchRunning(); }, 30s));
    MdmWorld::TearDown();
  }

  // The json argument holds the members of an object without the outer braces, as in
  // "\"uid\":\"u7\"". An empty one can be sent just to read the state that comes back.
  static Value Command(const std::string& cmd, const std::string& json) {
    return orv::test::GatewayCommand(*gw_, cmd, json);
  }
  static Value Store(const std::string& json) { return Command("store", json); }
  static void Mdm(const std::string& json) { Command("mdm", json); }

  // Sends one request and waits for its reply (and for `notices` notices
  // in all).
  static ShellEvent Send(orv::test::ShellRecorder& recorder, const std::string& function, const std::string& params,
                         size_t notices = 0) {
    // The counter lives as long as the process, so request ids do not repeat even when one test
    // sends the same function many times, and a reply can be matched by id alone.
    static int seq = 0;
    const std::string id = function + "-" + std::to_string(++seq);
    // Zero here says that the request was taken, not that it succeeded. The outcome comes later as
    // the reply's ret.
    EXPECT_EQ(WUIKM_API_CWebserverSendRequest(("mdm/" + function).c_str(), id.c_str(), params.c_str(), seq), 0u);
    // The main queue is run while waiting, as a plain sleep on this thread would keep queued work
    // from being done.
    EXPECT_TRUE(orv::platform::MainQueue::shared().runUntil(
        [&] {
          size_t replies = 0;
          for (const auto& e : recorder.Events()) {
            if (e.kind == ShellEvent::Kind::kReply && e.requestId == id) ++replies;
          }
          // Exactly one reply is wanted: if two are already recorded the wait times out and fails.
          // Notices are counted from the recorder's start, not from this request, so a caller
          // passes the earlier count plus one.
          return replies == 1 && recorder.Notices().size() >= notices;
        },
        30s))
        << function;
    for (const auto& e : recorder.Events()) {
      if (e.kind == ShellEvent::Kind::kReply && e.requestId == id) return e;
    }
    // Reached when no reply came, after the wait above has already marked the test as failed.
    return {};
  }
  // The reply as the screens' block gets it.
  static Value Read(const ShellEvent& e) {
    // A reply without text is passed on as nullopt, which keeps it apart from a reply whose text
    // is empty.
    return orv::app::shell::dictionaryByHandleJsonString(e.hasText ? std::optional<std::string_view>(e.text)
                                                                   : std::nullopt);
  }
  // The installed table is read, one entry changed and the whole table put back, so the other
  // hooks keep working.
  static void SetHook(int32_t (*os)()) {
    ORVANTA_SHELL_FUNCS_S t = Orvanta_Shell_Installed();
    t.pfnGetOSType = os;
    Orvanta_Shell_Install(&t);
  }
  std::vector<std::string> Opened() { return rt_.runtime().urlOpener().openedURLs(); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(gw_->port()); }
};

// ---- App list ----

TEST_F(Tags, AppListRequestsAreOneAfterTheOtherFromOneWithTheWholePage) {
  Store(R"("catalogue":[{"identifier":"com.a","appName":"A"}])");
  // Two replies are lined up for the same page: the first waits at the gate "first", the second
  // goes out at once. Holding the first gives time to see what the second request does meanwhile.
  orv::test::GatewayPageReply held;
  held.body = R"({"isJsonNormal":"true","totalCount":0,"items":[]})";
  held.gate = "first";
  orv::test::GatewayPageReply second;
  second.body = held.body;
  second.gate.clear();
  ASSERT_TRUE(gw_->SetPage("POST", "/mdm/u7/s9/Mdm/getapplist.html", {held, second}));
  orv::test::ShellRecorder recorder;
  // The start index is 5, yet the body checked below asks for startNum 1 and pageSize 256: the
  // index has to be present but does not move the page.
  const std::string p = Params({{"appType", "all"}, {"startIndex", "5"}, {"nameFilter", ""}});
  // These two are sent directly, since Send would wait for a reply that cannot come until the gate
  // is opened.
  ASSERT_EQ(WUIKM_API_CWebserverSendRequest("mdm/mdm_getAppList", "l1", p.c_str(), 1), 0u);
  ASSERT_EQ(WUIKM_API_CWebserverSendRequest("mdm/mdm_getAppList", "l2", p.c_str(), 2), 0u);
  ASSERT_EQ(gw_->WaitPageRequests(1, 20s, "POST", "/mdm/u7/s9/Mdm/getapplist.html").size(), 1u);
  // The first is at the gateway and holds the request lock: the other
  // cannot have been sent.
  const int tried = pthread_mutex_trylock(&mtTagFunction);
  // If the lock was free after all, it is given back before the expectation reports it. Otherwise
  // the failed test would itself block the second request.
  if (tried == 0) pthread_mutex_unlock(&mtTagFunction);
  EXPECT_EQ(tried, EBUSY);
  size_t lists = 0;
  for (const auto& r : gw_->PageRequests()) lists += r.path == "/mdm/u7/s9/Mdm/getapplist.html" ? 1 : 0;
  EXPECT_EQ(lists, 1u);
  // Opening the gate lets the first request finish and free the lock, after which the second can
  // go to the gateway.
  ASSERT_TRUE(gw_->ReleasePage("first"));
  ASSERT_TRUE(recorder.PumpUntil(2, 30s));
  for (const auto& e : recorder.Replies()) EXPECT_EQ(e.ret, "1") << e.requestId;
  const auto posts = gw_->WaitPageRequests(2, 20s, "POST", "/mdm/u7/s9/Mdm/getapplist.html");
  ASSERT_EQ(posts.size(), 2u);
  for (const auto& post : posts) {
    const std::string body(post.body.begin(), post.body.end());
    EXPECT_NE(body.find("<key>startNum</key><integer>1</integer><key>pageSize</key><integer>256</integer>"),
              std::string::npos)
        << body;
  }
  // Without a start index the request fails before the gateway.
  const ShellEvent e = Send(recorder, "mdm_getAppList", Params({{"appType", "all"}}));
  EXPECT_EQ(e.ret, "0");
  // The two posts from the first pair are still the whole count, so the request without an index
  // added none.
  EXPECT_EQ(gw_->WaitPageRequests(2, 1s, "POST", "/mdm/u7/s9/Mdm/getapplist.html").size(), 2u);
}

// ---- Icons ----

TEST_F(Tags, IconSucceedsOnlyWhenTheFileIsStored) {
  orv::test::ShellRecorder recorder;
  const std::string folder = home_ + "/OrvantaIconDownload";
  struct Case {
    const char* name;
    const char* ret;
    bool stored;
  };
  // The order matters: the last case finds the file stored by the first one, and the download
  // count checked at the end tells a stored picture from one fetched twice.
  const Case cases[] = {
      {"i.png", "1", true},       // a picture: stored
      {"x.dat", "0", false},      // the gateway has no such file (404)
      {"cut-c.png", "0", false},  // the transfer ends mid-body
      {"n.txt", "0", false},      // a file that is no picture
      {"i.png", "1", true},       // already stored: not fetched again
  };
  for (const Case& c : cases) {
    const ShellEvent e = Send(recorder, "mdm_getAppIcon", Params({{"imageName", c.name}, {"imagePath", c.name}}));
    EXPECT_EQ(e.ret, c.ret) << c.name;
    // The file is looked for after failures too, so a cut transfer or a text file may not leave
    // anything behind under the requested name.
    EXPECT_EQ(kvy_access((folder + "/" + c.name).c_str(), F_OK) == 0, c.stored) << c.name;
  }
  // A gateway that refuses the download page.
  Store("\"status\":{\"download\":500}");
  EXPECT_EQ(Send(recorder, "mdm_getAppIcon", Params({{"imageName", "j.png"}, {"imagePath", "j.png"}})).ret, "0");
  // The empty command changes nothing and returns the gateway's state. Two requests for i.png
  // succeeded but one download was counted, so the second was answered from the stored file.
  EXPECT_EQ(Store("")["downloads"]["i.png"].asInt(), 1);
}

// The detail reply comes first and the description images are stored later, under a folder named
// after the package. A later request for one image answers with its local path.
TEST_F(Tags, DetailWithItsImages) {
  orv::test::ShellRecorder recorder;
  const ShellEvent detail = Send(recorder, "mdm_displayDetailInfo", Params({{"packageURL", "pkg-1"}, {"packageName", "com.pics"}}));
  ASSERT_EQ(detail.ret, "1");
  const Value d = Read(detail);
  EXPECT_EQ(d["packageName"].asString(), "com.pics");
  const std::string folder = home_ + "/OrvantaIconDownload/com.pics";
  // The reply does not wait for the pictures, so both files are awaited before one is asked for.
  ASSERT_TRUE(orv::test::Eventually([&] {
    std::string a, b;
    return fsmtest::StoreRead(folder + "/a.png", &a) && fsmtest::StoreRead(folder + "/b.jpg", &b);
  }, 30s));
  const ShellEvent image = Send(recorder, "mdm_displayDescriptionImage",
                                Params({{"number", "2"}, {"packageName", "com.pics"}, {"descriptionImage", "a.png"}}));
  ASSERT_EQ(image.ret, "1");
  // The number was sent as the text "2" and comes back as a JSON number, and the bare name "a.png"
  // has become a full path in the package's folder.
  EXPECT_EQ(image.text, "{\"packageName\":\"com.pics\",\"number\":2,\"descriptionImage\":\"" + folder + "/a.png\"}");
  // A detail the gateway refuses fails.
  Store("\"status\":{\"detail\":500}");
  EXPECT_EQ(Send(recorder, "mdm_displayDetailInfo", Params({{"packageURL", "pkg-2"}, {"packageName", "com.x"}})).ret, "0");
}

TEST_F(Tags, DescriptionImagesHeldPastACleanUpAreNotKept) {
  orv::test::GatewayPageReply late;
  // The body starts with the PNG signature, so that it is not turned down as "no picture". What is
  // tested is the drop after a clean-up, not the check of the content.
  late.body_bytes = std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
  late.gate = "late-images";
  ASSERT_TRUE(gw_->SetPage("GET", "/mdm/u7/s9/Mdm/download", {late}, true));
  // The log tail is opened before the request, so that no drop message can be written ahead of it.
  orv::test::LogTail log;
  orv::test::ShellRecorder recorder;
  ASSERT_EQ(Send(recorder, "mdm_displayDetailInfo", Params({{"packageURL", "pkg-1"}, {"packageName", "com.pics"}})).ret,
            "1");
  // The clean-up must fall between the request for the image and its answer. Waiting until the
  // gateway has the request, while the gate holds the answer, fixes that order.
  EXPECT_EQ(gw_->WaitPageRequests(1, 20s, "GET", "/mdm/u7/s9/Mdm/download").size(), 1u);
  CleanWorkSpacecfg();  // the user logs out while the first image is on its way
  EXPECT_TRUE(gw_->ReleasePage("late-images"));
  // The drop is logged before the fetched file is removed, so both are awaited.
  const std::string folder = home_ + "/OrvantaIconDownload/com.pics";
  std::string seen;
  size_t drops = 0;
  std::vector<std::string> kept;
  EXPECT_TRUE(orv::test::Eventually(
      [&] {
        // The two messages may arrive in different polls, so the text is collected in seen and the
        // drops are counted afresh over the whole of it each time.
        seen += log.take();
        drops = 0;
        for (size_t at = 0; (at = seen.find("A description image arrived after a clean-up", at)) != std::string::npos;
             ++at) {
          ++drops;
        }
        // The list is rebuilt on every poll, as a file found a moment ago may be removed by the
        // next look.
        kept.clear();
        for (const char* name : {"/a.png", "/b.jpg"}) {
          if (kvy_access((folder + name).c_str(), F_OK) == 0) kept.push_back(name);
        }
        // Two drops are expected, one for a.png and one for b.jpg. The second image falls under
        // the same clean-up although just the first was held when it happened.
        return drops == 2 && kept.empty();
      },
      30s))
      << "drops " << drops << ", kept " << testing::PrintToString(kept);
}

// The file is GBK on disk and the reply is UTF-8. A missing key empties all three texts instead of
// the one that is absent, and the request still answers "1".
TEST_F(Tags, SelfDefinedTexts) {
  ASSERT_EQ(kvy_mkdir((home_ + "/cfg").c_str()), 0);
  // GBK on disk: "关于" as two GBK characters.
  const std::string gbk = "{\"secplattitle\":\"T\",\"aboutcontent\":\"\xB9\xD8\xD3\xDA\",\"aboutcontact\":\"c\"}";
  orv::test::ShellRecorder recorder;
  struct Case {
    const char* name;
    std::string file;
    std::string reply;
  } cases[] = {
      {"GBK file", gbk, "{\"secplattitle\":\"T\",\"aboutcontent\":\"关于\",\"aboutcontact\":\"c\"}"},
      {"a key missing", "{\"secplattitle\":\"T\",\"aboutcontent\":\"x\"}",
       "{\"secplattitle\":\"\",\"aboutcontent\":\"\",\"aboutcontact\":\"\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is rewritten for each case and the new content shows up at once, so the texts are
    // read per request and not kept from the first one.
    ASSERT_TRUE(fsmtest::StoreWrite(home_ + "/cfg/selfdefinedinfo", c.file));
    const ShellEvent e = Send(recorder, "mdm_getselfdefinedinfo", "");
    EXPECT_EQ(e.ret, "1");
    EXPECT_EQ(e.text, c.reply);
  }
}

// ---- Installation ----

TEST_F(Tags, InstallationByMdmAnswersTheRefusalStates) {
  struct Case {
    const char* name;
    std::string script;  // the "installapp" reply
    std::string ret;
    const char* state;   // null: no reply
  } cases[] = {
      {"success", R"({"plist":{"Status":"Success","Identifier":"com.i"}})", "1", nullptr},
      {"success in other case", R"({"plist":{"Status":"SUCCESS","Identifier":"com.i"}})", "1", nullptr},
      {"refused", R"({"plist":{"Status":"Failed","RejectionReason":"NotSupported"}})", "0", "3"},
      {"refused, lower case", R"({"plist":{"Status":"failed","RejectionReason":"notsupported"}})", "0", "3"},
      {"queued", R"({"plist":{"Status":"Failed","RejectionReason":"AppAlreadyQueued"}})", "0", "6"},
      {"unknown reason", R"({"plist":{"Status":"Failed","RejectionReason":"Whatever"}})", "0", "-1"},
      {"no reason", R"({"plist":{"Status":"Failed"}})", "0", nullptr},
      {"kicked off", R"({"kickedoff":"4","body":""})", "0", "4"},
      {"gateway failure", R"({"status":500})", "0", "0"},
  };
  orv::test::ShellRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted answer replaces the one from the case before, so it has to be set ahead of the
    // request.
    Mdm("\"ioscmd\":{\"installapp\":" + c.script + "}");
    // isMDMInstall is left out here, and the request goes to the gateway as a command. The next
    // test sends it as "0" and gets an opened address instead.
    const ShellEvent e = Send(recorder, "mdm_install",
                              Params({{"packageURL", "https://x/i.plist"}, {"packageName", "com.i"}, {"iTunesStoreID", ""},
                                      {"appName", "I"}, {"appType", "t"}, {"appSize", "10"}}));
    EXPECT_EQ(e.ret, c.ret);
    // A null state means a reply without any text. That covers success and also a refusal without
    // a reason, and the two differ in ret.
    if (c.state == nullptr) {
      EXPECT_FALSE(e.hasText) << e.text;
      continue;
    }
    ASSERT_TRUE(e.hasText);
    // The text starts with a space and the state is an unquoted number, for example "
    // {\"state\":3}". The comparison is exact, so a change in either shows.
    EXPECT_EQ(e.text, std::string(" {\"state\":") + c.state + "}");
    EXPECT_EQ(Read(e)["state"].asString(), c.state);  // numbers as their literal text
  }
  // Each asked the gateway with the app's path and identifier.
  const auto asked = gw_->PageRequests();
  size_t installs = 0;
  for (const auto& r : asked) {
    if (r.path == "/ioscmd.html" && r.query.find("ioscmd=installapp") != std::string::npos) {
      ++installs;
      EXPECT_NE(r.query.find("path=https://x/i.plist&identifier=com.i&devicefamily=1"), std::string::npos) << r.query;
    }
  }
  // Nine cases give nine commands: a refusal, a kick-off or a gateway failure does not lead to a
  // second try.
  EXPECT_EQ(installs, std::size(cases));
}

// With isMDMInstall "0" the platform is asked to open an itms-services address, and success means
// that the address was opened, with no text in the reply.
TEST_F(Tags, InstallationThroughThePlatformOpensTheManifestAddress) {
  orv::test::ShellRecorder recorder;
  struct Case {
    int32_t (*os)();
    const char* family;
  } cases[] = {{Phone, "1"}, {Pad, "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    SetHook(c.os);
    // The opener keeps every address of the test, so the size before is noted to show that this
    // request added exactly one.
    const size_t before = Opened().size();
    const ShellEvent e = Send(recorder, "mdm_install",
                              Params({{"packageURL", "apps/i.ipa"}, {"packageName", "com.i"}, {"appSize", "1.00"},
                                      {"isMDMInstall", "0"}}));
    EXPECT_EQ(e.ret, "1");
    EXPECT_FALSE(e.hasText);
    ASSERT_EQ(Opened().size(), before + 1);
    // The inner address is a value within the outer one, so its "?", "=" and "&" are written as
    // %3f, %3d and %26. Left plain, osName and the rest would be read as parameters of the
    // itms-services address.
    EXPECT_EQ(Opened().back(), "itms-services://?action=download-manifest&url=https://" + Host() +
                                   "/mdm/u7/s9/Mdm/download%3fosName%3dios%26devicefamily%3d" + c.family +
                                   "%26path%3dapps/i.ipa");
  }
  // No gateway command was sent.
  for (const auto& r : gw_->PageRequests()) EXPECT_EQ(r.query.find("ioscmd=installapp"), std::string::npos);
  // Without a path nothing is opened.
  const size_t before = Opened().size();
  EXPECT_EQ(Send(recorder, "mdm_install", Params({{"packageName", "com.i"}, {"isMDMInstall", "0"}})).ret, "0");
  EXPECT_EQ(Opened().size(), before);
}

// The package name, not the package address, goes into the opened manifest address: "u" does not
// appear in it, and a request without packageName fails.
TEST_F(Tags, UpgradeOpensThePackageAddress) {
  orv::test::ShellRecorder recorder;
  SetHook(Phone);
  const ShellEvent e = Send(recorder, "mdm_upgrade", Params({{"packageURL", "u"}, {"packageName", "com.self"}}));
  EXPECT_EQ(e.ret, "1");
  ASSERT_FALSE(Opened().empty());
  EXPECT_EQ(Opened().back(), "itms-services://?action=download-manifest&url=https://" + Host() +
                                 "/mdm/u7/s9/Mdm/download%3fosName%3dios%26devicefamily%3d1%26packageName%3dcom.self");
  EXPECT_EQ(Send(recorder, "mdm_upgrade", Params({{"packageURL", "u"}})).ret, "0");
}

TEST_F(Tags, UninstallNoticesTheOutcome) {
  orv::test::ShellRecorder recorder;
  struct Case {
    const char* script;
    int state;
  } cases[] = {{nullptr, 1}, {R"({"status":500})", 0}};
  // The null script must come first, because it relies on the gateway's own answer, and a script
  // set by an earlier case would still be in force.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    if (c.script != nullptr) Mdm(std::string("\"ioscmd\":{\"uninstallapp\":") + c.script + "}");
    const size_t before = recorder.Notices().size();
    // Both cases answer "1": the reply says that the request was taken up, while success (state 1)
    // or failure (state 0) comes in the notice. Send therefore waits for one notice more than
    // before.
    const ShellEvent e = Send(recorder, "mdm_uninstall", Params({{"packageName", "com.u"}}), before + 1);
    EXPECT_EQ(e.ret, "1");
    const auto notices = recorder.Notices();
    ASSERT_EQ(notices.size(), before + 1);
    EXPECT_EQ(notices.back().text,
              "{\"msgCode\":\"mdm_uninstall\",\"packageName\":\"com.u\",\"state\":" + std::to_string(c.state) + "}");
  }
  bool asked = false;
  for (const auto& r : gw_->PageRequests()) {
    // The "&" after com.u ends the identifier, so that a longer one such as com.user would not
    // match.
    asked |= r.path == "/ioscmd.html" && r.query.find("ioscmd=uninstallapp") != std::string::npos &&
             r.query.find("identifier=com.u&") != std::string::npos;
  }
  EXPECT_TRUE(asked);
}

TEST_F(Tags, RemoveEachNameOfTheList) {
  orv::test::ShellRecorder recorder;
  const std::string folder = home_ + "/OrvantaDownload";
  std::filesystem::create_directories(folder);
  for (const char* f : {"/a.apk", "/b.apk", "/c.apk"}) ASSERT_TRUE(fsmtest::StoreWrite(folder + f, "x"));
  auto exists = [&](const char* f) { return kvy_access((folder + f).c_str(), F_OK) == 0; };
  // Two full paths are joined by a comma in one value, and both files must be gone after the
  // single request.
  EXPECT_EQ(Send(recorder, "mdm_remove", Params({{"appAbsolutePath", folder + "/a.apk," + folder + "/b.apk"}})).ret,
            "1");
  EXPECT_FALSE(exists("/a.apk"));
  EXPECT_FALSE(exists("/b.apk"));
  // One name alone (no "&" after it) is removed too.
  EXPECT_EQ(Send(recorder, "mdm_remove", Params({{"appAbsolutePath", folder + "/c.apk"}})).ret, "1");
  EXPECT_FALSE(exists("/c.apk"));
  // A name with no file behind it makes the request fail, so "1" does stand for a removal.
  EXPECT_EQ(Send(recorder, "mdm_remove", Params({{"appAbsolutePath", folder + "/gone.apk"}})).ret, "0");
  EXPECT_EQ(Send(recorder, "mdm_run", Params({{"packageName", "com.r"}})).ret, "1");
  EXPECT_EQ(Send(recorder, "mdm_downloadAndInstall", Params({{"packageURL", "u"}, {"appName", "n"}})).ret, "1");
  EXPECT_EQ(Send(recorder, "mdm_downloadAndInstall", Params({{"packageURL", "u"}})).ret, "0");
}

// What counts is where a name really leads, not how its text begins. Names going out through "..",
// through a linked folder or through a link itself are refused, and so are folders, even those
// inside the download folder.
TEST_F(Tags, RemoveTakesOnlyAFileOfTheDownloadFolder) {
  namespace fs = std::filesystem;
  orv::test::ShellRecorder recorder;
  const std::string folder = home_ + "/OrvantaDownload";
  const std::string outside = fsmtest::FreshDir("remove_outside");
  fs::create_directories(folder + "/sub");
  ASSERT_TRUE(fsmtest::StoreWrite(folder + "/in.apk", "x"));
  ASSERT_TRUE(fsmtest::StoreWrite(folder + "/listed.apk", "x"));
  ASSERT_TRUE(fsmtest::StoreWrite(folder + "/sub/kept.apk", "x"));
  ASSERT_TRUE(fsmtest::StoreWrite(home_ + "/mine.apk", "x"));
  ASSERT_TRUE(fsmtest::StoreWrite(outside + "/victim.apk", "x"));
  // The text of a path through this link starts with the download folder while the file lies
  // outside it, which a comparison of prefixes would not notice.
  fs::create_directory_symlink(outside, folder + "/linked");
  fs::create_symlink(outside + "/victim.apk", folder + "/file-link.apk");
  struct Case {
    std::string name;   // sent
    // What is sent and what is at stake can differ: for home_ + "/.." the file looked at is
    // mine.apk, which a removal of the whole folder would take along.
    std::string probe;  // looked at afterwards
    bool removed;
  } cases[] = {
      {folder + "/in.apk", folder + "/in.apk", true},
      {"/OrvantaDownload/listed.apk", folder + "/listed.apk", true},  // the store list's form
      {home_ + "/mine.apk", home_ + "/mine.apk", false},
      {folder + "/../mine.apk", home_ + "/mine.apk", false},
      {home_ + "/..", home_ + "/mine.apk", false},
      {outside + "/victim.apk", outside + "/victim.apk", false},
      {folder + "/linked/victim.apk", outside + "/victim.apk", false},
      {folder + "/linked", outside + "/victim.apk", false},
      {folder + "/file-link.apk", folder + "/file-link.apk", false},
      {folder + "/sub", folder + "/sub/kept.apk", false},
      {folder, folder + "/sub/kept.apk", false},
  };
  for (const Case& c : cases) {
    // A new tail for each case keeps a refusal logged for an earlier name from passing for this
    // one.
    orv::test::LogTail log;
    EXPECT_EQ(Send(recorder, "mdm_remove", Params({{"appAbsolutePath", c.name}})).ret, c.removed ? "1" : "0") << c.name;
    // symlink_status does not follow links, so file-link.apk counts as present only while the link
    // itself is there. Following it would just report on the victim file.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.probe)) || kvy_access(c.probe.c_str(), F_OK) == 0, !c.removed) << c.name;
    if (!c.removed) {
      EXPECT_NE(log.take().find("no file of the download folder"), std::string::npos) << c.name;
    }
  }
  // One last look at the outside file, after three different ways of reaching it have been tried.
  EXPECT_EQ(kvy_access((outside + "/victim.apk").c_str(), F_OK), 0);
}

// A missing size and one megabyte both give 60 seconds, while 10 gives 341, so the time grows with
// the size above that.
TEST(TagsAlone, InstallTimeFromMegabytes) {
  struct Case {
    const char* size;
    uint32_t seconds;
  } cases[] = {{nullptr, 60}, {"1.00", 60}, {"10", 341}};
  // A null size is printed as "none", since a null char pointer must not be streamed into the
  // message.
  for (const Case& c : cases) EXPECT_EQ(itms_downloadAppTime(c.size), c.seconds) << (c.size ? c.size : "none");
}

// Because the ampersand is turned back first, "&amp;lt;" becomes "&lt;" and then "<" within one
// call. With the ampersand last it would stop at "&lt;".
TEST(TagsAlone, EntitiesTurnBackAmpersandFirst) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a &amp; b", "a & b"}, {"&lt;x&gt;", "<x>"}, {"&quot;q&quot; &apos;s&apos;", "\"q\" 's'"},
               {"&amp;lt;", "<"}, {"plain", "plain"}};
  for (const Case& c : cases) {
    // The text is changed in place, so each literal is copied to a writable buffer first.
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.in);
    MDM_RevertSpecialSymbol(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
  char grow[16] = "a-b";
  // The result is a separate allocation that the caller frees. The array has room for "a--b", but
  // it keeps its old text because the result is longer than the input.
  char* longer = MDM_ReplaceSymbol(grow, "-", "--");
  ASSERT_NE(longer, nullptr);
  EXPECT_STREQ(longer, "a--b");
  EXPECT_STREQ(grow, "a-b");  // a longer result is not copied over
  std::free(longer);
}

// ---- Workspace app list ----

MAVLEN_APP_INFO_S* NavApp(const std::string& name, const std::string& url, const std::string& icon,
                          const std::string& package, const char* device = "") {
  // Zeroed memory leaves every field not set below at zero. The entry is meant for a list and is
  // released through Mavlen_FreeAppList, so it must come from the C allocator.
  auto* a = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(1, sizeof(MAVLEN_APP_INFO_S)));
  std::snprintf(a->aucName, sizeof a->aucName, "%s", name.c_str());
  std::snprintf(a->aucPath, sizeof a->aucPath, "%s", url.c_str());
  std::snprintf(a->aucIconPath, sizeof a->aucIconPath, "%s", icon.c_str());
  std::snprintf(a->aucPackageName, sizeof a->aucPackageName, "%s", package.c_str());
  std::snprintf(a->aucDeviceType, sizeof a->aucDeviceType, "%s", device);
  a->ulType = 1;
  return a;
}

// Takes over the entries: they are linked in the order given, saved, and then freed with the list,
// so the pointers are dead once this returns.
void WriteList(const std::string& path, std::vector<MAVLEN_APP_INFO_S*> apps) {
  KVY_DLIST_S head;
  KVY_DList_HeadInit(&head);
  for (auto* a : apps) KVY_DList_AddPrev(&a->stLink, &head);
  // EXPECT lets the function go on after a failed save, so the entries are still freed.
  EXPECT_EQ(Mavlen_SaveAppList(path.c_str(), &head), 0u);
  Mavlen_FreeAppList(&head);
}

// Adds the two saved lists, the gateway's and the local one, and the policy entry that is applied
// to them when the store list is requested.
class WorkspaceList : public Tags {
 protected:
  void Seed() {
    ASSERT_EQ(kvy_mkdir((home_ + "/Orvanta").c_str()), 0);
    ASSERT_EQ(kvy_mkdir((home_ + "/Orvanta/Icon").c_str()), 0);
    const std::string icons = home_ + "/Orvanta/Icon/";
    // Six gateway entries, of which two reach the reply: the schema app, with its prefix in
    // capitals here, and the https page. The others cover addresses that are passed over.
    WriteList(home_ + "/Orvanta/Icon/gateapplist",
              {NavApp("Mail &amp; more", "APPSCHEMA://mailer", icons + "g1.png", "", "iphone"),
               NavApp("Web", "appurl://webapp", icons + "g2.png", ""), NavApp("Bare", "http://", icons + "g3.png", ""),
               NavApp("Portal", "https://portal", icons + "g4.png", "", "all"),
               NavApp("Ftp", "ftp://x", icons + "g5.png", ""), NavApp("Short", "short://", icons + "g6.png", "")});
    // "mailer" names the same app as the gateway's mail entry, "Notes" carries the prefix in small
    // letters, "Empty" has no address, and "Black" matches the policy entry.
    WriteList(home_ + "/Orvanta/Icon/applist",
              {NavApp("Mailer", "mailer", icons + "l1.png", "com.mailer"),
               NavApp("Notes", "appschema://notes", icons + "l2.png", "com.notes"),
               NavApp("Empty", "", icons + "l3.png", "com.empty"), NavApp("Black", "blk", icons + "l4.png", "com.black")});
  }
  static void Black(bool whiteMode) {
    MDM_POLICY_S* p = g_pstSCMDMPolicyCur.load();
    // The policy is shared, so the new node and the mode are both set under its lock, which is
    // released when the function returns.
    MdmLock lock(&p->stLock);
    auto* node = static_cast<MDM_NAME_NODE_S*>(std::calloc(1, sizeof(MDM_NAME_NODE_S)));
    std::snprintf(node->acName, sizeof node->acName, "%s", "com.black");
    // From here the node belongs to the policy's list and is not freed by the test.
    KVY_DList_AddPrev(&node->stList, &p->stBlackList);
    // The same name list is read in two ways: with NONE its names are removed from the local apps,
    // with ALLOW they are not.
    p->ulExcludeWhitelistAsBlacklist = whiteMode ? MDM_CTRL_POLICY_ALLOW : MDM_CTRL_POLICY_NONE;
  }
  Value List(orv::test::ShellRecorder& recorder) {
    const ShellEvent e = Send(recorder, "mdm_getAppStore", "");
    EXPECT_EQ(e.ret, "1");
    const auto v = orv::platform::readJson(e.text);
    EXPECT_TRUE(v.has_value()) << e.text;
    // Text that cannot be read gives an empty value, so the caller's comparisons fail instead of
    // the test ending on a bad access.
    return v ? *v : Value();
  }
  // Puts flag and path into one string, such as "1:mailer" for a gateway app or "2:notes" for a
  // local one, so that order, origin and address are compared at once.
  static std::vector<std::string> Paths(const Value& v) {
    std::vector<std::string> out;
    for (size_t i = 0; i < v["items"].count(); ++i) {
      out.push_back(std::to_string(v["items"][i]["flag"].asInt()) + ":" + v["items"][i]["path"].asString());
    }
    return out;
  }
};

TEST_F(WorkspaceList, GatewayAndLocalAppsWithTheBlackList) {
  Seed();
  Black(false);
  orv::test::ShellRecorder recorder;
  const Value v = List(recorder);
  // Gateway: schema apps by name, web pages as they are; the rest skipped.
  // Local: the gateway's mail app once; an empty URL is not taken for a
  // short gateway URL's missing tail; the black-listed app gone.
  EXPECT_EQ(Paths(v), (std::vector<std::string>{"1:mailer", "1:https://portal", "2:notes", "2:"}));
  EXPECT_EQ(v["totalCount"].asInt(), 4);
  // The start and "cout" members stay 0 although four items are returned. The number of items is
  // in totalCount.
  EXPECT_EQ(v["start"].asInt(), 0);
  EXPECT_EQ(v["cout"].asInt(), 0);
  const Value& mail = v["items"][0];
  EXPECT_EQ(mail["name"].asString(), "Mail & more");
  EXPECT_EQ(mail["devicetype"].asString(), "iphone");
  EXPECT_EQ(mail["ssoEnable"].asString(), "0");
  // The two origins carry different members: a gateway item has devicetype but no packageName, a
  // local one the reverse.
  EXPECT_FALSE(mail.contains("packageName"));
  EXPECT_EQ(v["items"][2]["packageName"].asString(), "com.notes");
  EXPECT_FALSE(v["items"][2].contains("devicetype"));
  // The local copy of the mail app took the gateway icon, and the black
  // list's removal is in the file.
  KVY_DLIST_S read;
  // The head must be set up as an empty ring before the reader links entries to it.
  KVY_DList_HeadInit(&read);
  uint32_t count = 0;
  ASSERT_EQ(Mavlen_ReadAppInfoList((home_ + "/Orvanta/Icon/applist").c_str(), &read, &count), 0u);
  std::map<std::string, std::string> icons;
  for (KVY_DLIST_S* l = read.next; l != &read; l = l->next) {
    // The link is cast straight to the entry, which holds only as long as stLink is the first
    // member of MAVLEN_APP_INFO_S.
    const auto* a = reinterpret_cast<MAVLEN_APP_INFO_S*>(l);
    icons[a->aucPackageName] = a->aucIconPath;
  }
  Mavlen_FreeAppList(&read);
  // Four were written and com.black was taken out. The mail app is still in the file, though the
  // reply shows it just once, as the gateway's.
  EXPECT_EQ(count, 3u);
  // It was saved with l1.png, so the request has written the gateway's icon path back to the local
  // file.
  EXPECT_EQ(icons["com.mailer"], home_ + "/Orvanta/Icon/g1.png");
  EXPECT_EQ(icons.count("com.black"), 0u);
}

TEST_F(WorkspaceList, WhiteListModeRemovesNoLocalApp) {
  Seed();
  Black(true);
  orv::test::ShellRecorder recorder;
  const Value v = List(recorder);
  // The same lists as before, but "2:blk" is still there, and the total is 5 instead of 4.
  EXPECT_EQ(Paths(v), (std::vector<std::string>{"1:mailer", "1:https://portal", "2:notes", "2:", "2:blk"}));
  EXPECT_EQ(v["totalCount"].asInt(), 5);
}

// ---- Launching ----

class Launch : public Tags {
 protected:
  // Makes com.sso the single sign-on app, under the given URL scheme. Whether that scheme matches
  // the app being launched decides if a user name is added. The list parsed here is also freed
  // here.
  static void SsoApps(const char* scheme) {
    MDM_APP_JSON_LIST_S* list = nullptr;
    const std::string text = std::string(R"({"items":[{"identifier":"com.sso","ssoEnable":true,"cfbundleurlschemes":")") +
                             scheme + "\"}]}";
    ASSERT_EQ(MDM_JSON_API_GWJson2AppList(text.c_str(), &list), 0u);
    ASSERT_EQ(MDM_App_GetSSOAppListEx(list), 0u);
    Orvanta_API_FreeAPPList(list);
  }
  // Asks for the user value at the time of the check, so the tests state where it appears in the
  // parameters without fixing what it is. The buffers start zeroed, so a call that fills nothing
  // gives an empty string.
  static std::string User(const char* app) {
    char user[865] = {}, password[205] = {}, d1[128] = {}, d2[128] = {};
    Mavlen_API_GetParaInfo(app, user, sizeof user, password, sizeof password, d1, sizeof d1, d2, sizeof d2);
    return user;
  }
  static std::string Password(const char* app) {
    char user[865] = {}, password[205] = {}, d1[128] = {}, d2[128] = {};
    Mavlen_API_GetParaInfo(app, user, sizeof user, password, sizeof password, d1, sizeof d1, d2, sizeof d2);
    return password;
  }
};

// The form depends on two things: an app whose scheme is not registered for sign-on gets the short
// one, a registered one also gets user_name, and with the append hook returning 0 the full set is
// written.
TEST_F(Launch, SignOnParametersInTheirThreeForms) {
  // The first option comes out as serviceType and the second as clearTask, which appears in the
  // full form alone.
  const char* options[2] = {"svc", "1"};
  char out[600];
  SsoApps("other");
  ASSERT_EQ(MDM_GetRunAppPara(options, "foo", out, sizeof out), 0u);
  EXPECT_STREQ(out, "auth?source=nolvex&serviceType=svc&SrcAppScheme=orvanta");
  // The scheme is registered with "://" and still matches the bare "foo" asked for below.
  SsoApps("foo://");
  ASSERT_EQ(MDM_GetRunAppPara(options, "foo", out, sizeof out), 0u);
  EXPECT_EQ(std::string(out), "auth?source=nolvex&serviceType=svc&user_name=" + User("foo") + "&SrcAppScheme=orvanta");
  ORVANTA_SHELL_FUNCS_S t = Orvanta_Shell_Installed();
  t.pfnGetAppendSSOpara = AppendAll;
  Orvanta_Shell_Install(&t);
  ASSERT_EQ(MDM_GetRunAppPara(options, "foo", out, sizeof out), 0u);
  EXPECT_EQ(std::string(out), "auth?source=nolvex&UrlEncoded=true&serviceType=svc&clearTask=1&user_name=" + User("foo") +
                                  "&password=" + Password("foo") + "&token=&IDP=" + Host() +
                                  "&KvyServer=127.0.0.1&KvyServerBackup=127.0.0.1&KvyParams=null&SrcAppScheme=orvanta"
                                  "&ReturnCode=null&TerminalID=dev-1");
  // Cut to the caller's size.
  char small[10];
  ASSERT_EQ(MDM_GetRunAppPara(nullptr, "foo", small, sizeof small), 0u);
  EXPECT_STREQ(small, "auth?sour");
}

TEST_F(Launch, RunAppOpensTheSchemeWithParametersAndOptions) {
  // Without an app registered for the scheme the launch would fail, as the "nothere" request
  // further down does.
  ASSERT_TRUE(rt_.runtime().urlOpener().installedApps().registerApp("com.foo", {"foo"}));
  // Sign-on is set for another scheme, so foo gets the short form. For that reason clearTask is
  // sent below but missing from the opened address.
  SsoApps("bar");
  orv::test::ShellRecorder recorder;
  const ShellEvent e = Send(recorder, "mdm_RunApp",
                            Params({{"path", "appurl://foo"}, {"options", "x=1"}, {"serviceType", "svc"}, {"clearTask", "1"}}));
  EXPECT_EQ(e.ret, "1");
  // The address may be opened after the reply has arrived, so the main queue is run until it shows
  // up.
  ASSERT_TRUE(orv::platform::MainQueue::shared().runUntil([&] { return !Opened().empty(); }, 20s));
  // The options are put at the very end, behind SrcAppScheme, joined by "&".
  EXPECT_EQ(Opened().back(), "foo://auth?source=nolvex&serviceType=svc&SrcAppScheme=orvanta&x=1");
  // Another app's launch: no options.
  const ShellEvent third = Send(recorder, "mdm_RunThirdPartApp", Params({{"path", "foo"}}));
  EXPECT_EQ(third.ret, "1");
  ASSERT_TRUE(orv::platform::MainQueue::shared().runUntil([&] { return Opened().size() == 2; }, 20s));
  // With no service type sent, the key stays in the address with an empty value.
  EXPECT_EQ(Opened().back(), "foo://auth?source=nolvex&serviceType=&SrcAppScheme=orvanta");
  // "null" opens nothing; an app that is not there fails.
  EXPECT_EQ(Send(recorder, "mdm_RunApp", Params({{"path", "appurl://null"}})).ret, "0");
  EXPECT_EQ(Send(recorder, "mdm_RunApp", Params({{"path", "nothere"}})).ret, "0");
  // Runs whatever is still queued, so that an address opened late by one of the two failed
  // requests would be counted below.
  recorder.Pump();
  EXPECT_EQ(Opened().size(), 2u);
}

// The hook is a plain function pointer, so the lambda that serves it cannot capture anything and
// has to leave the address in a global.
std::string g_navigationOpened;

TEST_F(Launch, NavigationAppOpensItsScheme) {
  ORVANTA_SHELL_FUNCS_S t = Orvanta_Shell_Installed();
  t.pfnOpenNavigationProgram = [](const char* url) -> uint32_t {
    // The text is copied into a string, so it can be compared after the call without relying on
    // the caller's pointer.
    g_navigationOpened = url;
    return 0;
  };
  Orvanta_Shell_Install(&t);
  orv::test::ShellRecorder recorder;
  const ShellEvent e = Send(recorder, "mdm_OpenNavigativeAPP", "{}");
  EXPECT_EQ(e.ret, "1");
  EXPECT_FALSE(e.hasText);
  EXPECT_EQ(g_navigationOpened, "remotedesktop://");
}

}  // namespace
