// Certificate provisioning, the security files and the Wi-Fi and
// configuration-profile provisioning.
#pragma once

#include <cstdint>
#include <string>

// The Wi-Fi profile's UUID: the workspace UUID when it has more than 9
// characters, else the device id.
std::string MDM_GetUUIDForWifi(void);

// ---- Built by later work (pending.cpp until then) ----
// 1 browser, 0 MDM, another deploy type of the gateway's reply, or 1024 when
// nothing is known.
uint32_t MDM_GetWifiInstallType(void);
// Removes a file under the standard directory (path relative to it): 0, or 1.
uint32_t MDM_DeleteSecurityFile(const char* relativePath);
// Sends the Wi-Fi result notice for 0 or 1; other values are refused.
void MDM_NoticeWifiResult(uint32_t result);
// Hands a profile to the gateway for installation: 0 accepted, 1 otherwise.
uint32_t MDM_PostProfileToInstall(const char* profile, uint32_t type);
