// The gateway settings requests of the screens: "mavlen_saveGateWay",
// "mavlen_saveWorkshopEn", "mavlen_saveDebugEn" and "mavlen_getGateWay", and
// the small services beside them (the core's login state, the Wi-Fi name).
//
// The handlers run on the dispatcher's poll thread one at a time; they change
// the gateway configuration in memory and the process-wide flags of the
// login (g_ulHadSaveGateway, g_iLoginCfgChanged).
#pragma once

#include <cstdint>

struct MAVLEN_GATEWAY_CFG_S;

// Handler of "mavlen_saveGateWay": 0, or 1 (with {"errorCode":-99} for an
// e-mail address of 256 characters or more).
uint32_t Mavlen_API_SaveGateway(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Handlers of "mavlen_saveWorkshopEn" and "mavlen_saveDebugEn": the result
// of the gateway file write (1 also for a missing argument).
uint32_t Mavlen_API_SaveWorkshopEn(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
uint32_t Mavlen_API_SaveDebugEn(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);
// Handler of "mavlen_getGateWay": 0 with the settings reply, or 1.
uint32_t Mavlen_API_GetGateway(char* param, uint32_t paramLen, char** reply, uint32_t* replyLen);

// Splits "internetAddress" or "intranetAddress" ("host" or "host:port") into
// the record: 0, also for an absent key; 1 for a bad port (more than 5
// digits, a non-digit, above 65535), nothing stored.
uint32_t Mavlen_GetIpAndPortFromUI(const char* param, const char* key, MAVLEN_GATEWAY_CFG_S* gateway);
// Sets g_iLoginCfgChanged when the new record names another gateway than the
// one in memory (not when the request changes the e-mail address).
void Orvanta_API_JudgeLoginCfgChanged(const char* param, const MAVLEN_GATEWAY_CFG_S* gateway);
// Reads the other save keys into the record: 0, or 1 with the -99 reply.
uint32_t Mavlen_API_GetInfoOfGateway(const char* param, MAVLEN_GATEWAY_CFG_S* gateway, char** reply,
                                     uint32_t* replyLen);
// The two address texts of the screens: the domain (else the IP address),
// then ":port" unless the port is 0 or 443. 0, or 1 for a missing buffer.
uint32_t Mavlen_SetIpAndPorttoUI(char* internet, uint32_t internetSize, char* intranet, uint32_t intranetSize);

// The login context's login state (1 signed in online).
uint32_t Orvanta_API_GetLoginState(void);
// The current Wi-Fi name, or null.
const char* Mavlen_API_GetSSID(void);
