// The app mode (app_mode.h). Over --root the runtime's folders stay for a
// later run; without it a temporary folder is used and removed at the end.
// The network is scripted (Wi-Fi on --ssid): the kernel's interfaces say
// nothing of a phone's Wi-Fi, and the gateway is on loopback.
#include "app_mode.h"

#include <fcntl.h>
#include <getopt.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/entry/app_entry.h"
#include "app/entry/app_executor.h"
#include "app/entry/control_channel.h"
#include "app/entry/control_reader.h"
#include "app/notice/crash_capture.h"
#include "base/vos/socket/activation_local.h"
#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/reachability.h"
#include "platform/runtime.h"
#include "platform/ui/render/renderer.h"
#include "window.h"

namespace {

struct AppOptions {
  std::string gateway;
  int port = 0;
  std::string ca;
  std::string root;
  bool tablet = false;
  std::string ssid = "lab";
  bool window = false;
  double zoom = 1;
};

void AppUsage(FILE* out) {
  std::fprintf(out,
               "usage: orvanta --app --gateway HOST --port N --ca FILE [--root DIR] [--tablet] [--ssid NAME]\n"
               "               [--window [--zoom Z]]\n"
               "  runs the workspace application against the gateway, driven by one command per\n"
               "  line on standard input, each answered by \"ok\" or \"error: <why>\" on standard\n"
               "  output:\n"
               "    bg | fg | url TEXT | push JSON | net wifi SSID | net wwan | net none\n"
               "    tap ID | type ID TEXT | dump | shot FILE | wait ID [SECONDS] | quit\n"
               "  ID is a view's identifier, or in double quotes the text a user reads; the end\n"
               "  of input quits. --root DIR keeps the app's folders there for a later run,\n"
               "  else a temporary folder (in $TMPDIR, else /tmp) is removed at the end;\n"
               "  --tablet the tablet's screen; --ssid the Wi-Fi network joined (default\n"
               "  lab); --window shows the app in a window too (needs a display)\n"
               "  SIGINT and SIGTERM end the run as quit does\n"
               "exit codes: 0 after quit, 2 usage, 3 the app or the window did not start,\n"
               "  128+N after signal N\n");
}

int ParseApp(int argc, char** argv, AppOptions* o) {
  enum { kApp = 1000, kGateway, kPort, kCa, kRoot, kTablet, kSsid, kWindow, kZoom, kHelp };
  static const option longOpts[] = {
      {"app", no_argument, nullptr, kApp},
      {"gateway", required_argument, nullptr, kGateway},
      {"port", required_argument, nullptr, kPort},
      {"ca", required_argument, nullptr, kCa},
      {"root", required_argument, nullptr, kRoot},
      {"tablet", no_argument, nullptr, kTablet},
      {"ssid", required_argument, nullptr, kSsid},
      {"window", no_argument, nullptr, kWindow},
      {"zoom", required_argument, nullptr, kZoom},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, ":", longOpts, nullptr)) != -1) {
    switch (c) {
      case kApp:
        break;
      case kGateway:
        o->gateway = optarg;
        break;
      case kPort: {
        char* end = nullptr;
        errno = 0;
        const long port = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || errno != 0 || port < 1 || port > 65535) {
          std::fprintf(stderr, "orvanta: --port needs a port number (1-65535), not '%s'\n", optarg);
          return 2;
        }
        o->port = static_cast<int>(port);
        break;
      }
      case kCa:
        o->ca = optarg;
        break;
      case kRoot:
        o->root = optarg;
        break;
      case kTablet:
        o->tablet = true;
        break;
      case kSsid:
        o->ssid = optarg;
        break;
      case kWindow:
        o->window = true;
        break;
      case kZoom: {
        char* end = nullptr;
        o->zoom = std::strtod(optarg, &end);
        if (end == optarg || *end != '\0' || !(o->zoom > 0.2 && o->zoom <= 4)) {
          std::fprintf(stderr, "orvanta: --zoom takes 0.25 to 4\n");
          return 2;
        }
        break;
      }
      case kHelp:
        AppUsage(stdout);
        return -1;
      case ':':
        std::fprintf(stderr, "orvanta: %s needs a value\n", argv[optind - 1]);
        return 2;
      default:
        std::fprintf(stderr, "orvanta: unknown option %s in the app mode\n", argv[optind - 1]);
        AppUsage(stderr);
        return 2;
    }
  }
  if (optind != argc) {
    std::fprintf(stderr, "orvanta: the app mode takes no argument '%s'\n", argv[optind]);
    return 2;
  }
  std::string missing;
  if (o->gateway.empty()) missing += " --gateway";
  if (o->port == 0) missing += " --port";
  if (o->ca.empty()) missing += " --ca";
  if (!missing.empty()) {
    std::fprintf(stderr, "orvanta: missing%s\n", missing.c_str());
    AppUsage(stderr);
    return 2;
  }
  if (o->ssid.empty()) {
    std::fprintf(stderr, "orvanta: --ssid needs a network name\n");
    return 2;
  }
  if (FILE* f = std::fopen(o->ca.c_str(), "rb")) {
    std::fclose(f);
  } else {
    std::fprintf(stderr, "orvanta: cannot read CA file %s: %s\n", o->ca.c_str(), std::strerror(errno));
    return 2;
  }
  return 0;
}

// SIGINT and SIGTERM end the run as quit does, so that a temporary folder
// goes too: the signals are blocked in every thread from the start (the
// runtime's threads inherit the mask) and taken here by a thread of their
// own, which hands them to `onSignal`.
class SignalWatch {
 public:
  static sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }
  // Before the first thread is made.
  static bool Block() {
    const sigset_t set = Signals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
  }

  explicit SignalWatch(std::function<void(int)> onSignal)
      : thread_([this, onSignal = std::move(onSignal)] {
          const sigset_t set = Signals();
          const timespec slice{0, 200'000'000};
          while (!stopping_.load()) {
            const int signo = sigtimedwait(&set, nullptr, &slice);
            if (signo <= 0) continue;
            // A second signal while the run ends changes nothing.
            int none = 0;
            if (caught_.compare_exchange_strong(none, signo)) onSignal(signo);
          }
        }) {}
  ~SignalWatch() {
    stopping_.store(true);
    thread_.join();
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The first signal taken, or 0.
  int caught() const { return caught_.load(); }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<int> caught_{0};
  std::thread thread_;
};

std::string Resources() {
  const char* env = std::getenv("ORVANTA_RESOURCES");
  return env && *env ? env : "";
}

// The application's run over an installed runtime: 0, or 3 when it did not
// start.
int RunOver(orv::platform::Runtime& runtime, const AppOptions& o, int answers,
            const std::shared_ptr<orv::platform::ScriptedReachability>& network) {
  auto& main = runtime.mainQueue();
  orv::app::AppEntry::Options entryOptions;
  entryOptions.gatewayHost = o.gateway;
  entryOptions.gatewayPort = o.port;
  entryOptions.gatewayCa = o.ca;
  entryOptions.resources = Resources();
  // The login screen offers automatic login, checked: a later run over the
  // same --root signs in by itself (when the gateway's policy allows it).
  entryOptions.config =
      "<key>defaultAutoLogin</key><integer>1</integer>"
      "<key>defaultAutoLoginFlag</key><integer>1</integer>";
  std::unique_ptr<orv::app::AppEntry> entry;
  try {
    entry = std::make_unique<orv::app::AppEntry>(entryOptions);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta: the app did not start: %s\n", e.what());
    return 3;
  }
  auto& host = entry->host();
  if (!host.launch()) {
    std::fprintf(stderr, "orvanta: the app's launch failed\n");
    host.stop();
    return 3;
  }
  std::atomic<bool> ended{false};
  const auto end = [&] {
    ended.store(true);
    if (!o.window) main.quit();
  };
  orv::app::AppExecutor executor(orv::platform::Application::sharedApplication(), network, end);
  SignalWatch signals([&](int) { main.post(end); });
  orv::app::ControlReader reader(STDIN_FILENO, answers, [&](const std::string& line) {
    orv::app::ControlReader::Answer answer;
    answer.text = orv::app::answerControlLine(line, executor);
    answer.last = executor.quitting();
    return answer;
  });
  if (!reader.start()) {
    std::fprintf(stderr, "orvanta: the control channel did not start\n");
    host.stop();
    return 3;
  }
  int rc = 0;
  bool stopped = true, readerEnded = true;
  if (o.window) {
    rc = RunAppWindow(o.zoom, [&] { return !ended.load(); });
    // A closed window leaves the reader waiting: no line runs on the
    // stopping app.
    readerEnded = reader.stop();
    stopped = host.stop();
  } else {
    // The run ends on quit, the reader's last line.
    stopped = host.runForever();
    readerEnded = reader.stop();
  }
  if (!stopped) std::fprintf(stderr, "orvanta: a thread of the app outlived its bound at the end\n");
  if (!readerEnded) std::fprintf(stderr, "orvanta: the control channel's reader did not end\n");
  if (const int signo = signals.caught(); signo != 0) {
    std::fprintf(stderr, "orvanta: ended by signal %d\n", signo);
    if (rc == 0) rc = 128 + signo;
  }
  entry.reset();
  main.runUntilIdle();
  return rc;
}

}  // namespace

int RunApp(int argc, char** argv) {
  AppOptions o;
  if (int rc = ParseApp(argc, argv, &o); rc != 0) return rc < 0 ? 0 : rc;
  // The app's threads may still be ending at the process's end; OpenSSL's
  // exit-time clean-up would free its state under them.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // A driver that went away is seen as a failed write, not a signal (until
  // the launch's crash capture takes SIGPIPE over).
  std::signal(SIGPIPE, SIG_IGN);
  // This process's signal handlers are the app's: the launch installs the
  // crash capture.
  orv::app::AllowCrashCapture();
  if (!SignalWatch::Block()) {
    std::fprintf(stderr, "orvanta: cannot block SIGINT and SIGTERM\n");
    return 3;
  }
  // The answers keep standard output for themselves: anything else the
  // libraries print goes to standard error with the logs.
  const int answers = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (answers < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "orvanta: no standard output for the answers: %s\n", std::strerror(errno));
    return 3;
  }
  std::string root = o.root;
  const bool temporary = root.empty();
  if (temporary) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvanta-app-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
      std::fprintf(stderr, "orvanta: no temporary folder in %s: %s\n", folder.c_str(), std::strerror(errno));
      return 3;
    }
    root = folder;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec || !std::filesystem::is_directory(root)) {
      std::fprintf(stderr, "orvanta: cannot use --root %s: %s\n", root.c_str(),
                   ec ? ec.message().c_str() : "not a folder");
      return 3;
    }
    root = std::filesystem::absolute(root).string();
  }
  // The device trusts the gateway's CA as a phone whose owner installed it:
  // this run's system CA folder holds that certificate.
  const std::string caFolder = root + "/machine/ca";
  {
    std::error_code ec;
    std::filesystem::create_directories(caFolder, ec);
    if (!ec)
      std::filesystem::copy_file(o.ca, caFolder + "/gateway.pem", std::filesystem::copy_options::overwrite_existing,
                                 ec);
    if (ec) {
      std::fprintf(stderr, "orvanta: cannot place the CA in %s: %s\n", caFolder.c_str(), ec.message().c_str());
      close(answers);
      if (temporary) std::filesystem::remove_all(root, ec);
      return 3;
    }
  }
  // The tunnel layer's start opens an activation connection: nothing is
  // ever sent outside this machine.
  VOS_SocketKeepActivationLocal();
  int rc = 0;
  {
    orv::platform::Runtime::Options options;
    options.root = root;
    options.systemCaFolder = caFolder;
    options.device = o.tablet ? orv::platform::DeviceProfile::pad() : orv::platform::DeviceProfile::phone();
    orv::platform::Runtime runtime(options);
    auto* previous = runtime.install();
    runtime.mainQueue().bindCurrentThread();
    auto network = std::make_shared<orv::platform::ScriptedReachability>(
        orv::platform::ReachableViaWiFi, orv::platform::WifiNetwork{o.ssid, orv::app::AppExecutor::kBssid});
    runtime.setReachabilitySource(network);
    // Before the first view: the views are laid out as they are painted.
    orv::platform::ui::render::usePangoMeasurer();
    rc = RunOver(runtime, o, answers, network);
    runtime.uninstall(previous);
  }
  close(answers);
  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
