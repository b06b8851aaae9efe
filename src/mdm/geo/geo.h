// Geo-fencing: the policy record and its document (parse, files, digest),
// the coordinate arithmetic, and the location words the timers, the fence
// check and the platform's fix handler share.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// ---- The policy ----
struct MDM_GEO_FENCE_S {
  double dLongitude;  // GCJ-02 degrees
  double dLatitude;
  double dRadius;  // kilometres
};

inline constexpr uint32_t MDM_GEO_FENCE_MAX = 20000;

// One process-wide record. The lock (recursive) guards the table and is held
// by the parse from start to end; the words are atomics because the timers
// read the count and response without it.
struct MDM_GEO_FENCING_POLICY_S {
  pthread_mutex_t stLock;
  MDM_GEO_FENCE_S* pstFence;  // owned, replaced as a whole; ulCount entries
  std::atomic<int32_t> lGeoListHandle;  // action bits of violation type 11
  std::atomic<uint32_t> ulResponse;     // 1: no position counts as a violation
  std::atomic<uint32_t> ulCycle;        // report period, minutes (0 off)
  std::atomic<uint32_t> ulCount;        // fences in pstFence
};
struct MDM_TIME_FENCING_POLICY_S {
  uint32_t ulStart;
  uint32_t ulEnd;
};
extern MDM_GEO_FENCING_POLICY_S* g_pstGeoFencingPolicy;
extern MDM_TIME_FENCING_POLICY_S* g_pstTimeFencingPolicy;

// Frees the table and zeroes the words (start-up of the module); the lock is
// left as it is.
void MDM_Geo_ResetPolicy(void);

// Parses the document into the policy: 0, or 2 (a key missing). The count
// (and its saved copy) changes only together with a newly installed table
// and is the number of fences read; response, cycle and the action bits
// keep what a partial parse set.
uint32_t MDM_ParseGeoPolicyFromXML(const char* xml);
// Installs the table (the caller holds the lock and sets the count): 0, or 2
// for a null table.
uint32_t MDM_UpdateGeoFencingPolicy(MDM_GEO_FENCE_S* table);
// Parses the stored document: 0 when it was read (whatever the parse gave),
// 1 when missing or unreadable.
uint32_t MDM_API_SetGeoPolicyFromCfg(void);
// The geo-fencing policy's action word ("GeoListHandle").
int32_t MDM_Geo_GetListHandle(void);

// The files by type and kind: 0/0 the geo policy (the only one used),
// 0/1, 1/0, 1/1 under the package folder's config.
// 0 with a new text (std::free) and its length; 1 missing or unreadable,
// 2 another type, 3 no memory.
uint32_t MDM_Fencing_GetPolicyFromFile(char** text, uint32_t* length, uint32_t type, uint32_t kind);
// Writes the text without its terminator; errors are only logged.
void MDM_Fencing_SavePolicyToFile(const char* text, uint32_t type, uint32_t kind);
// New 64-byte buffer (std::free) with the Base64 of the SHA-1, or null.
char* MDM_Fencing_PolicySHA1andBase64(const char* text, uint32_t length);

// ---- Coordinates ----
extern const double dChinaLoc[20][4];  // min lat, max lat, min lon, max lon
// 1 when the point lies in none of the boxes (bounds inclusive), else 0.
int MDM_OutOfChina(double latitude, double longitude);
double transformLat(double x, double y);
double transformLon(double x, double y);
// WGS-84 to GCJ-02; a point outside China is returned unchanged.
void transform(double latitude, double longitude, double* outLatitude, double* outLongitude);
double haversine_km(double lat1, double lon1, double lat2, double lon2);
// Decimal texts in, "%.6f" texts out into 32-byte buffers; a null argument
// does nothing.
void MDM_WSGtoGCJ(const char* latitude, const char* longitude, char* latitudeOut, char* longitudeOut);

// ---- Location words ----
// Why a fix was asked for; the platform's fix handler reads and clears them.
enum : uint32_t {
  MDM_GPS_FLAG_CHECK = 0x1,     // periodic location and fence check
  MDM_GPS_FLAG_GPSCHECK = 0x2,  // GPS check (permission notice)
  MDM_GPS_FLAG_INFO = 0x4,      // the screens' position request
  MDM_GPS_FLAG_REPORT = 0x8,    // the gateway's "ReportGPS"
};
extern std::atomic<uint32_t> g_ulGPSLocationFlag;
extern std::atomic<int64_t> g_ulGPSlocationTime;  // last location timer run
extern std::atomic<int64_t> g_ulCheckGPSTime;     // last GPS check
extern std::atomic<uint32_t> firstTimeCheck;      // 1 once the notice went out
extern std::atomic<uint32_t> Location_Message_Sended_WaitingResult;
extern std::atomic<uint32_t> Location_state_alreadySet;
extern std::atomic<char> g_cLoctionFlag;  // 1 outside every fence, 0 no position

uint32_t MDM_Get_Location_Flag(void);
uint32_t MDM_LocationFlagInit(void);  // clears the bits: 0
// Zeroes both timer stamps.
void MDM_Init_Check_GPS_Time(void);
// The reason of the last location violation: 1 outside, 0 no position.
char MDM_APP_GetLocationFlag(void);
