// The SDK's gateway requests beside the login, with real libcurl and TLS
// against the test gateway's pages on loopback: each request as the gateway
// records it, and each reply reading as a table of scripted replies.
#include "sdk/gateway/login/gateway_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/netstatus/netstatus.h"
#include "security/cipher/cipher.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/gateway.h"
#include "support/process.h"
#include "support/sdk_gateway_test.h"
#include "support/store_env.h"

namespace {

using namespace std::chrono_literals;
using orv::test::Gateway;
using orv::test::GatewayPageReply;
using orv::test::GatewayPageRequest;

using TextPtr = std::unique_ptr<char, decltype(&free)>;
// Takes over a buffer the SDK handed out and releases it with free. Freeing null does nothing, so
// a result can be wrapped before it is checked for null.
TextPtr Own(char* text) { return TextPtr(text, &free); }

// Only status, body and encoding are set here; a test that needs a delay or a false length sets
// that field on the returned value. With gbk set the body is still written in UTF-8, and the
// self-update test expects those same UTF-8 bytes back from the SDK.
GatewayPageReply Reply(int status, std::string body = {}, bool gbk = false) {
  GatewayPageReply r;
  r.status = status;
  r.body = std::move(body);
  r.gbk = gbk;
  return r;
}

// Built from the byte range rather than from a C string, so a zero byte in a body would not cut
// the comparison short.
std::string Body(const GatewayPageRequest& r) { return std::string(r.body.begin(), r.body.end()); }

std::string Header(const GatewayPageRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return "<none>";
}

class RequestsTest : public orv::test::SdkGatewayTest {
 protected:
  // User 7, session s1 and UUID U-1 in the expected queries come from this signed-in state, except
  // where a test edits the runtime config.
  void SetUp() override { StartSignedIn("sdkreq"); }

  // Publishes a newly built base config in place of the current one, so a field not set here holds
  // its default and not its former value.
  static void SetBase(const char* serviceType, uint32_t authGateway = 0) {
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    base->serviceType = serviceType;
    base->ulAuthGateway = authGateway;
    orv::sdk::config::PublishBase(base);
  }
  // Changes the live runtime config in place, with the context lock held while fn runs; fn should
  // touch only the struct it is given and not call back into the SDK. An edit lasts until the next
  // one, so table loops set every field they vary in each round.
  template <typename Fn>
  static void EditRuntime(Fn fn) {
    ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
    std::lock_guard guard(ctx->lock);
    fn(*ctx->pstRuntimeConfig);
  }
  // An ASSERT needs a function returning void, and its failure leaves only this helper: the
  // calling test is marked failed but runs on.
  static void Page(const char* method, const std::string& path, std::vector<GatewayPageReply> replies,
                   bool repeat = false) {
    ASSERT_TRUE(gw_->SetPage(method, path, replies, repeat));
  }
  // Waits for the first request and expects it to be the only one since the records were last
  // cleared. It returns a value, so it cannot use ASSERT; with no request it hands back an empty
  // one, and the caller's comparisons fail instead of reading past the end.
  static GatewayPageRequest OneRequest() {
    auto got = gw_->WaitPageRequests(1, 10s);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? GatewayPageRequest{} : got.back();
  }

  // The address points at a string literal; the cast only satisfies the char* field, so nothing
  // may write to it or free it.
  static ORVANTA_GATEWAY_INFO_S Info() {
    ORVANTA_GATEWAY_INFO_S info{};
    info.pcInternetAddress = const_cast<char*>("127.0.0.1");
    info.ulInternetPort = gw_->port();
    return info;
  }

};

// ---- application authentication --------------------------------------------------

TEST_F(RequestsTest, AppAuthReadsTheVerdict) {
  struct Case {
    const char* name;
    GatewayPageReply reply;
    int expected;
  };
  GatewayPageReply cut = Reply(200, "\"checked\":\"true\"");
  // The body is 16 bytes but 500 are announced. Its text alone would read as accepted, so the
  // expected failure can only come from noticing the broken transfer.
  cut.content_length = 500;  // the connection ends before the body does
  // The key is found in any of the three spellings tried, but the value must be in lower case:
  // "CHECKED" with "false" refuses, while "FALSE" gives no verdict. A 404 passes with 0, whereas a
  // 500 fails although its body says true.
  const Case cases[] = {
      {"blank colon blank true", Reply(200, "{checked : true}"), 0},
      {"quotes and false", Reply(200, "{\"checked\":\"false\"}"), ORVANTA_APPAUTH_REFUSED},
      {"upper-case key, false", Reply(200, "{\"CHECKED\":\"false\"}"), ORVANTA_APPAUTH_REFUSED},
      {"mixed-case key, single quotes", Reply(200, "{'Checked': 'true'}"), 0},
      {"upper-case FALSE", Reply(200, "{\"checked\":\"FALSE\"}"), ORVANTA_APPAUTH_NO_VERDICT},
      {"equals sign", Reply(200, "checked=true"), ORVANTA_APPAUTH_NO_VERDICT},
      {"no checked at all", Reply(200, "{\"allowed\":true}"), ORVANTA_GATEWAY_UNREACHABLE},
      {"page unknown to the gateway", Reply(404, "no such page"), 0},
      {"server error", Reply(500, "checked:true"), ORVANTA_GATEWAY_UNREACHABLE},
      {"body cut short", cut, ORVANTA_GATEWAY_UNREACHABLE},
  };
  const ORVANTA_GATEWAY_INFO_S info = Info();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous round's page and records; otherwise OneRequest would count two requests
    // from the second round on.
    ASSERT_TRUE(gw_->ClearPages(true));
    // The two zeros stand where the self-update path carries the user id and the session id,
    // although this test is signed in.
    Page("POST", "/mdm/0/0/Mdm/checkAppPublicKey.html", {c.reply});
    EXPECT_EQ(Orvanta_Gateway_AppAuth(&info), c.expected);
    const GatewayPageRequest r = OneRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.listener, "tls");
    EXPECT_EQ(Header(r, "Content-Type"), "txt/html");
    EXPECT_EQ(Body(r), "<xml><key>packageName</key><string>a.b.app</string></xml>");
  }
  EXPECT_EQ(Orvanta_Gateway_AppAuth(nullptr), 1);
}

TEST(AppAuthReply, ReaderWithoutTransport) {
  // Quotes, colons, blanks or nothing at all may stand between key and value, so "checkedtrue"
  // yields 0. The key needs no word boundary: "xchecked:false" still reads as false and gives
  // -1002. "True" is no known value and gives -1007, and a body without the key gives -4. The
  // codes are plain numbers, so a changed value shows up here.
  const struct {
    const char* body;
    int expected;
  } cases[] = {
      {"checked true", 0},          {"checked\"'::  true", 0}, {"checkedtrue", 0},
      {"checked : True", -1007},    {"checked", -1007},        {"xchecked:false", -1002},
      {"check: true", -4},          {"", -4},
  };
  for (const auto& c : cases) EXPECT_EQ(Orvanta_Gateway_AppAuthResponeParser(c.body), c.expected) << c.body;
  EXPECT_EQ(Orvanta_Gateway_AppAuthResponeParser(nullptr), -4);
}

TEST_F(RequestsTest, PublicKeyCodeIsTheMd5TextOfTheKey) {
  const std::string key = "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----";
  // Python's hashlib serves as an independent reference. The key goes in through stdin with its
  // line breaks intact, and end='' keeps a newline out of the text compared below.
  const auto md5 = orv::test::RunPython("import hashlib,sys; print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(), end='')",
                                        key);
  ASSERT_EQ(md5.status, 0);
  char* digest = nullptr;
  ASSERT_EQ(Orvanta_Gateway_PublicKeyCode(key.c_str(), &digest), 0);
  // The temporary owner frees the buffer at the end of this statement, after the string has copied
  // it. From here on digest must not be read; the calls below use it only as an output address and
  // check the return code.
  EXPECT_EQ(std::string(Own(digest).get()), md5.output);
  EXPECT_EQ(Orvanta_Gateway_PublicKeyCode(nullptr, &digest), -100);
  EXPECT_EQ(Orvanta_Gateway_PublicKeyCode(key.c_str(), nullptr), -100);
  // Beyond the digest's 1024-byte bound the digest fails.
  EXPECT_EQ(Orvanta_Gateway_PublicKeyCode(std::string(1025, 'k').c_str(), &digest), -100);
}

// ---- policy downloads ------------------------------------------------------------------

TEST_F(RequestsTest, GatewayPolicyQueryAndGbkReply) {
  struct Case {
    const char* service;
    std::optional<std::string> mainId;
    std::string query;
  };
  // Both keys are always in the query but only one has a value: with a main-app id DeviceID is M-9
  // and UUID is empty, without one DeviceID is empty and UUID is U-1.
  const Case cases[] = {
      {"SDK", std::nullopt,
       "UserID=7&SessionID=s1&DeviceID=&UUID=U-1&ModuleApp=SDK&AppBundleID=a.b.app&"},
      {"SDK", "M-9", "UserID=7&SessionID=s1&DeviceID=M-9&UUID=&ModuleApp=SDK&AppBundleID=a.b.app&"},
      // The main app's query is cut before its module name.
      {"home", std::nullopt, "UserID=7&SessionID=s1&DeviceID=&UUID=U-1&"},
      {"home", "M-9", "UserID=7&SessionID=s1&DeviceID=M-9&UUID=&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.mainId.value_or("<uuid>"));
    ASSERT_TRUE(gw_->ClearPages());
    SetBase(c.service);
    EditRuntime([&](ORVANTA_RUNTIME_CONFIG_S& r) { r.mainAppDeviceId = c.mainId; });
    char* policy = nullptr;
    // No page is scripted in this test, so the answer is the gateway's own policy page.
    ASSERT_EQ(Orvanta_Gateway_GetPolicy(&policy), 0);
    const TextPtr owned = Own(policy);
    // The gateway's fixture is sent as GBK and comes back as UTF-8.
    EXPECT_NE(std::string(policy).find("<ssid_name>\xE5\x8A\x9E\xE5\x85\xAC</ssid_name>"), std::string::npos);
    const GatewayPageRequest r = OneRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/getgatewaypolicy.html");
    EXPECT_EQ(r.query, c.query);
  }
}

TEST_F(RequestsTest, PageFetchFailures) {
  struct Case {
    const char* name;
    GatewayPageReply reply;
    int expected;
  };
  // An empty 200 reply is a failure here, although the self-update check accepts one with result
  // 0. A 404 fails too, unlike in the application authentication, where it passes.
  const Case cases[] = {
      {"empty body", Reply(200, ""), ORVANTA_GATEWAY_UNREACHABLE},
      {"server error", Reply(500, "<policy/>"), ORVANTA_GATEWAY_UNREACHABLE},
      {"not found", Reply(404, "<policy/>"), ORVANTA_GATEWAY_UNREACHABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page("GET", "/getgatewaypolicy.html", {c.reply});
    char* policy = nullptr;
    EXPECT_EQ(Orvanta_Gateway_GetPolicy(&policy), c.expected);
    // The output stays null on failure, so a caller has nothing to free.
    EXPECT_EQ(policy, nullptr);
  }
  char* out = nullptr;
  EXPECT_EQ(Orvanta_Gateway_GetWithUrl(nullptr, &out, nullptr), 1);
  EXPECT_EQ(Orvanta_Gateway_GetPolicy(nullptr), 1);
}

TEST_F(RequestsTest, MdmPolicyCarriesTheDigestOfTheSavedReply) {
  const int family = 1;  // a phone, the test platform's device
  char* first = nullptr;
  ASSERT_EQ(Orvanta_Gateway_GetMdmPolicy(&first), 0);
  const TextPtr firstOwned = Own(first);
  EXPECT_NE(std::string(first).find("<key>OfflineDenialTime</key>"), std::string::npos) << first;
  GatewayPageRequest r = OneRequest();
  EXPECT_EQ(r.path, "/ioscmd.html");
  // Nothing saved yet: an empty digest; the UUID stands in for the device.
  EXPECT_EQ(r.query, "UserID=7&SessionID=s1&ioscmd=ReqIOSAccessPolicy&devicefamily=" + std::to_string(family) +
                         "&DeviceID=U-1&sha1=&");

  // The saved reply's digest equals the one the gateway computed itself:
  // it answers "unchanged".
  ASSERT_EQ(Orvanta_SDK_Config_SaveMdmPolicyResponse(first), 0);
  // Clearing the records lets OneRequest see the second query alone.
  ASSERT_TRUE(gw_->ClearPages());
  // This query has no separate UUID key: the main-app id takes the place of U-1 in DeviceID
  // itself.
  EditRuntime([](ORVANTA_RUNTIME_CONFIG_S& rt) { rt.mainAppDeviceId = "M-9"; });
  char* second = nullptr;
  ASSERT_EQ(Orvanta_Gateway_GetMdmPolicy(&second), 0);
  const TextPtr secondOwned = Own(second);
  EXPECT_NE(std::string(second).find("<requestcheckresult>"), std::string::npos) << second;
  r = OneRequest();
  // The reference is the base64 text of the raw 20-byte SHA-1, not of its hex form, taken over
  // exactly the text that was saved.
  const auto digest = orv::test::RunPython(
      "import base64,hashlib,sys; print(base64.b64encode(hashlib.sha1(sys.stdin.buffer.read()).digest()).decode(), end='')",
      first);
  ASSERT_EQ(digest.status, 0);
  // Twenty bytes make seven base64 groups of four characters, 28 in all, the last one padded with
  // "=". The query expected below holds this text as it is, without percent-encoding.
  ASSERT_EQ(digest.output.size(), 28u);
  EXPECT_EQ(r.query, "UserID=7&SessionID=s1&ioscmd=ReqIOSAccessPolicy&devicefamily=" + std::to_string(family) +
                         "&DeviceID=M-9&sha1=" + digest.output + "&");
}

// ---- self-update check -------------------------------------------------------------------

TEST_F(RequestsTest, SelfUpdateRequestSendsTheWholeUserId) {
  struct Case {
    std::optional<std::string> mainId;
    std::string userId;
    uint32_t language;
    std::string query;
  };
  const Case cases[] = {
      {"M-9", "7", 1, "DeviceID=M-9&language=1&UserID=7&SessionID=s1&deviceFamily=iphone&"},
      // Ten and more characters go out whole; no main-app id, no DeviceID.
      {std::nullopt, "u23456789012", 0, "language=0&UserID=u23456789012&SessionID=s1&deviceFamily=iphone&"},
      {std::nullopt, "u234567890", 0, "language=0&UserID=u234567890&SessionID=s1&deviceFamily=iphone&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userId);
    ASSERT_TRUE(gw_->ClearPages(true));
    // The user id goes into both the path and the query, so it is set before the page is
    // registered under the path built from it.
    EditRuntime([&](ORVANTA_RUNTIME_CONFIG_S& r) {
      r.mainAppDeviceId = c.mainId;
      r.userId = c.userId;
    });
    const std::string path = "/mdm/" + c.userId + "/s1/Mdm/orvantaselfupdatecheck.html";
    Page("POST", path, {Reply(200, "{\"version\":\"2.0\",\"note\":\"\xE6\x96\xB0\"}", true)});
    char* reply = nullptr;
    ASSERT_EQ(Orvanta_Gateway_CheckUpdate("a.b.app", "1.2.3", c.language, &reply), 0);
    // Wrapped before the null check, so the buffer is also released when an ASSERT below ends the
    // test early.
    const TextPtr owned = Own(reply);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "{\"version\":\"2.0\",\"note\":\"\xE6\x96\xB0\"}");
    const GatewayPageRequest r = OneRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(Header(r, "Content-Type"), "txt/html");
    EXPECT_EQ(Body(r),
              "<xml><dict><key>os</key><string>ios</string><key>packageName</key><string>a.b.app</string>"
              "<key>appVersion</key><string>1.2.3</string></dict></xml>");
  }
}

TEST_F(RequestsTest, SelfUpdateReplies) {
  struct Case {
    const char* name;
    GatewayPageReply reply;
    int expected;
    const char* text;  // null: none handed out
  };
  // Result 0 does not promise a text: an empty 200 reply succeeds and leaves the output null, so
  // callers must check both. A 206 counts as a bad reply even with a readable body, and a 503 is
  // handed back as the HTTP status itself.
  const Case cases[] = {
      {"reply", Reply(200, "{\"v\":1}"), 0, "{\"v\":1}"},
      {"empty body", Reply(200, ""), 0, nullptr},
      {"partial content", Reply(206, "{\"v\":1}"), ORVANTA_GATEWAY_BAD_REPLY, nullptr},
      {"server error", Reply(503, "busy"), 503, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page("POST", "/mdm/7/s1/Mdm/orvantaselfupdatecheck.html", {c.reply});
    char* reply = nullptr;
    EXPECT_EQ(Orvanta_Gateway_CheckUpdate("a.b.app", "1.0", 0, &reply), c.expected);
    const TextPtr owned = Own(reply);
    if (c.text == nullptr) {
      EXPECT_EQ(reply, nullptr);
    } else {
      ASSERT_NE(reply, nullptr);
      EXPECT_STREQ(reply, c.text);
    }
  }
  EXPECT_EQ(Orvanta_Gateway_CheckUpdate("a.b.app", "1.0", 0, nullptr), 1);
  // Missing texts still make a request.
  ASSERT_TRUE(gw_->ClearPages());
  Page("POST", "/mdm/7/s1/Mdm/orvantaselfupdatecheck.html", {Reply(200, "")});
  char* reply = nullptr;
  EXPECT_EQ(Orvanta_Gateway_CheckUpdate(nullptr, nullptr, 0, &reply), 0);
  // A missing package name is sent as an empty string element; the key is not left out.
  EXPECT_NE(Body(OneRequest()).find("<key>packageName</key><string></string>"), std::string::npos);
}

// ---- client certificate check --------------------------------------------------------------

class CertCheckTest : public RequestsTest {
 protected:
  void SetUp() override {
    RequestsTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check
    // EditRuntime would go on to use a context that may not exist.
    if (HasFatalFailure()) return;
    EditRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) {
      // Mode 1 is the one that makes the check go to the gateway; the first test below shows modes
      // 0 and 2 returning 0 without a request.
      r.ulCertCheckMode = 1;
      r.mainAppDeviceId = "M-9";
    });
  }
  // A client certificate of "alice" in the key space (only its presence
  // matters to the check).
  static void StoreCertificate() {
    // Makes a throwaway self-signed certificate. Only its PEM text reaches stdout, the private key
    // is removed with the directory, and the && chain turns a failing openssl into the non-zero
    // status tested next.
    const auto pem = orv::test::RunCommand(
        "d=$(mktemp -d) && openssl req -x509 -newkey rsa:2048 -nodes -keyout $d/k.pem -out $d/c.pem "
        "-subj /CN=alice -days 2 2>/dev/null && cat $d/c.pem && rm -rf $d");
    // This leaves only the helper, which is why the tests call it inside ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(pem.status, 0);
    KeySpace_CertInfo cert{};
    // Borrows the buffer of pem, which lives until the end of this function and so outlasts the
    // save call. The length below leaves out the terminating zero.
    cert.pcCert = const_cast<char*>(pem.output.c_str());
    cert.ulCertLen = static_cast<uint32_t>(pem.output.size());
    cert.usCertType = 1;
    // Stored under "alice", the same name the check sends as UserName.
    ASSERT_EQ(KeySpace_API_SaveClientCert("alice", &cert), 0);
  }
};

TEST_F(CertCheckTest, WithoutCertificateOrModeNoRequestIsSent) {
  // SetUp chose mode 1 and this test stores no certificate, so the check stops before any request.
  // In modes 0 and 2 the missing certificate does not matter.
  EXPECT_EQ(Orvanta_Gateway_Auth(), ORVANTA_GATEWAY_NO_CLIENT_CERT);
  for (const uint32_t mode : {0u, 2u}) {
    EditRuntime([&](ORVANTA_RUNTIME_CONFIG_S& r) { r.ulCertCheckMode = mode; });
    EXPECT_EQ(Orvanta_Gateway_Auth(), 0) << mode;
  }
  EXPECT_TRUE(gw_->PageRequests().empty());
}

TEST_F(CertCheckTest, ReadsTheGatewaysIntegers) {
  ASSERT_NO_FATAL_FAILURE(StoreCertificate());
  struct Case {
    const char* name;
    GatewayPageReply reply;
    int expected;
  };
  // The first integer is the verdict and the second the reason. With 1 the result is 0 and the 9
  // after it is ignored; with 0 and then 3 the result is 3; with 0 alone there is no reason to
  // return, so the reply is bad. An empty 200 body passes, and a 500 is returned as the status
  // although its body says 1.
  const Case cases[] = {
      {"accepted", Reply(200, "<dict><integer>1</integer><integer>9</integer></dict>"), 0},
      {"refused with a reason", Reply(200, "<dict><integer>0</integer><key>r</key><integer>3</integer></dict>"), 3},
      {"refused without a reason", Reply(200, "<dict><integer>0</integer></dict>"), ORVANTA_GATEWAY_BAD_REPLY},
      {"no integer", Reply(200, "<dict><string>1</string></dict>"), ORVANTA_GATEWAY_BAD_REPLY},
      {"empty body", Reply(200, ""), 0},
      {"partial content", Reply(206, "<integer>1</integer>"), ORVANTA_GATEWAY_BAD_REPLY},
      {"server error", Reply(500, "<integer>1</integer>"), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gw_->ClearPages(true));
    Page("POST", "/chkcert.html", {c.reply});
    EXPECT_EQ(Orvanta_Gateway_Auth(), c.expected);
    const GatewayPageRequest r = OneRequest();
    EXPECT_EQ(r.query, "UserID=7&SessionID=s1&DeviceID=M-9&");
    const std::string body =
        "<xml><dict><key>os</key><string>0</string><key>CertType</key><string>1</string>"
        "<key>UserName</key><string>alice</string></dict></xml>";
    EXPECT_EQ(Body(r), body);
    // The announced length must match the body exactly, with no terminating zero counted.
    EXPECT_EQ(Header(r, "Content-Length"), std::to_string(body.size()));
  }
  // Whoever took the lock gave it back.
  ASSERT_TRUE(g_sStaticMutexCheckCert.try_lock());
  // The lock was taken by the test itself and the mutex is shared by the whole program, so it has
  // to be given back before another check runs.
  g_sStaticMutexCheckCert.unlock();
}

TEST_F(CertCheckTest, TwoChecksAtOnceBothRun) {
  ASSERT_NO_FATAL_FAILURE(StoreCertificate());
  GatewayPageReply slow = Reply(200, "<integer>0</integer></integer><integer>4</integer>");
  // The delay holds the first check in its request long enough for the second to start, so the two
  // overlap.
  slow.delay_ms = 300;
  // Repeating lets one scripted reply answer both requests.
  Page("POST", "/chkcert.html", {slow}, true);
  // Each thread writes its own element, so no lock is needed, and the joins come before the reads.
  // Both start at 0, which would mean accepted, so the 4 expected below must have been written by
  // the check.
  int results[2] = {0, 0};
  std::thread a([&] { results[0] = Orvanta_Gateway_Auth(); });
  std::thread b([&] { results[1] = Orvanta_Gateway_Auth(); });
  a.join();
  b.join();
  EXPECT_EQ(results[0], 4);
  EXPECT_EQ(results[1], 4);
  // Two recorded requests show that neither check was skipped or given the other's result.
  EXPECT_EQ(gw_->PageRequests().size(), 2u);
  ASSERT_TRUE(g_sStaticMutexCheckCert.try_lock());
  g_sStaticMutexCheckCert.unlock();
}

TEST(CertReply, ReaderWithoutTransport) {
  // Any first integer but exactly 1 is a refusal, so 2 followed by -7 returns -7. A missing second
  // integer or an unclosed first one gives -100. The empty text also gives -100 here, while the
  // whole check returns 0 for an empty 200 reply, so that case has to be settled apart from this
  // reader's result.
  const struct {
    const char* body;
    int expected;
  } cases[] = {
      {"<integer>1</integer>", 0},
      {"<integer>0</integer><integer>3</integer>", 3},
      {"<integer>2</integer><x/><integer>-7</integer>", -7},
      {"<integer>10</integer><integer>5</integer>", 5},  // "10" is not "1"
      {"<integer>0</integer>", -100},
      {"<integer>0", -100},
      {"", -100},
  };
  for (const auto& c : cases) EXPECT_EQ(Orvanta_Gateway_AuthRespHandle(c.body), c.expected) << c.body;
  EXPECT_EQ(Orvanta_Gateway_AuthRespHandle(nullptr), -100);
}

// ---- application update ---------------------------------------------------------------------

TEST_F(RequestsTest, UpdateUrlsForBothKindsAndFamilies) {
  // The detected address equals the outer one, so the domain form uses gw.example.net, and the
  // current port 0 turns into 443 in the URLs.
  EditRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) {
    r.mainAppDeviceId = "M-9";
    r.outerDomain = "gw.example.net";
    r.innerDomain = "in.example.net";
    r.detectedAddress = "127.0.0.1";
    r.outerAddress = "127.0.0.1";
    r.ulCurrentPort = 0;
  });
  struct Case {
    uint32_t kind, family;
    std::string url;
  };
  // Kind 1 gives the ioscmd page on the numeric address with a plain query. Kinds 2 and 0 give the
  // download path on the domain, with "?", "=" and "&" written as %3f, %3d and %26. The family
  // changes only the devicefamily value.
  const Case cases[] = {
      {1, 1,
       "https://127.0.0.1:443/ioscmd.html?ioscmd=installapp&UserID=7&SessionID=s1&DeviceID=M-9&path=apps/x.ipa&"
       "identifier=a.b.x&devicefamily=1&updatetype=1"},
      {1, 2,
       "https://127.0.0.1:443/ioscmd.html?ioscmd=installapp&UserID=7&SessionID=s1&DeviceID=M-9&path=apps/x.ipa&"
       "identifier=a.b.x&devicefamily=2&updatetype=1"},
      {2, 1, "https://gw.example.net:443/mdm/7/s1/Mdm/download%3fosName%3dios%26devicefamily%3d1%26path%3dapps/x.ipa"},
      {0, 2, "https://gw.example.net:443/mdm/7/s1/Mdm/download%3fosName%3dios%26devicefamily%3d2%26path%3dapps/x.ipa"},
  };
  for (const Case& c : cases) {
    const TextPtr url = Own(Orvanta_Gateway_UpdateAppUrl("apps/x.ipa", "a.b.x", c.kind, c.family));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(std::string(url.get()), c.url) << c.kind << " " << c.family;
  }
  // A detected address other than the outer one: the inner domain, and the
  // current port.
  EditRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) {
    r.detectedAddress = "10.0.0.5";
    r.ulCurrentPort = 8443;
  });
  TextPtr url = Own(Orvanta_Gateway_UpdateAppUrl("p", "i", 2, 1));
  ASSERT_NE(url, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the URL is covered by the table above.
  EXPECT_EQ(std::string(url.get()).rfind("https://in.example.net:8443/mdm/7/s1/Mdm/download%3f", 0), 0u) << url.get();
  // Without a device id there is no URL.
  EditRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) { r.mainAppDeviceId.reset(); });
  EXPECT_EQ(Orvanta_Gateway_UpdateAppUrl("p", "i", 1, 1), nullptr);
}

TEST_F(RequestsTest, InstallRequestReachesTheGateway) {
  EditRuntime([](ORVANTA_RUNTIME_CONFIG_S& r) { r.mainAppDeviceId = "M-9"; });
  // Address and port are left as the sign-in set them, so the URL built here leads back to the
  // test gateway and can really be fetched.
  const TextPtr url = Own(Orvanta_Gateway_UpdateAppUrl("apps/x.ipa", "a.b.x", 1, 1));
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(Orvanta_Gateway_InstallApp(url.get()), 0);
  const GatewayPageRequest r = OneRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/ioscmd.html");
  // The query arrives just as the URL builder wrote it, and unlike the other requests' queries it
  // has no closing "&".
  EXPECT_EQ(r.query, "ioscmd=installapp&UserID=7&SessionID=s1&DeviceID=M-9&path=apps/x.ipa&identifier=a.b.x&"
                     "devicefamily=1&updatetype=1");
  EXPECT_EQ(Orvanta_Gateway_InstallApp(nullptr), 1);
}

}  // namespace
