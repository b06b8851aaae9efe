// Log lines of the platform hooks and IOSSupport: module "MDM", each line
// "[thread,line] =>" and the text; the lines without that prefix go through
// WriteLogForNative (module "WORKSPACE").
#pragma once

#include "app/shell/channel.h"
#include "base/log/log_engine.h"
#include "base/log/log_service.h"

#define ORV_MDM_LOG(level, format, ...)                                                              \
  Orvanta_API_Service_WriteLog("MDM", (level), "[%lu,%d] =>" format, orv::log::ThreadId(), __LINE__ \
                               __VA_OPT__(, ) __VA_ARGS__)

#define ORV_NATIVE_LOG(level, ...) \
  orv::app::shell::WriteLogForNative::write("WORKSPACE", (level), __func__, __LINE__, __VA_ARGS__)
