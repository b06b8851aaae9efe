/*
 * Runs the Python module orvgw as a child process and drives it over a socket pair, one JSON line
 * out and one JSON line back per command. Start builds the arguments, spawns the child and reads
 * its ready line for ports and file paths; later methods send a command and turn the reply into a
 * flag, number or struct with the small parser here. Replies are matched to commands by order
 * alone, so commands must be issued one at a time. Reap closes the socket and collects the child,
 * whether after a stop or a failed start.
 */
#include "support/gateway.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/testing/scoped_runtime.h"
#include "support/hex.h"

extern char** environ;

namespace orv::test {
namespace {

// Just enough JSON for the gateway's replies: objects, arrays, strings,
// numbers, true/false/null.
struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // Returns the first member of that name, or null if there is none, which is also the answer for
  // a value that is no object. The pointer leads into this value and lasts as long as it does.
  const Json* Get(const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return &v;
    return nullptr;
  }
};

// Recursive descent over the text: each method starts at pos_ and moves it past what it accepts. A
// failed parse can leave the result partly filled, so callers look at the result only after
// success.
class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  bool Parse(Json* out) {
    if (!Value(out, 0)) return false;
    // Only white space may follow the value, so a line with something more behind a complete value
    // is refused.
    Space();
    return pos_ == s_.size();
  }

 private:
  // Bounds the recursion. The outermost value has depth 0, so 33 nested arrays still parse and a
  // 34th fails.
  static constexpr int kMaxDepth = 32;

  void Space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // Leaves pos_ alone on a mismatch, which lets Value try one word after another.
  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  // Writes one code point as one to four bytes, six bits to each trailing byte. U+00E9 takes the
  // second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
  static void Utf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool Hex4(uint32_t* v) {
    if (pos_ + 4 > s_.size()) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      // pos_ has already moved past the bad digit here. That does no harm, because a failure ends
      // the whole parse.
      if (d < 0) return false;
      *v = *v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }
  // Expects pos_ on the opening quote and appends the decoded text to out. Bytes other than quote
  // and backslash are copied as they are, so UTF-8 passes through unchanged; text that ends before
  // the closing quote is a failure.
  bool String(std::string* out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(&cp)) return false;
          // Characters above U+FFFF come as two escapes, ten bits in each. D83D and DE00 give
          // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A first half followed by another escape
          // outside the range DC00 to DFFF fails.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            uint32_t low;
            if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          Utf8(cp, out);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // Chooses the kind by the first character after white space. out must be newly constructed:
  // members and items are appended, and null relies on kNull being the initial kind.
  bool Value(Json* out, int depth) {
    if (depth > kMaxDepth) return false;
    Space();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '{') {
      out->kind = Json::Kind::kObject;
      ++pos_;
      Space();
      // The comma steps past the bracket and then returns true. The empty object needs this case
      // of its own, because the loop below demands a key, and so a trailing comma is refused too.
      if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
      for (;;) {
        Space();
        std::string key;
        if (!String(&key)) return false;
        Space();
        if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
        Json v;
        if (!Value(&v, depth + 1)) return false;
        out->members.emplace_back(std::move(key), std::move(v));
        Space();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') { ++pos_; continue; }
        if (s_[pos_] == '}') return ++pos_, true;
        return false;
      }
    }
    if (c == '[') {
      out->kind = Json::Kind::kArray;
      ++pos_;
      Space();
      if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
      for (;;) {
        Json v;
        if (!Value(&v, depth + 1)) return false;
        out->items.push_back(std::move(v));
        Space();
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == ',') { ++pos_; continue; }
        if (s_[pos_] == ']') return ++pos_, true;
        return false;
      }
    }
    if (c == '"') {
      out->kind = Json::Kind::kString;
      return String(&out->text);
    }
    if (Literal("true")) { out->kind = Json::Kind::kBool; out->boolean = true; return true; }
    if (Literal("false")) { out->kind = Json::Kind::kBool; return true; }
    if (Literal("null")) return true;
    const char* begin = s_.c_str() + pos_;
    char* end = nullptr;
    // strtod stops at the first character that is not part of a number, and the terminating zero
    // of c_str() stops it at the end of the text. Taking nothing means that no known value starts
    // here.
    out->number = std::strtod(begin, &end);
    if (end == begin) return false;
    out->kind = Json::Kind::kNumber;
    pos_ += static_cast<size_t>(end - begin);
    return true;
  }

  // A reference, not a copy, so the text must outlive the parser. ParseJson uses the parser up
  // within one call.
  const std::string& s_;
  size_t pos_ = 0;
};

bool ParseJson(const std::string& text, Json* out) { return JsonParser(text).Parse(out); }

std::string Number(long long v) { return std::to_string(v); }

// A JSON string literal of text.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

// A missing key, another kind of value and a negative number all give 0, so a caller cannot tell
// them from a true zero.
uint64_t Count(const Json& j, const char* key) {
  const Json* v = j.Get(key);
  return v && v->kind == Json::Kind::kNumber && v->number > 0 ? static_cast<uint64_t>(v->number) : 0;
}

// JSON keys are strings, so the type numbers come as text: a member "7" with value 3 becomes
// out[7] = 3. A null pointer gives an empty map.
std::map<int, uint64_t> CountsByType(const Json* j) {
  std::map<int, uint64_t> out;
  if (!j) return out;
  for (const auto& [key, value] : j->members) out[std::atoi(key.c_str())] = static_cast<uint64_t>(value.number);
  return out;
}

GatewayImpairStats ImpairStats(const Json* j) {
  GatewayImpairStats s;
  if (!j) return s;
  s.packets = Count(*j, "packets");
  s.dropped = Count(*j, "dropped");
  s.duplicated = Count(*j, "duplicated");
  s.reordered = Count(*j, "reordered");
  s.delayed = Count(*j, "delayed");
  s.released_alone = Count(*j, "released_alone");
  return s;
}

}  // namespace

Gateway::Gateway(GatewayOptions options) : options_(std::move(options)) {}

// Can block: Stop waits for a reply and then for the process to end.
Gateway::~Gateway() {
  if (pid_ > 0) Stop();
}

namespace {

// Taken while statics are set up, so a process forked later still sees its parent's id here. It
// must stay above g_caFolderIsDefault, whose initializer needs it for the folder name; statics of
// one source file are set up in order.
const pid_t g_caFolderOwner = ::getpid();

void RemoveCaFolder() {
  if (::getpid() != g_caFolderOwner) return;  // a forked child leaves it to its parent
  // The error code form keeps a failed removal from throwing inside an exit handler.
  std::error_code ec;
  std::filesystem::remove_all(TestSystemCaFolder(), ec);
}

// Every program linking the test gateway: its runtimes take this folder.
[[maybe_unused]] const bool g_caFolderIsDefault = [] {
  platform::testing::ScopedRuntime::defaultSystemCaFolder() = TestSystemCaFolder();
  return true;
}();

}  // namespace

const std::string& TestSystemCaFolder() {
  // Built once, with the process id in the name, so test programs running side by side do not
  // share or delete each other's folder.
  static const std::string folder =
      (std::filesystem::temp_directory_path() / ("orv-test-ca-" + std::to_string(g_caFolderOwner))).string();
  return folder;
}

// Copies a CA file into this process's folder, creating the folder if needed. False means that the
// folder or the copy could not be made.
bool TrustInTests(const std::string& caPath) {
  static std::mutex mu;
  static bool cleanup = false;
  // Guards the cleanup flag and keeps two threads from copying onto the same name at once.
  std::lock_guard lk(mu);
  std::error_code ec;
  std::filesystem::create_directories(TestSystemCaFolder(), ec);
  if (ec) return false;
  if (!cleanup) {
    // Registered once, and after the folder name was first built: exit handlers and static
    // destructors run in reverse order, so the string still exists when RemoveCaFolder uses it.
    std::atexit(&RemoveCaFolder);
    cleanup = true;
  }
  // The name comes from the source path, so CAs from different folders can lie side by side, while
  // the same path used again replaces its earlier copy.
  const std::string name = "ca-" + std::to_string(std::hash<std::string>{}(caPath)) + ".pem";
  std::filesystem::copy_file(caPath, std::filesystem::path(TestSystemCaFolder()) / name,
                             std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

// Starts the child and returns true once its ready line is read and complete. On failure error_
// tells why and no child is left. The timeout covers the wait for the ready line, not the clean-up
// after a failure. After Stop the object can be started again.
bool Gateway::Start(std::chrono::milliseconds timeout) {
  if (pid_ > 0) {
    error_ = "already started";
    return false;
  }
  // One socket pair carries both directions: the child's stdin and stdout.
  // A socket (not a pipe) lets writes use MSG_NOSIGNAL, so a dead child
  // cannot raise SIGPIPE in the test; closing our end is the child's EOF.
  int sv[2];
  // Close-on-exec keeps our end out of other programs started meanwhile. A copy held there would
  // keep the socket open, and closing ours would no longer be the child's end of input.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    error_ = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  // Port 0 asks for a free port; the one chosen comes back in the ready line. The insertion
  // further down counts on these five words being first.
  std::vector<std::string> args = {options_.python, "-m", "orvgw", "--port", "0"};
  if (options_.require_client_cert) args.push_back("--require-client-cert");
  if (options_.foreign_ca) args.push_back("--foreign-ca");
  if (!options_.server_cert.empty()) args.insert(args.end(), {"--server-cert", options_.server_cert});
  if (!options_.tls_min.empty()) args.insert(args.end(), {"--tls-min", options_.tls_min});
  if (!options_.tls_max.empty()) args.insert(args.end(), {"--tls-max", options_.tls_max});
  if (options_.echo) args.push_back("--echo");
  if (!options_.registration) args.push_back("--no-registration");
  if (options_.reject_result) args.insert(args.end(), {"--reject", Number(*options_.reject_result)});
  if (options_.vip_pool.empty()) args.insert(args.end(), {"--virtual-ip", options_.virtual_ip});
  else args.insert(args.end(), {"--vip-pool", options_.vip_pool});
  args.insert(args.end(), {"--netmask", options_.netmask});
  if (!options_.tun.empty()) args.insert(args.end(), {"--tun", options_.tun, "--tun-addr", options_.tun_addr});
  for (const auto& d : options_.dns) args.insert(args.end(), {"--dns", d});
  for (const auto& d : options_.dns_silent) args.insert(args.end(), {"--dns-silent", d});
  if (!options_.impair.empty()) args.insert(args.end(), {"--impair", options_.impair});
  if (!options_.workdir.empty()) args.insert(args.end(), {"--workdir", options_.workdir});
#ifdef ORV_GATEWAY_PKI_CACHE
  // Every test process starts gateways: they share one PKI of the build's
  // instead of each running openssl eight times.
  else args.insert(args.end(), {"--pki-cache", ORV_GATEWAY_PKI_CACHE});
#endif
  if (options_.bypass) args.push_back("--bypass");
  if (options_.request_client_cert) args.push_back("--request-client-cert");
  args.insert(args.end(), {"--http-port", Number(options_.http_port)});
  for (const auto& u : options_.users) args.insert(args.end(), {"--user", u});
  for (const auto& seg : options_.segments) args.insert(args.end(), {"--segment", seg});
  // Added before the search below, which looks through the finished list for an explicit --relay.
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  // The C++ packet relay built beside the tests moves the TUN traffic;
  // $ORVGW_RELAY (empty: the Python relay) or an explicit --relay wins.
  if (!options_.tun.empty() && std::find(args.begin(), args.end(), "--relay") == args.end()) {
    // A variable that is set but empty is still passed on, as an empty argument.
    if (const char* env = std::getenv("ORVGW_RELAY")) args.insert(args.end(), {"--relay", env});
#ifdef ORV_GATEWAY_RELAY
    else args.insert(args.end(), {"--relay", ORV_GATEWAY_RELAY});
#endif
  }
  // Keep compiled caches out of the source tree: in the build's own folder,
  // where every later start reuses them, else nowhere.
#ifdef ORV_TEST_PYCACHE
  std::vector<std::string> env_store = {"PYTHONPYCACHEPREFIX=" ORV_TEST_PYCACHE, "PYTHONUNBUFFERED=1"};
#else
  std::vector<std::string> env_store = {"PYTHONDONTWRITEBYTECODE=1", "PYTHONUNBUFFERED=1"};
#endif
  for (char** e = environ; *e; ++e) {
    // strncmp gives non-zero for a difference, so this copies all variables but the three named.
    // Each length includes the equals sign. Dropping inherited copies leaves the values set above
    // as the sole ones.
    if (std::strncmp(*e, "PYTHONDONTWRITEBYTECODE=", 24) && std::strncmp(*e, "PYTHONUNBUFFERED=", 17) &&
        std::strncmp(*e, "PYTHONPYCACHEPREFIX=", 20))
      env_store.emplace_back(*e);
  }
  // The pointers lead into the strings of env_store, so they are taken once it is complete; adding
  // another string could move them.
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Until its ready line the child's stderr goes to a memory file, told
  // when the start fails; after it the child takes our stderr back from its
  // fd 3. Both sources sit at fd 10 or above, clear of the targets 0 to 3.
  int ourErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
  // Stays -1 if one of the steps below fails. The child then writes to our stderr from the
  // beginning, and the start goes on without the captured text.
  int startErrors = -1;
  if (ourErr >= 0) {
    if (int m = memfd_create("orvgw-start", MFD_CLOEXEC); m >= 0) {
      startErrors = fcntl(m, F_DUPFD_CLOEXEC, 10);
      // The duplicate keeps the memory file alive, so the first descriptor is not needed.
      close(m);
    }
  }
  if (startErrors >= 0) {
    // Position 5 is just behind "--port 0", past the words that python itself reads. This must
    // come before argv is filled, because inserting moves the strings.
    args.insert(args.begin() + 5, {"--stderr-after-ready", "3"});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in the order they are added. The socket goes first because its own descriptor
  // may be 3, which a later action replaces.
  posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
  if (startErrors >= 0) {
    posix_spawn_file_actions_adddup2(&fa, ourErr, 3);
    posix_spawn_file_actions_adddup2(&fa, startErrors, 2);
  }
  // Changes the directory of the child alone; python -m finds the module from there.
  posix_spawn_file_actions_addchdir_np(&fa, options_.gateway_dir.c_str());
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, options_.python.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // Our copy of the child's end must go, or recv would not report the end of the stream when the
  // child dies.
  close(sv[1]);
  if (ourErr >= 0) close(ourErr);
  start_errors_ = startErrors;
  if (rc != 0) {
    close(sv[0]);
    if (start_errors_ >= 0) close(start_errors_);
    start_errors_ = -1;
    // posix_spawnp returns the error number, so rc is used here and not errno.
    error_ = std::string("cannot start ") + options_.python + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  // Both names stand for one descriptor, and so it is closed once, through to_child_.
  to_child_ = from_child_ = sv[0];

  std::string line;
  const auto started = std::chrono::steady_clock::now();
  if (!ReadLine(&line, timeout)) {
    // Sorts out why no line came: the time ran out, or the child closed its output early. It
    // serves the message alone.
    const bool expired = std::chrono::steady_clock::now() - started >= timeout;
    // The message is put together before StartFailed runs, because Reap in there empties pending_.
    return StartFailed("no ready line from the gateway " +
                       (expired ? "within " + std::to_string(timeout.count()) + " ms" : "before its output ended") +
                       (pending_.empty() ? "" : " (read so far: \"" + pending_ + "\")"));
  }
  Json ready;
  if (!ParseJson(line, &ready) || ready.kind != Json::Kind::kObject) {
    return StartFailed("unreadable ready line: " + line);
  }
  if (const Json* err = ready.Get("error")) {
    return StartFailed("gateway failed to start: " + err->text);
  }
  // The child is up: what it wrote while starting goes to our stderr and the memory file is
  // closed.
  EndStartErrors(true);
  // Known keys fill fields of their own, and other string members are kept in files_ under their
  // key. For the ports that test for it, a negative number is stored as 0: an http_port of -1
  // gives 0.
  for (const auto& [key, value] : ready.members) {
    if (key == "host") host_ = value.text;
    else if (key == "port") port_ = static_cast<uint16_t>(value.number);
    else if (key == "command_port") command_port_ = static_cast<uint16_t>(value.number < 0 ? 0 : value.number);
    else if (key == "tun") tun_ = value.text;
    else if (key == "udp_port") udp_port_ = static_cast<uint16_t>(value.number);
    else if (key == "http_port") http_port_ = static_cast<uint16_t>(value.number < 0 ? 0 : value.number);
    else if (key == "tun_pages_host") tun_pages_host_ = value.text;
    else if (key == "tun_https_port") tun_https_port_ = static_cast<uint16_t>(value.number < 0 ? 0 : value.number);
    else if (key == "tun_http_port") tun_http_port_ = static_cast<uint16_t>(value.number < 0 ? 0 : value.number);
    else if (value.kind == Json::Kind::kString) files_[key] = value.text;
  }
  // A port and these three files are required for a start to count; files_.at("ca") below depends
  // on the check.
  if (port_ == 0 || !files_.count("ca") || !files_.count("client_cert") || !files_.count("client_key")) {
    return StartFailed("incomplete ready line: " + line);
  }
  if (options_.trusted && !TrustInTests(files_.at("ca"))) {
    error_ = "the gateway's CA could not be put into " + TestSystemCaFolder();
    // The captured stderr has already been passed on at this point, so the child is ended directly
    // and not through StartFailed.
    Reap(std::chrono::seconds(2));
    return false;
  }
  return true;
}

// Builds the full error text and returns false, so that Start can return its result. The child is
// reaped first: once it has ended, its stderr is complete and its exit status known.
bool Gateway::StartFailed(const std::string& what) {
  const int status = Reap(std::chrono::seconds(2));
  error_ = what;
  // Reap's -2 stands for a child it had to kill. With -1 there was no child to collect and nothing
  // is added.
  if (status == -2) error_ += "; the gateway was still running and was killed";
  else if (status >= 0 && WIFEXITED(status)) error_ += "; the gateway exited with " + std::to_string(WEXITSTATUS(status));
  else if (status >= 0 && WIFSIGNALED(status)) error_ += "; the gateway died of signal " + std::to_string(WTERMSIG(status));
  const std::string errors = EndStartErrors(false);
  error_ += errors.empty() ? "; its stderr was empty" : "; its stderr ends:\n" + errors;
  return false;
}

// Reads the captured stderr, closes it and returns its end; a second call finds nothing and
// returns an empty string. With pass_on the whole text, not just the end, goes to our stderr.
std::string Gateway::EndStartErrors(bool pass_on) {
  if (start_errors_ < 0) return {};
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    // The child's descriptor shares its file position with ours, and its writes have moved it to
    // the end. pread takes its own offset and so starts from the beginning.
    ssize_t n = pread(start_errors_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  close(start_errors_);
  start_errors_ = -1;
  // What it said while starting still reaches the test's output.
  if (pass_on && !text.empty()) (void)!write(STDERR_FILENO, text.data(), text.size());
  constexpr size_t kTail = 4000;
  // Keeps the end, where the last message before the exit stands: of 5000 bytes the first 1000 are
  // replaced by three dots.
  return text.size() > kTail ? "..." + text.substr(text.size() - kTail) : text;
}

// Returns the next line without its newline. False means time-out, error or end of stream, and an
// unfinished line then stays in pending_.
bool Gateway::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered text comes first: one recv can bring more than a line, and the rest is kept for the
    // next call. A line already here is returned even with a timeout of 0.
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      *line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    if (from_child_ < 0) return false;
    // Worked out anew on each round, so that a line arriving in small pieces or a signal does not
    // stretch the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{from_child_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[65536];
    ssize_t n = recv(from_child_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

// Sends one line and returns the reply, or an empty string on failure. The parser refuses empty
// text, so callers see that as a failed command. json_line must not contain a newline, which would
// end the command early.
std::string Gateway::Command(const std::string& json_line, std::chrono::milliseconds timeout) {
  if (to_child_ < 0) return {};
  std::string out = json_line + "\n";
  size_t off = 0;
  while (off < out.size()) {
    // send may take just part of the text; off marks where the next call goes on.
    ssize_t n = send(to_child_, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    off += static_cast<size_t>(n);
  }
  std::string reply;
  if (!ReadLine(&reply, timeout)) return {};
  return reply;
}

bool Gateway::Ok(const std::string& reply) const {
  Json j;
  if (!ParseJson(reply, &j)) return false;
  const Json* ok = j.Get("ok");
  // Only a real JSON true counts: a missing "ok", a number or a string is a failure.
  return ok && ok->kind == Json::Kind::kBool && ok->boolean;
}

// Fields missing from an item keep the defaults of GatewayFrame. An unreadable reply gives an
// empty list, just like a reply without frames.
std::vector<GatewayFrame> Gateway::ParseFrames(const std::string& reply) const {
  std::vector<GatewayFrame> frames;
  Json j;
  if (!ParseJson(reply, &j)) return frames;
  const Json* list = j.Get("frames");
  if (!list) return frames;
  for (const Json& item : list->items) {
    GatewayFrame f;
    if (const Json* c = item.Get("control")) f.control = c->boolean;
    if (const Json* t = item.Get("type")) f.type = static_cast<int>(t->number);
    if (const Json* h = item.Get("hex")) f.bytes = Unhex(h->text).value();
    if (const Json* e = item.Get("error")) f.error = e->text;
    frames.push_back(std::move(f));
  }
  return frames;
}

bool Gateway::Drop() { return Ok(Command(R"({"cmd":"drop"})")); }

bool Gateway::SendFrame(std::span<const uint8_t> bytes) {
  return Ok(Command(R"({"cmd":"send","hex":")" + Hex(bytes) + "\"}"));
}

bool Gateway::SendControl(int type, uint32_t word1, uint32_t word2, uint32_t sequence,
                          const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& tlvs) {
  std::string cmd = R"({"cmd":"send_control","type":)" + Number(type) + ",\"word1\":" + Number(word1) +
                    ",\"word2\":" + Number(word2) + ",\"sequence\":" + Number(sequence) + ",\"tlvs\":[";
  // Each pair becomes an array of its number and its bytes in hex: 5 with the bytes 01 20 is sent
  // as [5,"0120"].
  for (size_t i = 0; i < tlvs.size(); ++i) {
    if (i) cmd += ",";
    cmd += "[" + Number(tlvs[i].first) + ",\"" + Hex(tlvs[i].second) + "\"]";
  }
  return Ok(Command(cmd + "]}"));
}

bool Gateway::SetEcho(bool on) {
  return Ok(Command(std::string(R"({"cmd":"echo","on":)") + (on ? "true" : "false") + "}"));
}

bool Gateway::SetReject(std::optional<int> result) {
  // An empty optional is sent as null, which keeps it distinct from result 0.
  return Ok(Command(R"({"cmd":"reject","result":)" + (result ? Number(*result) : "null") + "}"));
}

bool Gateway::Clear() { return Ok(Command(R"({"cmd":"clear"})")); }

std::vector<GatewayFrame> Gateway::Received() { return ParseFrames(Command(R"({"cmd":"received"})")); }

std::vector<GatewayFrame> Gateway::WaitReceived(size_t count, std::chrono::milliseconds timeout) {
  std::string cmd = R"({"cmd":"wait","count":)" + Number(static_cast<long long>(count)) +
                    ",\"timeout_ms\":" + Number(timeout.count()) + "}";
  // The gateway itself waits up to timeout before it answers. The extra five seconds let that
  // answer arrive; one left unread would be taken for the reply to the next command.
  return ParseFrames(Command(cmd, timeout + std::chrono::seconds(5)));
}

// Can return fewer frames than count when the gateway's wait runs out, so tests must check the
// size.
std::vector<GatewayFrame> Gateway::WaitControl(int type, size_t count, std::chrono::milliseconds timeout) {
  std::string cmd = R"({"cmd":"wait","count":)" + Number(static_cast<long long>(count)) +
                    ",\"type\":" + Number(type) + ",\"timeout_ms\":" + Number(timeout.count()) + "}";
  std::vector<GatewayFrame> found;
  for (GatewayFrame& f : ParseFrames(Command(cmd, timeout + std::chrono::seconds(5)))) {
    // The reply is filtered here as well, so frames of other types or without the control flag do
    // not reach the caller.
    if (f.control && f.type == type) found.push_back(std::move(f));
  }
  return found;
}

// -1 means that no usable answer came, as opposed to 0 open connections.
int Gateway::Connections() {
  Json j;
  if (!ParseJson(Command(R"({"cmd":"connections"})"), &j)) return -1;
  const Json* open = j.Get("open");
  return open ? static_cast<int>(open->number) : -1;
}

// The result tells whether the gateway confirmed the command. The process is gone either way,
// since Reap kills it if it does not end in time.
bool Gateway::Stop() {
  if (pid_ <= 0) return false;
  bool ok = Ok(Command(R"({"cmd":"stop"})", std::chrono::seconds(5)));
  Reap(std::chrono::seconds(10));
  return ok;
}

// Reads the counters, with the reset flag in the same command. Without a confirmed reply the
// result is empty; a single missing counter is 0, and missing impairment data leaves up and down
// at their defaults.
std::optional<GatewayCounters> Gateway::Counters(bool reset) {
  Json j;
  if (!ParseJson(Command(std::string(R"({"cmd":"counters","reset":)") + (reset ? "true}" : "false}")), &j))
    return std::nullopt;
  const Json* ok = j.Get("ok");
  if (!ok || !ok->boolean) return std::nullopt;
  GatewayCounters n;
  n.to_tun_packets = Count(j, "to_tun_packets");
  n.to_tun_bytes = Count(j, "to_tun_bytes");
  n.from_tun_packets = Count(j, "from_tun_packets");
  n.from_tun_bytes = Count(j, "from_tun_bytes");
  n.dropped_wrong_source = Count(j, "dropped_wrong_source");
  n.dropped_unregistered = Count(j, "dropped_unregistered");
  n.dropped_no_client = Count(j, "dropped_no_client");
  n.data_from_clients = Count(j, "data_from_clients");
  n.data_to_clients = Count(j, "data_to_clients");
  n.control_received = CountsByType(j.Get("control_received"));
  n.control_sent = CountsByType(j.Get("control_sent"));
  if (const Json* imp = j.Get("impairment")) {
    n.up = ImpairStats(imp->Get("up"));
    n.down = ImpairStats(imp->Get("down"));
  }
  return n;
}

bool Gateway::SetImpair(const std::string& plan, const std::string& direction) {
  return Ok(Command(R"({"cmd":"impair","plan":)" + Quote(plan) + ",\"direction\":" + Quote(direction) + "}"));
}

std::optional<GatewayPorts> Gateway::Ports() {
  Json j;
  if (!ParseJson(Command(R"({"cmd":"ports"})"), &j)) return std::nullopt;
  const Json* ok = j.Get("ok");
  if (!ok || !ok->boolean) return std::nullopt;
  GatewayPorts out;
  if (const Json* ports = j.Get("ports"))
    for (const Json& p : ports->items) out.registered.push_back(static_cast<uint16_t>(p.number));
  if (const Json* reqs = j.Get("requests")) {
    for (const Json& r : reqs->items) {
      GatewayPortRequest q;
      const Json* action = r.Get("action");
      // Any action other than "register", or none at all, gives reg = false.
      q.reg = action && action->text == "register";
      q.port = static_cast<uint16_t>(Count(r, "port"));
      q.connection = static_cast<int>(Count(r, "connection"));
      out.requests.push_back(q);
    }
  }
  return out;
}

bool Gateway::SetPortResult(int result) {
  return Ok(Command(R"({"cmd":"set","port_result":)" + Number(result) + "}"));
}

bool Gateway::Hostile(const std::string& kind, std::optional<int> type) {
  std::string cmd = R"({"cmd":"hostile","kind":)" + Quote(kind);
  // Left out of the command when the caller gives no type, and not sent as 0.
  if (type) cmd += ",\"type\":" + Number(*type);
  return Ok(Command(cmd + "}"));
}

bool Gateway::SetDns(const std::string& name, const std::vector<std::string>& addresses) {
  std::string cmd = R"({"cmd":"dns","name":)" + Quote(name) + ",\"addresses\":[";
  for (size_t i = 0; i < addresses.size(); ++i) cmd += (i ? "," : "") + Quote(addresses[i]);
  return Ok(Command(cmd + "]}"));
}

bool Gateway::SetDnsSilent(const std::string& name) {
  return Ok(Command(R"({"cmd":"dns","silent":true,"name":)" + Quote(name) + "}"));
}

bool Gateway::SetDnsEchoHost(bool on) {
  return Ok(Command(std::string(R"({"cmd":"dns","echo_host":)") + (on ? "true}" : "false}")));
}

bool Gateway::SetKeepaliveReply(bool on) {
  return Ok(Command(std::string(R"({"cmd":"set","keepalive_reply":)") + (on ? "true}" : "false}")));
}

// Ends the connection and collects the child: the wait status if it ended by itself, -1 if there
// was none, -2 if it had to be killed. Real wait statuses are not negative, so these values cannot
// clash with one. A second call does no harm.
int Gateway::Reap(std::chrono::milliseconds grace) {
  if (to_child_ >= 0) close(to_child_);  // EOF on the child's stdin ends it
  to_child_ = from_child_ = -1;
  pending_.clear();
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  bool killed = false;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the child still runs. An error other than an interruption, such as a
    // child already collected, also ends the wait, since more polling would not help.
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // After SIGKILL the wait may block. It is still needed, or the dead child would remain as a
      // zombie.
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      killed = true;
      break;
    }
    // Polling a child's exit; there is no thread of ours to wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Marks the object as stopped: Start is allowed again and the destructor has nothing left to do.
  pid_ = -1;
  return killed ? -2 : status;
}

// ---- UDP channel ----

namespace {

// The UDP counterpart of ParseFrames, with the same rule for missing fields and unreadable
// replies.
std::vector<GatewayUdpFrame> ParseUdpFrames(const std::string& reply) {
  std::vector<GatewayUdpFrame> frames;
  Json j;
  if (!ParseJson(reply, &j)) return frames;
  const Json* list = j.Get("frames");
  if (!list) return frames;
  for (const Json& item : list->items) {
    GatewayUdpFrame f;
    if (const Json* k = item.Get("kind")) f.kind = k->text;
    if (const Json* fl = item.Get("flags")) f.flags = static_cast<int>(fl->number);
    if (const Json* h = item.Get("hex")) f.bytes = Unhex(h->text).value();
    if (const Json* r = item.Get("rebuilt")) f.rebuilt = Unhex(r->text).value();
    if (const Json* src = item.Get("source")) f.source = src->text;
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace

// Returns the slot from the reply, or -1 if the command was not confirmed or names no slot.
int Gateway::KeyUpdate(bool bad_check) {
  Json j;
  const std::string cmd =
      std::string(R"({"cmd":"key_update","bad_check":)") + (bad_check ? "true}" : "false}");
  if (!ParseJson(Command(cmd), &j)) return -1;
  const Json* ok = j.Get("ok");
  const Json* slot = j.Get("slot");
  if (!ok || !ok->boolean || !slot) return -1;
  return static_cast<int>(slot->number);
}

int Gateway::UdpSlot() {
  Json j;
  // The bare "udp" command asks for the state; SetUdpSilent and SendUdpEmpty send the same command
  // with a field added.
  if (!ParseJson(Command(R"({"cmd":"udp"})"), &j)) return -1;
  const Json* slot = j.Get("slot");
  return slot ? static_cast<int>(slot->number) : -1;
}

bool Gateway::AnnounceRtpId(int type, const GatewayRtpId& id) {
  return Ok(Command(R"({"cmd":"rtp_id","type":)" + Number(type) + ",\"id\":" + Number(id.id) +
                    ",\"source\":" + Quote(id.source) + ",\"peer\":" + Quote(id.peer) +
                    ",\"first_port\":" + Number(id.first_port) +
                    ",\"second_port\":" + Number(id.second_port) + ",\"ssrc\":" + Number(id.ssrc) +
                    ",\"profile\":" + Number(id.profile) + ",\"kind\":" + Number(id.kind) + "}"));
}

bool Gateway::SetUdpSilent(bool on) {
  return Ok(Command(std::string(R"({"cmd":"udp","silent":)") + (on ? "true}" : "false}")));
}

bool Gateway::SendUdpEmpty(int count) {
  return Ok(Command(R"({"cmd":"udp","empty":)" + Number(count) + "}"));
}

bool Gateway::SendUdp(std::span<const uint8_t> bytes) {
  return Ok(Command(R"({"cmd":"udp_send","hex":")" + Hex(bytes) + "\"}"));
}

bool Gateway::SendUdpRaw(std::span<const uint8_t> bytes) {
  return Ok(Command(R"({"cmd":"udp_raw","hex":")" + Hex(bytes) + "\"}"));
}

std::vector<GatewayUdpFrame> Gateway::UdpReceived(bool clear) {
  return ParseUdpFrames(
      Command(std::string(R"({"cmd":"udp_received","clear":)") + (clear ? "true}" : "false}")));
}

std::vector<GatewayUdpFrame> Gateway::WaitUdpReceived(size_t count,
                                                      std::chrono::milliseconds timeout) {
  return ParseUdpFrames(Command(R"({"cmd":"udp_wait","count":)" +
                                    Number(static_cast<long long>(count)) + ",\"timeout_ms\":" +
                                    Number(timeout.count()) + "}",
                                timeout + std::chrono::seconds(10)));
}

// Returns the port from the reply, with 0 for a failure. direct may be null; on failure it keeps
// its old content, and on success it is replaced.
uint16_t Gateway::BypassPeer(const std::string& vip, std::vector<std::vector<uint8_t>>* direct) {
  Json j;
  if (!ParseJson(Command(R"({"cmd":"bypass_peer","vip":)" + Quote(vip) + "}"), &j)) return 0;
  const Json* ok = j.Get("ok");
  if (!ok || !ok->boolean) return 0;
  if (direct != nullptr) {
    direct->clear();
    if (const Json* list = j.Get("direct")) {
      for (const Json& item : list->items) {
        direct->push_back(Unhex(item.text).value());
      }
    }
  }
  return static_cast<uint16_t>(Count(j, "port"));
}

// Looks up one number at the top level of the reply. Unlike Count it gives -1 for a missing name,
// so a misspelt one does not pass for zero; nested values such as control_received give -1 too.
long long Gateway::Counter(const std::string& name) {
  Json j;
  if (!ParseJson(Command(R"({"cmd":"counters"})"), &j)) return -1;
  const Json* v = j.Get(name);
  return v && v->kind == Json::Kind::kNumber ? static_cast<long long>(v->number) : -1;
}

// ---- Web pages ----

namespace {

std::string Bool(bool b) { return b ? "true" : "false"; }

// Writes one reply as a JSON object. Most settings appear only when they differ from the plain
// case, and dependent ones go with their switch: the chunk size and delay with chunked, hold_ms
// with no_answer.
std::string PageReplyJson(const GatewayPageReply& r) {
  std::string out = "{\"status\":" + Number(r.status);
  out += ",\"headers\":[";
  for (size_t i = 0; i < r.headers.size(); ++i)
    out += (i ? "," : "") + std::string("[") + Quote(r.headers[i].first) + "," + Quote(r.headers[i].second) + "]";
  out += "],\"header_lines\":[";
  for (size_t i = 0; i < r.header_lines.size(); ++i) out += (i ? "," : "") + Quote(r.header_lines[i]);
  out += "]";
  if (r.lf_only) out += ",\"line_end\":\"lf\"";
  // Raw bytes win over the text body and go as hex, because they need not be valid text. The
  // encoding is sent with the text body alone.
  if (r.body_bytes) out += ",\"body_hex\":\"" + Hex(*r.body_bytes) + "\"";
  else out += ",\"body\":" + Quote(r.body) + ",\"encoding\":" + (r.gbk ? "\"gbk\"" : "\"utf-8\"");
  if (r.body_repeat != 1) out += ",\"body_repeat\":" + Number(r.body_repeat);
  out += ",\"delay_ms\":" + Number(r.delay_ms);
  if (r.chunked)
    out += ",\"chunked\":true,\"chunk_size\":" + Number(r.chunk_size) + ",\"chunk_delay_ms\":" + Number(r.chunk_delay_ms);
  if (r.close_delimited) out += ",\"close_delimited\":true";
  if (r.content_length) out += ",\"content_length\":" + std::to_string(*r.content_length);
  if (r.stream_size) out += ",\"stream_size\":" + std::to_string(*r.stream_size);
  if (r.no_answer) out += ",\"no_answer\":true,\"hold_ms\":" + Number(r.hold_ms);
  if (r.close) out += ",\"close\":true";
  if (!r.gate.empty()) out += ",\"gate\":" + Quote(r.gate);
  return out + "}";
}

// A list of pairs, not a map, so the order of headers and repeated names are kept. Entries that do
// not have exactly two parts are skipped.
std::vector<std::pair<std::string, std::string>> Pairs(const Json* list) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!list) return out;
  for (const Json& pair : list->items)
    if (pair.items.size() == 2) out.emplace_back(pair.items[0].text, pair.items[1].text);
  return out;
}

// The parser fills text for strings alone, so a number or a missing key gives an empty string.
std::string Text(const Json& j, const char* key) {
  const Json* v = j.Get(key);
  return v ? v->text : std::string();
}

bool Flag(const Json& j, const char* key) {
  const Json* v = j.Get(key);
  return v && v->kind == Json::Kind::kBool && v->boolean;
}

std::vector<GatewayPageRequest> ParsePageRequests(const std::string& reply) {
  std::vector<GatewayPageRequest> out;
  Json j;
  if (!ParseJson(reply, &j)) return out;
  const Json* list = j.Get("requests");
  if (!list) return out;
  for (const Json& item : list->items) {
    GatewayPageRequest r;
    r.listener = Text(item, "listener");
    r.connection = static_cast<int>(Count(item, "connection"));
    r.method = Text(item, "method");
    // The request target and the body travel as hex, so bytes that JSON text could not carry come
    // through unchanged.
    r.target = Unhex(Text(item, "target_hex")).value();
    r.path = Text(item, "path");
    r.query = Text(item, "query");
    r.version = Text(item, "version");
    r.headers = Pairs(item.Get("headers"));
    r.body = Unhex(Text(item, "body_hex")).value();
    r.client_cert = Flag(item, "client_cert");
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<GatewayPageConnection> ParsePageConnections(const Json& j) {
  std::vector<GatewayPageConnection> out;
  const Json* list = j.Get("connections");
  if (!list) return out;
  for (const Json& item : list->items) {
    GatewayPageConnection c;
    c.connection = static_cast<int>(Count(item, "connection"));
    c.listener = Text(item, "listener");
    c.open = Flag(item, "open");
    c.requests = static_cast<int>(Count(item, "requests"));
    c.client_cert = Flag(item, "client_cert");
    c.body_sent = Count(item, "body_sent");
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Sends the replies as one array in the order given; an empty vector sends an empty array.
bool Gateway::SetPage(const std::string& method, const std::string& path,
                      const std::vector<GatewayPageReply>& replies, bool repeat, bool append) {
  std::string cmd = R"({"cmd":"page","method":)" + Quote(method) + ",\"path\":" + Quote(path) +
                    ",\"repeat\":" + Bool(repeat) + ",\"append\":" + Bool(append) + ",\"replies\":[";
  for (size_t i = 0; i < replies.size(); ++i) cmd += (i ? "," : "") + PageReplyJson(replies[i]);
  return Ok(Command(cmd + "]}"));
}

std::vector<GatewayPageRequest> Gateway::PageRequests(bool clear) {
  return ParsePageRequests(Command(R"({"cmd":"page_requests","clear":)" + Bool(clear) + "}"));
}

std::vector<GatewayPageRequest> Gateway::WaitPageRequests(size_t count, std::chrono::milliseconds timeout,
                                                          const std::string& method, const std::string& path) {
  std::string cmd = R"({"cmd":"page_wait","count":)" + Number(static_cast<long long>(count)) +
                    ",\"timeout_ms\":" + Number(timeout.count());
  // Empty filters are left out of the command, not sent as empty strings.
  if (!method.empty()) cmd += ",\"method\":" + Quote(method);
  if (!path.empty()) cmd += ",\"path\":" + Quote(path);
  return ParsePageRequests(Command(cmd + "}", timeout + std::chrono::seconds(10)));
}

std::vector<GatewayPageConnection> Gateway::PageConnections() {
  Json j;
  if (!ParseJson(Command(R"({"cmd":"page_connections"})"), &j)) return {};
  return ParsePageConnections(j);
}

// False means that the gateway did not report the connection closed within the time, or that no
// usable reply came.
bool Gateway::WaitPageClosed(int connection, std::chrono::milliseconds timeout) {
  Json j;
  if (!ParseJson(Command(R"({"cmd":"page_wait_closed","connection":)" + Number(connection) +
                             ",\"timeout_ms\":" + Number(timeout.count()) + "}",
                         timeout + std::chrono::seconds(10)),
                 &j))
    return false;
  return Flag(j, "closed");
}

bool Gateway::ClearPages(bool routes) {
  return Ok(Command(R"({"cmd":"page_clear","routes":)" + Bool(routes) + "}"));
}

bool Gateway::ReleasePage(const std::string& gate) {
  return Ok(Command(R"({"cmd":"page_release","gate":)" + Quote(gate) + "}"));
}

int Gateway::DropPages() {
  Json j;
  // The "ok" test comes first because Count would turn a failed command into 0, which here means
  // that nothing was dropped.
  if (!ParseJson(Command(R"({"cmd":"page_drop"})"), &j) || !Flag(j, "ok")) return -1;
  return static_cast<int>(Count(j, "dropped"));
}

bool Gateway::SetUser(const GatewayUser& user) {
  std::string items;
  // The comma depends on whether something has been written yet: items a = 1 and b = 2 become
  // "a":"1","b":"2".
  for (const auto& [k, v] : user.items) items += (items.empty() ? "" : ",") + Quote(k) + ":" + Quote(v);
  return Ok(Command(R"({"cmd":"user","name":)" + Quote(user.name) + ",\"suffix\":" + Quote(user.suffix) +
                    ",\"password\":" + Quote(user.password) + ",\"items\":{" + items + "}}"));
}

bool Gateway::RemoveUser(const std::string& name, const std::string& suffix) {
  // The "user" command again, with a remove flag; name and suffix together say which user is
  // meant.
  return Ok(Command(R"({"cmd":"user","remove":true,"name":)" + Quote(name) + ",\"suffix\":" + Quote(suffix) + "}"));
}

// An empty result stands for no users and for a failed command alike.
std::vector<GatewayUser> Gateway::Users() {
  std::vector<GatewayUser> out;
  Json j;
  if (!ParseJson(Command(R"({"cmd":"users"})"), &j)) return out;
  const Json* list = j.Get("users");
  if (!list) return out;
  for (const Json& item : list->items) {
    GatewayUser u{Text(item, "name"), Text(item, "suffix"), Text(item, "password"), {}};
    if (const Json* items = item.Get("items"))
      for (const auto& [k, v] : items->members) u.items[k] = v.text;
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace orv::test
