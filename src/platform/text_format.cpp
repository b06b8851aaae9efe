// Percent escaping and date formatting of text.h.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/text.h"

namespace orv::platform {
namespace {

// Escapes text for URLs and turns times into text and back. percentEscape asks allowed about each
// byte, and percentUnescape reverses it and checks the result as UTF-8. formatLocalDate finds the
// local offset and passes it to formatDate, which breaks the shifted time into fields for format
// to write by the pattern. parseLocalDate goes the other way through mktime, and both it and the
// local functions depend on the time zone of the process.
bool allowed(unsigned char c, UrlCharset set) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  std::string_view extra;
  switch (set) {
    case UrlCharset::kQuery:
    case UrlCharset::kFragment: extra = "!$&'()*+,-./:;=?@_~"; break;
    // '%' is in none of the sets, so text that is already escaped is escaped again. The query set
    // keeps '&', '=' and '+', so a single value that may hold them needs kAlphanumeric.
    case UrlCharset::kPath: extra = "!$&'()*+,-./:=@_~"; break;
    case UrlCharset::kHost: extra = "!$&'()*+,-.:;=[]_~"; break;
    case UrlCharset::kUser:
    case UrlCharset::kPassword: extra = "!$&'()*+,-.;=_~"; break;
    case UrlCharset::kAlphanumeric: return false;
  }
  return c != 0 && extra.find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
// The day tables start with Sunday and the month table with January because tm_wday and tm_mon
// index them directly from 0.
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kDaysZhShort[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
const char* const kDaysZhLong[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};

// The width is a minimum: a longer number is never cut, so 12 with width 1 stays "12".
std::string padded(long v, std::size_t width) {
  std::string s = std::to_string(v);
  return s.size() >= width ? s : std::string(width - s.size(), '0') + s;
}

std::string format(const std::tm& tm, long nanos, long offset, std::string_view pattern, std::string_view locale) {
  const bool zh = locale == "zh-CN";
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'') {
      const std::size_t end = pattern.find('\'', i + 1);
      if (end == i + 1) {
        out += '\'';  // '' is a quote
      } else {
        // An opening quote without a closing one makes the whole rest of the pattern literal.
        out += pattern.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      }
      i = end == std::string_view::npos ? pattern.size() : end + 1;
      continue;
    }
    // Everything but ASCII letters is copied byte by byte, which also carries UTF-8 text in the
    // pattern through unchanged.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out += c;
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    i += n;
    switch (c) {
      // Exactly two letters give the short year; any other count is a minimum width, so both "y"
      // and "yyyy" write 2024 in full.
      case 'y': out += n == 2 ? padded((tm.tm_year + 1900) % 100, 2) : padded(tm.tm_year + 1900, n); break;
      case 'Y': {
        // Week-based year: weeks start on Sunday and the week holding
        // 1 January is the new year's first, so the last days of December
        // may belong to the next year.
        const int saturday = tm.tm_mday + (6 - tm.tm_wday);
        // saturday is the day number of the Saturday that ends this week. For Monday 30 December
        // 2024 it is 30 + 5 = 35, past 31, so the year is 2025; for Saturday the 28th it is 28 and
        // the year stays 2024.
        const int year = tm.tm_year + 1900 + (tm.tm_mon == 11 && saturday > 31 ? 1 : 0);
        out += n == 2 ? padded(year % 100, 2) : padded(year, n);
        break;
      }
      case 'M':
        if (zh && n >= 3) out += std::to_string(tm.tm_mon + 1) + "月";
        else if (n >= 4) out += kMonths[tm.tm_mon];
        else if (n == 3) out += std::string(kMonths[tm.tm_mon]).substr(0, 3);
        else out += padded(tm.tm_mon + 1, n);
        break;
      case 'd': out += padded(tm.tm_mday, n); break;
      case 'H': out += padded(tm.tm_hour, n); break;
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      case 'h': out += padded(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, n); break;
      case 'm': out += padded(tm.tm_min, n); break;
      case 's': out += padded(tm.tm_sec, n); break;
      // The nanoseconds are padded to nine digits before the cut, so 7 ms is "007000000" and "SSS"
      // gives "007". The fraction is cut, not rounded, and more than nine letters still give nine
      // digits.
      case 'S': out += padded(nanos, 9).substr(0, std::min<std::size_t>(n, 9)); break;
      case 'a':
        if (zh) out += tm.tm_hour < 12 ? "上午" : "下午";
        else out += tm.tm_hour < 12 ? "AM" : "PM";
        break;
      case 'E':
        if (zh) out += n >= 4 ? kDaysZhLong[tm.tm_wday] : kDaysZhShort[tm.tm_wday];
        else out += n >= 4 ? std::string(kDays[tm.tm_wday]) : std::string(kDays[tm.tm_wday]).substr(0, 3);
        break;
      case 'Z': {
        // The sign is split off first so that the divisions work on a positive value: -12600 gives
        // 3 hours and 210 % 60 = 30 minutes, written "-0330".
        const long a = offset < 0 ? -offset : offset;
        out += offset < 0 ? '-' : '+';
        out += padded(a / 3600, 2) + padded((a / 60) % 60, 2);
        break;
      }
      // A letter with no meaning here is written as often as it stood in the pattern.
      default: out.append(n, c); break;
    }
  }
  return out;
}

}  // namespace

std::string percentEscape(std::string_view s, UrlCharset set) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // The unsigned value keeps the shift below within the table for bytes from 0x80 up. Such bytes
    // are in no set, so a two-byte character becomes two escapes.
    const auto c = static_cast<unsigned char>(ch);
    if (allowed(c, set)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percentUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must lie inside the text; "%4" at the end is a broken escape.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // The check waits for the whole text because one character may be spread over several escapes. A
  // '+' is left as it is and does not become a space.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string formatDate(std::chrono::system_clock::time_point when, std::string_view pattern, long utcOffset,
                       std::string_view locale) {
  const auto since = when.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // duration_cast cuts toward zero. Half a second before 1970 it gives 0, which is later than the
  // time itself, so one second is taken off and the nanoseconds become 500000000 and not a
  // negative number.
  if (secs > since) secs -= std::chrono::seconds(1);  // floor for times before 1970
  const long nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  // With the offset added, gmtime_r yields the wall-clock fields of that offset without using the
  // process's time zone. The offset is still passed to format, but only for 'Z'.
  const std::time_t t = static_cast<std::time_t>(secs.count()) + utcOffset;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return format(tm, nanos, utcOffset, pattern, locale);
}

std::string formatLocalDate(std::chrono::system_clock::time_point when, std::string_view pattern,
                            std::string_view locale) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The fields above serve only to get the offset, which is the one in force at that very moment
  // and so follows summer time.
  return formatDate(when, pattern, tm.tm_gmtoff, locale);
}

std::optional<std::chrono::system_clock::time_point> parseLocalDate(std::string_view text, std::string_view pattern) {
  std::tm tm{};
  // A zeroed tm has day 0, which the range check below would refuse; with 1, "yyyy-MM" gives the
  // first of the month.
  tm.tm_mday = 1;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    std::size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    int* field = nullptr;
    switch (c) {
      case 'y':
        field = &tm.tm_year;
        break;
      case 'M':
        field = &tm.tm_mon;
        break;
      case 'd':
        field = &tm.tm_mday;
        break;
      case 'H':
        field = &tm.tm_hour;
        break;
      case 'm':
        field = &tm.tm_min;
        break;
      case 's':
        field = &tm.tm_sec;
        break;
      default:
        break;
    }
    // Any character other than the six field letters is literal here, quotes and other letters
    // included, and a run of equal characters is compared at once.
    if (field == nullptr) {
      // Literal text must stand as it is.
      if (text.substr(at, n) != pattern.substr(i, n)) return std::nullopt;
      // The match proved that text holds n more characters, so at never passes its end and substr
      // cannot throw.
      at += n;
      i += n;
      continue;
    }
    i += n;
    // Numbers take at least one digit and at most the width of a year
    // (four) or of the field.
    const std::size_t most = c == 'y' ? 4 : std::max<std::size_t>(n, 2);
    std::size_t len = 0;
    long v = 0;
    // The width limit splits fields that touch: with "yyyyMMdd", "20240305" reads as 2024, 03 and
    // 05. A single "M" still takes two digits, so "M/d" reads "12/5".
    while (len < most && at + len < text.size() && text[at + len] >= '0' && text[at + len] <= '9') {
      v = v * 10 + (text[at + len] - '0');
      ++len;
    }
    if (len == 0) return std::nullopt;
    at += len;
    *field = static_cast<int>(v);
  }
  if (at != text.size()) return std::nullopt;
  // The fields still hold the numbers as written, not yet the offsets of tm. They are kept apart
  // because mktime rewrites tm, and the day and month are compared with them afterwards.
  const int year = tm.tm_year, month = tm.tm_mon, day = tm.tm_mday, hour = tm.tm_hour, minute = tm.tm_min,
            second = tm.tm_sec;
  // The time fields need no lower bound, since only digits are read and no sign can get in. A
  // second of 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  // Lets mktime find out whether summer time applies; the 0 from the zeroed tm would declare
  // standard time and shift summer times.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime moves an impossible day (30 February) into the next month.
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

CalendarComponents localComponents(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The same floor as in formatDate: a fraction before 1970 belongs to the second that began
  // earlier.
  if (secs > since) secs -= std::chrono::seconds(1);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&t, &tm);
  // The values must follow the member order of CalendarComponents. All are int, so a swap would
  // still compile. tm counts months and weekdays from 0, hence the + 1 that makes Sunday 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday + 1, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace orv::platform
