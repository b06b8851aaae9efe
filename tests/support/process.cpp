/*
 * Runs other programs for tests and cleans up after them. RunCommand waits for a shell command and
 * collects its output, and RunPython and FarNamespace::Start build on it. ChildProcess and
 * FarNamespace instead keep a forked child for the object's lifetime, then kill and reap it in the
 * destructor. CopySharedFiles lets processes share slow-made files, relying on a directory rename
 * rather than a lock.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <chrono>
#include <thread>

#include "support/netns.h"

extern char** environ;

namespace orv::test {

CommandResult RunCommand(const std::string& command, std::string_view input) {
  CommandResult result;
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the command. If it inherited the write end
  // of its own stdin, it would never see end of file there. The copies that dup2 makes at 0 and 1
  // do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends. With out[1] still open here, the read loop below would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return result;
  }
  // Feed stdin from a second thread so a large input and a large output
  // cannot deadlock on full pipes.
  std::thread writer([fd = in[1], input] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(fd, input.data() + off, input.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // This close is the command's end of input, and it happens for an empty `input` too.
    close(fd);
  });
  char buf[65536];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that every holder of the write end has closed it, including background processes
    // the command started.
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  writer.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A command killed by a signal gives -1, the same as one that never started.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CommandResult RunPython(const std::string& program, std::string_view input) {
  TempDir dir;
  std::string script = dir.file("prog.py");
  int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  (void)!write(fd, program.data(), program.size());
  close(fd);
  // `dir` is destroyed only after RunCommand has returned, so the script exists for the whole run.
  return RunCommand("python3 " + script, input);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvtest.XXXXXX";
  // mkdtemp replaces the X's in place, so `tmpl` holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

bool CopySharedFiles(const std::string& name, const std::string& dest,
                     const std::function<bool(const std::string& dir)>& make) {
  namespace fs = std::filesystem;
#ifdef ORV_TEST_SHARED_DIR
  const std::string root = ORV_TEST_SHARED_DIR;
#else
  const std::string root;
#endif
  std::error_code ec;
  // The comma runs create_directories first and then tests `ec`. With no shared root, or one that
  // cannot be created, the files are made straight into `dest`.
  if (root.empty() || (fs::create_directories(root, ec), ec)) return make(dest);
  // One set a day: certificates made here last at least two.
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // UTC gives processes with different time zones the same folder name.
  gmtime_r(&now, &utc);
  std::strftime(day, sizeof day, "%Y%m%d", &utc);
  const std::string ready = root + "/" + name + "-" + day;
  if (!fs::is_directory(ready)) {
    // Made under `root` so that the rename stays within one file system. Renaming onto a folder
    // that already has files fails, and the loser then deletes its own set and uses the other.
    std::string making = root + "/.making-XXXXXX";
    if (mkdtemp(making.data()) == nullptr) return make(dest);
    if (!make(making)) {
      fs::remove_all(making, ec);
      return false;
    }
    // Another process's set may have got there first: either is whole.
    if (rename(making.c_str(), ready.c_str()) != 0) fs::remove_all(making, ec);
  }
  for (const auto& entry : fs::directory_iterator(ready, ec)) {
    if (!entry.is_regular_file()) continue;
    fs::copy_file(entry.path(), fs::path(dest) / entry.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  // If the folder could not be opened, the loop body never ran and `ec` still holds the reason.
  return !ec;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  pid_ = fork();
  if (pid_ == 0) {
    // The child leads a group numbered by its own pid, which is what lets the destructor signal
    // its descendants as well.
    setpgid(0, 0);
    std::vector<char*> v;
    for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(v[0], v.data());
    // Reached only when execvp fails. The parent does not learn of it: running() stays true, as it
    // only tells that fork succeeded.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  // Covers a child killed before its setpgid ran, when the group does not exist yet.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

namespace {
std::string NetNsOf(pid_t pid) {
  char buf[128] = {};
  const std::string path = pid == 0 ? "/proc/self/ns/net" : "/proc/" + std::to_string(pid) + "/ns/net";
  // The link's text names the namespace, so two processes share one exactly when their texts are
  // equal. An unreadable link gives an empty string.
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
}  // namespace

std::string FarNamespace::Start(const std::string& near, const std::string& far, const std::string& nearAddr,
                                const std::string& farAddr) {
  holder_ = fork();
  if (holder_ == 0) {
    if (!UnshareNetwork()) _exit(1);
    // Sleeps to keep the namespace alive until the destructor's SIGKILL.
    pause();
    _exit(0);
  }
  if (holder_ < 0) return "fork failed";
  const std::string mine = NetNsOf(0);
  // The child unshares at its own pace, and moving the link before that would leave it in our
  // namespace. Up to 10000 sleeps of 1 ms allow it about 10 s.
  for (int i = 0; NetNsOf(holder_) == mine; ++i) {
    if (i == 10000) return "the far namespace did not appear";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string pid = std::to_string(holder_);
  // "A.B.C.D/24" becomes "A.B.C.D", since a route's gateway takes no prefix length.
  const std::string gateway = nearAddr.substr(0, nearAddr.find('/'));
  // `far` is moved before it gets its address, because changing namespace clears an interface's
  // addresses. The default route comes last, as the gateway is reachable only once `far` is up and
  // addressed.
  const std::string command = "ip link add " + near + " type veth peer name " + far + " && ip link set " + far +
                              " netns " + pid + " && ip addr add " + nearAddr + " dev " + near + " && ip link set " +
                              near + " up && nsenter -t " + pid + " -n sh -c 'ip link set lo up && ip addr add " +
                              farAddr + " dev " + far + " && ip link set " + far + " up && ip route add default via " +
                              gateway + " && sysctl -qw net.ipv4.icmp_ratelimit=0'";
  if (RunCommand(command).status != 0) return "far namespace configuration failed";
  return "";
}

FarNamespace::~FarNamespace() {
  if (holder_ <= 0) return;
  kill(holder_, SIGKILL);
  waitpid(holder_, nullptr, 0);
}

}  // namespace orv::test
