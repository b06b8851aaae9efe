// On-the-wire layout of the TCP header and of the 40-byte IP-and-TCP view
// that input, output and the header template share (network byte order).
#pragma once

#include <cstdint>

#include "tunnel/stack/wire.h"

struct TCP_HDR_S {
  uint16_t usSrcPort;
  uint16_t usDstPort;
  uint32_t ulSeq;
  uint32_t ulAck;
  uint8_t ucOff;  // data offset in words << 4
  uint8_t ucFlags;
  uint16_t usWin;
  uint16_t usSum;
  uint16_t usUrp;
};
static_assert(sizeof(TCP_HDR_S) == 20);

// IP header (or, in the template, the pseudo-header fields at the same
// places) followed by the TCP header.
struct TCP_IP_HDR_S {
  IP_HDR_S stIp;
  TCP_HDR_S stTcp;
};
static_assert(sizeof(TCP_IP_HDR_S) == 40);

inline constexpr uint8_t TH_FIN = 0x01;
inline constexpr uint8_t TH_SYN = 0x02;
inline constexpr uint8_t TH_RST = 0x04;
inline constexpr uint8_t TH_PUSH = 0x08;
inline constexpr uint8_t TH_ACK = 0x10;
inline constexpr uint8_t TH_URG = 0x20;

inline constexpr uint8_t TCPOPT_EOL = 0;
inline constexpr uint8_t TCPOPT_NOP = 1;
inline constexpr uint8_t TCPOPT_MAXSEG = 2;
inline constexpr uint8_t TCPOPT_WINDOW = 3;
inline constexpr uint8_t TCPOPT_TIMESTAMP = 8;
inline constexpr uint8_t TCPOPT_SIGNATURE = 19;
inline constexpr uint32_t TCPOLEN_MAXSEG = 4;
inline constexpr uint32_t TCPOLEN_WINDOW = 3;
inline constexpr uint32_t TCPOLEN_TIMESTAMP = 10;
inline constexpr uint32_t TCPOLEN_TSTAMP_APPA = 12;  // NOP, NOP, timestamp
inline constexpr uint32_t TCPOLEN_SIGNATURE = 18;
inline constexpr uint32_t TCP_MAXOLEN = 40;
