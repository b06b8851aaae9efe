// URL access decisions. The filter reads one immutable policy snapshot per
// call, so a parse replacing the rules never frees what a worker is reading.
#include "sdk/config/url_filter.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnose/log.h"
#include "sdk/config/config.h"
#include "sdk/context/sdk_ctx.h"

namespace {

// Decides whether a URL may be opened by testing its address and port against the policy's rules.
// A URL is first split by a state machine that only records pointers into the caller's text; the
// port is then cut out and the remaining address brought to one normal form. Rules are tried in
// list order: the first one matching the address itself decides, then a remembered "any" rule,
// then the default action. The filter works in per-thread buffers, while the C-style functions
// further down apply the same normal form and matcher but hand out malloc'ed text. Those mostly
// answer 0 for success or match and 1 otherwise.
constexpr const char* kStaticExtensions[] = {"js",  "css", "ico", "png", "jpg", "gif",
                                             "jpeg", "jpe", "mp4", "ogg", "webm", "3gp",
                                             "cab", "mp3", "qt",  "mov"};

// Copies the bytes and adds the terminator. It uses malloc because callers release the result with
// free. An empty view gives an empty text, so null means only that memory ran out.
char* NewText(std::string_view s) {
  char* out = static_cast<char*>(malloc(s.size() + 1));
  if (out == nullptr) return nullptr;
  memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

int BuildParts(const ORVANTA_URL_PARSE_S* parsed, std::string* address, uint64_t* portOut);

// The normalised form of a text (see Orvanta_CompleteUrl), in place.
void NormaliseInPlace(std::string* out) {
  // A trailing "*" already covers whatever follows, so such a text stays as it is, and so does an
  // empty one. Otherwise trailing slashes collapse into one: "a.com" and "a.com//" both become
  // "a.com/".
  if (!out->empty() && out->back() != '*') {
    while (out->size() > 1 && out->back() == '/') out->pop_back();
    if (out->back() != '*') out->push_back('/');
  }
}

// The normalised form of a text into out.
void Normalise(std::string_view text, std::string* out) {
  out->assign(text);
  NormaliseInPlace(out);
}

// Wildcard match of a normalised text against a normalised pattern.
bool MatchNormalised(std::string_view s, std::string_view pat) {
  // The pattern is cut at each "*" into literal pieces, which must occur in the text in order
  // without overlapping; pos is the end of the text consumed so far. Taking the leftmost hit for a
  // middle piece leaves the most room for later ones, so no backtracking is needed.
  if (s.empty() || pat.empty()) return false;
  const bool anchoredStart = pat.front() != '*';
  const bool openEnd = pat.back() == '*';
  size_t pos = 0;
  bool first = true;
  for (size_t i = 0; i < pat.size();) {
    const size_t star = pat.find('*', i);
    const size_t end = star == std::string_view::npos ? pat.size() : star;
    // An empty piece comes from a leading "*" or from two in a row and asks nothing of the text. A
    // pattern of just "*" has no other pieces and matches through openEnd.
    if (end == i) {
      i = end + 1;
      continue;
    }
    const std::string_view piece = pat.substr(i, end - i);
    const bool last = end == pat.size();
    if (first && anchoredStart) {
      // A pattern without a leading "*" must match from the first character. With no "*" at all
      // this piece is the whole pattern, and the final pos check then demands equality.
      if (s.substr(0, piece.size()) != piece) return false;
      pos = piece.size();
    } else if (last && !openEnd) {
      // The last piece of a closed pattern must end the text.
      if (s.size() < pos + piece.size() || s.substr(s.size() - piece.size()) != piece) return false;
      pos = s.size();
    } else {
      const size_t at = s.find(piece, pos);
      if (at == std::string_view::npos) return false;
      pos = at + piece.size();
    }
    first = false;
    i = end + 1;
  }
  return pos == s.size() || openEnd;
}

// Port range of a rule; false on a format error.
bool RulePorts(const std::string& rule, uint64_t* start, uint64_t* end);

// A rule against an address part already normalised and, when asked, against
// "any"; no allocation once the thread's buffer has grown.
struct RuleAnswer {
  // The rule covers the URL's own address, and its port range covers the port.
  bool address = false;
  // Set only when address is false, so a rule never gives both answers.
  bool any = false;
};
// Splits the rule at its last ":" into address pattern and port range, so "a.com:80-90" is tested
// as pattern "a.com/" with ports 80 to 90. The caller must pass an address already in normal form,
// since only the pattern is normalised here.
RuleAnswer RuleMatches(std::string_view normalisedAddress, uint64_t port, const std::string& rule,
                       bool wantAny) {
  RuleAnswer answer;
  // The rule reads as the C text it is stored as.
  std::string_view r(rule);
  if (const size_t nul = r.find('\0'); nul != std::string_view::npos) r = r.substr(0, nul);
  if (r.empty() || r.front() == ':') return answer;
  const size_t colon = r.rfind(':');
  const std::string_view address = colon == std::string_view::npos ? r : r.substr(0, colon);
  if (address.empty()) return answer;
  // A pattern ending in "*" is already in normal form.
  thread_local std::string buffer;
  // The view points either into the rule or into the thread's buffer, which the next call on this
  // thread overwrites, so it must not outlive this call.
  std::string_view pattern = address;
  if (address.back() != '*') {
    Normalise(address, &buffer);
    pattern = buffer;
  }
  answer.address = MatchNormalised(normalisedAddress, pattern);
  // The slash is there because a rule address "any" has become "any/" by normalisation.
  answer.any = wantAny && !answer.address && MatchNormalised("any/", pattern);
  // The port range is read only after an address hit, which spares most of the work for rules that
  // do not apply. A range that cannot be read, or that excludes the port, turns the hit into no
  // match at all.
  if (!answer.address && !answer.any) return answer;
  uint64_t start = 0;
  uint64_t end = 0;
  if (!RulePorts(rule, &start, &end) || Orvanta_UtilPortMatch(port, start, end) != 0) return {};
  return answer;
}

}  // namespace

int Orvanta_SDK_URLshouldCheckWithACL(const char* url) {
  if (url == nullptr) return 1;
  std::string_view copy(url);
  // Walks backwards from the end. A "?" shortens the view to what precedes it, so "/a.js?v=1" ends
  // as "/a.js" and its extension "js" is found. A "/" reached first means that the last segment
  // has no extension. The comparison is case-sensitive.
  for (size_t i = copy.size(); i-- > 0;) {
    const char c = copy[i];
    if (c == '?') {
      copy = copy.substr(0, i);
    } else if (c == '/') {
      return 1;
    } else if (c == '.') {
      const std::string_view ext = copy.substr(i + 1);
      for (const char* known : kStaticExtensions) {
        if (ext == known) return 0;
      }
      return 1;
    }
  }
  return 1;
}

int Orvanta_SDK_URLFilterInputCheck(const char* url, const ORVANTA_SDK_CTX_S* ctx) {
  if (url == nullptr) return 1;
  if (ctx == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "URLAccessFilter ctx is null");
    return 1;
  }
  return 0;
}

int Orvanta_SDK_URLAccessFilter(const char* url) {
  ORVANTA_SDK_CTX_S* ctx = Orvanta_API_GetCtx();
  std::shared_ptr<const ORVANTA_POLICY_CFG_S> policy;
  if (Orvanta_SDK_URLFilterInputCheck(url, ctx) == 0) {
    // The shared pointer is held until the function returns. The rule references and the candidate
    // pointer below point into this record and stay valid even if a new policy is published
    // meanwhile.
    policy = Orvanta_SDK_Config_GetPolicy();
    if (!policy) TLOG(DIAG_LEVEL_ERR, "URLAccessFilter pstPolicy is null");
  }
  if (!policy) {
    TLOG(DIAG_LEVEL_ERR, "URLAccessFilter input check err.");
    return 0;
  }
  if (Orvanta_SDK_URLshouldCheckWithACL(url) == 0) return 0;

  TLOG(DIAG_LEVEL_DEBUG, "URLAccessFilter start");
  // Per-thread buffers: a decision allocates nothing once they have grown.
  thread_local std::string address;
  uint64_t port = 0;
  if (!orv::sdk::config::SplitUrl(url, &address, &port)) {
    TLOG(DIAG_LEVEL_ERR, "ACL: parse url failed, url is %s", url);
    return 0;
  }
  TLOG(DIAG_LEVEL_DEBUG, "ACL:URLAccessFilter:pstInURL is %s,port is %d", address.c_str(),
       static_cast<int>(port));

  // Widened to a signed 64-bit value, so it compares with the unsigned permit values without a
  // sign or range change.
  const auto defaultAction = static_cast<int64_t>(policy->ulUrlDefaultAction);
  // A missing or short list counts as that many rules: the default decides.
  const size_t count = std::min<size_t>(policy->ulUrlAccessNum, policy->urlAccessList.size());
  int64_t result = defaultAction;
  const ORVANTA_URL_ACCESS_S* candidate = nullptr;
  bool matched = false;
  // Done once before the loop, because RuleMatches expects a normalised address for every rule.
  NormaliseInPlace(&address);
  const std::string& normalised = address;
  for (size_t i = 0; i < count; ++i) {
    const ORVANTA_URL_ACCESS_S& rule = policy->urlAccessList[i];
    // An "any" rule can be replaced by a later one only while it says the same as the default
    // action. With default 0 and "any" rules of permit 0, 1, 0, the second replaces the first and
    // the third is no longer asked about, so the result is 1.
    const bool wantAny = candidate == nullptr || candidate->ulPermit == defaultAction;
    const RuleAnswer answer = RuleMatches(normalised, port, rule.pattern, wantAny);
    // An address match ends the search, and it also beats an "any" rule found earlier in the list.
    if (answer.address) {
      result = rule.ulPermit;
      matched = true;
      break;
    }
    if (answer.any) candidate = &rule;
  }
  if (!matched && candidate != nullptr) {
    result = candidate->ulPermit;
    TLOG(DIAG_LEVEL_DEBUG, "URLAccessFilter, excute ANY_URL access control policy: %lu\n",
         static_cast<unsigned long>(result));
  }
  if (result == 1) {
    TLOG(DIAG_LEVEL_NOTICE, "ACL: deny, url is %s", url);
    return 1;
  }
  return static_cast<int>(result);
}

// Fills parsed with pointers into text, so text must outlive it. A null or empty text leaves
// pcUrlStart null, which BuildParts reports as a failure. In "host.com:8080/x" the "h" starts a
// scheme attempt, "o" breaks it, and the text is reread as address with port digits "8080".
void Orvanta_ParseUrl(const char* text, ORVANTA_URL_PARSE_S* parsed) {
  if (parsed == nullptr) return;
  *parsed = ORVANTA_URL_PARSE_S{};
  if (text == nullptr || *text == '\0') return;
  enum { kFirst, kPrefix, kSecurePrefix, kAddress, kPort } state = kFirst;
  static constexpr char kHttp[] = "http://";
  static constexpr char kSecureTail[] = "://";
  // Number of characters matched so far in the prefix being compared, and thereby the index of the
  // next one expected.
  size_t matched = 0;
  bool beforeFirstSlash = true;
  size_t i = 0;
  // Not a scheme after all: the text is read again from its start as address.
  auto restartAsAddress = [&] {
    parsed->pcUrlStart = text;
    state = kAddress;
    i = 0;
  };
  while (text[i] != '\0') {
    const char* p = text + i;
    const char c = *p;
    // ASCII folding only: the scheme letters are all the state machine compares.
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    switch (state) {
      case kFirst:
        if (lower == 'h') {
          matched = 1;
          state = kPrefix;
          ++i;
        } else {
          parsed->pcUrlStart = p;
          state = kAddress;  // this character is read as address
        }
        continue;
      case kPrefix:
        if (lower == kHttp[matched]) {
          ++i;
          if (++matched == sizeof(kHttp) - 1) {
            parsed->pcUrlStart = text + i;
            state = kAddress;
          }
        } else if (matched == 4 && lower == 's') {
          // After "http" an "s" switches to the second prefix, so the count restarts at 0 for
          // "://". Port 443 is set only once that is complete; a host such as "httpsx.com" falls
          // back to address and keeps port 80.
          ++i;
          matched = 0;
          state = kSecurePrefix;
        } else {
          restartAsAddress();
        }
        continue;
      case kSecurePrefix:
        if (c == kSecureTail[matched]) {
          ++i;
          if (++matched == sizeof(kSecureTail) - 1) {
            parsed->ulDefaultPort = 443;
            parsed->pcUrlStart = text + i;
            state = kAddress;
          }
        } else {
          restartAsAddress();
        }
        continue;
      case kPort:
        if (isdigit(static_cast<unsigned char>(c))) {
          if (parsed->pcPortStart == nullptr) parsed->pcPortStart = p;
          ++i;
          continue;
        }
        // With no digit after the ":" there is no port, and a later ":" before the first slash may
        // still start one.
        if (parsed->pcPortStart != nullptr && parsed->pcPortEnd == nullptr) {
          parsed->pcPortEnd = p - 1;
        }
        // The character that ends the port is read as address: a "/" there
        // is the first slash, a "?" ends the URL.
        state = kAddress;
        continue;
      case kAddress: {
        // Most of a URL is plain address text: skip it in one step.
        while (text[i] != '\0' && text[i] != '#' && text[i] != '?' && text[i] != '/' && text[i] != ':') ++i;
        const char d = text[i];
        if (d == '\0') continue;
        if (d == '#' || d == '?') {
          parsed->pcUrlEnd = text + i - 1;
          return;
        }
        // From the first slash on a ":" is ordinary path text, so "a.com/x:9" has no explicit
        // port.
        if (d == '/') {
          beforeFirstSlash = false;
        } else if (beforeFirstSlash && parsed->pcPortStart == nullptr) {
          state = kPort;
        }
        ++i;
        continue;
      }
    }
  }
  // A URL ending in its port digits takes that port.
  if (state == kPort && parsed->pcPortStart != nullptr && parsed->pcPortEnd == nullptr) {
    parsed->pcPortEnd = text + i - 1;
  }
  // A text that is only a (partial) scheme prefix is read from its start.
  if (parsed->pcUrlStart == nullptr) parsed->pcUrlStart = text;
}

namespace {

// The address part (into address) and port of a parsed URL; 1 on failure.
int BuildParts(const ORVANTA_URL_PARSE_S* parsed, std::string* address, uint64_t* portOut) {
  if (parsed == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "pstUrlParseParam is NULL");
    return 1;
  }
  if (parsed->pcUrlStart == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "pstUrlParseParam->pcUrlStart is NULL");
    return 1;
  }
  const char* start = parsed->pcUrlStart;
  // The +1 follows from the inclusive end pointer; without an end the address runs to the
  // terminator.
  const long length = parsed->pcUrlEnd != nullptr ? static_cast<long>(parsed->pcUrlEnd - start + 1)
                                                  : static_cast<long>(strlen(start));
  if (length <= 0) {
    TLOG(DIAG_LEVEL_ERR, "ACL: url lenth = %ld", length);
    return 1;
  }
  uint64_t port = parsed->ulDefaultPort;
  const std::string_view url(start, static_cast<size_t>(length));
  // The port digits must lie fully inside the address part before they are used as offsets into
  // it; otherwise the whole part is taken and the default port stays.
  if (parsed->pcPortStart == nullptr || parsed->pcPortEnd == nullptr ||
      parsed->pcPortStart < start || parsed->pcPortEnd >= start + length) {
    address->assign(url);
  } else {
    const size_t digitsAt = static_cast<size_t>(parsed->pcPortStart - start);
    const size_t digits = static_cast<size_t>(parsed->pcPortEnd - parsed->pcPortStart + 1);
    // Twelve or more digits are not converted: the default port stays, yet the digits are still
    // cut from the address below.
    if (digits + 1 > 12) {
      TLOG(DIAG_LEVEL_ERR, "ACL: port is too large, string lenth:%zu", digits + 1);
    } else {
      port = strtoull(std::string(url.substr(digitsAt, digits)).c_str(), nullptr, 10);
    }
    // For "a.com:8080/x" the digits start at 6, the colon is at 5 and the rest starts at 10,
    // giving "a.com" plus "/x" and port 8080. A colon at 0, as in ":80/x", leaves no host and
    // fails.
    const size_t colon = url.rfind(':', digitsAt);
    const size_t after = digitsAt + digits;
    if (colon == std::string_view::npos || colon == 0) {
      TLOG(DIAG_LEVEL_ERR, "ACL: parse url failed, part of url lenth is %zu,url lenth is %ld",
           colon == std::string_view::npos ? size_t{0} : colon, length);
      return 1;
    }
    address->assign(url.substr(0, colon));
    address->append(url.substr(after));
  }
  *portOut = port;
  return 0;
}

}  // namespace

// A null or empty url returns false, because the parser then leaves no start pointer. The port is
// written only on success.
bool orv::sdk::config::SplitUrl(const char* url, std::string* address, uint64_t* port) {
  ORVANTA_URL_PARSE_S parsed;
  Orvanta_ParseUrl(url, &parsed);
  return BuildParts(&parsed, address, port) == 0;
}

// On success the caller owns pcAddress and releases it with free. If the URL cannot be split,
// parts is left untouched.
int Orvanta_CreateUrlByParsedParam(const ORVANTA_URL_PARSE_S* parsed, ORVANTA_URL_PARTS_S* parts) {
  std::string address;
  uint64_t port = 0;
  if (parts == nullptr || BuildParts(parsed, &address, &port) != 0) return 1;
  parts->pcAddress = NewText(address);
  if (parts->pcAddress == nullptr) return 1;
  parts->ulPort = port;
  return 0;
}

// An empty text comes back as a new empty text; null is returned for null input or when memory
// runs out.
char* Orvanta_CompleteUrl(const char* text) {
  if (text == nullptr) return nullptr;
  std::string s;
  Normalise(text, &s);
  char* out = NewText(s);
  if (out == nullptr) TLOG(DIAG_LEVEL_ERR, "not enough memory to complete Uniform Resource Locator!");
  return out;
}

// Both sides are normalised here, so callers may pass raw text: "a.com" matches the pattern
// "a.com/". Null or empty input counts as no match.
int Orvanta_UtilURLCharMatch(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "null input!");
    return 1;
  }
  if (*text == '\0' || *pattern == '\0') {
    TLOG(DIAG_LEVEL_ERR, "invalid input!");
    return 1;
  }
  std::string t;
  std::string p;
  Normalise(text, &t);
  Normalise(pattern, &p);
  return MatchNormalised(t, p) ? 0 : 1;
}

// Both ends of the range are inclusive. Port 0 is refused even where the range starts at 0.
int Orvanta_UtilPortMatch(uint64_t port, uint64_t start, uint64_t end) {
  if (port == 0) {
    TLOG(DIAG_LEVEL_ERR, "param err");
    return 1;
  }
  return start <= port && port <= end ? 0 : 1;
}

// Keeps what stands before the last ":", so "a.com:80-90" gives "a.com"; without a colon the whole
// rule is the address. The output is nulled before the checks on the rule's format, so a caller
// may free it after such an error.
int Orvanta_FilterAddressFromGateWayAclPolicy(const char* rule, char** address) {
  if (rule == nullptr || address == nullptr) return 1;
  *address = nullptr;
  const std::string_view r(rule);
  if (!r.empty() && r.front() == ':') {
    TLOG(DIAG_LEVEL_ERR, "Uniform Resource Locator format err");
    return 1;
  }
  const size_t colon = r.rfind(':');
  *address = NewText(colon == std::string_view::npos ? r : r.substr(0, colon));
  if (*address == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "not enough memory to strdup!");
    return 1;
  }
  return 0;
}

namespace {
// Digits only, at most 19 of them (no overflow); false for anything else.
bool PlainNumber(std::string_view text, uint64_t* value) {
  // The largest 19-digit number, 9999999999999999999, still fits in 64 bits, so the loop below
  // cannot wrap.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

bool RulePorts(const std::string& rule, uint64_t* start, uint64_t* end) {
  // The usual "digits-digits" range is read here; every other form (and
  // every error with its log line) goes through the full reader.
  const size_t colon = rule.rfind(':');
  if (colon != std::string::npos && rule.find('\0') == std::string::npos) {
    const std::string_view range = std::string_view(rule).substr(colon + 1);
    const size_t dash = range.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    if (dash != std::string_view::npos && PlainNumber(range.substr(0, dash), &first) &&
        PlainNumber(range.substr(dash + 1), &last) && first <= last &&
        (range.front() != '0' || dash == 1)) {
      *start = first;
      *end = last;
      return true;
    }
  }
  return Orvanta_FilterPortFromGateWayAclPolicy(rule.c_str(), start, end) == 0;
}
}  // namespace

// Reads the range after the last ":" and writes start and end only on success. A lone port such as
// "a.com:80" is a format error; a single port is written "a.com:80-80".
int Orvanta_FilterPortFromGateWayAclPolicy(const char* rule, uint64_t* start, uint64_t* end) {
  if (rule == nullptr || start == nullptr || end == nullptr) return 1;
  const char* colon = strrchr(rule, ':');
  if (colon == nullptr) {
    TLOG(DIAG_LEVEL_DEBUG,
         "not find port from Uniform Resource Locator, use default port range(0-65535)!");
    *start = 0;
    *end = 65535;
    return 0;
  }
  const char* range = colon + 1;
  const char* firstDash = strchr(range, '-');
  if (firstDash == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "ACL policy Uniform Resource Locator format err--> err format: a.b.c:1");
    return 1;
  }
  const char* endText = strrchr(range, '-') + 1;
  const uint64_t last = strtoull(endText, nullptr, 10);
  // strtoull gives 0 both for a real zero and for text without digits; the first character tells
  // them apart.
  if (last == 0 && *endText != '0') {
    TLOG(DIAG_LEVEL_ERR, "atol err--> err format: a.b.c:1- or a.b.c:1-a");
    return 1;
  }
  uint64_t first = 0;
  if (*range != '0') {
    // The number stops at the "-" at the latest.
    first = strtoull(range, nullptr, 10);
    if (first == 0) {
      TLOG(DIAG_LEVEL_ERR, "pcStartPort: %.*s", static_cast<int>(firstDash - range), range);
      TLOG(DIAG_LEVEL_ERR, "atol err--> err format: a.b.c:- or a.b.c:a-*");
      return 1;
    }
  }
  if (first > last) {
    TLOG(DIAG_LEVEL_ERR, "port range err");
    return 1;
  }
  *start = first;
  *end = last;
  return 0;
}

// Expects an address without its port. The port range is read before the address is compared, so a
// malformed range gives 1 whatever the address. Every path after the rule's address was obtained
// reaches the free at the end.
int Orvanta_UtilUrlAndPortMatch(const char* address, uint64_t port, const char* rule) {
  char* ruleAddress = nullptr;
  if (Orvanta_FilterAddressFromGateWayAclPolicy(rule, &ruleAddress) != 0) {
    TLOG(DIAG_LEVEL_ERR, "filter address from gateway acl policy err");
    return 1;
  }
  uint64_t start = 0;
  uint64_t end = 0;
  int result = 1;
  if (Orvanta_FilterPortFromGateWayAclPolicy(rule, &start, &end) != 0) {
    TLOG(DIAG_LEVEL_ERR, "filter port from gateway acl policy err");
  } else if (Orvanta_UtilURLCharMatch(address, ruleAddress) == 0) {
    result = Orvanta_UtilPortMatch(port, start, end);
  }
  free(ruleAddress);
  return result;
}
