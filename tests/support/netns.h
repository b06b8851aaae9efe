// Private network namespaces for tests (root only). A test process that
// enters one has its own loopback and TUN devices: nothing it binds or
// routes meets the host's or another test's.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>

namespace orv::test {

// Network-order address of a dotted quad.
inline uint32_t NetworkAddr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// unshare(CLONE_NEWNET) for the calling thread and loopback up, every call.
// Threads and children started afterwards share the namespace. Allocates
// nothing when `error` is null, so a forked child may call it.
bool UnshareNetwork(std::string* error = nullptr);

// UnshareNetwork once per process: later calls give the first call's
// outcome (and its error). Call it on the main thread before any other
// thread starts, e.g. from a GoogleTest environment's SetUp.
bool EnterPrivateNetworkNamespace(std::string* error = nullptr);

// Gives the namespace's loopback an Ethernet-sized MTU (1500), as the path
// to a real gateway has. With loopback's own 64 KiB, one TCP segment of the
// gateway's TLS stream nearly fills the 32,767-byte socket buffers the
// tunnel asks for, the kernel drops what overflows them, and a loaded stream
// crawls from one retransmission time-out to the next. False, with the
// reason in `error` (when not null), when it could not be set.
bool UseEthernetMtuOnLoopback(std::string* error = nullptr);

// The tests' TUN device in the current namespace: `device`, 198.18.0.1/24,
// MTU 1400, IPv6 off, loopback up, a queue of 10000 packets towards the
// reader (the kernel drops what overflows it, and its retransmissions then
// back off for minutes). Its descriptor (packets without a prefix), or -1
// with the reason in `error` (when not null).
int OpenTestTun(std::string* error, const std::string& device = "orvtun0");

}  // namespace orv::test
