// The app cipher behind the app-encrypted text, and MD5 in hexadecimal.
// Both share nothing between calls and may run on any thread.
#include <openssl/crypto.h>

#include <memory>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "base/tools/crypto.h"
#include "security/cipher/crypto_priv.h"

namespace {

// Leaves the encrypted text in out followed by one clear byte, the number of zero bytes
// CMTM_EncryptFill added. With 16-byte blocks, 20 bytes of text are filled to 32, so out[32]
// becomes 12 and *outLength 33. The caller has made sure that *outLength is at least 2; at 0 the
// subtraction below would wrap.
int AppEncrypt(const char* in, uint32_t inLength, char* out, uint32_t* outLength,
               const CMTM_CryptoCtx& pair) {
  // The last byte of the output is kept for the fill count.
  uint32_t length = *outLength - 1;
  const int ret = CMTM_CryptoEncrypt(in, inLength, out, &length, pair.encCtx);
  if (ret != CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "APP encrypt error!");
    return ret;
  }
  out[length] = static_cast<char>(length - inLength);
  *outLength = length + 1;
  return CMTM_CRYPTO_OK;
}

// Reverses AppEncrypt: the last input byte is the fill count and the bytes before it are whole
// encrypted blocks. An input of 33 bytes ending in 12 decrypts to 32 bytes and reports 20. The
// caller guarantees at least two input bytes, so both the count and some encrypted text exist.
int AppDecrypt(const char* in, uint32_t inLength, char* out, uint32_t* outLength,
               const CMTM_CryptoCtx& pair) {
  const auto fill = static_cast<unsigned char>(in[inLength - 1]);
  uint32_t length = *outLength;
  const int ret =
      CMTM_CryptoDecrypt(in, inLength - 1, out, &length, pair.encCtx, pair.decCtx);
  if (ret != CMTM_CRYPTO_OK) {
    TLOG(DIAG_LEVEL_ERR, "APP decrypt error!");
    return ret;
  }
  // Our encryption only ever writes a fill count below the block size and
  // zero fill bytes: anything else is not our text (or not under this key).
  const auto blockSize = static_cast<uint32_t>(EVP_CIPHER_CTX_get_block_size(pair.decCtx));
  // Requiring fill to be less than length keeps the subtraction below from wrapping and leaves at
  // least one byte of text. A cipher with block size 1 never needs filling, so only a count of 0
  // fits it.
  bool valid = fill < length && (blockSize < 2 ? fill == 0 : fill < blockSize);
  if (valid) {
    // The fill bytes are gathered with OR instead of stopping at the first non-zero one, so the
    // loop runs equally long whatever they hold.
    unsigned char nonZero = 0;
    for (uint32_t i = length - fill; i < length; ++i) nonZero |= static_cast<unsigned char>(out[i]);
    valid = nonZero == 0;
  }
  if (!valid) {
    TLOG(DIAG_LEVEL_ERR, "App input encrypt data error!");
    return CMTM_CRYPTO_ERR_PARAM;
  }
  *outLength = length - fill;
  return CMTM_CRYPTO_OK;
}

}  // namespace

int CMTM_CryptoForApp(int direction, const char* in, uint32_t inLength, char* out,
                      uint32_t* outLength, const Orvanta_CipherKey* key) {
  if (in == nullptr || out == nullptr || outLength == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "App crypto parameter error!");
    return CMTM_CRYPTO_ERR;
  }
  const bool encrypt = direction == 1;
  if (encrypt) {
    // The smallest result is one encrypted byte plus the fill count, hence the minimum capacity of
    // 2.
    if (inLength == 0 || *outLength < 2) {
      TLOG(DIAG_LEVEL_ERR, "App encrypt data len error!");
      return CMTM_CRYPTO_ERR_PARAM;
    }
  } else {
    if (inLength < 2) {
      TLOG(DIAG_LEVEL_ERR, "App decrypt data len can not less than one byte!");
      return CMTM_CRYPTO_ERR_PARAM;
    }
    if (*outLength < inLength) {
      TLOG(DIAG_LEVEL_ERR, "App decrypt out memory is too short!");
      return CMTM_CRYPTO_ERR_OUT_SHORT;
    }
  }
  // Frees both contexts on every return path, after the chosen helper has finished with them.
  cmtm::PairOwner owner;
  if (key == nullptr || CMTM_CryptoKeyInit(key, &owner.pair) != CMTM_CRYPTO_OK) {
    // "，" in the gateway's code page.
    TLOG(DIAG_LEVEL_ERR, "Init local key error\xA3\xAC" "cipher id is [%lu]!",
         static_cast<unsigned long>(key != nullptr ? key->cipherId : 0));
    return CMTM_CRYPTO_ERR;
  }
  // The output is cleared before the input is read, so in and out must not overlap.
  memset_s(out, *outLength, 0, *outLength);
  return encrypt ? AppEncrypt(in, inLength, out, outLength, owner.pair)
                 : AppDecrypt(in, inLength, out, outLength, owner.pair);
}

// Hashes data in one pass and writes two characters per digest byte. A length of 0 is accepted and
// gives the digest of the empty input, but data must still be non-null. out is cleared before
// hashing, so it must not overlap data.
int CMTM_CalculateMD5(const char* data, int length, char* out, uint32_t* outLength) {
  if (data == nullptr || out == nullptr || outLength == nullptr || length < 0) {
    TLOG(DIAG_LEVEL_ERR, "Digest parameter error!");
    return CMTM_CRYPTO_ERR_PARAM;
  }
  constexpr uint32_t kHexLength = 32;
  if (*outLength < kHexLength) {
    TLOG(DIAG_LEVEL_ERR, "Digest out len is too short!");
    return CMTM_CRYPTO_ERR_OUT_SHORT;
  }
  memset_s(out, *outLength, 0, *outLength);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), Orvanta_EVP_md5(), nullptr) != 1) {
    return CMTM_CRYPTO_ERR;
  }
  if (EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(length)) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1 || digestLength != 16) {
    return CMTM_CRYPTO_ERR;
  }
  constexpr char kHex[] = "0123456789abcdef";
  // The high half of each byte comes first: 0xA7 becomes 'a' then '7'. Sixteen bytes fill exactly
  // the 32 characters checked for above.
  for (unsigned int i = 0; i < digestLength; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  *outLength = kHexLength;
  return CMTM_CRYPTO_OK;
}
