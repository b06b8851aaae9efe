#include "mdm/geo/geo.h"

namespace {
MDM_GEO_FENCING_POLICY_S g_stGeoFencingPolicy;
MDM_TIME_FENCING_POLICY_S g_stTimeFencingPolicy;
}  // namespace

MDM_GEO_FENCING_POLICY_S* g_pstGeoFencingPolicy = &g_stGeoFencingPolicy;
MDM_TIME_FENCING_POLICY_S* g_pstTimeFencingPolicy = &g_stTimeFencingPolicy;
