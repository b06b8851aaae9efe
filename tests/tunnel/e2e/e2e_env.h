// The whole tunnel library against the test gateway in a private network
// namespace: the gateway forwards the client's packets into a TUN device
// (kernel side 198.18.0.1/16) and frames the kernel's answers back, so
// virtual sockets reach real kernel servers through the TLS tunnel. Behind
// the kernel a second namespace (198.19.0.2, reached through forwarding)
// gives traceroute a hop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ci.h"
#include "support/gateway.h"
#include "support/netns.h"
#include "support/process.h"

namespace e2e {

inline constexpr const char* kKernelAddr = "198.18.0.1";
inline constexpr const char* kFarAddr = "198.19.0.2";
inline constexpr uint16_t kTcpEchoPort = 7000;
inline constexpr uint16_t kUdpEchoPort = 7001;
inline constexpr uint16_t kSinkPort = 7002;    // accepts and never reads or answers
inline constexpr uint16_t kSourcePort = 7003;  // sends a fixed pattern, then closes
// Reads each connection to its end (EOF or reset), then writes what came as
// CollectDir()/<client port>.
inline constexpr uint16_t kCollectPort = 7004;

// Host names the gateway answers ("intranet.example" -> the kernel side,
// "zero.example" -> 0.0.0.0) or never answers ("silent.example").
inline constexpr const char* kIntranetHost = "intranet.example";
inline constexpr const char* kZeroHost = "zero.example";
inline constexpr const char* kSilentHost = "silent.example";

// Empty when the environment is up, else why it could not start.
const std::string& SetupError();
// Where the collecting server leaves what each connection brought.
const std::string& CollectDir();
using ::orv::test::InCi;
orv::test::Gateway& Gw();

// Puts the tunnel online (creating it when needed); false when it did not
// come up in time.
bool EnsureOnline();
// Ends the tunnel and waits until it is offline.
bool EnsureOffline();

using ::orv::test::NetworkAddr;
// Host-order address of a dotted quad.
uint32_t HostAddr(const char* dotted);

// Byte `i` of the pattern the source server sends and tests write.
inline uint8_t PatternByte(size_t i) { return static_cast<uint8_t>((i * 131u + (i >> 9)) & 0xFF); }

// A server in the namespace.
using Child = orv::test::ChildProcess;

}  // namespace e2e
