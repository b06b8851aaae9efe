/*
 * Builds request pages and URLs for the gateway from the current user, session and device IDs,
 * sends them and turns the answers into a result code and, where there is one, a reply text. A
 * numbered command passes the checks of Orvanta_Main_ReqIOSCmd, gets a page of at most 255
 * characters, is sent, and has its answer judged by Orvanta_API_Proc_IOSCmd_Res. The result post
 * and the installed-app query build full URLs and judge their answers themselves, and the token
 * upload hands back the connection's own result. Reply texts made by strdup or strndup belong to
 * the caller, whereas the result post fills the caller's buffer.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "base/tools/string_tools.h"
#include "mdm/common/common.h"
#include "mdm/interact/interact.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

char g_acReqCmdPage[1024];

namespace {

// This is also the size the two page builders assume behind their bare page pointer, so a caller
// must pass a buffer of at least this many bytes.
constexpr uint32_t kPageSize = 256;
constexpr uint32_t kInstallTimeout = 180;

struct Ids {
  char user[64] = "";
  char session[64] = "";
  char device[64] = "";
  char uuid[64] = "";
};

// The IDs are copied once per request, so the checks and the page built afterwards work on the
// same values even if the session changes meanwhile.
Ids ReadIds() {
  Ids ids;
  Mavlen_Main_CopyUserID(ids.user, sizeof ids.user);
  Mavlen_Main_CopySessionID(ids.session, sizeof ids.session);
  Mavlen_Main_CopyDeviceID(ids.device, sizeof ids.device);
  Mavlen_Main_CopyUUID(ids.uuid, sizeof ids.uuid);
  return ids;
}

// A page or URL cut at its buffer's size, as documented for each.
__attribute__((format(printf, 3, 4))) void Format(char* out, size_t size, const char* format, ...) {
  // vsnprintf terminates the text even when it cuts it, and the cut is not reported. The format
  // attribute lets the compiler check the arguments against the format string.
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(out, size, format, ap);
  va_end(ap);
}

// 1 phone, 2 pad; a shell without the hook (-1) counts as a phone.
unsigned long DeviceFamily() { return VOS_MDM_GetOSType() == 2 ? 2 : 1; }

// Type 5 has no name because it sends nothing. The page builders write the names for 12 and 13
// themselves, so Orvanta_Main_ReqIOSCmd does not use those two entries.
const char* CommandName(uint32_t type) {
  switch (type) {
    case 1: return "TriggerInstallProfile";
    case 2: return "ReqApp";
    case 3: return "GetApp";
    case 4: return "GetOrvantaCmd";
    case 6: return "ReqDeviceToken";
    case 7: return "CleanUpDeviceToken";
    case 8: return "ReqTelephoneNumber";
    case 9: return "GetTelephoneNumber";
    case 10: return "ReqManagedApp";
    case 11: return "GetManagedApp";
    case 12: return "installapp";
    case 13: return "uninstallapp";
    case 14: return "ReqSecurityInfo";
    default: return nullptr;
  }
}

// These are the types whose body goes back to the caller, and for them an empty body is an error.
// For the others status 200 without a kick-off is already success.
bool ReturnsText(uint32_t type) {
  switch (type) {
    case 3: case 4: case 5: case 6: case 9: case 11: case 12: return true;
    default: return false;
  }
}

std::string Host(uint32_t* port) {
  char host[256] = "";
  char domain[256] = "";
  *port = 443;
  // A failed lookup or a port of 0 falls back to 443, so the URL gets a usable port in either
  // case.
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, port) != 0 || *port == 0) *port = 443;
  return host;
}

}  // namespace

uint32_t Orvanta_API_SetInstallApp_ReqPage(const MDM_IOSCMD_APP_S* app, char* page) {
  if (app == nullptr || page == nullptr) return 1;
  const Ids ids = ReadIds();
  // A store ID takes precedence: path and identifier are then left out of the page. Without one,
  // the app is named by its path and identifier.
  if (app->acITunesStoreID[0] != '\0') {
    Format(page, kPageSize,
                  "ioscmd.html?ioscmd=%s&UserID=%s&SessionID=%s&DeviceID=%s&iTunesStoreID=%s&devicefamily=%lu&",
                  "installapp", ids.user, ids.session, ids.device, app->acITunesStoreID, DeviceFamily());
  } else {
    Format(page, kPageSize,
                  "ioscmd.html?ioscmd=%s&UserID=%s&SessionID=%s&DeviceID=%s&path=%s&identifier=%s&devicefamily=%lu&",
                  "installapp", ids.user, ids.session, ids.device, app->acPath, app->acIdentifier, DeviceFamily());
  }
  return 0;
}

uint32_t Orvanta_API_SetUninstallApp_ReqPage(const MDM_IOSCMD_APP_S* app, char* page) {
  // A null app leaves the page untouched, which Orvanta_Main_ReqIOSCmd relies on to notice that no
  // page was built.
  if (app == nullptr || page == nullptr) return 1;
  const Ids ids = ReadIds();
  Format(page, kPageSize, "ioscmd.html?ioscmd=%s&UserID=%s&SessionID=%s&DeviceID=%s&identifier=%s&",
                "uninstallapp", ids.user, ids.session, ids.device, app->acIdentifier);
  return 0;
}

// A result of 1 can still come with a text: a bad status and a kick-off both set *reply. The
// caller therefore has to free *reply whatever the result is.
uint32_t Orvanta_API_Proc_IOSCmd_Res(uint32_t type, const MAVLEN_CONN_BUF_S* response, char** reply,
                                     uint32_t* length) {
  if (response == nullptr || reply == nullptr || length == nullptr) return 1;
  *reply = nullptr;
  *length = 0;
  if (response->ulStatus != 200) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_API_Proc_IOSCmd_Res, http status %u", response->ulStatus);
    *reply = strdup("{\"state\":0}");
    *length = *reply != nullptr ? static_cast<uint32_t>(std::strlen(*reply)) : 0;
    return 1;
  }
  const char* body = response->pcBody != nullptr ? response->pcBody : "";
  const char* kicked = nullptr;
  uint32_t kickedLen = 0;
  // The kick-off test comes before the type is looked at, so types that return no text report it
  // too. The plain search first spares the element parser for ordinary bodies.
  if (std::strstr(body, "<kickedoff>") != nullptr &&
      Mavlen_Main_GetElementValue(body, "kickedoff", &kicked, &kickedLen) == 0 && kickedLen > 0) {
    char text[16];
    // Just the first character of the element is used: <kickedoff>2</kickedoff> becomes
    // {"state":2}. That is 11 characters and a terminator, which fits the 16 bytes.
    Format(text, sizeof text, "{\"state\":%c}", kicked[0]);
    *reply = strdup(text);
    *length = *reply != nullptr ? static_cast<uint32_t>(std::strlen(*reply)) : 0;
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_API_Proc_IOSCmd_Res, kicked off");
    return 1;
  }
  // Success without a text: *reply stays null and *length 0.
  if (!ReturnsText(type)) return 0;
  if (response->ulBodyLen == 0 || body[0] == '\0') {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_API_Proc_IOSCmd_Res, empty reply of type %u", type);
    return 1;
  }
  *reply = strndup(body, response->ulBodyLen);
  // The length set below is counted on the copy, so it ends at the first zero byte and can be
  // smaller than ulBodyLen.
  if (*reply == nullptr) return 1;
  *length = static_cast<uint32_t>(std::strlen(*reply));
  return 0;
}

uint32_t Orvanta_Main_ReqIOSCmd(uint32_t type, const MDM_IOSCMD_APP_S* app, char** reply, uint32_t* length) {
  if (reply == nullptr || length == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Main_ReqIOSCmd, invalid param!");
    return 1;
  }
  *reply = nullptr;
  *length = 0;
  const Ids ids = ReadIds();
  // A device ID is not required here, because the device token request can go out with the UUID in
  // its place.
  if (ids.user[0] == '\0' || ids.session[0] == '\0') {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Main_ReqIOSCmd, no session");
    return 1;
  }
  // Zero means MDM is enabled; any other value stops the request before a page is built.
  if (Mavlen_API_GetMdmEnablePolicy() != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Main_ReqIOSCmd, MDM is disabled");
    return 1;
  }
  if (type < 1 || type > 14) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Main_ReqIOSCmd, unknown type %u", type);
    return 1;
  }
  // An empty page is the sign that nothing is to be sent. It stays empty for type 5, for type 2
  // before the Wi-Fi deployment has finished, and for an install or uninstall with a null app.
  char page[kPageSize] = "";
  const char* command = CommandName(type);
  switch (type) {
    case MDM_IOSCMD_REQ_APP:
      if (g_stMavlenCTX.ulIsWifiInitDeployFinish.load() == 0) break;  // not before the Wi-Fi deployment
      [[fallthrough]];
    case 1: case 3: case 4: case 7: case 8: case 9: case 10: case 11: case 14:
      Format(page, sizeof page, "ioscmd.html?ioscmd=%s&UserID=%s&SessionID=%s&DeviceID=%s&", command, ids.user,
                    ids.session, ids.device);
      break;
    case MDM_IOSCMD_REQ_DEVICE_TOKEN:
      // One of the two identifies the device: the device ID when it is known, else the UUID. Both
      // parameter names stay in the page, the unused one with an empty value.
      if (ids.device[0] != '\0') {
        Format(page, sizeof page, "ioscmd.html?ioscmd=%s&UserID=%s&SessionID=%s&DeviceID=%s&UUID=%s&",
                      command, ids.user, ids.session, ids.device, "");
      } else {
        Format(page, sizeof page, "ioscmd.html?ioscmd=%s&UserID=%s&SessionID=%s&DeviceID=%s&UUID=%s&",
                      command, ids.user, ids.session, "", ids.uuid);
      }
      break;
    // The builder's result can be ignored, since the empty-page test below catches its failure.
    case MDM_IOSCMD_INSTALL_APP: Orvanta_API_SetInstallApp_ReqPage(app, page); break;
    case MDM_IOSCMD_UNINSTALL_APP: Orvanta_API_SetUninstallApp_ReqPage(app, page); break;
    default: break;  // type 5: no page
  }
  if (page[0] == '\0') {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to create request page url!");
    return 1;
  }
  const MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (buffer == nullptr) return 1;
  // An install is sent with its own timeout of kInstallTimeout; the other types use the plain
  // call.
  if (type == MDM_IOSCMD_INSTALL_APP) {
    Mavlen_Main_ConnectGWTime(page, buffer.get(), kInstallTimeout);
  } else {
    Mavlen_Main_ConnectGW(page, buffer.get());
  }
  // The results of the connect calls are not used. What counts is the status in the buffer:
  // anything but 200 gives the caller {"state":0} and 1.
  return Orvanta_API_Proc_IOSCmd_Res(type, buffer.get(), reply, length);
}

void Orvanta_API_SetReqCmdPageUrl(const char* page) {
  // A null page keeps the URL stored by the last call.
  if (page == nullptr) return;
  uint32_t port = 443;
  const std::string host = Host(&port);
  Format(g_acReqCmdPage, sizeof g_acReqCmdPage, "https://%s:%u/%s", host.c_str(), port, page);
}

uint32_t Orvanta_IOS_InteractWithGateWay(uint32_t type, const char* body, char* reply, uint32_t capacity,
                                         int32_t* error) {
  if (body == nullptr || reply == nullptr || capacity == 0) return 1;
  const Ids ids = ReadIds();
  if (ids.user[0] == '\0' || ids.session[0] == '\0') {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_IOS_InteractWithGateWay, no session");
    return 1;
  }
  char page[kPageSize] = "";
  // For types other than 4 the page stays empty, and the post goes to the root path of the
  // gateway.
  if (type == MDM_IOSCMD_GET_CMD) {
    Format(page, sizeof page, "mdm.html?cmdresult=%s&UserID=%s&SessionID=%s&DeviceID=%s&", "GetOrvantaCmd",
                  ids.user, ids.session, ids.device);
  }
  uint32_t port = 443;
  const std::string host = Host(&port);
  char url[1024];
  Format(url, sizeof url, "https://%s:%u/%s", host.c_str(), port, page);
  const MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (buffer == nullptr) return 1;
  const int32_t rc = Mavlen_Conn_HttpPost(url, body, buffer.get());
  // *error is written on this path alone, so a caller that wants to tell a transport failure from
  // a bad status must set it beforehand.
  if (rc != 0 && buffer->ulStatus == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_IOS_InteractWithGateWay, connection error %d", rc);
    if (error != nullptr) *error = rc;
    return 1;
  }
  if (buffer->ulStatus != 200) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_IOS_InteractWithGateWay, http status %u", buffer->ulStatus);
    return 1;
  }
  const char* text = buffer->pcBody != nullptr ? buffer->pcBody : "";
  size_t n = buffer->pcBody != nullptr ? buffer->ulBodyLen : 0;
  // capacity is at least 1 here, so the subtraction cannot wrap. With a capacity of 4096 a body of
  // 5000 bytes is cut to 4095 and a terminator; with a capacity of 1 the reply is just the
  // terminator.
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(reply, text, n);
  reply[n] = '\0';
  return 0;
}

uint32_t Orvanta_Util_ReqDBCmd(uint32_t type, char** reply, uint32_t* length) {
  if (reply == nullptr || length == nullptr || type != 1) return 1;
  *reply = nullptr;
  *length = 0;
  const Ids ids = ReadIds();
  uint32_t port = 443;
  const std::string host = Host(&port);
  char url[1024];
  Format(url, sizeof url, "https://%s:%u/mdm/%s/%s/Mdm/getAllInstalledAppList.html?deviceId=%s",
                host.c_str(), port, ids.user, ids.session, ids.device);
  const MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (buffer == nullptr) return 1;
  const int32_t rc = MDM_App_HttpGet(url, buffer.get());
  // A transport error, a bad status and an empty body all end as 1 with a null *reply; the log
  // line alone tells them apart.
  if (rc != 0 || buffer->ulStatus != 200 || buffer->pcBody == nullptr || buffer->ulBodyLen == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Util_ReqDBCmd, no installed app list (%d, %u)", rc, buffer->ulStatus);
    return 1;
  }
  *reply = strndup(buffer->pcBody, buffer->ulBodyLen);
  if (*reply == nullptr) return 1;
  *length = static_cast<uint32_t>(std::strlen(*reply));
  return 0;
}

uint32_t Orvanta_Interact_UpLoadingDeviceToken(const char* token) {
  if (token == nullptr) return 1;
  // A registration that failed leaves "error" in the token field: no token.
  if (std::strncmp(token, "error", 5) == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Interact_UpLoadingDeviceToken, no token (registration failed)");
    return 1;
  }
  // The push token field holds the token's raw bytes (at least 32 of them);
  // any of them may be zero, the first too. Only a field still all zero
  // holds no token.
  unsigned char bytes[32];
  std::memcpy(bytes, token, sizeof bytes);
  if (std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0; })) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_Interact_UpLoadingDeviceToken, no token");
    return 1;
  }
  // 32 bytes make 44 Base64 characters, 4 for each started group of 3, so the text fits the 64
  // bytes with its terminator.
  char encoded[64];
  Tools_String_Base64EncodeTo(bytes, sizeof bytes, encoded);
  const Ids ids = ReadIds();
  char page[kPageSize];
  Format(page, sizeof page, "ioscmd.html?UserID=%s&SessionID=%s&Token=%s&ioscmd=OrvantaDeviceToken&DeviceID=%s&",
                ids.user, ids.session, encoded, ids.device);
  const MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (buffer == nullptr) return 1;
  return Mavlen_Main_ConnectGW(page, buffer.get());
}
