// Location: the geo policy's fetch from the gateway (behind the two version
// gates), the fence check that raises or clears violation type 11, the
// location report, the location notice, the monitor's location and GPS
// timers, the one-shot GPS requests and the reset at logout.
//
// Threads: the timers run on the monitor thread (and the background variant
// on the keep-alive handler's thread); fixes come back on the platform's
// background queue through the app shell's location engine. The words they
// share are the atomics of geo.h; the fence table is read under the geo
// policy's lock.
#pragma once

#include <cstdint>

// ---- The policy fetch ----
// 1 when the gateway serves geo policies (entry version and the gateway's
// "mdm_version.html"), else 0.
uint32_t MDM_CheckVersion(void);
// 0 done; 2 gateway too old, no request, or a new reply that did not parse.
uint32_t Mavlen_API_GetGeoFencingPolicyFromGateway(uint32_t update);
// Thread bodies: the fetch with update flag 0 and 1; 0.
uint32_t Mavlen_API_ImportGeoFencingPolicyFromGateway(void);
uint32_t Mavlen_API_UpdateGeoFencingPolicyFromGateway(void);
// New 128-byte URL of "geopolicy.html" at the current gateway (std::free);
// the argument must be null (any other value gives an empty text).
char* MDM_Fencing_FormatURL(const char* unused);
// New JSON text (std::free): deviceId, UserID, SessionID and sha1 ("" for
// null).
char* MDM_Fencing_ConstructPolicyBody(const char* sha1);

// ---- Fence check and report ----
// The platform's entry with GCJ-02 texts, or "0.0", "0.0" for no position.
void MDM_CheckLocation(const char* longitude, const char* latitude);
// Posts the position to "location.html" when the state is 1.
void MDM_App_Post_Location(uint32_t state, const char* longitude, const char* latitude);
// New JSON text (std::free) of the report, or null.
char* MDM_APP_PostLocation_ConstructBody(const void* unused, const char* longitude, const char* latitude);

// ---- Notice and timers ----
void MDM_APP_Location_Init(void);
// The monitor's location timer (from its 16th round) and GPS timer.
void MDM_Locataion_Timer(void);
void MDM_Check_GPS_Timer(void);
// The keep-alive handler's location timer: the GPS request's result, or 0.
uint32_t MDM_Locataion_Timer_ForIOSBACK(void);
// Waits for a free GPS, sets bit 1 and asks for a fix: VOS_MDM_GetGPS's
// result.
uint32_t MDM_App_Location_Agree(void);
// Waits (10 one-second steps at most) while a GPS request is pending.
void MDM_WaitForGetGps(void);
// 0 when location services are on and a fix was asked for, 1 otherwise
// (with notify, the "gpscheck" notice).
uint32_t MDM_APP_CHECK_GPS(uint32_t notify);
// *state 1 when location services are on: VOS_MDM_GetGpsEnableState's result.
uint32_t MDM_Check_GPSLocation(uint32_t* state);
// Thread body of the screens' position request.
void MDM_Thread_Get_GPS_INFO(void);
// Back to the state before login (account clean-up and unregistering).
void MDM_APP_Location_ResetFlags(void);
