// On-the-wire layouts of IPv4, ICMP and UDP headers as the stack reads and
// writes them in packet buffers (all fields in network byte order).
#pragma once

#include <cstdint>

struct IP_HDR_S {
  uint8_t ucVerHl;  // version << 4 | header length in words
  uint8_t ucTos;
  uint16_t usLen;
  uint16_t usId;
  uint16_t usOff;  // flags << 13 | offset in 8-byte units
  uint8_t ucTtl;
  uint8_t ucProto;
  uint16_t usSum;
  uint32_t ulSrc;
  uint32_t ulDst;
};
static_assert(sizeof(IP_HDR_S) == 20);

inline constexpr uint16_t IP_DF = 0x4000;
inline constexpr uint16_t IP_MF = 0x2000;
inline constexpr uint16_t IP_OFFMASK = 0x1FFF;
inline constexpr uint32_t IP_MAXPACKET = 65535;

inline uint32_t IP_HeaderLength(const IP_HDR_S* ip) { return (ip->ucVerHl & 0x0Fu) * 4u; }

// IP option kinds.
inline constexpr uint8_t IPOPT_EOL = 0;
inline constexpr uint8_t IPOPT_NOP = 1;
inline constexpr uint8_t IPOPT_RR = 7;
inline constexpr uint8_t IPOPT_TS = 68;
inline constexpr uint8_t IPOPT_SECURITY = 130;
inline constexpr uint8_t IPOPT_LSRR = 131;
inline constexpr uint8_t IPOPT_SSRR = 137;
inline constexpr uint8_t IPOPT_RA = 148;
inline constexpr uint8_t IPOPT_COPIED = 0x80;

struct UDP_HDR_S {
  uint16_t usSrcPort;
  uint16_t usDstPort;
  uint16_t usLen;
  uint16_t usSum;
};
static_assert(sizeof(UDP_HDR_S) == 8);

// IP header plus UDP header, as UDP output builds it.
struct UDP_IP_HDR_S {
  IP_HDR_S stIp;
  UDP_HDR_S stUdp;
};
static_assert(sizeof(UDP_IP_HDR_S) == 28);

struct ICMP_HDR_S {
  uint8_t ucType;
  uint8_t ucCode;
  uint16_t usSum;
  uint16_t usId;   // or the unused word / pointer of error messages
  uint16_t usSeq;
};
static_assert(sizeof(ICMP_HDR_S) == 8);

enum : uint8_t {
  ICMP_ECHOREPLY = 0,
  ICMP_UNREACH = 3,
  ICMP_SOURCEQUENCH = 4,
  ICMP_ECHO = 8,
  ICMP_TIMXCEED = 11,
  ICMP_PARAMPROB = 12,
  ICMP_MASKREQ = 17,
  ICMP_MASKREPLY = 18,
};
inline constexpr uint32_t ICMP_MINLEN = 8;
inline constexpr uint32_t ICMP_ADVLENMIN = 36;  // 8 + 20-byte quoted header + 8 bytes
