/*
 * Checks the NTLM code from the bottom up: first the MD4 digest, then the NTLMv2 key and response,
 * then the Base64 messages built from them. The lower layers are compared with published values.
 * For the messages, Python builds the challenges and takes the client's tokens apart, so an error
 * in layout cannot cancel itself out between writer and reader. Malformed and oversized challenges
 * have to be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/process.h"
#include "tunnel/proxy/proxy.h"

namespace {

using orv::test::Hex;

// The empty text is padding alone, and the 80 digits run past one 64-byte block, so both the
// padding and the carry between blocks are covered.
TEST(Md4, MatchesPublishedDigests) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    CSWM_Md4(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), d);
    EXPECT_EQ(Hex(d, 16), c.digest) << '"' << c.text << '"';
  }
}

// The published NTLMv2 example: user "User", domain "Domain", password
// "Password", target info naming domain "Domain" and server "Server".
TEST(NtlmV2, ReproducesPublishedExample) {
  uint8_t ntowf[16];
  ASSERT_EQ(CSWM_NtlmNtowfV2("User", "Domain", "Password", ntowf), 0);
  EXPECT_EQ(Hex(ntowf, 16), "0c868a403bfd7a93a3001ef22ef02e3f");

  auto server = orv::test::Unhex("0123456789abcdef").value();
  auto client = orv::test::Unhex("aaaaaaaaaaaaaaaa").value();
  auto info = orv::test::Unhex(
                  "02000c0044006f006d00610069006e0001000c005300650072007600650072000000"
                  "0000")
                  .value();
  // The blob is 28 fixed bytes, the target info and four closing bytes. With 36 bytes of info that
  // makes 68, so the buffer fits exactly.
  std::vector<uint8_t> blob(28 + info.size() + 4);
  size_t blobLength = 0;
  uint8_t proof[16];
  ASSERT_EQ(CSWM_NtlmV2Response(ntowf, server.data(), client.data(), 0, info.data(), info.size(),
                                proof, blob.data(), blob.size(), &blobLength),
            0);
  EXPECT_EQ(Hex(proof, 16), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(blobLength, blob.size());
  // The fixed part is the version bytes 01 01 with six zeros, eight bytes of time (zero, as passed
  // in), the client challenge and four zero bytes.
  EXPECT_EQ(Hex(blob.data(), 28), "0101000000000000" "0000000000000000" "aaaaaaaaaaaaaaaa" "00000000");
}

TEST(NtlmV2, RefusesBlobBufferTooSmall) {
  uint8_t ntowf[16] = {}, chal[8] = {}, proof[16];
  // One byte short: with no target info the blob needs 28 + 0 + 4 = 32.
  uint8_t blob[31];
  size_t n = 0;
  EXPECT_NE(CSWM_NtlmV2Response(ntowf, chal, chal, 0, nullptr, 0, proof, blob, sizeof blob, &n), 0);
}

// The negotiate token decodes (independently) to a type-1 message.
TEST(NtlmMessages, NegotiateTokenIsTypeOneMessage) {
  char token[128];
  ASSERT_EQ(CSWM_NtlmNegotiateToken(token, sizeof token), 0);
  // The mask limits the comparison to two flag bits, so the message may set others without failing
  // here.
  auto r = orv::test::RunPython(
      "import base64,sys,struct\n"
      "m=base64.b64decode(sys.stdin.read())\n"
      "print(m[:8]==b'NTLMSSP\\0', struct.unpack('<I',m[8:12])[0], hex(struct.unpack('<I',m[12:16])[0] & 0x201))\n",
      token);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "True 1 0x201\n");
}

// An authenticate message built from a challenge carries the user, domain
// and a 16-byte proof followed by a blob ending in the target info.
TEST(NtlmMessages, AuthenticateTokenCarriesIdentityAndTargetInfo) {
  // The fixed part of this challenge is 8 + 4 + 8 + 4 + 8 + 8 + 8 = 48 bytes, which is why the
  // target info is placed at offset 48.
  auto challenge = orv::test::RunPython(
      "import base64,struct\n"
      "info=bytes.fromhex('02000c0044006f006d00610069006e000000 0000'.replace(' ',''))\n"
      "m=b'NTLMSSP\\0'+struct.pack('<I',2)+struct.pack('<HHI',0,0,48)+struct.pack('<I',0x00888205)"
      "+bytes.fromhex('0123456789abcdef')+bytes(8)+struct.pack('<HHI',len(info),len(info),48)+info\n"
      "print(base64.b64encode(m).decode(),end='')\n");
  ASSERT_EQ(challenge.status, 0);
  CMTM_PROXY_INFO_S proxy{};
  std::strcpy(proxy.acUserName, "alice");
  std::strcpy(proxy.acPassword, "pw");
  std::strcpy(proxy.acDomain, "CORP");
  char out[2048];
  ASSERT_EQ(CSWM_NtlmAuthenticateToken(challenge.output.c_str(), &proxy, out, sizeof out), 0);
  // f reads a field descriptor, a length and an offset, and returns the bytes it points to. In the
  // NT response the first 16 bytes are the proof, so the blob starts at 16. The slice from -12 to
  // -4 skips the four closing bytes and shows the end of the target info.
  auto r = orv::test::RunPython(
      "import base64,sys,struct\n"
      "m=base64.b64decode(sys.stdin.read())\n"
      "def f(o):\n l,_,off=struct.unpack('<HHI',m[o:o+8]); return m[off:off+l]\n"
      "nt=f(20)\n"
      "print(m[:8]==b'NTLMSSP\\0', struct.unpack('<I',m[8:12])[0], f(28).decode('utf-16le'),"
      " f(36).decode('utf-16le'), len(f(12)), nt[16:18].hex(), nt[-12:-4].hex())\n",
      out);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "True 3 CORP alice 24 0101 69006e0000000000\n");
}

TEST(NtlmMessages, RefusesMalformedChallenges) {
  // A type-1 message, a short text, and a challenge whose target info points
  // past its end.
  auto made = orv::test::RunPython(
      "import base64,struct\n"
      "neg=b'NTLMSSP\\0'+struct.pack('<I',1)+bytes(24)\n"
      "bad=b'NTLMSSP\\0'+struct.pack('<I',2)+bytes(8)+struct.pack('<I',0x00800000)+bytes.fromhex('0123456789abcdef')+bytes(8)+struct.pack('<HHI',255,255,48)\n"
      "print(base64.b64encode(neg).decode()); print('AAAA'); print(base64.b64encode(bad).decode())\n");
  ASSERT_EQ(made.status, 0);
  CMTM_PROXY_INFO_S proxy{};
  // A user name is set so that a refusal comes from the challenge and not from an empty login.
  std::strcpy(proxy.acUserName, "u");
  char out[2048];
  size_t pos = 0;
  int seen = 0;
  // Python prints one challenge per line with a newline after each, so the position ends exactly
  // at the size. The count afterwards proves that all three were tried.
  while (pos < made.output.size()) {
    size_t nl = made.output.find('\n', pos);
    std::string t = made.output.substr(pos, nl - pos);
    pos = nl + 1;
    ++seen;
    EXPECT_NE(CSWM_NtlmAuthenticateToken(t.c_str(), &proxy, out, sizeof out), 0) << t;
  }
  EXPECT_EQ(seen, 3);
}

// The NT response carries the whole target info behind a 16-bit length: the
// longest info that fits is answered with that exact length, one byte more
// is refused rather than sent with a wrapped length.
TEST(NtlmMessages, TargetInfoBeyondTheSixteenBitResponseLengthIsRefused) {
  // The response is a 16-byte proof, 28 fixed bytes, the info and four closing bytes, or 48 + n.
  // For 65487 that is 65535, the largest 16-bit value; for 65488 it is 65536, which would wrap to
  // 0.
  auto made = orv::test::RunPython(
      "import base64,struct\n"
      "for n in (65487, 65488):\n"
      " info=bytes(n)\n"
      " m=b'NTLMSSP\\0'+struct.pack('<I',2)+struct.pack('<HHI',0,0,48)+struct.pack('<I',0x00808205)"
      "+bytes.fromhex('0123456789abcdef')+bytes(8)+struct.pack('<HHI',n,n,48)+info\n"
      " print(base64.b64encode(m).decode())\n");
  ASSERT_EQ(made.status, 0);
  const size_t nl = made.output.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string fits = made.output.substr(0, nl);
  // The 2 stands for the newline after the first token and the one at the end of the output.
  const std::string tooLong = made.output.substr(nl + 1, made.output.size() - nl - 2);
  CMTM_PROXY_INFO_S proxy{};
  std::strcpy(proxy.acUserName, "u");
  std::vector<char> out(200000);
  ASSERT_EQ(CSWM_NtlmAuthenticateToken(fits.c_str(), &proxy, out.data(), out.size()), 0);
  auto r = orv::test::RunPython(
      "import base64,sys,struct\n"
      "m=base64.b64decode(sys.stdin.read())\n"
      "l,_,off=struct.unpack('<HHI',m[20:28])\n"
      "print(l, off+l<=len(m))\n",
      out.data());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "65535 True\n");
  EXPECT_NE(CSWM_NtlmAuthenticateToken(tooLong.c_str(), &proxy, out.data(), out.size()), 0);
}

}  // namespace
