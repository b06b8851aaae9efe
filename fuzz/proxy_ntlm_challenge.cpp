// NTLM challenge (type 2) messages of arbitrary bytes, Base64-encoded as a
// proxy sends them, answered with an authenticate (type 3) message for an
// identity of arbitrary text: the decoder stays inside the challenge (ASan
// checks the reads), and an answer it gives is a well-formed type 3 message
// whose fields all lie inside it. The raw input is also offered as the token
// text itself, and the negotiate message is made for buffers of every size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/tools/string_tools.h"
#include "tunnel/proxy/proxy.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

uint32_t Get16(const std::vector<uint8_t>& m, size_t at) { return m[at] | (m[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& m, size_t at) {
  return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (static_cast<uint32_t>(m[at + 3]) << 24);
}

// The answer decodes to a type 3 message whose six fields lie inside it;
// with the challenge at hand, its NT response carries all of the target info.
void CheckAuthenticate(const char* token, const std::vector<uint8_t>* challenge) {
  size_t count = 0;
  unsigned char* raw = Tools_String_Base64DecodeStrict(token, std::strlen(token), &count, false);
  Check(raw != nullptr);
  std::vector<uint8_t> m(raw, raw + count);
  std::free(raw);
  Check(m.size() >= 64 && std::memcmp(m.data(), "NTLMSSP", 8) == 0 && Get32(m, 8) == 3);
  for (size_t at = 12; at <= 52; at += 8) {
    const uint32_t len = Get16(m, at);
    const uint32_t off = Get32(m, at + 4);
    Check(Get16(m, at + 2) == len && off <= m.size() && len <= m.size() - off);
  }
  // The NT response: a 16-byte proof and a blob starting 01 01.
  const uint32_t ntLen = Get16(m, 20);
  const uint32_t ntOff = Get32(m, 24);
  Check(ntLen >= 16 + 32 && m[ntOff + 16] == 1 && m[ntOff + 17] == 1);
  if (challenge != nullptr) {
    const bool hasInfo = (Get32(*challenge, 20) & 0x00800000) != 0;
    const uint32_t infoLen = hasInfo ? Get16(*challenge, 40) : 0;
    Check(ntLen == 16 + 28 + infoLen + 4);
  }
}

// The identity the answer is made for, from the front of the input: user,
// domain and password, each a length byte and its bytes (UTF-8 or not).
bool TakeIdentity(const uint8_t*& data, size_t& size, CMTM_PROXY_INFO_S* p) {
  *p = CMTM_PROXY_INFO_S{};
  char* fields[3] = {p->acUserName, p->acDomain, p->acPassword};
  const size_t room[3] = {sizeof p->acUserName, sizeof p->acDomain, sizeof p->acPassword};
  for (int i = 0; i < 3; ++i) {
    if (size < 1 || size - 1 < data[0]) return false;
    const size_t n = data[0];
    std::memcpy(fields[i], data + 1, std::min(n, room[i] - 1));
    data += 1 + n;
    size -= 1 + n;
  }
  return true;
}

}  // namespace

// Input: the identity (three length-prefixed fields), then the challenge.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  CMTM_PROXY_INFO_S proxy;
  if (!TakeIdentity(data, size, &proxy)) return 0;
  // An exact-size heap copy so any read past the end is caught.
  std::vector<uint8_t> challenge(data, data + size);
  std::string token((size + 2) / 3 * 4, '\0');
  Tools_String_Base64EncodeTo(challenge.data(), challenge.size(), token.data());

  std::vector<char> out(4 * size + 4096);
  if (CSWM_NtlmAuthenticateToken(token.c_str(), &proxy, out.data(), out.size()) == 0) {
    Check(strnlen(out.data(), out.size()) < out.size());
    CheckAuthenticate(out.data(), &challenge);
  }
  // A small output buffer is refused, never overrun.
  char small[64];
  if (CSWM_NtlmAuthenticateToken(token.c_str(), &proxy, small, sizeof small) == 0) std::abort();

  // The bytes as the token text (the decoder is lenient about what it skips).
  const char* chars = reinterpret_cast<const char*>(data);
  std::vector<char> textCopy(chars, chars + strnlen(chars, size));
  textCopy.push_back('\0');
  if (CSWM_NtlmAuthenticateToken(textCopy.data(), &proxy, out.data(), out.size()) == 0)
    CheckAuthenticate(out.data(), nullptr);

  // The NTLMv2 response for the challenge bytes as target info, into a blob
  // buffer of a size the input picks: refused when it would not fit.
  if (challenge.size() >= 8) {
    uint8_t ntowf[16];
    Check(CSWM_NtlmNtowfV2(proxy.acUserName, proxy.acDomain, proxy.acPassword, ntowf) == 0);
    const size_t need = 28 + challenge.size() + 4;
    std::vector<uint8_t> blob(challenge[1] % 2 == 0 ? need : challenge[1] % need);
    uint8_t proof[16];
    size_t blobLength = 0;
    const int r = CSWM_NtlmV2Response(ntowf, challenge.data(), challenge.data(), 0, challenge.data(),
                                      challenge.size(), proof, blob.data(), blob.size(), &blobLength);
    Check((r == 0) == (blob.size() >= need));
    if (r == 0) Check(blobLength == need && blob[0] == 1 && blob[1] == 1);
  }
  Check(CSWM_NtlmNtowfV2(nullptr, proxy.acDomain, proxy.acPassword, nullptr) != 0);

  // The negotiate message fits exactly its Base64 text and its terminator.
  char negotiate[64];
  const size_t room = challenge.empty() ? sizeof negotiate : challenge[0] % sizeof negotiate;
  Check((CSWM_NtlmNegotiateToken(negotiate, room) == 0) == (room >= 45));
  return 0;
}
