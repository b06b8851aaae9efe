// Names of the notifications the shell posts or observes (besides the
// platform's reachability and user-defaults changes); the login screens
// observe several of them.
#pragma once

namespace orv::app::shell {

inline constexpr const char* kStopBeginAnimationNotification = "notificationForStopBeginAnimation";
inline constexpr const char* kGestureLockCommandNotification = "OrvantaWindowLockByGestureOrvantaLock";
inline constexpr const char* kLoginSettingReadNotification = "LoginSettingDidAfterReadSettingDataNofication";
inline constexpr const char* kLoginByThirdAppNotification = "KLoginByThirdAppNotification";
// Beside "object" in that notification's user info: true when the caller is
// an application the gateway lists for single sign-on and the login screen
// signs in at once; absent or false, the screen only fills its fields.
inline constexpr const char* kThirdAppSignInKey = "signIn";
inline constexpr const char* kHandleThirdUrlNotification = "RootViewControllerHandleThirdUrlNotification";
inline constexpr const char* kThirdPartSafeCheckNotification = "thirdPartSafeCheck";
inline constexpr const char* kReloadMsgCenterNotification = "reloadMsgCenter";
inline constexpr const char* kIntarnetSSIDChangedNotification = "intarnetSSIDChanged";
// The root navigation shows the page whose path is userInfo "object".
inline constexpr const char* kShowByPathNotification = "RootViewControllerShowByPathNotification";

}  // namespace orv::app::shell
