// Keyed archiving of a text, as the device-id items store their values.
//
// Byte format (ours): the four bytes "OKA" 0x01 (format 1), one type byte
// (0x01: UTF-8 string), the length of the text as a 32-bit big-endian number,
// then the text's bytes. Nothing may follow. An empty text is a 9-byte archive,
// so "archive of an empty string" and "not an archive" stay distinct.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

// Empty (not an archive) only for a text of 4 GiB or more.
std::vector<std::uint8_t> archiveString(std::string_view text);

// The archived text; nullopt when the bytes are not exactly one string archive.
std::optional<std::string> unarchiveString(std::span<const std::uint8_t> archive);

}  // namespace orv::platform
