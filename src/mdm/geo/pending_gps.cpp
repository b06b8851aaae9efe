// Functions of later work, with their interim answers.
#include "mdm/common/common.h"
#include "mdm/geo/geo.h"

// Stand-alone fixed answers for the GPS and gateway entry points: the state, when a pointer is
// given, is set to 0, and the functions with a result return 0.
uint32_t MDM_Check_GPSLocation(uint32_t* state) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_Check_GPSLocation");
  if (state != nullptr) *state = 0;  // location services off
  return 0;
}

void MDM_WaitForGetGps(void) { MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_WaitForGetGps"); }

uint32_t Mavlen_API_UpdateGeoFencingPolicyFromGateway(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "Mavlen_API_UpdateGeoFencingPolicyFromGateway");
  return 0;
}

// Unlike the others here, the two timers leave no log line.
void MDM_Locataion_Timer(void) {}

void MDM_Check_GPS_Timer(void) {}

uint32_t MDM_Locataion_Timer_ForIOSBACK(void) {
  MDM_LOG(ORVANTA_LOG_NOTICE, "%s not built yet", "MDM_Locataion_Timer_ForIOSBACK");
  return 0;
}
