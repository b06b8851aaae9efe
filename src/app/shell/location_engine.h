// MdmLocationEngine: the LocationEngine IOSSupport's fixes reach by default,
// over the MDM engine's location functions and the saved gateway policy.
#pragma once

#include "app/shell/ios_support.h"

namespace orv::app::shell {

class MdmLocationEngine : public LocationEngine {
 public:
  // The process's one instance (stateless; kept for the process).
  static MdmLocationEngine& shared();

  void MDM_WSGtoGCJ(const char* latitude, const char* longitude, char* latitudeOut, char* longitudeOut) override;
  void MDM_CheckLocation(const char* longitude, const char* latitude) override;
  void MDM_App_Post_Location(uint32_t state, const char* longitude, const char* latitude) override;
  uint32_t MDM_Get_Location_Flag() override;
  uint32_t MDM_LocationFlagInit() override;
  void MDM_SendMessage(const char* text) override;
  uint32_t MDM_API_PushMsgCodeIntoQueueOrSendToUI(const char* text) override;
  uint32_t MDM_API_SetIllegalActStateAndTime(uint32_t type, uint32_t yes) override;
  uint32_t postLocationEn() override;
  uint32_t locationState() override;
  uint32_t geoFencingEn() override;
  uint32_t geoFenceCount() override;
  void setLastPosition(const char* latitude, const char* longitude) override;
  uint32_t Mavlen_API_SaveOrvantaPolicyCfg() override;
};

}  // namespace orv::app::shell
