// Names of the notifications the message centre observes or posts, and the
// user default of the read-count queue. Those shared with the side menu, the
// root screen, the workspace home and the notice manager are the same texts
// as their own constants on each side; values travel under "object".
#pragma once

namespace orv::app {

inline constexpr const char* kMMReceiveTabMenuHiddenNotificaton = "MMReceiveTabMenuHiddenNotificaton";
inline constexpr const char* kMMReceiveTabMenuNumNotificaton = "MMReceiveTabMenuNumNotificaton";
inline constexpr const char* kTabMenuUpdateBadgeNumNotificaton = "TabMenuUpdateBadgeNumNotificaton";
inline constexpr const char* kRootViewControllerUpdateBackButton = "RootViewControllerUpdateBackButton";
inline constexpr const char* kAppCenterShouldUpdateAppOrWebBadgeNum = "AppCenterShouldUpdateAppOrWebBadgeNum";
inline constexpr const char* kMsgReloadMsgCenterNotification = "reloadMsgCenter";
inline constexpr const char* kMoveUnReadMessageNumFromFile = "moveUnReadMessageNumFromFile";
inline constexpr const char* kGateWayMsgNotification = "gateWayMsg";
inline constexpr const char* kMsgRootViewWillAppear = "msgRootView_viewWillAppear";
// The user-info key of a notification's value object.
inline constexpr const char* kMsgObjectKey = "object";

// The side-menu paths whose badge numbers the manager keeps.
inline constexpr const char* kPathNotification = "orvanta.notification";
inline constexpr const char* kPathAppShop = "orvanta.appShop";
inline constexpr const char* kPathTerminal = "orvanta.terminal";

// The persisted read-count queue: one dictionary per entry.
inline constexpr const char* kMsgUploadQueuesKey = "Orvanta_msgUpload_queues";

}  // namespace orv::app
