// TCP option parsing and the MD5 signature option.
#include <arpa/inet.h>

#include <algorithm>

#include "base/vos/osal/vos_osal.h"
#include "tunnel/stack/tcp/tcp_priv.h"

namespace {

// Digest of a segment whose data may live in a packet chain.
void Md5Digest(const TCP_IP_HDR_S* hdr, uint32_t optLen, const uint8_t* data, uint32_t dataLen,
               const MBUF_S* dataMbuf, const char* key, uint8_t digest[16]) {
  VOS_MD5_CTX ctx;
  MD5Init(&ctx);
  // The length field counts header, options and data, although the option bytes themselves are not
  // hashed. 20 header bytes, 20 of options and 100 of data give 140.
  uint8_t pseudo[12];
  std::memcpy(pseudo, &hdr->stIp.ulSrc, 4);
  std::memcpy(pseudo + 4, &hdr->stIp.ulDst, 4);
  pseudo[8] = 0;
  pseudo[9] = WYX_IPPROTO_TCP;
  const uint16_t tcpLen = htons(static_cast<uint16_t>(sizeof(TCP_HDR_S) + optLen + dataLen));
  std::memcpy(pseudo + 10, &tcpLen, 2);
  MD5Update(&ctx, pseudo, sizeof(pseudo));
  // Work on a copy, so that clearing the checksum leaves the caller's header untouched.
  TCP_HDR_S th = hdr->stTcp;
  th.usSum = 0;
  MD5Update(&ctx, reinterpret_cast<const uint8_t*>(&th), sizeof(th));
  if (data != nullptr && dataLen != 0) {
    MD5Update(&ctx, data, dataLen);
  } else if (dataMbuf != nullptr && dataLen != 0) {
    // The chain is hashed to its end. dataLen only feeds the length field above, so it has to
    // equal the sum of the blocks or the digests will not match.
    for (const MBUF_DATABLOCKDESCRIPTOR_S* b = &dataMbuf->stDataBlockDescriptor; b != nullptr;
         b = b->pstNextDataBlockDescriptor) {
      if (b->ulDataLength != 0) MD5Update(&ctx, b->pucData, b->ulDataLength);
    }
  }
  MD5Update(&ctx, reinterpret_cast<const uint8_t*>(key), static_cast<uint32_t>(std::strlen(key)));
  MD5Final(digest, &ctx);
}

}  // namespace

void TCP_MD5Generate(const TCP_IP_HDR_S* hdr, uint32_t optLen, const uint8_t* data, uint32_t dataLen,
                     const MBUF_S* dataMbuf, const char* key, uint8_t digest[16]) {
  Md5Digest(hdr, optLen, data, dataLen, dataMbuf, key, digest);
}

// Keeps the peer's offer in usPeerMss but returns this side's own size whatever was offered. A
// null tp or an offer of 0 makes it a plain query, which is how BuildOptions uses it.
uint16_t TCPMSS(TCPCB* tp, uint16_t offer) {
  if (tp != nullptr && offer != 0) tp->usPeerMss = offer;
  return TCP_MSS;
}

int32_t TCPDoOptions(TCPCB* tp, uint32_t tcpLen, const uint8_t* opts, uint32_t optLen, const TCP_IP_HDR_S* hdr,
                     const MBUF_S* data, uint8_t thFlags, TCP_OPT_RESULT_S* out) {
  (void)tcpLen;
  const uint8_t* sig = nullptr;
  // Malformed options end the walk but are not an error in themselves: what was parsed before them
  // stays in effect.
  for (uint32_t i = 0; i < optLen;) {
    const uint8_t kind = opts[i];
    if (kind == TCPOPT_EOL) break;
    if (kind == TCPOPT_NOP) {
      ++i;
      continue;
    }
    if (i + 1 >= optLen) break;
    const uint32_t len = opts[i + 1];
    // A length below 2 would not step past kind and length, and 0 would loop forever. An option at
    // 36 with length 10 in a 40-byte area would end at 46, so parsing stops there.
    if (len < 2 || i + len > optLen) break;
    const uint8_t* p = opts + i;
    switch (kind) {
      case TCPOPT_MAXSEG:
        if (len == TCPOLEN_MAXSEG && (thFlags & TH_SYN) != 0) {
          uint16_t mss;
          std::memcpy(&mss, p + 2, 2);
          (void)TCPMSS(tp, ntohs(mss));
        }
        break;
      case TCPOPT_WINDOW:
        if (len == TCPOLEN_WINDOW && (thFlags & TH_SYN) != 0) {
          tp->usFlags |= TF_RCVD_SCALE;
          // Caps the shift at 14, so an offer of 20 is stored as 14.
          tp->ucReqSndScale = std::min<uint8_t>(p[2], TCP_MAX_WINSHIFT);
        }
        break;
      case TCPOPT_TIMESTAMP:
        if (len == TCPOLEN_TIMESTAMP) {
          uint32_t v, e;
          std::memcpy(&v, p + 2, 4);
          std::memcpy(&e, p + 6, 4);
          // The result is written only when a timestamp is found, so the caller has to clear bTs
          // beforehand.
          out->bTs = true;
          out->ulTsVal = ntohl(v);
          out->ulTsEcr = ntohl(e);
          if ((thFlags & TH_SYN) != 0) {
            tp->usFlags |= TF_RCVD_TSTMP;
            tp->ulTsRecent = out->ulTsVal;
            tp->ulTsRecentAge = ulTCPNow;
          }
        }
        break;
      case TCPOPT_SIGNATURE:
        // Only remembered here, because the check needs the key and the data. If the option is
        // repeated, the last one counts.
        if (len == TCPOLEN_SIGNATURE) sig = p + 2;
        break;
      default:
        break;
    }
    i += len;
  }
  const char* key = tp->pcMd5Key;
  // Both sides must agree: a signature without a key here, or a key without a signature, gives 1.
  if (key == nullptr) return sig == nullptr ? 0 : 1;
  if (sig == nullptr) return 1;
  uint8_t digest[16];
  const uint32_t dataLen = data != nullptr ? data->ulTotalDataLength : 0;
  Md5Digest(hdr, optLen, nullptr, dataLen, data, key, digest);
  // All 16 bytes count, zero bytes included.
  return std::memcmp(digest, sig, sizeof(digest)) == 0 ? 2 : 1;
}
