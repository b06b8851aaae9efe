// The workspace core's start-up, its "mavlen" table behind the dispatcher,
// the login context's accessors and the callbacks it hands the SDK and the
// tunnel library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log_service.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/user_defaults.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/watchlog/tracker_objects.h"
#include "sdk/watchlog/watchlog.h"
#include "support/log_tail.h"
#include "support/process.h"
#include "support/shell_recorder.h"
#include "workbench/context/context.h"
#include "workbench/context/pasteboard.h"
#include "workbench/shell/shell.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

namespace {

using namespace std::chrono_literals;
using orv::test::ShellRecorder;

// The copy comes from malloc and takes size() + 1 bytes, so the terminator goes along. Nothing
// here frees it: the pointer leaves through *reply and belongs to whoever receives it.
char* Dup(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Row I's probe: answers {"row":I,"param":<its parameter text>}.
template <int I>
uint32_t ProbeRow(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen) {
  // The length is echoed as the dispatcher passed it, which lets the routing test check the count
  // apart from the text. The parameter is pasted in unescaped and read up to its terminator, so it
  // must hold no quotes or backslashes if the reply is to stay valid JSON.
  const std::string text = "{\"row\":" + std::to_string(I) + ",\"len\":" + std::to_string(paramLen) +
                           ",\"param\":\"" + param + "\"}";
  *reply = Dup(text);
  *replyLen = static_cast<uint32_t>(text.size());
  // A handler's 0 means success; the shell sees it as ret "1", as the routing test checks.
  return 0;
}
// Expands the index sequence into one function pointer per row, so element i is ProbeRow<i> and a
// reply tells which row was called.
template <int... I>
constexpr std::array<MAVLEN_LABEL_HANDLER, sizeof...(I)> MakeProbes(std::integer_sequence<int, I...>) {
  return {ProbeRow<I>...};
}
// The size follows MAVLEN_LABEL_NUM, so a row added to the table gets its probe without a change
// here.
constexpr auto kProbes = MakeProbes(std::make_integer_sequence<int, MAVLEN_LABEL_NUM>{});

// A running dispatcher with the core registered, the recorder in the shell.
class Core : public ::testing::Test {
 protected:
  // The dispatcher's context must exist before the core starts: Mavlen_Main_Init returns 1 without
  // it, as the first test below shows. A fatal failure here skips the test body, while TearDown
  // still runs.
  void SetUp() override {
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(Mavlen_Main_Init(), 0u);
  }
  // The dispatcher stops first and the shell is pumped afterwards, so what its last requests
  // queued is delivered while the recorder still exists.
  void TearDown() override {
    EXPECT_EQ(WUIKM_CWebserver_CTXStop(10000), 0u);
    rec_.Pump();
  }
  // Declared before the recorder, the runtime is built first and destroyed last, so the recorder
  // lives entirely within it.
  orv::platform::testing::ScopedRuntime rt_;
  ShellRecorder rec_;
};

// A plain TEST, not the fixture, because the fixture's SetUp would start the dispatcher whose
// absence is the point here.
TEST(CoreStart, BeforeTheDispatcherFailsAndLeavesTheContextAlone) {
  orv::platform::testing::ScopedRuntime rt;
  // Both values are planted before the failing start. If Mavlen_Main_Init cleared the context
  // before checking for the dispatcher, the two last checks would find them gone.
  ASSERT_EQ(Mavlen_Main_SetUUID("kept-uuid"), 0u);
  g_stMavlenCTX.ulLoginState.store(1);
  EXPECT_EQ(Mavlen_Main_Init(), 1u);
  EXPECT_STREQ(Mavlen_Main_GetUUID(), "kept-uuid");
  EXPECT_EQ(g_stMavlenCTX.ulLoginState.load(), 1u);
}

// The fixture has already started the core once, so each pass stops the dispatcher and starts both
// again to make Init read the stored setting anew.
TEST_F(Core, InitZeroesTheContextAndReadsTheGroupwareType) {
  struct Case {
    // nullopt stands for a key that is absent, which is not the same as a stored 0: absent gives
    // 1, stored 0 gives 0.
    std::optional<int> stored;
    int32_t flag;
  };
  // Zero and positive values are taken as stored (0 gives 0, 2 gives 2). The negative -3 falls
  // back to 1, the same value an absent key gives.
  const Case cases[] = {{std::nullopt, 1}, {0, 0}, {2, 2}, {-3, 1}};
  for (const auto& c : cases) {
    auto& defaults = orv::platform::UserDefaults::standard();
    if (c.stored) {
      VOS_setGatewayGroupWare(*c.stored);
    } else {
      // The defaults may still hold the key from earlier code, so absence has to be made, not
      // assumed.
      defaults.removeObjectForKey(ORVANTA_GROUPWARE_DEFAULTS_KEY);
    }
    // The context is dirtied before each restart; without that, the empty uuid and the zero login
    // state below would prove nothing after the first pass.
    Mavlen_Main_SetUUID("old");
    g_stMavlenCTX.ulLoginState.store(1);
    WUIKM_CWebserver_CTXStop(1000);
    WUIKM_CWebserver_CTXInit();
    ASSERT_EQ(Mavlen_Main_Init(), 0u);
    // -99 only labels the failure message for the absent key and is never stored.
    EXPECT_EQ(g_stMavlenCTX.lGroupWare.load(), c.flag) << (c.stored ? *c.stored : -99);
    EXPECT_STREQ(Mavlen_Main_GetUUID(), "");
    EXPECT_EQ(g_stMavlenCTX.ulLoginState.load(), 0u);
  }
}

// The real handlers are swapped for probes, so the test covers the path from label to row without
// running what the rows do.
TEST_F(Core, EveryFunctionNameRoutesToItsRow) {
  // The table is global to the process, so it is copied whole and put back before the replies are
  // judged.
  WUIKM_LABEL_FUNC_S saved[MAVLEN_LABEL_NUM];
  std::memcpy(saved, g_stMavlenLabel, sizeof saved);
  // Only the handler pointers change. The names stay, since the dispatcher finds the row by them.
  for (uint32_t i = 0; i < MAVLEN_LABEL_NUM; ++i) g_stMavlenLabel[i].pfnFunc = kProbes[i];
  for (uint32_t i = 0; i < MAVLEN_LABEL_NUM; ++i) {
    const std::string label = std::string("mavlen/") + g_stMavlenLabel[i].acName;
    // The function name doubles as the request id, which is how a reply is matched to its row
    // further down, whatever order the replies come in.
    ASSERT_EQ(WUIKM_API_CWebserverSendRequest(label.c_str(), g_stMavlenLabel[i].acName, "k=v&nxsp", i), 0u);
  }
  // The outcome is kept in a variable and asserted after the table is restored; asserting here
  // would return from the test with the probes still installed.
  const bool all = rec_.PumpUntil(MAVLEN_LABEL_NUM);
  std::memcpy(g_stMavlenLabel, saved, sizeof saved);
  ASSERT_TRUE(all);
  for (const auto& r : rec_.Replies()) {
    // MAVLEN_LABEL_NUM is one past the last row and means "not found", so an unknown request id
    // fails the ASSERT_LT instead of passing as a real row.
    uint32_t row = MAVLEN_LABEL_NUM;
    for (uint32_t i = 0; i < MAVLEN_LABEL_NUM; ++i) {
      if (r.requestId == g_stMavlenLabel[i].acName) row = i;
    }
    ASSERT_LT(row, MAVLEN_LABEL_NUM) << r.requestId;
    EXPECT_EQ(r.ret, "1");
    // "k=v&nxsp" has 8 characters, so len is 8: the terminator is not counted in the length the
    // handler gets.
    EXPECT_EQ(r.text, "{\"row\":" + std::to_string(row) + ",\"len\":8,\"param\":\"k=v&nxsp\"}") << r.requestId;
  }
}

// Position matters as much as spelling, since the lookup yields an index: "mavlen_login" must be
// row 0 and "mavlen_check_factorValue" row 24.
TEST_F(Core, TheTableHoldsTheDocumentedNamesInOrder) {
  // These strings are the keys callers send, so a spelling such as "mavlen_reqest_factorValue" has
  // to match letter for letter. More names than the table has rows would not compile.
  const char* names[MAVLEN_LABEL_NUM] = {
      "mavlen_login",          "mavlen_saveGateWay",         "mavlen_saveWorkshopEn",
      "mavlen_saveDebugEn",    "mavlen_getGateWay",          "mavlen_cleanAllFiles",
      "appendApp",             "removeApp",                  "renameApp",
      "mavlen_compressLogToZip", "mavlen_asyncsendLogToGateway", "mavlen_simplePasscode",
      "mavlen_setWelcomepage", "mavlen_getGateWayPolicy",    "mavlen_encrypt",
      "mavlen_updateGateWayPolicy", "loadSelfIcon",          "setAutoLogin",
      "feedback",              "test",                       "mavlen_onlinePasswordCheck",
      "setSSLVerifyPeer",      "mavlen_resetKeyChain",       "mavlen_reqest_factorValue",
      "mavlen_check_factorValue"};
  for (uint32_t i = 0; i < MAVLEN_LABEL_NUM; ++i) {
    WUIKM_REQUEST_S request{};
    std::strcpy(request.acName, names[i]);
    // 99 is no row's index, so a lookup that reported success without writing the index would be
    // caught.
    uint32_t index = 99;
    EXPECT_EQ(Mavlen_Main_GetLabelByName(&request, &index), 0u) << names[i];
    EXPECT_EQ(index, i) << names[i];
  }
}

TEST_F(Core, UnknownFunctionsAndRowsWithoutHandlerAnswerFailureWithoutOutput) {
  // The first label differs from a real name only in the case of one letter, so names are compared
  // case-sensitively. The last one has an empty function name.
  const char* labels[] = {"mavlen/Mavlen_login", "mavlen/no_such_function", "mavlen/"};
  // Sending succeeds even for an unknown function; the failure arrives later as a reply with ret
  // "0" and no text.
  for (const char* label : labels) ASSERT_EQ(WUIKM_API_CWebserverSendRequest(label, label, "", 0), 0u);
  ASSERT_TRUE(rec_.PumpUntil(3));
  const auto replies = rec_.Replies();
  for (size_t i = 0; i < 3; ++i) {
    // Replies are compared by position here, so this also expects them in the order the requests
    // were sent.
    EXPECT_EQ(replies[i].requestId, labels[i]);
    EXPECT_EQ(replies[i].ret, "0") << labels[i];
    EXPECT_FALSE(replies[i].hasText) << labels[i];
  }
  EXPECT_EQ(Mavlen_Main_CallLabel(nullptr), 1u);
}

// The two ids are handled independently: the call returns 0 in all four cases, even when one id is
// missing or too long.
TEST_F(Core, SessionUpdateStoresIdsWithinTheirWidth) {
  struct Case {
    const char* user;
    const char* session;
    const char* storedUser;
    const char* storedSession;
  };
  // An id field holds 36 bytes with its terminator. 35 characters just fit, while 36 do not and
  // leave the field empty instead of cut.
  const std::string id35(35, 'u');
  const std::string id36(36, 's');
  // The cases build on one another: the last one's empty session replaces the "0" left by the case
  // before, so an overlong id also clears the old value. A null id is stored as "0".
  const Case cases[] = {
      {"u-1", "s-1", "u-1", "s-1"},
      {nullptr, "s-2", "0", "s-2"},
      {"u-3", nullptr, "u-3", "0"},
      {id35.c_str(), id36.c_str(), id35.c_str(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mavlen_Main_UpdateSessionInfo(c.user, c.session), 0u);
    char user[36];
    char session[36];
    ASSERT_EQ(Mavlen_Main_CopyUserID(user, sizeof user), 0u);
    ASSERT_EQ(Mavlen_Main_CopySessionID(session, sizeof session), 0u);
    EXPECT_STREQ(user, c.storedUser);
    EXPECT_STREQ(session, c.storedSession);
  }
}

// Two policies live side by side: the uuid, the ug device id and the client version are cut to
// fit, while an overlong device id is refused.
TEST_F(Core, AccessorsKeepTheirFieldWidths) {
  struct Case {
    const char* name;
    uint32_t (*set)(const char*);
    char* (*get)();
    size_t length;
    uint32_t rc;
    size_t kept;  // characters kept
  };
  // Gives the client version setter the signature of the others. Its result is fixed at 0, so for
  // these rows only the kept text says anything.
  auto setVersion = [](const char* v) -> uint32_t {
    Orvanta_API_SetClientVersion(v);
    return 0;
  };
  // Fields of 64 bytes keep 63 characters and the version's 48 bytes keep 47. The order of the
  // device id rows counts: 63 characters are stored first, then 64 give 1 and an empty field, so
  // refusing an overlong id erases the previous one.
  const Case cases[] = {
      {"uuid 63", Mavlen_Main_SetUUID, Mavlen_Main_GetUUID, 63, 0, 63},
      {"uuid 64", Mavlen_Main_SetUUID, Mavlen_Main_GetUUID, 64, 0, 63},
      {"ug device id 64", Mavlen_Main_SetUgDeviceID, Mavlen_Main_GetUgDeviceID, 64, 0, 63},
      {"device id 63", Mavlen_Main_SetDeviceID, Mavlen_Main_GetDeviceID, 63, 0, 63},
      {"device id 64", Mavlen_Main_SetDeviceID, Mavlen_Main_GetDeviceID, 64, 1, 0},
      {"client version 47", setVersion, Orvanta_API_GetClientVersion, 47, 0, 47},
      {"client version 48", setVersion, Orvanta_API_GetClientVersion, 48, 0, 47},
  };
  for (const auto& c : cases) {
    const std::string text(c.length, 'x');
    EXPECT_EQ(c.set(text.c_str()), c.rc) << c.name;
    EXPECT_EQ(std::string(c.get()), std::string(c.kept, 'x')) << c.name;
  }
  // Null is refused and changes nothing.
  ASSERT_EQ(Mavlen_Main_SetUUID("u"), 0u);
  ASSERT_EQ(Mavlen_Main_SetDeviceID("d"), 0u);
  ASSERT_EQ(Mavlen_Main_SetUgDeviceID("g"), 0u);
  Orvanta_API_SetClientVersion("1.0");
  // Unlike an overlong device id, a null leaves the earlier value standing, which is why short
  // values were stored first.
  EXPECT_EQ(Mavlen_Main_SetUUID(nullptr), 1u);
  EXPECT_EQ(Mavlen_Main_SetDeviceID(nullptr), 1u);
  EXPECT_EQ(Mavlen_Main_SetUgDeviceID(nullptr), 1u);
  Orvanta_API_SetClientVersion(nullptr);
  EXPECT_STREQ(Mavlen_Main_GetUUID(), "u");
  EXPECT_STREQ(Mavlen_Main_GetDeviceID(), "d");
  EXPECT_STREQ(Mavlen_Main_GetUgDeviceID(), "g");
  EXPECT_STREQ(Orvanta_API_GetClientVersion(), "1.0");
  // Copies are cut to the caller's buffer.
  char small[4];
  ASSERT_EQ(Mavlen_Main_SetUUID("abcdefgh"), 0u);
  // A 4-byte buffer gets 3 characters and the terminator, and a cut copy still returns 0. The
  // caller cannot tell from the result that text was lost.
  EXPECT_EQ(Mavlen_Main_CopyUUID(small, sizeof small), 0u);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(Mavlen_Main_CopyUUID(nullptr, 4), 1u);
  EXPECT_EQ(Mavlen_Main_CopyUUID(small, 0), 1u);
  Orvanta_API_SetLanguageType(2);
  EXPECT_EQ(Orvanta_API_GetLanguageType(), 2);
  EXPECT_EQ(Orvanta_IsNewGatewayVersion(), 0u);
}

TEST_F(Core, StartUpHandsItsCallbacksToTheSdk) {
  // The fixture started the core before this context was made, so start-up is repeated below, now
  // with a context to hand the callbacks to.
  ASSERT_TRUE(orv::sdk::CreateCtx());
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  // Emptied so that the non-null pointers found after the restart can only have been set by that
  // second start.
  ctx->pfLogCallBack.store(nullptr);
  ctx->pfSessionUpdate.store(nullptr);
  // Without the SDK's runtime record the current gateway is unknown.
  char host[32] = {};
  uint32_t port = 0;
  EXPECT_EQ(Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, nullptr, 0, &port), 1u);
  EXPECT_EQ(WUIKM_CWebserver_CTXStop(1000), 0u);
  WUIKM_CWebserver_CTXInit();
  ASSERT_EQ(Mavlen_Main_Init(), 0u);
  EXPECT_NE(ctx->pfLogCallBack.load(), nullptr);
  // The SDK's session update reaches the login context.
  const OrvantaSessionUpdateCallback update = ctx->pfSessionUpdate.load();
  ASSERT_NE(update, nullptr);
  update("new-user", "new-session");
  char ids[36];
  ASSERT_EQ(Mavlen_Main_CopyUserID(ids, sizeof ids), 0u);
  EXPECT_STREQ(ids, "new-user");
  ASSERT_EQ(Mavlen_Main_CopySessionID(ids, sizeof ids), 0u);
  EXPECT_STREQ(ids, "new-session");
  auto runtime = std::make_shared<ORVANTA_RUNTIME_CONFIG_S>();
  // With access type 2 the outer domain and port are what the query reports.
  runtime->ulNetAccessType = 2;
  runtime->outerDomain = "gw.example";
  runtime->ulOuterPort = 8443;
  {
    // The record is swapped in under the context's lock, and the inner scope releases that lock
    // before the query runs.
    std::lock_guard guard(ctx->lock);
    ctx->pstRuntimeConfig = runtime;
  }
  EXPECT_EQ(Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, nullptr, 0, &port), 0u);
  EXPECT_STREQ(host, "gw.example");
  EXPECT_EQ(port, 8443u);
  // The callbacks are taken out before the context is destroyed, so nothing of this start-up is
  // left behind in the SDK.
  ctx->pfLogCallBack.store(nullptr);
  ctx->pfSessionUpdate.store(nullptr);
  orv::sdk::DestroyCtx();
}

TEST_F(Core, GatewayMessageHoldsThePolicyAndNotifiesOncePerMessage) {
  // Both flags are process-wide, so they are cleared first; otherwise an earlier message could
  // have set them already.
  g_ulMavlenPolicyHoldFlag.store(0);
  g_ulMailPolicyConfigInitFlag.store(0);
  // A null message of length 0 is accepted: the message's arrival counts here, not its content.
  EXPECT_EQ(Orvanta_GWMessageCB(nullptr, 0), 0);
  EXPECT_EQ(g_ulMavlenPolicyHoldFlag.load(), 1u);
  EXPECT_EQ(g_ulMailPolicyConfigInitFlag.load(), 1u);
  // The flags are already set by now, yet a second notice must still go out, hence two notices
  // below.
  EXPECT_EQ(Orvanta_GWMessageCB(nullptr, 0), 0);
  ASSERT_TRUE(rec_.PumpUntil(2));
  const auto notices = rec_.Notices();
  ASSERT_EQ(notices.size(), 2u);
  for (const auto& n : notices) {
    EXPECT_EQ(n.text, R"({"msgCode":"updateGateWayPolicy"})");
    EXPECT_TRUE(n.strictJson);
  }
}

// The SDK's lines reach the app log at level 1 for its errors and at level 3
// for everything else: at log level 1 only its errors are written.
TEST(CoreLog, SdkLinesKeepErrorsAtLevelOneAndEverythingElseAtThree) {
  // The process's one log folder: a folder of the test's own would move
  // every later suite's log away from where it reads it.
  orv::test::LogTail log;
  struct Case {
    int32_t logLevel;
    uint32_t sdkLevel;
    bool written;
  };
  // Only SDK level 1 counts as an error. Level 0 is treated like 2 and above: dropped at log level
  // 1 and written at 3.
  const Case cases[] = {
      {1, 1, true}, {1, 0, false}, {1, 2, false}, {1, 3, false}, {1, 4, false},
      {3, 0, true}, {3, 2, true},  {3, 4, true},
  };
  int n = 0;
  std::string expected;
  for (const auto& c : cases) {
    ASSERT_EQ(Orvanta_API_SetLoglevel(c.logLevel), 0u);
    const std::string line = "sdk line " + std::to_string(n++) + "\n";
    EXPECT_EQ(Orvanta_WriteLogCallback(line.c_str(), 7, c.sdkLevel), 0u);
    if (c.written) expected += line;
  }
  // The level outlasts this test, so it is set to debug for whatever runs next in the process.
  Orvanta_API_SetLoglevel(ORVANTA_LOG_DEBUG);
  // Only this test's lines: other threads of the process may log meanwhile.
  std::istringstream all(log.take());
  std::string written;
  for (std::string l; std::getline(all, l);) {
    // getline drops the line end, so it is added back to compare with the lines as they were sent.
    if (l.rfind("sdk line ", 0) == 0) written += l + "\n";
  }
  EXPECT_EQ(written, expected);
}

}  // namespace

namespace {

// The tracker's basic info carries the core's SDK version once the core
// started (read back with Python's json).
TEST_F(Core, TrackerBasicInfoCarriesTheCoreSdkVersion) {
  // The fixture's start must have run before this: it is what makes the two version strings agree.
  ASSERT_STREQ(Tracker_API_GetSdkVersion(), SdkView_API_GetVersion());
  const std::string info = orv::sdk::Tracker::getInstance().getBasicInfo();
  // Python's parser fails on malformed JSON, so status 0 also shows that the info is valid. The
  // empty end keeps print from adding a line break to the output.
  const auto parsed = orv::test::RunPython("import json,sys\nprint(json.load(sys.stdin)['sdkversion'],end='')\n", info);
  EXPECT_EQ(parsed.status, 0) << info;
  // Written out literally, so a change of the SDK version has to be made here as well.
  EXPECT_EQ(parsed.output, "2.6.0701.0101");
}

}  // namespace
