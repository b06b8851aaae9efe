// The platform's string rules, on UTF-8 std::string: number reads
// (boolValue, integerValue, intValue, floatValue/doubleValue), searches
// (an empty needle is never contained), comparisons (case-insensitive,
// numeric for versions), UTF-16 lengths and ranges (the platform's string
// indexes are UTF-16 units), percent and markup escaping and local-time
// dates.
//
// Owner: any thread (pure functions).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::platform {

// UTF-8 <-> UTF-16; ill-formed UTF-8 reads as U+FFFD per bad byte.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);
bool isValidUtf8(std::string_view s);
// The code point at s[i], advancing i past it; -1 (i past one byte) for an
// ill-formed sequence. Pure: safe in a signal handler.
long decodeUtf8(std::string_view s, std::size_t& i);

// Lengths and ranges in UTF-16 units.
constexpr std::size_t kNotFound = static_cast<std::size_t>(INT64_MAX);
struct Range {
  std::size_t location = kNotFound;
  std::size_t length = 0;
  bool operator==(const Range&) const = default;
};
std::size_t utf16Length(std::string_view s);
Range rangeOf(std::string_view haystack, std::string_view needle, bool caseInsensitive = false);
bool contains(std::string_view haystack, std::string_view needle);
// nullopt when the range runs past the end.
std::optional<std::string> substringWithRange(std::string_view s, Range r);

// Leading whitespace skipped; "+"/"-" then zeroes, then Y, y, T, t or 1-9.
bool boolValue(std::string_view s);
// Leading whitespace, a sign, decimal digits; saturates on overflow; 0
// when no digits lead.
std::int64_t integerValue(std::string_view s);
int intValue(std::string_view s);
double doubleValue(std::string_view s);
float floatValue(std::string_view s);

enum class Ordering { kAscending = -1, kSame = 0, kDescending = 1 };
Ordering caseInsensitiveCompare(std::string_view a, std::string_view b);
// Runs of digits compare by their numeric value ("10.3" after "9.0").
Ordering numericCompare(std::string_view a, std::string_view b, bool caseInsensitive = false);
inline Ordering compareVersions(std::string_view a, std::string_view b) { return numericCompare(a, b); }

// Percent escaping of every byte outside the allowed set (upper-case hex).
enum class UrlCharset { kQuery, kPath, kHost, kFragment, kUser, kPassword, kAlphanumeric };
std::string percentEscape(std::string_view s, UrlCharset allowed);
// nullopt for a broken escape or a result that is not UTF-8.
std::optional<std::string> percentUnescape(std::string_view s);

// Text put into an XML document: "&", "<" and ">" as entities, and '"' too
// when the text goes into an attribute or a reader wants it.
std::string markupEscape(std::string_view s, bool quotes = false);

// Local-time formatting (the TZ of the process) with the date-format pattern
// letters y Y (week-based year) M d H h m s S a E Z and quoted 'literal'
// text. Names of months, weekdays and the half of the day follow `locale`:
// "en-US" (also any locale not known) or "zh-CN" ("EEE" 周日 ... 周六, "EEEE"
// 星期日 ... 星期六, months "M月", 上午/下午).
std::string formatLocalDate(std::chrono::system_clock::time_point when, std::string_view pattern,
                            std::string_view locale = "en-US");
// The same in a fixed offset from UTC, in seconds.
std::string formatDate(std::chrono::system_clock::time_point when, std::string_view pattern, long utcOffset,
                       std::string_view locale = "en-US");

// Reads local time (the TZ of the process) with the numeric pattern letters
// y M d H m s and literal text; fields the pattern lacks are the start of
// their unit, so "yyyy-MM-dd" gives local midnight. nullopt when the text
// does not follow the pattern to its end or names no real date or time.
std::optional<std::chrono::system_clock::time_point> parseLocalDate(std::string_view text, std::string_view pattern);

// The calendar components of a time in local time; weekday 1 is Sunday.
struct CalendarComponents {
  int year = 0;
  int month = 0;
  int day = 0;
  int weekday = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const CalendarComponents&) const = default;
  bool sameDay(const CalendarComponents& o) const { return year == o.year && month == o.month && day == o.day; }
};
CalendarComponents localComponents(std::chrono::system_clock::time_point when);

}  // namespace orv::platform
