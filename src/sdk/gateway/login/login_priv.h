// Helpers shared by the login-parameter files.
#pragma once

#include <memory>

#include "sdk/gateway/login/login_param.h"
#include "security/keyspace/keyspace.h"

namespace orv::login {
// Every text and record the release frees goes through this function
// (std::free by default); tests install one that inspects the bytes.
using Deallocator = void (*)(void*);
void setDeallocator(Deallocator d);

void FreeText(char* text);
void FreeWiped(char* text);  // zero bytes first
bool IsEmpty(const char* text);
// Replace *slot with a copy of text (null stays null); false on no memory.
bool DupInto(char** slot, const char* text);
bool DupSecretInto(char** slot, const char* text);  // the old text is wiped

ORVANTA_LOGIN_PARAM_S* NewLoginParam();
bool HasAddress(const ORVANTA_GATEWAY_INFO_S* info);
const char* UserName(const ORVANTA_LOGIN_PARAM_S* param);
const char* Password(const ORVANTA_LOGIN_PARAM_S* param);
const char* Token(const ORVANTA_LOGIN_PARAM_S* param);
bool EnsureGatewayInfo(ORVANTA_LOGIN_PARAM_S* param);
bool EnsureUserInfo(ORVANTA_LOGIN_PARAM_S* param);
bool EnsureSSOInfo(ORVANTA_LOGIN_PARAM_S* param);
// Both addresses and ports of `source`.
bool SetGatewayInfo(ORVANTA_LOGIN_PARAM_S* param, const ORVANTA_GATEWAY_INFO_S* source);

struct ParamOwner {
  void operator()(ORVANTA_LOGIN_PARAM_S* p) const { Orvanta_API_FreeLoginParam(p); }
};
using OwnedParam = std::unique_ptr<ORVANTA_LOGIN_PARAM_S, ParamOwner>;
}  // namespace orv::login
