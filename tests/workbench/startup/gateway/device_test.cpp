// The device's bind marker and asset-bind query, the asset information from
// the gateway's GBK answer, the logout message, the clean-up and the data
// wipe, the stored-file reader of the screens and the whole-file functions,
// over the real encrypted store in a temporary home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/keychain.h"
#include "sdk/config/config.h"
#include "security/cipher/cipher.h"
#include "security/crypt/app_crypt.h"
#include "security/fsm/fsm.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/process.h"
#include "support/shell_recorder.h"
#include "workbench/context/config.h"
#include "workbench/device/device.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/startup/gateway/core_gateway_env.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace {

using namespace std::chrono_literals;
using coretest::Buf;
using coretest::CoreGateway;
using coretest::Reply;
using coretest::Target;
using orv::test::GatewayPageReply;

// Drives the device functions of the workbench against a fresh home folder and the test gateway.
// The fixture seeds a known session and empties the device ids, and its helpers write, read and
// look for files by their path below that home. A test typically places files or scripted pages,
// calls one function, and then checks the return code together with what was stored, removed or
// received by the gateway. Ids, policy flags and hooks are process-wide, so they are set again
// before use or put back afterwards.
class Device : public CoreGateway {
 protected:
  // The base set-up comes first because it creates the SDK context and the home. The three ids are
  // emptied since they outlive a single test.
  void SetUp() override {
    CoreGateway::SetUp();
    Mavlen_Main_UpdateSessionInfo("u7", "s9");
    Mavlen_Main_SetDeviceID("");
    Mavlen_Main_SetUUID("");
    Mavlen_Main_SetUgDeviceID("");
  }
  // Reads a file through the encrypted store. The text "<missing>" keeps an unreadable file apart
  // from an empty one and shows up plainly in a failed comparison.
  std::string Stored(const std::string& tail) const {
    std::string text;
    return fsmtest::StoreRead(home_ + tail, &text) ? text : "<missing>";
  }
  // Creates the parent folder before writing, so tests can name any depth of path. A failed
  // assertion here ends this helper, not the test that called it.
  void Store(const std::string& tail, const std::string& text) const {
    const std::string path = home_ + tail;
    Mavlen_Make_Dir(path.substr(0, path.rfind('/')).c_str());
    ASSERT_TRUE(fsmtest::StoreWrite(path, text));
  }
  // Mode 0 asks for existence alone, so this answers for folders as well as files.
  bool Exists(const std::string& tail) const { return kvy_access((home_ + tail).c_str(), 0) == 0; }
};

// Here 1 means yes or done. Both operations can be repeated: deleting an absent marker and
// creating a present one each report 1.
TEST_F(Device, BindMarkerIsCreatedFoundAndDeleted) {
  EXPECT_EQ(Mavlen_API_BindFile_IsExist(), 0u);
  EXPECT_EQ(Mavlen_API_BindFile_Delete(), 1u);
  EXPECT_EQ(Mavlen_API_BindFile_Creat(), 1u);
  EXPECT_EQ(Mavlen_API_BindFile_IsExist(), 1u);
  EXPECT_TRUE(Exists("/Orvanta/bind"));
  EXPECT_EQ(Mavlen_API_BindFile_Creat(), 1u);
  EXPECT_EQ(Mavlen_API_BindFile_Delete(), 1u);
  EXPECT_EQ(Mavlen_API_BindFile_IsExist(), 0u);
}

TEST_F(Device, AssetBindQueryCarriesTheDeviceIdsAsTabled) {
  Orvanta_API_SetClientVersion("3.1.0");
  const std::string ugId = "ug \xE8\xAE\xBE\xE5\xA4\x87";  // a blank and two CJK characters
  Mavlen_Main_SetUgDeviceID(ugId.c_str());
  char* package = nullptr;
  ASSERT_EQ(VOS_MDM_GetPackageName(&package), 0u);
  const std::string bundle = package;
  // The package name arrives as a heap string that the caller frees, so it is copied first.
  std::free(package);
  // The characters '()* are left unescaped in both values, while the blank becomes %20 and each
  // CJK character becomes two escaped GBK bytes.
  const std::string name = coretest::GbkQuoted(coretest::kDeviceName, "'()*");
  const std::string ug = coretest::GbkQuoted(ugId, "'()*");
  // Shows which field carries which id. Device id D-2 beside UUID U-2 sends DeviceID=D-2 and
  // DummyDeviceID=U-2. When both are U-1 the dummy stays empty, and without a device id the UUID
  // moves to its own field, leaving DeviceID empty.
  struct Case {
    const char* name;
    const char* deviceId;
    const char* uuid;
    const char* sentDevice, *dummy, *sentUuid;
  } cases[] = {
      {"device id equal to the UUID", "U-1", "U-1", "U-1", "", ""},
      {"device id beside a UUID", "D-2", "U-2", "D-2", "U-2", ""},
      {"no device id", "", "U-3", "", "", "U-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mavlen_Main_SetDeviceID(c.deviceId);
    Mavlen_Main_SetUUID(c.uuid);
    char page[2048] = {};
    ASSERT_EQ(Mavlen_API_GetAssetBindPage("EN", page, sizeof page), 0u);
    const std::string expected = std::string("orvantacheckassetbind.html?UserID=u7&SessionID=s9&DeviceID=") +
                                 c.sentDevice + "&language=EN&OS=iOS10.3&PackageName=" + bundle + "&deviceName=" +
                                 name + "&DummyDeviceID=" + c.dummy + "&UUID=" + c.sentUuid +
                                 "&ClientVersion=3.1.0&ugDeviceID=" + ug + "&factorExtendValue1=0&";
    EXPECT_EQ(std::string(page), expected);
    // A buffer one byte short gets nothing cut: the query is refused.
    std::string small(expected.size(), 'x');
    // The buffer has room for every character but not for the terminator, and that is enough to
    // refuse it.
    EXPECT_EQ(Mavlen_API_GetAssetBindPage("EN", small.data(), static_cast<uint32_t>(small.size())), 1u);
  }
  char page[16];
  EXPECT_EQ(Mavlen_API_GetAssetBindPage(nullptr, page, sizeof page), 1u);
}

// The gateway's asset answer in GBK with the seven keys.
std::string AssetAnswer(const std::string& leaveOut = "", bool kicked = false) {
  // The members are written in a fixed order because the stored file is later compared with this
  // text as a whole.
  std::string json = "{";
  const std::pair<const char*, const char*> items[] = {
      {"AssetUserName", "\xE7\x8E\x8B\xE4\xBA\x94"},  // two CJK characters
      {"OSVersion", "iOS10.3"},
      {"assetNumber", "A-77"},
      {"userName", "wang\twu"},
      {"assetTime", "2017-03-27"},
      {"department", "R&D"},
      {"lastLoginTime", "2017-03-27 12:00"},
  };
  for (const auto& [key, value] : items) {
    // The default empty name matches none of the keys, so nothing is left out unless asked for.
    if (leaveOut == key) continue;
    // A size above 1 means a member already follows the opening brace. The comma therefore stays
    // right even when the first key is the one left out.
    if (json.size() > 1) json += ",";
    json += std::string("\"") + key + "\":\"" + value + "\"";
  }
  if (kicked) json += ",\"kickedoff\":\"1\"";
  return json + "}";
}

TEST_F(Device, AssetInformationIsStoredAsUtf8AndRefusedWhenIncomplete) {
  Mavlen_Main_SetDeviceID("dev-1");
  GatewayPageReply good = Reply(200, AssetAnswer());
  // Marks the reply as GBK, while the expected file content below is the UTF-8 text.
  good.gbk = true;
  Page("GET", "/ioscmd.html", {good});
  ASSERT_EQ(Orvanta_API_UpdateAssetInfo(), 0u);
  EXPECT_EQ(Target(One("GET", "/ioscmd.html")),
            "/ioscmd.html?DeviceID=dev-1&ioscmd=GetOneAssetInfo&UserID=u7&SessionID=s9&");
  std::string expected = AssetAnswer();
  // The user name holds a raw tab, which the stored JSON must carry as a backslash and a "t". This
  // is the one difference between the answer and the file.
  expected.replace(expected.find('\t'), 1, "\\t");
  ASSERT_EQ(Stored("/cfg/assetinfo"), expected);

  // Each row must fail and leave the file of the earlier good answer untouched, so a bad reply
  // never costs the user the stored information. The fourth row exceeds the limit through its
  // value alone, before the key and the braces are counted.
  struct Case {
    const char* name;
    std::string answer;
    int status;
  } cases[] = {
      {"department missing", AssetAnswer("department"), 200},
      {"kicked off", AssetAnswer("", true), 200},
      {"empty body", "", 200},
      {"longer than the buffer", "{\"AssetUserName\":\"" + std::string(ORVANTA_ASSET_INFO_MAX, 'a') + "\"}", 200},
      {"error page", AssetAnswer(), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayPageReply r = Reply(c.status, c.answer);
    r.gbk = true;
    Page("GET", "/ioscmd.html", {r});
    EXPECT_EQ(Orvanta_API_UpdateAssetInfo(), 1u);
    EXPECT_EQ(Stored("/cfg/assetinfo"), expected);
  }

  // After an offline login nothing is sent.
  ASSERT_TRUE(gw_->ClearPages(false));
  // The skipped update counts as success: the call returns 0 although no request leaves the
  // device.
  g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(1);
  EXPECT_EQ(Orvanta_API_UpdateAssetInfo(), 0u);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(Device, LogoutSendsItsTypeAndWaitsThreeSeconds) {
  Mavlen_Main_SetDeviceID("dev-9");
  // The replies are used up in order, so the third logout is the one that meets status 500 and
  // returns 1.
  Page("GET", "/mavlenlogOut.html", {Reply(200, "bye"), Reply(200, "bye"), Reply(500)});
  EXPECT_EQ(Orvanta_API_Logout(nullptr), 0u);
  EXPECT_EQ(Orvanta_API_Logout("2"), 0u);
  EXPECT_EQ(Orvanta_API_Logout("0"), 1u);
  auto got = gw_->WaitPageRequests(3, 10s, "GET", "/mavlenlogOut.html");
  ASSERT_EQ(got.size(), 3u);
  // A null type is sent as Type=0.
  EXPECT_EQ(Target(got[0]), "/mavlenlogOut.html?DeviceID=dev-9&Type=0&UserID=u7&SessionID=s9&");
  EXPECT_EQ(Target(got[1]), "/mavlenlogOut.html?DeviceID=dev-9&Type=2&UserID=u7&SessionID=s9&");

  GatewayPageReply slow = Reply(200, "late");
  // The delay of 5000 ms lies beyond the three-second limit, and the bound of 4500 ms lies between
  // the two. A call that waited for the late answer would break the bound. Time is taken from the
  // steady clock because the network wait is real and the virtual clock does not move.
  slow.delay_ms = 5000;
  Page("GET", "/mavlenlogOut.html", {slow});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Orvanta_API_Logout(nullptr), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4500ms);
}

// Sends the clean-up as a web request through the dispatcher and collects its answer with the
// recorder. The file lists are chosen so that each removal has a neighbour that must stay.
TEST_F(Device, CleanUpThroughTheDispatcherRemovesTheListedFilesAndNames) {
  orv::test::ShellRecorder rec;
  WUIKM_CWebserver_CTXInit();
  ASSERT_EQ(Mavlen_Main_Init(), 0u);
  {
    // The user name is shared context, so it is written under the context's own mutex. It must be
    // set before the request because the clean-up picks the file "carol_dat" by it.
    std::lock_guard lk(g_mtMavlenCTX);
    std::snprintf(g_stMavlenCTX.acUserName, sizeof g_stMavlenCTX.acUserName, "%s", "carol");
  }
  const char* listed[] = {"/Orvanta/encodeconfig/account", "/Orvanta/Platform/carol_dat",
                          "/Orvanta/config/gateway",       "/Orvanta/config/identity",
                          "/Orvanta/config/remind",        "/Orvanta/sdcardAccountDomain",
                          "/Orvanta/sdcardAccount",        "/unzip/a.txt",
                          "/unrar/b.txt",                  "/cfg/selfdefinedinfo/info"};
  // The file of another user, dave, lies in the same folder as carol's, and policysave lies beside
  // the removed configuration files. Both would vanish if whole folders were deleted there.
  const char* kept[] = {"/Orvanta/config/policysave", "/Orvanta/Platform/dave_dat", "/cfg/assetinfo"};
  for (const char* tail : listed) Store(tail, "x");
  for (const char* tail : kept) Store(tail, "keep");
  std::snprintf(g_acSDCardUserName, sizeof g_acSDCardUserName, "carol");
  std::snprintf(g_acSDCardUserMail, sizeof g_acSDCardUserMail, "carol@corp.example");
  std::snprintf(Mavlen_API_GetAccountConfig()->acUserName, sizeof Mavlen_API_GetAccountConfig()->acUserName, "carol");
  // The hook is a plain function pointer, so its lambda cannot capture anything. A static counter
  // is reachable without a capture, and it is set back to 0 in case the test runs more than once
  // in a process.
  static std::atomic<int> locationResets{0};
  locationResets.store(0);
  g_funcLocationResetFlags.store([] { locationResets.fetch_add(1); });

  ASSERT_EQ(WUIKM_API_CWebserverSendRequest("mavlen/mavlen_cleanAllFiles", "clean", "", 0), 0u);
  ASSERT_TRUE(rec.PumpUntil(1));
  // The hook is taken out once the reply has come, so later tests do not reach this counter.
  g_funcLocationResetFlags.store(nullptr);
  EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
  // Pumping once more after the dispatcher has stopped picks up anything still queued. The count
  // of one then proves that the request was answered exactly once.
  rec.Pump();
  ASSERT_EQ(rec.Replies().size(), 1u);
  EXPECT_EQ(rec.Replies()[0].ret, "1");
  for (const char* tail : listed) EXPECT_FALSE(Exists(tail)) << tail;
  // For these two places the folder itself goes too, not just the file in it.
  EXPECT_FALSE(Exists("/unzip"));
  EXPECT_FALSE(Exists("/cfg/selfdefinedinfo"));
  for (const char* tail : kept) EXPECT_EQ(Stored(tail), "keep") << tail;
  EXPECT_STREQ(g_acSDCardUserName, "");
  EXPECT_STREQ(g_acSDCardUserMail, "");
  EXPECT_STREQ(Mavlen_API_GetAccountConfig()->acUserName, "");
  EXPECT_EQ(locationResets.load(), 1);
}

// The clean-up deletes the user's client certificate at the SDK. The user is
// the public account of an SDK app, whom the SDK reset keeps in the key
// space: only the certificate deletion removes the certificate.
TEST_F(Device, CleanUpDeletesTheClientCertificateAtTheSdk) {
  orv::test::TempDir dir;
  // The keychain is backed by a file in the temporary folder and is a local object, which is why
  // it is detached again at the end of the test.
  orv::platform::Keychain kc(
      orv::platform::KeychainConfig{{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, dir.file("keychain")});
  orv::keyspace::setKeychain(&kc);
  KeySpace_Hooks hooks{};
  hooks.getAppId = [] { return strdup("a.b.app"); };
  KeySpace_SetHooks(&hooks);
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  KVY_SetInitState(KVY_INIT_READY);
  ASSERT_EQ(Orvanta_SDK_Config_SetPath(fsmtest::FreshDir("core_cert_sdk").c_str()), 0);
  auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
  base->userName = "carol";
  base->serviceType = "SDK";
  orv::sdk::config::PublishBase(std::move(base));
  // Makes carol the public account. Her account entry then survives the SDK reset, so the reset
  // alone cannot explain a missing certificate.
  ASSERT_EQ(KeySpace_API_WriteGroupItem("pubAccount", "pAccount", "carol", nullptr), 0);
  char cert[] = "CERT-BYTES";
  char key[] = "KEY-BYTES";
  // The lengths leave out the terminators: "CERT-BYTES" has 10 characters and "KEY-BYTES" has 9.
  const KeySpace_CertInfo record{cert, key, 10, 9, 1, 1, nullptr};
  ASSERT_EQ(KeySpace_API_SaveClientCert("carol", &record), 0);
  // Looks the certificate up afresh on each call and frees the three returned buffers. The
  // zero-initialised record makes the frees harmless when nothing was found, since free accepts
  // null.
  const auto stored = [] {
    KeySpace_CertInfo out{};
    const bool found = KeySpace_API_GetClientCert("carol", &out) == 0 && out.pcCert != nullptr;
    std::free(out.pcCert);
    std::free(out.pcPriv);
    std::free(out.pcPass);
    return found;
  };
  // Without this check the later "not stored" could also mean that the certificate was never
  // saved.
  ASSERT_TRUE(stored());

  EXPECT_EQ(Mavlen_API_CleanAllFiles(nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_FALSE(stored());
  char* pub = nullptr;
  // The account entry is still there after the clean-up, which ties the loss of the certificate to
  // its own deletion.
  EXPECT_EQ(KeySpace_API_GetPubAccount(&pub), 0);
  EXPECT_STREQ(pub, "carol");
  std::free(pub);

  Orvanta_SDK_Config_Uninit();
  // The key space must let go of the local keychain and hooks before they leave scope, or it would
  // keep dangling pointers.
  orv::keyspace::setKeychain(nullptr);
  KeySpace_SetHooks(nullptr);
  KVY_SetInitState(KVY_INIT_NONE);
}

// Kinds 9 and 10 remove four whole folders below the home; kind 3 removes none of them and still
// returns 0. The return code therefore does not tell whether anything was wiped.
TEST_F(Device, DataWipeOnlyForKindsNineAndTen) {
  for (uint32_t kind : {9u, 10u, 3u}) {
    SCOPED_TRACE(kind);
    // The files are written anew in each round because the round before may have removed them.
    Store("/Orvanta/config/gateway", "g");
    Store("/Orvanta/mail/m", "m");
    Store("/unzip/a", "a");
    Store("/unrar/b", "b");
    Store("/cfg/selfdefinedinfo/info", "i");
    Store("/cfg/assetinfo", "keep");
    EXPECT_EQ(Mavlen_API_ExeCleanData(kind), 0u);
    const bool wiped = kind != 3;
    for (const char* tail : {"/Orvanta", "/unzip", "/unrar", "/cfg/selfdefinedinfo"}) {
      EXPECT_EQ(Exists(tail), !wiped) << tail;
    }
    EXPECT_EQ(Stored("/cfg/assetinfo"), "keep");
  }
}

TEST_F(Device, StoredFileForTheScreensIsReadWholeInsideTheHomeOnly) {
  std::string bytes = "head";
  // The zero byte is added on its own, as a string literal would end there. It shows that the
  // reply is measured by its length and not cut at the first zero.
  bytes += '\0';
  bytes += "tail \xE4\xB8\xAD";
  Store("/Orvanta/doc/file.bin", bytes);
  Store("/outside.bin", "x");
  // The second path leads back to the same existing file and is refused for its parent segment
  // alone. The fourth begins with the characters of the home path but names a neighbouring folder,
  // so a bare prefix comparison would wrongly accept it.
  struct Case {
    const char* name;
    std::string path;
    uint32_t rc;
  } cases[] = {
      {"a store file", home_ + "/Orvanta/doc/file.bin", 0},
      {"a parent segment", home_ + "/Orvanta/../Orvanta/doc/file.bin", 1},
      {"outside the home", "/etc/hostname", 1},
      {"beside the home", home_ + "x/Orvanta/doc/file.bin", 1},
      {"missing", home_ + "/Orvanta/doc/none.bin", 1},
      {"a folder", home_ + "/Orvanta/doc", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* reply = nullptr;
    uint32_t replyLen = 0;
    std::string param = c.path;
    EXPECT_EQ(Mavlen_API_ReadEncryptedFile(param.data(), static_cast<uint32_t>(param.size()), &reply, &replyLen), c.rc);
    if (c.rc == 0) {
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(std::string(reply, replyLen), bytes);
    } else {
      EXPECT_EQ(reply, nullptr);
    }
    // On refusal the reply is still null, which free accepts.
    std::free(reply);
  }
}

TEST_F(Device, WholeFileWriteAndReadEdgeCases) {
  const std::string path = home_ + "/deep/er/file.txt";
  // The write has to create both missing folders on the way. The second write then replaces the
  // whole text, and no temporary file stays beside it.
  ASSERT_EQ(Orvanta_Config_WriteFile(path.c_str(), "first"), 0u);
  EXPECT_EQ(Stored("/deep/er/file.txt"), "first");
  ASSERT_EQ(Orvanta_Config_WriteFile(path.c_str(), "second, longer"), 0u);
  EXPECT_EQ(Stored("/deep/er/file.txt"), "second, longer");
  EXPECT_FALSE(Exists("/deep/er/file.txt.tmp"));

  // The text has 14 characters, so 15 bytes are the least that hold it with its terminator. With
  // 14 the read fails and leaves an empty text, not a shortened one.
  struct Read {
    const char* name;
    uint32_t size;
    uint32_t rc;
    const char* text;
  } reads[] = {
      {"fits", 64, 0, "second, longer"},
      {"room for the terminator only", 15, 0, "second, longer"},
      {"one byte short", 14, 1, ""},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    char buffer[64] = {};
    EXPECT_EQ(Orvantta_Config_ReadFile(path.c_str(), buffer, r.size), r.rc);
    EXPECT_STREQ(buffer, r.text);
  }
  // Larger than the self-defined information's old 4,096-byte reader.
  const std::string big(6000, 'b');
  ASSERT_EQ(Orvanta_Config_WriteFile(path.c_str(), big.c_str()), 0u);
  // 6000 characters and the terminator need 6001 bytes, the size passed to the read that succeeds.
  std::string buffer(6001, '\0');
  EXPECT_EQ(Orvantta_Config_ReadFile(path.c_str(), buffer.data(), 4096), 1u);
  EXPECT_EQ(Orvantta_Config_ReadFile(path.c_str(), buffer.data(), 6001), 0u);
  // The string also counts its last zero byte, so the comparison goes through c_str(), which stops
  // at the terminator.
  EXPECT_EQ(buffer.c_str(), big);

  // An empty text removes the file and reports failure.
  EXPECT_EQ(Orvanta_Config_WriteFile(path.c_str(), ""), 1u);
  EXPECT_FALSE(Exists("/deep/er/file.txt"));
  char small[8];
  EXPECT_EQ(Orvantta_Config_ReadFile(path.c_str(), small, sizeof small), 1u);
  EXPECT_EQ(Orvanta_Config_WriteFile(nullptr, "x"), 1u);
  EXPECT_EQ(Orvantta_Config_ReadFile(path.c_str(), nullptr, 8), 1u);
}

TEST_F(Device, CaChoiceAndPropertyListValues) {
  struct Ca {
    const char* name;
    uint32_t connType;
    uint32_t uncheck;
    uint32_t rc;
    uint32_t verify;
    bool path;
  } cas[] = {
      {"plain connection", 0, 0, 0, 0, false},
      {"mail server, checking on", 1, 0, 0, 1, true},
      {"mail server, policy turns checking off", 1, 1, 0, 0, false},
      {"unknown type", 7, 0, 1, 5, false},
  };
  for (const Ca& c : cas) {
    SCOPED_TRACE(c.name);
    g_stMavlenCTX.ulUncheckCertEnable.store(c.uncheck);
    ORVANTA_CA_CERT_INFO_S info{};
    info.ulConnType = c.connType;
    // The value 5 marks the field as untouched. The unknown type returns 1 and leaves it at 5,
    // while the known types overwrite it with 0 or 1.
    info.ulVerify = 5;
    EXPECT_EQ(Orvanta_API_GetSSLCACertInfo(&info), c.rc);
    EXPECT_EQ(info.ulVerify, c.verify);
    // A CA file is named just where checking is on; the other rows leave the path empty.
    EXPECT_EQ(std::string(info.acCAFilePath), c.path ? home_ + "/Orvanta/MAIL_SERVER_CA.cer" : "");
  }
  // The flag is a global, so it is put back for the tests that follow.
  g_stMavlenCTX.ulUncheckCertEnable.store(0);

  const char* plist =
      "<dict><key>Flag</key><true/>"
      "<key>Count</key><integer>  42 </integer>"
      "<key>Name</key><string>\n  Carol Smith\t</string>"
      "<key>Empty</key><string>   </string>"
      "<key>Long</key><string>0123456789</string></dict>";
  // Blanks around a value are trimmed, so "  42 " yields "42" and a value of blanks alone counts
  // as none. "0123456789" needs 11 bytes with its terminator, hence the failure at 10. The type
  // starts at 9, and a missing key leaves it there.
  struct Value {
    const char* key;
    uint32_t size;
    uint32_t rc;
    const char* value;
    uint32_t type;
  } values[] = {
      {"Count", 16, 0, "42", 2},
      {"Name", 16, 0, "Carol Smith", 1},
      {"Empty", 16, 1, "", 1},  // the type comes from the element, before the value
      {"Long", 10, 1, "", 1},
      {"Long", 11, 0, "0123456789", 1},
      {"Missing", 16, 1, "", 9},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.key);
    char buffer[16] = {};
    uint32_t type = 9;
    EXPECT_EQ(orvanta_API_GetValueFromKey(plist, v.key, buffer, v.size, &type), v.rc);
    EXPECT_STREQ(buffer, v.value);
    EXPECT_EQ(type, v.type);
  }
  // Upper and lower case give the same type. The unknown letter "d" also returns 0 but leaves the
  // type at its earlier value 9, so callers need to preset it.
  struct Letter {
    char letter;
    uint32_t type;
  } letters[] = {{'b', 3}, {'B', 3}, {'i', 2}, {'I', 2}, {'s', 1}, {'S', 1}, {'d', 9}};
  for (const Letter& l : letters) {
    uint32_t type = 9;
    EXPECT_EQ(Orvanta_API_GetValueType(l.letter, &type), 0u);
    EXPECT_EQ(type, l.type) << l.letter;
  }
  EXPECT_EQ(Orvanta_API_GetValueType('b', nullptr), 1u);
}

TEST_F(Device, PathsIdsAndTheAssetUrl) {
  char path[1100] = {};
  ASSERT_EQ(Mavlen_API_GetWorkPath(path, sizeof path), 0u);
  EXPECT_EQ(std::string(path), home_ + "/Orvanta");
  EXPECT_EQ(Mavlen_API_GetWorkPath(path, 0), 1u);
  ASSERT_EQ(Mavlen_API_GetUserDataPath(path, sizeof path), 0u);
  EXPECT_EQ(std::string(path), home_ + "/Orvanta/filemanager");
  // Asking for the user data path also leaves the folder in place, since the home was fresh and
  // the test created nothing in it.
  EXPECT_TRUE(Exists("/Orvanta/filemanager"));

  char user[36], session[36], device[64];
  Mavlen_Main_SetDeviceID("dev-5");
  EXPECT_EQ(Mavlen_API_GetUserIDandSessionID(user, session), 0u);
  EXPECT_STREQ(user, "u7");
  EXPECT_STREQ(session, "s9");
  EXPECT_EQ(Mavlen_API_GetDeviceID(device), 0u);
  EXPECT_STREQ(device, "dev-5");
  // An empty session makes the query fail. It also stays in force for the rest of the test, which
  // is why the URL below ends in "SessionID=&".
  Mavlen_Main_UpdateSessionInfo("u7", "");
  EXPECT_EQ(Mavlen_API_GetUserIDandSessionID(user, session), 1u);

  // The URL is whole or not made at all.
  const char* format = "https://%s:%d/ioscmd.html?DeviceID=%s&UserID=%s&SessionID=%s&";
  const std::string expected =
      "https://127.0.0.1:" + std::to_string(gw_->port()) + "/ioscmd.html?DeviceID=dev-5&UserID=u7&SessionID=&";
  // One byte beyond the text holds the terminator. The next call passes a size without that byte
  // and must fail.
  std::string url(expected.size() + 1, 'x');
  ASSERT_EQ(Orvanta_FormatURL(url.data(), static_cast<uint32_t>(url.size()), format, 1), 0u);
  EXPECT_EQ(std::string(url.c_str()), expected);
  EXPECT_EQ(Orvanta_FormatURL(url.data(), static_cast<uint32_t>(expected.size()), format, 1), 1u);
  EXPECT_EQ(Orvanta_FormatURL(url.data(), static_cast<uint32_t>(url.size()), format, 2), 1u);
  EXPECT_EQ(ORVANTA_L4VPN_GetTunnelStatus(), 1u);
}

}  // namespace
