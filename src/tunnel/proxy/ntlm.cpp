// NTLM for the HTTP proxy: MD4, NTLMv2 responses and the negotiate and
// authenticate messages, Base64 on the wire.
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/bytes/byte_order.h"
#include "base/tools/string_tools.h"
#include "tunnel/proxy/proxy_priv.h"

namespace {

using orv::proxy::Wipe;

constexpr uint32_t kFlagUnicode = 0x00000001;
constexpr uint32_t kFlagOem = 0x00000002;
constexpr uint32_t kFlagRequestTarget = 0x00000004;
constexpr uint32_t kFlagNtlm = 0x00000200;
constexpr uint32_t kFlagAlwaysSign = 0x00008000;
constexpr uint32_t kFlagExtendedSecurity = 0x00080000;
constexpr uint32_t kFlagTargetInfo = 0x00800000;
// Also the mask for the final message: the authenticate token keeps only those challenge flags
// that are listed here.
constexpr uint32_t kNegotiateFlags =
    kFlagUnicode | kFlagOem | kFlagRequestTarget | kFlagNtlm | kFlagAlwaysSign |
    kFlagExtendedSecurity;
// The terminating zero is part of the signature, so all eight bytes are copied and compared.
constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

// Needs s between 1 and 31, as a shift by 32 is undefined. The MD4 tables use 3 to 19.
uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

using orv::bytes::LoadLe16;
using orv::bytes::LoadLe32;
using orv::bytes::StoreLe16;
using orv::bytes::StoreLe32;

// ASCII/Latin text to UTF-16LE; bytes above 0x7F are taken as UTF-8.
std::vector<uint8_t> Utf16Le(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, written as E9 00. A lead byte whose sequence is
    // cut off by the end of the text falls through and is written as its own value, so nothing is
    // read past the end.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    }
    out.push_back(static_cast<uint8_t>(cp));
    out.push_back(static_cast<uint8_t>(cp >> 8));
    i += len;
  }
  return out;
}

bool HmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
             uint8_t out[16]) {
  unsigned int n = 0;
  // Success also requires the full 16 bytes, because callers use the whole output array.
  return HMAC(EVP_md5(), key, static_cast<int>(keyLength), data, length, out, &n) != nullptr &&
         n == 16;
}

// The record's fields may be filled to the last byte without a terminator, so the search for the
// end stops at max.
std::string Bounded(const char* text, size_t max) { return std::string(text, strnlen(text, max)); }

}  // namespace

// Works on a padded copy of the input, 64 bytes at a time, and writes the four state words to
// digest in little-endian order. NTLM uses it on the UTF-16 password.
void CSWM_Md4(const uint8_t* data, size_t length, uint8_t digest[16]) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::vector<uint8_t> msg(data, data + length);
  // The padding brings the size to 56 modulo 64, and the 8-byte bit count completes the block. An
  // input of 3 bytes gives one block; 56 bytes no longer leave room for the count and give two.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  for (size_t off = 0; off < msg.size(); off += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(&msg[off + 4 * i]);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    auto F = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto G = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto H = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };
    static constexpr int kS1[4] = {3, 7, 11, 19};
    static constexpr int kS2[4] = {3, 5, 9, 13};
    static constexpr int kS3[4] = {3, 9, 11, 15};
    // The order in which the second and third rounds read the message words: their second step
    // takes word 4 and word 8.
    static constexpr int kO2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int kO3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // The steps rotate the roles of the four variables instead of moving their values. Step 0
    // updates a, step 1 d, step 2 c and step 3 b, and the next three variables in the circle are
    // the inputs. In step 1 d is computed from a, b and c.
    uint32_t* r[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 16; ++i) {
      uint32_t& t = *r[(4 - i % 4) % 4];
      t = Rotl(t + F(*r[(5 - i % 4) % 4], *r[(6 - i % 4) % 4], *r[(7 - i % 4) % 4]) + x[i],
               kS1[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      uint32_t& t = *r[(4 - i % 4) % 4];
      t = Rotl(t + G(*r[(5 - i % 4) % 4], *r[(6 - i % 4) % 4], *r[(7 - i % 4) % 4]) + x[kO2[i]] +
                   0x5a827999,
               kS2[i % 4]);
    }
    for (int i = 0; i < 16; ++i) {
      uint32_t& t = *r[(4 - i % 4) % 4];
      t = Rotl(t + H(*r[(5 - i % 4) % 4], *r[(6 - i % 4) % 4], *r[(7 - i % 4) % 4]) + x[kO3[i]] +
                   0x6ed9eba1,
               kS3[i % 4]);
    }
    // Adding to the previous state chains the blocks, so the digest depends on all of them and on
    // their order.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h[i] >> (8 * j));
  // The copy contains the password when called for the NT hash.
  Wipe(msg.data(), msg.size());
}

// Derives the NTLMv2 key: the MD4 hash of the UTF-16 password keys an HMAC-MD5 over user name and
// domain. Returns 0 on success. The result can stand in for the password in the exchange, so
// callers should wipe it.
int CSWM_NtlmNtowfV2(const char* user, const char* domain, const char* password,
                     uint8_t out[16]) {
  if (user == nullptr || domain == nullptr || password == nullptr || out == nullptr) return 1;
  std::vector<uint8_t> pw = Utf16Le(password);
  uint8_t ntHash[16];
  CSWM_Md4(pw.data(), pw.size(), ntHash);
  Wipe(pw.data(), pw.size());
  std::string id = user;
  // Done before the domain is added, so only the user name changes case: "bob" and "Corp" give
  // "BOBCorp". The cast matters because toupper does not accept negative values.
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  id += domain;
  std::vector<uint8_t> idw = Utf16Le(id);
  bool ok = HmacMd5(ntHash, sizeof ntHash, idw.data(), idw.size(), out);
  Wipe(ntHash, sizeof ntHash);
  return ok ? 0 : 1;
}

// Builds the blob and its proof, an HMAC over the server challenge followed by the blob. The
// caller sends both, proof first, so the server can repeat the calculation. Returns 1 for a null
// pointer, a blob buffer that is too small or a failed HMAC.
int CSWM_NtlmV2Response(const uint8_t ntowf[16], const uint8_t serverChallenge[8],
                        const uint8_t clientChallenge[8], uint64_t timestamp,
                        const uint8_t* targetInfo, size_t infoLength, uint8_t proof[16],
                        uint8_t* blob, size_t blobSize, size_t* blobLength) {
  // 28 fixed bytes, the target info and 4 closing zero bytes: 100 bytes of info need 132.
  size_t need = 28 + infoLength + 4;
  if (ntowf == nullptr || serverChallenge == nullptr || clientChallenge == nullptr ||
      proof == nullptr || blob == nullptr || blobLength == nullptr || blobSize < need ||
      (infoLength > 0 && targetInfo == nullptr))
    return 1;
  // Sets the reserved bytes 2 to 7 and 24 to 27 and the last four to zero; the code below fills
  // only the rest.
  std::memset(blob, 0, need);
  blob[0] = 1;
  blob[1] = 1;
  // Least significant byte first, regardless of the machine's own byte order.
  for (int i = 0; i < 8; ++i) blob[8 + i] = static_cast<uint8_t>(timestamp >> (8 * i));
  std::memcpy(blob + 16, clientChallenge, 8);
  if (infoLength > 0) std::memcpy(blob + 28, targetInfo, infoLength);
  std::vector<uint8_t> msg(serverChallenge, serverChallenge + 8);
  msg.insert(msg.end(), blob, blob + need);
  *blobLength = need;
  return HmacMd5(ntowf, 16, msg.data(), msg.size(), proof) ? 0 : 1;
}

// Writes the first message as terminated Base64 text. It is the same for every user, since no name
// or password goes into it.
int CSWM_NtlmNegotiateToken(char* out, size_t size) {
  std::vector<uint8_t> m(32, 0);
  std::memcpy(m.data(), kSignature, 8);
  StoreLe32(&m[8], 1);
  StoreLe32(&m[12], kNegotiateFlags);
  // Empty domain and workstation fields; their offsets point past the header.
  StoreLe32(&m[20], 32);
  StoreLe32(&m[28], 32);
  // Base64 turns each started group of 3 bytes into 4 characters. For 32 bytes that is 44, plus
  // the terminator 45.
  if (out == nullptr || size < (m.size() + 2) / 3 * 4 + 1) return 1;
  Tools_String_Base64EncodeTo(m.data(), m.size(), out);
  return 0;
}

// Answers the proxy's challenge with the terminated Base64 text of the third message. Returns 1
// when the challenge is malformed, a calculation fails or out is too small.
int CSWM_NtlmAuthenticateToken(const char* challengeToken, const CMTM_PROXY_INFO_S* proxy,
                               char* out, size_t size) {
  if (challengeToken == nullptr || proxy == nullptr || out == nullptr) return 1;
  size_t count = 0;
  unsigned char* raw = Tools_String_Base64DecodeStrict(challengeToken, std::strlen(challengeToken), &count, false);
  if (raw == nullptr) return 1;
  std::vector<uint8_t> ch(raw, raw + count);
  std::free(raw);
  // 32 bytes is the least that holds the flags at offset 20 and the challenge at 24 to 31, both
  // read below. The type must be 2, the server's message.
  if (ch.size() < 32 || std::memcmp(ch.data(), kSignature, 8) != 0 || LoadLe32(&ch[8]) != 2)
    return 1;
  uint8_t serverChallenge[8];
  std::memcpy(serverChallenge, &ch[24], 8);
  std::vector<uint8_t> info;
  // The target-info field exists only when the challenge flags say so.
  if ((LoadLe32(&ch[20]) & kFlagTargetInfo) != 0) {
    // The target-info field occupies bytes 40 to 47, beyond the 32 checked so far.
    if (ch.size() < 48) return 1;
    uint16_t len = LoadLe16(&ch[40]);
    uint32_t off = LoadLe32(&ch[44]);
    // The offset is checked first so that the subtraction cannot wrap. In a 200-byte message,
    // offset 180 with length 30 is refused because only 20 bytes remain.
    if (off > ch.size() || len > ch.size() - off) return 1;
    // The NT response (proof, blob, target info) has a 16-bit length field:
    // an answer whose length would wrap is refused, not sent cut.
    if (16 + 28 + size_t{len} + 4 > 0xFFFF) return 1;
    info.assign(ch.begin() + off, ch.begin() + off + len);
  }
  std::string user = Bounded(proxy->acUserName, sizeof proxy->acUserName);
  std::string domain = Bounded(proxy->acDomain, sizeof proxy->acDomain);
  std::string password = Bounded(proxy->acPassword, sizeof proxy->acPassword);
  uint8_t ntowf[16];
  int bad = CSWM_NtlmNtowfV2(user.c_str(), domain.c_str(), password.c_str(), ntowf);
  Wipe(password.data(), password.size());
  if (bad) return 1;
  // Fresh random bytes for each answer, used in both the blob and the LM response below.
  uint8_t client[8];
  if (RAND_bytes(client, sizeof client) != 1) return 1;
  // Windows file time: 100 ns since 1601.
  uint64_t now = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
  // The same size that CSWM_NtlmV2Response computes as its need; a smaller buffer would make it
  // fail.
  std::vector<uint8_t> blob(28 + info.size() + 4);
  size_t blobLength = 0;
  uint8_t proof[16];
  if (CSWM_NtlmV2Response(ntowf, serverChallenge, client, now, info.data(), info.size(), proof,
                          blob.data(), blob.size(), &blobLength) != 0) {
    Wipe(ntowf, sizeof ntowf);
    return 1;
  }
  // 16 bytes of HMAC over both challenges, followed by the 8 bytes of the client challenge.
  std::vector<uint8_t> lm(24);
  uint8_t lmData[16];
  std::memcpy(lmData, serverChallenge, 8);
  std::memcpy(lmData + 8, client, 8);
  bool ok = HmacMd5(ntowf, 16, lmData, 16, lm.data());
  std::memcpy(lm.data() + 16, client, 8);
  Wipe(ntowf, sizeof ntowf);
  if (!ok) return 1;
  // The proof goes in front of the blob, and both share the one length field written below.
  std::vector<uint8_t> nt(proof, proof + 16);
  nt.insert(nt.end(), blob.begin(), blob.begin() + static_cast<long>(blobLength));
  std::vector<uint8_t> domainW = Utf16Le(domain);
  std::vector<uint8_t> userW = Utf16Le(user);
  std::vector<uint8_t> hostW = Utf16Le("ORVANTA");
  // The fixed header comes first. The variable data is appended behind it, so offsets start at 64.
  std::vector<uint8_t> m(64, 0);
  std::memcpy(m.data(), kSignature, 8);
  StoreLe32(&m[8], 3);
  // Writes length, maximum length and offset at position at, then appends the data. The offset is
  // the size of m before the append, so the order matters: the 24-byte LM response gets offset 64
  // and the NT response then 88.
  auto field = [&](size_t at, const std::vector<uint8_t>& data) {
    StoreLe16(&m[at], static_cast<uint16_t>(data.size()));
    StoreLe16(&m[at + 2], static_cast<uint16_t>(data.size()));
    StoreLe32(&m[at + 4], static_cast<uint32_t>(m.size()));
    m.insert(m.end(), data.begin(), data.end());
  };
  field(12, lm);
  field(20, nt);
  field(28, domainW);
  field(36, userW);
  field(44, hostW);
  // An empty field: its length is 0 and its offset is the end of the message.
  field(52, {});
  uint32_t flags = LoadLe32(&ch[20]) & kNegotiateFlags;
  // The strings above are always UTF-16, so the Unicode flag is set whatever the challenge said.
  // If the challenge offered Unicode, the OEM flag is dropped as well.
  StoreLe32(&m[60], (flags & kFlagUnicode) ? flags & ~kFlagOem : flags | kFlagUnicode);
  int ret = 1;
  if (size >= (m.size() + 2) / 3 * 4 + 1) {
    Tools_String_Base64EncodeTo(m.data(), m.size(), out);
    ret = 0;
  }
  // The finished message is cleared on both outcomes; on success the caller holds the text in out
  // and wipes that itself.
  Wipe(m.data(), m.size());
  return ret;
}
