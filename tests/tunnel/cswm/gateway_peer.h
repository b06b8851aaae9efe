// The test gateway (tests/gateway, Python) as a child process on loopback:
// started with its flags, driven by JSON command lines on its stdin, stopped
// by the destructor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cswmtest {

class GatewayPeer {
 public:
  // Starts `python3 -m orvgw --port 0 --command-port -1 <flags>` with its
  // PKI in `workdir`. ok() tells whether it came up.
  GatewayPeer(const std::string& workdir, const std::string& flags);
  ~GatewayPeer();
  GatewayPeer(const GatewayPeer&) = delete;
  GatewayPeer& operator=(const GatewayPeer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // A path from the ready line ("ca", "client_cert", ...).
  std::string path(const std::string& key) const;
  // One command line in, one reply line out (empty when the peer is gone).
  std::string command(const std::string& json);
  // Frames the gateway received, as hex texts in arrival order, waiting up
  // to timeoutMs for at least `count`.
  std::vector<std::string> waitFrames(size_t count, int timeoutMs);
  std::string readyLine() const { return ready_; }

 private:
  std::string readLine(int timeoutMs);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string ready_;
  std::string buffered_;
};

// Text value of "key":"..." or number of "key":N in a JSON line.
std::string JsonField(const std::string& line, const std::string& key);
// Every value of "key":"..." in order.
std::vector<std::string> JsonStrings(const std::string& line, const std::string& key);

}  // namespace cswmtest
