// Geo-fencing policy.
#pragma once

#include <cstdint>

// Loads the geo-fencing policy kept in the configuration: 0, or 1.
uint32_t MDM_API_SetGeoPolicyFromCfg(void);

#include <pthread.h>

// The geo-fencing policy record: its lock (recursive) first; the rest is
// filled by the geo-fencing policy.
struct MDM_GEO_FENCING_POLICY_S {
  pthread_mutex_t stLock;
  uint8_t aucPolicy[64 - sizeof(pthread_mutex_t)];
};
static_assert(sizeof(MDM_GEO_FENCING_POLICY_S) == 64);
struct MDM_TIME_FENCING_POLICY_S {
  uint32_t ulStart;
  uint32_t ulEnd;
};
extern MDM_GEO_FENCING_POLICY_S* g_pstGeoFencingPolicy;
extern MDM_TIME_FENCING_POLICY_S* g_pstTimeFencingPolicy;

// ---- Built by later work (pending.cpp until then) ----
// The location flag: 1 the device left its geo-fence, else its location
// could not be had.
char MDM_APP_GetLocationFlag(void);
// The geo-fencing policy's action word ("GeoListHandle").
int32_t MDM_Geo_GetListHandle(void);

// ---- Location and GPS timers, built by later work (pending_gps.cpp) ----
// *state 1 when location services are on: 0, or 1.
uint32_t MDM_Check_GPSLocation(uint32_t* state);
// Waits (10 s at most) while a GPS request is pending.
void MDM_WaitForGetGps(void);
// The geo-fencing policy fetch with the update flag (a thread body): 0.
uint32_t Mavlen_API_UpdateGeoFencingPolicyFromGateway(void);
// The monitor's location timer (from its 16th round) and GPS timer.
void MDM_Locataion_Timer(void);
void MDM_Check_GPS_Timer(void);
// The background keep-alive handler's location timer: the result of the GPS
// request, or 0.
uint32_t MDM_Locataion_Timer_ForIOSBACK(void);
