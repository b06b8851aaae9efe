// The SDK login screen's decisions, without views: when the screen logs in
// by itself or first sends the user to the main application's MDM check,
// which refusal the form gets before a request, the failure texts, the
// gateway address texts of the SDK's login record, the application's
// wrong-password record, the look read from "colors.config", the default
// layout's frames and the keyboard shift.
//
// Owner: main thread (the wrong-password record is also written from the
// login task, through the main queue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/value.h"
#include "sdk/product/login_objects.h"

struct ORVANTA_GATEWAY_INFO_S;

namespace orv::sdk {

// The user default holding the wrong-password record.
inline constexpr const char* kLoginWrongTimesKey = "loginWrongTimes";
// From this count on the screen refuses every login.
inline constexpr long kLoginWrongTimesLimit = 100;
// Longest accepted user name and password, in characters.
inline constexpr std::size_t kLoginUserNameMax = 63;
inline constexpr std::size_t kLoginPasswordMax = 64;

// What the screen does after a check of the MDM verdict.
enum class SdkLoginStep { kNothing, kOpenMainApp, kLogin };

// A refusal of the form, shown in one of the screen's two alert kinds.
struct SdkLoginRefusal {
  // The screen's own hint alert ("COMMON_HINT", the message, "COMMON_CONFIRM");
  // otherwise the platform's standard alert with `title` (empty: none) and
  // one button `button`.
  bool hintAlert = true;
  std::string title;
  std::string message;
  std::string button;
  bool operator==(const SdkLoginRefusal&) const = default;
};

// A frame of the default layout, in points.
struct SdkLoginFrame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SdkLoginFrame&) const = default;
};

// The customised look, as read from "colors.config"; colours stay texts
// (the screen parses them), a missing number reads 0, a missing flag NO.
struct SdkLoginLook {
  struct Box {
    std::string background, borderColor;
    double cornerRadius = 0, borderWidth = 0;
  };
  std::string background;
  bool showLogo = false;
  double logoWidth = 0, logoHeight = 0;
  Box account, password;
  double inputFieldYSpace = 0;
  bool showAutoLogin = false;
  std::string autoLoginTitleColor;
  std::string buttonNormal, buttonHighlighted, buttonTitle;
  Box button;  // its background is unused: the two state colours above
  double vOffset = 0;
  bool showSettingButton = false;
};

class SdkLoginModel {
 public:
  // NO when both addresses are empty texts; otherwise whether the user info
  // holds a non-empty user name and password.
  static bool canAutoLogin(const LoginParam* param);

  // End of loading: with the MDM option and saved credentials, log in on a
  // valid verdict, else open the main application's check.
  static SdkLoginStep mdmCheckProcess(const LoginParam* param, int verdict);
  // The login button.
  static SdkLoginStep loginBtnClicked(const LoginParam* param, int verdict);
  // Back in the foreground with the MDM option (the parameters already
  // refreshed from the SDK's record).
  static SdkLoginStep foregroundReturn(const LoginParam* param, int verdict, bool waitingForMdmCheck);

  // The checks before a login request, in their order; nullopt lets the
  // login run. `wrongCount` is read only when the form itself passes.
  struct Form {
    const LoginParam* param = nullptr;
    std::string userName;
    std::string password;
    std::function<long()> wrongCount;
    std::function<bool(const std::string& url)> canOpenUrl;
  };
  static std::optional<SdkLoginRefusal> checkBeforeLogin(const Form& form);
  // The refusal when the main application is missing on the MDM path (the
  // text unformatted).
  static SdkLoginRefusal notInstalledAlert();

  // The message key and its text of a login result; nil for 0.
  static std::optional<std::string> loginFailHintKey(int32_t code);
  static std::optional<std::string> loginFailHintString(int32_t code);

  // "inter" or "intra" of the record: the address alone for ports 0 and
  // 443, else "address:port"; the empty text for anything missing.
  static std::string convertWithOrvantaGatewayInfo(const ORVANTA_GATEWAY_INFO_S* info, const OptText& flag);
  // The SDK's current login record as parameters when it holds a user name
  // and a password, else `fallback`.
  static std::shared_ptr<LoginParam> getCurrentLoginParam(std::shared_ptr<LoginParam> fallback);

  // The wrong-password count of the application (record created as 0 when
  // missing; an undecodable record reads 0 and is logged).
  static long getLoginWrongTimesPolicy();
  static void storeLoginWrongTimes(long count);
  // Today as "YYYY-MM-dd" on the runtime's wall clock, local time.
  static std::string getCurrentTime();

  // A text used as a format, filled only at its "%@" (each one).
  static std::string fillPlaceholder(const std::string& format, const std::string& argument);

  // The look of the configuration; nullopt for anything but a dictionary.
  static std::optional<SdkLoginLook> lookFromConfig(const platform::Value& config);

  // Default layout: the tablet's password field by orientation, and the
  // phone's from the user-name field's frame.
  static SdkLoginFrame tabletPasswordFrame(bool landscape);
  static SdkLoginFrame phonePasswordFrame(const SdkLoginFrame& userNameField);
  // Rows and login button width of the customised layout; the logo's
  // largest width.
  static double customRowWidth(bool tablet, double screenWidth);
  static double maxLogoWidth(bool tablet, double screenWidth);

  // How far the form moves up for the keyboard (not moved when <= 0).
  // `formBottom` is the bottom of the container or the login button.
  static double keyboardShift(double keyboardHeight, double longSide, double shortSide, bool tabletLandscape,
                              double formBottom);
};

}  // namespace orv::sdk
