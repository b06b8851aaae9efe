// orvanta: signs a tunnel up with the gateway, fetches one URL through it
// (names resolved by the gateway), prints the body or writes it to a file,
// and tears the tunnel down.
//
// Exit codes: 0 done, 2 usage, 3 the library did not start, 4 the gateway
// refused the sign-up, 5 the tunnel did not come (or stay) online, 6 the name
// was not resolved, 7 the transfer failed, 8 the server answered 400 or more,
// 9 the CA file is unusable, 10 the gateway's certificate is not signed by
// that CA or does not name the gateway, 11 the gateway cannot be reached, 12
// the gateway does not speak the tunnel protocol (it answers the TLS
// handshake without TLS, or its answer to the sign-up is no control frame, a
// frame that cannot be read, or a broken TLS stream).
#include <getopt.h>
#include <limits.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/vos/socket/activation_local.h"
#include "base/vos/socket/vos_socket.h"
#include "base/vos/telvo/vos_telvo.h"
#include "explain.h"
#include "password.h"
#include "security/crypt/app_crypt.h"
#include "tunnel/api/kvy_api.h"
#include "tunnel/cmtm/cmtm_session.h"
#include "tunnel/http/http_cache.h"
#include "tunnel/http/kvy_http.h"
#include "tunnel/http/kvy_http_sync.h"

namespace {

enum Exit : int {
  kOk = 0,
  kUsage = 2,
  kInit = 3,
  kRefused = 4,
  kOffline = 5,
  kDns = 6,
  kTransfer = 7,
  kHttpError = 8,
  kCaFile = 9,
  kGatewayCert = 10,
  kUnreachable = 11,
  kProtocol = 12,
};

struct Options {
  std::string gateway;
  int port = 443;
  std::string user;
  std::string password;
  std::string passwordFile;
  bool hasPassword = false;
  std::string ca;           // gateway CA (PEM)
  std::string httpsCa;      // CA for https:// URLs (defaults to the system store)
  std::string method;
  std::string data;
  bool hasData = false;
  std::vector<std::string> headers;
  std::string output;
  std::string certHost;
  bool insecure = false;
  bool insecureGateway = false;  // the gateway's certificate is not checked
  bool quiet = false;
  long timeoutSec = 0;
  int onlineWaitSec = 30;
  std::string url;
};

void Usage(FILE* out) {
  fprintf(out,
          "usage: orvanta --gateway HOST [--port N] --user NAME --ca FILE [options] URL\n"
          "       orvanta --window --fixture NAME [--zoom Z]\n"
          "       orvanta --app --gateway HOST --port N --ca FILE [--root DIR] [--tablet]\n"
          "               [--ssid NAME] [--window [--zoom Z]]\n"
          "       orvanta --version | --help\n"
          "  the gateway's certificate must be signed by the CA in FILE and name HOST\n"
          "  (its IP address when HOST is one); --port is the gateway's (default 443)\n"
          "  the password, first found: --password TEXT (seen by every user in the process\n"
          "  list), --password-file FILE (its first line), the environment variable\n"
          "  ORVANTA_PASSWORD, else a prompt when a terminal is at hand (a piped password:\n"
          "  --password-file /dev/stdin)\n"
          "  -X, --method M        request method (default GET, POST with a body)\n"
          "  -d, --data TEXT       request body (@FILE reads it from a file)\n"
          "  -H, --header LINE     extra request header (repeatable)\n"
          "  -o, --output FILE     write the body to FILE instead of standard output\n"
          "      --https-ca FILE   CA file for an https:// URL\n"
          "      --cert-host NAME  another host name the server certificate may carry\n"
          "  -k, --insecure        do not verify the server certificate of an https:// URL\n"
          "      --insecure-gateway  accept any gateway certificate (no chain, no name check;\n"
          "                        --ca is then optional): anyone on the path can pose as\n"
          "                        the gateway and take the password\n"
          "      --timeout S       whole transfer limit in seconds\n"
          "      --online-wait S   how long to wait for the tunnel (default 30)\n"
          "  -q, --quiet           no progress on standard error\n"
          "      --window          the viewer: a screen of the renderer (--fixture NAME) in a\n"
          "                        window; needs a display ($DISPLAY); --screen NAME a screen of\n"
          "                        the app (--screen list names them), --device phone|tablet\n"
          "      --app             the workspace application, driven by commands on standard\n"
          "                        input (orvanta --app --help lists them)\n"
          "      --version         the version of the tunnel library\n"
          "exit codes: 0 done, 2 usage, 3 init, 4 sign-up refused by the gateway,\n"
          "            5 tunnel failed or offline, 6 name not resolved, 7 transfer failed,\n"
          "            8 HTTP status >= 400, 9 CA file unusable, 10 gateway certificate\n"
          "            not signed by the CA, 11 gateway unreachable, 12 gateway does not\n"
          "            speak the tunnel protocol\n");
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// A whole number in [min, max] and nothing else; false otherwise.
bool WholeNumber(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < min || value > max) return false;
  *out = value;
  return true;
}

int TakePassword(Options* o) {
  if (o->hasPassword) return kOk;
  std::string why;
  if (orv::cli::FindPassword(o->user, o->passwordFile, &o->password, &why)) return kOk;
  fprintf(stderr, "orvanta: %s\n", why.c_str());
  // No source at all: show where a password can come from.
  if (o->passwordFile.empty() && isatty(0) == 0) Usage(stderr);
  return kUsage;
}

int Parse(int argc, char** argv, Options* o) {
  enum {
    kGateway = 1000,
    kPort,
    kUser,
    kPassword,
    kPasswordFile,
    kCa,
    kHttpsCa,
    kCertHost,
    kTimeout,
    kOnline,
    kInsecureGateway,
    kVersion
  };
  static const option longOpts[] = {
      {"gateway", required_argument, nullptr, kGateway},
      {"port", required_argument, nullptr, kPort},
      {"user", required_argument, nullptr, kUser},
      {"password", required_argument, nullptr, kPassword},
      {"password-file", required_argument, nullptr, kPasswordFile},
      {"ca", required_argument, nullptr, kCa},
      {"https-ca", required_argument, nullptr, kHttpsCa},
      {"cert-host", required_argument, nullptr, kCertHost},
      {"timeout", required_argument, nullptr, kTimeout},
      {"online-wait", required_argument, nullptr, kOnline},
      {"insecure-gateway", no_argument, nullptr, kInsecureGateway},
      {"version", no_argument, nullptr, kVersion},
      {"method", required_argument, nullptr, 'X'},
      {"data", required_argument, nullptr, 'd'},
      {"header", required_argument, nullptr, 'H'},
      {"output", required_argument, nullptr, 'o'},
      {"insecure", no_argument, nullptr, 'k'},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // Option errors are said here, named "orvanta:" like every other message.
  opterr = 0;
  const auto number = [](const char* name, const char* text, long min, long max, const char* what, long* out) {
    if (WholeNumber(text, min, max, out)) return true;
    fprintf(stderr, "orvanta: %s needs %s, not '%s'\n", name, what, text);
    return false;
  };
  long value = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":X:d:H:o:kqh", longOpts, nullptr)) != -1) {
    switch (c) {
      case kGateway: o->gateway = optarg; break;
      case kPort:
        if (!number("--port", optarg, 1, 65535, "a port number (1-65535)", &value)) return kUsage;
        o->port = static_cast<int>(value);
        break;
      case kUser: o->user = optarg; break;
      case kPassword:
        o->password = optarg;
        o->hasPassword = true;
        o->passwordFile.clear();
        break;
      case kPasswordFile:
        o->passwordFile = optarg;
        o->hasPassword = false;
        break;
      case kCa: o->ca = optarg; break;
      case kHttpsCa: o->httpsCa = optarg; break;
      case kCertHost: o->certHost = optarg; break;
      case kTimeout:
        // 0 is no limit, as before.
        if (!number("--timeout", optarg, 0, 86400, "a whole number of seconds (0 no limit)", &value))
          return kUsage;
        o->timeoutSec = value;
        break;
      case kOnline:
        // 0 gives up at once.
        if (!number("--online-wait", optarg, 0, 3600, "a whole number of seconds (0-3600)", &value))
          return kUsage;
        o->onlineWaitSec = static_cast<int>(value);
        break;
      case kInsecureGateway: o->insecureGateway = true; break;
      case kVersion: printf("orvanta %s\n", KVY_API_GetVersion()); exit(kOk);
      case 'X': o->method = optarg; break;
      case 'd':
        o->hasData = true;
        if (optarg[0] == '@') {
          errno = 0;
          if (std::error_code ec; std::filesystem::is_directory(optarg + 1, ec)) errno = EISDIR;
          if (errno != 0 || !ReadFile(optarg + 1, &o->data)) {
            fprintf(stderr, "orvanta: cannot read -d @%s: %s\n", optarg + 1,
                    orv::cli::Reason(errno != 0 ? errno : EIO).c_str());
            return kUsage;
          }
        } else {
          o->data = optarg;
        }
        break;
      case 'H': o->headers.emplace_back(optarg); break;
      case 'o': o->output = optarg; break;
      case 'k': o->insecure = true; break;
      case 'q': o->quiet = true; break;
      case 'h': Usage(stdout); exit(kOk);
      case ':':
        fprintf(stderr, "orvanta: %s needs a value\n", argv[optind - 1]);
        return kUsage;
      default:
        if (optopt != 0)
          fprintf(stderr, "orvanta: unknown option -%c\n", optopt);
        else
          fprintf(stderr, "orvanta: unknown option %s\n", argv[optind - 1]);
        fprintf(stderr, "orvanta: --help lists the options\n");
        return kUsage;
    }
  }
  if (optind != argc - 1) {
    fprintf(stderr, "orvanta: exactly one URL is needed\n");
    Usage(stderr);
    return kUsage;
  }
  o->url = argv[optind];
  std::string missing;
  if (o->gateway.empty()) missing += " --gateway";
  if (o->user.empty()) missing += " --user";
  if (o->ca.empty() && !o->insecureGateway) missing += " --ca";
  if (!missing.empty()) {
    fprintf(stderr, "orvanta: missing%s\n", missing.c_str());
    Usage(stderr);
    return kUsage;
  }
  if (!o->output.empty()) {
    // Before the sign-up: a body with nowhere to go is known now.
    std::filesystem::path folder = std::filesystem::path(o->output).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (std::filesystem::is_directory(o->output, ec)) {
      fprintf(stderr, "orvanta: cannot write -o %s: it is a folder\n", o->output.c_str());
      return kUsage;
    }
    if (!std::filesystem::is_directory(folder, ec)) {
      fprintf(stderr, "orvanta: cannot write -o %s: no folder %s\n", o->output.c_str(), folder.c_str());
      return kUsage;
    }
  }
  if (int rc = TakePassword(o); rc != kOk) return rc;
  if (o->gateway.size() >= sizeof(KVY_REGISTER_INFO_S{}.acServerAddr) ||
      o->user.size() >= sizeof(KVY_REGISTER_INFO_S{}.acUserName) ||
      o->password.size() >= sizeof(KVY_REGISTER_INFO_S{}.acPassword)) {
    fprintf(stderr, "orvanta: gateway, user or password too long\n");
    return kUsage;
  }
  return kOk;
}

std::atomic<int> g_status{-1};
std::atomic<int> g_error{0};
std::atomic<int> g_attemptsLeft{-1};
std::mutex g_statusMu;
std::condition_variable g_statusCv;

// Waits for the next status report, at most a short while (the status is
// polled as well: a report may come before the wait starts).
void AwaitStatus() {
  std::unique_lock lock(g_statusMu);
  g_statusCv.wait_for(lock, std::chrono::milliseconds(20));
}

int OnStatus(int kind, KVY_STATUS_NOTIFY_S* record, void* extra) {
  // Kind 1 carries the password attempts the gateway still allows.
  if (kind == 1 && extra != nullptr) g_attemptsLeft.store(*static_cast<unsigned char*>(extra));
  if (record != nullptr) {
    g_error.store(record->iErrorCode);
    g_status.store(record->iStatus);
  }
  { std::lock_guard lock(g_statusMu); }
  g_statusCv.notify_all();
  return 0;
}

// Tunnel errors that mean the gateway said no (rather than: could not reach it).
bool IsRefusal(int error) {
  return error <= -5 && error != -11 && error != -12 && error != -13 && error != -14 && error != -99 &&
         error != -100;
}

// Says what failed and where, the tunnel's code after it; the exit status.
int ExplainFailure(const Options& o, int error) {
  constexpr int kProbeMs = 3000;
  const std::string where = o.gateway + ":" + std::to_string(o.port);
  if (error == -1) {
    std::string why = orv::cli::ConnectProblem(o.gateway, o.port, kProbeMs);
    fprintf(stderr, "orvanta: cannot connect to %s%s%s (error %d)\n", where.c_str(), why.empty() ? "" : ": ",
            why.c_str(), error);
    return kUnreachable;
  }
  if (error == -13) {
    std::string names = orv::cli::GatewayCertNames(o.gateway, o.port, kProbeMs);
    fprintf(stderr,
            "orvanta: the gateway's certificate is not signed by the CA in %s or does not name %s%s%s%s (error %d)\n",
            o.ca.c_str(), o.gateway.c_str(), names.empty() ? "" : " (", names.c_str(), names.empty() ? "" : ")",
            error);
    return kGatewayCert;
  }
  if (const char* fault = CMTM_SignUpFaultText(CMTM_API_GetSignUpFault()); fault != nullptr) {
    fprintf(stderr, "orvanta: the gateway %s does not speak the tunnel protocol: %s (error %d)\n", where.c_str(),
            fault, error);
    return kProtocol;
  }
  if (error == -4 || error == -100) {
    // A place that is no TLS server at all (a web server's plain port).
    if (std::string what = orv::cli::NotTlsAnswer(o.gateway, o.port, kProbeMs); !what.empty()) {
      fprintf(stderr, "orvanta: the TLS handshake with the gateway %s failed: %s (error %d)\n", where.c_str(),
              what.c_str(), error);
      return kProtocol;
    }
  }
  const char* text = orv::cli::TunnelErrorText(error);
  if (IsRefusal(error)) {
    std::string attempts;
    if (int left = g_attemptsLeft.load(); error == -5 && left > 0)
      attempts = ", " + std::to_string(left) + (left == 1 ? " attempt" : " attempts") + " left";
    fprintf(stderr, "orvanta: the gateway %s refused user %s: %s%s (error %d)\n", where.c_str(), o.user.c_str(),
            text != nullptr ? text : "refused", attempts.c_str(), error);
    return kRefused;
  }
  fprintf(stderr, "orvanta: tunnel to %s failed: %s (error %d)\n", where.c_str(),
          text != nullptr ? text : "unknown cause", error);
  return kOffline;
}

struct Progress {
  bool quiet;
  // Redraw one line only on a terminal, and not on the one the body is
  // written to: the body would run into the line.
  bool live;
  std::chrono::steady_clock::time_point last{};
  curl_off_t shown = -1;
};

// Where the body goes, and how much of it went.
struct Sink {
  FILE* out;
  bool terminal = false;  // the body goes to a terminal
  curl_off_t bytes = 0;
  char last = '\n';       // the body's last byte
  bool warned = false;
};

int OnProgress(void* p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* pr = static_cast<Progress*>(p);
  if (pr->quiet || !pr->live) return 0;
  auto now = std::chrono::steady_clock::now();
  if (dlnow == pr->shown || now - pr->last < std::chrono::milliseconds(250)) return 0;
  pr->last = now;
  pr->shown = dlnow;
  if (dltotal > 0)
    fprintf(stderr, "\rorvanta: %lld / %lld bytes (%lld%%)", static_cast<long long>(dlnow),
            static_cast<long long>(dltotal), static_cast<long long>(dlnow * 100 / dltotal));
  else
    fprintf(stderr, "\rorvanta: %lld bytes", static_cast<long long>(dlnow));
  return 0;
}

size_t WriteOut(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* sink = static_cast<Sink*>(userdata);
  const size_t length = size * nmemb;
  if (sink->terminal && !sink->warned && memchr(ptr, '\0', length) != nullptr) {
    // Said once, before the bytes that may upset the terminal.
    sink->warned = true;
    fflush(sink->out);
    fprintf(stderr, "orvanta: warning: the body is binary; -o FILE writes it to a file\n");
  }
  const size_t written = fwrite(ptr, size, nmemb, sink->out) * size;
  sink->bytes += static_cast<curl_off_t>(written);
  if (written > 0) sink->last = ptr[written - 1];
  return written;
}

int SignUp(const Options& o) {
  if (o.insecureGateway) {
    // Said at every start, whatever --quiet says.
    fprintf(stderr,
            "orvanta: WARNING: --insecure-gateway: the gateway's certificate is not checked; anyone on the "
            "path can pose as the gateway\n");
    if (KVY_API_UndoCAChecking() != 0) {
      fprintf(stderr, "orvanta: the tunnel library did not turn the CA check off\n");
      return kInit;
    }
  } else if (KVY_API_DoCAChecking() != 0) {
    fprintf(stderr, "orvanta: the tunnel library did not take the CA check\n");
    return kInit;
  }
  std::string ca;
  if (o.ca.empty()) {
    // Only with --insecure-gateway: nothing to load.
  } else if (std::string why = orv::cli::CaFileProblem(o.ca); !why.empty() || !ReadFile(o.ca, &ca)) {
    fprintf(stderr, "orvanta: cannot read CA file %s: %s\n", o.ca.c_str(), why.c_str());
    return kCaFile;
  } else if (int rc = KVY_API_LoadCACertFile(ca.c_str(), ""); rc != 0) {
    fprintf(stderr, "orvanta: cannot read CA file %s: no usable certificate (error %d)\n", o.ca.c_str(), rc);
    return kCaFile;
  }
  KVY_REGISTER_INFO_S info{};
  info.pfnStatusCallBack = reinterpret_cast<KVY_STATUS_CALLBACK>(&OnStatus);
  snprintf(info.acServerAddr, sizeof info.acServerAddr, "%s", o.gateway.c_str());
  info.usServerPort = static_cast<uint16_t>(o.port);
  info.usTunnelMode = 1;
  snprintf(info.acUserName, sizeof info.acUserName, "%s", o.user.c_str());
  snprintf(info.acPassword, sizeof info.acPassword, "%s", o.password.c_str());
  snprintf(info.acDeviceId, sizeof info.acDeviceId, "orvanta-cli");
  snprintf(info.acAppName, sizeof info.acAppName, "orvanta");
  if (!o.quiet) fprintf(stderr, "orvanta: signing up with %s:%d as %s\n", o.gateway.c_str(), o.port, o.user.c_str());
  if (KVY_API_CreateTunnelEx(&info) != 0) {
    fprintf(stderr, "orvanta: the tunnel could not be created\n");
    return kInit;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.onlineWaitSec);
  while (std::chrono::steady_clock::now() < end) {
    int status = -1, error = 0;
    KVY_API_GetTunnelStatus(&status, &error);
    if (status == 1) {
      if (!o.quiet) fprintf(stderr, "orvanta: tunnel online\n");
      return kOk;
    }
    int cbError = g_error.load();
    if (status == 0 && (error != 0 || cbError != 0)) {
      // A refused password's attempts left come with the offline report,
      // which may follow the state the poll already sees.
      const auto reportBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (error == -5 && g_status.load() != 0 && std::chrono::steady_clock::now() < reportBy) AwaitStatus();
      return ExplainFailure(o, error != 0 ? error : cbError);
    }
    AwaitStatus();
  }
  fprintf(stderr, "orvanta: the tunnel did not come online within %d s\n", o.onlineWaitSec);
  return kOffline;
}

int Fetch(const Options& o) {
  FILE* out = stdout;
  if (!o.output.empty()) {
    out = fopen(o.output.c_str(), "wb");
    if (out == nullptr) {
      fprintf(stderr, "orvanta: cannot write %s: %s\n", o.output.c_str(), strerror(errno));
      return kUsage;
    }
  }
  KVY_HTTP_HANDLE* h = kvy_http_initHandle();
  if (h == nullptr) {
    if (out != stdout) fclose(out);
    fprintf(stderr, "orvanta: no transfer handle\n");
    return kInit;
  }
  const bool bodyOnTerminal = out == stdout && isatty(1) != 0;
  Progress progress{o.quiet, isatty(2) != 0 && !bodyOnTerminal};
  Sink sink{out, bodyOnTerminal};
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& line : o.headers) headers = kvy_http_slist_append(headers, line.c_str());
  kvy_http_setopt(h, CURLOPT_URL, o.url.c_str());
  kvy_http_setopt(h, CURLOPT_MTM, 1L);
  kvy_http_setopt(h, CURLOPT_WRITEFUNCTION, &WriteOut);
  kvy_http_setopt(h, CURLOPT_WRITEDATA, &sink);
  kvy_http_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  kvy_http_setopt(h, CURLOPT_XFERINFODATA, &progress);
  kvy_http_setopt(h, CURLOPT_NOPROGRESS, 0L);
  kvy_http_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (headers) kvy_http_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (o.hasData) {
    kvy_http_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.data.size()));
    kvy_http_setopt(h, CURLOPT_POSTFIELDS, o.data.data());
  }
  if (!o.method.empty()) {
    if (o.method == "OPTIONS" && !o.hasData)
      kvy_http_setopt(h, CURLOPT_HTTPOPTIONS, 1L);
    else if (o.method == "HEAD")
      kvy_http_setopt(h, CURLOPT_NOBODY, 1L);
    else
      kvy_http_setopt(h, CURLOPT_CUSTOMREQUEST, o.method.c_str());
  }
  if (!o.httpsCa.empty()) kvy_http_setopt(h, CURLOPT_CAINFO, o.httpsCa.c_str());
  if (!o.certHost.empty()) kvy_http_setopt(h, CURLOPT_CERTHOSTNAME, o.certHost.c_str());
  if (o.insecure) {
    kvy_http_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    kvy_http_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (o.timeoutSec > 0) kvy_http_setopt(h, CURLOPT_TIMEOUT, o.timeoutSec);

  int rc = kvy_http_perform(h);
  // The progress line ends before anything else is said.
  if (progress.shown >= 0) fputc('\n', stderr);
  long code = 0;
  kvy_http_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  kvy_http_cleanupHandle(h);
  kvy_http_slist_free(headers);
  bool writeFailed = fflush(out) != 0;
  if (out != stdout) writeFailed = fclose(out) != 0 || writeFailed;

  if (rc == CURLE_COULDNT_RESOLVE_HOST) {
    fprintf(stderr, "orvanta: the gateway could not resolve the host: %s\n", error);
    return kDns;
  }
  if (rc == CURLE_SSL_CONNECT_ERROR && strstr(error, "wrong version number") != nullptr) {
    // OpenSSL's words for a server that answered without TLS.
    fprintf(stderr, "orvanta: transfer failed (%d): the server does not speak TLS on that port (a plain HTTP "
            "port? try http://)\n", rc);
    return kTransfer;
  }
  if (rc != 0) {
    fprintf(stderr, "orvanta: transfer failed (%d): %s\n", rc, error[0] ? error : kvy_http_strerror(rc));
    return kTransfer;
  }
  if (writeFailed) {
    fprintf(stderr, "orvanta: writing the body failed\n");
    return kTransfer;
  }
  // The summary on a line of its own, after a body that did not end one.
  if (!o.quiet && bodyOnTerminal && sink.last != '\n') fputc('\n', stderr);
  if (!o.quiet)
    fprintf(stderr, "orvanta: HTTP %ld, %lld bytes\n", code, static_cast<long long>(sink.bytes));
  if (code >= 400) return kHttpError;
  return kOk;
}

// Ends the tunnel. One that came online sends its close request, waits for
// the gateway's answer and reports going offline, which is waited for; a
// sign-up given up before that is destroyed without a report to wait for
// (none may come).
void TearDown(bool cameOnline) {
  kvy_http_wait_idle(5000);  // the relay of the tunnel connection ends first
  int status = -1, error = 0;
  KVY_API_GetTunnelStatus(&status, &error);
  if (status != 0) KVY_API_DestroyTunnel();
  if (status != 0 && cameOnline) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      KVY_API_GetTunnelStatus(&status, &error);
      if (status == 0) break;
      AwaitStatus();
    }
  }
}

// Built with a sanitizer, the process ends as a library user's would: its
// threads joined and everything freed, so that leaks and races are seen.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFreeAtExit = true;
#else
constexpr bool kFreeAtExit = false;
#endif

// The session is closed at the gateway by now. What is left (joining the
// tunnel's idle threads, freeing its tables, static destructors) the
// kernel's teardown does at once.
[[noreturn]] void End(int rc, const char* docs, bool started) {
  if (kFreeAtExit && started) {
    KVY_API_CleanEnv();
    kvy_global_cleanup();
  }
  // The folder is empty (the local socket's name goes once it is
  // connected): one call, the full walk only if something was left.
  if (rmdir(docs) != 0 && errno != ENOENT) {
    std::error_code ec;
    std::filesystem::remove_all(docs, ec);
  }
  if (kFreeAtExit) exit(rc);
  fflush(nullptr);
  _exit(rc);
}

// Ctrl-C or a kill: the private folder goes with the process, which then
// ends by the signal as it would have. The signals of `set` wait for a
// thread of their own: the caller blocked them before any other thread, the
// library's included, started.
void RemoveOnSignal(const sigset_t& set, const std::string& folder) {
  std::thread([set, folder] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
  }).detach();
}

bool WantsViewer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0 || std::strcmp(argv[i], "--app") == 0) return true;
  }
  return false;
}

// The viewer is the program orvanta-ui, so that the tunnel command maps
// none of its drawing and windowing libraries: it replaces this process
// with the arguments as they are. Beside this binary in the build tree,
// else where the installation puts it.
int ExecViewer(char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    fprintf(stderr, "orvanta: cannot find the viewer: %s\n", strerror(errno));
    return kInit;
  }
  self[n] = '\0';
  const std::string dir = std::filesystem::path(self).parent_path();
  const std::string places[] = {dir + "/orvanta-ui", dir + "/" ORV_UI_INSTALLED};
  int err = 0;
  for (const std::string& place : places) {
    argv[0] = const_cast<char*>(place.c_str());
    execv(place.c_str(), argv);
    if (err == 0 || errno != ENOENT) err = errno;
  }
  fprintf(stderr, "orvanta: cannot start the viewer (%s or %s): %s\n", places[0].c_str(), places[1].c_str(),
          strerror(err));
  return kInit;
}

}  // namespace

int main(int argc, char** argv) {
  if (WantsViewer(argc, argv)) return ExecViewer(argv);
  // The tunnel's threads may still be ending when main returns; OpenSSL's
  // exit-time clean-up would free its state under them (and their error
  // states with it), so leave that to the process's end.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  Options o;
  if (int rc = Parse(argc, argv, &o); rc != kOk) return rc;

  // The library's documents folder (configuration, logs): a private one.
  // Signals wait from before it exists, so that none can leave it behind.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  char docs[] = "/tmp/orvanta-XXXXXX";
  if (mkdtemp(docs) == nullptr) {
    fprintf(stderr, "orvanta: no temporary folder: %s\n", strerror(errno));
    return kInit;
  }
  RemoveOnSignal(interrupts, docs);
  VOS_SetDocumentsDir(docs);
  // The tunnel layer's start opens an activation connection: nothing is
  // ever sent outside this machine.
  VOS_SocketKeepActivationLocal();
  // As the app shell: the file store starts the HTTP layer, and the
  // response cache serves the transfers that ask for it.
  KVY_HTTP_InstallFsmHook();
  Curl_Cache_CTXInit();
  int rc = kOk;
  bool started = false;
  const bool keyed = Orvanta_SetRootKey(nullptr, 0, nullptr, 0) == 0;
  // Everything the task chain needs is in place: no start-up pause.
  g_ulReady2StartAllTask.store(1);
  if (!keyed || KVY_API_InitEnv() != 0 || kvy_global_init(CURL_GLOBAL_ALL) != 0) {
    fprintf(stderr, "orvanta: the tunnel library did not start\n");
    rc = kInit;
  } else {
    started = true;
    rc = SignUp(o);
    const bool cameOnline = rc == kOk;
    if (rc == kOk) {
      int status = -1, error = 0;
      KVY_API_GetTunnelStatus(&status, &error);
      rc = status == 1 ? Fetch(o) : kOffline;
    }
    TearDown(cameOnline);
  }
  End(rc, docs, started);
}
