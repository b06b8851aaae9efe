// The public account of unified-account mode: the parameters the apps
// share through the key space, and the account switch at start-up.
#pragma once

#include <cstdint>

#include "security/keyspace/keyspace.h"

// *out: a new login param of the public account, or null.
void Orvanta_SDK_GetUnifiedLoginParam(ORVANTA_LOGIN_PARAM_S** out);

// Account switch at start-up: 1 when the public account logged in more
// recently than this app and is another user.
uint32_t Orvanta_Need_Switch_Account(const char* currentName);
// 1 for a null name, a missing public account or a key-space error; else
// strcmp of the name and the public account.
int Orvanta_Equal_To_PubAccount(const char* name);
void Orvanta_SDK_SyncPubAccount(const char* name);
