// The SDK's configuration records, as the SDK context holds them. Base,
// gateway, app-authentication, policy and MDM policy records are never
// changed once published in the context: a change builds a new record and
// replaces the old one under the context's lock, so a reader holding a
// shared pointer keeps a consistent record. The runtime record is the one
// record changed in place: its fields are read and written under the
// context's lock (sdk/context/sdk_ctx.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv::sdk {

// A text that is wiped when it is replaced or destroyed (password, token).
class WipedText {
 public:
  WipedText() = default;
  WipedText(const WipedText& other) : value_(other.value_) {}
  WipedText& operator=(const WipedText& other) {
    if (this != &other) {
      Wipe();
      value_ = other.value_;
    }
    return *this;
  }
  ~WipedText() { Wipe(); }
  void Set(std::optional<std::string> value) {
    Wipe();
    value_ = std::move(value);
  }
  const std::optional<std::string>& Get() const { return value_; }

 private:
  void Wipe();
  std::optional<std::string> value_;
};

}  // namespace orv::sdk

// This app's login settings. The password is only ever held app-wide
// encrypted; an empty password is an empty text.
struct ORVANTA_BASE_CONFIG_S {
  uint32_t ulAutoLogin = 1;
  uint32_t ulUseSecureTransfer = 1;
  std::optional<std::string> domain;
  std::optional<std::string> userName;
  std::optional<std::string> userNameSuffix;  // file key "appid"
  orv::sdk::WipedText password;
  std::optional<std::string> serviceType;
  std::optional<std::string> appName;
  std::optional<std::string> iconPath;
  uint32_t ulConnectType = 0;
  uint32_t ulAuthGateway = 0;
};

struct ORVANTA_GATEWAY_CONFIG_S {
  std::optional<std::string> internetAddress;
  uint32_t ulInternetPort = 0;
  std::optional<std::string> intranetAddress;
  uint32_t ulIntranetPort = 0;
  std::optional<std::string> internetTunnelAddress;
  uint32_t ulInternetTunnelPort = 0;
  std::optional<std::string> intranetTunnelAddress;
  uint32_t ulIntranetTunnelPort = 0;
};

// State 0 authenticated, 1 refused, 2 not finished.
struct ORVANTA_APP_AUTH_RESULT_S {
  uint32_t ulState = 2;
  std::optional<std::string> appId;
  std::optional<std::string> appPublicKey;
};

// State of this run; never stored. Fixed-width texts of the record keep
// their bounds (address 31, domain 127, SSID 127 characters).
struct ORVANTA_RUNTIME_CONFIG_S {
  uint32_t ulAppAuthState = 0;
  std::string detectedAddress;
  uint32_t ulCurrentPort = 0;
  uint32_t ulAddressClass = 0;
  std::string outerAddress;
  std::string innerAddress;
  std::string outerDomain;
  std::string innerDomain;
  uint32_t ulOuterPort = 0;
  uint32_t ulInnerPort = 0;
  uint32_t ulNetAccessType = 0;
  std::optional<std::string> ticket;
  std::optional<std::string> uuid;
  std::optional<std::string> mainAppDeviceId;
  std::optional<std::string> userId;
  std::optional<std::string> sessionId;
  orv::sdk::WipedText ssoToken;  // app-wide encrypted
  uint32_t ulMdmServerAbsent = 0;
  uint32_t ulCertCheckMode = 0;
  uint32_t ulCertSource = 0;
  uint32_t ulAuthGatewayInEffect = 0;
  uint32_t ulDeviceNetStatus = 0;
  std::string wifiSsid;
};

struct ORVANTA_URL_ACCESS_S {
  std::string pattern;  // at most 128 characters
  uint32_t ulPermit = 0;  // 0 permit, 1 deny
};

// The SDK's parsed gateway policy; the members are the ones of the default
// policy below.
struct ORVANTA_POLICY_CFG_S {
  uint32_t ulL4VpnMode = 2;
  uint32_t ulIntranetDistinguishEnable = 0;
  uint32_t ulIntranetDistinguishType = 0;
  uint32_t ulReserved1 = 0;
  uint32_t ulIntranetDistinguishTimeout = 0;
  std::string intranetDistinguishIp;  // at most 31 characters
  uint32_t ulIntranetDistinguishPort = 0;
  uint32_t ulSsidNum = 0;
  int32_t lSsidIndex = 0;
  std::vector<std::string> ssidList;
  uint32_t ulMdmEnable = 0;
  uint32_t ulAutoLoginEnable = 1;
  uint32_t ulSecureBrowserEnable = 1;
  uint32_t ulSecureBrowserDefaultZoom = 0;
  uint32_t ulSecureBrowserEncoding = 0;
  uint32_t ulBlockPopUpWindows = 0;
  uint32_t ulLocationMessageEnable = 0;
  uint32_t ulFlowReduce = 0;
  uint32_t ulDataDelete = 0;
  uint32_t ulDataIsolationEnable = 1;
  uint32_t ulRememberPasswordsEnable = 0;
  uint32_t ulUrlDefaultAction = 0;
  uint32_t ulUrlAccessNum = 0;
  int32_t lUrlAccessIndex = 0;
  std::vector<ORVANTA_URL_ACCESS_S> urlAccessList;
  uint32_t ulDisableScreenshot = 0;
  uint32_t ulReserved2 = 0;
};

// Days of the MDM policy reply; the third value stays 0.
struct ORVANTA_MDM_POLICY_S {
  uint32_t ulOfflineDenialTime = 0;
  uint32_t ulSandboxClearTime = 0;
  uint32_t ulReserved = 0;
};
