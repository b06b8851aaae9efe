/*
 * Puts a thin class in front of the MDM engine's free functions and the saved gateway policy, so
 * location code can work through the LocationEngine interface. Calls named MDM_ or Mavlen_ go
 * straight to the global function of the same name. The other methods read or write the policy
 * globals: the switches and the last position under g_mtMavlenPolicyParse, the fence count as a
 * lock-free atomic load. The class has no state of its own, so whatever order matters is that of
 * the engine behind it.
 */
#include "app/shell/location_engine.h"

#include <cstdio>
#include <mutex>

#include "mdm/common/common.h"
#include "mdm/geo/geo.h"
#include "mdm/location/location.h"
#include "mdm/violation/violation.h"
#include "workbench/context/config.h"
#include "workbench/policy/policy.h"

namespace orv::app::shell {

MdmLocationEngine& MdmLocationEngine::shared() {
  // Built on the first call, which the language makes thread-safe for a local static; with no
  // destructor run at exit, late callers still find it.
  static MdmLocationEngine* instance = new MdmLocationEngine();  // kept for the process
  return *instance;
}

// The leading :: is needed in these forwards: without it the name would find the method itself and
// recurse without end. Latitude comes first here, but longitude comes first in the two calls
// below.
void MdmLocationEngine::MDM_WSGtoGCJ(const char* latitude, const char* longitude, char* latitudeOut,
                                     char* longitudeOut) {
  ::MDM_WSGtoGCJ(latitude, longitude, latitudeOut, longitudeOut);
}
void MdmLocationEngine::MDM_CheckLocation(const char* longitude, const char* latitude) {
  ::MDM_CheckLocation(longitude, latitude);
}
void MdmLocationEngine::MDM_App_Post_Location(uint32_t state, const char* longitude, const char* latitude) {
  ::MDM_App_Post_Location(state, longitude, latitude);
}
uint32_t MdmLocationEngine::MDM_Get_Location_Flag() { return ::MDM_Get_Location_Flag(); }
uint32_t MdmLocationEngine::MDM_LocationFlagInit() { return ::MDM_LocationFlagInit(); }
void MdmLocationEngine::MDM_SendMessage(const char* text) { ::MDM_SendMessage(text); }
uint32_t MdmLocationEngine::MDM_API_PushMsgCodeIntoQueueOrSendToUI(const char* text) {
  return ::MDM_API_PushMsgCodeIntoQueueOrSendToUI(text);
}
uint32_t MdmLocationEngine::MDM_API_SetIllegalActStateAndTime(uint32_t type, uint32_t yes) {
  return ::MDM_API_SetIllegalActStateAndTime(type, yes);
}
// The saved policy's location switches change under the policy lock (a
// parse, a tag request, the reset at logout).
uint32_t MdmLocationEngine::postLocationEn() {
  std::lock_guard parse(g_mtMavlenPolicyParse);
  return g_stMavlenPolicyCfgSave.ulPostLocationEn;
}
uint32_t MdmLocationEngine::locationState() {
  std::lock_guard parse(g_mtMavlenPolicyParse);
  return g_stMavlenPolicyCfgSave.ulLocationState;
}
uint32_t MdmLocationEngine::geoFencingEn() {
  std::lock_guard parse(g_mtMavlenPolicyParse);
  return g_stMavlenPolicyCfgSave.ulGeoFencingEn;
}
// The policy's own count (an atomic) equals its saved copy.
uint32_t MdmLocationEngine::geoFenceCount() { return g_pstGeoFencingPolicy->ulCount.load(); }
// A null in either argument leaves both stored values as they were. Both are written under one
// lock hold, so a reader that takes the lock never sees a latitude paired with another fix's
// longitude.
void MdmLocationEngine::setLastPosition(const char* latitude, const char* longitude) {
  if (latitude == nullptr || longitude == nullptr) return;
  std::lock_guard parse(g_mtMavlenPolicyParse);
  // Text is cut to 31 characters plus the terminator: a 40-character latitude keeps its first 31.
  std::snprintf(g_stMavlenPolicyCfgSave.acLatitude, sizeof g_stMavlenPolicyCfgSave.acLatitude, "%.31s", latitude);
  std::snprintf(g_stMavlenPolicyCfgSave.acLongitude, sizeof g_stMavlenPolicyCfgSave.acLongitude, "%.31s", longitude);
}
uint32_t MdmLocationEngine::Mavlen_API_SaveOrvantaPolicyCfg() { return ::Mavlen_API_SaveOrvantaPolicyCfg(); }

}  // namespace orv::app::shell
