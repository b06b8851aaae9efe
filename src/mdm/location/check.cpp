// The fence check and the location report.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mdm/common/common.h"
#include "mdm/geo/geo.h"
#include "mdm/location/location.h"
#include "mdm/violation/violation.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"
#include "workbench/gateway/conn.h"
#include "workbench/logreport/logreport.h"
#include "workbench/public/public.h"

namespace {

// Judges a position against the geo fences and raises or clears the location violation, and
// separately posts a position to the gateway. The check sorts its input into three cases: no
// position, no fences to compare with, and a distance test in which one matching fence is enough.
// Both raising cases go through RaiseLocation, with reason 0 for no position and 1 for outside.
// The report builds a JSON body, posts it once and does not depend on the check's result.
void RaiseLocation(char reason) {
  char device[64] = "";
  Mavlen_API_GetDeviceID(device);
  const int32_t handle = MDM_Geo_GetListHandle();
  char word = reason;
  g_cLoctionFlag.store(reason);
  MDM_VIOLATION_PARAM_S record{};
  record.pcDeviceId = device;
  // The mode is one raw byte, 0 or 1, not a digit character. It and the device text are locals, so
  // the record's pointers hold only during this call.
  record.pcLocationMode = &word;
  record.lHandle = handle;
  MDM_Execute_Handle_IllegalAct_Realtime(MDM_VIOLATION_LOCATION, handle, &record);
}

}  // namespace

void MDM_CheckLocation(const char* longitude, const char* latitude) {
  if (longitude == nullptr || latitude == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_CheckLocation, parameter error");
    return;
  }
  // The fence check runs on the platform's queue: its end is logged.
  struct EndLine {
    ~EndLine() { MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_CheckLocation end"); }
  } endLine;
  const double lon = std::strtod(longitude, nullptr);
  const double lat = std::strtod(latitude, nullptr);
  MDM_GEO_FENCING_POLICY_S& p = *g_pstGeoFencingPolicy;
  // strtod gives 0 for text without a number, so two unreadable texts also count as no position.
  // Both must be 0: longitude 0 with latitude 51.5 is a real place.
  if (lon == 0 && lat == 0) {
    // Without a response set, a missing position neither raises nor clears the violation.
    if (p.ulResponse.load() != 0) {
      MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_CheckLocation, no position");
      RaiseLocation(0);
    }
    return;
  }
  if (p.ulCount.load() == 0) {
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, MDM_VIOLATION_STATE_NO);
    return;
  }
  bool inside = false;
  {
    // The count is read again under the lock: it belongs to this table.
    MdmLock lock(&p.stLock);
    const uint32_t n = p.ulCount.load();
    for (uint32_t i = 0; i < n && p.pstFence != nullptr; ++i) {
      const MDM_GEO_FENCE_S& f = p.pstFence[i];
      // The fence's edge counts as inside. The latitude goes first here, unlike in this function's
      // own parameters.
      if (haversine_km(f.dLatitude, f.dLongitude, lat, lon) <= f.dRadius) {
        inside = true;
        break;
      }
    }
  }
  // The lock is already released here, so the violation handling does not hold up users of the
  // fence table.
  if (inside) {
    MDM_API_SetIllegalActStateAndTime(MDM_VIOLATION_LOCATION, MDM_VIOLATION_STATE_NO);
  } else {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_CheckLocation, outside every fence");
    RaiseLocation(1);
  }
}

char* MDM_APP_PostLocation_ConstructBody(const void* /*unused*/, const char* longitude, const char* latitude) {
  if (longitude == nullptr || latitude == nullptr) return nullptr;
  const char* device = Mavlen_Main_GetDeviceID();
  const int64_t now = MDM_Clock_Now();
  json_object* object = JSON_API_CreateObject();
  if (object == nullptr) return nullptr;
  JSON_API_ObjectAdd(object, "DeviceID", JSON_TYPE_STRING, device != nullptr ? device : "");
  JSON_API_ObjectAdd(object, "longitude", JSON_TYPE_STRING, longitude);
  JSON_API_ObjectAdd(object, "latitude", JSON_TYPE_STRING, latitude);
  // Both time fields carry the same clock reading; no zone offset is applied to the second.
  JSON_API_ObjectAdd(object, "time", JSON_TYPE_INT64, &now);
  JSON_API_ObjectAdd(object, "localTime", JSON_TYPE_INT64, &now);
  char* text = JSON_API_ObjectToDupedString(object);
  JSON_API_DestroyObject(object);
  return text;
}

void MDM_App_Post_Location(uint32_t state, const char* longitude, const char* latitude) {
  if (state != 1) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "ulState is disagree");
    return;
  }
  if (longitude == nullptr || latitude == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_Post_Location, parameter error");
    return;
  }
  char url[256] = "";
  Orvanta_SendLog_FormatURL(url, sizeof url, "https://%s:%d/location.html");
  char* body = MDM_APP_PostLocation_ConstructBody(nullptr, longitude, latitude);
  MAVLEN_CONN_BUF_S* buffer = Mavlen_Conn_CreateBuf();
  if (body == nullptr || buffer == nullptr) {
    MDM_LOG(ORVANTA_LOG_ERR, "MDM_App_Post_Location, no memory");
  } else {
    const int32_t rc = Mavlen_Conn_HttpPost(url, body, buffer);
    // A completed request is not enough: rc 0 with status 500 is logged as a failure too. Nothing
    // is retried.
    if (rc != 0 || buffer->ulStatus != 200) {
      MDM_LOG(ORVANTA_LOG_ERR, "Failed to connect gateway. %lu, %d!", static_cast<unsigned long>(buffer->ulStatus), rc);
    }
  }
  Mavlen_Conn_ReleaseBuf(buffer);
  std::free(body);
}
