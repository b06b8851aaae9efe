// The core's log lines: tag "MAVLEN", then "[thread,line] =>" and the text.
#pragma once

#include <pthread.h>

#include "base/log/log_service.h"

#define MAVLEN_LOG(level, format, ...)                                                              \
  Orvanta_API_Service_WriteLog("MAVLEN", (level), "[%lu,%d] =>" format,                             \
                               static_cast<unsigned long>(pthread_self()), __LINE__ __VA_OPT__(, ) __VA_ARGS__)
