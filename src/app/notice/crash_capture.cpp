// Crash capture (owner: the process; see crash_capture.h).
//
// The storage of the crashing path is file-level and fixed: the prepared
// texts are written at install before the handlers are set, the settings
// copy by main between its turns (two slots, the current one named by an
// atomic index), the event by the thread that claims it (its state moves
// free → filling → posted → taken, each step one atomic exchange).
#include "app/notice/crash_capture.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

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

enum CrashState : int { kFree, kFilling, kPosted, kTaken, kTakenByMain };

struct CrashEvent {
  std::atomic<int> state{kFree};
  bool isSignal = false;
  int signal = 0;
  char name[256] = {};
  char reason[4096] = {};
  void* frames[5] = {};  // the failing thread's, positions 4 to 8
  int frameCount = 0;
};

namespace {

using notice_priv::L;
using Context = UncaughtExceptionHandler::Context;

constexpr std::int32_t kUncaughtExceptionMaximum = 20;
constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE};
// How long a failing thread other than main waits for main to take the
// record before it writes the file itself (real time: main may be blocked,
// or waiting for the failing thread).
constexpr long kHandOffWaitNs = 2'000'000'000;
constexpr int kFrameLines = 20;  // the crash file's frame lines of the writing thread
constexpr std::size_t kTextSize = 128 * 1024;
constexpr std::size_t kLineSize = 2048;  // one frame's line, cut beyond

std::atomic<bool> g_allowed{false};

// A text on fixed storage, cut at its capacity, always NUL-ended.
class Text {
 public:
  Text(char* data, std::size_t capacity) : data_(data), capacity_(capacity) { data_[0] = 0; }
  void add(std::string_view s) {
    for (const char c : s) put(c);
  }
  // Zero-padded to `width` digits.
  void addNumber(long long v, int width = 1) {
    char digits[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) put('-');
    for (int i = n; i < width; ++i) put('0');
    while (n > 0) put(digits[--n]);
  }
  // A list entry as the platform prints a text inside a collection: bare
  // when only ASCII letters and digits, else quoted with \" \\ \n \t and
  // \Uxxxx (UTF-16 units) escapes.
  void addQuoted(std::string_view s) {
    bool bare = !s.empty();
    for (const unsigned char c : s)
      bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (bare) return add(s);
    put('"');
    for (std::size_t i = 0; i < s.size();) {
      // A broken sequence is U+FFFD for its first byte.
      long cp = platform::decodeUtf8(s, i);
      if (cp < 0) cp = 0xFFFD;
      if (cp == '"' || cp == '\\') {
        put('\\');
        put(static_cast<char>(cp));
      } else if (cp == '\n') {
        add("\\n");
      } else if (cp == '\t') {
        add("\\t");
      } else if (cp < 0x80) {
        put(static_cast<char>(cp));
      } else if (cp >= 0x10000) {
        addUnit(0xD800 + ((cp - 0x10000) >> 10));
        addUnit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        addUnit(cp);
      }
    }
    put('"');
  }
  std::string_view view() const { return {data_, length_}; }
  const char* c_str() const { return data_; }

 private:
  void put(char c) {
    if (length_ + 1 >= capacity_) return;
    data_[length_++] = c;
    data_[length_] = 0;
  }
  void addUnit(long unit) {
    add("\\U");
    for (int shift = 12; shift >= 0; shift -= 4) put("0123456789abcdef"[(unit >> shift) & 0xF]);
  }

  char* data_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

void CopyText(char* out, std::size_t size, std::string_view s) {
  Text text(out, size);
  text.add(s);
}

// The process's UTC offsets from install on: localtime() takes the time
// zone's lock, so the changes of the next year or so are found at install
// (a day's step, then the second by halving).
struct Zone {
  static constexpr int kMax = 8;
  long long from[kMax] = {};
  long offset[kMax] = {};
  int count = 0;

  static long offsetAt(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
  }
  void prepare(time_t now) {
    from[0] = LLONG_MIN;
    offset[0] = offsetAt(now);
    count = 1;
    time_t t = now;
    for (int day = 0; day < 400 && count < kMax; ++day) {
      const time_t next = t + 86400;
      const long o = offsetAt(next);
      if (o != offset[count - 1]) {
        time_t lo = t, hi = next;
        while (hi - lo > 1) {
          const time_t mid = lo + (hi - lo) / 2;
          (offsetAt(mid) == offset[count - 1] ? lo : hi) = mid;
        }
        from[count] = hi;
        offset[count++] = o;
      }
      t = next;
    }
  }
  long at(long long t) const {
    long o = offset[0];
    for (int i = 1; i < count; ++i)
      if (t >= from[i]) o = offset[i];
    return o;
  }
};

struct Stamp {
  long long year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Local calendar fields of `t` (days to civil date: the proleptic
// Gregorian calendar in 400-year eras).
Stamp LocalStamp(const Zone& zone, long long t) {
  t += zone.at(t);
  long long days = t / 86400, rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  Stamp s;
  s.hour = static_cast<int>(rest / 3600);
  s.minute = static_cast<int>(rest % 3600 / 60);
  s.second = static_cast<int>(rest % 60);
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  s.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  s.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  s.year = yoe + era * 400 + (s.month <= 2 ? 1 : 0);
  return s;
}

// Made at install, read-only once the handlers are set.
struct Prepared {
  char folder[4096] = {};
  char device[1024] = {};
  char system[1024] = {};
  char version[1024] = {};
  char signalReason[512] = {};  // "Signal %d was raised." as translated
  Zone zone;
};
Prepared g_prepared;

// User name and gateway as main last saw them.
struct SettingsCopy {
  char userName[512] = {};
  char gateway[1024] = {};
};
SettingsCopy g_settings[2];
std::atomic<int> g_settingsCurrent{0};

CrashEvent g_event;
char g_crashingText[kTextSize];
char g_mainText[kTextSize];
sem_t g_relay;
// Main's thread, when the install ran on it (the process entry's launch).
pthread_t g_mainThread;
bool g_hasMainThread = false;

// The live settings (main only): a missing, null or empty value is "".
struct LiveSettings {
  std::string_view userName, gateway;
};
LiveSettings ReadLive() {
  LiveSettings live;
  LoginSetting* settings = LoginSetting::existing();
  if (!settings) return live;
  const auto& dict = settings->getSetting();
  auto text = [&](std::string_view key) -> std::string_view {
    const auto it = dict.find(key);
    return it == dict.end() ? std::string_view() : std::string_view(it->second.asString());
  };
  live.userName = text("userName");
  live.gateway = text("internetAddress");
  if (live.gateway.empty()) live.gateway = text("intranetAddress");
  return live;
}

// After each of main's turns: a changed user name or gateway goes into the
// slot not in use, which then becomes the current one.
void RefreshSettings() {
  const LiveSettings live = ReadLive();
  const SettingsCopy& current = g_settings[g_settingsCurrent.load()];
  if (live.userName == current.userName && live.gateway == current.gateway) return;
  SettingsCopy& next = g_settings[1 - g_settingsCurrent.load()];
  CopyText(next.userName, sizeof next.userName, live.userName);
  CopyText(next.gateway, sizeof next.gateway, live.gateway);
  g_settingsCurrent.store(1 - g_settingsCurrent.load());
}

// A list of symbol lines in the platform's printed form.
template <class Entry>
void AddList(Text& text, int count, Entry&& entry) {
  text.add("(\n");
  char line[kLineSize];
  for (int i = 0; i < count; ++i) {
    text.add("    ");
    text.addQuoted(entry(i, line));
    text.add(i + 1 < count ? ",\n" : "\n");
  }
  text.add(")");
}

void Compose(const CrashEvent& e, Context context, const Stamp& when, Text& text) {
  const bool onMain = context == Context::kMainTurn;
  LiveSettings live;
  std::string_view userName, gateway;
  if (onMain) {
    live = ReadLive();
    userName = live.userName;
    gateway = live.gateway;
  } else {
    const SettingsCopy& copy = g_settings[g_settingsCurrent.load()];
    userName = copy.userName;
    gateway = copy.gateway;
  }
  text.add("--------Unhandled exception---------\nuserName: ");
  text.add(userName);
  text.add("\n");
  text.add(g_prepared.device);
  text.add("\n");
  text.add(g_prepared.system);
  text.add("\n");
  text.add(g_prepared.version);
  text.add("\ngatewayUrl: ");
  text.add(gateway);
  text.add("\nname: ");
  text.add(e.name);
  text.add("\ntime: ");
  text.addNumber(when.year, 4);
  text.add("/");
  text.addNumber(when.month, 2);
  text.add("/");
  text.addNumber(when.day, 2);
  text.add(" ");
  text.addNumber(when.hour, 2);
  text.add(":");
  text.addNumber(when.minute, 2);
  text.add("\nreason: ");
  text.add(e.reason);
  text.add("\n");
  void* frames[kFrameLines];
  const int n = ::backtrace(frames, kFrameLines);
  AddList(text, n, [&](int i, char* line) {
    Text entry(line, kLineSize);
    entry.add("Crash ");
    entry.addNumber(i);
    entry.add(" -- ");
    char symbol[kLineSize];
    platform::CrashHooks::symbolLine(frames[i], symbol, sizeof symbol);
    entry.add(symbol);
    if (onMain) {
      shell::WriteLogForNative::write("WORKSPACE", 1, "validateAndSaveCriticalApplicationData", __LINE__, "%s",
                                      entry.c_str());
    }
    return entry.view();
  });
  text.add("\n");
  AddList(text, e.frameCount, [&](int i, char* line) {
    const std::size_t length = platform::CrashHooks::symbolLine(e.frames[i], line, kLineSize);
    return std::string_view(line, length);
  });
  text.add("\ncallStackSymbols:\n(null)");
}

// Written aside, then moved into place: a reader never sees half a file.
bool Save(const Text& text, const Stamp& when) {
  char path[sizeof g_prepared.folder + 64], aside[sizeof path + 8];
  Text p(path, sizeof path);
  p.add(g_prepared.folder);
  p.add("/");
  p.addNumber(when.year, 4);
  for (const int field : {when.month, when.day, when.hour, when.minute, when.second}) {
    p.add("-");
    p.addNumber(field, 2);
  }
  p.add("-Orvanta_crash.txt");
  Text a(aside, sizeof aside);
  a.add(p.view());
  a.add(".tmp");
  const int fd = ::open(aside, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string_view body = text.view();
  std::size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = ::close(fd) == 0 && done == body.size();
  if (!written || ::rename(aside, path) != 0) {
    ::unlink(aside);
    return false;
  }
  return true;
}

Stamp Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return LocalStamp(g_prepared.zone, ts.tv_sec);
}

[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

// In a turn on main: the record a failing thread posted.
void TakeOnMain() {
  if (g_event.state.load() != kPosted) return;
  UncaughtExceptionHandler().handleException(g_event, Context::kMainTurn);
}

// Waits for the failing threads' posts and hands each record to main. Made
// at install; no signal is delivered to it.
void* Relay(void*) {
  for (;;) {
    while (::sem_wait(&g_relay) != 0) {
    }
    platform::MainQueue::shared().post(TakeOnMain);
  }
}

// The event filled on the failing thread: handled at once on main, else
// handed to main with a bounded wait.
[[noreturn]] void HandOff(Context onMainContext) {
  if (g_hasMainThread && ::pthread_equal(::pthread_self(), g_mainThread)) {
    g_event.state.store(onMainContext == Context::kMainTurn ? kTakenByMain : kTaken);
    UncaughtExceptionHandler().handleException(g_event, onMainContext);
    WaitForTheEnd();
  }
  g_event.state.store(kPosted);
  ::sem_post(&g_relay);
  timespec start{};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (g_event.state.load() != kPosted) break;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited = (now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec);
    if (waited >= kHandOffWaitNs) break;
    const timespec tick{0, 10'000'000};
    ::nanosleep(&tick, nullptr);
  }
  int posted = kPosted;
  if (g_event.state.compare_exchange_strong(posted, kTaken)) {
    UncaughtExceptionHandler().handleException(g_event, Context::kCrashing);
  }
  // Main took it and ends the process.
  WaitForTheEnd();
}

// The first event of the process fills the record; another one arriving
// meanwhile waits for the first to end the process.
bool Claim() {
  int idle = kFree;
  return g_event.state.compare_exchange_strong(idle, kFilling);
}

void Fill(bool isSignal, int signal, std::string_view name, std::string_view reason) {
  g_event.isSignal = isSignal;
  g_event.signal = signal;
  CopyText(g_event.name, sizeof g_event.name, name);
  CopyText(g_event.reason, sizeof g_event.reason, reason);
}

}  // namespace

std::string applicationDocumentsDirectory() { return shell::IOSSupport::getStandDirectory() + "/Orvanta/log"; }

int UncaughtExceptionHandler::backtrace(void* frames[5]) {
  void* all[4 + 5];
  const int n = ::backtrace(all, 4 + 5);
  int kept = 0;
  for (int i = 4; i < n; ++i) frames[kept++] = all[i];
  return kept;
}

bool UncaughtExceptionHandler::validateAndSaveCriticalApplicationData(CrashEvent& exception, Context context) {
  const Stamp when = Now();
  char* storage = context == Context::kMainTurn ? g_mainText : g_crashingText;
  Text text(storage, kTextSize);
  Compose(exception, context, when, text);
  if (context == Context::kMainTurn) {
    ORV_NATIVE_LOG(1, "Crash:\n%s\n", text.c_str());
    // Main takes a posted record only if the failing thread has not in
    // the meantime (it writes the file itself then).
    int posted = kPosted;
    if (exception.state.load() != kTakenByMain && !exception.state.compare_exchange_strong(posted, kTakenByMain))
      return false;
  }
  return Save(text, when);
}

void UncaughtExceptionHandler::handleException(CrashEvent& exception, Context context) {
  validateAndSaveCriticalApplicationData(exception, context);
  // The failing thread took the record while main built it: it ends the
  // process.
  if (context == Context::kMainTurn && exception.state.load() != kTakenByMain) return;
  platform::CrashHooks::restoreDefaults();
  if (exception.isSignal) {
    const int signal = exception.signal;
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
  if (!Claim()) WaitForTheEnd();
  g_event.frameCount = UncaughtExceptionHandler::backtrace(g_event.frames);
  Fill(false, SIGABRT, exception.name, exception.reason);
  // Not inside a signal: on main the record is handled as in a turn.
  HandOff(Context::kMainTurn);
}

void SignalHandler(int signal) {
  if (UncaughtExceptionCount.fetch_add(1) + 1 > kUncaughtExceptionMaximum) return;
  if (!Claim()) WaitForTheEnd();
  g_event.frameCount = UncaughtExceptionHandler::backtrace(g_event.frames);
  Fill(true, signal, UncaughtExceptionHandlerSignalExceptionName, {});
  // "Signal %d was raised." filled with the number; only "%d" is filled,
  // whatever else the text holds.
  Text reason(g_event.reason, sizeof g_event.reason);
  const std::string_view format = g_prepared.signalReason;
  const auto at = format.find("%d");
  reason.add(format.substr(0, at));
  if (at != std::string_view::npos) {
    reason.addNumber(signal);
    reason.add(format.substr(at + 2));
  }
  HandOff(Context::kCrashing);
}

void InstallUncaughtExceptionHandler() {
  if (!g_allowed.load()) return;
  static std::atomic<bool> prepared{false};
  if (prepared.exchange(true)) return;
  CopyText(g_prepared.folder, sizeof g_prepared.folder, applicationDocumentsDirectory());
  CopyText(g_prepared.device, sizeof g_prepared.device,
           L("DIAGNOSE_DEV_device_type") + shell::IOSSupport::getMachineType());
  CopyText(g_prepared.system, sizeof g_prepared.system,
           L("DIAGNOSE_DEV_operating_system") + "iOS " + shell::IOSSupport::getSystemVersion());
  const platform::Value build = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
  CopyText(g_prepared.version, sizeof g_prepared.version,
           L("DIAGNOSE_DEV_app_version") + (build.isNull() ? std::string("(null)") : build.asString()));
  CopyText(g_prepared.signalReason, sizeof g_prepared.signalReason, L("Signal %d was raised."));
  g_prepared.zone.prepare(::time(nullptr));
  RefreshSettings();
  auto& main = platform::MainQueue::shared();
  main.addTurnEndObserver(RefreshSettings);
  if (main.isMainThread()) {
    g_mainThread = ::pthread_self();
    g_hasMainThread = true;
  }
  ::sem_init(&g_relay, 0, 0);
  // The relay blocks every signal: a crash never lands on it.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t relay;
  ::pthread_create(&relay, &attr, Relay, nullptr);
  ::pthread_attr_destroy(&attr);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  platform::CrashHooks::install(
      std::vector<int>(std::begin(kSignals), std::end(kSignals)), [](const platform::CrashReport& report) {
        if (report.kind == platform::CrashReport::Kind::kException) {
          HandleException({report.name, report.reason, platform::Value::Dict{}, std::nullopt});
        } else {
          SignalHandler(report.signal);
        }
      });
}

void AllowCrashCapture() { g_allowed.store(true); }

}  // namespace orv::app
