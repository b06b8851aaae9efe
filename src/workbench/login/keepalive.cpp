// Keep-alive of the gateway session and the asset check. The keep-alive
// thread runs for the process once started (until Mavlen_Session_StopThreads
// in tests); it reads the ids and the interval of the login context on every
// pass, so a logout only makes its rounds send nothing.
#include <cstdio>
#include <cstring>

#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/tunnel/l4vpn.h"
#include "workbench/context/context.h"
#include "workbench/context/log.h"
#include "workbench/context/text.h"
#include "workbench/gateway/conn.h"
#include "workbench/login/login.h"
#include "workbench/login/session.h"
#include "workbench/login/session_priv.h"
#include "workbench/shell/shell.h"

using orv::mavlen::session::kNoNetwork;

namespace {

// Keeps the gateway session alive by sending the stored ids in regular rounds and acting on the
// answer. The start function must win a claim before it makes the thread, which then alternates
// rounds and sleeps. A round sends its page through the GET helper and then asks the gateway
// whether the asset is bound. Only a bound asset together with a kicked-off mark leads to a new
// tunnel or, if that fails, to a relogin. The login context supplies ids and interval, and an
// outcome word carries what happened back to the caller.
constexpr uint32_t kKeepAliveTimeout = 15;

// A rebuilt tunnel ends the work with the outcome untouched; only the relogin path writes it.
void RecreateOrRelogin(uint32_t* outcome) {
  MAVLEN_LOG(ORVANTA_LOG_WARN, "The user is offline, and we need to relogin.");
  if (Orvanta_API_ReCreateTunnel() == 0) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_KeepAlive: recreate tunnel ok.");
    return;
  }
  MAVLEN_LOG(ORVANTA_LOG_WARN, "Mavlen_KeepAlive: recreate tunnel failed and relogin");
  (void)Mavlen_Main_ReLogin();
  *outcome = MAVLEN_KEEPALIVE_RELOGGED_IN;
}

}  // namespace

void Mavlen_API_KeepAlive_GW_CREADE_THREAD(void) {
  if (!orv::mavlen::session::ClaimKeepAlive()) {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_API_KeepAlive_THREAD started, need not start again...");
    return;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "EWS_Contact_API_START_THREAD start...");
  if (!orv::mavlen::session::StartThread(Mavlen_KeepAlive_Thread)) {
    // The claim is given back when no thread came up, otherwise later calls would take the early
    // return above and the keep-alive could not be started again.
    orv::mavlen::session::ReleaseKeepAlive();
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_API_KeepAlive_THREAD start err end...");
  }
}

void Mavlen_KeepAlive_Thread(void) {
  for (;;) {
    // With a timer of 0 no round is sent, but the loop still looks again after one second, so an
    // interval set later is picked up without restarting the thread.
    uint32_t seconds = 1;
    if (g_stMavlenCTX.ulKeepAliveTimer.load() != 0) {
      uint32_t outcome = 0;
      (void)Mavlen_KeepAlive(&outcome);
      // A policy read during the round decides the next sleep.
      seconds = g_stMavlenCTX.ulKeepAliveTimer.load();
      // The round may have set the timer to 0; sleeping at least one second keeps the loop from
      // spinning.
      if (seconds == 0) seconds = 1;
    }
    if (!orv::mavlen::session::Sleep(seconds)) return;
  }
}

// Returns 1 only when no response buffer could be made, so a failed request or an empty answer
// still returns 0 and shows up in the outcome alone. The outcome is not written in an ordinary
// round, so the caller has to initialise it.
uint32_t Mavlen_KeepAlive(uint32_t* outcome) {
  uint32_t ignored = 0;
  if (outcome == nullptr) outcome = &ignored;
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen Keep Alive start!");
  char userId[36] = {};
  char sessionId[36] = {};
  (void)Mavlen_Main_CopyUserID(userId, sizeof userId);
  (void)Mavlen_Main_CopySessionID(sessionId, sizeof sessionId);
  // Both ids must be empty to skip the round; one of them is enough to send it.
  if (userId[0] == '\0' && sessionId[0] == '\0') {
    MAVLEN_LOG(ORVANTA_LOG_WARN, "Mavlen Keep Alive. User ID and Session ID is 0!");
    return 0;
  }
  char page[1024];
  (void)std::snprintf(page, sizeof page, "mavlenlogin.html?UserID=%s&SessionID=%s&", userId, sessionId);
  const MavlenConnBuf response(Mavlen_Conn_CreateBuf());
  if (response == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen Keep Alive. Failed to create buffer!");
    return 1;
  }
  if (Mavlen_Main_KeepAliveGW(page, response.get(), kKeepAliveTimeout) != 0) {
    // The net state only picks the log line. Either way the outcome becomes
    // MAVLEN_KEEPALIVE_REQUEST_FAILED, and no relogin is started on this path.
    if (VOS_GetCurrentNetState() == kNoNetwork) {
      MAVLEN_LOG(ORVANTA_LOG_WARN, "There is no net signal.");
    } else {
      MAVLEN_LOG(ORVANTA_LOG_WARN, "There is no response when sending keep alive packet, so try to relogin.");
    }
    *outcome = MAVLEN_KEEPALIVE_REQUEST_FAILED;
  } else if (response->pcBody != nullptr && response->pcBody[0] != '\0') {
    MAVLEN_LOG(ORVANTA_LOG_DEBUG, "The keepalive response information is <%s>", response->pcBody);
    char kickedOff[4] = {};
    (void)Orvanta_API_ParseXmlItem(response->pcBody, "kickedoff", kickedOff, sizeof kickedOff);
    // The asset check runs in every answered round; only a confirmed
    // binding may replace the tunnel.
    const bool bound = Mavlen_Main_ChechAsset() == 0;
    if (bound && std::strcmp(kickedOff, "1") == 0) RecreateOrRelogin(outcome);
  } else {
    *outcome = MAVLEN_KEEPALIVE_NO_BODY;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen Keep Alive end!");
  return 0;
}

int32_t Mavlen_Main_KeepAliveGW(const char* page, MAVLEN_CONN_BUF_S* buffer, uint32_t timeoutSeconds) {
  if (page == nullptr || buffer == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "KeepAlive to gateway. Parameter is invalid!");
    return 1;
  }
  char host[256] = {};
  // The lookup's result is ignored, so a port still at 0 is what tells that there is no gateway to
  // connect to.
  uint32_t port = 0;
  (void)Orvanta_API_GetCurrentUrlAndPort(host, sizeof host, nullptr, 0, &port);
  if (port == 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Connect to gateway. Port is invalid!");
    return 1;
  }
  // Large enough for a full host and page: 8 for the scheme, 255 host, 1 colon, up to 10 port
  // digits, 1 slash and 1023 page characters make 1298 plus the terminator.
  char url[1536];
  (void)std::snprintf(url, sizeof url, "https://%s:%u/%s", host, port, page);
  const int32_t rc = Mavlen_Conn_HttpGet(url, buffer, timeoutSeconds);
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen connect gateway state lResponseCode: %d, the return value is %d.",
             static_cast<int>(buffer->ulStatus), rc);
  return rc;
}

// Returns 0 only for a confirmed binding. No buffer, a failed request, a missing item and a
// different value all give 1, which keeps the caller from touching the tunnel.
uint32_t Mavlen_Main_ChechAsset(void) {
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Main_ChechAsset start ");
  const MavlenConnBuf response(Mavlen_Conn_CreateBuf());
  if (response == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_ChechAsset Mavlen_Conn_CreateBuf error ");
    return 1;
  }
  char deviceId[64] = {};
  char userName[288] = {};
  (void)Mavlen_Main_CopyDeviceID(deviceId, sizeof deviceId);
  (void)Mavlen_Main_CopyUserName(userName, sizeof userName);
  // The longest page is 46 + 63 + 10 + 287 + 1 = 407 characters, so full device id and user name
  // fit.
  char page[512];
  (void)std::snprintf(page, sizeof page, "orvantacheckassetbindafterlogin.html?DeviceID=%s&UserName=%s&", deviceId,
                      userName);
  const uint32_t rc = Mavlen_Main_ConnectGWForOfflineDetect(page, response.get());
  if (rc != 0) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "Mavlen_Main_ChechAsset return VOS_ERR %d  ", static_cast<int>(response->ulStatus));
    return 1;
  }
  const char* value = nullptr;
  uint32_t valueLen = 0;
  const bool found = response->pcBody != nullptr &&
                     Mavlen_Main_GetElementValue(response->pcBody, "requestcheckresult", &value, &valueLen) == 0;
  MAVLEN_LOG(ORVANTA_LOG_DEBUG, "Mavlen_Main_ChechAsset body <%s>", response->pcBody ? response->pcBody : "");
  // The value comes as pointer and length, so the length is tested before the first character is
  // read and the log prints it with a precision.
  if (found && valueLen > 0 && value[0] == '1') {
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Main_ChechAsset  pucValue %.*s  ", static_cast<int>(valueLen), value);
    return 0;
  }
  MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen_Main_ChechAsset end ");
  return 1;
}
