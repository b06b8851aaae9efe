// The object forms of the SDK's login data that an application hands to
// LoginAgent and gets back from it: LoginParam (what to log in with and
// how), OrvantaUserInfo (credentials), OrvantaDetailUserInfo (directory
// details from the gateway), OrvantaSSOInfo (the single-sign-on token) and
// OrvantaUALogoutOption (how to leave the unified account).
//
// Texts that may be nil are optionals; "retained" objects are shared
// pointers, the logout option's delegate is weak.
//
// Owner: whoever holds them; plain values without locking.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/product/sdk_message.h"

namespace orv::sdk {

using OptText = std::optional<std::string>;

// Receiver of a login result (0 success, -5, -4302, -1011, or the gateway
// authentication's code). Implementing this interface is what "responds to
// receiveGatewayAuthenticationResult:" means; it is always called on main.
class LoginDelegate {
 public:
  virtual ~LoginDelegate() = default;
  virtual void receiveGatewayAuthenticationResult(int32_t result) = 0;
};

class OrvantaDetailUserInfo : public SDKObject {
 public:
  static std::shared_ptr<OrvantaDetailUserInfo> initWithAccount(OptText account, OptText fullName, OptText IDNumber,
                                                                OptText position, OptText mobilePhoneNumber,
                                                                OptText memberOf, OptText userDescription,
                                                                OptText departmentName, OptText departmentNumber);
  OptText account, fullName, IDNumber, position, mobilePhoneNumber, memberOf, userDescription, departmentName,
      departmentNumber, ssiAuth, ssiSign;
};

class OrvantaUserInfo : public SDKObject {
 public:
  static std::shared_ptr<OrvantaUserInfo> init() { return std::make_shared<OrvantaUserInfo>(); }
  // init, then each argument that is not nil.
  static std::shared_ptr<OrvantaUserInfo> initWithDomain(const OptText& domain, const OptText& username,
                                                         const OptText& password);
  OptText domain = std::string();
  OptText userName = std::string();
  OptText password = std::string();
  std::shared_ptr<OrvantaDetailUserInfo> detailUserInfo;
};

class OrvantaSSOInfo : public SDKObject {
 public:
  static std::shared_ptr<OrvantaSSOInfo> init() { return std::make_shared<OrvantaSSOInfo>(); }
  OptText ssoToken = std::string();
};

class OrvantaUALogoutOption : public SDKObject {
 public:
  static std::shared_ptr<OrvantaUALogoutOption> init() { return std::make_shared<OrvantaUALogoutOption>(); }
  bool isBackground = false;    // NO: show the login screen after the logout
  bool isCleanSession = false;  // YES: log out at the gateway first
  std::weak_ptr<SDKObject> loginDelegate;
};

class LoginParam : public SDKObject {
 public:
  static std::shared_ptr<LoginParam> init() { return std::make_shared<LoginParam>(); }
  // init, then the service type unless nil or empty, and the flag.
  static std::shared_ptr<LoginParam> initWithServiceType(const OptText& serviceType, bool useSecTrans);
  // Keeps service type, secure transfer, both addresses, suffix, background
  // flag, login and connect type, and new user-info (without details) and
  // token objects; everything else has its init value.
  std::shared_ptr<LoginParam> copyWithZone() const;
  // Identity, user name, addresses, login type and background flag; never
  // the password.
  std::string description() const;

  std::shared_ptr<OrvantaUserInfo> userInfo;
  std::shared_ptr<OrvantaSSOInfo> ssoInfo;
  OptText serviceType = std::string("SDK");
  OptText appName;
  OptText userType;
  bool tokenEnable = true;
  bool useSecureTransfer = true;
  OptText internetAddress;  // "host" or "host:port"
  OptText intranetAddress;
  bool loginBackgroud = false;
  bool useSafeKeyboard = true;
  int32_t loginType = 1;      // 0 interactive; 999 in a request keeps the saved value
  int32_t connectType = 999;  // 999 not set
  bool authGateway = false;
  bool chekcOrvantaWhenLogin = false;
  OptText orvantaUrlScheme = std::string("orvanta://");
  OptText orvantaDisplayName = std::string("Orvanta");
  OptText suffix;
  bool checkMdmWhenLogin = false;
  OptText appCurrentUrl;
  bool checkJealbreakWhenLogin = false;
};

}  // namespace orv::sdk
