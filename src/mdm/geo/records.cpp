// The policy record and the location words.
#include <cstdlib>

#include "mdm/common/common.h"
#include "mdm/geo/geo.h"

namespace {
// Holds the process-wide policy records and location words, which start zeroed, so there is no
// fence table until a parse installs one. The words are atomics and are read here without the
// policy lock.
MDM_GEO_FENCING_POLICY_S g_stGeoFencingPolicy;
MDM_TIME_FENCING_POLICY_S g_stTimeFencingPolicy;
}  // namespace

MDM_GEO_FENCING_POLICY_S* g_pstGeoFencingPolicy = &g_stGeoFencingPolicy;
MDM_TIME_FENCING_POLICY_S* g_pstTimeFencingPolicy = &g_stTimeFencingPolicy;

std::atomic<uint32_t> g_ulGPSLocationFlag{0};
std::atomic<int64_t> g_ulGPSlocationTime{0};
std::atomic<int64_t> g_ulCheckGPSTime{0};
std::atomic<uint32_t> firstTimeCheck{0};
std::atomic<uint32_t> Location_Message_Sended_WaitingResult{0};
std::atomic<uint32_t> Location_state_alreadySet{0};
std::atomic<char> g_cLoctionFlag{0};

// Does not take the lock, so no other thread may be using the table. The pointer is cleared after
// the free, so a second reset frees null.
void MDM_Geo_ResetPolicy(void) {
  MDM_GEO_FENCING_POLICY_S& p = *g_pstGeoFencingPolicy;
  std::free(p.pstFence);
  p.pstFence = nullptr;
  p.lGeoListHandle.store(0);
  p.ulResponse.store(0);
  p.ulCycle.store(0);
  p.ulCount.store(0);
}

int32_t MDM_Geo_GetListHandle(void) { return g_pstGeoFencingPolicy->lGeoListHandle.load(); }

uint32_t MDM_Get_Location_Flag(void) { return g_ulGPSLocationFlag.load(); }

uint32_t MDM_LocationFlagInit(void) {
  g_ulGPSLocationFlag.store(0);
  return 0;
}

// Each policy parse calls this first, even for a null document.
void MDM_Init_Check_GPS_Time(void) {
  g_ulGPSlocationTime.store(0);
  g_ulCheckGPSTime.store(0);
}

char MDM_APP_GetLocationFlag(void) { return g_cLoctionFlag.load(); }
