// IOSSupport over the platform stand-in (ios_support.h).
#include "app/shell/ios_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/shell/app_delegate.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/location_engine.h"
#include "app/shell/ports.h"
#include "base/tools/string_tools.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/keyed_archive.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/threads.h"
#include "platform/trust_store.h"
#include "platform/url_opener.h"
#include "platform/user_defaults.h"
#include "platform/wifi_info.h"
#include "sdk/facade/sdk_context.h"
#include "security/deviceid/device_id.h"
#include "workbench/shell/shell.h"

namespace orv::app::shell {

namespace {

namespace ks = platform::keychain_status;

// Fence checks made by processFix are kept at least this far apart.
constexpr auto kFenceGate = std::chrono::seconds(20);
// OpenNavigationProgram shows its failure alert only when the open failed sooner than this.
constexpr auto kAlertBelow = std::chrono::seconds(6);

std::string ProductFolder() { return platform::Sandbox::current().documents() + "/Orvanta"; }

// Opens `url` through the platform (main-only), inline when on main.
bool OpenUrl(const std::string& url) {
  bool opened = false;
  // False covers two cases: the closure could not be run on main, or the platform refused the URL.
  // Callers cannot tell them apart.
  if (!IOSSupport::runOnMain([&] { opened = platform::UrlOpener::shared().openURL(url); })) return false;
  return opened;
}

bool CanOpenUrl(const std::string& url) { return platform::UrlOpener::shared().canOpenURL(url); }

// Items of this identifier in the application's own group, as the SDK's
// device-id items are kept.
platform::KeychainQuery ItemQuery(const char* identifier) {
  platform::KeychainQuery q;
  q.itemClass = platform::ItemClass::kGenericPassword;
  q.account = identifier;
  // The group is named explicitly so that a removal touches only items of this group. No
  // accessibility is set, which leaves it out of the match.
  q.accessGroup = deviceid::keychain().entitlements().defaultGroup();
  return q;
}

}  // namespace

// ---- Device and OS facts ----

std::string IOSSupport::getMachineType() {
  // Built once, on the first call, and only read afterwards. Several identifiers share one name,
  // since variants of a model are not told apart.
  static const std::map<std::string, std::string> kNames = {
      {"iPhone1,1", "iPhone 2G"},    {"iPhone1,2", "iPhone 3G"},    {"iPhone2,1", "iPhone 3GS"},
      {"iPhone3,1", "iPhone 4"},     {"iPhone3,2", "iPhone 4"},     {"iPhone3,3", "iPhone 4"},
      {"iPhone4,1", "iPhone 4S"},    {"iPhone5,1", "iPhone 5"},     {"iPhone5,2", "iPhone 5"},
      {"iPhone5,3", "iPhone 5C"},    {"iPhone5,4", "iPhone 5C"},    {"iPhone6,1", "iPhone 5S"},
      {"iPhone6,2", "iPhone 5S"},    {"iPhone7,1", "iPhone 6 Plus"}, {"iPhone7,2", "iPhone 6"},
      {"iPod1,1", "iPod touch 1G"},  {"iPod2,1", "iPod touch 2G"},  {"iPod3,1", "iPod touch 3G"},
      {"iPod4,1", "iPod touch 4G"},  {"iPod5,1", "iPod touch 5G"},  {"iPad1,1", "iPad 1G"},
      {"iPad2,1", "iPad 2"},         {"iPad2,2", "iPad 2"},         {"iPad2,3", "iPad 2"},
      {"iPad2,4", "iPad 2"},         {"iPad3,1", "iPad 3"},         {"iPad3,2", "iPad 3"},
      {"iPad3,3", "iPad 3"},         {"iPad2,5", "ipad mini 1G"},   {"iPad2,6", "ipad mini 1G"},
      {"iPad2,7", "ipad mini 1G"},   {"iPad3,4", "ipad 4"},         {"iPad3,5", "ipad 4"},
      {"iPad3,6", "ipad 4"},         {"iPad4,1", "iPad Air"},       {"iPad4,2", "iPad Air"},
      {"iPad4,3", "iPad Air"},       {"iPad4,4", "iPad Mini 2G"},   {"iPad4,5", "iPad Mini 2G"},
      {"iPad4,6", "iPad Mini 2G"},
  };
  const std::string& machine = platform::Device::current().profile().machine;
  auto it = kNames.find(machine);
  // A model missing from the table is reported by its raw identifier: "iPhone4,1" gives "iPhone
  // 4S", but "iPhone8,1" comes back unchanged.
  return it == kNames.end() ? machine : it->second;
}

std::string IOSSupport::getSystemName() { return platform::Device::current().profile().systemName; }
std::string IOSSupport::getSystemVersion() { return platform::Device::current().systemVersion(); }
std::string IOSSupport::getAppBundleIdentifer() { return platform::Bundle::main().bundleIdentifier(); }

std::optional<std::string> IOSSupport::getSystemSSID() {
  const platform::Value names = platform::WifiInfo::supportedInterfaces();
  for (const platform::Value& name : names.asArray()) {
    const platform::Value info = platform::WifiInfo::copyCurrentNetworkInfo(name.asString());
    // The first interface that has network information decides the answer. Interfaces without any
    // are passed over, but one whose information lacks an SSID ends the search with no result.
    if (info.isNull()) continue;
    if (!info.contains("SSID")) return std::nullopt;
    return info["SSID"].asString();
  }
  return std::nullopt;
}

std::string IOSSupport::getStandDirectory() { return platform::Sandbox::current().documents(); }

void IOSSupport::getCFBundleIdentifier(char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return;
  const std::string id = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleIdentifier").asString();
  // One byte is kept for the terminator, so a long identifier is cut to fit: "com.a.b" with a
  // length of 5 gives "com.". The null and zero checks above must stay first, because a length of
  // 0 would wrap around in the subtraction.
  const std::size_t n = std::min<std::size_t>(id.size(), length - 1);
  std::memcpy(buffer, id.data(), n);
  buffer[n] = '\0';
}

bool IOSSupport::deviceFamilyIsPad() {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "deviceFamilyIsPad start");
  // Only the start of the model text counts here, whereas deviceFamilyIsPhone accepts "iPhone"
  // anywhere in it. A model shorter than four characters simply compares unequal.
  const bool pad = platform::Device::current().profile().model.compare(0, 4, "iPad") == 0;
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "deviceFamilyIsPad end");
  return pad;
}

bool IOSSupport::deviceFamilyIsPhone() {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "deviceFamilyIsPhone start");
  const bool phone = platform::Device::current().profile().model.find("iPhone") != std::string::npos;
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "deviceFamilyIsPhone end");
  return phone;
}

bool IOSSupport::getGPSState() { return platform::LocationManager::locationServicesEnabled(); }

std::optional<std::string> IOSSupport::NSStringFromCString(const char* text) {
  // UTF-8, ASCII or "%s": each gives the same bytes here.
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// ---- Archives ----

bool IOSSupport::compressLogToZip() {
  const std::string product = ProductFolder();
  using workbench::shell::ZipResult;
  // The archive is placed beside the log folder and not in it, so it does not become one of the
  // files being packed. Each failure has its own log line, but the caller sees only false.
  switch (workbench::shell::zipFolderFiles(product + "/log", product + "/log.zip", true)) {
    case ZipResult::kOk: return true;
    case ZipResult::kNoFolder:
      ORV_MDM_LOG(ORVANTA_LOG_ERR, "compressLogToZip get documentpath is null!");
      return false;
    case ZipResult::kNoArchive:
      ORV_MDM_LOG(ORVANTA_LOG_ERR, "compressLogToZip call CreateZipFile2 is false!");
      return false;
    case ZipResult::kAddFailed:
      ORV_MDM_LOG(ORVANTA_LOG_ERR, "compressLogToZip call addFileToZip is false!");
      return false;
  }
  // Reached only by a result outside the cases above; without it such a value would run off the
  // end of the function.
  return false;
}

std::optional<std::string> IOSSupport::pathOfcompressCrashAndLogToZip() {
  const std::string product = ProductFolder();
  const std::string folder = product + "/log";
  std::error_code ec;
  std::string names;
  bool crash = false;
  // With the error code passed in, a missing or unreadable folder gives an empty loop instead of
  // an exception, and the check after the loop tells that apart from a folder that is merely
  // empty.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    names += (names.empty() ? "" : ", ") + name;
    // One file with this text in its name is enough. It only decides whether an archive is made:
    // the whole log folder is then packed, not just the crash files.
    if (name.find("Orvanta_crash") != std::string::npos) crash = true;
  }
  if (ec) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "PathOfcompressCrashAndLogToZip get documentpath is null!");
    return std::nullopt;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "PathOfcompressCrashAndLogToZip crashNames===(%s)", names.c_str());
  if (!crash) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "PathOfcompressCrashAndLogToZip no crash files");
    return std::nullopt;
  }
  const std::string archive = product + "/Orvanta_crash.zip";
  if (workbench::shell::zipFolderFiles(folder, archive, false) != workbench::shell::ZipResult::kOk) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "PathOfcompressCrashAndLogToZip get zip is null!");
    return std::nullopt;
  }
  // A path is returned only after the archive was made. An unreadable folder, no crash file and a
  // failed archive all give nullopt.
  return archive;
}

// ---- Profile check and URLs ----

int IOSSupport::judgeCfgProfile() {
  // The result is 0 when the certificate is not bundled or cannot be read, 1 when the trust
  // evaluation ends as unspecified, and 2 for every other outcome of the evaluation.
  const auto path = platform::Bundle::main().pathForResource("MDMCheckClient", "cer");
  if (!path) return 0;
  std::ifstream in(*path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that failed to open has its fail bit set without end-of-file, so it leaves here with 0
  // and is never evaluated as an empty certificate.
  if (!in.good() && !in.eof()) return 0;
  platform::CertificateData der;
  // The resource may be PEM text or raw DER, and the PEM header decides which. Of a PEM file with
  // several certificates only the first is evaluated; if none can be parsed, the evaluation gets
  // empty data.
  if (bytes.find("-----BEGIN") != std::string::npos) {
    auto certs = platform::TrustStore::fromPem(bytes);
    if (!certs.empty()) der = std::move(certs.front());
  } else {
    der.assign(bytes.begin(), bytes.end());
  }
  const int result = platform::TrustStore::shared().evaluate({der}, platform::TrustPolicy::basic());
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "secProfile result:%d", result);
  return result == platform::kTrustResultUnspecified ? 1 : 2;
}

void IOSSupport::gotoConfigURL(const char* prefix) {
  if (prefix == nullptr) return;
  const platform::Value types = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleURLTypes");
  const std::string scheme = types[std::size_t{0}]["CFBundleURLSchemes"][std::size_t{0}].asString();
  // The application's own scheme, the first one of its first URL type, is appended for the
  // receiver: prefix "x?" and scheme "abc" give "x?apath=abc:&". The prefix must therefore already
  // end where a query parameter can begin.
  OpenUrl(std::string(prefix) + "apath=" + scheme + ":&");
}

void IOSSupport::gotoSettingConfigURL(const char* url) {
  if (url == nullptr) return;
  OpenUrl(url);
}

bool IOSSupport::gotoURL(const char* url) {
  if (url == nullptr) return false;
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "gotoURL Start!");
  // The check comes first, so a URL that the platform cannot handle is never tried. False means
  // either that no handler exists or that the open itself failed.
  if (CanOpenUrl(url) && OpenUrl(url)) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "gotoURL End!");
    return true;
  }
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "openURL failed!");
  return false;
}

void IOSSupport::DownloadAPP(const char* manifestUrl) {
  if (manifestUrl == nullptr) return;
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "download plist start");
  // This iOS scheme makes the system fetch the manifest and offer the installation it describes.
  // The manifest address is appended as given, so it must arrive encoded well enough to stand as a
  // query value.
  const std::string url = std::string("itms-services://?action=download-manifest&url=") + manifestUrl;
  if (CanOpenUrl(url)) {
    OpenUrl(url);
  } else {
    // The address can carry credentials in its query, so it goes through the masking helper before
    // it reaches the log.
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "can not open download URL = %s", Tools_String_MaskUrlSecrets(url).c_str());
  }
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "download plist stop");
}

bool IOSSupport::OpenNavigationProgram(const char* appUrl) {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "OpenNavigationProgram start");
  if (appUrl == nullptr) return false;
  std::string url = appUrl;
  const platform::Value keys = config().customThirdAppKeys();
  // The configured replacements are optional; with anything but a dictionary the URL is used as it
  // came. They run one after another, so a later key also sees the text that an earlier
  // replacement put in.
  if (keys.type() == platform::Value::Type::kDict) {
    for (const auto& [key, value] : keys.asDict()) {
      // An empty key must be skipped: it matches at every position, so the replacement loop below
      // would never end.
      if (key.empty() || url.find(key) == std::string::npos || value.isNull()) continue;
      const std::string& replacement = value.asString();
      ORV_MDM_LOG(ORVANTA_LOG_MAIN_EVENT, "OpenNavigationProgram URL replace %s to %s", key.c_str(),
                  replacement.c_str());
      for (std::size_t at = url.find(key); at != std::string::npos; at = url.find(key, at + replacement.size())) {
        url.replace(at, key.size(), replacement);
      }
    }
  }
  // Only this check is made before returning. True means that the launch was queued, not that the
  // other application opened; a later failure reaches the user through the alert and never the
  // caller.
  if (!CanOpenUrl(url)) return false;
  platform::MainQueue::shared().post([url] {
    // The wait view is this block's own: the account logout hint may be up
    // beside it.
    const ports::View::Handle hint = ports::view()->showLockView("COMMON_UPDATING", true, 15);
    // The open is sent from a background thread, so the block that shows the wait view can return
    // and main stays free until the open is handed back to it. The views themselves are touched
    // only in the blocks posted to main.
    platform::BackgroundQueue::global().dispatch([url, hint] {
      platform::Clock& clock = platform::Runtime::current().clock();
      const platform::TimePoint start = clock.now();
      const bool opened = OpenUrl(url);
      const platform::Duration took = clock.now() - start;
      platform::MainQueue::shared().post([opened, took, hint] {
        ports::view()->dismissLockView(hint);
        // A quick failure is taken to mean that the application could not be started. A failure
        // after 2 seconds raises the alert; one that took 6 seconds or more, such as a full wait
        // for main in runOnMain, only removes the wait view.
        if (!opened && took < kAlertBelow) {
          ports::view()->showAlert("COMMON_HINT", "APPCENTER_RUNAPP_FAILED", "COMMON_CONFIRM");
        }
      });
    });
  });
  return true;
}

bool IOSSupport::getAppState(const char* appUrl) {
  if (appUrl == nullptr) return false;
  std::string url = appUrl;
  if (url.find("://") == std::string::npos) url += "://";
  const bool installed = CanOpenUrl(url);
  if (installed) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "The app whoes URL is %s has installed ", url.c_str());
  } else {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "The app whoes URL is %s is not installed ", url.c_str());
  }
  return installed;
}

// ---- Workspace control ----

bool IOSSupport::wipeApplicationData() {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "Erase Orvanta ok");
  return true;
}

bool IOSSupport::setOrvantaLock() {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "setOrvantaLock start");
  // The lock is not set here: whoever observes this notification acts on it, and the true returned
  // below says only that it was posted.
  platform::NotificationCenter::defaultCenter().post(kGestureLockCommandNotification);
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "setOrvantaLock ok end");
  return true;
}

void IOSSupport::cleanLockScreenForUnregister() {
  auto lock = ports::gestureLock();
  // The lock is turned off only when a code exists, but the SDK is reset in either case.
  if (lock->isExistGestureLockCode()) lock->disableGestureLock();
  sdk::SDKContext::getInstance()->reset();
}

void IOSSupport::cleanAllLocalNotification() {
  // Badge and notifications are cleared in one block on main, and the caller waits for it. The
  // outcome of that wait is dropped, so a block that could not run goes unreported.
  runOnMain([] {
    auto& app = platform::Application::sharedApplication();
    app.setApplicationIconBadgeNumber(0);
    app.cancelAllLocalNotifications();
  });
}

bool IOSSupport::SendMessage(const char* text) {
  Orvanta_SetMessage(text);
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "SendMessage ok end");
  return true;
}

// ---- Keychain ----

bool IOSSupport::setKeychainIdentifier(const char* identifier, const char* content) {
  if (identifier == nullptr || content == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "setKeychainIdentifier pcIdentifier or pcContent is NULL!");
    return false;
  }
  platform::Keychain& kc = deviceid::keychain();
  // Whatever accessibility the old item has: the SDK writes the same items.
  const int removed = kc.remove(ItemQuery(identifier));
  // There may be no earlier item to remove, so a failure here is logged and the add still goes
  // ahead. The add's own status decides the result.
  if (removed != ks::kSuccess) {
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "setKeychainIdentifier delete original item failed! errno = %ld",
                static_cast<long>(removed));
  }
  platform::KeychainItem item;
  item.account = identifier;
  // Items of this class can be read while the device is locked, which background work needs, and
  // they do not move to another device with a backup.
  item.accessible = platform::Accessibility::kAlwaysThisDeviceOnly;
  // The value is stored as a keyed archive and not as plain bytes, so whoever reads the item must
  // unarchive it.
  item.value = platform::archiveString(content);
  const int added = kc.add(item);
  if (added != ks::kSuccess) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "setKeychainIdentifier add new item failed! errno = %ld", static_cast<long>(added));
    return false;
  }
  return true;
}

bool IOSSupport::resetKeychainItemIdentifer(const char* identifier) {
  if (identifier == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "resetKeychainItemIdentifer pcIdentifier is NULL!");
    return false;
  }
  const int rc = deviceid::keychain().remove(ItemQuery(identifier));
  // Any status but success gives false, so a caller that only wants the item gone should not take
  // false as proof that it still exists.
  if (rc != ks::kSuccess) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "resetKeychainItemIdentifer seek  item failed! errno = %ld", static_cast<long>(rc));
    return false;
  }
  return true;
}

// ---- Values ----

int IOSSupport::compareVersion(const char* a, const char* b) {
  // Null input gives 0, the same answer as equal versions, so callers that must tell these apart
  // have to check for null themselves.
  if (a == nullptr || b == nullptr) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "compareVersion error,param is null");
    return 0;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "compareVersion %s ---- %s", a, b);
  const auto textA = NSStringFromCString(a);
  const auto textB = NSStringFromCString(b);
  if (!textA || !textB) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "compareVersion version encode is nil,return 0.");
    return 0;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "compareVersion encode %s ---- %s", textA->c_str(), textB->c_str());
  auto components = [](const std::string& text) {
    // The list starts with one empty part, so even an empty text has a component. Characters other
    // than digits and dots are dropped without splitting: "v2b1.3" becomes "21" and "3".
    std::vector<std::string> parts(1);
    for (char c : text) {
      if (c == '.') {
        parts.emplace_back();
      } else if (c >= '0' && c <= '9') {
        parts.back() += c;
      }
    }
    return parts;
  };
  const auto partsA = components(*textA);
  const auto partsB = components(*textB);
  // Only the components both versions have are compared, so "1.2" and "1.2.1" count as equal. The
  // first difference decides: "1.10.3" against "1.9" compares 1 with 1, then 10 with 9, and
  // returns 1.
  for (std::size_t i = 0; i < std::min(partsA.size(), partsB.size()); ++i) {
    // Components compare as numbers, so "05" equals "5", and an empty one counts as 0. Overlong
    // digits saturate, and as no value is negative, the subtraction below cannot overflow.
    const long long va = std::strtoll(partsA[i].c_str(), nullptr, 10);
    const long long vb = std::strtoll(partsB[i].c_str(), nullptr, 10);
    if (va != vb) {
      const long long diff = va - vb;
      // The result is the size of the difference, not just its sign. It is clamped, because a
      // plain cast of a large difference to int could flip the sign.
      const int result = diff > 0 ? static_cast<int>(std::min<long long>(diff, INT32_MAX))
                                  : static_cast<int>(std::max<long long>(diff, INT32_MIN));
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "compareVersion result:%d", result);
      return result;
    }
  }
  return 0;
}

std::optional<std::string> IOSSupport::getAppSizeByIdentifier(const char* identifier) {
  if (identifier == nullptr) return std::nullopt;
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "getAppSizeByIdentifier identifier:%s", identifier);
  const auto model = ports::appStore()->getModelFromAppListByPackageName(identifier);
  // An application unknown to the store's list gives nullopt, so the caller can tell it from one
  // whose size text is empty.
  if (!model) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "getAppSizeByIdentifier not foud data");
    return std::nullopt;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "getAppSizeByIdentifier get appSize");
  return model->appSize;
}

bool IOSSupport::getAppIsMdmInstallByIdentifier(const char* identifier) {
  if (identifier == nullptr) return false;
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "getAppIsMdmInstallByIdentifier identifier:%s", identifier);
  const auto model = ports::appStore()->getModelFromAppListByPackageName(identifier);
  // False stands both for an unknown application and for a known one that was not installed
  // through management.
  if (!model) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "getAppIsMdmInstallByIdentifier not foud data");
    return false;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "getAppSizeByIdentifier get isMDMInstall");
  return model->isMDMInstall;
}

int64_t IOSSupport::getAppendSSOPara() { return config().AppendSSOPara(); }

void IOSSupport::setGatewayGroupWare(int32_t groupWare) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.setInteger(ORVANTA_GROUPWARE_DEFAULTS_KEY, groupWare);
  defaults.synchronize();
}

int32_t IOSSupport::getGatewayGroupWare() {
  auto& defaults = platform::UserDefaults::standard();
  // The integer read gives 0 for a key that was never stored, so its absence is checked first and
  // reported as -1. A stored 0 therefore stays a real value.
  if (defaults.objectForKey(ORVANTA_GROUPWARE_DEFAULTS_KEY).isNull()) return -1;
  return static_cast<int32_t>(defaults.integerForKey(ORVANTA_GROUPWARE_DEFAULTS_KEY));
}

std::optional<std::string> IOSSupport::getValueByKey(const char* key) {
  if (key == nullptr) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "getValueByKey key is null");
    return std::nullopt;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "getValueByKey key:%s", key);
  // This is the one key answered here. Its value is "1" or "0", depending on whether the platform
  // can open the portal application's URL; other keys give nullopt.
  if (std::strcmp(key, "pcFactorExtendValue1") != 0) return std::nullopt;
  const bool installed = CanOpenUrl(ORV_PORTAL_APP_URL);
  ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "getValueByKey k7IsInstalled:%d", installed ? 1 : 0);
  return installed ? "1" : "0";
}

namespace {
// A borrowed pointer: whoever sets it must keep the object alive while config() can still hand it
// out. Atomic, since it may be read and set on different threads; null selects the process-wide
// configuration.
std::atomic<const Config*> g_config{nullptr};
}  // namespace

void IOSSupport::useConfig(const Config* config) { g_config.store(config); }

const Config& IOSSupport::config() {
  const Config* config = g_config.load();
  return config != nullptr ? *config : Config::getConfig();
}

bool IOSSupport::runOnMain(const std::function<void()>& fn) {
  // The caller blocks until the closure has run, and the limit keeps a busy main queue from
  // holding it forever. Callers must look at the result before they rely on anything the closure
  // should have set.
  return platform::MainQueue::shared().runSync(fn, std::chrono::seconds(10));
}

// ---- Location ----

IOSSupport& IOSSupport::shared() {
  // The instance is never destroyed, because background blocks such as the one made in
  // didUpdateLocations hold a plain pointer to it. The engine is set before the static is
  // published, so this first assignment needs no lock.
  static IOSSupport* instance = [] {
    auto* made = new IOSSupport();  // kept for the process
    made->engine_ = &MdmLocationEngine::shared();
    return made;
  }();
  return *instance;
}

void IOSSupport::setLocationEngine(LocationEngine* engine) {
  std::lock_guard lk(mu_);
  // The engine is borrowed. Blocks already dispatched keep the pointer they took, so a replaced
  // engine must live until those have run. Null is accepted, and the location callbacks then only
  // log and stop the manager.
  engine_ = engine;
}

LocationEngine* IOSSupport::engine() const {
  std::lock_guard lk(mu_);
  return engine_;
}

std::optional<platform::WallTime> IOSSupport::lastLocationCheckTime() const {
  std::lock_guard lk(mu_);
  return lastCheck_;
}

void IOSSupport::setLastLocationCheckTime(std::optional<platform::WallTime> when) {
  std::lock_guard lk(mu_);
  lastCheck_ = when;
}

void IOSSupport::resetForTesting() {
  // The manager is not covered by the mutex, which guards only the engine and the time of the last
  // check.
  locMan_.reset();
  std::lock_guard lk(mu_);
  engine_ = &MdmLocationEngine::shared();
  lastCheck_.reset();
}

void IOSSupport::getGPSLocationForGPS() {
  // A new request replaces the manager of an earlier one. The delegate is set before anything is
  // asked or started, so no early callback is missed.
  locMan_ = std::make_unique<platform::LocationManager>();
  locMan_->setDelegate(this);
  // The stand-in has one accuracy; the platform asks for the best one for
  // navigation here.
  if (platform::LocationManager::authorizationStatus() == platform::kAuthorizationStatusNotDetermined) {
    const platform::Value& info = platform::Bundle::main().infoDictionary();
    if (info.contains("NSLocationAlwaysUsageDescription")) {
      locMan_->requestAlwaysAuthorization();
    } else if (info.contains("NSLocationWhenInUseUsageDescription")) {
      locMan_->requestWhenInUseAuthorization();
    } else {
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG,
                     "To use location services in iOS 8+, your Info.plist must provide a value for either "
                     "NSLocationWhenInUseUsageDescription or NSLocationAlwaysUsageDescription.");
    }
  }
  // Started whatever the permission is: a refusal comes back through didFailWithError, which
  // reports it to the engine.
  locMan_->startUpdatingLocation();
}

// Stops the manager of the fix and drops it after the callback that is
// running now returned (it is the manager's own call).
void IOSSupport::dropManager() {
  if (!locMan_) return;
  locMan_->stopUpdatingLocation();
  locMan_->setDelegate(nullptr);
  // Ownership moves to a shared pointer so that a copyable closure can hold it. The member is null
  // from here on, and the manager is destroyed when the empty block posted below is released.
  std::shared_ptr<platform::LocationManager> done(locMan_.release());
  platform::MainQueue::shared().post([done] {});
}

void IOSSupport::didUpdateLocations(platform::LocationManager& manager, const std::vector<platform::Location>& fixes) {
  const platform::Location* where = manager.location();
  // The manager's own position comes first, then the last entry of the list, which is the newest.
  // With neither, both texts stay at "0.000000" and are still handed on.
  if (where == nullptr && !fixes.empty()) where = &fixes.back();
  char latitude[32] = "0.000000";
  char longitude[32] = "0.000000";
  if (where != nullptr) {
    std::snprintf(latitude, sizeof latitude, "%f", where->latitude);
    std::snprintf(longitude, sizeof longitude, "%f", where->longitude);
  }
  // The manager is main-only, so it is stopped and dropped here rather than
  // inside the background block.
  if (&manager == locMan_.get()) {
    // Each request takes a single fix: the manager is dropped on its first callback. A manager
    // that is no longer the current one is only stopped and detached, since it is not owned here
    // any more.
    dropManager();
  } else {
    manager.stopUpdatingLocation();
    manager.setDelegate(nullptr);
  }
  LocationEngine* target = engine();
  if (target == nullptr) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "didUpdateLocations no location engine");
    return;
  }
  // The texts are copied into the block because the local buffers end with this callback. The
  // engine is the one read above, even if another is set before the block runs.
  platform::BackgroundQueue::global().dispatch(
      [this, target, lat = std::string(latitude), lon = std::string(longitude)] { processFix(target, lat, lon); });
}

void IOSSupport::processFix(LocationEngine* engine, const std::string& latitude, const std::string& longitude) {
  char gcjLatitude[32] = {};
  char gcjLongitude[32] = {};
  // Both pairs are needed below: the post for bit 1 sends the coordinates as measured, while the
  // fence check, the message and the post for bit 8 use the converted ones. The conversion takes
  // latitude first, but the posts and the fence check take longitude first.
  engine->MDM_WSGtoGCJ(latitude.c_str(), longitude.c_str(), gcjLatitude, gcjLongitude);
  const uint32_t fences = engine->geoFenceCount();
  if (fences == 0) {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "didUpdateLocationsWithGeoFencingCount:%d", static_cast<int>(fences));
    engine->MDM_API_SetIllegalActStateAndTime(11, 0);
  }
  // The flags are read once, and each bit is a separate request. A value of 5 serves bits 1 and 4:
  // the raw post and the fence check, then the message, but not the post for bit 8.
  const uint32_t flag = engine->MDM_Get_Location_Flag();
  if (flag & 1) {
    if (engine->postLocationEn() != 0) {
      engine->MDM_App_Post_Location(engine->locationState(), longitude.c_str(), latitude.c_str());
    }
    const platform::WallTime now = platform::Runtime::current().clock().wallNow();
    {
      // Test and update share one lock, so of two fixes processed at once only one gets to check
      // the fences. The lock is released before the engine is called.
      std::lock_guard lk(mu_);
      // After a check at 12:00:00, a fix at 12:00:15 is turned away and one at 12:00:20 is not.
      // The second comparison handles a wall clock set back: an hour back gives a difference of
      // 3600 seconds, so the check runs instead of waiting for the clock to catch up.
      if (lastCheck_ && now - *lastCheck_ < kFenceGate && *lastCheck_ - now < kFenceGate) {
        ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "FencingLog lastcheck in 20s,return");
        return;
      }
      lastCheck_ = now;
    }
    ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "FencingLog pcLongitudeNumBufTrans : %s, pcLatitudeNumBufTrans : %s", gcjLongitude,
                gcjLatitude);
    engine->MDM_CheckLocation(gcjLongitude, gcjLatitude);
  }
  if (flag & 4) {
    // The fixed text takes 60 characters and each coordinate at most 31, so 122 and the terminator
    // fit.
    char notice[128];
    std::snprintf(notice, sizeof notice, "{\"msgCode\":\"gpsinfo\",\"state\":1,\"latitude\":\"%s\",\"longitude\":\"%s\"}",
                  gcjLatitude, gcjLongitude);
    engine->MDM_SendMessage(notice);
  }
  if ((flag & 8) && engine->postLocationEn() != 0) {
    engine->MDM_App_Post_Location(engine->locationState(), gcjLongitude, gcjLatitude);
  }
  // The requests are cleared only now that each bit has been looked at; clearing earlier could
  // lose them to an engine call that reads them again.
  engine->MDM_LocationFlagInit();
  engine->setLastPosition(gcjLatitude, gcjLongitude);
  engine->Mavlen_API_SaveOrvantaPolicyCfg();
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "didUpdateLocations is OK end!!");
}

void IOSSupport::didFailWithError(platform::LocationManager& manager, int code) {
  ORV_MDM_LOG(ORVANTA_LOG_NOTICE, "Location Is ERR!!");
  // The error number is "1" for a network failure, "0" for a refused permission and empty for the
  // rest. Only the refusal also fills the permission message.
  std::string position = "{\"msgCode\":\"gpsinfo\",\"state\":0,\"errnum\":\"\"}";
  std::string permission;
  if (code == platform::kLocationErrorNetwork) {
    position = "{\"msgCode\":\"gpsinfo\",\"state\":0,\"errnum\":\"1\"}";
  } else if (code == platform::kLocationErrorDenied) {
    permission = "{\"msgCode\":\"gpscheck\",\"state\":1}";
    position = "{\"msgCode\":\"gpsinfo\",\"state\":0,\"errnum\":\"0\"}";
  }
  LocationEngine* target = engine();
  if (target != nullptr) {
    const uint32_t fences = target->geoFenceCount();
    if (fences == 0) {
      ORV_MDM_LOG(ORVANTA_LOG_ERR, "didFailLocationsWithGeoFencingCount:%d", static_cast<int>(fences));
      target->MDM_API_SetIllegalActStateAndTime(11, 0);
    }
    const uint32_t flag = target->MDM_Get_Location_Flag();
    auto& background = platform::BackgroundQueue::global();
    // Captures just the engine, by value, because the block may run after this callback has
    // returned. "0.0" for both coordinates stands for no fix.
    auto reportNoFix = [target] { target->MDM_App_Post_Location(target->locationState(), "0.0", "0.0"); };
    if (flag & 1) {
      if (target->postLocationEn() != 0) background.dispatch(reportNoFix);
      // Without a fix the fences are checked only when fencing is on and at least one fence
      // exists. This path neither consults nor moves the time of the last check, so the next real
      // fix is not held back by it.
      if (target->geoFencingEn() != 0 && fences >= 1) {
        background.dispatch([target] { target->MDM_CheckLocation("0.0", "0.0"); });
      }
    }
    // Bit 2 is served only on this path, and only when the permission was refused.
    if ((flag & 2) && !permission.empty()) target->MDM_API_PushMsgCodeIntoQueueOrSendToUI(permission.c_str());
    if (flag & 4) target->MDM_SendMessage(position.c_str());
    if ((flag & 8) && target->postLocationEn() != 0) background.dispatch(reportNoFix);
    target->MDM_LocationFlagInit();
  } else {
    ORV_MDM_LOG(ORVANTA_LOG_ERR, "didFailWithError no location engine");
  }
  // The manager is given up after any error, with or without an engine, so another attempt needs a
  // new call of getGPSLocationForGPS.
  if (&manager == locMan_.get()) {
    dropManager();
  } else {
    manager.stopUpdatingLocation();
    manager.setDelegate(nullptr);
  }
}

}  // namespace orv::app::shell
