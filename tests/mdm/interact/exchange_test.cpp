// The engine's requests to the gateway's MDM pages, against the test
// gateway: every ioscmd page byte for byte, the replies the callers get, the
// result post read by plistlib, the token upload and the installed-app list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "mdm/cmdassemble/cmdassemble.h"
#include "mdm/interact/interact.h"
#include "mdm/support/world.h"
#include "platform/device.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "support/process.h"

namespace {

using orv::platform::Value;

// Fixture for the engine's exchanges with the test gateway. Req makes a request as a caller would,
// Targets reads what reached the gateway, and Mdm scripts the gateway or reads back its state. The
// gateway's record of requests is shared by the calls of a test, so a test empties it with Targets
// before the part it measures.
class Exchange : public mdmtest::MdmWorld {
 protected:
  // Splices json in after a comma as further members of the command, so the argument is a bare
  // member list without outer braces. An empty argument sends the plain command, which the tests
  // use to read the state. A line that does not parse fails the test but still returns a default
  // Value, so the caller runs on.
  static Value Mdm(const std::string& json) {
    const std::string line = gw_->Command("{\"cmd\":\"mdm\"" + (json.empty() ? "" : "," + json) + "}");
    auto v = orv::platform::readJson(line);
    EXPECT_TRUE(v.has_value()) << line;
    return v ? *v : Value();
  }
  // The targets of the ioscmd requests so far, and forgets them.
  static std::vector<std::string> Targets(const char* path = "/ioscmd.html") {
    // The clearing read takes requests for other paths too, so those the filter drops are lost to
    // a later call.
    std::vector<std::string> out;
    for (auto& r : gw_->PageRequests(true)) {
      if (r.path == path) out.push_back(coretest::Target(r));
    }
    return out;
  }
  // rc starts at 9, which is neither of the codes expected here (0 and 1). hasReply keeps a null
  // reply apart from an empty one.
  struct Result {
    uint32_t rc = 9;
    std::string reply;
    bool hasReply = false;
  };
  // The caller of Orvanta_Main_ReqIOSCmd owns the reply buffer and releases it with free. The text
  // is copied by its reported length first, so the Result stays valid afterwards.
  static Result Req(uint32_t type, const MDM_IOSCMD_APP_S* app = nullptr) {
    Result r;
    char* reply = nullptr;
    uint32_t length = 0;
    r.rc = Orvanta_Main_ReqIOSCmd(type, app, &reply, &length);
    if (reply != nullptr) {
      r.hasReply = true;
      r.reply.assign(reply, length);
      std::free(reply);
    }
    return r;
  }
};

// The core's gateway GET takes UserID and SessionID out of a page and sends
// the session's own at the end: the target as it reaches the gateway.
std::string Wire(const std::string& rest) { return "/ioscmd.html?" + rest + "UserID=u7&SessionID=s9&"; }

// Covers the types that need nothing but the device id in their page. Types 6, 12 and 13 carry
// more fields and have tests of their own.
TEST_F(Exchange, EveryTypeAsksForItsPage) {
  struct Case {
    uint32_t type;
    const char* value;
    bool text;  // the reply comes back as text
  } cases[] = {{1, "TriggerInstallProfile", false}, {2, "ReqApp", false},         {3, "GetApp", true},
               {4, "GetOrvantaCmd", true},          {7, "CleanUpDeviceToken", false}, {8, "ReqTelephoneNumber", false},
               {9, "GetTelephoneNumber", true},     {10, "ReqManagedApp", false},  {11, "GetManagedApp", true},
               {14, "ReqSecurityInfo", false}};
  // Empties the record, so that the first comparison below sees one request and not leftovers of
  // the setup.
  Targets();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Result r = Req(c.type);
    EXPECT_EQ(r.rc, 0u);
    // Where the table says false, the reply pointer stays null although the call succeeded, so a
    // caller must not take rc 0 as a promise of text.
    EXPECT_EQ(r.hasReply, c.text);
    // Comparing the whole vector also proves that each call sends exactly one request, since the
    // previous round's read emptied the record.
    EXPECT_EQ(Targets(), std::vector<std::string>{Wire(std::string("ioscmd=") + c.value + "&DeviceID=dev-1&")});
  }
  // The next command arrives as the gateway wrote it.
  Mdm("\"commands\":[{\"CommandUUID\":\"c-1\",\"RequestType\":\"DeviceLock\"}]");
  const Result cmd = Req(4);
  EXPECT_NE(cmd.reply.find("<string>DeviceLock</string>"), std::string::npos);
  EXPECT_EQ(Targets().size(), 1u);
  // Type 5 has no page.
  EXPECT_EQ(Req(5).rc, 1u);
  // 15 lies just past the highest type used here and 0 just below the lowest. Both are refused
  // before anything is sent, as the empty record below shows.
  EXPECT_EQ(Req(15).rc, 1u);
  EXPECT_EQ(Req(0).rc, 1u);
  EXPECT_TRUE(Targets().empty());
}

// The page always names both fields and fills one of them: the UUID stands in only once the device
// id is empty.
TEST_F(Exchange, DeviceTokenPageCarriesTheDeviceIdOrTheUuid) {
  Targets();
  EXPECT_EQ(Req(6).rc, 0u);
  Mavlen_Main_SetDeviceID("");
  EXPECT_EQ(Req(6).rc, 0u);
  EXPECT_EQ(Targets(), (std::vector<std::string>{Wire("ioscmd=ReqDeviceToken&DeviceID=dev-1&UUID=&"),
                                                 Wire("ioscmd=ReqDeviceToken&DeviceID=&UUID=uuid-1&")}));
}

TEST_F(Exchange, InstallAndUninstallPages) {
  MDM_IOSCMD_APP_S store{};
  std::snprintf(store.acPath, sizeof store.acPath, "%s", "https://apps.example/mail.plist");
  std::snprintf(store.acIdentifier, sizeof store.acIdentifier, "%s", "com.example.mail");
  std::snprintf(store.acITunesStoreID, sizeof store.acITunesStoreID, "%s", "414478124");
  // Differs from store only in the blank store id. As store holds a path and identifier as well,
  // the first expected page shows that a store id takes precedence over them.
  MDM_IOSCMD_APP_S path = store;
  path.acITunesStoreID[0] = '\0';
  Targets();
  EXPECT_EQ(Req(12, &store).rc, 0u);
  EXPECT_EQ(Req(12, &path).rc, 0u);
  // The uninstall page uses the identifier alone, although the store id and path are filled in
  // too.
  EXPECT_EQ(Req(13, &store).rc, 0u);
  EXPECT_EQ(Targets(),
            (std::vector<std::string>{
                Wire("ioscmd=installapp&DeviceID=dev-1&iTunesStoreID=414478124&devicefamily=1&"),
                Wire("ioscmd=installapp&DeviceID=dev-1&path=https://apps.example/mail.plist&identifier=com.example.mail&"
                     "devicefamily=1&"),
                Wire("ioscmd=uninstallapp&DeviceID=dev-1&identifier=com.example.mail&")}));
}

TEST_F(Exchange, TabletsAskWithDeviceFamilyTwo) {
  // The page made while a tablet's runtime is installed (the request itself
  // goes out as on a phone).
  orv::test::TempDir root;
  orv::platform::Runtime::Options options;
  options.root = root.path();
  options.device = orv::platform::DeviceProfile::pad();
  orv::platform::Runtime pad(options);
  MDM_IOSCMD_APP_S store{};
  std::snprintf(store.acITunesStoreID, sizeof store.acITunesStoreID, "%s", "7");
  MDM_IOSCMD_APP_S path{};
  std::snprintf(path.acPath, sizeof path.acPath, "%s", "p");
  std::snprintf(path.acIdentifier, sizeof path.acIdentifier, "%s", "i");
  // The page functions are given no buffer length, so the caller must provide room for the whole
  // text, about 100 characters in this test.
  char storePage[256];
  char pathPage[256];
  // install makes the tablet the current runtime and returns the one it replaces. That one has to
  // go back through uninstall before the fixture carries on, so only the two page calls stand in
  // between.
  orv::platform::Runtime* previous = pad.install();
  const uint32_t rcStore = Orvanta_API_SetInstallApp_ReqPage(&store, storePage);
  const uint32_t rcPath = Orvanta_API_SetInstallApp_ReqPage(&path, pathPage);
  pad.uninstall(previous);
  EXPECT_EQ(rcStore, 0u);
  EXPECT_EQ(rcPath, 0u);
  // This is the text as the engine builds it, with UserID and SessionID right after ioscmd. Wire
  // expects them at the end because the core moves them when it sends.
  EXPECT_STREQ(storePage,
               "ioscmd.html?ioscmd=installapp&UserID=u7&SessionID=s9&DeviceID=dev-1&iTunesStoreID=7&devicefamily=2&");
  EXPECT_STREQ(pathPage,
               "ioscmd.html?ioscmd=installapp&UserID=u7&SessionID=s9&DeviceID=dev-1&path=p&identifier=i&devicefamily=2&");
  // A null app or a null page buffer gives 1.
  EXPECT_EQ(Orvanta_API_SetInstallApp_ReqPage(nullptr, storePage), 1u);
  EXPECT_EQ(Orvanta_API_SetUninstallApp_ReqPage(&store, nullptr), 1u);
}

// Both failures return 1, so only the reply tells them apart: state 0 for an HTTP error, state 1
// for a session that was kicked off.
TEST_F(Exchange, ErrorStatusAndKickedOffAnswerAsState) {
  Mdm("\"ioscmd\":{\"GetOrvantaCmd\":{\"status\":500}}");
  Result r = Req(4);
  EXPECT_EQ(r.rc, 1u);
  EXPECT_EQ(r.reply, "{\"state\":0}");
  MDM_IOSCMD_APP_S app{};
  std::snprintf(app.acIdentifier, sizeof app.acIdentifier, "%s", "com.example.mail");
  // Indexed by request type. Slots 0 and 5 are blank because these types have no page, and both
  // loops skip 5.
  const char* values[] = {"",       "TriggerInstallProfile", "ReqApp",        "GetApp",          "GetOrvantaCmd",
                          "",       "ReqDeviceToken",        "CleanUpDeviceToken", "ReqTelephoneNumber",
                          "GetTelephoneNumber", "ReqManagedApp", "GetManagedApp", "installapp",   "uninstallapp",
                          "ReqSecurityInfo"};
  std::string script;
  for (uint32_t t = 1; t <= 14; ++t) {
    if (t == 5) continue;
    // The comma goes in front of every entry but the first, which keeps the joined text valid
    // JSON.
    script += std::string(script.empty() ? "" : ",") + "\"" + values[t] + "\":{\"kickedoff\":\"1\",\"body\":\"x\"}";
  }
  Mdm("\"ioscmd\":{" + script + "}");
  for (uint32_t t = 1; t <= 14; ++t) {
    if (t == 5) continue;
    SCOPED_TRACE(values[t]);
    // The app is passed for all types so that 12 and 13 have an identifier to send. The state
    // reply is expected even from types such as 2, which hand back no text on success.
    r = Req(t, &app);
    EXPECT_EQ(r.rc, 1u);
    EXPECT_EQ(r.reply, "{\"state\":1}");
  }
}

// Takes away one precondition at a time and restores it before the next, so each refusal has a
// single cause. The record is read once at the end and covers all the refused calls.
TEST_F(Exchange, NoRequestLeavesWithoutSessionMdmOrWifiDeployment) {
  Targets();
  Mavlen_Main_UpdateSessionInfo("u7", "");
  EXPECT_EQ(Req(3).rc, 1u);
  Mavlen_Main_UpdateSessionInfo("u7", "s9");
  g_stMavlenPolicyCfgSave.ulMdmEnable = 0;
  EXPECT_EQ(Req(3).rc, 1u);
  g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(0);
  EXPECT_EQ(Req(2).rc, 1u);
  char* reply = nullptr;
  EXPECT_EQ(Orvanta_Main_ReqIOSCmd(3, nullptr, &reply, nullptr), 1u);
  EXPECT_EQ(Orvanta_Main_ReqIOSCmd(3, nullptr, nullptr, nullptr), 1u);
  EXPECT_TRUE(Targets().empty());
  g_stMavlenCTX.ulIsWifiInitDeployFinish.store(1);
  // The request refused a moment ago now goes out, which shows that the deployment flag alone held
  // it back.
  EXPECT_EQ(Req(2).rc, 0u);
  EXPECT_EQ(Targets().size(), 1u);
}

// The gateway holds both replies 32 s: the install's 180 s outlasts the
// hold, the command fetch's 30 s does not.
TEST_F(Exchange, InstallWaitsLongerThanACommandFetch) {
  Mdm("\"ioscmd\":{\"installapp\":{\"delay_ms\":32000,\"body\":\"queued\"},"
      "\"GetOrvantaCmd\":{\"delay_ms\":32000,\"body\":\"late\"}}");
  MDM_IOSCMD_APP_S app{};
  std::snprintf(app.acITunesStoreID, sizeof app.acITunesStoreID, "%s", "1");
  // Both requests run at once, so the test lasts about 32 s instead of the 62 s they would take in
  // turn (30 s until the fetch gives up, then 32 s). The lambda refers to app, which therefore has
  // to outlive the get below.
  auto install = std::async(std::launch::async, [&] { return Req(12, &app); });
  auto fetch = std::async(std::launch::async, [] { return Req(4); });
  const Result fetched = fetch.get();
  const Result installed = install.get();
  EXPECT_EQ(fetched.rc, 1u);
  // A timeout looks the same to the caller as an error status.
  EXPECT_EQ(fetched.reply, "{\"state\":0}");
  EXPECT_EQ(installed.rc, 0u);
  EXPECT_EQ(installed.reply, "queued");
}

TEST_F(Exchange, TheAcknowledgementIsAPlistTheGatewayReads) {
  auto cmd = std::make_unique<MDM_CMD_S>();
  std::memset(cmd.get(), 0, sizeof(MDM_CMD_S));
  // These characters have a meaning in XML. The id read back by plistlib further down equals this
  // text only if the response escapes them.
  std::snprintf(cmd->acCommandUUID, sizeof cmd->acCommandUUID, "%s", "a&<>b");
  char body[4096];
  // The extra members are ready-made plist text placed into the dictionary as they stand, so the
  // caller has to supply complete key and value pairs.
  ASSERT_EQ(MDM_CmdAssemble_CreateSimpleResponse(
                cmd.get(), "\t<key>Extra1</key>\n\t<string>one</string>\n\t<key>Extra2</key>\n\t<integer>2</integer>\n",
                body, sizeof body),
            0u);
  // The reply to a result post brings the next command, so one is queued before the
  // acknowledgement goes out.
  Mdm("\"commands\":[{\"CommandUUID\":\"next\",\"RequestType\":\"DeviceInformation\"}]");
  char reply[4096];
  int32_t error = 0;
  ASSERT_EQ(Orvanta_IOS_InteractWithGateWay(4, body, reply, sizeof reply, &error), 0u);
  EXPECT_NE(std::string(reply).find("<string>DeviceInformation</string>"), std::string::npos);
  // Without a device id, the logout acknowledgement.
  Mavlen_Main_SetDeviceID("");
  // body is used again here, so the order checks at the end of the test look at the logout
  // response and not at the first one.
  ASSERT_EQ(MDM_CmdAssemble_CreateLogoutDeviceResponse(cmd.get(), body, sizeof body), 0u);
  ASSERT_EQ(Orvanta_IOS_InteractWithGateWay(4, body, reply, sizeof reply, &error), 0u);
  EXPECT_NE(std::string(reply).find("<string>Nothing</string>"), std::string::npos);

  const Value state = Mdm("");
  const auto& results = state["results"];
  // Stops here if a post is missing, because the lines below index both entries.
  ASSERT_EQ(results.count(), 2u);
  EXPECT_EQ(results[0]["query"].asString(), "cmdresult=GetOrvantaCmd&DeviceID=dev-1&UserID=u7&SessionID=s9&");
  ASSERT_TRUE(results[0].contains("plist")) << results[0]["error"].description();
  EXPECT_EQ(results[0]["plist"]["CommandUUID"].asString(), "a&<>b");
  EXPECT_EQ(results[0]["plist"]["Extra1"].asString(), "one");
  EXPECT_EQ(results[0]["plist"]["Extra2"].asInt(), 2);
  EXPECT_EQ(results[0]["plist"]["Status"].asString(), "Acknowledged");
  EXPECT_EQ(results[0]["plist"]["UDID"].asString(), "dev-1");
  // An empty device id keeps its place in the query instead of being left out.
  EXPECT_EQ(results[1]["query"].asString(), "cmdresult=GetOrvantaCmd&DeviceID=&UserID=u7&SessionID=s9&");
  ASSERT_TRUE(results[1].contains("plist"));
  EXPECT_EQ(results[1]["plist"]["UDID"].asString(), "");
  // The first response's extras must not show up in the second, which was built in the same
  // buffer.
  EXPECT_FALSE(results[1]["plist"].contains("Extra1"));
  // The members in the documented order.
  const std::string text(body);
  EXPECT_LT(text.find("CommandUUID"), text.find("Status"));
  EXPECT_LT(text.find("Status"), text.find("UDID"));
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this header.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC", 0), 0u);
}

TEST_F(Exchange, AResultPostFailsOnAnErrorStatusOrWithoutSession) {
  ASSERT_TRUE(gw_->SetPage("POST", "/mdm.html", {coretest::Reply(500, "no")}));
  char reply[64];
  int32_t error = 0;
  EXPECT_EQ(Orvanta_IOS_InteractWithGateWay(4, "<plist/>", reply, sizeof reply, &error), 1u);
  // An empty user id counts as no session, even with a session id present.
  Mavlen_Main_UpdateSessionInfo("", "s9");
  // Forgets the first post, so the empty record below speaks for the second call alone.
  gw_->PageRequests(true);
  EXPECT_EQ(Orvanta_IOS_InteractWithGateWay(4, "<plist/>", reply, sizeof reply, &error), 1u);
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(Exchange, TheTokenTravelsAsBase64InTheRawQuery) {
  // Raw token bytes: any of them may be zero, even the first; only a field
  // of 32 zero bytes, "error" or none at all holds no token.
  struct Case {
    const char* name;
    std::string bytes;  // the token field, 32 bytes or a shorter text
    bool sent;
    const char* shows = "";  // characters the Base64 must hold
  };
  std::string plusSlash(32, '\0');
  // The cast keeps the low byte, so the values wrap: F8, FF, then 0x106 becomes 06. These three
  // bytes encode to "+P8G".
  for (int i = 0; i < 32; ++i) plusSlash[i] = static_cast<char>(0xF8 + i * 7);  // "+" and "/" in the Base64
  // A zero in the middle would cut the token to five bytes if it were measured as a C string.
  plusSlash[5] = '\0';
  std::string leadingZero(32, '\0');
  for (int i = 0; i < 32; ++i) leadingZero[i] = static_cast<char>(i * 0x11);  // 00 11 22 ...
  std::string lastOnly(32, '\0');
  // 31 zero bytes and then 01: a check for an empty token that stops before the last byte would
  // reject it.
  lastOnly[31] = '\x01';
  const Case cases[] = {{"zero inside", plusSlash, true, "+/"},
                        {"zero first", leadingZero, true},
                        {"only the last byte set", lastOnly, true},
                        {"all zero", std::string(32, '\0'), false},
                        {"registration failed", std::string("error", 6), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what the previous case left at the gateway, so the token counts below belong to this
    // case.
    Mdm("\"clear_results\":true");
    Targets();
    // Zero-filled, so a text shorter than 32 bytes is followed by zeros. The upload gets just the
    // pointer and has to know the token's length itself.
    std::vector<char> field(256, '\0');  // the context's token field
    std::memcpy(field.data(), c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Orvanta_Interact_UpLoadingDeviceToken(field.data()), c.sent ? 0u : 1u);
    const Value state = Mdm("");
    const auto targets = Targets();
    if (!c.sent) {
      EXPECT_EQ(state["tokens"].count(), 0u);
      EXPECT_TRUE(targets.empty());
      continue;
    }
    std::string hex;
    for (const char b : c.bytes) {
      char two[3];
      // Without the cast a negative char would be widened with its sign: F8 would print as
      // fffffff8 and be cut to "ff" by the three-byte buffer.
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(b));
      hex += two;
    }
    // Python encodes the same bytes, so the expected value does not depend on the engine's own
    // Base64 code.
    const auto expected =
        orv::test::RunPython("import base64\nprint(base64.b64encode(bytes.fromhex('" + hex + "')).decode(), end='')");
    ASSERT_EQ(expected.status, 0);
    ASSERT_EQ(state["tokens"].count(), 1u);
    EXPECT_EQ(state["tokens"][0].asString(), expected.output);
    if (*c.shows != '\0') {
      // find_first_of is satisfied by either character, so this does not ask for both.
      EXPECT_NE(expected.output.find_first_of(c.shows), std::string::npos);
    }
    ASSERT_EQ(targets.size(), 1u);
    // The token comes before ioscmd and goes out unescaped: "+", "/" and the closing "=" of a
    // 32-byte value appear as they are.
    EXPECT_EQ(targets[0], Wire("Token=" + expected.output + "&ioscmd=OrvantaDeviceToken&DeviceID=dev-1&"));
  }
  EXPECT_EQ(Orvanta_Interact_UpLoadingDeviceToken(nullptr), 1u);
  EXPECT_TRUE(Targets().empty());
}

TEST_F(Exchange, CommandPageUrlOfTheCurrentGateway) {
  // Takes a page relative to the gateway and leaves the full address in the global g_acReqCmdPage.
  Orvanta_API_SetReqCmdPageUrl("mdm.html?cmdresult=x&");
  EXPECT_EQ(std::string(g_acReqCmdPage), Gw() + "/mdm.html?cmdresult=x&");
}

TEST_F(Exchange, InstalledAppListFromTheGateway) {
  char* reply = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(Orvanta_Util_ReqDBCmd(1, &reply, &length), 0u);
  ASSERT_NE(reply, nullptr);
  EXPECT_NE(std::string(reply, length).find("com.example.notes"), std::string::npos);
  std::free(reply);
  const auto got = gw_->PageRequests(true);
  ASSERT_FALSE(got.empty());
  // Here the user and session are parts of the path, not query fields as on the ioscmd page.
  EXPECT_EQ(got.back().path, "/mdm/u7/s9/Mdm/getAllInstalledAppList.html");
  EXPECT_EQ(got.back().query, "deviceId=dev-1");
  const char* page = "/mdm/u7/s9/Mdm/getAllInstalledAppList.html";
  // The two replies answer the next two calls: first an error status, then a success with an empty
  // body. The engine treats both as failures.
  ASSERT_TRUE(gw_->SetPage("GET", page, {coretest::Reply(404, "gone"), coretest::Reply(200, "")}));
  reply = nullptr;
  EXPECT_EQ(Orvanta_Util_ReqDBCmd(1, &reply, &length), 1u);
  EXPECT_EQ(Orvanta_Util_ReqDBCmd(1, &reply, &length), 1u);
  // The pointer was reset before the failing calls and is still null, so there is nothing to free.
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(Orvanta_Util_ReqDBCmd(2, &reply, &length), 1u);
}

}  // namespace
