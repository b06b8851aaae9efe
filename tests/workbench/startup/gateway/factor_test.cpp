// The second factor, the feedback and the peer-verification request against
// the test gateway over real TLS: the pages as the gateway received them,
// the replies (always strict JSON), and what the gateway decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/json.h"
#include "sdk/context/ctx_state.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/cipher/cipher.h"
#include "support/process.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cswm/cswm.h"
#include "workbench/settings/settings.h"
#include "workbench/startup/gateway/core_gateway_env.h"
#include "workbench/startup/main.h"

namespace {

using namespace std::chrono_literals;
using coretest::CoreGateway;
using coretest::Reply;
using coretest::Target;
using orv::test::GatewayPageReply;

// Calls the web handlers for the second factor, feedback and peer verification directly, with
// parameter strings as a page would send them. Scripted pages, or settings given to the gateway
// through its "set40" command, decide the answer of each request. One helper runs a handler,
// checks that its reply is strict JSON and frees it; the tests then compare return code, reply and
// the query the gateway recorded. The same command, sent without settings, reads back what the
// gateway decoded. Later tests cover the JSON value reader and the network adapter state.
constexpr const char* kRequestPath = "/mdm_getFactorValue.html";
constexpr const char* kCheckPath = "/mdm_checkFactorValue.html";
// The user and the session are part of this path, so it matches only while the session is u7 and
// s9.
constexpr const char* kFeedbackPath = "/mdm/u7/s9/Mdm/feedback.html";
constexpr const char* kKeepAlivePath = "/mavlenlogin.html";

// A copy of what the handler returned, so that tests need not free anything.
struct Result {
  uint32_t rc;
  std::string reply;  // "<none>" when the handler left none
};

Result Call(MAVLEN_LABEL_HANDLER handler, std::string param) {
  char* reply = nullptr;
  uint32_t length = 0;
  const uint32_t rc = handler(param.data(), static_cast<uint32_t>(param.size()), &reply, &length);
  Result r{rc, reply != nullptr ? std::string(reply, length) : "<none>"};
  if (reply != nullptr) {
    EXPECT_EQ(length, std::strlen(reply));
    EXPECT_TRUE(orv::platform::readJson(r.reply).has_value()) << "not strict JSON: " << r.reply;
  }
  std::free(reply);
  return r;
}

class SecondFactor : public CoreGateway {
 protected:
  // The base set-up starts the SDK and clears the pages; the settings of the shared gateway are
  // reset after it, so values from an earlier test do not leak in. The keep-alive page repeats, as
  // several handler calls in one test may each ask for it.
  void SetUp() override {
    CoreGateway::SetUp();
    Set40(R"("reset":true)");
    Mavlen_Main_SetUgDeviceID("ug-9");
    Mavlen_Main_UpdateSessionInfo("u7", "s9");  // the keep-alive round needs a session
    ASSERT_TRUE(gw_->SetPage("GET", kKeepAlivePath, {Reply(200, "")}, true));
  }
  void TearDown() override {
    // The ids are process-wide and are emptied before the base class takes the SDK context down.
    Mavlen_Main_SetUgDeviceID("");
    Mavlen_Main_UpdateSessionInfo("", "");
    CoreGateway::TearDown();
  }
  // The "set40" command with extra members; its answer.
  static orv::platform::Value Set40(const std::string& members = {}) {
    // Without members the bare command goes out, which changes no setting and serves to read the
    // gateway's records.
    const std::string line = "{\"cmd\":\"set40\"" + (members.empty() ? "" : "," + members) + "}";
    auto reply = orv::platform::readJson(gw_->Command(line));
    EXPECT_TRUE(reply.has_value() && (*reply)["ok"].asBool()) << line;
    // An unreadable answer has already failed the expectation above; the empty value lets the test
    // go on.
    return reply.value_or(orv::platform::Value());
  }
  // Asking for 0 requests with no waiting time returns what has been recorded so far, so this also
  // serves to show that nothing arrived.
  static size_t Requests(const char* path) { return gw_->WaitPageRequests(0, 0ms, "", path).size(); }
  // The query as the gateway received it, without the session the client adds.
  static std::string Query(const char* path) {
    const auto got = gw_->WaitPageRequests(1, 10s, "GET", path);
    if (got.empty()) return "<no request>";
    const std::string target = Target(got.back());
    // Cuts out the part between "?" and "&UserID=". Without a "?" find returns npos, which plus 1
    // is 0, so the whole target is kept and shows up in the failed comparison.
    const std::string query = target.substr(target.find('?') + 1);
    return query.substr(0, query.find("&UserID="));
  }
};

TEST_F(SecondFactor, RequestPagesAndReplies) {
  // On success the handler leaves no reply. On failure it answers with a state: the text "12"
  // becomes the number 12, a text that is no number stays a quoted string, and a missing code
  // becomes 4. Type 1 sends the phone and message fields even when they are empty; the other type
  // leaves them out.
  struct Case {
    const char* name;
    std::string param;
    const char* knob;        // members of the set40 command
    std::vector<GatewayPageReply> script;  // replies before the page made by code
    const char* ugDeviceId;
    uint32_t rc;
    std::string reply;
    std::string query;
  } cases[] = {
      {"type 1 without phone and UUID: long page, empty values", "factorType=1", "", {}, "ug-9", 0, "<none>",
       "factorType=1&phoneNumber=&messageUUID=&ugDeviceID=ug-9"},
      {"type 1 with both", "factorType=1&nxspphoneNumber=138&nxspmessageUUID=m-1", "", {}, "ug-9", 0, "<none>",
       "factorType=1&phoneNumber=138&messageUUID=m-1&ugDeviceID=ug-9"},
      {"other type: short page, no UG device id", "factorType=2", "", {}, "", 0, "<none>",
       "factorType=2&ugDeviceID="},
      {"errorcode 12", "factorType=2", R"("request_errorcode":"12")", {}, "ug-9", 1,
       R"({"state":12,"responseCode":200})", "factorType=2&ugDeviceID=ug-9"},
      {"no errorcode", "factorType=2", R"("request_errorcode":null)", {}, "ug-9", 1,
       R"({"state":4,"responseCode":200})", "factorType=2&ugDeviceID=ug-9"},
      {"a text with a quote stays a JSON string", "factorType=2", R"("request_errorcode":"E\"7")", {}, "ug-9", 1,
       R"({"state":"E\"7","responseCode":200})", "factorType=2&ugDeviceID=ug-9"},
      // Only 200 and 410 reach the buffer's status.
      {"gateway fails", "factorType=2", "", {Reply(500, "down")}, "ug-9", 1, R"({"state":4,"responseCode":0})",
       "factorType=2&ugDeviceID=ug-9"},
      {"gateway gone", "factorType=2", "", {Reply(410, "gone")}, "ug-9", 1, R"({"state":4,"responseCode":410})",
       "factorType=2&ugDeviceID=ug-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset travels in the same command as the new setting, so each case starts from the
    // defaults. The comma is added only when a setting follows.
    Set40(std::string(R"("reset":true)") + (*c.knob ? "," : "") + c.knob);
    ASSERT_TRUE(gw_->ClearPages());
    if (!c.script.empty()) {
      ASSERT_TRUE(gw_->SetPage("GET", kRequestPath, c.script));
    }
    Mavlen_Main_SetUgDeviceID(c.ugDeviceId);
    // The request comes after the pages and the device id are in place, since the handler sends it
    // during the call.
    const Result r = Call(Orvanta_Request_FactorValue, c.param);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_EQ(Query(kRequestPath), c.query);
    EXPECT_EQ(Requests(kKeepAlivePath), 1u) << "one keep-alive round while the device has a network";
  }
}

TEST_F(SecondFactor, OfflineDeviceSkipsTheKeepAliveAndAMissingGatewayAnswersState4) {
  reach_->set(orv::platform::NotReachable);
  Result r = Call(Orvanta_Request_FactorValue, "factorType=2");
  EXPECT_EQ(r.rc, 0u);
  // The factor request itself still goes out when the device reports no network; just the
  // keep-alive round is skipped.
  EXPECT_EQ(Requests(kRequestPath), 1u);
  EXPECT_EQ(Requests(kKeepAlivePath), 0u);

  Runtime().ulNetAccessType = 0;  // no current gateway: nothing is sent
  ASSERT_TRUE(gw_->ClearPages());
  r = Call(Orvanta_Request_FactorValue, "factorType=2");
  // Both handlers give the same reply without a gateway, but the request returns 1 and the check
  // returns 0. Callers of the check have to read the state in the reply.
  EXPECT_EQ(r.rc, 1u);
  EXPECT_EQ(r.reply, R"({"state":4,"responseCode":0})");
  r = Call(Orvanta_Check_FactorValue, "factorType=2&nxspfactorValue=1");
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.reply, R"({"state":4,"responseCode":0})");
  EXPECT_EQ(gw_->PageRequests().size(), 0u);
}

// Whatever the gateway answers, the check returns 0 and puts the outcome into the state. A 200
// without a usable code gives 3, a failed request gives 4, and a code is passed on as a number.
// The response code is 0 for status 503, as that status does not reach the buffer.
TEST_F(SecondFactor, CheckRepliesTheGatewaysCode) {
  struct Case {
    const char* name;
    const char* knob;
    std::vector<GatewayPageReply> script;
    std::string reply;
  } cases[] = {
      {"accepted", R"("check_errorcode":"0")", {}, R"({"state":0,"responseCode":200})"},
      {"no errorcode", R"("check_errorcode":null)", {}, R"({"state":3,"responseCode":200})"},
      {"not JSON", "", {Reply(200, "<html>")}, R"({"state":3,"responseCode":200})"},
      {"refused", R"("check_errorcode":"15")", {}, R"({"state":15,"responseCode":200})"},
      {"gateway fails", "", {Reply(503, "")}, R"({"state":4,"responseCode":0})"},
      {"gateway gone", "", {Reply(410, "")}, R"({"state":4,"responseCode":410})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set40(std::string(R"("reset":true)") + (*c.knob ? "," : "") + c.knob);
    ASSERT_TRUE(gw_->ClearPages());
    if (!c.script.empty()) {
      ASSERT_TRUE(gw_->SetPage("GET", kCheckPath, c.script));
    }
    // The value arrives under the name nxspfactorValue and leaves as factorValue in the query.
    const Result r = Call(Orvanta_Check_FactorValue, "factorType=2&nxspfactorValue=4711");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_EQ(Query(kCheckPath), "factorType=2&factorValue=4711&ugDeviceID=ug-9");
  }
  // Missing parameters: nothing is sent, no reply.
  ASSERT_TRUE(gw_->ClearPages());
  // The first string lacks the type and the second lacks the value; either gap ends the call
  // before a request is made.
  for (const char* param : {"factorValue=1", "factorType=2"}) {
    const Result r = Call(Orvanta_Check_FactorValue, param);
    EXPECT_EQ(r.rc, 1u) << param;
    EXPECT_EQ(r.reply, "<none>") << param;
  }
  char* reply = nullptr;
  EXPECT_EQ(Orvanta_Check_FactorValue(nullptr, 0, &reply, nullptr), 1u);
  EXPECT_EQ(Orvanta_Request_FactorValue(nullptr, 0, &reply, nullptr), 1u);
  EXPECT_EQ(Call(Orvanta_Request_FactorValue, "phoneNumber=1").rc, 1u);
  // The direct calls with null parameters must leave the caller's reply pointer as it was.
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(gw_->PageRequests().size(), 0u);
}

TEST_F(SecondFactor, CjkFactorValueArrivesAsPercentEscapedGbk) {
  const std::string value = "\xE9\xAA\x8C\xE8\xAF\x81 7a";  // two CJK characters, a blank, "7a"
  const Result r = Call(Orvanta_Check_FactorValue, "factorType=3&nxspfactorValue=" + value);
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.reply, R"({"state":0,"responseCode":200})");
  // Each CJK character takes three bytes in UTF-8 but two in GBK, so it appears as two escapes.
  // The blank becomes %20 and "7a" stays as it is.
  EXPECT_EQ(Query(kCheckPath), "factorType=3&factorValue=" + coretest::GbkQuoted(value, "") + "&ugDeviceID=ug-9");
  const auto decoded = Set40()["factor_values"];
  ASSERT_EQ(decoded.count(), 1u);
  // Closes the circle: the gateway's decoding gives back the UTF-8 text that was put in.
  EXPECT_EQ(decoded[0].asString(), value);
}

// Only a JSON string counts as a value. The number 0, a missing key, an array, broken text and
// null arguments all give null, so callers cannot tell these apart.
TEST(JsonValue, StringValuesOnly) {
  struct Case {
    const char* json;
    const char* key;
    const char* want;  // null: none
  } cases[] = {
      {R"({"errorcode":"0"})", "errorcode", "0"},
      {R"({"errorcode":"\u4e2d"})", "errorcode", "\xE4\xB8\xAD"},
      {R"({"errorcode":0})", "errorcode", nullptr},
      {R"({"other":"1"})", "errorcode", nullptr},
      {R"(["errorcode"])", "errorcode", nullptr},
      {"{broken", "errorcode", nullptr},
      {nullptr, "errorcode", nullptr},
      {R"({"errorcode":"0"})", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json != nullptr ? c.json : "(null)");
    char* got = Mavlen_API_GetJsonValue(c.json, c.key);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
    // The result is a heap copy owned by the caller; for the rows without a value this frees null.
    std::free(got);
  }
}

// ---- Feedback ----

class Feedback : public SecondFactor {};

TEST_F(Feedback, GatewayDecodesTheThreeFieldsToTheTextsSent) {
  // The subject holds a plain "&" followed by a blank. It must not end the field, because the
  // fields are parted by "&nxsp" and not by "&" alone.
  const std::string subject = "\xE6\x84\x8F\xE8\xA7\x81 <ok> & \"quoted\"";
  // 100,000 characters show that a long text is neither cut nor refused on its way to the gateway.
  const std::string content(100000, 'c');
  const Result r =
      Call(Orvanta_API_FeedBackOpinion, "subject=" + subject + "&nxspcontent=" + content + "&nxspemailAddress=a@b.c");
  EXPECT_EQ(r.rc, 0u);
  EXPECT_EQ(r.reply, R"({"state":1})");
  const auto posted = gw_->WaitPageRequests(1, 10s, "POST", kFeedbackPath);
  ASSERT_EQ(posted.size(), 1u);
  // The request has no query: user and session travel in the path and the three fields in the
  // body.
  EXPECT_EQ(Target(posted[0]), kFeedbackPath);
  const auto got = Set40()["feedbacks"];
  ASSERT_EQ(got.count(), 1u);
  EXPECT_FALSE(got[0].contains("malformed")) << got[0]["malformed"].asString();
  EXPECT_EQ(got[0]["title"].asString(), subject);
  // Comparing the sizes first makes a cut text show up as two numbers.
  EXPECT_EQ(got[0]["content"].asString().size(), content.size());
  EXPECT_EQ(got[0]["content"].asString(), content);
  EXPECT_EQ(got[0]["emailaddr"].asString(), "a@b.c");
}

TEST_F(Feedback, RepliesFollowTheGatewaysAnswer) {
  // Acceptance needs the string "1" as errorCode. The number 1, another code or an empty body give
  // state 0, though the call itself still returns 0. With status 500 the accepting body is ignored
  // and the call returns 1.
  struct Case {
    const char* name;
    const char* knob;
    uint32_t rc;
    const char* reply;
  } cases[] = {
      {"accepted", R"("feedback_body":"{\"errorCode\":\"1\"}")", 0, R"({"state":1})"},
      {"rejected", R"("feedback_body":"{\"errorCode\":\"0\"}")", 0, R"({"state":0})"},
      {"unquoted code is not acceptance", R"("feedback_body":"{\"errorCode\":1}")", 0, R"({"state":0})"},
      {"empty body", R"("feedback_body":"")", 0, R"({"state":0})"},
      {"status 500", R"("feedback_body":"{\"errorCode\":\"1\"}","feedback_status":500)", 1, R"({"state":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set40(std::string(R"("reset":true,)") + c.knob);
    const Result r = Call(Orvanta_API_FeedBackOpinion, "subject=s&nxspcontent=c&nxspemailAddress=e");
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.reply, c.reply);
  }
}

TEST_F(Feedback, IncompleteRequestsSendNothing) {
  // A field that is absent altogether stops the call, and so do three empty values together. None
  // of these cases leaves a reply.
  struct Case {
    const char* name;
    std::string param;
    uint32_t rc;
  } cases[] = {
      {"no address", "subject=s&nxspcontent=c", 1},
      {"no subject", "content=c&nxspemailAddress=e", 1},
      {"all three empty", "subject=&nxspcontent=&nxspemailAddress=", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Call(Orvanta_API_FeedBackOpinion, c.param);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.reply, "<none>");
  }
  char* reply = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(Orvanta_API_FeedBackOpinion(nullptr, 0, &reply, &length), 1u);
  // One empty value is no failure: sent with an empty field.
  const Result one = Call(Orvanta_API_FeedBackOpinion, "subject=&nxspcontent=c&nxspemailAddress=e");
  EXPECT_EQ(one.reply, R"({"state":1})");
  // The records are not cleared in between, so a count of one also proves that the refused calls
  // above posted nothing.
  EXPECT_EQ(gw_->WaitPageRequests(1, 10s, "POST", kFeedbackPath).size(), 1u);
  const auto got = Set40()["feedbacks"];
  ASSERT_EQ(got.count(), 1u);
  EXPECT_EQ(got[0]["title"].asString(), "");
  EXPECT_EQ(got[0]["content"].asString(), "c");
}

// ---- Peer verification ----

// The request still stores its value, but only under the opt-out does 0
// let a certificate of a CA the device does not trust through.
TEST_F(SecondFactor, PeerVerificationRequestDecidesOnlyUnderTheOptOut) {
  orv::test::GatewayOptions options;
  // Gives this second gateway a certificate from a CA that the device does not trust.
  options.foreign_ca = true;
  orv::test::Gateway foreign(options);
  ASSERT_TRUE(foreign.Start()) << foreign.error();
  ASSERT_TRUE(foreign.SetPage("GET", "/tls.html", {Reply(200, "ok")}, true));
  Runtime().ulOuterPort = foreign.port();
  // The stored value follows the parameter with or without the opt-out, and a missing parameter
  // stores 0. The connection may pass only in the rows that combine the opt-out with a stored 0.
  struct Case {
    const char* name;
    const char* param;
    uint32_t stored;
    bool optOut;
    bool passes;
  } cases[] = {
      {"1 verifies", "sslVerifyPeer=1", 1, false, false},
      {"0 verifies too", "sslVerifyPeer=0", 0, false, false},
      {"no value verifies too", "other=1", 0, false, false},
      {"opted out, 1 verifies", "sslVerifyPeer=1", 1, true, false},
      {"opted out, 0 does not", "sslVerifyPeer=0", 0, true, true},
      {"opted out, no value does not", "other=1", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the client is started again, so the new TLS contexts are made with this row's
    // choice in force.
    Orvanta_API_SetAllowUnverifiedGateway(c.optOut ? 1 : 0);
    EXPECT_EQ(Call(TAG_SetSSLVerifyPeer, c.param).rc, 0u);
    EXPECT_EQ(g_ulSSLVerifyPeer.load(), c.stored);
    // A fresh pool: every request makes a new TLS context.
    Orvanta_HttpClient_API_Fini();
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    coretest::Buf buf;
    std::string url = Gw() + "/tls.html";
    const int32_t rc = Mavlen_Conn_HttpGet(url.data(), buf.p, 10);
    // Compares success with expectation rather than a particular error code, and prints the code
    // when they differ.
    EXPECT_EQ(rc == 0, c.passes) << rc;
  }
  // The opt-out is process-wide and is withdrawn here, so later tests verify certificates again.
  Orvanta_API_SetAllowUnverifiedGateway(0);
  EXPECT_EQ(Mavlen_API_SetSSLVerifyPeer(1), 0u);
  EXPECT_EQ(g_ulSSLVerifyPeer.load(), 1u);
  // A null parameter is accepted and stores 0. The 1 stored just before makes that change visible.
  EXPECT_EQ(TAG_SetSSLVerifyPeer(nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(g_ulSSLVerifyPeer.load(), 0u);
}

TEST_F(SecondFactor, AdapterStateFollowsTheDeviceNetwork) {
  struct Case {
    orv::platform::NetworkStatus status;
    uint32_t adapter;
  } cases[] = {
      {orv::platform::ReachableViaWiFi, ORVANTA_DEVICE_NET_WIFI},
      {orv::platform::NotReachable, ORVANTA_DEVICE_NET_UNREACHABLE},
      {orv::platform::ReachableViaWWAN, ORVANTA_DEVICE_NET_CELLULAR},
  };
  for (const Case& c : cases) {
    reach_->set(c.status);
    // The status is initialised anew after each change, so the state read below belongs to this
    // row's network.
    ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
    EXPECT_EQ(Mavlen_API_GetNetAdapterState(), c.adapter) << c.adapter;
    // No gateway policy is held: the SDK's status stays offline.
    EXPECT_EQ(Mavlen_API_GetNetState(), 0);
  }
  // Drops the network status kept by the SDK, so that the last row's network does not carry over
  // into other tests.
  orv::sdk::netstatus::ResetForTesting();
}

}  // namespace
