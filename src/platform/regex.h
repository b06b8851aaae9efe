// Regular expressions with the platform's engine rules (ICU syntax: Unicode
// classes such as \p{Han}, look-behind, possessive quantifiers), over ICU.
// Texts are UTF-8; match ranges are in UTF-16 units, as the platform counts
// string lengths. Replacement templates use "$1" and "\$".
//
// Owner: any thread. A Regex is an immutable compiled pattern shared by its
// copies; every call makes its own matcher.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

class Regex {
 public:
  enum Option : unsigned {
    kCaseInsensitive = 1u << 0,
    kAllowCommentsAndWhitespace = 1u << 1,
    kDotMatchesLineSeparators = 1u << 3,
    kAnchorsMatchLines = 1u << 4,
  };

  struct Match {
    std::size_t location = 0;  // UTF-16 units
    std::size_t length = 0;
    std::string text;
    // Groups 1..n; a group that took no part is nullopt.
    std::vector<std::optional<std::string>> groups;
  };

  // Null with the reason in `error` when the pattern does not compile.
  static std::optional<Regex> make(std::string_view pattern, unsigned options = 0, std::string* error = nullptr);

  std::optional<Match> firstMatch(std::string_view text) const;
  std::vector<Match> matches(std::string_view text) const;
  std::size_t numberOfMatches(std::string_view text) const { return matches(text).size(); }
  bool matchesEntirely(std::string_view text) const;
  std::string replacingMatches(std::string_view text, std::string_view replacementTemplate) const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace orv::platform
