// Packets between the user-space stack and the gateway: outbound over TLS
// or the encrypted UDP channel, inbound from either back into the stack.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/bytes/byte_order.h"
#include "base/diagnose/log.h"
#include "security/cipher/cipher.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/datapath/data_priv.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/cswm/cswm.h"
#include "tunnel/mmtp/control_wire.h"
#include "tunnel/stack/stack.h"

using namespace orv::cmtm;

namespace {

constexpr uint32_t kIpHeaderMin = 20;
constexpr uint32_t kUdpWorkSize = 2048;
// Room the UDP channel's cipher may add (fill to whole blocks).
constexpr uint32_t kCipherSlack = 64;

using orv::bytes::LoadBe16;
using orv::bytes::LoadBe32;

// Starts at 0, and no packet is that short. Until a limit is set, only detection probes are sent
// over UDP.
std::atomic<uint32_t> g_maxUdpDataSize{0};
std::atomic<uint32_t> g_tcpOverUdp{0};
std::atomic<uint32_t> g_wrongVip{0};  // set while wrong-source packets come in a row
std::atomic<CMTM_STACK_INPUT_FN> g_stackInput{nullptr};

// ---- VIP segments and the one-entry caches of the lookup ----
std::mutex g_segLock;
// Guarded by g_segLock. The two cache words below are atomics and are read without it.
std::vector<CMTM_VIP_RANGE_S> g_segments;
// Bit 32 marks a cached address; 0 means forgotten.
std::atomic<uint64_t> g_lastInside{0};
std::atomic<uint64_t> g_lastOutside{0};
constexpr uint64_t kCached = uint64_t{1} << 32;

// ---- UDP detection counters ----
std::atomic<uint32_t> g_detectId{0};
std::atomic<uint32_t> g_ackId{0};
std::atomic<uint32_t> g_answers{0};
// In state 0 the next answer is taken whatever its id and moves the flag to 1. In state 1 answers
// are only counted. In any other value, such as the initial 2, an answer must carry the latest
// detection id to have an effect.
std::atomic<uint32_t> g_detectFlag{2};

int DefaultStackInput(const char* packet, uint32_t length) {
  return static_cast<int>(
      Que_API_ProcPacketFromCmtm(reinterpret_cast<const uint8_t*>(packet), length));
}

// The defaults describe a packet for TLS. The destination kind and the ports are filled only for
// the UDP path, and the ports stay 0 when the packet is too short to hold them.
struct Classified {
  int cls = CMTM_PKT_BY_TLS;
  bool probe = false;
  uint32_t dstKind = 2;
  uint8_t protocol = 0;
  uint16_t srcPort = 0;
  uint16_t dstPort = 0;
};

// Needs at least 20 bytes, which the caller has checked, because the fixed IPv4 header fields are
// read without a further test.
Classified JudgePackageType(const uint8_t* p, uint32_t length, uint32_t virtualIp) {
  Classified c;
  const uint32_t src = LoadBe32(p + 12);
  if (src == 0) {
    TLOG(DIAG_LEVEL_ERR, "meet wrong VIP! should be 0x%08x, but is 0x%08x", virtualIp, src);
    c.cls = CMTM_PKT_WRONG_SOURCE;
    return c;
  }
  // A probe is eligible for UDP whatever the tunnel mode, so the channel can be tested while data
  // still travels over TLS. The configured size limit does not apply to it either.
  c.probe = CMTM_JudgeUdpDetectPackage(reinterpret_cast<const char*>(p), length) == 0;
  c.protocol = p[9];
  bool udpPath = c.probe;
  if (!udpPath && S().tunnelMode.load() == kTunnelModeUdps) {
    // The work buffers bound what may take the UDP path, whatever the limit says.
    const uint32_t limit = std::min(g_maxUdpDataSize.load(), kUdpWorkSize - kCipherSlack);
    const bool sizeOk = length <= limit;
    const bool proto = (c.protocol == WYX_IPPROTO_UDP && sizeOk) ||
                       (c.protocol == WYX_IPPROTO_TCP && sizeOk && g_tcpOverUdp.load() != 0);
    const bool unfragmented = (p[6] & 0xF9) == 0 && p[7] == 0;
    udpPath = proto && unfragmented;
  }
  // Normal packets already meet this bound through the limit above; it matters for probes, which
  // skipped that test. 2048 - 64 leaves 1984 bytes, and SendByUdp relies on this when it copies
  // into its work buffer.
  if (udpPath && length > kUdpWorkSize - kCipherSlack) udpPath = false;
  if (!udpPath) return c;
  c.cls = CMTM_PKT_BY_UDP;
  CMTM_API_GetIpType(LoadBe32(p + 16), &c.dstKind);
  // The header length field counts 4-byte words: 5 means 20 bytes, so the ports sit at offsets 20
  // and 22. Four bytes beyond the header are enough to read both.
  const uint32_t ihl = (p[0] & 0x0Fu) * 4;
  if (ihl >= kIpHeaderMin && length >= ihl + 4) {
    c.srcPort = LoadBe16(p + ihl);
    c.dstPort = LoadBe16(p + ihl + 2);
  }
  return c;
}

int SendByTls(const char* packet, uint32_t length) {
  // A drop, here or while connecting, is reported as 0, so the caller cannot tell it from a packet
  // that was queued.
  if (CSWM_API_DropPacket() != 0) return 0;
  if (S().state.load() == CMTM_STATE_CONNECTING) return 0;
  CSWM_OUTPUT_IOBUF_S* buf = CSWM_AllocIOBuf(packet, length, CSWM_DATA_MARKER_DATA);
  if (buf == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Send ssl data,memory allocation failure,allocation len is [%lu]!",
         static_cast<unsigned long>(length));
    return 1;
  }
  // The queue takes the buffer over only on success. On failure it is still ours and has to be
  // freed here; after success it must not be touched.
  if (CSWM_API_AddOutputIOBufToSSLConn(buf) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send data by ssl error!");
    CSWM_FreeIOBufAndDataBuf(buf);
    return 1;
  }
  return 0;
}

// The order of steps matters: route, compress, swap header fields, encrypt, queue. Compression
// needs the original header, and the swap must come before encryption so that the right bytes end
// up in clear. The length is at most 1984, as the classification ensures.
int SendByUdp(const char* packet, uint32_t length, const Classified& c, uint32_t addressKind,
              uint32_t outputKind) {
  const auto* p = reinterpret_cast<const uint8_t*>(packet);
  std::vector<uint8_t> work(kUdpWorkSize);
  std::memcpy(work.data(), packet, length);
  uint32_t workLen = length;
  uint32_t dstAddr = 0;
  uint16_t dstPort = 0;
  // A bypass route fills in the destination itself. Otherwise the gateway's address and port are
  // fetched further down, and without them the packet cannot be sent.
  const bool bypass = !c.probe && CMTM_BypassRoute(p, length, addressKind, &dstAddr, &dstPort);
  // RTP header compression for UDP packets of an announced flow; the SSRC
  // sits behind a 20-byte IPv4 and an 8-byte UDP header.
  if (!bypass && !c.probe && c.protocol == WYX_IPPROTO_UDP && length >= 40) {
    CMTM_RC_SESSION_S session{};
    if (CMTM_FindSessionByAddrInfo(LoadBe32(p + 12), c.srcPort, LoadBe32(p + 16), c.dstPort,
                                   LoadBe32(p + 36), &session) == 0 &&
        session.active != 0) {
      uint32_t compressed = kUdpWorkSize - kCipherSlack;
      if (CMTM_RTPCompression(p, length, &session, work.data(), &compressed) == 0) {
        workLen = compressed;
      } else {
        TLOG(DIAG_LEVEL_WARN, "Compress packet failed to compress,id is [%lu]!",
             static_cast<unsigned long>(session.id));
        // A failed attempt may have left partial output in the work buffer, so the original is
        // copied back. workLen still holds the original length, and the packet goes out
        // uncompressed.
        std::memcpy(work.data(), packet, length);
      }
    }
  }
  if (!bypass && CSWM_API_GetKvyUdpInfo(&dstAddr, &dstPort) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send data,get kvy udp info failure!");
    return 1;
  }
  // Bytes 2 to 5 change places with bytes 12 to 15. Compressed frames are left alone because they
  // carry their session id at offset 2, where the receiver reads it in clear.
  if ((work[0] & CMTM_FRAME_RTP_COMPRESSED) == 0 && workLen > 16) {
    // Total length and identification travel encrypted, the source address in clear.
    std::swap_ranges(work.begin() + 2, work.begin() + 6, work.begin() + 12);
  }
  std::vector<uint8_t> sealed(kUdpWorkSize);
  // Holds the capacity on the way in and the encrypted size afterwards; the allocation below uses
  // the latter.
  uint32_t sealedLen = kUdpWorkSize;
  if (CMTM_Crypto(1, bypass ? 1 : 0, work.data(), workLen, sealed.data(), &sealedLen) !=
      CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "Failed to encrypt send data!");
    return 1;
  }
  const uint32_t marker = c.probe ? CSWM_DATA_MARKER_CONTROL : CSWM_DATA_MARKER_DATA;
  CSWM_OUTPUT_IOBUF_S* buf = CSWM_AllocIOBuf(sealed.data(), sealedLen, marker);
  if (buf == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Send udp data,memory allocation failure,allocation len is [%lu]!",
         static_cast<unsigned long>(sealedLen));
    return 1;
  }
  buf->ulDstAddr = dstAddr;
  buf->usDstPort = dstPort;
  buf->usUdpKind = static_cast<uint16_t>(outputKind);
  if (CSWM_API_AddOutputIOBufToUDPConn(buf) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send data by udp error!");
    CSWM_FreeIOBufAndDataBuf(buf);
    return 1;
  }
  return 0;
}

// Reads the id at offsets 28 to 31, so the caller must have checked for 32 bytes. Each answer is
// counted, even one that then changes nothing.
void ProcUdpDetectResponsePackage(const uint8_t* p) {
  const uint32_t id = LoadBe32(p + 28);
  g_answers.fetch_add(1);
  const uint32_t flag = g_detectFlag.load();
  if (flag == 1) return;
  if (flag == 0) {
    TLOG(DIAG_LEVEL_NOTICE,
         "Currently process detect response packet when login,detect id is [%lu],ack id is [%lu]!",
         static_cast<unsigned long>(g_detectId.load()), static_cast<unsigned long>(id));
    g_ackId.store(id);
    g_detectFlag.store(1);
    return;
  }
  // Detection ids start at 1: an answer before any detection switches nothing.
  if (id == 0 || id != g_detectId.load()) return;
  g_ackId.store(id);
  TLOG(DIAG_LEVEL_NOTICE, "Currently udp detect response ok,detect id is [%lu],ack id is [%lu]!",
       static_cast<unsigned long>(g_detectId.load()), static_cast<unsigned long>(id));
  CMTM_API_SwitchMode(static_cast<int>(kTunnelModeUdps));
  if (S().state.load() == CMTM_STATE_ONLINE) CSWM_API_Set_IdleState(1);
}

// Unknown compressed id: tell the gateway once. The placeholder keeps later
// frames of the id from repeating the error until it expires.
void ReportUnknownId(uint32_t id) {
  // SendControl takes a plain function pointer, so the lambda cannot capture the id; it travels
  // through the const void* argument instead. The struct lives on this stack frame and must
  // outlast the call.
  struct Arg {
    uint32_t id;
  } arg{id};
  auto encode = [](uint8_t* f, uint32_t n, const void* a) {
    return MMTP_API_EncoderDecompressionError(f, n, orv::mmtp::kDecompressionUnknownId,
                                              static_cast<const Arg*>(a)->id);
  };
  // Two TLVs: one byte of error code and four bytes of id. A failed send is only logged, and the
  // placeholder is added all the same.
  if (SendControl(orv::mmtp::kMsgDecompressionError, 2, 1 + 4, encode, &arg) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send decompression error msg error:id is [%lu]!",
         static_cast<unsigned long>(id));
  }
  auto* placeholder = static_cast<CMTM_RC_SESSION_S*>(std::calloc(1, sizeof(CMTM_RC_SESSION_S)));
  if (placeholder == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "Create false deconpression id session, memory allocation failure!");
    return;
  }
  placeholder->id = id;
  placeholder->lifetime = 10;
  // Inactive marks the entry as a placeholder: the inbound path drops frames of such a session
  // quietly, and the outbound path does not compress with it.
  placeholder->active = 0;
  CMTM_AddRcSession(placeholder);
}

int ToStack(const uint8_t* p, uint32_t length) {
  // The IPv4 total length tells the packet from the cipher's fill behind it.
  if (length < kIpHeaderMin || (p[0] >> 4) != 4) {
    TLOG(DIAG_LEVEL_ERR, "Recv data is not an IPv4 packet,len is [%lu]!",
         static_cast<unsigned long>(length));
    return 1;
  }
  // The length from the header decides what the stack gets. A 100-byte packet that arrives in a
  // 112-byte buffer is passed on as 100 bytes; a total above the buffer length is refused.
  const uint32_t total = LoadBe16(p + 2);
  if (total < kIpHeaderMin || total > length) {
    TLOG(DIAG_LEVEL_ERR, "Recv data total length [%lu] does not fit [%lu]!",
         static_cast<unsigned long>(total), static_cast<unsigned long>(length));
    return 1;
  }
  CMTM_STACK_INPUT_FN input = g_stackInput.load();
  if (input == nullptr) input = DefaultStackInput;
  return input(reinterpret_cast<const char*>(p), total) == 0 ? 0 : 1;
}

}  // namespace

namespace orv::cmtm {

// Afterwards, late answers to earlier detections match no current id and are ignored. The four
// stores are separate, so a concurrent reader may see a mix of old and new values.
void ResetUdpDetectCounters() {
  g_detectId.store(0);
  g_ackId.store(0);
  g_answers.store(0);
  g_detectFlag.store(2);
}

}  // namespace orv::cmtm

// ---- module values --------------------------------------------------------------

uint32_t CMTM_GetMaxUdpDataSize(void) { return g_maxUdpDataSize.load(); }
void CMTM_SetMaxUdpDataSize(uint32_t size) { g_maxUdpDataSize.store(size); }
void CMTM_SetTcpOverUdp(uint32_t on) { g_tcpOverUdp.store(on); }
void CMTM_SetStackInput(CMTM_STACK_INPUT_FN input) { g_stackInput.store(input); }

void CMTM_GetUdpDetectState(CMTM_UDP_DETECT_STATE_S* out) {
  if (out == nullptr) return;
  out->detectId = g_detectId.load();
  out->ackId = g_ackId.load();
  out->answers = g_answers.load();
  out->flag = g_detectFlag.load();
}
void CMTM_SetLoginDetectFlag(uint32_t flag) { g_detectFlag.store(flag); }
uint32_t CMTM_GetLoginingDetectFlag(void) { return g_detectFlag.load(); }
// fetch_add returns the previous value, hence the + 1: the first id after a reset is 1, which
// leaves 0 to mean that no detection has taken place.
uint32_t CMTM_NextUdpDetectId(void) { return g_detectId.fetch_add(1) + 1; }

// Raising the id makes answers to earlier detections stale. When UDP is neither in use online nor
// being tested for a switch, all counters start over instead.
void CMTM_API_SetUdpDetectStatus(void) {
  if ((S().state.load() == CMTM_STATE_ONLINE && S().tunnelMode.load() == kTunnelModeUdps) ||
      CMTM_GetUdpSwitchDetectFlag() != 0) {
    const uint32_t id = g_detectId.fetch_add(1) + 1;
    TLOG(DIAG_LEVEL_NOTICE, "New udp resume detect id is [%lu],now ack id is [%d]!",
         static_cast<unsigned long>(id), static_cast<int>(g_ackId.load()));
    return;
  }
  ResetUdpDetectCounters();
}

void CMTM_SetVipSegments(const CMTM_VIP_RANGE_S* ranges, uint32_t count) {
  std::vector<CMTM_VIP_RANGE_S> fresh;
  if (ranges != nullptr) fresh.assign(ranges, ranges + count);
  {
    // The new list is built before the lock and the old one is freed after it, so lookups wait
    // only for the swap. A null pointer clears the list.
    std::lock_guard lk(g_segLock);
    g_segments.swap(fresh);
  }
  // Must follow the swap. If the cache were cleared first, a lookup in between could fill it again
  // from the old segments.
  CMTM_ResetIpTypeCache();
}

void CMTM_ResetIpTypeCache(void) {
  g_lastInside.store(0);
  g_lastOutside.store(0);
}

// Sets *kind to 1 for an address inside a segment and 2 for one outside; the return value is
// non-zero only for a null pointer. Both bounds of a segment belong to it, and with no segments
// every address is outside.
int CMTM_API_GetIpType(uint32_t address, uint32_t* kind) {
  if (kind == nullptr) return 1;
  const uint64_t tagged = kCached | address;
  if (g_lastInside.load() == tagged) {
    *kind = 1;
    return 0;
  }
  if (g_lastOutside.load() == tagged) {
    *kind = 2;
    return 0;
  }
  bool inside = false;
  {
    std::lock_guard lk(g_segLock);
    for (const CMTM_VIP_RANGE_S& r : g_segments) {
      if (address >= r.start && address <= r.end) {
        inside = true;
        break;
      }
    }
  }
  (inside ? g_lastInside : g_lastOutside).store(tagged);
  *kind = inside ? 1 : 2;
  return 0;
}

// Returns 0 when the packet is a probe, so callers compare with 0. The 28 bytes are a 20-byte IPv4
// header and the UDP header; a probe has the detection port on both sides and equal source and
// destination addresses.
int CMTM_JudgeUdpDetectPackage(const char* packet, uint32_t length) {
  if (packet == nullptr || length < 28) return 1;
  const auto* p = reinterpret_cast<const uint8_t*>(packet);
  if (LoadBe16(p + 20) != CMTM_UDP_DETECT_PORT || LoadBe16(p + 22) != CMTM_UDP_DETECT_PORT) return 1;
  return LoadBe32(p + 12) == LoadBe32(p + 16) ? 0 : 1;
}

// ---- outbound -------------------------------------------------------------------

int CMTM_API_ProcPacketFromVsock(const char* packet, uint32_t length, uint32_t addressKind,
                                 uint32_t outputKind) {
  Session& s = S();
  if (s.state.load() == CMTM_STATE_OFFLINE) return 1;
  if (packet == nullptr || length < kIpHeaderMin) {
    TLOG(DIAG_LEVEL_ERR, "Send data parameter error!");
    return 1;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(packet);
  const uint32_t virtualIp = s.virtualIp.load();
  const Classified c = JudgePackageType(p, length, virtualIp);
  if (c.cls == CMTM_PKT_WRONG_SOURCE) {
    // exchange lets only the first of a run of such packets destroy the tunnel; the following ones
    // just fail. A packet with a non-zero source ends the run.
    if (g_wrongVip.exchange(1) == 0) {
      g_exitLogin.store(1);
      TLOG(DIAG_LEVEL_ERR, "API destroy tunnel because of meet wrong VIP !");
      s.error.store(-10);
      CMTM_DestroyTunnel();
    }
    return 1;
  }
  g_wrongVip.store(0);
  // A non-zero source other than the virtual address is dropped and reported as 0. Unlike a zero
  // source, it does not end the tunnel.
  if (LoadBe32(p + 12) != virtualIp) return 0;
  if (c.cls == CMTM_PKT_BY_TLS) return SendByTls(packet, length);
  return SendByUdp(packet, length, c, addressKind, outputKind);
}

// ---- inbound --------------------------------------------------------------------

int CMTM_API_ProcPacketFromCswm(const char* frame, uint32_t length, uint32_t srcAddr,
                                uint16_t srcPort) {
  if (S().state.load() == CMTM_STATE_OFFLINE || frame == nullptr || length == 0) {
    TLOG(DIAG_LEVEL_ERR, " parameter error!");
    return 1;
  }
  const auto* in = reinterpret_cast<const uint8_t*>(frame);
  int control = 0;
  if (MMTP_API_ProcRecognition(in, length, &control) != 0) return 1;
  if (control != 0) {
    CMTM_ProcMmtpCtrlMsg(in, length);
    return 0;
  }
  // A control header of another session (already logged) is no packet.
  if ((in[0] & orv::mmtp::kCtrlSignalMask) == 0) return 1;

  // Taken from the received frame, because the first byte of the decrypted copy is changed below
  // while the compression flag is still needed after that.
  const uint8_t flags = in[0];
  std::vector<uint8_t> plain;
  const uint8_t* packet = in;
  uint32_t packetLen = length;
  if ((flags & CMTM_FRAME_ENCRYPTED) != 0) {
    plain.resize(length + kCipherSlack);
    uint32_t plainLen = static_cast<uint32_t>(plain.size());
    // The bypass key is accepted only while the bypass is on.
    const int bypass = CMTM_API_GetBypassEnable() != 0 ? 1 : 0;
    if (CMTM_Crypto(0, bypass, in, length, plain.data(), &plainLen) != CMTM_CRYPTO_OK) {
      TLOG(DIAG_LEVEL_ERR, "Failed to decrypt the recv data!");
      return 1;
    }
    if ((flags & CMTM_FRAME_RTP_COMPRESSED) == 0 && plainLen > 16) {
      // Undoes the sender's swap. Total length and identification come out of the decrypted bytes
      // 12 to 15 and return to offset 2; only then is the source address, which came in clear at
      // offset 2 of the frame, written to offset 12. In the other order the first two fields would
      // be lost.
      std::memcpy(plain.data() + 2, plain.data() + 12, 4);
      std::memcpy(plain.data() + 12, in + 2, 4);
    }
    // Sets the IPv4 version bit, so a first byte of 0x05 becomes 0x45; ToStack refuses packets
    // whose version is not 4.
    plain[0] |= 0x40;
    packet = plain.data();
    packetLen = plainLen;
    if (CMTM_JudgeUdpDetectPackage(reinterpret_cast<const char*>(packet), packetLen) == 0) {
      // The probe test is content with 28 bytes, but the detection id takes four more.
      if (packetLen < 32) {
        TLOG(DIAG_LEVEL_ERR, "Udp detect response too short,len is [%lu]!",
             static_cast<unsigned long>(packetLen));
        return 1;
      }
      ProcUdpDetectResponsePackage(packet);
      return 0;
    }
    if (CMTM_ProcBypassUdpDetectPackage(packet, packetLen, srcAddr, srcPort) == 0) return 0;
  }
  if (CMTM_ProcGetDstRealIpPackage(packet, packetLen) == 0) return 0;
  if ((flags & CMTM_FRAME_RTP_COMPRESSED) != 0) {
    // The header must be complete before the session id is read from offset 2 of the received
    // frame, where it is not encrypted.
    if (length < CMTM_FRAME_HEADER_LEN) {
      TLOG(DIAG_LEVEL_ERR, "Compressed frame too short,len is [%lu]!",
           static_cast<unsigned long>(length));
      return 1;
    }
    const uint32_t id = LoadBe32(in + 2);
    CMTM_RC_SESSION_S session{};
    if (CMTM_FindSessionById(id, &session) != 0) {
      ReportUnknownId(id);
      return 0;
    }
    if (session.active == 0) return 0;
    std::vector<uint8_t> rebuilt(packetLen + kCipherSlack);
    if (CMTM_RTPDecompression(packet, packetLen, &session, rebuilt.data(),
                              static_cast<int>(rebuilt.size())) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Failed to decompress the recv data!");
      return 1;
    }
    // The whole buffer size is passed, because the decompressor is given no way here to report the
    // rebuilt length. ToStack cuts the packet to the total length in its header.
    return ToStack(rebuilt.data(), static_cast<uint32_t>(rebuilt.size()));
  }
  return ToStack(packet, packetLen);
}
