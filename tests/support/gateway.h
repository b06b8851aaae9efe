// Starts the Python test gateway (tests/gateway/orvgw) as a child process,
// reads the JSON line it prints when ready, and drives it through its
// command channel (one JSON line per command on the child's stdin, one JSON
// reply line on its stdout). Closing the child's stdin ends it, so a test
// that dies cannot leave the gateway running.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/netns.h"  // gateways in a private namespace: EnterPrivateNetworkNamespace

namespace orv::test {

// Where the gateway package lives; test executables get ORV_SOURCE_DIR.
#ifdef ORV_SOURCE_DIR
inline constexpr const char* kGatewayDir = ORV_SOURCE_DIR "/tests/gateway";
#else
inline constexpr const char* kGatewayDir = "tests/gateway";
#endif

struct GatewayOptions {
  std::string python = "python3";
  std::string gateway_dir = kGatewayDir;
  bool require_client_cert = false;   // demand a certificate of the test CA
  bool foreign_ca = false;            // present a certificate from a CA the client does not trust
  // Its CA joins the test's system CA folder (TestSystemCaFolder) when it
  // starts, so the client trusts it as a device trusts its system CAs.
  bool trusted = true;
  // The server certificate presented otherwise: "own" (empty), "noip" (the
  // test CA's, naming localhost only), "otherip" (the test CA's, naming
  // 127.0.0.9 and other.test).
  std::string server_cert;
  std::string tls_min;                // "1.2" or "1.3"; empty: library default
  std::string tls_max;
  bool echo = false;                  // send every data frame back
  bool registration = true;           // answer register / keep-alive / close requests
  std::optional<int> reject_result;   // answer register requests with this result code
  std::string virtual_ip = "10.8.0.2";
  std::string netmask = "255.255.255.0";
  // Folder of the test PKI; when it already holds one it is reused (saves
  // the openssl runs), and it is kept at exit. Empty: the build's shared
  // test PKI (made once a day by the first gateway, only read after).
  std::string workdir;
  // Virtual IP pool: when set, each registration gets the next address from
  // here upward (and virtual_ip is not passed); e.g. "198.18.0.2".
  std::string vip_pool;
  // TUN forwarding: device name (empty: none) and its address. The gateway
  // configures the device in its own network namespace, i.e. the test's:
  // call EnterPrivateNetworkNamespace() first. Needs root.
  std::string tun;
  std::string tun_addr = "198.18.0.1/16";
  std::vector<std::string> dns;         // "NAME=ADDR[,ADDR]"; names match in any letter case
  std::vector<std::string> dns_silent;  // names whose requests are never answered
  std::string impair;                   // "drop=N,reorder=N,dup=N,delay_ms=D,seed=S"
  std::vector<std::string> extra_args;  // passed to `python3 -m orvgw` as they are
  bool bypass = false;                  // the register answer enables the peer bypass
  std::vector<std::string> segments;    // VIP segments "START-END/MASK"
  // Web pages: ask for a client certificate without requiring one (so the
  // records tell whether one was presented); the plain-HTTP port (0 any,
  // -1 none); the test users "NAME[@SUFFIX]:PASSWORD".
  bool request_client_cert = false;
  int http_port = 0;
  std::vector<std::string> users;
};

// One scripted reply of a web page route (tests/gateway/README.md, Web pages).
// The system CA folder of this test process: the default of its
// ScopedRuntimes (platform::testing::ScopedRuntime::defaultSystemCaFolder)
// in every program that links the test gateway. A trusted gateway copies its
// CA in when it starts; runtimes read the folder at their first
// certificate check. Removed when the process ends.
const std::string& TestSystemCaFolder();
// Copies a CA certificate (PEM file) into that folder; false on failure.
bool TrustInTests(const std::string& caPath);

// One scripted reply of a web page route (tests/gateway/README.md, Web pages).
struct GatewayPageReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // "Name: value", in order
  std::vector<std::string> header_lines;  // raw head lines, sent as they are
  bool lf_only = false;                   // the head's lines end with LF alone
  std::string body;                       // text, sent as UTF-8 (GBK with gbk)
  bool gbk = false;
  std::optional<std::vector<uint8_t>> body_bytes;  // raw bytes instead of the text
  int body_repeat = 1;                    // the body sent this many times over
  // The body (at least one byte) repeated up to this many bytes, made and
  // sent piece by piece: replies of any size without their bytes in memory.
  std::optional<unsigned long long> stream_size;
  int delay_ms = 0;                       // before the reply
  bool chunked = false;
  int chunk_size = 1024;
  int chunk_delay_ms = 0;                 // between chunks
  bool close_delimited = false;           // no length: the end of the connection ends the body
  // Announced length; beyond the body sent, the connection is cut after it.
  std::optional<unsigned long long> content_length;
  bool no_answer = false;                 // nothing is sent; closed after hold_ms
  int hold_ms = 30000;
  bool close = false;                     // "Connection: close" and the end after this reply
  std::string gate;                       // held until ReleasePage(gate) (bounded); empty: none
};

// One request the web pages received.
struct GatewayPageRequest {
  std::string listener;         // "tls", "http", "tun_https", "tun_http"
  int connection = 0;           // page conversation number, from 1
  std::string method;
  std::vector<uint8_t> target;  // the request-target's bytes as they came
  std::string path, query, version;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::vector<uint8_t> body;    // decoded when chunked
  bool client_cert = false;     // the client presented a certificate
};

struct GatewayPageConnection {
  int connection = 0;
  std::string listener;
  bool open = false;
  int requests = 0;
  bool client_cert = false;
  unsigned long long body_sent = 0;  // reply body bytes handed to the connection
};

// A test user of the login page, and the items its login answer carries.
struct GatewayUser {
  std::string name, suffix, password;
  std::map<std::string, std::string> items;
};

// One frame the gateway's UDP channel received, decrypted.
struct GatewayUdpFrame {
  std::string kind;              // "probe", "data", "rtp", "getdst", "bad"
  int flags = 0;                 // byte 0 as received (cipher flags)
  std::vector<uint8_t> bytes;    // the IPv4 packet, or the compressed frame in clear
  std::vector<uint8_t> rebuilt;  // rtp: the packet rebuilt from its compression id
  std::string source;            // "address:port" of the datagram
};

// A compression id the gateway announces (202: the client compresses with
// it; 203: the client decompresses with it). Addresses dotted.
struct GatewayRtpId {
  uint32_t id = 0;
  std::string source, peer;
  uint16_t first_port = 0, second_port = 0;
  uint32_t ssrc = 0;
  uint8_t profile = 0, kind = 0;
};

// Impairment of one direction: its settings and what it did so far.
struct GatewayImpairStats {
  uint64_t packets = 0, dropped = 0, duplicated = 0, reordered = 0, delayed = 0;
  uint64_t released_alone = 0;  // a held packet sent after 1 s without a successor
};

// Traffic through the gateway (see tests/gateway/README.md).
struct GatewayCounters {
  uint64_t to_tun_packets = 0, to_tun_bytes = 0;      // client -> TUN device
  uint64_t from_tun_packets = 0, from_tun_bytes = 0;  // TUN device -> a client
  uint64_t dropped_wrong_source = 0;   // source address not the client's virtual IP
  uint64_t dropped_unregistered = 0;   // data from a connection without a session
  uint64_t dropped_no_client = 0;      // TUN packet to an address no client holds
  uint64_t data_from_clients = 0, data_to_clients = 0;
  std::map<int, uint64_t> control_received;  // message type -> count
  std::map<int, uint64_t> control_sent;
  GatewayImpairStats up, down;               // client -> gateway, gateway -> client
};

struct GatewayPortRequest {
  bool reg = true;  // register (219) or unregister (220)
  uint16_t port = 0;
  int connection = 0;
};

struct GatewayPorts {
  std::vector<uint16_t> registered;          // registered and not unregistered since
  std::vector<GatewayPortRequest> requests;  // every request, in order
};

// One frame the gateway received, as deframed from the TLS byte stream.
struct GatewayFrame {
  bool control = false;   // control message (else an IPv4 data frame)
  int type = -1;          // control message type; -1 for data frames
  std::vector<uint8_t> bytes;
  std::string error;      // why a control frame failed strict decoding (it got no answer)
};

class Gateway {
 public:
  explicit Gateway(GatewayOptions options = {});
  ~Gateway();  // stops the child (command, then closing stdin, then SIGKILL)
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Starts the child and waits (bounded) for its ready line. On failure
  // returns false and leaves a reason in error(): what did not come, and
  // the gateway's exit status and the tail of its stderr. The bound holds a
  // cold Python start making its PKI on a loaded two-core machine.
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  // From the ready line.
  const std::string& host() const { return host_; }       // "127.0.0.1"
  uint16_t port() const { return port_; }                 // TLS control/data port
  uint16_t command_port() const { return command_port_; } // loopback JSON command port
  const std::string& ca_path() const { return files_.at("ca"); }        // PEM, trust this
  const std::string& client_cert_path() const { return files_.at("client_cert"); }
  const std::string& client_key_path() const { return files_.at("client_key"); }
  // Every path of the ready line ("ca", "server_cert", "client_cert",
  // "client_key", "foreign_ca", ...).
  const std::map<std::string, std::string>& files() const { return files_; }

  // Sends one raw JSON command line and returns the raw reply line (empty
  // when the child is gone or the reply did not come in time).
  std::string Command(const std::string& json_line,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  bool Drop();                                     // close every client TCP connection
  bool SendFrame(std::span<const uint8_t> bytes);  // raw bytes to the connected client
  // A control message made by the gateway's own codec: type, session words,
  // sequence and TLVs {type, value}.
  bool SendControl(int type, uint32_t word1, uint32_t word2, uint32_t sequence,
                   const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& tlvs);
  bool SetEcho(bool on);
  bool SetReject(std::optional<int> result);       // nullopt: accept registrations
  bool Clear();                                    // forget received frames
  std::vector<GatewayFrame> Received();
  // The control frames of `type` received so far, once there are `count`
  // of them or `timeout` passed (the gateway signals each frame it records).
  std::vector<GatewayFrame> WaitControl(int type, size_t count, std::chrono::milliseconds timeout);
  // Waits (bounded, inside the gateway) until at least `count` frames were
  // received; returns them (possibly fewer on timeout).
  std::vector<GatewayFrame> WaitReceived(size_t count, std::chrono::milliseconds timeout);
  int Connections();                               // client connections open now; -1 on error
  bool Stop();                                     // stop command, then reap the child

  // Counters; nullopt when the gateway did not answer. reset: zero them after reading.
  std::optional<GatewayCounters> Counters(bool reset = false);
  // "drop=N,reorder=N,dup=N,delay_ms=D,seed=S" ("" turns it off); direction
  // "both", "up" (client -> gateway) or "down".
  bool SetImpair(const std::string& plan, const std::string& direction = "both");
  std::optional<GatewayPorts> Ports();
  bool SetPortResult(int result);                  // result byte of answers 221/222
  // Sends one malformed frame now: "tlv_past_frame", "count_past_tlvs",
  // "one_byte", "dns_long_name", "header_only"; type overrides the message type.
  bool Hostile(const std::string& kind, std::optional<int> type = std::nullopt);
  bool SetDns(const std::string& name, const std::vector<std::string>& addresses);
  bool SetDnsSilent(const std::string& name);      // never answer this name
  bool SetDnsEchoHost(bool on);                    // answers carry the host name or not
  bool SetKeepaliveReply(bool on);                 // answer keep-alive requests or not
  const std::string& tun_name() const { return tun_; }  // from the ready line; empty without TUN

  // ---- The encrypted UDP channel ----
  uint16_t udp_port() const { return udp_port_; }  // from the ready line
  // Offers a new UDP key (message 200); the key becomes the gateway's current
  // one when the client confirms (201, result 0). The slot offered, or -1.
  // bad_check: a check block the client must refuse.
  int KeyUpdate(bool bad_check = false);
  int UdpSlot();                                   // current key slot; -1 on error
  bool AnnounceRtpId(int type, const GatewayRtpId& id);  // 202 or 203
  bool SetUdpSilent(bool on);                      // probes unanswered
  bool SendUdpEmpty(int count);                    // zero-length datagrams to the client
  // A packet or compressed frame (in clear), sealed under the gateway's
  // current key, to the newest UDP client.
  bool SendUdp(std::span<const uint8_t> bytes);
  bool SendUdpRaw(std::span<const uint8_t> bytes);  // a datagram as it is
  std::vector<GatewayUdpFrame> UdpReceived(bool clear = false);
  std::vector<GatewayUdpFrame> WaitUdpReceived(size_t count, std::chrono::milliseconds timeout);
  // Starts the virtual bypass peer on this VIP; its UDP port (0 on error)
  // and, through *direct, the packets it received directly so far.
  uint16_t BypassPeer(const std::string& vip,
                      std::vector<std::vector<uint8_t>>* direct = nullptr);
  // A counter of the reply of the counters command by name (UDP and bypass
  // counters: "udp_probes_answered", "udp_rtp_unknown", ...); -1 on error.
  long long Counter(const std::string& name);

  // ---- Web pages ----
  // Plain-HTTP port on host() (0 when off); with a TUN device the pages'
  // address on it and its HTTPS and HTTP ports (0 when off).
  uint16_t http_port() const { return http_port_; }
  const std::string& tun_pages_host() const { return tun_pages_host_; }
  uint16_t tun_https_port() const { return tun_https_port_; }
  uint16_t tun_http_port() const { return tun_http_port_; }
  // The queue of replies of method ("*": any) and path; an empty list
  // removes the route. repeat: the last reply answers every later request.
  // append: added behind what is queued.
  bool SetPage(const std::string& method, const std::string& path,
               const std::vector<GatewayPageReply>& replies, bool repeat = false, bool append = false);
  std::vector<GatewayPageRequest> PageRequests(bool clear = false);
  // Waits (bounded) for `count` requests (of that method and path when given).
  std::vector<GatewayPageRequest> WaitPageRequests(size_t count, std::chrono::milliseconds timeout,
                                                   const std::string& method = "",
                                                   const std::string& path = "");
  std::vector<GatewayPageConnection> PageConnections();
  // True once page conversation `connection` has ended (bounded wait).
  bool WaitPageClosed(int connection, std::chrono::milliseconds timeout);
  bool ClearPages(bool routes = false);  // forget the records (and the routes)
  int DropPages();                       // close every page conversation; -1 on error
  // Opens a gate: replies scripted with it go on, later ones pass at once
  // (until a route clear).
  bool ReleasePage(const std::string& gate);
  bool SetUser(const GatewayUser& user);
  bool RemoveUser(const std::string& name, const std::string& suffix = "");
  std::vector<GatewayUser> Users();

 private:
  bool ReadLine(std::string* line, std::chrono::milliseconds timeout);
  bool Ok(const std::string& reply) const;
  std::vector<GatewayFrame> ParseFrames(const std::string& reply) const;
  // The child's wait status; -1 when there was no child, -2 when it was
  // still running after grace and was killed.
  int Reap(std::chrono::milliseconds grace);
  bool StartFailed(const std::string& what);  // reaps, and sets error() with what the child left
  // Reads and closes the start's stderr file, passing it on to ours when
  // asked; returns its tail.
  std::string EndStartErrors(bool pass_on);

  GatewayOptions options_;
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int start_errors_ = -1;  // the child's stderr until its ready line (a memory file)
  std::string pending_;  // bytes read from the child beyond the last line
  std::string error_;
  std::string host_;
  uint16_t port_ = 0;
  uint16_t command_port_ = 0;
  std::map<std::string, std::string> files_;
  std::string tun_;
  uint16_t udp_port_ = 0;
  uint16_t http_port_ = 0;
  std::string tun_pages_host_;
  uint16_t tun_https_port_ = 0;
  uint16_t tun_http_port_ = 0;
};

// A text as a JSON string, for the gateway's commands.
inline std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace orv::test
