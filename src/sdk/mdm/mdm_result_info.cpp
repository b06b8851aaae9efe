// Violation results with their localized descriptions.
#include "sdk/mdm/mdm_result_info.h"

#include "base/diagnose/log.h"
#include "sdk/product/net_status_manager.h"

namespace orv::sdk {

const std::array<const char*, 12>& SDKMdmCheckResultInfo::descriptionKeys() {
  // The position is the type number, so entries must keep their places: index 8 is the lock
  // password text and index 11 the location text. The constructor fills descriptionArray_ by the
  // same index.
  static const std::array<const char*, 12> keys = {
      "MDM_ROOT_LOG_INFO",
      "MDM_BLACKLIST_LOG_INFO",
      "MDM_WHITELIST_LOG_INFO",
      "MDM_SIM_CHANGED_LOG_INFO",
      "MDM_OSVER_LOG_INFO",
      "MDM_SSID_LOG_INFO",
      "",
      "",
      "MDM_LOCK_PASSWORD",
      "",
      "MDM_VIOLATION_MDM_CFG",
      "MDM_VIOLATION_LOCATION",
  };
  return keys;
}

// The order matters here too, as the position is the detail number: for type 11, 0 is the wrong
// area and 1 the failed location.
std::vector<const char*> SDKMdmCheckResultInfo::detailKeys(int32_t id) {
  if (id == 11) return {"MDM_VIOLATION_LOCATION_WRONG_AREA", "MDM_VIOLATION_LOCATION_FAILED"};
  return {};
}

// The texts are looked up once per object and kept, so later calls only pick from the two arrays.
SDKMdmCheckResultInfo::SDKMdmCheckResultInfo() {
  for (size_t i = 0; i < descriptionArray_.size(); ++i) {
    const char* key = descriptionKeys()[i];
    // A key without characters is not looked up, and its slot stays an empty string.
    if (*key != '\0') descriptionArray_[i] = valueForKey(key);
    for (const char* detail : detailKeys(static_cast<int32_t>(i))) {
      descriptionDetailArray_[i].push_back(valueForKey(detail));
    }
  }
}

// An id outside the table is still stored and returned by getId. Calling this again replaces a
// detail text set by refreshDescriptionWithType.
SDKMdmCheckResultInfo& SDKMdmCheckResultInfo::sdkMdmCheckResultInfo(int32_t id, int32_t policy) {
  resultId_ = id;
  policy_ = policy;
  description_ = id >= 0 && id < 12 ? descriptionArray_[static_cast<size_t>(id)] : std::string();
  TLOG(DIAG_LEVEL_DEBUG, "sdkmdm id : %d policy : %d description : %s", id, policy, description_.c_str());
  return *this;
}

int32_t SDKMdmCheckResultInfo::getId() const {
  TLOG(DIAG_LEVEL_DEBUG, "sdkmdm getId %d", resultId_);
  return resultId_;
}

int32_t SDKMdmCheckResultInfo::getPolicy() const {
  TLOG(DIAG_LEVEL_DEBUG, "sdkmdm getPolicy %d", policy_);
  return policy_;
}

bool SDKMdmCheckResultInfo::getViolationPolicy(uint32_t bit) const {
  // Shifting a 32-bit value by 32 or more is undefined, so such bits are answered first. For
  // policy 5 (binary 101), bits 0 and 2 give true and bit 1 gives false.
  if (bit >= 32) return false;
  return ((static_cast<uint32_t>(policy_) >> bit) & 1U) != 0;
}

std::string SDKMdmCheckResultInfo::getDescription() const {
  TLOG(DIAG_LEVEL_DEBUG, "sdkmdm getDescription %s", description_.c_str());
  return description_;
}

// Works on the type set before by sdkMdmCheckResultInfo. A failed lookup clears the type's general
// text instead of keeping it.
void SDKMdmCheckResultInfo::refreshDescriptionWithType(int32_t detail) {
  if (resultId_ < 0 || resultId_ >= 12) {
    TLOG(DIAG_LEVEL_ERR, "sdkmdm refreshDescription id <%d> is error.", resultId_);
    description_.clear();
    return;
  }
  const std::vector<std::string>& details = descriptionDetailArray_[static_cast<size_t>(resultId_)];
  // The negative test comes before the cast, which would turn -1 into a huge index. A type without
  // details has size 0, so every detail number ends here.
  if (detail < 0 || static_cast<size_t>(detail) >= details.size()) {
    TLOG(DIAG_LEVEL_ERR, "sdkmdm refreshDescription detailId <%d> is error,id:%d", detail, resultId_);
    description_.clear();
    return;
  }
  description_ = details[static_cast<size_t>(detail)];
}

}  // namespace orv::sdk
