// Keyed archives of arbitrary bytes: reading stays inside the archive (ASan
// checks the reads), and whatever reads as a string archives back to exactly
// the same bytes (the format has one encoding per text).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/keyed_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // An exact-size heap copy so any read past the end is caught.
  const std::vector<uint8_t> archive(data, data + size);
  const auto text = orv::platform::unarchiveString(archive);
  if (!text) return 0;
  if (orv::platform::archiveString(*text) != archive) std::abort();
  return 0;
}
