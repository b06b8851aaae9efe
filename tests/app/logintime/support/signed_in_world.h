// The engine's world with the core signed in for real, for the screens that
// go on from a registration through the core's own policy: the MDM engine's
// world (mdmtest::MdmWorld) and, where a suite asks for it, what a gateway
// login needs (logintest::LoginEnv) with alice signed in at the test
// gateway's login page, her e-mail address and the engine's session ids in
// the answer. The core then fetches the policy from "getgatewaypolicy.html",
// which serves the document ServePolicy names.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "mdm/support/world.h"
#include "workbench/startup/gateway/login_env.h"

namespace orv::app::test {

class SignedInWorld : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    if (!signIn_) {
      MdmWorld::SetUp();
      return;
    }
    // The engine starts once the login left its records.
    const bool engine = startEngine_;
    startEngine_ = false;
    MdmWorld::SetUp();
    startEngine_ = engine;
    if (HasFatalFailure()) return;
    keptGateway_ = g_stMavlenGatewayCfg;
    loginStarted_ = true;
    login_.StartLogin(rt_, *gw_, /*sdkGiven=*/true);
    if (HasFatalFailure()) return;
    login_.SignInForPolicyPage(Policy("1"), {{"userid", mdmtest::kUserId}, {"sessionid", mdmtest::kSessionId}});
    if (HasFatalFailure()) return;
    signedIn_ = true;
    ASSERT_EQ(g_stMavlenCTX.ulLoginState.load(), 1u) << "signed in online";
    g_stMavlenPolicyCfgSave.ulMdmEnable = 1;
    if (engine) StartEngine();
    SignIn();
  }
  void TearDown() override {
    if (signedIn_) logintest::LoginEnv::StopLoginThreads();
    MdmWorld::TearDown();
    if (!loginStarted_) return;
    login_.EndLogin(rt_);
    // The core's policy and gateway records as the suites that follow in
    // this process expect them.
    Mavlen_API_PolicyCfgInit();
    std::lock_guard lk(g_mtMavlenNsLookUp);
    g_stMavlenGatewayCfg = keptGateway_;
  }

  // A gateway policy with MDM on and this safe-check mode.
  static std::string Policy(const std::string& safecheckmode) {
    return std::string(logintest::kPolicyDeclaration) + "<gatewaypolicy><mdm>1</mdm><safecheckmode>" + safecheckmode +
           "</safecheckmode></gatewaypolicy>";
  }
  void ServePolicy(const std::string& policy) { login_.ServePolicy(policy); }
  // How many times the core fetched the policy from its page since the last
  // call.
  static std::size_t PolicyFetches() {
    std::size_t n = 0;
    for (const auto& r : gw_->PageRequests(true)) {
      n += std::string(r.target.begin(), r.target.end()).rfind("/getgatewaypolicy.html", 0) == 0;
    }
    return n;
  }

  // A suite that needs the signed-in core sets this in its constructor.
  bool signIn_ = false;

 private:
  logintest::LoginEnv login_;
  MAVLEN_GATEWAY_CFG_S keptGateway_{};
  bool loginStarted_ = false;
  bool signedIn_ = false;
};

}  // namespace orv::app::test
