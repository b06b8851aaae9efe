// Packets built and checked by Python's struct module, an encoder
// independent of the stack's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stacktest {

// Runs `body` after a prelude that defines cks(b), ip(proto, payload,
// src=..., dst=..., off=0, ident=1, ttl=64, opts=b'', fix=True) and
// udp(sport, dport, data, src, dst, zero_sum=False); the body calls
// out(bytes) once per packet. Returns the packets in order.
std::vector<std::vector<uint8_t>> PyPackets(const std::string& body);

// Runs a Python check on packets given as hex lines on stdin (list `pkts`
// of bytes); returns what the program prints.
std::string PyCheck(const std::vector<std::vector<uint8_t>>& packets, const std::string& body);

}  // namespace stacktest
