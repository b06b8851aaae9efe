// What the violation files share among themselves.
#pragma once

#include <cstdint>
#include <string>

#include "mdm/violation/violation.h"

// The violation report with the rule type given (-1: the policy's word).
uint32_t MDM_Violation_SendOutOfLine(uint32_t type, MDM_VIOLATION_PARAM_S* record, int32_t ruleOverride);
// Both app lists back to their first report (state lock held).
void MDM_Violation_ResetThrottle(void);
// True while an enterprise Wi-Fi profile is installed.
bool MDM_Violation_WifiProfileInstalled(void);
// The path under the home folder.
std::string MDM_Violation_Home(const char* tail);
