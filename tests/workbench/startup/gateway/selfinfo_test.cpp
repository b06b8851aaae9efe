// The gateway's self-defined information and the advertisement package from
// the test gateway over real TLS: the raw answer in the encrypted store, the
// notices to the screens, the package decision, and pictures that a failed
// download never loses.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core_gateway_env.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/shell_recorder.h"
#include "workbench/context/config.h"
#include "workbench/device/device.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/public/public.h"
#include "workbench/settings/adv.h"

namespace coretest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInfoPage = "/getselfdefinedinfo.html";
constexpr const char* kPackagePage = "/mdm_downloadselfdefinepic.html";

std::string ReadPlainOrMissing(const std::string& path) { return fs::exists(path) ? fsmtest::ReadRaw(path) : "<missing>"; }

// A JSON text in json-c's compact form, for comparing documents.
std::string Canonical(const std::string& text) {
  json_object* o = JSON_API_JsonStringToObject(text.c_str(), nullptr);
  if (o == nullptr) return "<not json: " + text + ">";
  std::string out = JSON_API_ObjectToJsonString(o);
  JSON_API_DestroyObject(o);
  return out;
}

// What the gateway serves with the knobs set.
struct Served {
  std::string info;                            // the raw answer
  std::string md5;                             // the package's digest
  std::map<std::string, std::string> entries;  // name -> bytes
};

class SelfInfo : public CoreGateway {
 protected:
  void SetUp() override {
    CoreGateway::SetUp();
    Mavlen_Main_UpdateSessionInfo("u7", "s9");
    Mavlen_Main_SetUUID("uuid-7");
    Orvanta_API_SetLanguageType(1);
    g_stMavlenCTX.ulNewGatewayVersion.store(1);
    g_funcGetFileWithoutProgress.store(MDM_App_HttpGetFileWithoutProgress);
  }
  void TearDown() override {
    g_funcGetFileWithoutProgress.store(nullptr);
    g_stMavlenCTX.ulNewGatewayVersion.store(0);
    Orvanta_API_SetLanguageType(0);
    CoreGateway::TearDown();
  }

  static Served Adv(const std::string& knobs = "") {
    // The gateway makes its large packages (hundreds of MiB unpacked) inside
    // the first command that names them: time for that on a loaded machine.
    const std::string line =
        gw_->Command("{\"cmd\":\"adv\"" + (knobs.empty() ? "" : "," + knobs) + "}", std::chrono::seconds(120));
    Served s;
    json_object* o = JSON_API_JsonStringToObject(line.c_str(), nullptr);
    EXPECT_NE(o, nullptr) << line;
    if (o == nullptr) return s;
    const char* text = nullptr;
    JSON_API_ObjectGetValue_Ex(o, JSON_TYPE_STRING, "info_hex", &text);
    s.info = orv::test::UnhexString(text != nullptr ? text : "").value();
    text = nullptr;
    JSON_API_ObjectGetValue_Ex(o, JSON_TYPE_STRING, "md5", &text);
    s.md5 = text != nullptr ? text : "";
    json_object* entries = nullptr;
    JSON_API_ObjectGetValue_Ex(o, JSON_TYPE_OBJECT, "entries", &entries);
    if (entries != nullptr) {
      json_object_object_foreach(entries, name, value) {
        s.entries[name] = orv::test::UnhexString(json_object_get_string(value)).value();
      }
    }
    JSON_API_DestroyObject(o);
    return s;
  }

  // One run of the request, with the notices it sent.
  std::vector<std::string> Run() {
    Mavlen_API_GetSelfDefinedInfo();
    EXPECT_TRUE(shell_.PumpUntil(shell_.Calls()));
    std::vector<std::string> out;
    const auto notices = shell_.Notices();
    for (size_t i = seen_; i < notices.size(); ++i) {
      EXPECT_TRUE(notices[i].strictJson) << notices[i].text;
      out.push_back(notices[i].text);
    }
    seen_ = notices.size();
    return out;
  }
  static size_t PackageRequests() {
    size_t n = 0;
    for (const auto& r : gw_->PageRequests()) n += Target(r).rfind(kPackagePage, 0) == 0;
    return n;
  }

  std::string Pic(const char* name) const { return home_ + "/Orvanta/adv/" + name; }
  std::string Stored(const char* tail) const {
    std::string text;
    return fsmtest::StoreRead(home_ + tail, &text) ? text : "<missing>";
  }
  // The pictures lie in "adv" exactly as packed, and nothing is left beside it.
  void ExpectPictures(const Served& s) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_ + "/Orvanta/adv")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (const auto& [name, data] : s.entries) {
      want.push_back(name);
      EXPECT_TRUE(ReadPlainOrMissing(Pic(name.c_str())) == data) << name;
      struct stat st {};
      EXPECT_EQ(::stat(Pic(name.c_str()).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(names, want);
    EXPECT_EQ(Stored("/Orvanta/1.zip"), "<missing>");
    EXPECT_FALSE(fs::exists(home_ + "/Orvanta/adv.new"));
    EXPECT_FALSE(fs::exists(home_ + "/Orvanta/adv.old"));
  }

  orv::test::ShellRecorder shell_;
  size_t seen_ = 0;
};

const std::string kAdvertise = "{\"msgCode\":\"refreshAdvertise\"}";

TEST_F(SelfInfo, NewGatewayStoresTheAnswerNotifiesAndUnpacksThePictures) {
  const Served s = Adv();
  const auto notices = Run();
  const std::string target = Target(One("GET", kInfoPage));
  EXPECT_NE(target.find("UUID=uuid-7&language=1&"), std::string::npos) << target;
  EXPECT_NE(target.find("UserID=u7&SessionID=s9&"), std::string::npos) << target;
  EXPECT_TRUE(Stored("/cfg/selfdefinedinfo") == s.info) << "the raw GBK bytes";
  ASSERT_EQ(notices.size(), 2u);
  // "msg" is the answer as iconv reads it, a JSON value, not a pasted text.
  const auto utf8 = orv::test::RunCommand("iconv -f GBK -t UTF-8", s.info);
  ASSERT_EQ(utf8.status, 0);
  json_object* notice = JSON_API_JsonStringToObject(notices[0].c_str(), nullptr);
  ASSERT_NE(notice, nullptr);
  const char* code = nullptr;
  JSON_API_ObjectGetValue_Ex(notice, JSON_TYPE_STRING, "msgCode", &code);
  EXPECT_STREQ(code, "refreshWorkshopInfo");
  json_object* msg = nullptr;
  JSON_API_ObjectGetValue_Ex(notice, JSON_TYPE_OBJECT, "msg", &msg);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(JSON_API_ObjectToJsonString(msg), Canonical(utf8.output));
  JSON_API_DestroyObject(notice);
  EXPECT_EQ(notices[1], kAdvertise);
  EXPECT_EQ(PackageRequests(), 1u);
  ExpectPictures(s);
}

TEST_F(SelfInfo, PackageIsFetchedAgainOnlyForAMissingPictureOrAnotherDigest) {
  const Served s = Adv();
  ASSERT_EQ(Run().size(), 2u);
  EXPECT_EQ(PackageRequests(), 1u);
  // Same digest, every picture there: the answer is stored and shown, no package.
  EXPECT_EQ(Run().size(), 1u);
  EXPECT_EQ(PackageRequests(), 1u);
  // One picture missing, digests equal.
  fs::remove(Pic("b.png"));
  auto notices = Run();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], kAdvertise);
  EXPECT_EQ(PackageRequests(), 2u);
  ExpectPictures(s);
  // Another digest from the gateway.
  Adv("\"md5\":\"0123456789abcdef0123456789abcdef\"");
  notices = Run();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(PackageRequests(), 3u);
  ExpectPictures(s);
}

// A package that does not arrive whole with status 200, or does not unpack
// whole, leaves the pictures there as they were and sends no notice.
TEST_F(SelfInfo, FailedPackageKeepsTheOldPictures) {
  const Served s = Adv();
  ASSERT_EQ(Run().size(), 2u);
  { std::ofstream(Pic("old.png")) << "kept"; }
  struct Case {
    const char* name;
    std::string knobs;
    std::string outside;  // a path the package must not reach
  } cases[] = {
      {"404", "\"status\":404", ""},
      {"500", "\"status\":500", ""},
      {"cut package", "\"cut\":2000", ""},
      {"parent entry", "\"package\":\"dotdot\"", home_ + "/Orvanta/x.png"},
      {"absolute entry", "\"package\":\"absolute\"", "/tmp/orvgw-adv-absolute.png"},
      {"backslash entry", "\"package\":\"backslash\"", home_ + "/Orvanta/..\\x.png"},
      {"entry in a folder", "\"package\":\"folder\"", home_ + "/Orvanta/adv/sub"},
      {"entry unpacking to 256 MiB", "\"package\":\"bomb\"", home_ + "/Orvanta/adv/big.png"},
      {"more entries than the bound", "\"package\":\"crowd\"", home_ + "/Orvanta/adv/p0000.png"},
      {"entries too large together", "\"package\":\"heavy\"", home_ + "/Orvanta/adv/h0.png"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new digest each round, so that the package is wanted.
    char md5[64];
    std::snprintf(md5, sizeof md5, "\"md5\":\"%032d\"", ++round);
    Adv("\"status\":200,\"cut\":null,\"package\":\"flat\"," + std::string(md5) + "," + c.knobs);
    const size_t requests = PackageRequests();
    const auto notices = Run();
    EXPECT_EQ(PackageRequests(), requests + 1);
    ASSERT_EQ(notices.size(), 1u) << "no refreshAdvertise";
    EXPECT_NE(notices[0].find("refreshWorkshopInfo"), std::string::npos);
    EXPECT_EQ(ReadPlainOrMissing(Pic("old.png")), "kept");
    for (const auto& [name, data] : s.entries) EXPECT_TRUE(ReadPlainOrMissing(Pic(name.c_str())) == data) << name;
    EXPECT_EQ(Stored("/Orvanta/1.zip"), "<missing>");
    EXPECT_FALSE(fs::exists(home_ + "/Orvanta/adv.new"));
    if (!c.outside.empty()) {
      EXPECT_FALSE(fs::exists(c.outside)) << c.outside;
    }
  }
}

// The request runs on a thread of its own per policy arrival: two at once
// still leave one whole set of pictures and nothing beside it.
TEST_F(SelfInfo, TwoRunsAtOnceLeaveOneWholeSetOfPictures) {
  const Served s = Adv();
  std::thread first(Mavlen_API_GetSelfDefinedInfo);
  std::thread second(Mavlen_API_GetSelfDefinedInfo);
  first.join();
  second.join();
  ASSERT_TRUE(shell_.PumpUntil(shell_.Calls()));
  size_t refreshed = 0;
  for (const auto& n : shell_.Notices()) refreshed += n.text == kAdvertise;
  EXPECT_GE(refreshed, 1u);
  EXPECT_EQ(refreshed, PackageRequests());
  ExpectPictures(s);
}

// An answer that arrives after the user's files were cleaned up (logout)
// belongs to that user: nothing of it is stored, shown or fetched.
TEST_F(SelfInfo, AnAnswerArrivingAfterTheCleanUpWritesNothing) {
  const Served s = Adv();
  GatewayPageReply late;
  late.body_bytes = std::vector<uint8_t>(s.info.begin(), s.info.end());
  late.gate = "self-defined-info";
  Page("GET", kInfoPage, {late});
  std::thread request(Mavlen_API_GetSelfDefinedInfo);
  ASSERT_EQ(gw_->WaitPageRequests(1, std::chrono::seconds(20), "GET", kInfoPage).size(), 1u);
  char* reply = nullptr;
  uint32_t replyLength = 0;
  EXPECT_EQ(Mavlen_API_CleanAllFiles(nullptr, 0, &reply, &replyLength), 0u);
  ASSERT_TRUE(gw_->ReleasePage("self-defined-info"));
  request.join();
  EXPECT_EQ(Stored("/cfg/selfdefinedinfo"), "<missing>");
  EXPECT_FALSE(fs::exists(home_ + "/Orvanta/adv"));
  EXPECT_EQ(PackageRequests(), 0u);
  shell_.Pump();
  for (const auto& n : shell_.Notices()) EXPECT_EQ(n.text.find("refreshWorkshopInfo"), std::string::npos) << n.text;
}

TEST_F(SelfInfo, OlderGatewayOnlyStoresTheAnswer) {
  g_stMavlenCTX.ulNewGatewayVersion.store(0);
  const Served s = Adv("\"generation\":\"old\"");
  EXPECT_TRUE(Run().empty());
  EXPECT_TRUE(Stored("/cfg/selfdefinedinfo") == s.info);
  EXPECT_EQ(PackageRequests(), 0u);
  EXPECT_FALSE(fs::exists(home_ + "/Orvanta/adv"));
}

TEST_F(SelfInfo, AnswersThatCannotBeUsedChangeNothing) {
  ASSERT_EQ(Orvanta_Config_WriteFile((home_ + "/cfg/selfdefinedinfo").c_str(), "earlier"), 0u);
  struct Case {
    const char* name;
    GatewayPageReply reply;
  } cases[] = {
      {"gateway refuses", Reply(500, "busy")},
      {"not JSON on a new gateway", Reply(200, "title only")},
      {"empty answer", Reply(200, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page("GET", kInfoPage, {c.reply});
    EXPECT_TRUE(Run().empty());
    EXPECT_EQ(Stored("/cfg/selfdefinedinfo"), "earlier");
    EXPECT_EQ(PackageRequests(), 0u);
  }
  // Without a session nothing is asked.
  Mavlen_Main_UpdateSessionInfo("", "");
  const size_t asked = gw_->PageRequests().size();
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(gw_->PageRequests().size(), asked);
}

// The decision alone, over the stored answer and the pictures on disk.
TEST_F(SelfInfo, DownloadDecision) {
  const std::string stored = "{\"md5\":\"abc123\",\"isShow\":\"1\"}";
  struct Case {
    const char* name;
    std::string answer;
    const char* isShow;
    bool picturePresent;
    const char* storedAnswer;  // null: none stored
    uint32_t expected;
  } cases[] = {
      {"same digest, pictures there", "{\"md5\":\"abc123\",\"advertiseDatas\":[{\"fileName\":\"p.png\"}]}", "0", true,
       stored.c_str(), 1},
      {"stored digest holds the gateway's", "{\"md5\":\"c12\"}", "0", true, stored.c_str(), 1},
      {"one picture missing", "{\"md5\":\"abc123\",\"advertiseDatas\":[{\"fileName\":\"p.png\"}]}", "1", false,
       stored.c_str(), 0},
      {"other digest", "{\"md5\":\"ffff\"}", "1", true, stored.c_str(), 0},
      {"stored answer not JSON", "{\"md5\":\"abc123\"}", "1", true, "garbage", 0},
      {"nothing stored: isShow decides", "{\"md5\":\"abc123\"}", "7", true, nullptr, 7},
      {"nothing stored: isShow 0", "{\"md5\":\"abc123\"}", "0", true, nullptr, 0},
      {"no digest", "{\"advertiseDatas\":[{\"fileName\":\"p.png\"}]}", "0", false, nullptr, 1},
      {"empty digest", "{\"md5\":\"\"}", "0", false, nullptr, 1},
      {"no isShow", "{\"md5\":\"abc123\"}", nullptr, false, nullptr, 1},
  };
  fs::create_directories(home_ + "/Orvanta/adv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Pic("p.png"));
    if (c.picturePresent) std::ofstream(Pic("p.png")) << "p";
    kvy_remove((home_ + "/cfg/selfdefinedinfo").c_str());
    if (c.storedAnswer != nullptr) {
      ASSERT_EQ(Orvanta_Config_WriteFile((home_ + "/cfg/selfdefinedinfo").c_str(), c.storedAnswer), 0u);
    }
    json_object* answer = JSON_API_JsonStringToObject(c.answer.c_str(), nullptr);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(Mavlen_IsNeed_Download_Advertise(answer, c.isShow), c.expected);
    JSON_API_DestroyObject(answer);
  }
  EXPECT_EQ(Mavlen_IsNeed_Download_Advertise(nullptr, "0"), 1u);
}

// A listed picture name the package could not hold is left out of the
// decision, whether or not a file of that name exists: the answer cannot
// learn anything about files outside the pictures' folder.
TEST_F(SelfInfo, PictureNamesThatAreNotFlatAreNeverLookedUp) {
  fs::create_directories(home_ + "/Orvanta/adv/sub");
  ASSERT_EQ(Orvanta_Config_WriteFile((home_ + "/cfg/selfdefinedinfo").c_str(), "{\"md5\":\"abc123\"}"), 0u);
  struct Case {
    const char* name;
    std::string file;  // where the name would lead
  } cases[] = {
      {"../outside.png", home_ + "/Orvanta/outside.png"},
      {".hidden.png", Pic(".hidden.png")},
      {"sub/p.png", Pic("sub/p.png")},
  };
  for (const Case& c : cases) {
    for (const bool present : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (present ? ", present" : ", absent"));
      fs::remove(c.file);
      if (present) std::ofstream(c.file) << "p";
      const std::string text =
          "{\"md5\":\"abc123\",\"advertiseDatas\":[{\"fileName\":\"" + std::string(c.name) + "\"}]}";
      json_object* answer = JSON_API_JsonStringToObject(text.c_str(), nullptr);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(Mavlen_IsNeed_Download_Advertise(answer, "0"), 1u);
      JSON_API_DestroyObject(answer);
    }
  }
}

// The download hook's outcome decides, not the URL: a hook that is missing
// or leaves an error body behind gives 1 and no file.
TEST_F(SelfInfo, DownloadSucceedsOnlyWithAWholePackage) {
  Mavlen_Make_Dir((home_ + "/Orvanta").c_str());
  const std::string path = home_ + "/Orvanta/1.zip";
  g_funcGetFileWithoutProgress.store(nullptr);
  EXPECT_EQ(Mavlen_Download_Advertise(path.c_str()), 1u);
  EXPECT_EQ(PackageRequests(), 0u);
  g_funcGetFileWithoutProgress.store([](char*, const char* file, MAVLEN_CONN_BUF_S* buffer) -> int32_t {
    fsmtest::StoreWrite(file, "error page");
    buffer->ulStatus = 403;
    return 0;
  });
  EXPECT_EQ(Mavlen_Download_Advertise(path.c_str()), 1u);
  EXPECT_EQ(Stored("/Orvanta/1.zip"), "<missing>");
  g_funcGetFileWithoutProgress.store(MDM_App_HttpGetFileWithoutProgress);
  const Served s = Adv();
  EXPECT_EQ(Mavlen_Download_Advertise(path.c_str()), 0u);
  const std::string target = Target(One("GET", kPackagePage));
  EXPECT_EQ(target.rfind(std::string(kPackagePage) + "?", 0), 0u) << target;
  EXPECT_NE(target.find("UserID=u7&SessionID=s9&"), std::string::npos) << target;
  EXPECT_EQ(Mavlen_API_UncompressZip(path.c_str(), nullptr, nullptr, 1), 0u);
  EXPECT_TRUE(ReadPlainOrMissing(home_ + "/Orvanta/a.png") == s.entries.at("a.png"));
}

}  // namespace
}  // namespace coretest
