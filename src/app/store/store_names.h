// The names of the store manager's notifications and user defaults.
//
// Object rule: a records array or a record travels as the notification's
// `object` by address during the synchronous post; a value (the workspace
// items, badge arrays) in `userInfo` under "object".
#pragma once

namespace orv::app {

inline constexpr const char* AppStoreManagerAppTypeUpdateNotification = "AppStoreManagerAppTypeUpdateNotification";
inline constexpr const char* AppStoreManagerBeginUpdateApplistNotification =
    "AppStoreManagerBeginUpdateApplistNotification";
inline constexpr const char* AppStoreManagerEndUpdateApplistNotification =
    "AppStoreManagerEndUpdateApplistNotification";
inline constexpr const char* kAppStoreUpdateAppListNotification = "appStoreUpdateAppListNotification";
// Object: the address of the AppInstallState (AppInstallState*).
inline constexpr const char* AppInstallStateChangedNotification = "AppInstallStateChangedNotification";
// Object: the address of the installed list (AppListRef, null when none).
inline constexpr const char* kAppStoreUpdateInstalledAppList = "appStoreUpdateInstalledAppList";
// Object: none; userInfo "object": the workspace items.
inline constexpr const char* kAppCenterShouldUpdataMenuViews = "AppCenterShouldUpdataMenuViews";

// Object: the address of the record's AppListModelPtr, during the post.
inline constexpr const char* kAppCenterAddItemNotification = "appCenter_notification_addItem";
inline constexpr const char* kAppCenterRemoveItemNotification = "appCenter_notification_removeItem";
// Object: the address of the recommended records' AppList; userInfo
// {"ret": "1"} when one of them waits for an update.
inline constexpr const char* kAppStoreManageUpdateRecommendApp = "appStoreManageUpdateRecommendApp";
// Object: none; userInfo "object": [{"path": "orvanta.terminal" or
// "orvanta.appShop", "num"}].
inline constexpr const char* kMMReceiveTabMenuNumNotificaton = "MMReceiveTabMenuNumNotificaton";
// The workspace home's other observed names (the texts their posters use).
// Object: the address of the title, an optional text.
inline constexpr const char* kHomeWorkShopTitleUpdateNotification = "workShopTitleUpdateNotification";
// Object: none; userInfo "object": the self-defined information.
inline constexpr const char* kHomeRefreshWorkShopInfoNotification = "refreshWorkShopInfoNotification";
inline constexpr const char* kHomeRefreshWorkShopAdvertiseNotification = "refreshWorkShopAdvertiseNotification";
inline constexpr const char* kHomeAppCenterShouldUpdataAppBadgeNum = "AppCenterShouldUpdataAppBadgeNum";
inline constexpr const char* kHomeAppCenterShouldUpdateAppOrWebBadgeNum = "AppCenterShouldUpdateAppOrWebBadgeNum";
// Posted without object by the login screens when they hand over to the
// workspace, and by the gateway settings when an address changed.
inline constexpr const char* kHomeCheckVersionNotification = "checkVersion";
inline constexpr const char* kHomeResetTheBadgeNumberInAppCenterVC = "resetTheBadgeNumberInAppCenterVC";
// The add-app entry's path.
inline constexpr const char* kHomeAddAppPath = "orvanta.addapp";

// The side menu's device-management page; the store's own entry.
inline constexpr const char* kTerminalPath = "orvanta.terminal";
inline constexpr const char* kAppShopPath = "orvanta.appShop";

// The observed platform notification.
inline constexpr const char* kStoreWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";

// User defaults: the last category list, and URL scheme -> package name.
inline constexpr const char* AppTypeLocalDataArrayKey = "AppTypeLocalDataArrayKey";
inline constexpr const char* kIdentifierUrlSchemeDictionaryKey = "IDENTIFIER_URLSCHEME_DICTIONARY_KEY";
// URL scheme -> install type (1 found installed, 0 reported uninstalled).
inline constexpr const char* appInstallTypeDictionaryKey = "appInstallTypeDictionary";

// Keys of the sibling mail app's configuration entry.
inline constexpr const char* kPelmoraUrlSchemesKey = "URL Schemes";
inline constexpr const char* kPelmoraUrlIdentifierKey = "URL identifier";

}  // namespace orv::app
