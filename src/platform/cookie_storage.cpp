// The shared cookie storage (owners in cookie_storage.h).
#include "platform/cookie_storage.h"

#include <algorithm>
#include <memory>

#include "platform/runtime.h"

namespace orv::platform {

namespace {

// Strips blanks and tabs at both ends, but CR and LF only at the back, so a header value still
// carrying its line ending parses cleanly.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Changes only ASCII A to Z; other bytes pass through whatever the locale is.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares the stored texts exactly, so letter case counts here, unlike in DomainMatches.
bool SameKey(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// The host is the domain or lies under it.
bool DomainMatches(std::string_view host, std::string_view domain) {
  const std::string h = Lower(host);
  const std::string d = Lower(domain);
  if (h == d) return true;
  // The dot test keeps the match on a label boundary: for domain "example.com", host
  // "a.example.com" has '.' at index 13 - 11 - 1 = 1 and matches, while "badexample.com" has 'd'
  // at index 2 and does not.
  return h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

bool PathMatches(std::string_view requested, std::string_view path) {
  if (path.empty() || path == "/") return true;
  if (!requested.starts_with(path)) return false;
  // With path "/app", "/app" and "/app/x" match but "/apple" does not. The index is in range
  // because the request starts with the path and is longer by then.
  return requested.size() == path.size() || path.back() == '/' || requested[path.size()] == '/';
}

}  // namespace

CookieStorage& CookieStorage::shared() {
  return *Runtime::current().attached<CookieStorage>([] { return std::make_shared<CookieStorage>(); });
}

std::vector<Cookie> CookieStorage::cookies() const {
  std::lock_guard lk(mu_);
  return cookies_;
}

void CookieStorage::setCookie(const Cookie& cookie) {
  if (cookie.name.empty()) return;
  std::lock_guard lk(mu_);
  // A match is overwritten in its place, which keeps the order of first setting that cookies() and
  // the Cookie header show.
  const auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) { return SameKey(c, cookie); });
  if (it != cookies_.end()) {
    *it = cookie;
  } else {
    cookies_.push_back(cookie);
  }
}

void CookieStorage::deleteCookie(const Cookie& cookie) {
  std::lock_guard lk(mu_);
  std::erase_if(cookies_, [&](const Cookie& c) { return SameKey(c, cookie); });
}

std::size_t CookieStorage::deleteCookiesWhereDomainContains(std::string_view text) {
  std::lock_guard lk(mu_);
  // The search is case-sensitive, and an empty text is found in every domain, so it clears the
  // whole store.
  return std::erase_if(cookies_, [&](const Cookie& c) { return c.domain.find(text) != std::string::npos; });
}

std::string CookieStorage::cookieHeaderFor(std::string_view host, std::string_view path) const {
  std::lock_guard lk(mu_);
  std::string out;
  for (const Cookie& c : cookies_) {
    if (!DomainMatches(host, c.domain) || !PathMatches(path, c.path)) continue;
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

std::optional<Cookie> CookieStorage::parseSetCookie(std::string_view header, std::string_view host) {
  Cookie cookie;
  cookie.domain = std::string(host);
  bool first = true;
  while (true) {
    const std::size_t semi = header.find(';');
    const std::string_view part = Trim(header.substr(0, semi));
    // Only the first '=' splits, so "a=b=c" gives the name "a" and the value "b=c".
    const std::size_t eq = part.find('=');
    if (first) {
      if (eq == std::string_view::npos) return std::nullopt;
      cookie.name = std::string(Trim(part.substr(0, eq)));
      cookie.value = std::string(Trim(part.substr(eq + 1)));
      if (cookie.name.empty()) return std::nullopt;
      first = false;
    } else if (eq != std::string_view::npos) {
      // Attribute names match in any case; a repeated Domain or Path overwrites the earlier one,
      // and a part without '=', such as "Secure", never gets here.
      const std::string key = Lower(Trim(part.substr(0, eq)));
      std::string_view value = Trim(part.substr(eq + 1));
      if (key == "domain" && !value.empty()) {
        if (value.front() == '.') value.remove_prefix(1);
        cookie.domain = std::string(value);
      } else if (key == "path" && !value.empty()) {
        cookie.path = std::string(value);
      }
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return cookie;
}

}  // namespace orv::platform
