// A gateway that cannot prove it is the gateway: a certificate of a CA the
// device does not trust, or one of the trusted CA that names another host or
// address, or no address for a gateway reached by its address. Every kind of
// request to the gateway is refused before a byte of it reaches the server
// (no password, session id or upload leaves the device); with the opt-out
// the same requests reach it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/context/ctx_state.h"
#include "security/doclist/mavlen.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/gateway/login/gateway_login.h"
#include "sdk/gateway/login/gateway_requests.h"
#include "sdk/gateway/login/login_applycert.h"
#include "sdk/watchlog/watchlog.h"
#include "support/gateway.h"
#include "support/sdk_gateway_test.h"
#include "tunnel/http/kvy_http_sync.h"
#include "workbench/apps/applist.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/logreport/logreport.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/messages/msgcenter.h"

namespace hostilecert {

using orv::test::Gateway;
using orv::test::GatewayOptions;

// The request kinds: each sends one request to the current gateway, whose
// outcome the test reads from the gateway's records, not from the result.
struct RequestKind {
  const char* name;
  std::function<void(const std::string& base, uint16_t port, const std::string& work)> send;
};

struct BodyBuf {
  MAVLEN_CONN_BUF_S* p = Mavlen_Conn_CreateBuf();
  ~BodyBuf() { Mavlen_Conn_ReleaseBuf(p); }
};

size_t ReadBody(char* dest, size_t size, size_t count, void* body) {
  return MAVLEN_LogPost_UploadCallBack(dest, size, count, body);
}
size_t KeepAnswer(char* data, size_t size, size_t count, void* collector) {
  return MAVLEN_LogPost_CheckCallBack(data, size, count, collector);
}

std::vector<RequestKind> Kinds() {
  return {
      {"login (carries the password)",
       [](const std::string&, uint16_t port, const std::string&) {
         ORVANTA_GATEWAY_INFO_S info{const_cast<char*>("127.0.0.1"), port, nullptr, 0};
         ORVANTA_LOGIN_PARAM_S param{};
         param.pstGatewayInfo = &info;
         ORVANTA_HTTP_RESPONSE_S response{};
         OrvantaMavlen_Main_ConnectGWTime(&param, "mavlenlogin.html?UserName=alice&PassWord=secret", &response, 5);
         Orvanta_HttpClient_API_FreeResponse(&response);
       }},
      {"policy",
       [](const std::string&, uint16_t, const std::string&) {
         char* policy = nullptr;
         Orvanta_Gateway_GetPolicy(&policy);
         std::free(policy);
       }},
      {"core GET",
       [](const std::string& base, uint16_t, const std::string&) {
         std::string url = base + "/mdm/7/s1/Mdm/page.html?UserID=7&SessionID=s1";
         BodyBuf buf;
         Mavlen_Conn_HttpGet(url.data(), buf.p, 5);
       }},
      {"core POST",
       [](const std::string& base, uint16_t, const std::string&) {
         std::string url = base + "/mdm/7/s1/Mdm/page.html";
         BodyBuf buf;
         Mavlen_Conn_HttpPost(url.data(), "<xml/>", buf.p);
       }},
      {"install", [](const std::string& base, uint16_t,
                     const std::string&) { Orvanta_Gateway_InstallApp((base + "/install/app.html").c_str()); }},
      {"applycert",
       [](const std::string&, uint16_t, const std::string&) {
         char subject[] = "CN=alice";
         ORVANTA_CERT_REQ_INFO_S info{};
         info.pcSubject = subject;
         KeySpace_CertInfo out{};
         Orvanta_API_Apply_Certificate(&info, &out);
         std::free(out.pcCert);
         std::free(out.pcPriv);
         std::free(out.pcPass);
       }},
      {"public key",
       [](const std::string&, uint16_t port, const std::string&) {
         ORVANTA_GATEWAY_INFO_S info{const_cast<char*>("127.0.0.1"), port, nullptr, 0};
         Orvanta_Gateway_AppAuth(&info);
       }},
      {"log upload",
       [](const std::string& base, uint16_t, const std::string&) {
         std::string url = base + "/mdm/7/s1/Mdm/uploadLog.html?UserID=7&SessionID=s1";
         MAVLEN_POST_BODY_S body{"PK", 2};
         MAVLEN_RECV_BUF_S answer{};
         Mavlne_UploadLogToGateWay(url.data(), &body, &answer);
         std::free(answer.pcData);
       }},
      {"log file upload",
       [](const std::string& base, uint16_t, const std::string&) {
         MAVLEN_POST_BODY_S body{"PK", 2};
         MAVLEN_RECV_BUF_S answer{};
         uint32_t status = 0;
         Mavlen_API_HttpPostUploadFile((base + "/mdm/7/s1/Mdm/uploadLogFile.html").c_str(), &status, ReadBody, &body,
                                       KeepAnswer, &answer);
         std::free(answer.pcData);
       }},
      {"watch log and tracker upload",
       [](const std::string& base, uint16_t, const std::string&) {
         WatchLog_PostLog((base + "/mdm/7/s1/Mdm/sdkwatchlog.html?UserID=7&SessionID=s1").c_str(), "record", 6);
       }},
      {"icon",
       [](const std::string&, uint16_t, const std::string&) {
         char path[256] = {};
         Mavlen_GetAppIcon("mail.png", path);
       }},
      {"messages",
       [](const std::string&, uint16_t, const std::string&) {
         Mavlen_API_RegisterCallback(MDM_App_HttpGet, 0);
         char* out = nullptr;
         Mavlen_Msg_GetMsg(&out);
         std::free(out);
       }},
      {"engine GET",
       [](const std::string& base, uint16_t, const std::string&) {
         std::string url = base + "/mdm/7/s1/Mdm/engine.html?UserID=7&SessionID=s1";
         BodyBuf buf;
         MDM_App_HttpGet(url.data(), buf.p);
       }},
      {"engine file download",
       [](const std::string& base, uint16_t, const std::string& work) {
         std::string url = base + "/mdm/7/s1/Mdm/package.zip?UserID=7&SessionID=s1";
         BodyBuf buf;
         MDM_App_HttpGetFileWithoutProgress(url.data(), (work + "/package.zip").c_str(), buf.p);
       }},
  };
}

// One hostile gateway (the parameter: its certificate) as the signed-in
// user's current gateway; the suite's own gateway stays unused.
class HostileCert : public orv::test::SdkGatewayTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    GatewayOptions options;
    const std::string which = GetParam();
    if (which == "foreign") {
      options.foreign_ca = true;
    } else {
      options.server_cert = which;
    }
    hostile_ = std::make_unique<Gateway>(options);
    ASSERT_TRUE(hostile_->Start()) << hostile_->error();
    StartSignedIn("hostile");
    if (HasFatalFailure()) return;
    const uint16_t port = hostile_->port();
    auto gateway = std::make_shared<ORVANTA_GATEWAY_CONFIG_S>();
    gateway->internetAddress = "127.0.0.1";
    gateway->ulInternetPort = port;
    orv::sdk::config::PublishGateway(gateway);
    {
      ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
      std::lock_guard guard(ctx->lock);
      ctx->pstRuntimeConfig->ulOuterPort = ctx->pstRuntimeConfig->ulCurrentPort = port;
    }
    ASSERT_EQ(kvy_http_init(), HTTP_OK);
    std::snprintf(g_homePath, sizeof g_homePath, "%s", work_.c_str());
    g_ulSSLVerifyPeer.store(0);
  }
  void TearDown() override {
    Orvanta_API_SetAllowUnverifiedGateway(0);
    Mavlen_API_RegisterCallback(nullptr, 0);
    g_homePath[0] = '\0';
    SdkGatewayTest::TearDown();
  }

  // The names of the kinds whose request reached the gateway (or not).
  std::vector<std::string> Reaching(bool reached) {
    std::vector<std::string> names;
    const std::string base = "https://127.0.0.1:" + std::to_string(hostile_->port());
    for (const RequestKind& kind : Kinds()) {
      EXPECT_TRUE(hostile_->ClearPages());
      kind.send(base, hostile_->port(), work_);
      // A refused request never reaches the gateway; one let through is
      // recorded before its call returns.
      if (!hostile_->PageRequests().empty() == reached) names.push_back(kind.name);
    }
    return names;
  }

  std::unique_ptr<Gateway> hostile_;
};

TEST_P(HostileCert, NoKindOfRequestReachesIt) {
  EXPECT_EQ(Reaching(true), std::vector<std::string>{}) << "these requests were sent to a " << GetParam()
                                                        << " certificate's server";
}

TEST_P(HostileCert, TheOptOutLetsEveryKindOfRequestReachIt) {
  Orvanta_API_SetAllowUnverifiedGateway(1);
  EXPECT_EQ(Reaching(false), std::vector<std::string>{}) << "these requests did not reach the gateway";
}

// foreign: a CA nobody trusts; otherip: the trusted CA's certificate for
// 127.0.0.9 and other.test; noip: the trusted CA's certificate for
// localhost alone, no address.
INSTANTIATE_TEST_SUITE_P(Certificates, HostileCert, ::testing::Values("foreign", "otherip", "noip"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace hostilecert
