// Helpers the settings' sources share.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace orv::mavlen::settings {

// A decimal number as the gateway writes it; text without digits reads 0.
inline uint32_t Decimal(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

}  // namespace orv::mavlen::settings
