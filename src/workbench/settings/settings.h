// The settings, second-factor, peer-verification and feedback requests of
// module "mavlen", the logout clean-up list of the MDM engine, the network
// state readers and the web-app token handed to the MDM engine.
//
// Request handlers take (parameter text, its length, out reply text, out
// reply length), return 0 for success and 1 for failure, and run on the
// dispatcher's poll thread. Reply texts are malloc'ed; the caller frees them.
#pragma once

#include <cstdint>

// ---- Settings ----
// Removes the key-space groups, resets the SDK and deletes the keychain items
// one by one (a failed one is logged and skipped). Always 0.
uint32_t Mavlen_API_ReSetKeyChain(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Stores "welcomeName" with the matching navigation web app's URL, icon and
// single sign-on (or "null", "null", 0) in the saved policy and writes it.
uint32_t Mavlen_API_SetWelcomeName(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Logs "passcodeType" and "oprationType"; stores nothing.
uint32_t Mavlen_API_SimplePasscode(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Clears the policy hold flag, so the next policy parse applies every row.
uint32_t Orvanta_API_UpdateGatewayPolicy(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// "loadSelfIcon": nothing to do. 0.
uint32_t TAG_GetSettingInfo(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Sets the account's auto-login and remember switches to "autoLogin" and
// writes the account file, only when one of them differs.
uint32_t TAG_SetAutoLoginAndSelfIconChange(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);

// ---- Logout clean-up list ----
// Registration and execution come from different threads of the MDM engine:
// the list has its own lock. A clean-up takes the whole list out under the
// lock and runs the callbacks outside it, in registration order, so a
// callback may register again (for the next clean-up) without deadlocking.
using ORVANTA_CLEAN_FN = void (*)(void);
struct ORVANTA_CLEAN_NODE_S;

// Empties the list (frees what it held). Start-up.
void Orvanta_API_InitCleanList(void);
// Appends the callback: the new node, or null for a null callback or when
// memory runs out.
ORVANTA_CLEAN_NODE_S* Orvanta_API_RegisterClean(ORVANTA_CLEAN_FN callback);
// Runs every callback registered so far, in order, and empties the list.
void Orvanta_API_ExecuteClean(void);
// Frees every node without running it.
void Orvanta_API_FreeRegisterInterface(void);

// ---- Network state, peer verification, web-app token ----
// The SDK's network status; installed as the reader "Tavrin_API_GetNetState".
int32_t Mavlen_API_GetNetState(void);
// The device network's status word (999 unreachable, 0 Wi-Fi, 1 cellular).
uint32_t Mavlen_API_GetNetAdapterState(void);
// Stores the peer-verification switch (1 verifies). 0.
uint32_t Mavlen_API_SetSSLVerifyPeer(uint32_t value);
// "setSSLVerifyPeer": the switch from "sslVerifyPeer" (0 when absent). 0.
uint32_t TAG_SetSSLVerifyPeer(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// A new clear copy of the web-app token of the live policy, or null when
// there is none or it cannot be decoded and decrypted.
char* Orvanta_API_GetWebAppToken(void);

// ---- Second factor ----
// The replies are {"state":<errorcode or 4 or 3>,"responseCode":<status>}:
// "state" a number when the text is an integer, else a JSON string.
// 0 without reply when the gateway accepted the request; 1 otherwise, with a
// reply once the gateway was asked.
uint32_t Orvanta_Request_FactorValue(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// 0 with a reply whenever the check was sent; 1 without reply on missing
// parameters or resources.
uint32_t Orvanta_Check_FactorValue(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// A new copy of the key's string value in the JSON text, or null.
char* Mavlen_API_GetJsonValue(const char* json, const char* key);

// ---- Feedback ----
// "feedback": POSTs the document to the MDM feedback page. 0 with
// {"state":1} (the body holds "errorCode":"1") or {"state":0}; 1 with
// {"state":0} when the post failed; 1 without reply on bad arguments or when
// the document or URL cannot be built.
uint32_t Orvanta_API_FeedBackOpinion(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// 0 with *out a new feedback document (the Base64 forms of "subject",
// "content" and "emailAddress"), sized from its content; 1 when one is
// missing, all three are empty, or memory runs out.
uint32_t Orvanta_FormatFeedBackInfo(const char* param, char** out);
// 0 with *out the new URL of the MDM-space feedback page; 1 for a null
// output or an unknown current gateway.
uint32_t Orvanta_FormatFeedBackUrl(char** out);
