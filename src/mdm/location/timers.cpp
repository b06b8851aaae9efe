// The location notice, the location and GPS timers, the GPS requests and the
// reset at logout.
#include <cstdlib>
#include <mutex>

#include "mdm/common/common.h"
#include "mdm/context/context.h"
#include "mdm/geo/geo.h"
#include "mdm/location/location.h"
#include "mdm/violation/violation.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/device/device.h"
#include "workbench/login/login.h"
#include "workbench/policy/policy.h"
#include "workbench/shell/shell.h"

namespace {

// Decides when the device is asked for a position and keeps the flags that pace those requests.
// The location timer goes through its gates and the notice, then hands over to PeriodicFix, which
// waits for the period and chooses between a fix, a missing-position check and nothing. Requests
// meet in RequestFix, which waits for the outstanding one and then sets its own bit in a shared
// word. The GPS timer keeps a separate period. The reset at logout puts flags, switches and fences
// back, so the next login starts with the first-round step again.
constexpr uint32_t kGpsWaitSteps = 10;
constexpr uint32_t kGpsWaitStepMs = 1000;

MAVLEN_POLICY_CFG_SAVE_S& Saved() { return g_stMavlenPolicyCfgSave; }

// The location switches of the saved policy, read under the lock the policy
// parse and the tag requests write them under.
struct LocationSwitches {
  bool post = false;
  uint32_t consent = 0;
  uint32_t fences = 0;
  uint32_t noticeState = 0;  // 1 while the location notice waits for the user
};

LocationSwitches ReadSwitches() {
  std::lock_guard parse(g_mtMavlenPolicyParse);
  // The values are filled in by position, so their order must follow the fields of
  // LocationSwitches. One lock covers them, so they belong to the same policy.
  return {Saved().ulPostLocationEn != 0, Saved().ulLocationState, Saved().ulGeoFenceNum, Saved().ulLocSendMesState};
}

// Asks for one fix with the request's bit, after the outstanding one ended
// (or 10 s passed).
uint32_t RequestFix(uint32_t bit) {
  // The wait must come before the bit is set: it ends when the word is 0, so a request that set
  // its bit first would wait for itself.
  MDM_WaitForGetGps();
  // Adding the bit keeps those of a request still pending after the wait ran out.
  g_ulGPSLocationFlag.fetch_or(bit);
  return VOS_MDM_GetGPS();
}

// Steps 5 to 7 of the location timer: the period, then the fix or the
// missing-position check.
uint32_t PeriodicFix() {
  MDM_GEO_FENCING_POLICY_S& p = *g_pstGeoFencingPolicy;
  const uint32_t cycle = p.ulCycle.load();
  const int64_t now = MDM_Clock_Now();
  // The period is in minutes: with a cycle of 5, 299 seconds is too early and 300 is due. Widening
  // before the multiplication keeps a large cycle from overflowing 32 bits.
  if (cycle == 0 || now - g_ulGPSlocationTime.load() < static_cast<int64_t>(cycle) * 60) return 0;
  // Stamped before the outcome is known, so a round that ends up asking for nothing still uses up
  // the period.
  g_ulGPSlocationTime.store(now);
  if (const LocationSwitches on = ReadSwitches(); on.post) {
    const uint32_t consent = on.consent;
    if (consent == 1) {
      // The request may wait ten seconds for an earlier one, so it gets its own thread and the
      // timer goes on.
      if (!MDM_Thread_Start("mdm location agree", [] { MDM_App_Location_Agree(); })) {
        MDM_LOG(ORVANTA_LOG_ERR, "MDM_Locataion_Timer, the GPS request thread did not start");
      }
      return 0;
    }
    if (consent != 0) return 0;
    if (p.ulResponse.load() != 0) {
      // These texts read as 0 and 0, which takes the fence check's no-position branch and raises
      // the violation with reason 0.
      MDM_CheckLocation("0.0", "0.0");
      return 0;
    }
  }
  // Reached with reporting off, or with consent 0 and no response set. This request runs on the
  // caller's thread, including its wait.
  if (p.ulCount.load() > 0) return MDM_App_Location_Agree();
  return 0;
}

}  // namespace

void MDM_APP_Location_Init(void) {
  MDM_GEO_FENCING_POLICY_S& p = *g_pstGeoFencingPolicy;
  if (p.ulCycle.load() == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_APP_Location_Init, the location period is 0");
    return;
  }
  if (g_eOrvanta_Status.load() != ORVANTA_STATUS_IN_WORKSPACE) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_APP_Location_Init, not in the workspace");
    return;
  }
  MDM_API_PushMsgCodeIntoQueueOrSendToUI(p.ulResponse.load() != 0
                                             ? "{\"msgCode\":\"location\",\"state\":1,\"mode\":\"1\"}"
                                             : "{\"msgCode\":\"location\",\"state\":1,\"mode\":\"0\"}");
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    Saved().ulLocSendMesState = 1;
  }
  g_ulLocation_Rail_Change.store(1);
  // While this is 1, the location timer stops early if reporting is on. The saved notice state set
  // above holds it back in the same way.
  Location_Message_Sended_WaitingResult.store(1);
}

void MDM_Locataion_Timer(void) {
  if (Saved().ulMdmEnable == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "the mdm is not enabled!");
    return;
  }
  MDM_GEO_FENCING_POLICY_S& p = *g_pstGeoFencingPolicy;
  const LocationSwitches on = ReadSwitches();
  const bool post = on.post;
  if (!post && p.ulCount.load() == 0) return;
  const uint32_t status = g_eOrvanta_Status.load();
  if (status == 1 || status == 2) return;
  // These gates concern the report only. With reporting off and fences present, the timer goes
  // straight to the periodic fix.
  if (post) {
    if (Location_Message_Sended_WaitingResult.load() == 1) return;
    // Tested before the first-round mark is set, because the notice is not shown for a period of 0
    // and the mark would use up its turn.
    if (p.ulCycle.load() == 0) return;
    if (firstTimeCheck.load() == 0) {
      MDM_APP_Location_Init();
      firstTimeCheck.store(1);
      return;
    }
    if (on.noticeState == 1) return;
  }
  PeriodicFix();
}

// Skips the notice and status gates of the foreground timer but shares its time stamp, so
// whichever timer comes first uses the period.
uint32_t MDM_Locataion_Timer_ForIOSBACK(void) {
  if (Saved().ulMdmEnable == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "the mdm is not enabled!");
    return 0;
  }
  return PeriodicFix();
}

uint32_t MDM_App_Location_Agree(void) { return RequestFix(MDM_GPS_FLAG_CHECK); }

void MDM_WaitForGetGps(void) {
  for (uint32_t i = 0; i < kGpsWaitSteps && g_ulGPSLocationFlag.load() != 0; ++i) {
    // An interrupted sleep only ends the wait. The caller gets no result and goes ahead with its
    // request.
    if (!MDM_Clock_SleepMs(kGpsWaitStepMs)) return;
  }
  if (g_ulGPSLocationFlag.load() != 0) MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_WaitForGetGps, going ahead after 10 s");
}

void MDM_Check_GPS_Timer(void) {
  int32_t minutes = 10;
  if (MDM_POLICY_S* policy = g_pstSCMDMPolicyCur.load(); policy != nullptr) {
    MdmLock lock(&policy->stLock);
    minutes = policy->lIllegalActCheckTime;
  }
  const int64_t now = MDM_Clock_Now();
  if (now - g_ulCheckGPSTime.load() < static_cast<int64_t>(minutes) * 60) return;
  if (g_eOrvanta_Status.load() != ORVANTA_STATUS_IN_WORKSPACE) return;
  if (Saved().ulMdmEnable == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_Check_GPS_Timer, the mdm is not enabled!");
    return;
  }
  const LocationSwitches on = ReadSwitches();
  const bool post = on.post;
  if (!post && on.fences == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "MDM_Check_GPS_Timer, no location report and no fences");
    return;
  }
  if (post && Location_state_alreadySet.load() == 0) {
    MDM_LOG(ORVANTA_LOG_NOTICE, "Location_state_alreadySet == 0");
    return;
  }
  // Stamped only after all gates have passed, so a check held back by one of them stays due and
  // runs in the first round that gets through.
  g_ulCheckGPSTime.store(now);
  MDM_APP_CHECK_GPS(1);
}

uint32_t MDM_APP_CHECK_GPS(uint32_t notify) {
  // Starts at 0, so a query that leaves it unset counts as location services being off.
  uint32_t on = 0;
  MDM_Check_GPSLocation(&on);
  if (on == 1) {
    RequestFix(MDM_GPS_FLAG_GPSCHECK);
    return 0;
  }
  if (notify != 0) MDM_API_PushMsgCodeIntoQueueOrSendToUI("{\"msgCode\":\"gpscheck\",\"state\":1}");
  return 1;
}

uint32_t MDM_Check_GPSLocation(uint32_t* state) { return VOS_MDM_GetGpsEnableState(state); }

void MDM_Thread_Get_GPS_INFO(void) {
  uint32_t on = 0;
  MDM_Check_GPSLocation(&on);
  if (on == 1) {
    RequestFix(MDM_GPS_FLAG_INFO);
  } else {
    MDM_SendMessage("{\"msgCode\":\"gpsinfo\",\"state\":0,\"errnum\":\"0\"}");
  }
  Mavlen_API_SafeExitThread();
}

// The parse lock and the fence lock are taken in turn and never nested, so the reset sets no order
// between them.
void MDM_APP_Location_ResetFlags(void) {
  MDM_GEO_FENCING_POLICY_S& p = *g_pstGeoFencingPolicy;
  Location_state_alreadySet.store(0);
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    Saved().ulPostLocationEn = 0;
  }
  Location_Message_Sended_WaitingResult.store(0);
  {
    // No fences: the count and an empty table together.
    MdmLock lock(&p.stLock);
    if (auto* empty = static_cast<MDM_GEO_FENCE_S*>(std::calloc(1, sizeof(MDM_GEO_FENCE_S))); empty != nullptr) {
      MDM_UpdateGeoFencingPolicy(empty);
    }
    // Set even when the empty table could not be allocated: readers are bounded by the count, so
    // an old table left in place is no longer walked.
    p.ulCount.store(0);
  }
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    Saved().ulGeoFenceNum = 0;
    Saved().ulGeoFencingEn = 0;
    // Neither 0 nor 1, so PeriodicFix asks for nothing if reporting is switched on before a new
    // consent state arrives.
    Saved().ulLocationState = 3;
  }
  firstTimeCheck.store(0);
  g_ulGPSLocationFlag.store(0);
}
