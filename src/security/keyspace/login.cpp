// Storing and rebuilding a login: user list, credentials, gateway, tokens,
// and in the unified-account mode the shared account.
#include <cstring>

#include "base/diagnose/log.h"
#include "security/keyspace/keyspace_priv.h"

using namespace orv::keyspace;

// Saves step by step and stops at the first failure among the user name, credentials, gateway,
// token and ticket. Steps already done stay stored, and as there is no return value the log is the
// only report.
void KeySpace_API_SaveLoginParam(const ORVANTA_LOGIN_PARAM_S* param) {
  if (!param || !param->pstUserInfo) {
    TLOG(DIAG_LEVEL_ERR, "invalid parameter");
    return;
  }
  const ORVANTA_USER_INFO_S* user = param->pstUserInfo;
  TLOG(DIAG_LEVEL_NOTICE, "keyspace: begin to save user name");
  if (KeySpace_API_SaveUsername(user->pcUserName) != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to save user name ");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "keyspace: begin to save user info");
  if (KeySpace_API_SaveUserInfo(user->pcUserName, user->pcPassword, user->pcDomain) != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to save user info ");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "keyspace: begin to save gateway info");
  // A null gateway record makes this call return KEYSPACE_ERR_PARAM, so such a login ends here
  // with name and credentials stored but no tokens.
  if (KeySpace_API_SaveGatewayInfo(param->pstGatewayInfo) != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to save gateway info ");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "keyspace: begin to get sso info");
  // One copy serves the whole save, so tokens, switch and work path come from the same set of
  // hooks.
  const KeySpace_Hooks h = hooks();
  const char* token = nullptr;
  const char* ticket = nullptr;
  if (h.getRuntimeTokens(&token, &ticket) != 0) {
    TLOG(DIAG_LEVEL_ERR, "SDK not login yet!");
    return;
  }
  // A null token or ticket skips its write, which leaves a value stored by an earlier login in
  // place.
  if (token) {
    TLOG(DIAG_LEVEL_NOTICE, "keyspace: begin to save sso info");
    if (KeySpace_API_SaveSSOInfo(user->pcUserName, token) != 0) {
      TLOG(DIAG_LEVEL_ERR, "failed to save sso info ");
      return;
    }
  }
  if (ticket) {
    TLOG(DIAG_LEVEL_NOTICE, "keyspace: begin to save ticket info");
    if (KeySpace_API_SaveTicketInfo(user->pcUserName, ticket) != 0) {
      TLOG(DIAG_LEVEL_ERR, "failed to save ticket info ");
      return;
    }
  }
  const char* service = param->pcServiceType ? param->pcServiceType : "";
  TLOG(DIAG_LEVEL_NOTICE, "keyspace: service type %s, app name %s", service, param->pcAppName ? param->pcAppName : "");
  // Either condition is enough: service "home" stores the shared account with the switch at 0,
  // while a missing service type becomes "" and depends on the switch alone. Results of the writes
  // below are not checked.
  if (std::strcmp(service, "home") == 0 || h.getEnableUnifiedAccountStatus() == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "keyspace: save pub ac and package info %s.", service);
    // The group and key names must stay equal to those the getters in records.cpp read.
    if (user->pcUserName) KeySpace_API_WriteGroupItem("pubAccount", "pAccount", user->pcUserName, nullptr);
    if (user->pcPassword) KeySpace_API_WriteGroupItem("pubAccount", "pPassword", user->pcPassword, nullptr);
    if (param->pstGatewayInfo) KeySpace_API_SavePubGatewayInfo(param->pstGatewayInfo);
    if (const char* path = h.getSdkWorkPath()) KeySpace_API_WriteGroupItem("packagename", "packagename", path, nullptr);
  }
}

// A return of 0 does not promise a record: with no user given and none stored, *out is left
// untouched, so callers should set it to null beforehand.
int KeySpace_API_GetLoginParam(const char* user, ORVANTA_LOGIN_PARAM_S** out) {
  if (!out) return KEYSPACE_ERR;
  Text defaultUser;
  if (!user) {
    TLOG(DIAG_LEVEL_NOTICE, "empty user name , maybe use sdk first time");
    char* raw = nullptr;
    const int rc = KeySpace_API_GetDefaultUsername(&raw);
    // Takes ownership before the code is checked, so a text handed out along with an error is
    // freed too.
    defaultUser.reset(raw);
    if (rc != 0) {
      TLOG(DIAG_LEVEL_ERR, "failed to get default user");
      return rc;
    }
    if (!defaultUser) {
      TLOG(DIAG_LEVEL_NOTICE, "There are no user int keyspace, maybe use sdk first");
      return 0;
    }
    user = defaultUser.get();
  }
  const KeySpace_Hooks h = hooks();
  // Zeroed memory lets the release function run on a half-built record, since null members are
  // skipped. Service type, application name and the flags are not read back and stay zero.
  auto* param = static_cast<ORVANTA_LOGIN_PARAM_S*>(std::calloc(1, sizeof(ORVANTA_LOGIN_PARAM_S)));
  if (!param) {
    TLOG(DIAG_LEVEL_ERR, "get login param from keyspace with error out of memory");
    return KEYSPACE_ERR;
  }
  auto fail = [&](int rc) {
    h.freeLoginParam(param);
    return rc;
  };
  // A missing gateway group also returns 0, leaving pstGatewayInfo null in the finished record.
  int rc = KeySpace_API_GetGatewayInfo(&param->pstGatewayInfo);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to get gateway info from keyspace");
    return fail(rc);
  }
  char* password = nullptr;
  char* domain = nullptr;
  rc = KeySpace_API_GetUserInfo(user, &password, &domain);
  // Owned at once, so each early return below frees both texts.
  Text pwd(password), dom(domain);
  if (rc != 0) {
    TLOG(DIAG_LEVEL_ERR, "failed to get user info from keyspace");
    return fail(rc);
  }
  // An absent password or domain is not an error; it is logged and the member stays null.
  if (!pwd || !*pwd) TLOG(DIAG_LEVEL_NOTICE, "get empty password from keyspace, maybe use sdk first time");
  if (!dom || !*dom) TLOG(DIAG_LEVEL_NOTICE, "get empty domain from keyspace, maybe use sdk first time");
  auto* info = static_cast<ORVANTA_USER_INFO_S*>(std::calloc(1, sizeof(ORVANTA_USER_INFO_S)));
  if (!info) return fail(KEYSPACE_ERR);
  // Attached before it is filled, so fail() releases it together with the login record.
  param->pstUserInfo = info;
  info->pcPassword = pwd.release();
  info->pcDomain = dom.release();
  info->pcUserName = dupText(user);
  if (!info->pcUserName) return fail(KEYSPACE_ERR);
  char* token = nullptr;
  rc = KeySpace_API_GetSSOInfo(user, &token);
  Text tok(token);
  if (rc != 0) return fail(rc);
  if (!tok) TLOG(DIAG_LEVEL_NOTICE, "get empty sso info from keyspace");
  // Created even without a stored token, so a finished record has a non-null pstSSOInfo whose
  // pcToken may be null.
  auto* sso = static_cast<ORVANTA_SSO_INFO_S*>(std::calloc(1, sizeof(ORVANTA_SSO_INFO_S)));
  if (!sso) return fail(KEYSPACE_ERR);
  sso->pcToken = tok.release();
  param->pstSSOInfo = sso;
  *out = param;
  return 0;
}
