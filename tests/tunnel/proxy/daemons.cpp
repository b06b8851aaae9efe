/*
 * Runs real proxy daemons on loopback for tests: squid with basic or NTLM login, tinyproxy without
 * login, and dante with a system account. Each constructor picks a free port, writes a
 * configuration into the caller's temporary directory, starts the daemon and waits up to 15
 * seconds for the port, recording the outcome in ready_. The directory must therefore outlive the
 * object. Destructors stop the daemon first and then remove what it leaves outside that directory.
 */
#include "daemons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace orv::test::proxy {

namespace {

// The temporary stream closes at the end of its statement, so the text is on disk before the mode
// changes and a daemon reads it. Mode 0644 keeps it readable after the daemon has switched to
// another user.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0644);
}

// Account tools fail while another test holds the password-file lock.
bool Retried(const std::string& command) {
  // Up to 50 tries with 0.1 s between them, so about 5 seconds plus the run time of the command
  // itself.
  return orv::test::RunCommand("for i in $(seq 50); do " + command +
                               " >/dev/null 2>&1 && exit 0; sleep 0.1; done; exit 1")
             .status == 0;
}

}  // namespace

// Root is needed because the daemons switch users and the dante case creates an account.
bool CanRunDaemon(const char* path) { return geteuid() == 0 && access(path, X_OK) == 0; }

SquidBasic::SquidBasic(const orv::test::TempDir& dir, const std::string& password, bool ntlm)
    : port_(FreeTcpPort()) {
  chmod(dir.path().c_str(), 0777);  // squid drops to the proxy user
  // The port makes the name unique among instances running at once; the destructor uses it again
  // to find the shared memory files.
  service_ = "orvr7p" + std::to_string(port_);
  // The password stands in single quotes in a shell command, so it must not contain one. The
  // output's own newline ends the htpasswd line.
  const auto hash = orv::test::RunCommand("openssl passwd -apr1 '" + password + "'");
  Write(dir.file("htpasswd"), "alice:" + hash.output);
  const std::string auth =
      ntlm ? "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2\n"
           : "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir.file("htpasswd") +
                 "\nauth_param basic realm orv\n";
  Write(dir.file("squid.conf"),
        "http_port 127.0.0.1:" + std::to_string(port_) + "\npid_filename " +
            dir.file("squid.pid") + "\ncache_log " + dir.file("cache.log") +
            "\naccess_log none\ncache deny all\ncoredump_dir " + dir.path() +
            "\ncache_effective_user proxy\n" + auth +
            "acl authed proxy_auth REQUIRED\n"
            "http_access allow authed\nhttp_access deny all\nshutdown_lifetime 0 seconds\n");
  // -N keeps squid in the foreground, so the process started here is the one that daemon_ stops.
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"/usr/sbin/squid", "-N", "-n", service_, "-f",
                               dir.file("squid.conf")},
      dir.file("squid.out"));
  ready_ = WaitForPort(port_, 15000);
}

SquidBasic::~SquidBasic() {
  // Squid has to be gone before its shared memory files are removed.
  daemon_.reset();
  for (const char* part : {"metadata", "queues", "readers"})
    std::remove(("/dev/shm/" + service_ + "-cf__" + part + ".shm").c_str());
}

Tinyproxy::Tinyproxy(const orv::test::TempDir& dir) : port_(FreeTcpPort()) {
  chmod(dir.path().c_str(), 0777);
  Write(dir.file("tinyproxy.conf"),
        "User nobody\nGroup nogroup\nPort " + std::to_string(port_) +
            "\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\nMaxClients 10\n"
            "Allow 127.0.0.1\nPidFile \"" + dir.file("tp.pid") + "\"\n");
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir.file("tinyproxy.conf")},
      dir.file("tp.out"));
  ready_ = WaitForPort(port_, 15000);
}

DanteUser::DanteUser(const orv::test::TempDir& dir, const std::string& password)
    : port_(FreeTcpPort()) {
  user_ = "orvr7" + std::to_string(port_);
  // chpasswd runs only once the account exists.
  made_ = Retried("useradd -M -s /usr/sbin/nologin " + user_) &&
          Retried("echo '" + user_ + ":" + password + "' | chpasswd");
  Write(dir.file("danted.conf"),
        "logoutput: " + dir.file("danted.log") + "\ninternal: 127.0.0.1 port = " +
            std::to_string(port_) +
            "\nexternal: 127.0.0.1\nsocksmethod: username\nclientmethod: none\n"
            "user.privileged: root\nuser.unprivileged: nobody\n"
            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
            "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect udpassociate "
            "udpreply }\n");
  daemon_ = std::make_unique<Daemon>(
      std::vector<std::string>{"/usr/sbin/danted", "-f", dir.file("danted.conf"), "-p",
                               dir.file("danted.pid")},
      dir.file("danted.out"));
  // Without the account no login could succeed, so the wait for the port is skipped and ready_
  // stays false.
  ready_ = made_ && WaitForPort(port_, 15000);
}

DanteUser::~DanteUser() {
  // The daemon stops before the account it checks logins against is deleted.
  daemon_.reset();
  if (made_) Retried("userdel " + user_);
}

}  // namespace orv::test::proxy
