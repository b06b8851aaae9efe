// The test gateway's pages over real TLS on loopback as the current gateway
// of the SDK, the SDK's HTTP client started, the platform runtime with its
// virtual clock and scripted reachability, and a fresh encrypted-store home.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/reachability.h"
#include "platform/testing/scoped_runtime.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/gateway/http/http_client.h"
#include "security/doclist/mavlen.h"
#include "support/gateway.h"
#include "support/gateway_suite.h"
#include "support/process.h"
#include "support/sdk_gateway_record.h"
#include "support/store_env.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"

namespace coretest {

using orv::test::Gateway;
using orv::test::GatewayPageReply;
using orv::test::GatewayPageRequest;

inline GatewayPageReply Reply(int status, std::string body = {}) {
  GatewayPageReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A response buffer released at the end of its scope.
struct Buf {
  MAVLEN_CONN_BUF_S* p = Mavlen_Conn_CreateBuf();
  ~Buf() { Mavlen_Conn_ReleaseBuf(p); }
  std::string Body() const { return p->pcBody ? std::string(p->pcBody, p->ulBodyLen) : std::string(); }
};

inline std::string Target(const GatewayPageRequest& r) { return std::string(r.target.begin(), r.target.end()); }

// The device's name: CJK characters and a blank.
inline constexpr const char* kDeviceName = "\xE5\xBC\xA0\xE4\xB8\x89\xE7\x9A\x84 Phone";

class CoreGateway : public orv::test::GatewaySuite<> {
 protected:
  CoreGateway() = default;
  // On another device (named as the suite's device).
  explicit CoreGateway(orv::platform::DeviceProfile device) : rt_(RuntimeOptions(std::move(device))) {}

  void SetUp() override {
    ASSERT_NE(gw_, nullptr);
    ASSERT_TRUE(gw_->ClearPages(true));
    reach_ = std::make_shared<orv::platform::ScriptedReachability>(orv::platform::ReachableViaWiFi);
    rt_.runtime().setReachabilitySource(reach_);
    ASSERT_TRUE(orv::sdk::CreateCtx());
    orv::test::UseGatewayAsCurrent(*gw_, "u7", "s9");
    ASSERT_EQ(Orvanta_HttpClient_API_Init(), 0);
    home_ = fsmtest::FreshDir(std::string("core_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::snprintf(g_homePath, sizeof g_homePath, "%s", home_.c_str());
    g_ulSSLVerifyPeer.store(0);
    g_stMavlenCTX.ulNewGatewayVersion.store(0);
    g_stMavlenCTX.stUserInfo.ulMavlenOfflineLogin.store(0);
  }
  void TearDown() override {
    Orvanta_HttpClient_API_Fini();
    orv::sdk::DestroyCtx();
    g_homePath[0] = '\0';
    g_ulSSLVerifyPeer.store(0);
  }

  static ORVANTA_RUNTIME_CONFIG_S& Runtime() { return *Orvanta_API_GetCtx()->pstRuntimeConfig; }
  static std::string Gw() { return "https://127.0.0.1:" + std::to_string(gw_->port()); }
  static void Page(const char* method, const char* path, std::vector<GatewayPageReply> replies, bool repeat = false) {
    ASSERT_TRUE(gw_->SetPage(method, path, std::move(replies), repeat));
  }
  // The one request recorded for the path.
  static GatewayPageRequest One(const char* method, const char* path) {
    auto got = gw_->WaitPageRequests(1, std::chrono::seconds(10), method, path);
    if (got.size() != 1) {
      ADD_FAILURE() << "no request for " << path;
      return {};
    }
    return got[0];
  }

  static orv::platform::Runtime::Options RuntimeOptions(orv::platform::DeviceProfile device = {}) {
    orv::platform::Runtime::Options options;
    options.virtualClock = true;
    options.device = std::move(device);
    options.device.name = kDeviceName;
    return options;
  }

  orv::platform::testing::ScopedRuntime rt_{RuntimeOptions()};
  std::shared_ptr<orv::platform::ScriptedReachability> reach_;
  std::string home_;
};


// The gateway's own form of a value sent as GBK: iconv's GBK bytes,
// percent-escaped by Python's quote with `safe` left as they are.
inline std::string GbkQuoted(const std::string& utf8, const std::string& safe) {
  const auto gbk = orv::test::RunCommand("iconv -f UTF-8 -t GBK", utf8);
  EXPECT_EQ(gbk.status, 0);
  std::string literal;  // `safe` as a Python text of escapes
  for (unsigned char c : safe) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    literal += hex;
  }
  const auto quoted = orv::test::RunPython(
      "import sys, urllib.parse\nsys.stdout.write(urllib.parse.quote(sys.stdin.buffer.read(), safe=\"" + literal +
          "\"))\n",
      gbk.output);
  EXPECT_EQ(quoted.status, 0);
  return quoted.output;
}

}  // namespace coretest
