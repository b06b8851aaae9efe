// The monitor loop and the command execution.
#pragma once

#include <cstdint>

// Command tables, violation tables, notice queue, saved violation state and
// the monitor thread: 0, or 1.
uint32_t MDM_Monitor_Init(void);
