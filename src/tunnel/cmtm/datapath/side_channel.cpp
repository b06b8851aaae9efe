// Control messages beside the session itself: UDP key update, RTP id
// synchronisation, decompression errors, name answers, port answers,
// device-management and service-ticket messages, the mode switch; and the
// data path's part of the session reset.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

#include "base/diagnose/log.h"
#include "security/cipher/cipher.h"
#include "tunnel/cmtm/cmtm_data.h"
#include "tunnel/cmtm/cmtm_udp.h"
#include "tunnel/cmtm/datapath/data_priv.h"
#include "tunnel/cmtm/session/session_priv.h"
#include "tunnel/mmtp/control_wire.h"

using namespace orv::cmtm;

namespace {

constexpr uint8_t kKeyUpdateRefused = 200;
// Size of the ticket buffer, also given to the decoder as its limit.
constexpr uint32_t kTicketSize = 512;

// The receivers are set by other modules and may be null. Each handler loads its pointer once into
// a local, so a change between the test and the call can't make it call null.
std::atomic<CMTM_MDM_RECEIVER> g_mdmReceiver{nullptr};
std::atomic<CMTM_TICKET_RECEIVER> g_ticketReceiver{nullptr};
std::atomic<CMTM_IDENTITY_RECEIVER> g_identityReceiver{nullptr};

// Tells the gateway the outcome of a key update: 0 for success, otherwise the refusal code. The
// value is passed to the encoder by address; SendControl calls it before returning, so a local is
// enough.
int SendKeyUpdateAnswer(uint8_t result) {
  auto encode = [](uint8_t* f, uint32_t n, const void* a) {
    return MMTP_API_EncoderExchangeCipherResponse(f, n, *static_cast<const uint8_t*>(a));
  };
  return SendControl(orv::mmtp::kMsgExchangeCipherResponse, 1, 1, encode, &result);
}

// Decodes new key material, checks its lengths, installs it through CMTM_UdpsKeyUpdate and answers
// the gateway. A decode error, a bad length and a failed installation all lead to the same
// refusal, so the gateway gets an answer attempt in each case.
void ProcKeyUpdate(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length) {
  TLOG(DIAG_LEVEL_NOTICE, "Process cipher exchange msg!");
  auto ex = std::make_unique<MMTP_EXCHANGE_CIPHER_S>();
  bool ok = MMTP_API_DecoderExchangeCipher(frame, length, hdr.tlvCount, ex.get()) == 0;
  if (ok) {
    TLOG(DIAG_LEVEL_NOTICE, "Exchange crypto id is [%d]!", static_cast<int>(ex->cipherId));
    // The check block must be whole before it is read.
    ok = ex->thirdKeyLen >= CMTM_KEY_CHECK_BLOCK_LEN && ex->keySeedLen <= sizeof ex->keySeed &&
         ex->ivLen <= sizeof ex->iv;
  }
  if (ok) {
    Orvanta_CipherKey key{};
    key.cipherId = ex->cipherId;
    std::memcpy(key.key, ex->keySeed, ex->keySeedLen);
    std::memcpy(key.iv, ex->iv, ex->ivLen);
    // Installed before the answer goes out, so success is reported only once the new key has been
    // accepted.
    ok = CMTM_UdpsKeyUpdate(&key, reinterpret_cast<const char*>(ex->thirdKey)) == CMTM_CRYPTO_OK;
    // Unlike memset, OPENSSL_cleanse is not optimised away for an object that is about to go out
    // of scope, so no key bytes stay on the stack.
    OPENSSL_cleanse(&key, sizeof key);
  }
  // Saved for the log below, because the next line wipes the whole structure.
  const uint32_t cipherId = ex->cipherId;
  OPENSSL_cleanse(ex.get(), sizeof *ex);
  if (ok) {
    if (SendKeyUpdateAnswer(0) != 0) {
      TLOG(DIAG_LEVEL_ERR, "Send exchange cipher response msg error when update successful!");
    } else {
      TLOG(DIAG_LEVEL_NOTICE, "Udp key exchange update ok!");
    }
    return;
  }
  TLOG(DIAG_LEVEL_ERR, "UDPS exchange Cipher error:cipher id is [%lu]!",
       static_cast<unsigned long>(cipherId));
  if (SendKeyUpdateAnswer(kKeyUpdateRefused) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send exchange cipher response msg error when update unsuccessful!");
  }
}

// Builds a table record from a synchronisation message, or returns null when memory is short.
// calloc leaves the fields not set here at zero. Until it is offered to CMTM_AddRcSession the
// record belongs to the caller.
CMTM_RC_SESSION_S* NewSession(const MMTP_SYN_COMPRESSION_ID_S& syn, uint32_t lifetime) {
  auto* s = static_cast<CMTM_RC_SESSION_S*>(std::calloc(1, sizeof(CMTM_RC_SESSION_S)));
  if (s == nullptr) return nullptr;
  s->id = syn.id;
  s->srcAddr = syn.sourceAddr;
  s->dstAddr = syn.peerAddr;
  s->srcPort = syn.firstPort;
  s->dstPort = syn.secondPort;
  s->ssrc = syn.ssrc;
  s->tos = syn.profile;
  s->payloadType = syn.kind;
  s->lifetime = lifetime;
  s->active = 1;
  return s;
}

// Adds a session for a compression id. No answer is sent, unlike for a decompression id.
void ProcCompressionId(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length) {
  TLOG(DIAG_LEVEL_NOTICE, "Process syn compression id msg!");
  MMTP_SYN_COMPRESSION_ID_S syn{};
  if (MMTP_API_DecoderSynCompressionID(frame, length, hdr.tlvCount, &syn) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Decode syn compression id msg error!");
    return;
  }
  // Argument 0 selects the compression lifetime and 1 the decompression one; CMTM_DataRegister
  // passes both on from the register answer.
  CMTM_RC_SESSION_S* s = NewSession(syn, CMTM_GetRcLifetime(0));
  // The table owns the record once offered, also when it refuses it.
  if (s == nullptr || CMTM_AddRcSession(s) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Add syn compression id error:id is [%lu]!",
         static_cast<unsigned long>(syn.id));
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "New compression id add ok!");
}

// Adds a session for a decompression id and then acknowledges it. The order matters: the gateway
// must not be told the id is ready before the table holds it.
void ProcDecompressionId(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length) {
  TLOG(DIAG_LEVEL_NOTICE, "Process syn decompression id msg!");
  MMTP_SYN_COMPRESSION_ID_S syn{};
  if (MMTP_API_DecoderSynDecompressionID(frame, length, hdr.tlvCount, &syn) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Decode syn decompression id msg error!");
    return;
  }
  CMTM_RC_SESSION_S* s = NewSession(syn, CMTM_GetRcLifetime(1));
  // The table owns the record once offered, also when it refuses it.
  if (s == nullptr || CMTM_AddRcSession(s) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Add syn decompression id error:id is [%lu]!",
         static_cast<unsigned long>(syn.id));
    return;
  }
  auto encode = [](uint8_t* f, uint32_t n, const void* a) {
    return MMTP_API_EncoderACKDecompressionID(f, n, *static_cast<const uint32_t*>(a));
  };
  // One TLV with the 4-byte id as its value.
  if (SendControl(orv::mmtp::kMsgDecompressionIdAck, 1, 4, encode, &syn.id) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send decompression id syn ack msg error:id is [%lu]!",
         static_cast<unsigned long>(syn.id));
    // Without the acknowledgement the gateway can't count on this id, so the new record is taken
    // out again and both sides agree that it does not exist.
    CMTM_DeleteRcSessionById(syn.id);
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "New decompression id add ok!");
}

// The gateway reports an id it could not decompress, and the session with that id is dropped. An
// id no longer in the table is only worth a warning.
void ProcDecompressionError(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length) {
  TLOG(DIAG_LEVEL_NOTICE, "Process decompression error msg!");
  MMTP_DECOMPRESSION_ERR_S err{};
  if (MMTP_API_DecoderDecompressionError(frame, length, hdr.tlvCount, &err) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Decode decompression error msg error!");
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, " Delete the error decompression id [%lu]!",
       static_cast<unsigned long>(err.id));
  if (CMTM_DeleteRcSessionById(err.id) != 0) {
    TLOG(DIAG_LEVEL_WARN, "Can not find the error decompression ID [%lu]!",
         static_cast<unsigned long>(err.id));
    return;
  }
  TLOG(DIAG_LEVEL_NOTICE, "Error decompression id delete ok!");
}

void ProcMdm(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length) {
  TLOG(DIAG_LEVEL_NOTICE, "Process mdm msg!");
  const CMTM_MDM_RECEIVER receiver = g_mdmReceiver.load();
  // With no receiver the message is dropped before any decoding.
  if (receiver == nullptr) return;
  auto tlv = std::make_unique<MMTP_TLV_S>();
  if (MMTP_API_DecoderFirstTLV(frame, length, hdr.tlvCount, tlv.get()) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failed to decoder the MDM  msg");
    return;
  }
  // The TLV is freed when this function returns, so the receiver must copy what it wants to keep.
  receiver(tlv.get(), hdr.tlvCount);
}

// Passes a service ticket to its receiver. The receiver is also called when decoding failed, with
// a non-zero result, so that it learns of the failure; it must check result before using the text.
void ProcServiceTicket(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length) {
  TLOG(DIAG_LEVEL_NOTICE, "Process service ticket response msg!");
  std::vector<char> ticket(kTicketSize, '\0');
  const int result =
      MMTP_API_DecoderServiceTicketResponse(frame, length, hdr.tlvCount, ticket.data(), kTicketSize);
  if (result != 0) TLOG(DIAG_LEVEL_ERR, "Failure to decode SericeTicket response message!");
  const CMTM_TICKET_RECEIVER receiver = g_ticketReceiver.load();
  if (receiver == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "proc service ticket response error!");
    return;
  }
  // The text lies in a local buffer and is valid only during the call.
  receiver(result, ticket.data());
}

// Passes verified ticket information to its receiver. In contrast to ProcServiceTicket, a decode
// failure is only logged and the receiver is not called. info is a local and must be copied if it
// is kept.
void ProcServiceVerify(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length) {
  TLOG(DIAG_LEVEL_NOTICE, "Process service ticket verify response msg!");
  MMTP_SERVICE_TICKET_INFO_S info{};
  const CMTM_IDENTITY_RECEIVER receiver = g_identityReceiver.load();
  if (MMTP_API_DecoderServiceVerifyTicketResponse(frame, length, hdr.tlvCount, &info) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Failure to verify SericeTicket response message!");
    if (receiver == nullptr) TLOG(DIAG_LEVEL_ERR, "proc service ticket response error!");
    return;
  }
  if (receiver == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "proc service ticket response error!");
    return;
  }
  receiver(&info);
}

}  // namespace

void CMTM_SetMdmReceiver(CMTM_MDM_RECEIVER receiver) { g_mdmReceiver.store(receiver); }
void CMTM_SetServiceTicketReceiver(CMTM_TICKET_RECEIVER receiver) {
  g_ticketReceiver.store(receiver);
}
void CMTM_SetServiceIdentityReceiver(CMTM_IDENTITY_RECEIVER receiver) {
  g_identityReceiver.store(receiver);
}

// Asks the gateway for another tunnel mode. The local mode changes only after the message was
// accepted for sending, so a failed send leaves the old mode in force.
int CMTM_API_SwitchMode(int mode) {
  const auto value = static_cast<uint8_t>(mode);
  auto encode = [](uint8_t* f, uint32_t n, const void* a) {
    return MMTP_API_EncoderSwitchTunnel(f, n, *static_cast<const uint8_t*>(a));
  };
  if (SendControl(orv::mmtp::kMsgSwitchTunnel, 1, 1, encode, &value) != 0) {
    TLOG(DIAG_LEVEL_ERR, "Send switch tunnel mode message Error!");
    return 1;
  }
  S().tunnelMode.store(static_cast<uint32_t>(mode));
  TLOG(DIAG_LEVEL_NOTICE, "Switch tunnel mode to [%d]!", mode);
  return 0;
}

// Hands the data path its values from a successful register answer: address ranges, session
// lifetimes and the TCP-over-UDP setting. The ranges are copied out of the list, since
// TakeRegisterValues destroys it afterwards.
void CMTM_DataRegister(const MMTP_REGISTER_RSP_S* rsp) {
  if (rsp == nullptr) return;
  std::vector<CMTM_VIP_RANGE_S> ranges;
  const MMTP_VIP_SEGMENT_S* seg = rsp->segments;
  // Ends at the count or at the end of the list, whichever comes first, so a count larger than the
  // list does no harm.
  for (uint32_t i = 0; seg != nullptr && i < rsp->segmentCount; ++i, seg = seg->next) {
    ranges.push_back({seg->start, seg->end});
  }
  CMTM_SetVipSegments(ranges.data(), static_cast<uint32_t>(ranges.size()));
  CMTM_SetRcLifetimes(rsp->compressionLifetime, rsp->decompressionLifetime);
  CMTM_SetTcpOverUdp(rsp->tcpOverUdp);
}

// Drops what belongs to the old session: UDP state, compression sessions, pending port actions,
// counters, address ranges and name requests. The DNS cache is not cleared here.
void CMTM_DataPathReset(void) {
  CMTM_UdpReset();
  CMTM_CleanSessionTable();
  CMTM_ClearPortActions();
  ResetUdpDetectCounters();
  CMTM_SetVipSegments(nullptr, 0);
  // Last, because it runs callbacks of other modules; they then see a data path that is already
  // reset, and nothing they add is cleared by a later step.
  CMTM_ClearDNSRequest();
}

namespace orv::cmtm {

// Builds and queues a control frame. encode writes the TLVs and gets arg unchanged; it runs before
// this function returns. tlvCount and valueBytes must match what encode writes: one TLV with a
// 4-byte value needs the header plus 4 + 4 bytes. Returns 0 only when SendFrame does.
int SendControl(uint8_t type, uint16_t tlvCount, uint32_t valueBytes,
                int (*encode)(uint8_t* frame, uint32_t length, const void* arg), const void* arg) {
  const uint32_t length = MMTP_API_GetMMTPMsgLen() + 4u * tlvCount + valueBytes;
  std::vector<uint8_t> frame(length);
  MMTP_HDR_INFO_S hdr{};
  MMTP_SessionGetWords(&hdr.sessionWord1, &hdr.sessionWord2);
  hdr.sequence = ++g_seq;
  hdr.msgType = type;
  hdr.tlvCount = tlvCount;
  if (MMTP_API_EncoderMsgHdr(frame.data(), length, &hdr) != 0) return 1;
  if (encode(frame.data(), length, arg) != 0) return 1;
  return SendFrame(frame.data(), length);
}

// Dispatches by message type. true means the message was one of these, even if its handler failed,
// so the caller must not treat it as success; false leaves the message to the caller.
bool ProcSideMsg(const MMTP_HDR_INFO_S& hdr, const uint8_t* frame, uint32_t length) {
  using namespace orv::mmtp;
  switch (hdr.msgType) {
    case kMsgExchangeCipher:
      ProcKeyUpdate(hdr, frame, length);
      return true;
    case kMsgCompressionIdSyn:
      ProcCompressionId(hdr, frame, length);
      return true;
    case kMsgDecompressionIdSyn:
      ProcDecompressionId(hdr, frame, length);
      return true;
    case kMsgDecompressionError:
      ProcDecompressionError(hdr, frame, length);
      return true;
    case kMsgDnsResponse:
      TLOG(DIAG_LEVEL_NOTICE, "Process DNS response msg!");
      if (ProcDNSResponseMsg(frame, length, hdr.tlvCount) != 0) {
        TLOG(DIAG_LEVEL_ERR, "proc DNS response error!");
      }
      return true;
    case kMsgDeviceManagement:
      ProcMdm(hdr, frame, length);
      return true;
    case kMsgPortRegisterResponse:
      TLOG(DIAG_LEVEL_NOTICE, "Process port register response msg!");
      // The two port answers go through one function, and the type decides which action it looks
      // for. Its result is not needed here, as it logs its own failures.
      ProcPortResponse(frame, length, hdr.tlvCount, CMTM_PORT_REGISTER);
      return true;
    case kMsgPortUnregisterResponse:
      TLOG(DIAG_LEVEL_NOTICE, "Process port unregister response msg!");
      ProcPortResponse(frame, length, hdr.tlvCount, CMTM_PORT_UNREGISTER);
      return true;
    case kMsgServiceTicketResponse:
      ProcServiceTicket(hdr, frame, length);
      return true;
    case kMsgServiceVerifyResponse:
      ProcServiceVerify(hdr, frame, length);
      return true;
    default:
      return false;
  }
}

}  // namespace orv::cmtm

namespace orv::cmtm {

// Decodes the register answer a second time for the data path alone. Values are taken only from an
// answer with result 0; a refused one is still cleaned up.
void TakeRegisterValues(const uint8_t* frame, uint32_t length, uint16_t tlvCount) {
  auto rsp = std::make_unique<MMTP_REGISTER_RSP_S>();
  if (MMTP_API_DecoderRegisterTunnelResponse(frame, length, tlvCount, rsp.get()) != 0) return;
  if (rsp->result == 0) CMTM_DataRegister(rsp.get());
  // Must come before the wipe, which would overwrite the segment pointers this call needs to free
  // the list.
  MMTP_API_DestroyRegisterResponseInfo(rsp.get());
  OPENSSL_cleanse(rsp.get(), sizeof *rsp);
}

}  // namespace orv::cmtm
