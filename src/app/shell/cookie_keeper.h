// The intranet portal's single sign-on for the secure browser: before a web
// application's page loads, the portal's two cookies in the shared cookie
// storage are checked; a valid sign-on has its timestamp cookie renewed,
// otherwise the keeper logs in to the portal in the background with the
// portal password or the directory password, remembering which
// combinations failed so that it never repeats them.
//
// Owner: any thread. One recursive mutex guards the properties, the
// failure records and the attempt counter; ssoCallback holds it for its
// whole run, so concurrent calls run one after the other. The shared
// instance is made once (a function-local static).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/cookie_storage.h"

namespace orv::app::shell {

class K7CookieManager {
 public:
  // The portal's deployment constants (ORV_SSO_* at build time).
  struct Portal {
    // The address ssoCallback is called with after a network change, and
    // whose scheme and host the login request goes to.
    std::string loginUrl;
    // Recognised in page addresses: the login page itself is loading.
    std::string loginHost;
    // The domain the portal's cookies are set for.
    std::string cookieDomain;
    // The fixed four-digit code the portal's login expects.
    std::string verifyCode;
  };
  static Portal portal();
  // Tests point the keeper at their own portal (nullopt: the built-in one).
  static void setPortalForTesting(std::optional<Portal> portal);

  static constexpr const char* kLoginCookie = "nxsso_login";
  static constexpr const char* kTimestampCookie = "nxssot3";
  // Seconds after the timestamp cookie's time at which the sign-on ends.
  static constexpr std::int64_t kSignOnSeconds = 1500;

  // The shared instance; its creation registers the secure browser's URL
  // protocol class through the browser port.
  static K7CookieManager& getInstance();

  void ssoCallback(const std::string& address);
  bool isK7SSOCookieExpired();
  void keepK7SSOCookieUpToDate();
  void enumerateCookies();
  bool loginWithProvidedAuthorization(const std::string& password);
  void resetCookies();
  bool validateUser();
  static bool isEmptyWithString(const std::optional<std::string>& text);

  // Properties.
  std::string k7HostWithAuth();
  void setK7HostWithAuth(std::string value);
  std::string userName();
  void setUserName(std::string value);
  std::string K7Password();
  void setK7Password(std::string value);
  std::string ADPassword();
  void setADPassword(std::string value);
  std::optional<platform::Cookie> k7Cookie();
  std::optional<platform::Cookie> k7SSOCookie();

  // The tunnel's state as the application delegate last heard it: the
  // portal login goes through the tunnel while it is up, else directly.
  static void setTunnelOnline(bool online);
  static bool tunnelOnline();

  // Tests: forget every failure record.
  void resetForTesting();

 private:
  K7CookieManager() = default;
  // A failure record: the portal and directory passwords that failed.
  struct Failure {
    std::optional<std::string> k7;
    std::optional<std::string> ad;
  };
  void recordFailure(bool directory, const std::string& password);

  std::recursive_mutex mu_;
  int connCount_ = 0;
  std::map<std::string, Failure> ssoUserDictionary_;
  std::string k7HostWithAuth_;
  std::string userName_;
  std::string K7Password_;
  std::string ADPassword_;
  std::optional<platform::Cookie> k7Cookie_;
  std::optional<platform::Cookie> k7SSOCookie_;
};

}  // namespace orv::app::shell
