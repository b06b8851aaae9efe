// The user's details as the key space keeps them after a login.
#include <cstdlib>

#include "base/diagnose/log.h"
#include "sdk/gateway/login/login_param.h"
#include "sdk/gateway/login/login_priv.h"

int Orvanta_CpUserInfoFromKeyspace(const char* userName, ORVANTA_USER_INFO_S* info) {
  if (orv::login::IsEmpty(userName) || info == nullptr) return 1;
  const struct {
    const char* key;
    char** slot;
  } items[] = {
      {"account", &info->pcAccount},
      {"orgcode", &info->pcOrgcode},
      {"orgname", &info->pcOrgname},
      {"cardid", &info->pcCardid},
      {"fullName", &info->pcFullName},
      {"position", &info->pcPosition},
      {"mobilePhoneNumber", &info->pcMobilePhoneNumber},
      {"memberOf", &info->pcMemberOf},
      {"descriptionOf", &info->pcDescriptionOf},
      {"ssiAuth", &info->pcSsiAuth},
      {"ssiSign", &info->pcSsiSign},
      {"keyTicket", &info->pcKeyTicket},
      {"keyServiceTicket", &info->pcKeyServiceTicket},
  };
  for (const auto& item : items) {
    char* value = nullptr;
    // A missing item (read as an empty text) leaves the field as it is.
    if (KeySpace_API_GetExtUserInfo(userName, item.key, &value) == 0 && !orv::login::IsEmpty(value)) {
      orv::login::FreeText(*item.slot);
      *item.slot = value;
    } else {
      std::free(value);
    }
  }
  return 0;
}
