// One violation as the application's delegate receives it: its type, its
// action bits and a description in the user's language.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::sdk {

class SDKMdmCheckResultInfo {
 public:
  // Looks the descriptions of every type up (the SDK's localized texts).
  SDKMdmCheckResultInfo();
  // Sets type and actions; the description becomes the type's (empty for a
  // type outside 0 to 11).
  SDKMdmCheckResultInfo& sdkMdmCheckResultInfo(int32_t id, int32_t policy);
  int32_t getId() const;
  int32_t getPolicy() const;
  // Whether action bit `bit` is set (false from bit 32 on).
  bool getViolationPolicy(uint32_t bit) const;
  std::string getDescription() const;
  // The description of detail `detail` of the type (only the location type
  // has details); empty, with a log line, for anything else.
  void refreshDescriptionWithType(int32_t detail);

  // Description keys by type, and the detail keys of each type.
  static const std::array<const char*, 12>& descriptionKeys();
  static std::vector<const char*> detailKeys(int32_t id);

 private:
  int32_t resultId_ = 0;
  int32_t policy_ = 0;
  std::string description_;
  std::array<std::string, 12> descriptionArray_;
  std::array<std::vector<std::string>, 12> descriptionDetailArray_;
};

}  // namespace orv::sdk
