// Crash capture (owner: the process; see crash_capture.h).
#include "app/notice/crash_capture.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/login/login_setting.h"
#include "app/notice/notice_priv.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "platform/bundle.h"
#include "platform/crash_hooks.h"
#include "platform/main_queue.h"
#include "platform/text.h"

namespace orv::app {

const char* const UncaughtExceptionHandlerSignalExceptionName = "UncaughtExceptionHandlerSignalExceptionName";
const char* const UncaughtExceptionHandlerSignalKey = "UncaughtExceptionHandlerSignalKey";
const char* const UncaughtExceptionHandlerAddressesKey = "UncaughtExceptionHandlerAddressesKey";

std::atomic<std::int32_t> UncaughtExceptionCount{0};

namespace {

using notice_priv::L;
using platform::Value;

constexpr std::int32_t kUncaughtExceptionMaximum = 20;
constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE};
// How long a failing thread other than main waits for main to take the
// record before it writes the file itself (real time: main may be blocked,
// or waiting for the failing thread).
constexpr auto kHandOffWait = std::chrono::seconds(2);

std::atomic<bool> g_allowed{false};

Value LinesValue(const std::vector<std::string>& lines) {
  Value::Array items;
  for (const auto& line : lines) items.emplace_back(line);
  return Value(std::move(items));
}

// The platform's printed form of a value; "(null)" for none.
std::string Printed(const Value& value) { return value.isNull() ? "(null)" : value.description(); }

// "Signal %d was raised." as the tables translate it, filled with the
// number; only "%d" is filled, whatever else the text holds.
std::string SignalReason(int signal) {
  std::string format = L("Signal %d was raised.");
  const auto at = format.find("%d");
  if (at != std::string::npos) format.replace(at, 2, std::to_string(signal));
  return format;
}

// Runs the record's handling on main and never returns when it ran; on
// main itself at once. Main gets a bounded time to take it.
void HandOff(const CrashRecord& record) {
  auto& main = platform::MainQueue::shared();
  if (main.isMainThread()) UncaughtExceptionHandler().handleException(record);
  auto claimed = std::make_shared<std::atomic<bool>>(false);
  main.post([claimed, record] {
    if (!claimed->exchange(true)) UncaughtExceptionHandler().handleException(record);
  });
  const auto deadline = std::chrono::steady_clock::now() + kHandOffWait;
  while (!claimed->load() && std::chrono::steady_clock::now() < deadline) {
    const timespec tick{0, 10'000'000};
    ::nanosleep(&tick, nullptr);
  }
  if (!claimed->exchange(true)) UncaughtExceptionHandler().handleException(record);
  // Main took it and ends the process.
  for (;;) ::pause();
}

}  // namespace

std::string applicationDocumentsDirectory() { return shell::IOSSupport::getStandDirectory() + "/Orvanta/log"; }

std::vector<std::string> UncaughtExceptionHandler::backtrace() {
  const auto lines = platform::CrashHooks::backtraceLines(128);
  std::vector<std::string> kept;
  for (std::size_t i = 4; i < lines.size() && i < 4 + 5; ++i) kept.push_back(lines[i]);
  return kept;
}

void UncaughtExceptionHandler::validateAndSaveCriticalApplicationData(const CrashRecord& exception) {
  const auto now = std::chrono::system_clock::now();
  const std::string time = platform::formatLocalDate(now, "yyyy/MM/dd HH:mm");
  Value::Array frames;
  const auto lines = platform::CrashHooks::backtraceLines(20);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "Crash %zu -- ", i);
    frames.emplace_back(head + lines[i]);
    ORV_NATIVE_LOG(1, "%s", frames.back().asString().c_str());
  }
  const auto settings = LoginSetting::shared();
  auto setting = [&](const char* key) {
    const Value v = settings ? settings->getSettingWithKey(key, Value("")) : Value("");
    return v.asString();
  };
  std::string gateway = setting("internetAddress");
  if (gateway.empty()) gateway = setting("intranetAddress");
  const std::string userName = setting("userName");
  const std::string device = L("DIAGNOSE_DEV_device_type") + shell::IOSSupport::getMachineType();
  const std::string system = L("DIAGNOSE_DEV_operating_system") + "iOS " + shell::IOSSupport::getSystemVersion();
  const Value build = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
  const std::string version =
      L("DIAGNOSE_DEV_app_version") + (build.isNull() ? std::string("(null)") : build.asString());
  std::string symbols = "(null)";
  if (exception.callStackSymbols) {
    symbols.clear();
    for (std::size_t i = 0; i < exception.callStackSymbols->size(); ++i) {
      symbols += (i ? "\n" : "") + (*exception.callStackSymbols)[i];
    }
  }
  const Value addresses = exception.userInfo[UncaughtExceptionHandlerAddressesKey];
  const std::string text =
      "--------Unhandled exception---------\nuserName: " + userName + "\n" + device + "\n" + system + "\n" + version +
      "\ngatewayUrl: " + gateway + "\nname: " + exception.name + "\ntime: " + time + "\nreason: " + exception.reason +
      "\n" + Printed(Value(std::move(frames))) + "\n" + Printed(addresses) + "\ncallStackSymbols:\n" + symbols;
  ORV_NATIVE_LOG(1, "Crash:\n%s\n", text.c_str());
  const std::string path = applicationDocumentsDirectory() + "/" +
                           platform::formatLocalDate(now, "yyyy-MM-dd-HH-mm-ss") + "-Orvanta_crash.txt";
  // Written aside, then moved into place: a reader never sees half a file.
  const std::string aside = path + ".tmp";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(aside, ec);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(aside, path, ec);
  if (ec) std::filesystem::remove(aside, ec);
}

void UncaughtExceptionHandler::handleException(const CrashRecord& exception) {
  validateAndSaveCriticalApplicationData(exception);
  platform::CrashHooks::restoreDefaults();
  if (exception.name == UncaughtExceptionHandlerSignalExceptionName) {
    const Value number = exception.userInfo[UncaughtExceptionHandlerSignalKey];
    const int signal = static_cast<int>(number.asInt());
    // The signal is blocked on a thread handling it: let it act here.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::kill(::getpid(), signal);
    ::raise(signal);
    ::_exit(128 + signal);
  }
  // With no hook left the runtime ends the process as for any uncaught
  // exception.
  std::abort();
}

void HandleException(const CrashRecord& exception) {
  if (UncaughtExceptionCount.fetch_add(1) + 1 > kUncaughtExceptionMaximum) return;
  const auto lines = UncaughtExceptionHandler::backtrace();
  Value::Dict info = exception.userInfo.asDict();
  info[UncaughtExceptionHandlerAddressesKey] = LinesValue(lines);
  HandOff({exception.name, exception.reason, Value(std::move(info)), std::nullopt});
}

void SignalHandler(int signal) {
  if (UncaughtExceptionCount.fetch_add(1) + 1 > kUncaughtExceptionMaximum) return;
  Value::Dict info;
  info[UncaughtExceptionHandlerSignalKey] = Value(signal);
  info[UncaughtExceptionHandlerAddressesKey] = LinesValue(UncaughtExceptionHandler::backtrace());
  HandOff({UncaughtExceptionHandlerSignalExceptionName, SignalReason(signal), Value(std::move(info)), std::nullopt});
}

void InstallUncaughtExceptionHandler() {
  if (!g_allowed.load()) return;
  platform::CrashHooks::install(std::vector<int>(std::begin(kSignals), std::end(kSignals)),
                                [](const platform::CrashReport& report) {
                                  if (report.kind == platform::CrashReport::Kind::kException) {
                                    HandleException({report.name, report.reason, Value::Dict{}, std::nullopt});
                                  } else {
                                    SignalHandler(report.signal);
                                  }
                                });
}

void AllowCrashCapture() { g_allowed.store(true); }

}  // namespace orv::app
