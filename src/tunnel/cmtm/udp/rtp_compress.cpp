// RTP header compression of the UDP channel: 40 bytes of IPv4, UDP and
// fixed RTP header become a 16-byte header; the receiver rebuilds them,
// checksums included, from its decompression session.
//
// Both directions are pure functions of their arguments: the caller hands
// a copy of the session it found under the compression lock.
#include <cstring>

#include "base/bytes/byte_order.h"
#include "base/diagnose/log.h"
#include "security/cipher/cipher.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/stack/stack.h"

namespace {

// Rewrites RTP packets into a short form and back, moving only the fields that change from packet
// to packet and taking the rest from the session. The compressor also adds fill so that the later
// encryption sees whole blocks, and the decompressor removes it before it works out any length.
// Addresses, ports, type of service, payload type and SSRC come from the session, so both ends
// must hold matching ones. The two directions share the flag byte and the field offsets, and a
// change to one needs the same change in the other.
constexpr uint32_t kIpHeader = 20;
constexpr uint32_t kUdpHeader = 8;
constexpr uint32_t kRtpOffset = kIpHeader + kUdpHeader;
// The cipher leaves the first 6 bytes in clear; the rest is filled to blocks.
constexpr uint32_t kClearBytes = CMTM_FRAME_HEADER_LEN;

using orv::bytes::LoadBe16;
using orv::bytes::StoreBe16;
using orv::bytes::StoreBe32;

// Adds big-endian 16-bit words. An odd last byte counts as a high byte or is dropped: 12 34 56
// gives 0x1234 + 0x5600 = 0x6834 with oddHigh and 0x1234 without. For lengths up to 65535 the
// 32-bit sum cannot overflow.
uint32_t SumWords(const uint8_t* p, uint32_t length, bool oddHigh) {
  uint32_t sum = 0;
  uint32_t i = 0;
  for (; i + 1 < length; i += 2) sum += LoadBe16(p + i);
  if (oddHigh && i < length) sum += static_cast<uint32_t>(p[i]) << 8;
  return sum;
}

// Adds the carries back in, then inverts: 0x2ABCD becomes 0xABCF and the result is 0x5430.
uint16_t Fold(uint32_t sum) {
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

uint16_t CMTM_CalcIpChecksum(const uint8_t* bytes, int length) {
  if (bytes == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Calculate Ip checksum parameter error!");
    return 0;
  }
  // Also stops negative lengths before the cast to unsigned. 0xFFFF is what an empty sum gives.
  if (length < 2) return 0xFFFF;
  return Fold(SumWords(bytes, static_cast<uint32_t>(length), false));
}

uint16_t CMTM_CalcUdpChecksum(const uint8_t* udp, int length, const uint32_t* sourceAddress,
                              const uint32_t* destinationAddress) {
  if (udp == nullptr || sourceAddress == nullptr || destinationAddress == nullptr || length < 0) {
    TLOG(DIAG_LEVEL_ERR, "Calculate Udp checksum parameter error!");
    return 0;
  }
  uint8_t pseudo[8];
  // The addresses are copied as they lie in memory, so the caller must supply them in network byte
  // order.
  std::memcpy(pseudo, sourceAddress, 4);
  std::memcpy(pseudo + 4, destinationAddress, 4);
  uint32_t sum = SumWords(pseudo, sizeof pseudo, false);
  sum += WYX_IPPROTO_UDP + static_cast<uint32_t>(length);
  sum += SumWords(udp, static_cast<uint32_t>(length), true);
  return Fold(sum);
}

int CMTM_RTPCompression(const uint8_t* packet, uint32_t packetLength,
                        const CMTM_RC_SESSION_S* session, uint8_t* out, uint32_t* length) {
  if (packet == nullptr || session == nullptr || out == nullptr || length == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Compression parameter error!");
    return 1;
  }
  // Under 4 bytes the length field cannot be read; 0 then fails the next test.
  const uint32_t total = packetLength >= 4 ? LoadBe16(packet + 2) : 0;
  if (total < CMTM_RTP_HEADERS_LEN) {
    TLOG(DIAG_LEVEL_ERR, "Failed to compress. Packet length is [%lu]!",
         static_cast<unsigned long>(total));
    return 1;
  }
  // The total length is the packet's own claim: it must lie inside the bytes given.
  if (total > packetLength) {
    TLOG(DIAG_LEVEL_ERR, "Failed to compress. Packet length is [%lu], buffer is [%lu]!",
         static_cast<unsigned long>(total), static_cast<unsigned long>(packetLength));
    return 1;
  }
  const uint8_t* rtp = packet + kRtpOffset;
  // The short header has no room for IP options or an RTP extension mark, so such a packet is
  // copied unchanged and still reported as success.
  if ((packet[0] & 0x0F) > 5 || (rtp[0] & 0x10) != 0) {
    if (*length < total) return 1;
    std::memcpy(out, packet, total);
    *length = total;
    TLOG(DIAG_LEVEL_NOTICE, "Compress failed: IP option or extended RTP header found!");
    return 0;
  }
  uint32_t blockSize = 0;
  CMTM_GetCtxBlockSize(&blockSize);
  uint32_t fill = 0;
  if (blockSize >= 2) {
    // Example with 16-byte blocks: total 200 leaves 200 - 6 - 24 = 170 bytes to encrypt, the
    // remainder is 10 and fill is 6. The result is 176 + 6 = 182 bytes.
    const uint32_t r = (total - kClearBytes - (CMTM_RTP_HEADERS_LEN - CMTM_RTP_COMPRESSED_HDR_LEN)) %
                       blockSize;
    if (r != 0) fill = blockSize - r;
  }
  const uint32_t compressed = total - (CMTM_RTP_HEADERS_LEN - CMTM_RTP_COMPRESSED_HDR_LEN);
  if (*length < compressed + fill) {
    TLOG(DIAG_LEVEL_ERR, "Failed to compress. Out len is [%lu], need [%lu]!",
         static_cast<unsigned long>(*length), static_cast<unsigned long>(compressed + fill));
    return 1;
  }
  // Three bits of the IP version travel in the flags: 0x45 leaves 0x40, to which the receiver adds
  // the header length 5.
  uint8_t flags = static_cast<uint8_t>(CMTM_FRAME_RTP_COMPRESSED | (packet[0] & 0x70) |
                                       CMTM_RTP_FLAG_FIXED);
  if ((rtp[0] & 0x20) != 0) flags |= CMTM_RTP_FLAG_PADDING;
  if ((rtp[1] & 0x80) != 0) flags |= CMTM_RTP_FLAG_MARKER;
  if (fill != 0) flags |= CMTM_RTP_FLAG_FILL;
  out[0] = flags;
  // The low four bits are the CSRC count, which the receiver needs; the CSRC list itself travels
  // with the payload.
  out[1] = static_cast<uint8_t>(0xF0 | rtp[0]);
  StoreBe32(out + 2, session->id);
  out[6] = 0xFF;
  out[7] = 0xFF;
  std::memcpy(out + 8, packet + 4, 2);    // identification
  std::memcpy(out + 10, rtp + 2, 2);      // sequence number
  std::memcpy(out + 12, rtp + 4, 4);      // timestamp
  std::memcpy(out + CMTM_RTP_COMPRESSED_HDR_LEN, packet + CMTM_RTP_HEADERS_LEN,
              total - CMTM_RTP_HEADERS_LEN);
  if (fill != 0) {
    std::memset(out + compressed, 0, fill);
    // The last byte tells the receiver how much to cut off, so the fill must fit in one byte.
    out[compressed + fill - 1] = static_cast<uint8_t>(fill);
  }
  *length = compressed + fill;
  return 0;
}

int CMTM_RTPDecompression(const uint8_t* frame, uint32_t length, const CMTM_RC_SESSION_S* session,
                          uint8_t* out, int outSize) {
  if (frame == nullptr || session == nullptr || out == nullptr || outSize < 0) {
    TLOG(DIAG_LEVEL_ERR, "Decompression parameter error!");
    return 1;
  }
  uint32_t fill = 0;
  if ((frame[0] & CMTM_RTP_FLAG_FILL) != 0 && length > 0) fill = frame[length - 1];
  // The first test keeps the subtraction from wrapping; the second demands a whole 16-byte header
  // after the fill is gone.
  if (length < fill || length - fill <= CMTM_RTP_COMPRESSED_HDR_LEN - 1) {
    TLOG(DIAG_LEVEL_ERR, "Failed to decompress. Packet length is [%lu], padLen=[%lu]",
         static_cast<unsigned long>(length), static_cast<unsigned long>(fill));
    return 1;
  }
  const uint32_t d = length - fill;
  // Continuing the example: 182 - 6 = 176, and 176 + 24 = 200, the original length.
  const uint32_t total = d + (CMTM_RTP_HEADERS_LEN - CMTM_RTP_COMPRESSED_HDR_LEN);
  if (total > 0xFFFF || static_cast<uint32_t>(outSize) < total) {
    TLOG(DIAG_LEVEL_ERR, "Failed to decompress. Packet length is [%lu], out size is [%d]",
         static_cast<unsigned long>(total), outSize);
    return 1;
  }
  uint8_t* ip = out;
  ip[0] = static_cast<uint8_t>((frame[0] & 0x70) | 5);
  ip[1] = session->tos;
  StoreBe16(ip + 2, total);
  std::memcpy(ip + 4, frame + 8, 2);
  // Fragment bits and time to live do not travel, so fixed values stand in and the rebuilt header
  // may differ from the one sent.
  StoreBe16(ip + 6, 0);
  ip[8] = 255;
  ip[9] = WYX_IPPROTO_UDP;
  // The field must be zero while the header is summed; the UDP checksum below follows the same
  // rule.
  StoreBe16(ip + 10, 0);
  StoreBe32(ip + 12, session->srcAddr);
  StoreBe32(ip + 16, session->dstAddr);
  StoreBe16(ip + 10, CMTM_CalcIpChecksum(ip, kIpHeader));

  uint8_t* udp = out + kIpHeader;
  StoreBe16(udp, session->srcPort);
  StoreBe16(udp + 2, session->dstPort);
  // The total without the IP header: d + 24 - 20, or 180 in the example.
  StoreBe16(udp + 4, d + 4);
  StoreBe16(udp + 6, 0);

  uint8_t* rtp = out + kRtpOffset;
  rtp[0] = static_cast<uint8_t>(0x80 | ((frame[0] & CMTM_RTP_FLAG_PADDING) != 0 ? 0x20 : 0) |
                                (frame[1] & 0x0F));
  rtp[1] = static_cast<uint8_t>(((frame[0] & CMTM_RTP_FLAG_MARKER) != 0 ? 0x80 : 0) |
                                (session->payloadType & 0x7F));
  std::memcpy(rtp + 2, frame + 10, 2);
  std::memcpy(rtp + 4, frame + 12, 4);
  StoreBe32(rtp + 8, session->ssrc);
  std::memcpy(out + CMTM_RTP_HEADERS_LEN, frame + CMTM_RTP_COMPRESSED_HDR_LEN,
              d - CMTM_RTP_COMPRESSED_HDR_LEN);

  // Read back from the finished header because the session holds host-order values and the
  // checksum needs network order.
  uint32_t src = 0;
  uint32_t dst = 0;
  std::memcpy(&src, ip + 12, 4);
  std::memcpy(&dst, ip + 16, 4);
  StoreBe16(udp + 6, CMTM_CalcUdpChecksum(udp, static_cast<int>(d + 4), &src, &dst));
  return 0;
}
