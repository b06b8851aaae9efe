// The app shell's implementations of the cores' platform hooks (the VOS_*
// functions of workbench/shell/shell.h), over IOSSupport: every hook of the
// four tables, with their results, failure values and log lines (module
// "MDM"). Installed at launch, and by test fixtures, into the core's table.
//
// Owner: any thread; the hooks hold no state but the shared IOSSupport
// instance of the location fixes. Texts a hook returns directly (the
// Documents folder, the app size, a platform value) are per-thread copies
// valid until that hook's next call on the thread.
#pragma once

#include <string>

#include "workbench/shell/shell.h"

namespace orv::app::shell {

// `base` with every hook entry filled (the channel's entries and the Wi-Fi
// name are left as `base` has them): hookEntries(channelEntries()) is the
// whole table the launch installs.
ORVANTA_SHELL_FUNCS_S hookEntries(ORVANTA_SHELL_FUNCS_S base = {});

// The paths the jailbreak probe looks at below the root: files and links
// (not followed), then the system folders that must be plain folders.
extern const char* const kRootProbeFiles[12];
extern const char* const kRootProbeFolders[6];

// The jailbreak probe behind VOS_MDM_GetRootState, under `root` (the
// sandbox's fake root): 1 jailbroken, 0 not.
uint32_t probeRootState(const std::string& root);

}  // namespace orv::app::shell
