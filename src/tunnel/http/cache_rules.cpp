// What the cache may keep and for how long: header and attribute pairs,
// RFC 1123 dates and the cacheability of a header block. No state here.
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>

#include "tunnel/http/http_cache.h"

namespace orv::httpcache {
namespace {

// Decides whether an HTTP response may be stored and works out when it goes stale. Cacheable
// splits the header block into pairs, reads the dates and the max-age from them, and fills a
// Freshness record; ExpiryOf later turns that record into one absolute second. Parsers report bad
// input as an empty optional, and Cacheable then refuses the response instead of guessing.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Splits one part at its separator; false when the whole parse must fail.
bool AddPair(std::string_view part, char sep, std::vector<Attr>* out) {
  // Only the first separator splits, so the colons in "Date: Sun, 06 Nov 1994 08:49:37 GMT" stay
  // in the value.
  size_t at = part.find(sep);
  // Not an error: the status line has no colon, and directives such as "public" have no equals
  // sign.
  if (at == std::string_view::npos) return true;
  std::string_view name = Trim(part.substr(0, at));
  std::string_view value = Trim(part.substr(at + 1));
  // Tested before the empty check, so an overlong name fails the parse even without a value.
  if (name.size() > kNameMax || value.size() > kValueMax) return false;
  if (name.empty() || value.empty()) return true;
  out->push_back(Attr{std::string(name), std::string(value)});
  return true;
}

// Zone names of RFC 822 with their offsets east of UTC, in hours.
struct Zone {
  const char* name;
  int hours;
};
constexpr std::array<Zone, 34> kZones = {{
    {"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7},
    {"MDT", -6}, {"PST", -8}, {"PDT", -7}, {"A", -1},   {"B", -2},   {"C", -3},   {"D", -4},
    {"E", -5},   {"F", -6},   {"G", -7},   {"H", -8},   {"I", -9},   {"K", -10},  {"L", -11},
    {"M", -12},  {"N", 1},    {"O", 2},    {"P", 3},    {"Q", 4},    {"R", 5},    {"S", 6},
    {"T", 7},    {"U", 8},    {"V", 9},    {"W", 10},   {"X", 11},   {"Y", 12},
}};

constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year. The -3 wraps as unsigned, but the sum is right because m is
  // above 2 there.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads from the front of a view and removes what it took. A failed call may already have removed
// spaces or a sign, so the caller must give up rather than try another form.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  void SkipSpace() {
    while (!s_.empty() && IsSpace(s_.front())) s_.remove_prefix(1);
  }
  bool Lit(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  // Like "%d": optional spaces and sign, then at least one digit.
  bool Int(int* out) {
    SkipSpace();
    bool neg = false;
    if (!s_.empty() && (s_.front() == '+' || s_.front() == '-')) {
      neg = s_.front() == '-';
      s_.remove_prefix(1);
    }
    if (s_.empty() || !std::isdigit(static_cast<unsigned char>(s_.front()))) return false;
    int64_t v = 0;
    while (!s_.empty() && std::isdigit(static_cast<unsigned char>(s_.front()))) {
      v = v * 10 + (s_.front() - '0');
      // Checked after each digit, so a long run of digits cannot overflow v: 2147483647 passes and
      // 2147483648 is refused.
      if (v > INT_MAX) return false;
      s_.remove_prefix(1);
    }
    *out = static_cast<int>(neg ? -v : v);
    return true;
  }
  // Like "%Ns": spaces skipped, then up to n characters that are not spaces.
  bool Word(size_t n, std::string_view* out) {
    SkipSpace();
    size_t len = 0;
    while (len < s_.size() && len < n && !IsSpace(s_[len])) ++len;
    if (len == 0) return false;
    *out = s_.substr(0, len);
    s_.remove_prefix(len);
    return true;
  }
 private:
  std::string_view s_;
};

}  // namespace

std::optional<std::vector<Attr>> ParsePairs(std::string_view text, ParseMode mode) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<Attr> out;
  const char* seps = mode == ParseMode::kHeader ? "\n" : ",;";
  const char sep = mode == ParseMode::kHeader ? ':' : '=';
  size_t start = 0;
  // The bound includes text.size(), where substr still gives a valid empty part; the step to end +
  // 1 then ends the loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of(seps, start);
    if (end == std::string_view::npos) end = text.size();
    if (!AddPair(text.substr(start, end - start), sep, &out)) return std::nullopt;
    start = end + 1;
  }
  return out;
}

// The first match in text order wins when a header is repeated. The pointer refers into `attrs`
// and is valid only while that vector is unchanged.
const Attr* FindAttr(const std::vector<Attr>& attrs, std::string_view name) {
  for (const Attr& a : attrs) {
    if (StartsWithNoCase(a.name, name)) return &a;
  }
  return nullptr;
}

std::optional<int64_t> ReadDate(std::string_view text) {
  Scanner sc(text);
  std::string_view weekday, month, zone;
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  // Word stops after three characters, so "Sunday," leaves "day," and fails at the comma: long
  // weekday names are refused.
  if (!sc.Word(3, &weekday) || !sc.Lit(',')) return std::nullopt;
  if (!sc.Int(&day) || !sc.Word(3, &month) || !sc.Int(&year)) return std::nullopt;
  if (!sc.Int(&hh) || !sc.Lit(':') || !sc.Int(&mm) || !sc.Lit(':') || !sc.Int(&ss)) return std::nullopt;
  if (!sc.Word(5, &zone)) return std::nullopt;

  unsigned mon = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (month.size() == 3 && StartsWithNoCase(month, kMonths[i])) mon = i + 1;
  }
  if (mon == 0) return std::nullopt;
  // Second 60 admits a leap second, which counts as the first second of the next minute.
  if (day < 1 || day > 31 || year < 0 || year > 9999 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 ||
      ss > 60)
    return std::nullopt;

  int64_t offset = 0;  // seconds east of UTC
  if (zone.front() == '+' || zone.front() == '-') {
    if (zone.size() != 5) return std::nullopt;
    for (size_t i = 1; i < 5; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(zone[i]))) return std::nullopt;
    }
    int h = (zone[1] - '0') * 10 + (zone[2] - '0');
    int m = (zone[3] - '0') * 10 + (zone[4] - '0');
    if (m > 59) return std::nullopt;
    // "+0530" gives 19800 and "-0500" gives -18000.
    offset = (h * 3600 + m * 60) * (zone.front() == '-' ? -1 : 1);
  } else {
    const Zone* z = nullptr;
    for (const Zone& candidate : kZones) {
      if (zone == candidate.name) z = &candidate;
    }
    if (z == nullptr) return std::nullopt;
    offset = int64_t{z->hours} * 3600;
  }
  // Subtracting the offset turns local time into UTC: 08:49:37 on 6 November 1994 is 784111777 in
  // GMT and 784129777 in EST.
  int64_t t = DaysFromCivil(year, mon, static_cast<unsigned>(day)) * 86400 + hh * 3600 + mm * 60 + ss - offset;
  // The entry's fields are 32-bit seconds since 1970.
  if (t < 0 || t > int64_t{UINT32_MAX}) return std::nullopt;
  return t;
}

// Reads leading digits after dropping quotes and backslashes, so a quoted 60 and "60s" both give
// 60. Text without digits gives 0, which Cacheable refuses.
int32_t ReadMaxAge(std::string_view value) {
  std::string clean;
  for (char c : value) {
    if (c != '"' && c != '\\') clean.push_back(c);
  }
  std::string_view v = Trim(clean);
  bool neg = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    neg = v.front() == '-';
    v.remove_prefix(1);
  }
  int64_t n = 0;
  for (char c : v) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // Clamped at each digit, so a huge value becomes INT32_MAX and n never overflows.
    n = std::min<int64_t>(n * 10 + (c - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(neg ? -n : n);
}

// A max-age outranks Expires but needs a Date to count from: date 1000 with max-age 60 gives 1060
// whatever Expires says. A result of 0 means no known expiry, and the store then revalidates the
// entry.
int64_t ExpiryOf(const Freshness& f) {
  if (f.maxAge != 0) return f.date != 0 ? f.date + f.maxAge : 0;
  return f.expires;
}

// Writes `out` only on success, so a refused response leaves it untouched.
bool Cacheable(std::string_view headerText, int kind, std::string_view url, long responseCode,
               Freshness* out) {
  auto pairs = ParsePairs(headerText, ParseMode::kHeader);
  if (!pairs) return false;
  Freshness f;
  if (const Attr* a = FindAttr(*pairs, "Date")) {
    auto d = ReadDate(a->value);
    if (!d) return false;
    f.date = *d;
  }
  const Attr* expires = FindAttr(*pairs, "Expires");
  if (expires != nullptr) {
    auto d = ReadDate(expires->value);
    // A present but unreadable date refuses the response; "Expires: 0" and "Expires: -1" end here.
    if (!d) return false;
    f.expires = *d;
  }
  if (url.empty()) return false;
  bool plainOk = true;
  // Without Expires, a query in the URL or a status outside this list blocks storing, unless
  // "public" allows it below.
  if (expires == nullptr) {
    static constexpr long kCodes[] = {200, 203, 206, 300, 301, 410};
    plainOk = !Contains(url, "?") && std::find(std::begin(kCodes), std::end(kCodes), responseCode) != std::end(kCodes);
  }
  if (const Attr* p = FindAttr(*pairs, "Pragma"); p != nullptr && Contains(p->value, "no-cache")) return false;
  const bool base = (kind == KVY_HTTP_REQ_GET || kind == KVY_HTTP_REQ_HEAD) && plainOk &&
                    FindAttr(*pairs, "Content-range") == nullptr;
  bool condition = base;
  std::optional<std::vector<Attr>> directives;
  if (const Attr* cc = FindAttr(*pairs, "Cache-Control")) {
    if (Contains(cc->value, "no-cache") || Contains(cc->value, "no-store")) return false;
    directives = ParsePairs(cc->value, ParseMode::kAttribute);
    if (!directives) return false;
    // "public" lifts the base conditions, so even a 404 passes with it; no-cache and no-store have
    // already returned.
    condition = Contains(cc->value, "public") || base;
  }
  if (!condition) return false;
  if (directives) {
    if (const Attr* ma = FindAttr(*directives, "max-age")) {
      f.maxAge = ReadMaxAge(ma->value);
      // An explicit max-age must be positive, since 0 in the record means that none was given.
      if (f.maxAge <= 0) return false;
    }
  }
  if (const Attr* lm = FindAttr(*pairs, "Last-Modified")) f.lastModified = lm->value;
  if (const Attr* et = FindAttr(*pairs, "ETag")) f.etag = et->value;
  *out = std::move(f);
  return true;
}

}  // namespace orv::httpcache
