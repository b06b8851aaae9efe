// Names of the notifications the notice manager observes or posts. Those
// shared with the workspace home and the store screens are the same texts
// as their own constants on each side; values travel under "object".
#pragma once

namespace orv::app {

inline constexpr const char* kMsgCodeNotification = "msgCode";
inline constexpr const char* kWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kThirdPartyGotoLoginNotification = "thirdPartyGotoLogin";
inline constexpr const char* kDidReturnToLoginNotification = "OrvantaDidReturnToLoginViewController";
inline constexpr const char* kRefreshWorkShopInfoNotification = "refreshWorkShopInfoNotification";
inline constexpr const char* kRefreshWorkShopAdvertiseNotification = "refreshWorkShopAdvertiseNotification";
inline constexpr const char* kAppCenterShouldUpdataAppBadgeNum = "AppCenterShouldUpdataAppBadgeNum";
// The user-info key of a notification's value object.
inline constexpr const char* kObjectKey = "object";

}  // namespace orv::app
