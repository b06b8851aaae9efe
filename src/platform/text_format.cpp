// Percent escaping and date formatting of text.h.
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/text.h"

namespace orv::platform {
namespace {

bool allowed(unsigned char c, UrlCharset set) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  std::string_view extra;
  switch (set) {
    case UrlCharset::kQuery:
    case UrlCharset::kFragment: extra = "!$&'()*+,-./:;=?@_~"; break;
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
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string padded(long v, std::size_t width) {
  std::string s = std::to_string(v);
  return s.size() >= width ? s : std::string(width - s.size(), '0') + s;
}

std::string format(const std::tm& tm, long nanos, long offset, std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'') {
      const std::size_t end = pattern.find('\'', i + 1);
      if (end == i + 1) {
        out += '\'';  // '' is a quote
      } else {
        out += pattern.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
      }
      i = end == std::string_view::npos ? pattern.size() : end + 1;
      continue;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out += c;
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    i += n;
    switch (c) {
      case 'y': out += n == 2 ? padded((tm.tm_year + 1900) % 100, 2) : padded(tm.tm_year + 1900, n); break;
      case 'Y': {
        // Week-based year: weeks start on Sunday and the week holding
        // 1 January is the new year's first, so the last days of December
        // may belong to the next year.
        const int saturday = tm.tm_mday + (6 - tm.tm_wday);
        const int year = tm.tm_year + 1900 + (tm.tm_mon == 11 && saturday > 31 ? 1 : 0);
        out += n == 2 ? padded(year % 100, 2) : padded(year, n);
        break;
      }
      case 'M':
        if (n >= 4) out += kMonths[tm.tm_mon];
        else if (n == 3) out += std::string(kMonths[tm.tm_mon]).substr(0, 3);
        else out += padded(tm.tm_mon + 1, n);
        break;
      case 'd': out += padded(tm.tm_mday, n); break;
      case 'H': out += padded(tm.tm_hour, n); break;
      case 'h': out += padded(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, n); break;
      case 'm': out += padded(tm.tm_min, n); break;
      case 's': out += padded(tm.tm_sec, n); break;
      case 'S': out += padded(nanos, 9).substr(0, std::min<std::size_t>(n, 9)); break;
      case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
      case 'E': out += n >= 4 ? std::string(kDays[tm.tm_wday]) : std::string(kDays[tm.tm_wday]).substr(0, 3); break;
      case 'Z': {
        const long a = offset < 0 ? -offset : offset;
        out += offset < 0 ? '-' : '+';
        out += padded(a / 3600, 2) + padded((a / 60) % 60, 2);
        break;
      }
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
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string formatDate(std::chrono::system_clock::time_point when, std::string_view pattern, long utcOffset) {
  const auto since = when.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  if (secs > since) secs -= std::chrono::seconds(1);  // floor for times before 1970
  const long nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  const std::time_t t = static_cast<std::time_t>(secs.count()) + utcOffset;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return format(tm, nanos, utcOffset, pattern);
}

std::string formatLocalDate(std::chrono::system_clock::time_point when, std::string_view pattern) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return formatDate(when, pattern, tm.tm_gmtoff);
}

}  // namespace orv::platform
