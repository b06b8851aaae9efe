// Log lines of the platform hooks, IOSSupport and the screens: module "MDM",
// each line "[thread,line] =>" and the text; the lines without that prefix go
// through WriteLogForNative (module "WORKSPACE"). An absent text prints as
// "(null)".
#pragma once

#include <optional>
#include <string>

#include "app/shell/channel.h"
#include "base/log/log_engine.h"
#include "base/log/log_service.h"

#define ORV_MDM_LOG(level, format, ...)                                                              \
  Orvanta_API_Service_WriteLog("MDM", (level), "[%lu,%d] =>" format, orv::log::ThreadId(), __LINE__ \
                               __VA_OPT__(, ) __VA_ARGS__)

#define ORV_NATIVE_LOG(level, ...) \
  orv::app::shell::WriteLogForNative::write("WORKSPACE", (level), __func__, __LINE__, __VA_ARGS__)

namespace orv::app {

// An optional text as the log lines print it: "(null)" when absent.
inline const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : "(null)"; }

}  // namespace orv::app
