// The report that the automatic certificate configuration is gone.
#include <cstdlib>
#include <cstring>

#include "base/tools/string_tools.h"
#include "mdm/common/common.h"
#include "mdm/installed/installed.h"
#include "sdk/gateway/http/http_client.h"
#include "sdk/osal/osal.h"
#include "workbench/context/context.h"
#include "workbench/gateway/conn.h"

void MDM_SendRemoveCertConfig2Gateway(void) {
  char* uuid = Orvanta_OS_API_GetUUID();
  char* os = Orvanta_OS_API_GetSystemVersion();
  char device[64] = "";
  Mavlen_Main_CopyDeviceID(device, sizeof device);

  // All four records start zeroed, so a field not set below reads as zero or null.
  ORVANTA_HTTP_REQLINE_S line{};
  ORVANTA_HTTP_REQUEST_S request{};
  ORVANTA_HTTP_OPTION_S options{};
  ORVANTA_HTTP_RESPONSE_S response{};
  line.ulMethod = ORVANTA_HTTP_METHOD_GET;
  line.pcPath = "removecertconfig.html";
  request.pstReqLine = &line;
  // A null list makes this call create the list, and its result is the head that the request and
  // the final free use. The next two calls extend that head, so their results are not needed. If
  // the first call fails, the request goes out without these headers.
  request.pstHeaders = Orvanta_HttpClient_API_AppendHeadVRB(nullptr, "UUID", uuid != nullptr ? uuid : "");
  if (request.pstHeaders != nullptr) {
    Orvanta_HttpClient_API_AppendHeadVRB(request.pstHeaders, "OS", os != nullptr ? os : "");
    Orvanta_HttpClient_API_AppendHeadVRB(request.pstHeaders, "DeviceID", device);
  }
  // Both texts belong to this function. free accepts null, so a lookup that gave nothing needs no
  // case of its own.
  std::free(uuid);
  std::free(os);
  options.ulTimeout = 30;
  options.ulCallerFlag = 1;
  options.ulNoProgress = 1;
  // The flag is read once so that the peer and host settings cannot differ within one request.
  // Just the value 1 turns them on; 0 or 2 gives 0 for both.
  const uint32_t verify = g_ulSSLVerifyPeer.load() == 1 ? 1 : 0;
  options.ulVerifyPeer = verify;
  options.ulVerifyHost = verify;
  const int rc = Orvanta_HttpClient_API_Connect(&options, &request, &response);
  if (rc != 0) {
    MDM_LOG(ORVANTA_LOG_ERR, "Failed to connect to gateway, %d", rc);
  } else if (response.pcBody == nullptr || response.pcBody[0] == '\0') {
    MDM_LOG(ORVANTA_LOG_ERR, "null http response body");
  } else {
    char result[16] = "";
    // A reply without the item and an item other than exactly "1" are logged apart, which tells a
    // malformed answer from a refusal.
    if (Tools_String_ParseXmlItem(response.pcBody, "requestresult", result, sizeof result) != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "There is no requestresult in http response");
    } else if (std::strcmp(result, "1") != 0) {
      MDM_LOG(ORVANTA_LOG_ERR, "wrong requestresult in http response");
    } else {
      MDM_LOG(ORVANTA_LOG_NOTICE, "The certificate configuration removal was reported");
    }
  }
  // No branch above returns early, so the list and the response are released here on success and
  // failure alike, after the body was last read.
  Orvanta_HttpClient_API_FreeVRBList(request.pstHeaders);
  Orvanta_HttpClient_API_FreeResponse(&response);
}
