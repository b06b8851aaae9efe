// Process hooks of the platform: the log sink, the one exit path and the
// report of platform misuse. Each reaches the installed runtime.
//
// Owner: any thread. The hooks themselves live in the Runtime (runtime.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orv::platform {

// Where the platform's log lines go (default: stderr). The app shell points
// it at the app-wide log service.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);
void logLine(std::string_view line);

// The one exit path: flushes the log sink and exits, unless an exit trap is
// set (tests), which records the status and returns.
void exitProcess(int status);

// What the platform would refuse (presenting while presenting, touching UI
// off main): fails the running test unless it expected it; logs otherwise.
void reportMisuse(std::string_view text);

}  // namespace orv::platform
