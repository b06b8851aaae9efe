// Records of the public tunnel API (kvy_api.h) that the tunnel manager keeps
// and calls: the register record and the status callbacks. Defined here, in
// the manager below the API, so that the manager needs nothing of the API.
#pragma once

#include <cstdint>

// {status, error} of the notify-form status callback: status 0 offline,
// 1 online, 2 connecting.
struct KVY_STATUS_NOTIFY_S {
  int32_t iStatus;
  int32_t iErrorCode;
};

// Status callback of either form, kept as one generic pointer and called
// through the form chosen at create time:
//   plain  (create type 0): int (*)(int status, int error)
//   notify (create type 1): int (*)(int kind, KVY_STATUS_NOTIFY_S*, void* extra)
using KVY_STATUS_CALLBACK = void (*)(void);
using KVY_STATUS_PLAIN_CB = int (*)(int status, int error);
using KVY_STATUS_NOTIFY_CB = int (*)(int kind, KVY_STATUS_NOTIFY_S* record, void* extra);
using KVY_LOG_CALLBACK = int (*)(const char* line, uint32_t length, uint32_t level);
using KVY_DEVICE_VERSION_CB = void (*)(const char* version);

// The app-encrypted form of the longest token (68 bytes: 80 cipher bytes and
// the fill byte, Base64) with its terminator.
inline constexpr uint32_t KVY_TOKEN_TEXT_SIZE = 112;

struct KVY_REGISTER_INFO_S {
  KVY_STATUS_CALLBACK pfnStatusCallBack;
  KVY_LOG_CALLBACK pfnLogCallBack;
  char acServerAddr[128];
  uint16_t usServerPort;
  uint16_t usTunnelMode;  // 1 TLS, 3 UDPS
  char acUserName[288];   // percent-encoded
  char acPassword[68];    // plain; wiped by the library
  uint32_t ulApnId;
  char acApnName[128];
  char acDeviceId[64];
  char acProxyAddr[128];
  uint16_t usProxyPort;
  uint16_t usProxyType;  // 0 none, 1 to 3
  char acProxyUserName[256];
  char acProxyPassword[256];  // plain; wiped by the library
  char acProxyDomain[128];
  char acAppName[256];
  char acAuthId[64];
  char acTunnelToken[KVY_TOKEN_TEXT_SIZE];  // app-encrypted token of the last session
  uint32_t ulConnectType;  // 0 SDK application, 1 main application
  KVY_DEVICE_VERSION_CB pfnDeviceVersionCallBack;
  char acAppId[128];
  char acAppKeyDigest[64];
  char acUserType[64];
  char acTicket[64];
};

inline constexpr const char* KVY_VERSION_TEXT = "2.6.0701.0101";
