// The workspace home's decisions, apart from its views: the advert state
// and list from the self-defined information, the advert area's frames, the
// fingerprint of the workspace data, the language form of a configured
// name, the title with the connection state, and the ordered item list
// built from the workspace data and the configuration.
//
// Owner: main (pure functions; the caller hands in what they read).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/advertisement.h"
#include "platform/value.h"

namespace orv::app::appcenter {

using Value = platform::Value;
using Adverts = std::vector<std::shared_ptr<Advertisement>>;

// The advert state's values (the sense is inverted against the home's
// field name: 0 is shown).
inline constexpr std::int32_t kAdvertShown = 0;
inline constexpr std::int32_t kAdvertHidden = 1;

// 0 when `isShow` is the text "0", else 1.
std::int32_t advertStateOfShow(const Value& isShow);
// The decision of an information dictionary: by its "isShow", else by the
// configuration's switch.
std::int32_t advertStateOf(const Value& info, bool configShows);
// The configured adverts (`customAdvertisementInWorkShop`), in order; an
// empty list when none.
Adverts configuredAdverts(const Value& configured);
// The gateway's "advertiseDatas" when it has an entry, else the configured
// adverts (logged).
Adverts advertListOf(const Value& info, const Value& configured);

// A frame in points, without the view layer's types.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};
// The advert area of height `advertHeight` over a view of `width` by
// `height`: the area shown and hidden (just above the top), the grid under
// a shown area and the grid filling the view.
struct AdvertFrames {
  Box shown, hidden, gridUnder, gridFull;
};
AdvertFrames advertFrames(double width, double height, double advertHeight);
// The strip below the pictures: 33 on a tablet, else 27.
double advertBottomHeight(bool pad);

// The fingerprint of workspace data: "0" for none, else the lower-case hex
// SHA-256 of its pretty JSON (sorted keys).
std::string menuDatasFingerprint(const Value& data);

// The form of a configured name ("first&second") for the first preferred
// language: the second form for Simplified Chinese ("zh-Hans..."), else the
// first; a name without "&" as it is.
std::string appNameForCustomApp(const std::string& name, const Value& languages);
// Whether `packageName` is hidden by the configuration's table (a missing
// name, or one not in the table: no).
bool hidesPackage(const Value& packageName, const Value& hideTable);

// The title: the base followed by the offline text (status 0), the
// connecting text (2), or nothing.
std::string titleWithStatus(const std::string& base, std::int64_t status, const std::string& offlineText,
                            const std::string& connectingText);

// The item list of one rebuild.
struct MenuInputs {
  Value data;        // the workspace items, or null
  Value customApps;  // `customAppsInWorkShop`
  Value hideTable;   // `appHideInWorkShop`
  bool showAddButton = false;
  Value mailScheme;        // `pelmoraInfo` "URL Schemes"
  Value pelmoraBundleID;   // as kept by earlier rebuilds
  std::string addAppName;  // ADD_APP's text
  Value languages;         // "AppleLanguages"
  // Whether the device opens the URL.
  std::function<bool(const std::string& url)> canOpen;
  // The catalogue's package name of a URL scheme (null: none).
  std::function<Value(const Value& scheme)> packageOfScheme;
  // The bundle path of a resource name (null: none).
  std::function<Value(const Value& name)> resourcePath;
};
enum class MenuEntryKind { kFixed, kGateway, kAdd };
struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::kGateway;
  // The item's dictionary: the gateway's as it came; for a fixed app and
  // the add entry the fields {name, path, icon, type, flag, packageName}.
  Value data;
  Value serviceType{"0"};
};
struct MenuPlan {
  std::vector<MenuEntry> entries;    // fixed apps, the gateway's, the add entry
  Value pelmoraBundleID;             // the kept or newly found mail bundle id
  bool wantsCounts = false;          // a shown gateway item is not native
  std::vector<std::string> leftOut;  // native items whose scheme does not open
};
MenuPlan planMenu(const MenuInputs& in);

// A configured fixed app turned into its item fields; `packageName` as the
// caller decided it.
Value fixedAppFields(const Value& app, const std::string& name, const Value& packageName, const MenuInputs& in);
// Whether a configured fixed app has "show" YES and this path.
bool fixedAppShownWithPath(const Value& customApps, const Value& path);
// The URL a scheme opens by ("%@://").
std::string schemeUrl(const Value& scheme);

// ---- Badges ----

// The lower-case form of a text (ASCII letters only); a non-text: "".
std::string lowerText(const Value& v);
// Whether an unread entry's lower-case bundle id `bundle` is an item's: a
// web item (path beginning with "http") by its path, any other by its
// package name, both in lower case; an empty id or a missing value never.
bool unreadMatches(const std::string& bundle, const Value& path, const Value& packageName);

// ---- Taps ----

// What a tap on an item does, first rule that applies.
enum class TapAction {
  kNothing,       // no path, installing, or the empty path
  kEnterStore,    // the add entry (when the configuration shows it)
  kWebApp,        // "http" in the path, opentype 1
  kOpenError,     // "http", another non-zero opentype: "open err!!"
  kNotSupported,  // "http", opentype 0
  kRepairWifi,    // flag 3, type 2, "wifiRepair"
  kLaunch,        // the path followed by ":" opens
  kDetail,        // a native app not installed: its store page
};
struct TapInputs {
  Value path;
  bool installing = false;
  bool showAddButton = false;
  std::int32_t opentype = 0;
  std::int32_t flag = 0;
  std::int32_t type = 0;
  // Whether the device opens the URL.
  std::function<bool(const std::string& url)> canOpen;
};
TapAction tapActionOf(const TapInputs& in);
// The URL probed for a native app ("%@:").
std::string probeUrl(const Value& path);

// ---- The self-update hint ----

// The forced-update alert of a version reply, or none.
struct UpdateAlert {
  std::string title;
  std::string message;
  Value upgradeInfo;  // handed to the upgrade when the button is pressed
};
// `result` and `data` as the version check answered; `runByOtherApp`: the
// client was opened by another application for the store; the two texts
// of the title and of the network line.
std::optional<UpdateAlert> updateAlertOf(std::int64_t result, const Value& data, bool runByOtherApp,
                                         const std::string& titleText, const std::string& networkText);
// The upgrade dictionary of a reply: packageURL, appName, packageName (the
// reply's identifier), appVersion (";" when missing), appSize, plist ("" for
// the others when missing).
Value upgradeInfoOf(const Value& data);

}  // namespace orv::app::appcenter
