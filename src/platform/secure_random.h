// Random bytes from the system's strong source, for anything a user must
// not be able to predict (key orders, echo lengths): getrandom, else
// OpenSSL's generator. Never the C library's generator.
//
// Owner: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace orv::platform {

// Fills `buffer` with `n` bytes; false when no source could (the buffer is
// then zeroed, so a failure never looks like a value).
bool secureRandom(void* buffer, std::size_t n);

// A byte source of the same form as secureRandom.
using RandomSource = std::function<bool(void* buffer, std::size_t n)>;

// A value uniform in 0..k (k included), by rejection sampling so that no
// value is favoured; nullopt when the source fails.
std::optional<std::uint32_t> secureRandomIndex(std::uint32_t k);
// The same over another source.
std::optional<std::uint32_t> secureRandomIndex(std::uint32_t k, const RandomSource& source);

}  // namespace orv::platform
