// The interface's output routine and the tunnel manager's entry for inbound
// packets.
#include <arpa/inet.h>

#include <atomic>

#include "base/diagnose/statistics.h"
#include "tunnel/stack/stack_priv.h"

uint32_t g_ulKvySdkUseflag = 1;

namespace {
std::atomic<IF_LINK_OUTPUT_FUNC> g_pfLink{nullptr};
std::atomic<uint64_t> g_ulLinkDrops{0};
}  // namespace

void IF_SetLinkOutput(IF_LINK_OUTPUT_FUNC link) { g_pfLink.store(link); }
uint64_t IF_GetLinkDrops(void) { return g_ulLinkDrops.load(); }

uint32_t kvy_sdk_set_usesdk(uint32_t flag) {
  g_ulKvySdkUseflag = flag;
  return flag;
}

uint32_t IF_BlackHoleOutput(MBUF_S* packet) {
  if (packet == nullptr) return 1;
  if (MBUF_MTOD(packet) == nullptr) {
    MBUF_Destroy(packet);
    return 1;
  }
  if (packet->ulDataBlockNumber > 1 && MBUF_Compress(packet, MBUF_COMPRESS_MODE) != 0) {
    MBUF_Destroy(packet);
    return 1;
  }
  IF_LINK_OUTPUT_FUNC link = g_pfLink.load();
  if (link != nullptr) {
    (void)link(MBUF_MTOD(packet), packet->ulTotalDataLength);
  } else {
    g_ulLinkDrops.fetch_add(1, std::memory_order_relaxed);
  }
  if (g_ulStatisticSwitch.load(std::memory_order_relaxed) == 1) Diagnose_API_ResumeInitStateForSendRtp();
  MBUF_Destroy(packet);
  return 0;
}

uint32_t Que_API_ProcPacketFromCmtm(const uint8_t* data, uint32_t length) {
  // Only a packet whose own total length is a sane IPv4 length and lies
  // within what arrived is queued; bytes past it are not copied.
  if (data == nullptr || length < sizeof(IP_HDR_S)) return 1;
  const uint32_t total = static_cast<uint32_t>(data[2]) << 8 | data[3];
  if (total < sizeof(IP_HDR_S) || total > length) return 1;
  if (g_ulStatisticSwitch.load(std::memory_order_relaxed) == 1) Diagnose_API_RecognizeAndRecordRecvRTPPkt(data, total);
  MBUF_S* m = MBUF_CreateByCopyBuffer(0, total, data, MT_STACK);
  if (m == nullptr) return 1;
  *PktInfo(m) = PKTINFO_S{};
  PktInfo(m)->ulQueue = 2;
  Que_EnQueue(m);
  return 0;
}

uint32_t IP_Link_DropPacket(MBUF_S* m) {
  MBUF_Destroy(m);
  return 0;
}
