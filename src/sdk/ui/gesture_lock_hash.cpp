/*
 * Turns text into 64 hexadecimal characters, either in one plain pass or by feeding each pass's
 * output plus the salt into the next.
 */
#include "sdk/ui/gesture_lock_hash.h"

#include "base/tools/crypto.h"

namespace orv::sdk {

std::string GestureLockHashPass(const std::string& text) {
  unsigned char digest[32];
  Orvanta_SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(64, '0');
  for (int i = 0; i < 32; ++i) {
    // The high half comes first: byte 0x3F becomes "3F".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return out;
}

std::string GestureLockHash(const std::string& text) {
  std::string h = text;
  for (int pass = 0; pass < 1000; ++pass) h = GestureLockHashPass(h + kGestureLockSalt);
  return h;
}

}  // namespace orv::sdk
