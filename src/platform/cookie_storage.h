// The shared cookie storage of the URL loading system: one per runtime,
// kept in memory for the life of the process. The secure browser's loading
// and the intranet sign-on keeper read and write the same store.
//
// Owner: any thread; mu_ guards the list.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

struct Cookie {
  std::string name;
  std::string value;
  // Without a leading "." as set; matched against hosts as a suffix.
  std::string domain;
  std::string path = "/";
  bool operator==(const Cookie&) const = default;
};

class CookieStorage {
 public:
  // The installed runtime's storage.
  static CookieStorage& shared();

  // In the order they were first set.
  std::vector<Cookie> cookies() const;
  // Replaces the cookie of the same name, domain and path, else appends.
  // A cookie without a name is refused.
  void setCookie(const Cookie& cookie);
  void deleteCookie(const Cookie& cookie);
  // Removes every cookie whose domain contains `text`; how many went.
  std::size_t deleteCookiesWhereDomainContains(std::string_view text);

  // The cookies that go to `host` at `path`, as one Cookie header value
  // ("a=1; b=2"); empty when none.
  std::string cookieHeaderFor(std::string_view host, std::string_view path = "/") const;
  // One Set-Cookie header value received from `host`: the name, value,
  // Domain and Path attributes (others ignored; Domain defaults to the host,
  // Path to "/"). Nullopt when it has no "name=" pair.
  static std::optional<Cookie> parseSetCookie(std::string_view header, std::string_view host);

 private:
  mutable std::mutex mu_;
  std::vector<Cookie> cookies_;
};

}  // namespace orv::platform
