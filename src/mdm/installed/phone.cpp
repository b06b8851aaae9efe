// The phone number and ICCID the SIM check compares: asked of the gateway,
// with the first ICCID ever seen kept in "mdmConfig" as the reference.
#include <cstdio>
#include <cstring>
#include <string>

#include "mdm/common/common.h"
#include "mdm/installed/installed.h"
#include "mdm/parse/parse.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/mdmhooks/mdmhooks.h"

namespace {

// The value after `key` up to "&nxsp" or the end, at most 64 characters.
void ValueAfter(const char* text, const char* key, char* out) {
  // The result is emptied first, so a key that is absent gives an empty text and no error.
  out[0] = '\0';
  const char* at = std::strstr(text, key);
  if (at == nullptr) return;
  at += std::strlen(key);
  // The last value in the text has no separator behind it and runs to the end. In
  // "PhoneNumber=123&nxspICCID=89" the key "PhoneNumber=" stops at the separator and gives "123",
  // while "ICCID=" gives "89".
  const char* end = std::strstr(at, "&nxsp");
  size_t n = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
  // The cut to 64 leaves room for the terminator, so the caller's buffer must hold
  // MDM_PHONE_TEXT_LEN bytes.
  if (n > MDM_PHONE_TEXT_LEN - 1) n = MDM_PHONE_TEXT_LEN - 1;
  std::memcpy(out, at, n);
  out[n] = '\0';
}

}  // namespace

uint32_t Orvanta_Util_CheckPhoneNumber(const char* command, const void* a, const void* b, const void* c) {
  if (command == nullptr || a == nullptr || b == nullptr || c == nullptr) return 1;
  char type[64];
  int32_t flag = -1;
  int64_t number = -1;
  if (MDM_Parse_GetMdmXmlValue(command, "RequestType", &flag, &number, type, sizeof type) != 0) return 1;
  return std::strcmp(type, "gettelephonenum") == 0 ? 0 : 1;
}

uint32_t Orvanta_Util_GetPhoneICCIDAndNumberFromJson(const char* reply, char* out, const char* key) {
  if (reply == nullptr || out == nullptr || key == nullptr) return 1;
  out[0] = '\0';
  const char* at = std::strstr(reply, key);
  if (at == nullptr) return 1;
  // The search starts behind the key, which steps over the key's closing quote. For "ICCID":"8986"
  // the colon is found, colon[1] is the opening quote, start is the 8, end is the closing quote,
  // and n is 4.
  const char* colon = std::strchr(at + std::strlen(key), ':');
  // The colon and the opening quote right behind it: no blank between.
  if (colon == nullptr || colon[1] == '\0') return 1;
  // colon[1] is known not to be the terminator, so colon + 2 is at worst the terminator itself and
  // still inside the reply.
  const char* start = colon + 2;
  const char* end = std::strchr(start, '"');
  // An unterminated value counts as missing, and the output stays the empty text set above.
  if (end == nullptr) return 1;
  size_t n = static_cast<size_t>(end - start);
  if (n > MDM_PHONE_TEXT_LEN - 1) n = MDM_PHONE_TEXT_LEN - 1;
  std::memcpy(out, start, n);
  out[n] = '\0';
  return 0;
}

uint32_t Orvanta_IOS_GetPhonenumberAndICCID(MDM_PHONE_SIM_INFO_S* info) {
  if (info == nullptr) return 1;
  char user[64] = "";
  char session[64] = "";
  char device[64] = "";
  Mavlen_Main_CopyUserID(user, sizeof user);
  Mavlen_Main_CopySessionID(session, sizeof session);
  Mavlen_Main_CopyDeviceID(device, sizeof device);
  char host[256] = "";
  char domain[256] = "";
  uint32_t port = 443;
  if (Mavlen_API_GetCurrentUrlAndPort(host, sizeof host, domain, sizeof domain, &port) != 0 || port == 0) port = 443;
  char url[1024];
  std::snprintf(url, sizeof url, "https://%s:%u/mdm/%s/%s/Mdm/getTelephoneNumber.html?deviceId=%s", host, port, user,
                session, device);
  const MavlenConnBuf buffer(Mavlen_Conn_CreateBuf());
  if (buffer == nullptr) return 1;
  const int32_t rc = MDM_App_HttpGet(url, buffer.get());
  // A transport error is an error code with no HTTP status. When a status did arrive, the status
  // test below decides, whatever the code was.
  if (rc != 0 && buffer->ulStatus == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_IOS_GetPhonenumberAndICCID, connection error %d", rc);
    return static_cast<uint32_t>(rc);
  }
  if (buffer->ulStatus != 200 || buffer->pcBody == nullptr || buffer->ulBodyLen == 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Orvanta_IOS_GetPhonenumberAndICCID, http status %u", buffer->ulStatus);
    return 1;
  }
  // The body comes with a length; the copy gives it the terminator that the text searches need.
  const std::string body(buffer->pcBody, buffer->ulBodyLen);
  // A missing value is not an error for the whole call: its field is left empty and the comparison
  // goes on.
  if (Orvanta_Util_GetPhoneICCIDAndNumberFromJson(body.c_str(), info->acPhoneNumber, "telephoneNumber") != 0) {
    MDM_LOG(ORVANTA_LOG_WARN, "no telephoneNumber in the reply");
  }
  if (Orvanta_Util_GetPhoneICCIDAndNumberFromJson(body.c_str(), info->acICCID, "ICCID") != 0) {
    MDM_LOG(ORVANTA_LOG_WARN, "no ICCID in the reply");
  }

  const std::string path = std::string(Mavlen_get_home_dir()) + MDM_CONFIG_FILE;
  char saved[512] = "";
  // The limit of 511 leaves the last zero of the cleared buffer as the terminator for ValueAfter.
  const bool readable = Orvantta_Config_ReadFile(path.c_str(), saved, sizeof saved - 1) == 0;
  info->ulICCIDChanged = 0;
  // On this path the two saved fields are not written, so the caller sees whatever it put there.
  if (!readable) {
    // The first ICCID seen becomes the reference; without one there is
    // nothing to keep or to compare.
    if (info->acICCID[0] != '\0') {
      char text[256];
      // The longest text is 12 + 64 + 11 + 64 = 151 characters, so 256 bytes hold it uncut.
      std::snprintf(text, sizeof text, "PhoneNumber=%s&nxspICCID=%s", info->acPhoneNumber, info->acICCID);
      Mavlen_Make_Dir((std::string(Mavlen_get_home_dir()) + "/cfg").c_str());
      if (Orvanta_Config_WriteFile(path.c_str(), text) != 0) MDM_LOG(ORVANTA_LOG_ERR, "Failed to write mdmConfig");
    }
    return 0;
  }
  ValueAfter(saved, "ICCID=", info->acSavedICCID);
  // The file is not rewritten when the ICCIDs differ. The old reference stays, so later calls
  // report the change again for as long as the other card is in use.
  if (std::strcmp(info->acSavedICCID, info->acICCID) != 0) info->ulICCIDChanged = 1;
  ValueAfter(saved, "PhoneNumber=", info->acSavedPhoneNumber);
  return 0;
}
