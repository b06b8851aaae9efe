// The engine's exchange with the gateway's MDM service: "ioscmd.html"
// requests, the result post to "mdm.html", the push token upload and the
// installed-app list.
#pragma once

#include <cstdint>

struct MAVLEN_CONN_BUF_S;

// The app of an install or uninstall request.
struct MDM_IOSCMD_APP_S {
  char acPath[256];
  char acIdentifier[256];
  char acITunesStoreID[64];
};

enum : uint32_t {
  MDM_IOSCMD_TRIGGER_INSTALL_PROFILE = 1,
  MDM_IOSCMD_REQ_APP = 2,
  MDM_IOSCMD_GET_APP = 3,
  MDM_IOSCMD_GET_CMD = 4,
  MDM_IOSCMD_NONE = 5,
  MDM_IOSCMD_REQ_DEVICE_TOKEN = 6,
  MDM_IOSCMD_CLEAN_DEVICE_TOKEN = 7,
  MDM_IOSCMD_REQ_TELEPHONE = 8,
  MDM_IOSCMD_GET_TELEPHONE = 9,
  MDM_IOSCMD_REQ_MANAGED_APP = 10,
  MDM_IOSCMD_GET_MANAGED_APP = 11,
  MDM_IOSCMD_INSTALL_APP = 12,
  MDM_IOSCMD_UNINSTALL_APP = 13,
  MDM_IOSCMD_REQ_SECURITY_INFO = 14,
};

// 0, or 1; on success *reply gets a new text (the caller frees it) for the
// types that return the gateway's reply, else null.
uint32_t Orvanta_Main_ReqIOSCmd(uint32_t type, const MDM_IOSCMD_APP_S* app, char** reply, uint32_t* length);
uint32_t Orvanta_API_Proc_IOSCmd_Res(uint32_t type, const MAVLEN_CONN_BUF_S* response, char** reply,
                                     uint32_t* length);
uint32_t Orvanta_API_SetInstallApp_ReqPage(const MDM_IOSCMD_APP_S* app, char* page);
uint32_t Orvanta_API_SetUninstallApp_ReqPage(const MDM_IOSCMD_APP_S* app, char* page);
// POSTs a response document; type 4 to "mdm.html?cmdresult=GetOrvantaCmd&…".
// 0 with the reply body in the buffer (capacity - 1 at most); 1 otherwise,
// with the connection error in *error on a transport failure.
uint32_t Orvanta_IOS_InteractWithGateWay(uint32_t type, const char* body, char* reply, uint32_t capacity,
                                         int32_t* error);
// "https://<host>:<port>/<page>" into g_acReqCmdPage.
void Orvanta_API_SetReqCmdPageUrl(const char* page);
extern char g_acReqCmdPage[1024];
// Type 1: the installed-app list of the device (a new text). 0, or 1.
uint32_t Orvanta_Util_ReqDBCmd(uint32_t type, char** reply, uint32_t* length);
// Uploads the push token, the first 32 bytes of the token field (which holds
// at least 32), as Base64: the request's result; 1 without a request when
// those 32 bytes are all zero or the field holds "error".
uint32_t Orvanta_Interact_UpLoadingDeviceToken(const char* token);
