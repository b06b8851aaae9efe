// Keychain group files of arbitrary bytes, as read from the keychain folder.
// The first input byte is not part of the file: with its bit 0 set the
// trailing SHA-256 is made to match, so the fuzzer gets past the digest to
// the group name and the records. Decoding stays inside the file (ASan checks
// the reads); a file that decodes encodes back to exactly the same bytes, and
// the persistent references of its records read back to the same group and
// uid.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "platform/keychain_store.h"

namespace {

namespace kc = orv::platform::kcstore;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if ((data[0] & 1) != 0 && file.size() >= SHA256_DIGEST_LENGTH) {
    const size_t content = file.size() - SHA256_DIGEST_LENGTH;
    SHA256(file.data(), content, file.data() + content);
  }
  kc::GroupFile group;
  if (kc::decode(file, &group) == orv::platform::keychain_status::kSuccess) {
    Check(kc::encode(group) == file);
    for (const kc::Record& r : group.records) {
      std::string g;
      uint64_t uid = 0;
      if (kc::parsePersistentRef(kc::persistentRef(group.group, r.uid), &g, &uid))
        Check(g == group.group && uid == r.uid);
    }
  }

  // The input as a persistent reference text.
  std::string g;
  uint64_t uid = 0;
  const std::string ref(reinterpret_cast<const char*>(data), size);
  if (kc::parsePersistentRef(ref, &g, &uid)) Check(kc::persistentRef(g, uid) == ref);
  return 0;
}
