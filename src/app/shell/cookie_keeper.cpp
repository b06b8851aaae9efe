// The intranet sign-on cookie keeper (owners in cookie_keeper.h).
#include "app/shell/cookie_keeper.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/shell/ports.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "tunnel/http/kvy_http.h"

#ifndef ORV_SSO_PORTAL_URL
#define ORV_SSO_PORTAL_URL "https://sso.intranet.example"
#endif
#ifndef ORV_SSO_LOGIN_HOST
#define ORV_SSO_LOGIN_HOST "sso.intranet.example"
#endif
#ifndef ORV_SSO_COOKIE_DOMAIN
#define ORV_SSO_COOKIE_DOMAIN "intranet.example"
#endif
#ifndef ORV_SSO_VERIFY_CODE
#define ORV_SSO_VERIFY_CODE "0000"
#endif

namespace orv::app::shell {

namespace {

// The keeper's lines go to the console, not to the app-wide log.
void Console(const char* line) { std::fprintf(stderr, "%s\n", line); }

// Guards PortalOverride. The login path calls portal() with mu_ already held, so the lock order is
// mu_ first, then this one.
std::mutex& PortalMu() {
  static std::mutex mu;
  return mu;
}
std::optional<K7CookieManager::Portal>& PortalOverride() {
  static std::optional<K7CookieManager::Portal> portal;
  return portal;
}

std::atomic<bool> g_tunnelOnline{false};

std::int64_t NowMs() {
  const auto now = platform::Runtime::current().clock().wallNow();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

// "scheme://authority" of an address (the address itself when it has no
// path).
std::string Origin(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t end = url.find_first_of("/?#", from);
  return url.substr(0, end);
}

std::string HostOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", from);
  std::string authority = url.substr(from, end == std::string::npos ? std::string::npos : end - from);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) authority.erase(colon);
  return authority;
}

std::string PathOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t slash = url.find('/', from);
  if (slash == std::string::npos) return "/";
  return url.substr(slash, url.find_first_of("?#", slash) - slash);
}

struct PortalTransfer {
  std::string host;
  std::vector<platform::Cookie> received;
};

// Called by the HTTP library for each header line. The bytes have no terminating zero, hence the
// view with an explicit length. A return value other than size * count would abort the transfer,
// so a cookie that does not parse is skipped quietly.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<PortalTransfer*>(user);
  const std::string_view line(data, size * count);
  constexpr std::string_view kSetCookie = "set-cookie:";
  if (line.size() > kSetCookie.size()) {
    std::string head(line.substr(0, kSetCookie.size()));
    for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (head == kSetCookie) {
      if (auto cookie = platform::CookieStorage::parseSetCookie(line.substr(kSetCookie.size()), t->host)) {
        t->received.push_back(std::move(*cookie));
      }
    }
  }
  return size * count;
}

std::size_t OnBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// One synchronous GET with the storage's cookies; every cookie the answer
// sets goes back into the storage. True without a transport error.
bool Get(const std::string& url) {
  KVY_HTTP_HANDLE* h = kvy_http_initHandle();
  if (h == nullptr) return false;
  PortalTransfer t{HostOf(url), {}};
  auto& storage = platform::CookieStorage::shared();
  const std::string cookies = storage.cookieHeaderFor(t.host, PathOf(url));
  curl_slist* headers = nullptr;
  if (!cookies.empty()) headers = kvy_http_slist_append(headers, ("Cookie: " + cookies).c_str());
  kvy_http_setopt(h, CURLOPT_URL, url.c_str());
  // Through the tunnel while it is up; the portal is on the intranet.
  kvy_http_setopt(h, CURLOPT_MTM, K7CookieManager::tunnelOnline() ? 1L : 0L);
  kvy_http_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Seconds for the whole transfer. ssoCallback holds mu_ meanwhile, so with two attempts other
  // users of the keeper may wait about twice this long.
  kvy_http_setopt(h, CURLOPT_TIMEOUT, 60L);
  if (headers != nullptr) kvy_http_setopt(h, CURLOPT_HTTPHEADER, headers);
  kvy_http_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  kvy_http_setopt(h, CURLOPT_HEADERDATA, &t);
  kvy_http_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  const int rc = kvy_http_perform(h);
  kvy_http_cleanupHandle(h);
  kvy_http_slist_free(headers);
  // Nonzero is a transport error. An HTTP error status still ends in 0, which is why the login is
  // judged by its cookies and not by this result.
  if (rc != 0) {
    char line[256];
    std::snprintf(line, sizeof line, "VorbyK7CookieManager login request failed: %s", kvy_http_strerror(rc));
    Console(line);
    return false;
  }
  // Reached after a complete transfer, so a broken one leaves the storage as it was.
  for (const auto& cookie : t.received) storage.setCookie(cookie);
  return true;
}

}  // namespace

void K7CookieManager::setTunnelOnline(bool online) { g_tunnelOnline.store(online); }
bool K7CookieManager::tunnelOnline() { return g_tunnelOnline.load(); }

K7CookieManager::Portal K7CookieManager::portal() {
  std::lock_guard lk(PortalMu());
  if (PortalOverride()) return *PortalOverride();
  return {ORV_SSO_PORTAL_URL, ORV_SSO_LOGIN_HOST, ORV_SSO_COOKIE_DOMAIN, ORV_SSO_VERIFY_CODE};
}

void K7CookieManager::setPortalForTesting(std::optional<Portal> portal) {
  std::lock_guard lk(PortalMu());
  PortalOverride() = std::move(portal);
}

K7CookieManager& K7CookieManager::getInstance() {
  // The lambda runs once, and concurrent first callers wait for it. It dereferences
  // ports::browser(), so the browser port must be set up before the first call. The instance is
  // not deleted and stays usable while statics are destroyed at exit.
  static K7CookieManager* instance = [] {
    ports::browser()->registerProtocolClass();
    return new K7CookieManager();
  }();
  return *instance;
}

// Both members are emptied first, so a cookie that has gone is not mistaken for a current one. Of
// several cookies with the same name the first wins.
void K7CookieManager::enumerateCookies() {
  std::lock_guard lk(mu_);
  k7Cookie_.reset();
  k7SSOCookie_.reset();
  for (const auto& cookie : platform::CookieStorage::shared().cookies()) {
    if (!k7Cookie_ && cookie.name == kLoginCookie) k7Cookie_ = cookie;
    if (!k7SSOCookie_ && cookie.name == kTimestampCookie) k7SSOCookie_ = cookie;
    if (k7Cookie_ && k7SSOCookie_) break;
  }
}

bool K7CookieManager::isK7SSOCookieExpired() {
  std::lock_guard lk(mu_);
  const std::string value = k7SSOCookie_ ? k7SSOCookie_->value : std::string();
  // The value is an octal count of milliseconds: "1750" is 1000 ms, so the sign-on ends at 1 +
  // 1500 = 1501 seconds. A missing cookie reads as 0, which puts the end 1500 seconds after the
  // epoch and so counts as expired. At the exact end the sign-on is still valid.
  const unsigned long long ms = std::strtoull(value.c_str(), nullptr, 8);
  const double until = static_cast<double>(ms) / 1000.0 + static_cast<double>(kSignOnSeconds);
  return static_cast<double>(NowMs()) / 1000.0 > until;
}

void K7CookieManager::keepK7SSOCookieUpToDate() {
  std::lock_guard lk(mu_);
  if (!k7SSOCookie_) return;
  // The copy keeps the cookie's other fields; the new value is written in octal, as
  // isK7SSOCookieExpired reads it. Storage and member both get it, so the next check needs no
  // enumerateCookies.
  platform::Cookie renewed = *k7SSOCookie_;
  char value[32];
  std::snprintf(value, sizeof value, "%llo", static_cast<unsigned long long>(NowMs()));
  renewed.value = value;
  platform::CookieStorage::shared().setCookie(renewed);
  k7SSOCookie_ = renewed;
}

bool K7CookieManager::loginWithProvidedAuthorization(const std::string& password) {
  std::string address;
  {
    std::lock_guard lk(mu_);
    // A preset address wins over the one built below, and the password argument then plays no
    // part.
    if (!k7HostWithAuth_.empty()) {
      address = platform::percentEscape(k7HostWithAuth_, platform::UrlCharset::kQuery);
    } else {
      // The user name and password are escaped as values: a "&", "=", "+"
      // or "#" in a password would otherwise cut it or end the query.
      const auto value = [](const std::string& text) {
        return platform::percentEscape(text, platform::UrlCharset::kAlphanumeric);
      };
      const Portal p = portal();
      address = Origin(p.loginUrl) + "/login/login.do?uid=" + value(userName_) + "&password=" + value(password) +
                "&verifyCode=" + value(p.verifyCode) +
                "&actionFlag=loginAuthenticate&loginMethod=login&lang=zh&loginPageType=mix";
    }
  }
  if (!Get(address)) return false;
  // Get has put the answer's cookies into the storage, so they must be read back before the check.
  // isK7SSOCookieExpired then locks mu_ a second time, which the recursive mutex allows.
  enumerateCookies();
  std::lock_guard lk(mu_);
  return k7Cookie_ && k7SSOCookie_ && !isK7SSOCookieExpired();
}

void K7CookieManager::resetCookies() {
  platform::CookieStorage::shared().deleteCookiesWhereDomainContains(portal().cookieDomain);
}

// True means the passwords are known to have failed and the login must be skipped. connCount_
// picks the comparison: at 0 the portal password, together with the directory password if there is
// one; at 1 the directory password alone. An unset record equals no password, not even an empty
// one.
bool K7CookieManager::validateUser() {
  std::lock_guard lk(mu_);
  const auto it = ssoUserDictionary_.find(userName_);
  if (it == ssoUserDictionary_.end()) return false;
  const Failure& f = it->second;
  if (connCount_ == 0) {
    if (f.k7 == K7Password_ && (f.ad == ADPassword_ || ADPassword_.empty())) {
      Console("VorbyK7CookieManager K7 FAIL");
      return true;
    }
    return false;
  }
  if (f.ad == ADPassword_) {
    Console("VorbyK7CookieManager AD FAIL");
    return true;
  }
  return false;
}

bool K7CookieManager::isEmptyWithString(const std::optional<std::string>& text) { return !text || text->empty(); }

void K7CookieManager::recordFailure(bool directory, const std::string& password) {
  // Makes the user's record on the first failure. One password of each kind is kept, so a changed
  // password no longer matches and is tried again. ssoCallback calls this with mu_ held.
  Failure& f = ssoUserDictionary_[userName_];
  (directory ? f.ad : f.k7) = password;
  Console(directory ? "add VorbyK7CookieManager Fail AD " : "add VorbyK7CookieManager Fail K7 ");
}

void K7CookieManager::ssoCallback(const std::string& address) {
  std::lock_guard lk(mu_);
  if (address.find(portal().loginHost) != std::string::npos) return;
  enumerateCookies();
  if (k7Cookie_ && k7SSOCookie_ && !isK7SSOCookieExpired()) {
    keepK7SSOCookieUpToDate();
    return;
  }
  Console("add VorbyK7CookieManager Start");
  connCount_ = 0;
  const auto tryDirectory = [&] {
    // Must be set before validateUser, which would otherwise compare the portal password again.
    connCount_ = 1;
    if (validateUser()) return;
    if (!loginWithProvidedAuthorization(ADPassword_)) recordFailure(true, ADPassword_);
  };
  // With portal password "a" and directory password "b" both on record as failed, this check is
  // true, the one in tryDirectory is true as well, and no request goes out. Without a portal
  // password the directory password gets its turn directly.
  if (validateUser() || K7Password_.empty()) {
    if (ADPassword_.empty()) return;
    tryDirectory();
    return;
  }
  const bool ok = loginWithProvidedAuthorization(K7Password_);
  if (!ok) recordFailure(false, K7Password_);
  if (ok || ADPassword_.empty() || ADPassword_ == K7Password_) return;
  tryDirectory();
}

#define ORV_K7_PROPERTY(getter, setter, member) \
  std::string K7CookieManager::getter() {       \
    std::lock_guard lk(mu_);                    \
    return member;                              \
  }                                             \
  void K7CookieManager::setter(std::string value) { \
    std::lock_guard lk(mu_);                    \
    member = std::move(value);                  \
  }
ORV_K7_PROPERTY(k7HostWithAuth, setK7HostWithAuth, k7HostWithAuth_)
ORV_K7_PROPERTY(userName, setUserName, userName_)
ORV_K7_PROPERTY(K7Password, setK7Password, K7Password_)
ORV_K7_PROPERTY(ADPassword, setADPassword, ADPassword_)
#undef ORV_K7_PROPERTY

std::optional<platform::Cookie> K7CookieManager::k7Cookie() {
  std::lock_guard lk(mu_);
  return k7Cookie_;
}

std::optional<platform::Cookie> K7CookieManager::k7SSOCookie() {
  std::lock_guard lk(mu_);
  return k7SSOCookie_;
}

// The shared cookie storage, the portal override and the tunnel flag stay as they are.
void K7CookieManager::resetForTesting() {
  std::lock_guard lk(mu_);
  ssoUserDictionary_.clear();
  connCount_ = 0;
  k7HostWithAuth_.clear();
  userName_.clear();
  K7Password_.clear();
  ADPassword_.clear();
  k7Cookie_.reset();
  k7SSOCookie_.reset();
}

}  // namespace orv::app::shell
