// Crash capture: an uncaught exception or one of six fatal signals leaves a
// crash text file in the log folder ("<local time>-Orvanta_crash.txt"),
// then the process ends as it would have without the capture. The crash
// upload picks the files up on a later run.
//
// Owner: the process. The handlers are process-wide (platform CrashHooks):
// only a process entry that allows it installs them; elsewhere the install
// does nothing. The entry points run on the failing thread and hand the
// record to main; the file is written there (at once when the failing
// thread is main).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace orv::app {

extern const char* const UncaughtExceptionHandlerSignalExceptionName;
extern const char* const UncaughtExceptionHandlerSignalKey;
extern const char* const UncaughtExceptionHandlerAddressesKey;

// Crash events of this process so far; an entry point goes on only while
// its own increment leaves it at most 20.
extern std::atomic<std::int32_t> UncaughtExceptionCount;

// A crash: its name, reason, information dictionary and its own call-stack
// lines (none for the records the entry points build).
struct CrashRecord {
  std::string name;
  std::string reason;
  platform::Value userInfo = platform::Value::Dict{};
  std::optional<std::vector<std::string>> callStackSymbols;
};

class UncaughtExceptionHandler {
 public:
  // The calling thread's call-stack lines at positions 4 to 8.
  static std::vector<std::string> backtrace();
  // Writes the file, puts back the default handling and ends the process
  // with the record's signal, or as an uncaught exception does.
  [[noreturn]] void handleException(const CrashRecord& exception);
  // Builds the crash text and writes it into the log folder.
  void validateAndSaveCriticalApplicationData(const CrashRecord& exception);
};

// The uncaught-exception hook and the signal handler of the capture.
void HandleException(const CrashRecord& exception);
void SignalHandler(int signal);

// The hook and the handlers of SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS and
// SIGPIPE, in this order, when the process entry allowed it.
void InstallUncaughtExceptionHandler();
// Called by a process entry (the app, a test's child) before the launch.
void AllowCrashCapture();

// Documents/Orvanta/log (not made here).
std::string applicationDocumentsDirectory();

}  // namespace orv::app
