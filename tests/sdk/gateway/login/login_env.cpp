/*
 * Converts login-parameter records between the C form with allocated texts and plain values that
 * tests can compare and print, and prepares the key space behind them. Make allocates a record
 * that its caller must release, usually through ParamPtr, while Read only copies out of one. Null
 * and empty texts stay distinct in both directions. The fixture installs the key space, sets the
 * root key and marks the state as ready before a test, and takes this back afterwards.
 */
#include "login_env.h"

#include <cstdlib>
#include <cstring>

#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/keyspace_env.h"

namespace orv::logintest {
namespace {
char* dup(const Opt& s) { return s ? strdup(s->c_str()) : nullptr; }
Opt val(const char* s) { return s ? Opt(s) : std::nullopt; }

}  // namespace

// Prints null without quotes and an empty text as "", so a failed comparison shows which of the
// two it was.
std::ostream& operator<<(std::ostream& os, const Param& p) {
  auto t = [](const Opt& s) { return s ? "\"" + *s + "\"" : std::string("null"); };
  return os << "{service " << t(p.service) << ", userType " << t(p.userType) << ", app " << t(p.appName)
            << ", secure " << p.secure << ", auto " << p.autoLogin << ", internet " << t(p.internet) << ":"
            << p.internetPort << ", intranet " << t(p.intranet) << ":" << p.intranetPort << ", user " << t(p.user)
            << ", password " << t(p.password) << ", domain " << t(p.domain) << ", token " << t(p.token)
            << ", connect " << p.connect << ", authGateway " << p.authGateway << ", tokenEnable " << p.tokenEnable
            << ", suffix " << t(p.suffix) << "}";
}

// Starts from zeroed memory, so each part not set below stays null or 0.
ORVANTA_LOGIN_PARAM_S* Make(const Param& p) {
  auto* r = static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
  r->pcServiceType = dup(p.service);
  r->pcUserType = dup(p.userType);
  r->pcAppName = dup(p.appName);
  r->ulUseSecureTransfer = p.secure;
  r->ulAutoLogin = p.autoLogin;
  // A port alone is enough to create this record, which lets a test build a gateway without an
  // address.
  if (p.internet || p.intranet || p.internetPort || p.intranetPort) {
    r->pstGatewayInfo = static_cast<ORVANTA_GATEWAY_INFO_S*>(std::calloc(1, sizeof(ORVANTA_GATEWAY_INFO_S)));
    r->pstGatewayInfo->pcInternetAddress = dup(p.internet);
    r->pstGatewayInfo->ulInternetPort = p.internetPort;
    r->pstGatewayInfo->pcIntranetAddress = dup(p.intranet);
    r->pstGatewayInfo->ulIntranetPort = p.intranetPort;
  }
  if (p.user || p.password || p.domain) {
    r->pstUserInfo = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
    r->pstUserInfo->pcUserName = dup(p.user);
    r->pstUserInfo->pcPassword = dup(p.password);
    r->pstUserInfo->pcDomain = dup(p.domain);
  }
  if (p.token) {
    r->pstSSOInfo = static_cast<ORVANTA_SSO_INFO_S*>(std::calloc(1, sizeof(ORVANTA_SSO_INFO_S)));
    r->pstSSOInfo->pcToken = dup(p.token);
  }
  r->ulConnectType = p.connect;
  r->ulAuthGateway = p.authGateway;
  r->ulTokenEnable = p.tokenEnable;
  r->pcUserNameSuffix = dup(p.suffix);
  return r;
}

// Needs a record that is not null. A missing gateway record and one with null addresses and zero
// ports read the same, so a comparison cannot tell them apart.
Param Read(const ORVANTA_LOGIN_PARAM_S* r) {
  Param p;
  p.service = val(r->pcServiceType);
  p.userType = val(r->pcUserType);
  p.appName = val(r->pcAppName);
  p.secure = r->ulUseSecureTransfer;
  p.autoLogin = r->ulAutoLogin;
  if (const auto* g = r->pstGatewayInfo) {
    p.internet = val(g->pcInternetAddress);
    p.internetPort = g->ulInternetPort;
    p.intranet = val(g->pcIntranetAddress);
    p.intranetPort = g->ulIntranetPort;
  }
  if (const auto* u = r->pstUserInfo) {
    p.user = val(u->pcUserName);
    p.password = val(u->pcPassword);
    p.domain = val(u->pcDomain);
  }
  if (r->pstSSOInfo) p.token = val(r->pstSSOInfo->pcToken);
  p.connect = r->ulConnectType;
  p.authGateway = r->ulAuthGateway;
  p.tokenEnable = r->ulTokenEnable;
  p.suffix = val(r->pcUserNameSuffix);
  return p;
}

void LoginTest::SetUp() {
  // The key space is installed first, over a keychain file in the fixture's own temporary folder.
  kc = orv::test::InstallAppKeySpace(dir.file("keychain"));
  ASSERT_EQ(Orvanta_SetRootKey(nullptr, 0, nullptr, 0), 0);
  KVY_SetInitState(KVY_INIT_READY);
}

// The keychain object itself stays in kc until the fixture is destroyed.
void LoginTest::TearDown() {
  orv::test::RemoveAppKeySpace();
  KVY_SetInitState(KVY_INIT_NONE);
}

}  // namespace orv::logintest
