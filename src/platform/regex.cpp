// Regex over ICU's RegexPattern (owner: any thread; see regex.h).
#include "platform/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace orv::platform {

// Compiles a pattern once with ICU and runs searches, whole-text tests and replacements on it.
// make is the way in: it turns the options into ICU flags and wraps the compiled pattern in a
// shared Impl. Each operation then converts its UTF-8 text to UTF-16, creates a matcher for that
// call and converts results back. ICU errors after compilation are not reported; they show as
// fewer matches, false or the unchanged text.
struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The bits must be translated, not passed through: kDotMatchesLineSeparators is 8, which ICU uses
// for UREGEX_MULTILINE. Unknown bits are ignored.
uint32_t icuFlags(unsigned options) {
  uint32_t f = 0;
  if (options & Regex::kCaseInsensitive) f |= UREGEX_CASE_INSENSITIVE;
  if (options & Regex::kAllowCommentsAndWhitespace) f |= UREGEX_COMMENTS;
  if (options & Regex::kDotMatchesLineSeparators) f |= UREGEX_DOTALL;
  if (options & Regex::kAnchorsMatchLines) f |= UREGEX_MULTILINE;
  return f;
}

}  // namespace

std::optional<Regex> Regex::make(std::string_view pattern, unsigned options, std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  const auto text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(text, icuFlags(options), parse, status));
  // error is written only on failure, so a caller should not read it after success.
  if (U_FAILURE(status) || !compiled) {
    if (error) *error = std::string(u_errorName(status)) + " at offset " + std::to_string(parse.offset);
    return std::nullopt;
  }
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::move(compiled);
  return Regex(std::move(impl));
}

std::vector<Regex::Match> Regex::matches(std::string_view text) const {
  std::vector<Match> out;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string without copying it, so it needs a named variable that
  // outlives m.
  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return out;
  while (m->find(status) && U_SUCCESS(status)) {
    Match match;
    const int32_t start = m->start(status), end = m->end(status);
    // Positions count UTF-16 units, not bytes of text: a digit after one emoji has location 2,
    // though the emoji takes four bytes in UTF-8.
    match.location = static_cast<std::size_t>(start);
    match.length = static_cast<std::size_t>(end - start);
    match.text = utf8(input.tempSubStringBetween(start, end));
    for (int32_t g = 1; g <= m->groupCount(); ++g) {
      const int32_t gs = m->start(g, status);
      // ICU reports -1 for a group that took no part. With (a)|(b) on "b", group 1 is nullopt and
      // group 2 is "b"; a group that matched nothing is an empty string. The placeholder keeps
      // group g at index g - 1.
      if (gs < 0) {
        match.groups.emplace_back(std::nullopt);
      } else {
        match.groups.emplace_back(utf8(input.tempSubStringBetween(gs, m->end(g, status))));
      }
    }
    out.push_back(std::move(match));
  }
  // If the search fails midway, the matches found so far are still returned.
  return out;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
  // Collects all matches before taking the first, so the cost is that of a full search.
  auto all = matches(text);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

bool Regex::matchesEntirely(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  // The match has to span the whole input: \d+ accepts "12" but not "12a". The first status check
  // keeps m from being used when its creation failed.
  return U_SUCCESS(status) && m->matches(status) && U_SUCCESS(status);
}

std::string Regex::replacingMatches(std::string_view text, std::string_view replacementTemplate) const {
  UErrorCode status = U_ZERO_ERROR;
  const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const auto replacement = icu::UnicodeString::fromUTF8(
      icu::StringPiece(replacementTemplate.data(), static_cast<int32_t>(replacementTemplate.size())));
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return std::string(text);
  // For (\d)-(\d), the template "$2-$1" turns "1-2" into "2-1". A template naming a group the
  // pattern lacks sets an error status, and the original text is returned.
  const icu::UnicodeString out = m->replaceAll(replacement, status);
  return U_SUCCESS(status) ? utf8(out) : std::string(text);
}

}  // namespace orv::platform
