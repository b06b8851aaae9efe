/*
 * Packs a text into a tagged, length-prefixed byte block and reads it back, accepting just the
 * exact layout the writer produces. Both directions use the same magic, type and header-size
 * constants, so changing one changes writer and reader together.
 */
#include "platform/keyed_archive.h"

#include <array>

namespace orv::platform {
namespace {

constexpr std::array<std::uint8_t, 4> kArchiveMagic = {'O', 'K', 'A', 0x01};
constexpr std::uint8_t kTypeString = 0x01;
constexpr std::size_t kHeader = kArchiveMagic.size() + 1 + 4;

}  // namespace

std::vector<std::uint8_t> archiveString(std::string_view text) {
  if (text.size() > UINT32_MAX) return {};  // not representable: no archive
  std::vector<std::uint8_t> out(kArchiveMagic.begin(), kArchiveMagic.end());
  out.reserve(kHeader + text.size());
  out.push_back(kTypeString);
  const auto n = static_cast<std::uint32_t>(text.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::optional<std::string> unarchiveString(std::span<const std::uint8_t> archive) {
  if (archive.size() < kHeader) return std::nullopt;
  for (std::size_t i = 0; i < kArchiveMagic.size(); ++i) {
    if (archive[i] != kArchiveMagic[i]) return std::nullopt;
  }
  if (archive[4] != kTypeString) return std::nullopt;
  std::uint32_t n = 0;
  // Folds in the four length bytes at offsets 5 to 8, most significant first: 00 00 01 02 gives
  // 258.
  for (std::size_t i = 5; i < kHeader; ++i) n = (n << 8) | archive[i];
  // The size check above keeps this subtraction from wrapping. Cut-off text and trailing bytes
  // both fail here.
  if (archive.size() - kHeader != n) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(archive.data() + kHeader), n);
}

}  // namespace orv::platform
