// Loopback origin for the HTTP tests: origin_server.py in its own process,
// plain or TLS (optionally requiring a client certificate), with a test PKI
// made by the openssl command. Header-only: shared by the sync and cache
// test programs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/hex.h"
#include "support/process.h"

extern char** environ;

namespace orv::test::http {

inline std::string ScriptPath() { return std::string(ORV_SOURCE_DIR) + "/tests/tunnel/http/origin_server.py"; }

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// CA, server certificate for "localhost" (no IP address in it), client
// certificate and an unrelated second CA, all made by the openssl command.
struct TestPki {
  TempDir dir;
  std::string ca, serverCert, serverKey, clientCert, clientKey, otherCa;
  bool ok = false;

  TestPki() {
    const std::string d = dir.path();
    ca = d + "/ca.pem";
    serverCert = d + "/server.pem";
    serverKey = d + "/server.key";
    clientCert = d + "/client.pem";
    clientKey = d + "/client.key";
    otherCa = d + "/other.pem";
    const std::string q = Quote(d);
    const std::string script =
        "set -e; cd " + q +
        "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign 2>/dev/null"
        "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout other.key -out other.pem -days 2 -subj /CN=OtherCA "
        "2>/dev/null"
        "; printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > server.ext"
        "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null"
        "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext "
        "-out server.pem 2>/dev/null"
        "; printf 'extendedKeyUsage=clientAuth\\n' > client.ext"
        "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout client.key -out client.csr -subj /CN=client 2>/dev/null"
        "; openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile client.ext "
        "-out client.pem 2>/dev/null; echo ok";
    ok = RunCommand(script).output == "ok\n";
  }
};

struct ServerTls {
  std::string cert, key, clientCa;  // empty cert: plain HTTP
};

class OriginServer {
 public:
  explicit OriginServer(const ServerTls& tls = {}) {
    std::vector<std::string> args = {"python3", ScriptPath(), dir_.path()};
    if (!tls.cert.empty()) {
      args.insert(args.end(), {"--cert", tls.cert, "--key", tls.key});
      if (!tls.clientCa.empty()) args.insert(args.end(), {"--client-ca", tls.clientCa});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // stdout carries the port; stdin stays open for the server's life and
    // closes with this process, however it ends.
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    lifeline_ = in[1];
    // The port is the first line; wait for it, bounded.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
      char buf[64];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
  }
  ~OriginServer() {
    if (lifeline_ >= 0) close(lifeline_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Replaces the routes (JSON text, see origin_server.py) atomically.
  void SetRoutes(const std::string& json) const {
    const std::string tmp = dir_.file("routes.tmp");
    std::ofstream(tmp) << json;
    std::rename(tmp.c_str(), dir_.file("routes.json").c_str());
  }
  void Touch(const std::string& name) const { std::ofstream(dir_.file(name)) << "x"; }

  // Evaluates a Python expression over `reqs`, the logged requests (dicts
  // with method, path, headers as [name, value] pairs, body in hex).
  std::string Query(const std::string& expr) const {
    const std::string program =
        "import json,sys\n"
        "try:\n"
        "    reqs=[json.loads(l) for l in open(sys.argv[1])]\n"
        "except FileNotFoundError:\n"
        "    reqs=[]\n"
        "def hdr(r,n):\n"
        "    return [v for k,v in r['headers'] if k.lower()==n.lower()]\n"
        "print(" + expr + ")\n";
    std::string out = RunCommand("python3 -c " + Quote(program) + " " + Quote(dir_.file("log.jsonl"))).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Requests logged for `path` (a plain ASCII path, as the tests use).
  int Count(const std::string& path) const {
    const std::string log = ReadLog();
    const std::string needle = "\"path\": \"" + path + "\",";
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  static std::string Hex(const std::string& s) { return orv::test::Hex(s); }

  // Waits (bounded) until the server has logged a request for `path`.
  bool WaitForRequest(const std::string& path, int timeoutMs = 10000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(path) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::string ReadLog() const {
    std::ifstream in(dir_.file("log.jsonl"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 public:

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int lifeline_ = -1;
  uint16_t port_ = 0;
};

}  // namespace orv::test::http
