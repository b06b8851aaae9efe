// Control message decoding on arbitrary bytes: the header, stream measuring
// and every message decoder stay inside the input (ASan checks the reads),
// and a measured message is never longer than the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tunnel/cmtm/control.h"
#include "tunnel/mmtp/control_wire.h"

// Runs one input through each decoder in turn, whatever message type it holds. Recognition and
// measuring see the raw bytes first; the header must then decode, because its TLV count is passed
// to all the later decoders, and a refused header ends the run. Decoded fields are checked only
// after a decoder returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // An exact-size heap copy so any read past the end is caught.
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* frame = buf.data();
  const auto len = static_cast<uint32_t>(size);

  int isControl = 0;
  // An empty vector's data() may be null, so recognition is skipped for size 0; the next two calls
  // still get the zero length.
  if (size != 0) MMTP_API_ProcRecognition(frame, len, &isControl);

  uint32_t measured = 0;
  if (MMTP_API_MeasureControlFrame(frame, len, &measured) == 0 && measured > len) std::abort();

  MMTP_HDR_INFO_S info;
  if (MMTP_API_DecoderMsgHdr(frame, len, &info) != 0) return 0;
  if (strnlen(info.globalId, sizeof(info.globalId)) > orv::mmtp::kGlobalIdMax) std::abort();
  const uint16_t n = info.tlvCount;

  MMTP_REGISTER_RSP_S reg;
  if (MMTP_API_DecoderRegisterTunnelResponse(frame, len, n, &reg) == 0) {
    uint32_t count = 0;
    if (const MMTP_VIP_SEGMENT_S* head = reg.segments) {
      const MMTP_VIP_SEGMENT_S* s = head;
      // The segments form a ring, so the walk ends on returning to the head. The count bound stops
      // a ring that never does: with segmentCount 2, a third node ends the loop and the mismatch
      // aborts.
      do {
        ++count;
        s = s->next;
      } while (s != head && count <= reg.segmentCount);
    }
    if (count != reg.segmentCount || reg.token[sizeof(reg.token) - 1] != '\0') std::abort();
    MMTP_API_DestroyRegisterResponseInfo(&reg);
  }
  MMTP_RESUME_RSP_S resume;
  MMTP_API_DecoderResumeTunnelResponse(frame, len, n, &resume);
  MMTP_EXCHANGE_CIPHER_S cipher;
  // The struct starts uninitialised, so its lengths are read only after success; 128 passes, 129
  // aborts.
  if (MMTP_API_DecoderExchangeCipher(frame, len, n, &cipher) == 0 &&
      (cipher.keySeedLen > 128 || cipher.ivLen > 32 || cipher.thirdKeyLen > 32)) {
    std::abort();
  }
  MMTP_SYN_COMPRESSION_ID_S syn;
  MMTP_API_DecoderSynCompressionID(frame, len, n, &syn);
  MMTP_API_DecoderSynDecompressionID(frame, len, n, &syn);
  MMTP_DECOMPRESSION_ERR_S err;
  MMTP_API_DecoderDecompressionError(frame, len, n, &err);
  MMTP_DNS_RSP_S dns;
  if (MMTP_API_DecoderDNSResponse(frame, len, n, &dns) == 0 &&
      (dns.addressCount > MMTP_DNS_ADDR_MAX || dns.hostName[MMTP_TLV_VALUE_MAX] != '\0')) {
    std::abort();
  }
  MMTP_PORT_REGISTER_RSP_S port;
  MMTP_API_DecoderPortRegisterResponse(frame, len, n, &port);
  char ticket[512];
  MMTP_API_DecoderServiceTicketResponse(frame, len, n, ticket, sizeof(ticket));
  MMTP_SERVICE_TICKET_INFO_S ids;
  MMTP_API_DecoderServiceVerifyTicketResponse(frame, len, n, &ids);
  uint8_t result = 0;
  MMTP_API_DecoderMmtpKeepaliveResponse(frame, len, n, &result);
  MMTP_TLV_S tlv;
  if (MMTP_API_DecoderFirstTLV(frame, len, n, &tlv) == 0 && tlv.length > MMTP_TLV_VALUE_MAX) {
    std::abort();
  }
  return 0;
}
