// Packets of the encrypted UDP channel once decrypted: RTP compression and
// decompression and the peer-bypass handlers must refuse or consume any
// bytes without reading past them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] { return CMTM_BypassRegister(1) == 0; }();
  if (!ready) return 0;
  // An exact-size copy, so a read past the input is caught.
  const std::vector<uint8_t> in(data, data + size);
  const auto length = static_cast<uint32_t>(size);
  CMTM_RC_SESSION_S session{};
  session.srcAddr = 0x0A080002;
  session.dstAddr = 0x0A080003;
  session.srcPort = 4000;
  session.dstPort = 5000;
  session.ssrc = 0x01020304;
  session.active = 1;
  std::vector<uint8_t> out(size + 64);
  CMTM_RTPDecompression(in.data(), length, &session, out.data(), static_cast<int>(out.size()));
  std::vector<uint8_t> frame(2048);
  uint32_t frameLength = static_cast<uint32_t>(frame.size());
  CMTM_RTPCompression(in.data(), length, &session, frame.data(), &frameLength);
  CMTM_ProcGetDstRealIpPackage(in.data(), length);
  CMTM_ProcBypassUdpDetectPackage(in.data(), length, 0x7F000001, 4000);
  if (CMTM_GetBypassSessionCount() == CMTM_BYPASS_SLOTS) CMTM_API_ClearBypassSession();
  return 0;
}
