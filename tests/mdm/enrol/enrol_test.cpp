// The enrolment requests through the dispatcher against the test gateway:
// the replies as Python's json reads them, what reached the gateway, and the
// marks the requests leave on the device.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mdm/context/context.h"
#include "mdm/enrol/enrol.h"
#include "mdm/interface/interface.h"
#include "mdm/monitor/monitor.h"
#include "mdm/support/world.h"
#include "mdm/wifi/wifi.h"
#include "security/crypt/app_crypt.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "platform/json.h"
#include "platform/process_hooks.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "support/gateway_command.h"
#include "support/log_tail.h"
#include "support/process.h"
#include "support/sdk_gateway_record.h"
#include "support/shell_recorder.h"
#include "support/tunnel_env.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"
#include "workbench/logreport/logreport.h"

namespace {

using namespace std::chrono_literals;
using orv::platform::Value;
using orv::test::ShellEvent;

// Builds the parameter text of a request. Each pair ends in "&nxsp", the last one included, so
// {{"language","1"}} becomes "language=1&nxsp". Values go in unescaped, which lets a single "&" as
// in "a&b" pass as content.
std::string Params(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string out;
  for (const auto& [k, v] : kv) out += k + "=" + v + "&nxsp";
  return out;
}

// A text as a JSON string.
std::string Quoted(const std::string& text) {
  // A bare string is a JSON fragment and not an object or array, so the writer needs
  // allowFragments to accept it.
  return orv::platform::writeJson(Value(text), {.pretty = false, .allowFragments = true}).value_or("null");
}

// Reads the whole log afresh on each call. A file that does not exist yet gives the empty text, so
// callers can poll it.
std::string UserLog() {
  std::ifstream in(orv::test::LogTail::folder() + "/user_log.txt", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One request's outcome as the screens get it.
struct Outcome {
  std::string ret;
  // False also for a reply whose text is present but empty, see Send().
  bool hasText = false;
  std::string text;
  Value json;  // what Python's json made of the text, written back compactly
};

// Fixture for one request at a time: Script() sets what the gateway's enrolment pages will answer,
// Send() passes a request through the dispatcher and returns the reply, and Kept() or Hits() show
// what reached the gateway. The globals the requests change outlive a test, so SetUp and TearDown
// put the gateway version back to 0.
class Enrol : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    g_stMavlenCTX.ulNewGatewayVersion.store(0);
    // The asset information is fetched once and then remembered; without this reset a test would
    // depend on whether an earlier one had already fetched it.
    MDM_Enrol_ResetAssetInfoRefresh();
    orv::test::LogTail::folder();  // the log service runs before the first line
    // What the binding page names besides the session.
    Mavlen_Main_SetUgDeviceID("ug-1");
    Orvanta_API_SetClientVersion("3.1.0");
    ASSERT_FALSE(InstallOwnPackageName().empty());
  }
  void TearDown() override {
    g_stMavlenCTX.ulNewGatewayVersion.store(0);
    MdmWorld::TearDown();
  }

  static Value Gw(const std::string& cmd, const std::string& json = "") {
    return orv::test::GatewayCommand(*gw_, cmd, json);
  }
  static Value Script(const std::string& json) { return Gw("enrol", json); }
  // The requests of a path the enrolment pages kept (and forgets them all).
  static std::vector<Value> Kept(const std::string& path) {
    std::vector<Value> out;
    // The reply to the clearing command carries the requests kept so far. Those of other paths are
    // dropped along with the rest, so a test that needs two paths cannot ask for them one after
    // the other.
    const Value kept = Gw("enrol", R"("clear":true)");
    for (const Value& r : kept["requests"].asArray()) {
      if (r["path"].asString() == path) out.push_back(r);
    }
    return out;
  }
  static size_t Hits(const std::string& method, const std::string& path) {
    size_t n = 0;
    // Counts without clearing, so a test that needs an exact number has to start from a fresh
    // record.
    for (const auto& r : gw_->PageRequests()) n += r.method == method && r.path == path ? 1 : 0;
    return n;
  }

  // Python's reading of a reply; a text json refuses fails the test.
  static Value ByPython(const std::string& text) {
    // The text is read as bytes and decoded as UTF-8 explicitly, so the result does not depend on
    // the locale. json.dumps then writes plain ASCII, which the platform's reader takes back.
    const auto r = orv::test::RunPython(
        "import sys, json\nsys.stdout.write(json.dumps(json.loads(sys.stdin.buffer.read().decode('utf-8'))))\n", text);
    EXPECT_EQ(r.status, 0) << "not JSON: " << text;
    const auto v = orv::platform::readJson(r.output);
    // A failed reading gives a null value, so the caller's comparisons fail instead of the test
    // crashing here.
    return v ? *v : Value();
  }

  // Sends one request and waits for the reply that carries its id. The recorder is created before
  // the request goes out, so that an early reply is not lost.
  Outcome Send(const std::string& function, const std::string& params) {
    // The number grows over the whole process, so each request has an id of its own and a late
    // reply to an earlier request cannot be taken for this one.
    static int seq = 0;
    orv::test::ShellRecorder recorder;
    const std::string id = function + "-" + std::to_string(++seq);
    EXPECT_EQ(WUIKM_API_CWebserverSendRequest(("mdm/" + function).c_str(), id.c_str(), params.c_str(), seq), 0u);
    // A gateway that refuses is asked again once a second on the platform
    // clock: the clock moves on while no answer came.
    // Its own reply: a notice the request causes may come first.
    bool answered = false;
    // At most 600 rounds of 100 ms, about a minute of real time. Each round without an answer also
    // moves the virtual clock by a second, which lets up to ten minutes of retry waits pass.
    for (int round = 0; round < 600 && !answered; ++round) {
      answered = recorder.PumpUntilReply(id, 100ms);
      if (!answered) rt_.runtime().virtualClock()->advanceBy(1s);
    }
    EXPECT_TRUE(answered) << function;
    Outcome out;
    // After a timeout there is no reply and the outcome stays empty, with ret "" matching neither
    // "0" nor "1".
    if (const auto e = recorder.ReplyTo(id)) {
      out.ret = e->ret;
      out.hasText = e->hasText && !e->text.empty();
      out.text = e->text;
      if (out.hasText) out.json = ByPython(e->text);
    }
    return out;
  }
};

// ---- Binding ----

struct BindCase {
  const char* name;
  const char* items;          // the gateway's items (JSON object, in order)
  const char* organisations;  // the organisation page's text
  // Value "1" keeps the logout page from being asked in the logged-out case, while "0" lets it be
  // asked.
  const char* logoutValue;    // "logout_is_exist", or null for no item
  const char* ret;
  int state;
  bool marker;                                             // the bind marker exists afterwards
  int firstLogin;                                          // the first-login word afterwards (7 = untouched)
  bool logoutHit;                                          // the gateway's logout page was asked
  std::vector<std::pair<const char*, const char*>> texts;  // members expected as texts
};

TEST_F(Enrol, BindingStatesAgainstTheGateway) {
  const char* twoOrgs =
      R"({"totalCount":"2","data":[{"id":"o1","organiseName":"Sales"},{"id":"o2","organiseName":"Ops"}]})";
  const char* none = R"({"totalCount":0,"data":[]})";
  // Some rows differ in one item to show which one decides. A kicked-off "1" fails the request
  // even beside a check result of "1" and removes the marker. The four-digit state "1000" is not
  // passed on but reported as state 0.
  const std::vector<BindCase> cases = {
      {"bound",
       R"({"requestcheckresult":"1","factortype":"2","phonenumber":"123","mailaddr":"a@b"})",
       none,
       "0",
       "1",
       1,
       true,
       0,
       false,
       {{"factorType", "2"}, {"phoneNumber", "123"}, {"mailAddr", "a@b"}}},
      {"bound again",
       R"({"requestcheckresult":"10","binduser":"Ann \"A\""})",
       none,
       "0",
       "1",
       10,
       true,
       0,
       false,
       {{"bindeduser", "Ann \"A\""}, {"factorType", "0"}}},
      {"logged out, no value", R"({"requestcheckresult":"4"})", none, "0", "1", 4, false, 7, true, {}},
      {"logged out, value 1", R"({"requestcheckresult":"4"})", none, "1", "1", 4, false, 7, false, {}},
      {"unbound, free",
       R"({"requestcheckresult":"6","freeregister":"true","requestcontent":"line\tone"})",
       twoOrgs,
       "0",
       "1",
       6,
       false,
       7,
       false,
       {{"freeregister", "true"}, {"content", "line\tone"}}},
      {"unbound, no organisations",
       R"({"requestcheckresult":"6","freeregister":"no"})",
       none,
       "0",
       "1",
       6,
       false,
       7,
       false,
       {{"freeregister", "false"}}},
      {"kicked off 1", R"({"kickedoff":"1","requestcheckresult":"1"})", none, "0", "0", 1, false, 7, false, {}},
      {"kicked off 4", R"({"kickedoff":"4"})", none, "0", "0", 4, false, 7, true, {}},
      {"over-long state", R"({"requestcheckresult":"1000"})", none, "0", "0", 0, false, 7, false, {}},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 is a value the request does not write, so finding it afterwards shows that the word was
    // left alone; the bound states set it to 0.
    g_stCertConfigMng.ulFirstLogin = 7;
    // The marker is created before each case, so the cases that expect none prove that the request
    // removed it.
    ASSERT_EQ(Mavlen_API_BindFile_Creat(), 1u);
    // An answer without a factor type can turn this word to 0, as a later test shows, so each case
    // starts from 1 again.
    g_stMavlenCTX.ulNewGatewayVersion.store(1);
    // The organisation page's text goes in as a JSON string, and a null logout value is written as
    // a bare null so that it stays distinct from the text "0".
    Script(std::string(R"("clear":true,"bind":)") + c.items + R"(,"organisations":)" + Quoted(c.organisations) +
           R"(,"logout_is_exist":)" + (c.logoutValue ? "\"" + std::string(c.logoutValue) + "\"" : "null"));
    gw_->PageRequests(true);
    const Outcome o = Send("mdm_checkbind", Params({{"language", "1"}}));
    EXPECT_EQ(o.ret, c.ret);
    ASSERT_TRUE(o.hasText);
    EXPECT_EQ(o.json["state"].asInt(), c.state) << o.text;
    for (const auto& [key, value] : c.texts) EXPECT_EQ(o.json[key].asString(), value) << key << " in " << o.text;
    // Compares two truths: the marker's presence must equal the expected one, so an unwanted
    // marker fails as well as a missing one.
    EXPECT_EQ(Mavlen_API_BindFile_IsExist() == 1, c.marker);
    EXPECT_EQ(g_stCertConfigMng.ulFirstLogin, static_cast<uint32_t>(c.firstLogin));
    // Exactly one hit counts as asked; a second request to the logout page would fail the case
    // too.
    EXPECT_EQ(Hits("GET", "/mavlenlogOut.html") == 1, c.logoutHit);
    if (c.state == 6) {
      // State 6 carries the organisation list in the same object. An empty list must still have
      // its count 0 and an empty data array.
      const bool withOrgs = std::string(c.organisations) == twoOrgs;
      EXPECT_EQ(o.json["totalCount"].asInt(), withOrgs ? 2 : 0);
      ASSERT_EQ(o.json["data"].asArray().size(), withOrgs ? 2u : 0u);
      if (withOrgs) {
        // The gateway's "organiseName" reaches the screens as "text".
        EXPECT_EQ(o.json["data"].asArray()[1]["text"].asString(), "Ops");
      }
    }
  }
}

// A tunnel the library holds to the same gateway: an asset logged out by the
// administrator (state 4 without a logout value) ends it, with value 1 the
// tunnel stays. A suite of its own: the library starts once per process.
class EnrolOnTunnel : public Enrol {
 protected:
  void SetUp() override {
    Enrol::SetUp();
    if (HasFatalFailure()) return;
    // The library's local sockets live under a Documents folder of the test.
    VOS_SocketKeepActivationLocal();
    // The folder belongs to this test, so the path has to be taken back in TearDown before docs_
    // removes the folder.
    VOS_SetDocumentsDir(docs_.path().c_str());
    g_ulWYXRootPauseMs = 0;
    ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(KVY_API_InitEnv(), 0);
    const std::string ca = orv::test::ReadText(gw_->ca_path());
    // The gateway's own authority is given for both arguments, so that the library can verify the
    // gateway's certificate when the tunnel opens.
    ASSERT_EQ(KVY_API_LoadCACertFile(ca.c_str(), ca.c_str()), 0);
  }
  void TearDown() override {
    // The tunnel is ended first, while the library is still up. The clean-up then runs only for a
    // library that became ready, since SetUp may have stopped halfway.
    EXPECT_TRUE(orv::test::EndTunnel());
    if (KVY_GetInitState() == KVY_INIT_READY) KVY_API_CleanEnv();
    VOS_SetDocumentsDir(nullptr);
    Enrol::TearDown();
  }

 private:
  // Destroyed with the fixture object, after TearDown has run, so the folder exists as long as the
  // library uses it.
  orv::test::TempDir docs_;
};

TEST_F(EnrolOnTunnel, ALoggedOutAssetEndsTheTunnelUnlessTheLogoutValueKeepsIt) {
  // "1" comes first because it leaves the tunnel up, and the round for "0" can then end that same
  // tunnel. A tunnel is opened only when none is online.
  for (const char* value : {"1", "0"}) {
    SCOPED_TRACE(value);
    if (orv::test::TunnelState() != CMTM_STATE_ONLINE) {
      ASSERT_EQ(orv::test::OpenTunnel(static_cast<uint16_t>(gw_->port()), "dev-1", "app.one"), "");
    }
    Script(std::string(R"("clear":true,"bind":{"requestcheckresult":"4"},"logout_is_exist":")") + value + "\"");
    const Outcome o = Send("mdm_checkbind", Params({{"language", "1"}}));
    EXPECT_EQ(o.json["state"].asInt(), 4) << o.text;
    if (std::string(value) == "0") {
      // The tunnel may go down after the reply has arrived, so its state is polled.
      EXPECT_TRUE(orv::test::Eventually([] { return orv::test::TunnelState() == CMTM_STATE_OFFLINE; }));
    } else {
      EXPECT_EQ(orv::test::TunnelState(), CMTM_STATE_ONLINE);
    }
  }
}

TEST_F(Enrol, WithoutFactorTypeTheGatewayIsOfTheOldGeneration) {
  // Starts at 1 so that the 0 found below must come from the answer without a factor type.
  g_stMavlenCTX.ulNewGatewayVersion.store(1);
  Script(R"("bind":{"requestcheckresult":"1"})");
  const Outcome o = Send("mdm_checkbind", Params({{"language", "0"}}));
  EXPECT_EQ(o.ret, "1");
  EXPECT_EQ(o.json["factorType"].asString(), "0");
  EXPECT_EQ(o.json["logout"].asInt(), 0);
  EXPECT_EQ(g_stMavlenCTX.ulNewGatewayVersion.load(), 0u);
  const auto kept = Kept("/orvantacheckassetbind.html");
  // One request only: the gateway was asked once, with the language of the request and the user of
  // the session.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["fields"]["language"].asString(), "0");
  EXPECT_EQ(kept[0]["fields"]["UserID"].asString(), mdmtest::kUserId);
}

TEST_F(Enrol, RefusalIsOneObjectOfRefusalOrganisationsAndFactors) {
  // The mail address appears only as "mailaddress", which is part of the refusal, and no
  // "mailaddr" is given. The quotes, the tab and the non-ASCII names check the escaping on the way
  // to the screens.
  Script(R"("bind":{"requestcheckresult":"13","factortype":"3","phonenumber":"555","requestcontent":"Say \"no\"",)"
         R"("rejectreason":"Duplicate","assettype":"1","organizationid":"o9","organizationname":"R&D",)"
         R"("assetgroupid":"g4","assetgroupname":"研发","assetnumber":"N-1","assetusername":"李四",)"
         R"("assetidentifer":"id","assetdescription":"tab\there","mailaddress":"x@y"},)"
         R"("organisations":"{\"totalCount\":1,\"data\":[{\"id\":\"o9\",\"organiseName\":\"R&D\"}]}")");
  const Outcome o = Send("mdm_checkbind", Params({{"language", "1"}}));
  EXPECT_EQ(o.ret, "1");
  EXPECT_EQ(o.json["state"].asInt(), 13);
  EXPECT_EQ(o.json["content"].asString(), "Say \"no\"");
  // The refusal's details are nested in "checkresult", while the organisations and the factor
  // members stand beside it at the top level.
  const Value& check = o.json["checkresult"];
  EXPECT_EQ(check["rejectReason"].asString(), "Duplicate");
  EXPECT_EQ(check["groupName"].asString(), "研发");
  EXPECT_EQ(check["assetUsername"].asString(), "李四");
  EXPECT_EQ(check["assetDescription"].asString(), "tab\there");
  // Without the element the code is empty.
  EXPECT_EQ(check["registrationCode"].asString(), "");
  EXPECT_EQ(o.json["totalCount"].asInt(), 1);
  // The organisation's "id" is handed to the screens as "value".
  EXPECT_EQ(o.json["data"].asArray()[0]["value"].asString(), "o9");
  EXPECT_EQ(o.json["factorType"].asString(), "3");
  EXPECT_EQ(o.json["phoneNumber"].asString(), "555");
  // Empty although the refusal has a "mailaddress": the two names are kept apart.
  EXPECT_EQ(o.json["mailAddr"].asString(), "");
}

TEST_F(Enrol, GatewayDownGivesStateZeroAndTheUserLogLine) {
  Script(R"("bind_status":503)");
  const Outcome o = Send("mdm_checkbind", Params({{"language", "1"}}));
  EXPECT_EQ(o.ret, "0");
  // The text is compared as a whole, so a failed request must not add organisations or factor
  // members to the state.
  EXPECT_EQ(o.text, R"({"state":0})");
  // The user log is written on its own thread.
  EXPECT_TRUE(orv::test::Eventually(
      [] {
        const std::string log = UserLog();
        return log.find("Failed to get binding infomation of asset, response code of gateway is ") !=
                   std::string::npos &&
               log.find("Get binding infomation of asset successfully.") != std::string::npos;
      },
      10s))
      << UserLog().substr(UserLog().size() > 600 ? UserLog().size() - 600 : 0);
  // Without its language parameter the request fails.
  EXPECT_EQ(Send("mdm_checkbind", "").ret, "0");  // no language
}

// ---- Registration ----

std::vector<std::pair<std::string, std::string>> Registration(const std::string& type) {
  // The order matters: a test below removes the organisation by its position. The values hold
  // non-ASCII text, a half-width yen sign, an "&" and mixed case, each of which the registration
  // has to carry over in its own way.
  return {{"registerType", type}, {"assetType", "1"},           {"assetNumber", "编号 7"},
          {"userName", "张三¥"},  {"assetDescription", "a&b¥"}, {"assetEmailAddress", "z@s.cn"},
          {"assetGroupId", "g1"}, {"organizationId", "o1"},     {"assetCode", "AbC"}};
}

TEST_F(Enrol, RegistrationFieldsReachTheGatewayAsGbk) {
  const Outcome o = Send("mdm_registerAsset", Params(Registration("1")));
  EXPECT_EQ(o.ret, "1");
  EXPECT_EQ(o.text, R"({"state":2})");
  const auto kept = Kept("/orvantaregisterasset.html");
  ASSERT_EQ(kept.size(), 1u);
  const Value& f = kept[0]["fields"];
  EXPECT_EQ(kept[0]["method"].asString(), "GET");
  // The half-width yen sign arrives as the full-width one, the form that GBK has a code for.
  EXPECT_EQ(f["AssetUserName"].asString(), "张三￥");
  EXPECT_EQ(f["AssetDescription"].asString(), "a&b￥");
  EXPECT_EQ(f["AssetNumber"].asString(), "编号 7");
  // The code was given as "AbC" and is sent in lower case.
  EXPECT_EQ(f["AssetCode"].asString(), "abc");
  // The device's ids are not among the parameters; the engine adds them from the device.
  EXPECT_EQ(f["DeviceID"].asString(), mdmtest::kDeviceId);
  EXPECT_EQ(f["UUID"].asString(), mdmtest::kUuid);
  for (const char* key : {"certType", "certSerialNum", "certUser", "certIssuer"}) {
    // The count tells an empty field from an absent one: for type 1 the certificate fields must be
    // sent, with no value.
    EXPECT_EQ(f.asDict().count(key), 1u) << key;
    EXPECT_EQ(f[key].asString(), "") << key;
  }
  // A completed registration marks the first login, where the bound states of the check set the
  // word to 0.
  EXPECT_EQ(g_stCertConfigMng.ulFirstLogin, 1u);
}

TEST_F(Enrol, CertificateRegistrationsNeedTheCertificateFields) {
  for (const char* type : {"2", "3"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Send("mdm_registerAsset", Params(Registration(type))).ret, "0");
    // The missing fields are noticed before anything is sent: no request reached the page.
    EXPECT_TRUE(Kept("/orvantaregisterasset.html").empty());
    auto p = Registration(type);
    p.insert(p.end(), {{"certType", "x509"}, {"certSerialNum", "0A"}, {"certUser", "王五"}, {"certIssuer", "CA 1"}});
    EXPECT_EQ(Send("mdm_registerAsset", Params(p)).ret, "1");
    const auto kept = Kept("/orvantaregisterasset.html");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["fields"]["certUser"].asString(), "王五");
    EXPECT_EQ(kept[0]["fields"]["certIssuer"].asString(), "CA 1");
    EXPECT_EQ(kept[0]["fields"]["certType"].asString(), "x509");
  }
  auto missing = Registration("1");
  // Position 7 counts from 0: type, asset type, number, user name, description, mail, group,
  // organisation.
  missing.erase(missing.begin() + 7);  // organizationId
  EXPECT_EQ(Send("mdm_registerAsset", Params(missing)).ret, "0");
}

TEST_F(Enrol, NewGatewaysGetTheParametersPosted) {
  g_stMavlenCTX.ulNewGatewayVersion.store(1);
  const std::string params = Params(Registration("1"));
  EXPECT_EQ(Send("mdm_registerAsset", params).ret, "1");
  const auto kept = Kept("/orvantaregisterasset.html");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["method"].asString(), "POST");
  // The body is the parameter text byte for byte, with its "&nxsp" ends, the original yen signs
  // and the code "AbC". The conversions of the old-generation request do not apply here.
  EXPECT_EQ(kept[0]["body"].asString(), params);
}

TEST_F(Enrol, RegistrationStatesAndTheirSentences) {
  struct Case {
    const char* items;
    const char* ret;
    const char* reply;
    const char* sentence;  // null: no user-log line expected
  };
  const std::vector<Case> cases = {
      {R"({"requestregisterresult":"1"})", "1", R"({"state":1})", "state 1:Waiting for adminstrator's approval."},
      {R"({"requestregisterresult":"2"})", "1", R"({"state":2})", "state 2:Registering asset is successful."},
      {R"({"requestregisterresult":"4"})", "1", R"({"state":4})", "state 4:Registering asset is failed."},
      {R"({"requestregisterresult":"12"})", "1", R"({"state":12})", "state 12: group register  limit."},
      {R"({"requestregisterresult":"16"})", "1", R"({"state":16})", "Unknown abnormal condition."},
      {R"({"kickedoff":"3"})", "0", R"({"state":3})", nullptr},
      {R"({"other":"1"})", "0", "", nullptr},
  };
  // A registration result is passed on with ret "1" whatever its state, even 4 for a failed one. A
  // kicked-off asset gives ret "0" but still its state, and an answer with neither item gives ret
  // "0" and no text at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Script(std::string(R"("register":)") + c.items);
    // The log grows from case to case. Remembering its size limits the search to the lines this
    // request wrote, so a sentence from an earlier case cannot match.
    const size_t before = UserLog().size();
    const Outcome o = Send("mdm_registerAsset", Params(Registration("1")));
    EXPECT_EQ(o.ret, c.ret);
    EXPECT_EQ(o.hasText ? o.text : "", c.reply);
    const std::string log = UserLog().substr(before);
    if (c.sentence != nullptr) {
      EXPECT_NE(log.find(std::string("The result is ") + c.sentence), std::string::npos) << log;
    }
  }
  Script(R"("register_status":500)");
  const Outcome down = Send("mdm_registerAsset", Params(Registration("1")));
  EXPECT_EQ(down.ret, "0");
  // An unreachable page differs from an answer without a result: here there is a text, with state
  // 0.
  EXPECT_EQ(down.text, R"({"state":0})");
}

// ---- Organisations and groups ----

TEST_F(Enrol, GroupListsInEveryCountForm) {
  struct Case {
    const char* body;
    int count;
    std::vector<std::pair<const char*, const char*>> items;
  };
  // The count is read as a text, as the first element of an array or as a number. An item without
  // a group id is left out, and a name with broken quoting, Sa"les, still comes through and is
  // escaped properly. A count of 0 gives an empty list even though an item follows.
  const std::vector<Case> cases = {
      {R"({"totalCount":"2","data":[{"groupId":"g1","groupName":"一组"},{"groupId":"g2","groupName":"B"}]})",
       2,
       {{"g1", "一组"}, {"g2", "B"}}},
      {R"({"totalCount":[1],"data":[{"groupId":"g1","groupName":"A"}]})", 1, {{"g1", "A"}}},
      {R"({"totalCount":1,"data":[{"groupName":"no id"},{"groupId":"g3","groupName":Sa"les}]})",
       1,
       {{"g3", "Sa\"les"}}},
      {R"({"totalCount":0,"data":[{"groupId":"g1","groupName":"A"}]})", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The body travels as a string and not as nested JSON, since one of the cases is deliberately
    // not valid JSON.
    Script(R"("groups":)" + Quoted(c.body));
    const Outcome o = Send("mdm_getAssetGroups", Params({{"organizationId", "o-1"}}));
    EXPECT_EQ(o.ret, "1");
    EXPECT_EQ(o.json["totalCount"].asInt(), c.count) << o.text;
    const auto& data = o.json["data"].asArray();
    ASSERT_EQ(data.size(), c.items.size()) << o.text;
    for (size_t i = 0; i < data.size(); ++i) {
      EXPECT_EQ(data[i]["value"].asString(), c.items[i].first);
      EXPECT_EQ(data[i]["text"].asString(), c.items[i].second);
    }
  }
  const auto kept = Kept("/mdm/u7/s9/Mdm/getOrgAssetGroupNumbers.html");
  // The record was not cleared between the cases, so it holds their requests together and the
  // first stands for them.
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0]["fields"]["organiseId"].asString(), "o-1");
}

TEST_F(Enrol, GroupsOfAnUnreachableListAreEmpty) {
  Script(R"("groups_status":500)");
  const Outcome o = Send("mdm_getAssetGroups", Params({{"organizationId", "o1"}}));
  // The result depends on the gateway's interface version; the list does not.
  EXPECT_EQ(o.ret, Orvanta_IsNewGatewayIntfaceVersion() == 1 ? "0" : "1");
  // The screens can rely on a complete, empty list here even when ret is "0".
  EXPECT_EQ(o.text, R"({"totalCount":0,"data":[]})");
  Script(R"("groups_status":200,"groups":"{\"data\":[]}")");
  // An answer without "totalCount" fails, unlike a count of 0, which gives ret "1" and an empty
  // list. A request that names no organisation fails as well.
  EXPECT_EQ(Send("mdm_getAssetGroups", Params({{"organizationId", "o1"}})).ret, "0");
  EXPECT_EQ(Send("mdm_getAssetGroups", "").ret, "0");
}

TEST_F(Enrol, OrganisationsOfAnUnreachableGatewayAreTheEmptyList) {
  Script(R"("organisations_status":500)");
  char* text = nullptr;
  uint32_t length = 0;
  // Called directly and not through the dispatcher. It reports success with a list made on the
  // spot, and the caller frees the text.
  ASSERT_EQ(MDM_Asset_GetOrganizations(&text, &length), 0u);
  EXPECT_STREQ(text, R"({"totalCount":0,"data":[]})");
  // The length does not count the terminator.
  EXPECT_EQ(length, std::strlen(text));
  std::free(text);
}

// ---- Device information, unregistration, asset information ----

TEST_F(Enrol, DeviceInformationIsAPlistOfReals) {
  Gw("mdm", R"("post_replies":["ok"])");
  const Outcome o = Send("mdm_uploadDeviceInfomation", Params({{"BootTime", "1 < 2 & 3"},
                                                               {"CpuUsage", "12%"},
                                                               {"RomFree", "10.5"},
                                                               {"RomTotal", "64"},
                                                               {"RamFree", "1.25"},
                                                               {"RamTotal", "4"}}));
  EXPECT_EQ(o.ret, "1");
  const auto results = Gw("mdm")["results"].asArray();
  ASSERT_EQ(results.size(), 1u);
  // The gateway gives a "plist" member only for a document it could parse; otherwise the message
  // shows its error.
  ASSERT_EQ(results[0].asDict().count("plist"), 1u) << results[0]["error"].asString();
  const Value& doc = results[0]["plist"];
  EXPECT_EQ(doc["CommandUUID"].asString(), "OrvantaDeviceInformation");
  EXPECT_EQ(doc["UDID"].asString(), mdmtest::kDeviceId);
  // The parameters are renamed on the way: RomFree and RomTotal become the available and total
  // device capacity, RamFree and RamTotal the same for RAM. The boot time with "<" and "&" returns
  // unchanged, so it was escaped in the document.
  const Value& q = doc["QueryResponses"];
  EXPECT_EQ(q["BootTime"].asString(), "1 < 2 & 3");
  EXPECT_DOUBLE_EQ(q["AvailableDeviceCapacity"].asDouble(), 10.5);
  EXPECT_DOUBLE_EQ(q["AvailableRamCapacity"].asDouble(), 1.25);
  EXPECT_DOUBLE_EQ(q["DeviceCapacity"].asDouble(), 64);
  EXPECT_DOUBLE_EQ(q["RamCapacity"].asDouble(), 4);
  // RomTotal and both RAM values are missing here, and the request is refused.
  EXPECT_EQ(Send("mdm_uploadDeviceInfomation", Params({{"BootTime", "1"}, {"CpuUsage", "2"}, {"RomFree", "3"}})).ret,
            "0");
}

TEST_F(Enrol, UnregistrationRefusedIsErrorTwoAndUnreachableIsErrorOne) {
  // The gateway answers the post with "0", which means it was reached but refused; that is what
  // sets error two apart from error one.
  Gw("mdm", R"("post_replies":["0"])");
  const Outcome o = Send("mdm_unregister", "");
  EXPECT_EQ(o.ret, "0");
  EXPECT_EQ(o.text, R"({"errcode":2})");
  // The certificate configuration's removal went first.
  EXPECT_EQ(Gw("mdm")["removals"].asArray().size(), 1u);
  EXPECT_EQ(Gw("mdm")["results"].asArray().size(), 1u);
  // A gateway that cannot be reached (connection refused: 7) is error one.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname tells which.
  // Once the socket is closed nothing listens there, and a connection is refused at once instead
  // of timing out.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);
  // Points the session at the closed port and keeps the rest of the gateway's settings. The port
  // is turned from network to host order first.
  orv::test::UseGatewayAsCurrent(*gw_, mdmtest::kUserId, mdmtest::kSessionId,
                                 [&](ORVANTA_RUNTIME_CONFIG_S& r) { r.ulOuterPort = ntohs(a.sin_port); });
  const Outcome refused = Send("mdm_unregister", "");
  EXPECT_EQ(refused.ret, "0");
  EXPECT_EQ(refused.text, R"({"errcode":1})");
}

TEST_F(Enrol, AssetInformationRefreshedOnceAndCheckedForItsKeys) {
  const std::string asset =
      R"({"AssetUserName":"A","OSVersion":"iOS 9","assetNumber":"N","userName":"u7","assetTime":"t",)"
      R"("department":"R&D","lastLoginTime":"l"})";
  Gw("mdm", R"("ioscmd":{"GetOneAssetInfo":{"body":)" + Quoted(asset) + "}}");
  // Both rounds must answer, but the gateway is asked once only: the second is served from what
  // the first one stored.
  for (int i = 0; i < 2; ++i) {
    const Outcome o = Send("mdm_getAssetInfo", "");
    EXPECT_EQ(o.ret, "1");
    EXPECT_EQ(o.json["department"].asString(), "R&D");
  }
  EXPECT_EQ(Gw("mdm")["ioscmd_hits"]["GetOneAssetInfo"].asArray().size(), 1u);
  // Once refreshed, a stored text without a key is not fetched again.
  const std::string path = std::string(Mavlen_get_home_dir()) + "/cfg/assetinfo";
  // Overwrites the stored text with one that lacks "department" and has the other six keys.
  ASSERT_EQ(
      Orvanta_Config_WriteFile(
          path.c_str(),
          R"({"AssetUserName":"a","OSVersion":"1","assetNumber":"n","userName":"u","assetTime":"t","lastLoginTime":"l"})"),
      0u);
  const Outcome lacking = Send("mdm_getAssetInfo", "");
  EXPECT_EQ(lacking.ret, "0");
  EXPECT_EQ(lacking.json["state"].asInt(), 1);
  // The screens still get the member, as an empty text, together with state 1 and ret "0".
  EXPECT_EQ(lacking.json["department"].asString(), "");
  EXPECT_EQ(Gw("mdm")["ioscmd_hits"]["GetOneAssetInfo"].asArray().size(), 1u);
}

TEST_F(Enrol, EquipmentNameEscapedAndCut) {
  // The installed table is copied and one entry replaced, so the other shell functions keep
  // working.
  ORVANTA_SHELL_FUNCS_S t = Orvanta_Shell_Installed();
  t.pfnGetDeviceName = +[]() -> char* {
    // The result is an allocated copy because the function returns a plain char*, which a string
    // literal could not serve as. The name is longer than the limit and has quotes near its start.
    return strdup("Ann's \"pad\" 0123456789012345678901234567890123456789012345678901234567890123456789");
  };
  Orvanta_Shell_Install(&t);
  const Outcome o = Send("mdm_getequipmentInfo", "");
  EXPECT_EQ(o.ret, "1");
  const std::string name = o.json["equipmentName"].asString();
  EXPECT_EQ(name.rfind("Ann's \"pad\" 0123", 0), 0u) << name;
  const std::string raw = o.text.substr(std::strlen(R"({"equipmentName":")"));
  // The 2 taken off is the closing quote and brace. The limit of 63 applies to the escaped text,
  // in which each quote takes two bytes, so the decoded name is shorter. That Python could read
  // the reply shows that the cut did not split an escape.
  EXPECT_LE(raw.size() - 2, 63u) << o.text;
  EXPECT_GE(raw.size() - 2, 62u) << o.text;
}

// ---- Privacy statement ----

TEST_F(Enrol, FreshInstallFailsAndLeavesAStatementForTheNextRequest) {
  const std::string path = MDM_Enrol_PrivacyPath();
  Script(R"("privacy":"We keep \"little\".")");
  // Nothing is stored yet, so this request fails, but it starts the fetch whose result the polling
  // below waits for.
  EXPECT_EQ(Send("mdm_getPrivacyStatement_android", Params({{"language", "1"}})).ret, "0");
  ASSERT_TRUE(orv::test::Eventually(
      [&] {
        char* text = GetPrivacy_ReadInfo(path.c_str());
        // A missing file and an empty one both count as not there yet.
        const bool there = text != nullptr && text[0] != '\0';
        std::free(text);
        return there;
      },
      30s));
  // Needs no language, because the statement stored by the earlier request is what it returns.
  const Outcome o = Send("mdm_getPrivacyStatement_android", "");
  EXPECT_EQ(o.ret, "1");
  EXPECT_EQ(o.json["privacyStatement"].asString(), "We keep \"little\".");
  const Outcome fresh = Send("mdm_getPrivacyStatement", Params({{"language", "0"}}));
  EXPECT_EQ(fresh.json["privacyStatement"].asString(), "We keep \"little\".");
  // The last kept request is the one just made, with language 0; the earlier fetch asked for
  // language 1.
  EXPECT_EQ(Kept("/orvantaprivacystatement.html").back()["fields"]["language"].asString(), "0");
}

TEST_F(Enrol, AStatementHeldPastACleanUpIsNotStored) {
  const std::string path = MDM_Enrol_PrivacyPath();
  orv::test::GatewayPageReply late;
  late.body = "<requestcontent>The previous user's terms</requestcontent>";
  // The gate holds the reply back until ReleasePage names it, which puts the clean-up between the
  // request and its answer.
  late.gate = "late-privacy";
  ASSERT_TRUE(gw_->SetPage("GET", "/orvantaprivacystatement.html", {late}));
  std::thread refresh([] { GetPrivacyStatement_WriteInfo_thread(strdup("1")); });
  // Waits until the request has really reached the gateway. Without this the clean-up could run
  // before the request started, and the test would not cover the late answer.
  EXPECT_EQ(gw_->WaitPageRequests(1, 20s, "GET", "/orvantaprivacystatement.html").size(), 1u);
  CleanWorkSpacecfg();  // the user logs out while the request waits
  EXPECT_TRUE(gw_->ReleasePage("late-privacy"));
  refresh.join();
  // The refresh has been joined, so it can no longer write: no file now means that the late
  // statement was dropped.
  char* stored = GetPrivacy_ReadInfo(path.c_str());
  EXPECT_EQ(stored, nullptr) << stored;
  std::free(stored);
}

TEST_F(Enrol, ConcurrentRefreshesNeverShowAReaderAPartialStatement) {
  const std::string path = MDM_Enrol_PrivacyPath();
  // The two texts differ in letter and in length, so a mixture or a cut-off version equals neither
  // of them.
  const std::string a(200000, 'a');
  const std::string b(150000, 'b');
  // A statement has to exist before the reader starts, because the reader also counts a null
  // result as bad.
  ASSERT_EQ(GetPrivacy_WriteInfo(path.c_str(), a.c_str()), 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      char* text = GetPrivacy_ReadInfo(path.c_str());
      if (text == nullptr || (text != a && text != b)) bad.fetch_add(1);
      std::free(text);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      // Two writers with 20 rounds each make 40 replacements while the reader keeps reading.
      for (int i = 0; i < 20; ++i) EXPECT_EQ(GetPrivacy_WriteInfo(path.c_str(), (w == 0 ? a : b).c_str()), 0u);
    });
  }
  // The writers are joined before the stop mark is set, so the reader runs for the whole time of
  // the writing, and bad is final once the reader is joined.
  for (auto& t : writers) t.join();
  stop.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// ---- Message counts ----

TEST_F(Enrol, UnreadCountsReachTheGatewayWithTheirOwnValues) {
  // "unreadCount" ends in "readCount", so a search for the shorter name could find the longer one
  // and return 9 instead of 3. Giving the parameters in both orders shows that each name gets its
  // own value.
  const std::vector<std::vector<std::pair<std::string, std::string>>> orders = {
      {{"readCount", "3"}, {"appName", "邮件 A"}, {"unreadCount", "9"}},
      {{"unreadCount", "9"}, {"appName", "邮件 A"}, {"readCount", "3"}},
  };
  for (const auto& order : orders) {
    EXPECT_EQ(Send("mdm_updateUnreadCount", Params(order)).ret, "1");
    const auto kept = Kept("/mdm_updateUnreadCount.html");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["fields"]["appName"].asString(), "邮件 A");
    EXPECT_EQ(kept[0]["fields"]["unreadCount"].asString(), "9");
    EXPECT_EQ(kept[0]["fields"]["readCount"].asString(), "3");
  }
  // The gateway's own "0" fails the request even though all three parameters are there.
  Script(R"("unread_result":"0")");
  EXPECT_EQ(Send("mdm_updateUnreadCount", Params({{"appName", "A"}, {"unreadCount", "1"}, {"readCount", "2"}})).ret,
            "0");
  // Here readCount is missing, and the value of unreadCount must not be taken for it.
  EXPECT_EQ(Send("mdm_updateUnreadCount", Params({{"appName", "A"}, {"unreadCount", "1"}})).ret, "0");
}

TEST_F(Enrol, CountListPassedOnVerbatimAfterOneRetry) {
  // The device is on Wi-Fi: a failed request is worth a second try.
  ASSERT_EQ(Orvanta_API_InitNetStatus(), 0);
  // The one 500 goes to the first request, and the second gets the list, so two requests are kept.
  Script(R"("count_list":"{\"list\":[{\"app\":\"a\",\"n\":2}]}","count_list_statuses":[500])");
  const Outcome o = Send("mdm_getUnreadCountList", "");
  EXPECT_EQ(o.ret, "1");
  EXPECT_EQ(o.text, R"({"list":[{"app":"a","n":2}]})");
  EXPECT_EQ(Kept("/mdm_getUnreadCountList.html").size(), 2u);
  // Three failures are prepared but only two are used, which shows that there is a single retry.
  Script(R"("count_list_statuses":[500,500,500])");
  const Outcome failed = Send("mdm_getUnreadCountList", "");
  // A failed list is not reported through ret: the screens get "1" and no text.
  EXPECT_EQ(failed.ret, "1");
  EXPECT_FALSE(failed.hasText);
  EXPECT_EQ(Kept("/mdm_getUnreadCountList.html").size(), 2u);
  EXPECT_NE(UserLog().find("Failed to get secrecy agreement from gateway."), std::string::npos);
}

// ---- Logout ----

TEST_F(Enrol, LogoutNeedsItsTypeAfterTheMonitorIsOff) {
  // The monitor is on and the platform flag cleared, so the checks below show what the request
  // does before it notices the missing type: the monitor goes off, the flag stays 0.
  MDM_Change_Monitor_Flag(1);
  g_lEnterPlatFormFlag.store(0);
  EXPECT_EQ(Send("mdm_logout", "").ret, "0");
  EXPECT_EQ(MDM_Get_Monitor_Flag(), 0u);
  EXPECT_EQ(g_lEnterPlatFormFlag.load(), 0);
  EXPECT_EQ(Send("mdm_logout", Params({{"type", "2"}})).ret, "1");
  EXPECT_EQ(g_lEnterPlatFormFlag.load(), 1);
  // Any one logout request carrying the type is enough, as other requests may be in the record
  // too.
  bool typed = false;
  for (const auto& r : gw_->PageRequests())
    typed |= r.path == "/mavlenlogOut.html" && r.query.find("Type=2") != std::string::npos;
  EXPECT_TRUE(typed);
}

#if !defined(__SANITIZE_THREAD__)
// The previous asset's logout wipes the data and stops the logs for the rest
// of the process: it runs in a child of its own.
TEST_F(Enrol, PreviousAssetLogoutPostsTheLogoutAndFails) {
  // In this style the child starts the test program anew and runs this test from its SetUp on, so
  // the gateway and the session used below are the child's own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child cannot hand its values back, so it prints them to stderr, where EXPECT_EXIT matches
  // them. The expected line says that the request failed, that a readable document was posted and
  // that no text came with the reply.
  EXPECT_EXIT(
      {
        Gw("mdm", R"("clear_results":true)");
        const Outcome o = Send("mdm_logoutpreviousassets", "");
        const auto results = Gw("mdm")["results"].asArray();
        // Other engine threads may post to the same page; the logout is one
        // readable document among them.
        bool posted = false;
        for (const Value& r : results) posted |= r.asDict().count("plist") == 1;
        std::fprintf(stderr, "ret=%s posted=%d text=%d\n", o.ret.c_str(), posted ? 1 : 0, o.hasText ? 1 : 0);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "ret=0 posted=1 text=0");
}

TEST_F(Enrol, ProcessLogoutEndsTheProcessWithoutAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the logout itself can end the child with 0. If the process lives on, it leaves with 3
  // when no answer came and with 4 when one did, so a failure tells the two apart.
  EXPECT_EXIT(
      {
        rt_.runtime().setExitTrap(nullptr);
        orv::test::ShellRecorder recorder;
        ASSERT_EQ(WUIKM_API_CWebserverSendRequest("mdm/IOSLogout", "out", "", 1), 0u);
        // An answer would be delivered here; the process must have ended first.
        recorder.PumpUntil(1, 30s);
        std::_Exit(recorder.Replies().empty() ? 3 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
