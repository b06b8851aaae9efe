// Login parameters in tests: a key space over a keychain in a temporary
// folder, and records built from and compared as plain values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/keychain.h"
#include "sdk/gateway/login/login_param.h"
#include "support/process.h"

namespace orv::logintest {

using Opt = std::optional<std::string>;

// A login-parameter record as values; nullopt is a null text.
struct Param {
  Opt service, userType, appName;
  uint32_t secure = 0, autoLogin = 0;
  Opt internet;
  uint32_t internetPort = 0;
  Opt intranet;
  uint32_t intranetPort = 0;
  Opt user, password, domain;
  Opt token;
  uint32_t connect = 0, authGateway = 0, tokenEnable = 0;
  Opt suffix;
  bool operator==(const Param&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Param& p);

// Null texts stay null; gateway, user and SSO records exist only when one
// of their texts is set.
ORVANTA_LOGIN_PARAM_S* Make(const Param& p);
Param Read(const ORVANTA_LOGIN_PARAM_S* p);

struct ParamFree {
  void operator()(ORVANTA_LOGIN_PARAM_S* p) const { Orvanta_API_FreeLoginParam(p); }
};
using ParamPtr = std::unique_ptr<ORVANTA_LOGIN_PARAM_S, ParamFree>;

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  orv::test::TempDir dir;
  std::unique_ptr<orv::platform::Keychain> kc;
};

}  // namespace orv::logintest
