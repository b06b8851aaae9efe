// Log lines of the workspace core's C functions: the app-wide log service with
// the core's tags and the "[thread,line] =>" prefix. The format passed in
// carries that prefix itself, so every line reads as written at the call.
#pragma once

#include "base/log/log_engine.h"
#include "base/log/log_service.h"

// "[%lu,%d] =>..." lines: thread id and source line are filled in.
#define ORV_CORE_LOG(tag, level, format, ...) \
  Orvanta_API_Service_WriteLog((tag), (level), format, orv::log::ThreadId(), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "[%lu,%d] [%s] =>..." lines: thread id, source line and function name.
#define ORV_CORE_FLOG(tag, level, format, ...)                                                  \
  Orvanta_API_Service_WriteLog((tag), (level), format, orv::log::ThreadId(), __LINE__, __func__ \
                               __VA_OPT__(, ) __VA_ARGS__)
