// Setting the main application's device id: the runtime record, the key
// space and the app keychain item.
#include <mutex>
#include <string>

#include "base/diagnose/log.h"
#include "sdk/context/ctx_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/osal/osal.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace.h"

int Orvanta_OS_API_SetDeviceID(const char* deviceId) {
  // Logging before the check is fine for a null id, as maskDeviceId turns null into "****".
  TLOG(DIAG_LEVEL_NOTICE, "Orvanta_OS_API_SetDeviceID: %s", orv::osal::maskDeviceId(deviceId).c_str());
  if (deviceId == nullptr || *deviceId == '\0') {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_OS_API_SetDeviceID: empty device id");
    return 2;
  }
  const std::shared_ptr<ORVANTA_RUNTIME_CONFIG_S> runtime = Orvanta_SDK_Config_GetRuntimeConfig();
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  if (!runtime || ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_OS_API_SetDeviceID: pstRuntimeConfig is null");
    return 2;
  }
  {
    // The record is shared, so its id changes under the context's lock. The block ends before the
    // storage calls, which therefore run without that lock.
    std::lock_guard lk(ctx->lock);
    runtime->mainAppDeviceId = std::string(deviceId);
  }
  int rc = 0;
  if (Orvanta_KeySpace_API_WriteDeviceInfoGroupItem("deviceid", deviceId) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_OS_API_SetDeviceID: failed to write deviceid to keyspace!");
    rc = 1;
  }
  // A failure here is only logged and leaves `rc` alone: Orvanta_OS_API_GetDeviceID prefers the
  // key space's copy and rewrites a keychain item that differs from it.
  if (!DeviceInfoSupport::setKeychainIdentifier(DEVICEID_ITEM_APP_DEVICE_ID, deviceId)) {
    TLOG(DIAG_LEVEL_ERR, "Orvanta_OS_API_SetDeviceID: failed to write deviceid to app keychain!");
  }
  return rc;
}
