// Navigation app icons fetched from the test gateway, the gateway's app list
// file and the icon thread that fills the web-app table.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core_gateway_env.h"
#include "support/hex.h"
#include "support/shell_recorder.h"
#include "workbench/apps/applist.h"
#include "workbench/context/config.h"
#include "workbench/policy/policy.h"

namespace coretest {
namespace {

// Real 1x1 pictures.
const std::vector<uint8_t> kPng =
    orv::test::Unhex(
        "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
        "1f15c4890000000d49444154789c63f8cfc0f01f00050001ff89993d1d0000000049454e44ae426082")
        .value();
const std::vector<uint8_t> kGif89 =
    orv::test::Unhex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b").value();
const std::vector<uint8_t> kBmp =
    orv::test::Unhex(
        "424d3a0000000000000036000000280000000100000001000000010018000000000004000000130b0000130b00000000000000000000"
        "0000ff00")
        .value();
// Three bytes and no picture behind them: enough to be kept as type 2, because the type is judged
// by a file's first bytes alone.
const std::vector<uint8_t> kJpegHead = {0xFF, 0xD8, 0xFF};

// Sets body_bytes, whose presence later tells the picture cases from the text replies.
GatewayPageReply Bytes(const std::vector<uint8_t>& bytes) {
  GatewayPageReply r;
  r.body_bytes = bytes;
  return r;
}

// A missing file yields "<missing>" while an empty one yields "", so the two cannot be confused in
// a comparison.
std::string ReadPlain(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "<missing>";
}

class AppIcon : public CoreGateway {
 protected:
  // The base comes first because the folder below hangs off its home_ and the requests go to its
  // gateway.
  void SetUp() override {
    CoreGateway::SetUp();
    ASSERT_EQ(Mavlen_Make_Dir((home_ + "/Orvanta/Icon").c_str()), 0);
    // This name becomes part of the request path: "vt" gives /logo/vt/icon/<name>, which IconPage
    // has to mirror.
    std::snprintf(g_stMavlenCTX.acVtName, sizeof g_stMavlenCTX.acVtName, "vt");
    // The list head needs its links set before entries are added, and TearDown walks it even when
    // a test adds none.
    KVY_DList_HeadInit(&g_stMavlenCTX.stGateAppInfo.stAppListHead);
    gw_->PageRequests(true);
  }
  // Undoes what the tests leave in the process-wide context and policy, then lets the base shut
  // down.
  void TearDown() override {
    Mavlen_FreeAppList(&g_stMavlenCTX.stGateAppInfo.stAppListHead);
    Mavlen_API_PolicyCfgInit();
    g_stMavlenCTX.acVtName[0] = '\0';
    CoreGateway::TearDown();
  }
  std::string IconFile(const std::string& name) const { return home_ + "/Orvanta/Icon/" + name; }
  static std::string IconPage(const std::string& name) { return "/logo/vt/icon/" + name; }
  // Matches by prefix, so anything after the icon's name in the request target is ignored. The
  // flip side is that a name which begins another's name would count both.
  static size_t Requests(const std::string& name) {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += Target(r).rfind(IconPage(name), 0) == 0;
    return n;
  }
};

TEST_F(AppIcon, KeepsPicturesAndDropsEverythingElse) {
  const std::string xml = "<?xml version=\"1.0\"?><result><errorcode>404</errorcode></result>";
  struct Case {
    const char* name;
    GatewayPageReply reply;
    uint32_t result;
    bool kept;
    // Tells whether the caller's path buffer is filled. A failed fetch may still fill it, so the
    // result alone says whether the file is there.
    bool pathReported;
  } cases[] = {
      {"p.png", Bytes(kPng), 0, true, true},
      {"g.gif", Bytes(kGif89), 0, true, true},
      {"b.bmp", Bytes(kBmp), 0, true, true},
      {"j.jpg", Bytes(kJpegHead), 0, true, true},
      {"old.gif", Bytes(orv::test::Unhex("474946383761010001000000002c").value()), 1, false, true},
      {"text.png", Reply(200, "hello"), 1, false, true},
      {"err.png", Reply(200, xml), 1, false, false},
      {"gone.png", Reply(404, "no"), 1, false, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected body is needed only where a picture is kept, and those cases all carry bytes.
    const bool bytes = c.reply.body_bytes.has_value();
    const std::string body = bytes ? std::string(c.reply.body_bytes->begin(), c.reply.body_bytes->end()) : "";
    Page("GET", IconPage(c.name).c_str(), {c.reply});
    // The marker text shows whether the call wrote to the buffer at all. Only the XML error page
    // leaves it as it was.
    char path[256] = "untouched";
    EXPECT_EQ(Mavlen_GetAppIcon(c.name, path), c.result);
    EXPECT_EQ(std::string(path), c.pathReported ? IconFile(c.name) : "untouched");
    // One request even when the fetch fails: this function does not retry, unlike the icon thread
    // tested further down.
    EXPECT_EQ(Requests(c.name), 1u);
    if (c.kept) {
      // The stored file is one byte longer than the picture, because a zero byte follows the body.
      EXPECT_EQ(ReadPlain(IconFile(c.name)), body + std::string(1, '\0'));
      struct stat st {};
      ASSERT_EQ(::stat(IconFile(c.name).c_str(), &st), 0);
      // Kept icons can be read and written by their owner and by nobody else.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      // Whatever was downloaded must be gone again; a leftover file would be taken for a fetched
      // icon next time, since existing files are not checked.
      EXPECT_NE(::access(IconFile(c.name).c_str(), F_OK), 0);
    }
  }
  // The icon pages' files by name: the picture type of what is kept.
  const struct {
    const char* name;
    uint32_t result;
    uint32_t type;  // 0: no file left
  } served[] = {{"s.png", 0, 3}, {"s.jpg", 0, 2}, {"s.bmp", 0, 1}, {"s.gif", 0, 4},
                {"gif87.gif", 1, 0}, {"error.png", 1, 0}, {"s.txt", 1, 0}};
  for (const auto& c : served) {
    char path[256] = "";
    // The path is not compared here, only the result and the type of the file left on disk.
    EXPECT_EQ(Mavlen_GetAppIcon(c.name, path), c.result) << c.name;
    EXPECT_EQ(Mavlen_GetPicTypeByPath(IconFile(c.name).c_str()), c.type) << c.name;
    if (c.type == 0) {
      EXPECT_NE(::access(IconFile(c.name).c_str(), F_OK), 0) << c.name;
    }
  }
  // The types by the first bytes; a missing file is unknown.
  EXPECT_EQ(Mavlen_GetPicTypeByPath(IconFile("b.bmp").c_str()), 1u);
  EXPECT_EQ(Mavlen_GetPicTypeByPath(IconFile("j.jpg").c_str()), 2u);
  EXPECT_EQ(Mavlen_GetPicTypeByPath(IconFile("p.png").c_str()), 3u);
  EXPECT_EQ(Mavlen_GetPicTypeByPath(IconFile("g.gif").c_str()), 4u);
  EXPECT_EQ(Mavlen_GetPicTypeByPath(IconFile("none").c_str()), 0u);
  EXPECT_EQ(Mavlen_GetPicTypeByPath(""), 0u);
}

TEST_F(AppIcon, ExistingFilesAndUnsafeNamesMakeNoRequest) {
  // The content is deliberately no picture: a file that exists is returned as it is, without
  // looking inside or asking the gateway.
  std::ofstream(IconFile("have.png")) << "not a picture";
  char path[256] = "";
  EXPECT_EQ(Mavlen_GetAppIcon("have.png", path), 0u);
  EXPECT_EQ(std::string(path), IconFile("have.png"));
  // Names with a slash, a backslash or a parent step could leave the icon folder. They are refused
  // before the path buffer is touched.
  for (const char* name : {"../x", "a/b", "a\\b", ".."}) {
    char other[256] = "untouched";
    EXPECT_EQ(Mavlen_GetAppIcon(name, other), 1u) << name;
    EXPECT_STREQ(other, "untouched") << name;
  }
  EXPECT_EQ(Mavlen_GetAppIcon(nullptr, path), 1u);
  // Covers all the calls above: neither the existing file nor the refused names reached the
  // gateway.
  EXPECT_TRUE(gw_->PageRequests().empty());
  // From Orvanta/Icon, "../x" would land in Orvanta/x, so that is where a stray file would show.
  EXPECT_EQ(ReadPlain(home_ + "/Orvanta/x"), "<missing>");
}

// A picture named like a file the core keeps in the icon folder would take
// its place (the user's list when there is none yet), and a hidden name
// would sit among the store's own files: refused before any request, even
// when the gateway has a picture of that name.
TEST_F(AppIcon, NamesOfTheFolderOwnFilesAndHiddenNamesAreRefused) {
  for (const char* name : {"applist", "gateapplist", ".x", ".fsmj-applist"}) {
    SCOPED_TRACE(name);
    // The gateway does have a picture under this name, so the refusal cannot be mistaken for a
    // failed download.
    Page("GET", IconPage(name).c_str(), {Bytes(kPng)});
    char path[256] = "untouched";
    EXPECT_EQ(Mavlen_GetAppIcon(name, path), 1u);
    EXPECT_STREQ(path, "untouched");
    EXPECT_NE(::access(IconFile(name).c_str(), F_OK), 0);
  }
  EXPECT_TRUE(gw_->PageRequests().empty());
  // Names that only contain them are pictures like any other.
  Page("GET", IconPage("applist.png").c_str(), {Bytes(kPng)});
  char path[256] = "";
  EXPECT_EQ(Mavlen_GetAppIcon("applist.png", path), 0u);
  EXPECT_EQ(std::string(path), IconFile("applist.png"));
}

TEST_F(AppIcon, GatewayListAndIconThreadKeepOnlyWebApps) {
  // Must exist before the icon thread runs, or its refresh notice would have no recorder to land
  // in.
  orv::test::ShellRecorder rec;
  auto& p = g_stMavlenPolicyCfg;
  {
    std::lock_guard lock(p.stAppMutex);
    // The temporary array is the parsed policy's input and the other one the result, still empty
    // but with room for all four rows. calloc zeroes the fields not set below, which is why the
    // stored list shows them as empty or 0.
    p.pstAppArrayTmp = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(4, sizeof(MAVLEN_APP_INFO_S)));
    p.pstAppArray = static_cast<MAVLEN_APP_INFO_S*>(std::calloc(4, sizeof(MAVLEN_APP_INFO_S)));
    p.ulAppNumTmp = 4;
    p.ulAppNum = 0;
    const char* rows[4][3] = {{"Mail", "https://mail.corp/", "flaky-m.png"},
                              {"Native", "APPURL://native", "n.png"},
                              {"Empty", "", "e.png"},
                              {"Wiki\r\nPage", "https://wiki.corp/", "w.gif"}};
    for (int i = 0; i < 4; ++i) {
      std::snprintf(p.pstAppArrayTmp[i].aucName, 288, "%s", rows[i][0]);
      std::snprintf(p.pstAppArrayTmp[i].aucPath, 592, "%s", rows[i][1]);
      std::snprintf(p.pstAppArrayTmp[i].aucIconName, 128, "%s", rows[i][2]);
      p.pstAppArrayTmp[i].ulType = 1;
    }
  }
  Mavlen_SaveGateWayAppList(1);  // the policy was not parsed: nothing written
  std::string stored;
  EXPECT_FALSE(fsmtest::StoreRead(home_ + "/Orvanta/Icon/gateapplist", &stored));
  // With 0 the same data is written, so the argument alone decided against the first call.
  Mavlen_SaveGateWayAppList(0);
  ASSERT_TRUE(fsmtest::StoreRead(home_ + "/Orvanta/Icon/gateapplist", &stored));
  // A record ends at its line break, so the breaks inside "Wiki\r\nPage" are removed; otherwise
  // that one app would be split over three lines.
  EXPECT_EQ(stored,
            "AppName=Mail&nxspAppType=1&nxspAppPath=https://mail.corp/&nxspAppIcon=/Orvanta/Icon/flaky-m.png"
            "&nxsppackageName=&nxspAppIconName=flaky-m.png&nxspAppDeviceType=&nxspAppOpenType=0&nxspAppMsgNumEnable=0&nxspAppSSOEnable=0\n"
            "AppName=WikiPage&nxspAppType=1&nxspAppPath=https://wiki.corp/&nxspAppIcon=/Orvanta/Icon/w.gif"
            "&nxsppackageName=&nxspAppIconName=w.gif&nxspAppDeviceType=&nxspAppOpenType=0&nxspAppMsgNumEnable=0"
            "&nxspAppSSOEnable=0\n");
  // Counts the two apps written, not the four in the policy.
  EXPECT_EQ(g_stMavlenCTX.stGateAppInfo.ulNum, 2u);

  // The icon pages by name: the first fetch of the mail icon fails and is
  // tried once more.
  std::thread icons([] { Mavlen_Thread_DownloadApplicationListIcon(nullptr); });
  // Joined before anything is checked, so the requests, files and table below are final.
  icons.join();
  // One failed fetch and one repeat. The wiki icon succeeds at once and is asked for a single
  // time.
  EXPECT_EQ(Requests("flaky-m.png"), 2u);
  EXPECT_EQ(Requests("w.gif"), 1u);
  EXPECT_EQ(Requests("n.png") + Requests("e.png"), 0u);
  {
    std::lock_guard lock(p.stAppMutex);
    // The thread uses up the temporary array: it is gone and its count is 0, while the two web
    // apps now stand in the permanent one.
    EXPECT_EQ(p.pstAppArrayTmp, nullptr);
    EXPECT_EQ(p.ulAppNumTmp, 0u);
    ASSERT_EQ(p.ulAppNum, 2u);
  }
  {
    std::lock_guard lock(p.stAppMutex);  // the entry is used under the lock the lookup takes again
    MAVLEN_APP_INFO_S* mail = Mavlen_API_GetWebAppInfoByName("Mail");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(std::string(mail->aucIconPath), IconFile("flaky-m.png"));
    // The table keeps the name with its line breaks; only the stored list drops them. A lookup for
    // "WikiPage" is therefore a different key.
    EXPECT_NE(Mavlen_API_GetWebAppInfoByName("Wiki\r\nPage"), nullptr);
    EXPECT_EQ(Mavlen_API_GetWebAppInfoByName("Native"), nullptr);
    EXPECT_EQ(Mavlen_API_GetWebAppInfoByName("Empty"), nullptr);
    EXPECT_EQ(Mavlen_API_GetWebAppInfoByName(nullptr), nullptr);
  }
  // Type 3 shows that the repeated fetch stored the real picture and not the answer to the failed
  // one.
  EXPECT_EQ(Mavlen_GetPicTypeByPath(IconFile("flaky-m.png").c_str()), 3u);
  EXPECT_EQ(Mavlen_GetPicTypeByPath(IconFile("w.gif").c_str()), 4u);

  ASSERT_TRUE(rec.PumpUntil(1));
  const auto notices = rec.Notices();
  // One refresh for the whole run, however many icons were fetched.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "{\"msgCode\":\"refreshWorkshop\"}");
}

}  // namespace
}  // namespace coretest
