// The engine's start-up, called once by the app shell while launching, and
// its stop for tests.
#pragma once

#include <cstdint>

// The ten start-up steps in order; a failing step is logged and the start-up
// goes on. Returns the result of starting the installed-app refresh thread.
uint32_t MDM_API_IOSInit(void);
// For tests only: stops and joins every engine thread (up to 10 s) and frees
// the context, so that a test process can start the engine again. 0, or 1
// when a thread was still running at the bound.
uint32_t MDM_API_Shutdown(void);
