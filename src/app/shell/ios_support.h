// IOSSupport: the one object through which the cores' platform hooks reach
// the device: device and OS facts, the Wi-Fi name, archives of the log
// folder, the MDM profile check, opening URLs and apps, manifest installs,
// device-id keychain items, the workspace lock, a version comparison, and
// one-shot location fixes whose results go to the MDM engine's location
// code through LocationEngine.
//
// Owner: the class members are stateless and run on the calling thread
// (core threads for the hooks); URL opens are run on main (the platform's
// opener is main-only), inline when already there. The shared instance's
// location manager lives on main; a fix's processing runs on a background
// queue; mu_ guards the engine and the time of the last fence check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/location_manager.h"

// The intranet portal app's launch URL, probed for "pcFactorExtendValue1".
#ifndef ORV_PORTAL_APP_URL
#define ORV_PORTAL_APP_URL "orvantaportal://"
#endif

namespace orv::app::shell {

class Config;

// The MDM engine's calls the location callbacks make, and the saved-policy
// fields they read and write. The engine binds it (setLocationEngine).
class LocationEngine {
 public:
  virtual ~LocationEngine() = default;
  // WGS-84 texts to GCJ-02 texts ("%.6f") in 32-byte buffers.
  virtual void MDM_WSGtoGCJ(const char* latitude, const char* longitude, char* latitudeOut, char* longitudeOut) = 0;
  virtual void MDM_CheckLocation(const char* longitude, const char* latitude) = 0;
  virtual void MDM_App_Post_Location(uint32_t state, const char* longitude, const char* latitude) = 0;
  // The GPS request bits: 1 fence check, 2 permission notice, 4 position
  // notice, 8 location report.
  virtual uint32_t MDM_Get_Location_Flag() = 0;
  virtual uint32_t MDM_LocationFlagInit() = 0;
  virtual void MDM_SendMessage(const char* text) = 0;
  virtual uint32_t MDM_API_PushMsgCodeIntoQueueOrSendToUI(const char* text) = 0;
  virtual uint32_t MDM_API_SetIllegalActStateAndTime(uint32_t type, uint32_t yes) = 0;
  // Saved policy: the location-report switch (non-zero on), the user's
  // consent state, the geo-fencing switch and the number of fences.
  virtual uint32_t postLocationEn() = 0;
  virtual uint32_t locationState() = 0;
  virtual uint32_t geoFencingEn() = 0;
  virtual uint32_t geoFenceCount() = 0;
  // Copies the last known position (at most 31 characters each) into the
  // saved-policy record; Mavlen_API_SaveOrvantaPolicyCfg writes it.
  virtual void setLastPosition(const char* latitude, const char* longitude) = 0;
  virtual uint32_t Mavlen_API_SaveOrvantaPolicyCfg() = 0;
};

class IOSSupport : public platform::LocationManagerDelegate {
 public:
  // ---- The shared instance (IOSsupport): location fixes ----
  // Made on first use, kept for the process.
  static IOSSupport& shared();
  // The engine the callbacks reach (not owned; null: fixes are dropped). The
  // MDM engine's (MdmLocationEngine) until a test sets another.
  void setLocationEngine(LocationEngine* engine);
  // Main thread: a new manager with this object as delegate, best accuracy
  // for navigation, the permission request when still undetermined, start.
  void getGPSLocationForGPS();
  // The manager of the fix in progress (main thread), null between fixes.
  platform::LocationManager* locMan() const { return locMan_.get(); }
  std::optional<platform::WallTime> lastLocationCheckTime() const;
  void setLastLocationCheckTime(std::optional<platform::WallTime> when);
  // Drops the manager and the last check time and goes back to the MDM
  // engine's location engine (tests, before their runtime goes).
  void resetForTesting();

  void didUpdateLocations(platform::LocationManager& manager, const std::vector<platform::Location>& fixes) override;
  void didFailWithError(platform::LocationManager& manager, int code) override;

  // ---- Device and OS facts ----
  // The hardware model mapped to its name; an unlisted model as it is.
  static std::string getMachineType();
  static std::string getSystemName();
  static std::string getSystemVersion();
  static std::string getAppBundleIdentifer();
  // The current Wi-Fi network's name, if any.
  static std::optional<std::string> getSystemSSID();
  // The app's Documents folder.
  static std::string getStandDirectory();
  // Bounded copy (NUL-terminated, cut to fit) of CFBundleIdentifier.
  static void getCFBundleIdentifier(char* buffer, uint32_t length);
  static bool deviceFamilyIsPad();
  static bool deviceFamilyIsPhone();
  static bool getGPSState();
  // UTF-8, else ASCII, else the bytes as they are; nullopt for null.
  static std::optional<std::string> NSStringFromCString(const char* text);

  // ---- Archives ----
  // Documents/Orvanta/log.zip of every file of Documents/Orvanta/log.
  static bool compressLogToZip();
  // Documents/Orvanta/Orvanta_crash.zip when the log folder holds a crash
  // file; its path, else nullopt.
  static std::optional<std::string> pathOfcompressCrashAndLogToZip();

  // ---- Profile check and URLs ----
  // 0 check certificate missing, 1 trusted by a system CA, 2 otherwise.
  static int judgeCfgProfile();
  static void gotoConfigURL(const char* prefix);
  static void gotoSettingConfigURL(const char* url);
  static bool gotoURL(const char* url);
  static void DownloadAPP(const char* manifestUrl);
  static bool OpenNavigationProgram(const char* url);
  static bool getAppState(const char* url);

  // ---- Workspace control ----
  static bool wipeApplicationData();
  static bool setOrvantaLock();
  static void cleanLockScreenForUnregister();
  static void cleanAllLocalNotification();
  static bool SendMessage(const char* text);

  // ---- Keychain ----
  static bool setKeychainIdentifier(const char* identifier, const char* content);
  static bool resetKeychainItemIdentifer(const char* identifier);

  // ---- Values ----
  static int compareVersion(const char* a, const char* b);
  // The app-store model's size text, if any.
  static std::optional<std::string> getAppSizeByIdentifier(const char* identifier);
  static bool getAppIsMdmInstallByIdentifier(const char* identifier);
  static int64_t getAppendSSOPara();
  static void setGatewayGroupWare(int32_t groupWare);
  static int32_t getGatewayGroupWare();
  // Only "pcFactorExtendValue1": "1" when the portal app's URL opens, else
  // "0"; nullopt for any other key or null.
  static std::optional<std::string> getValueByKey(const char* key);

  // The bundle configuration the class reads (null: Config::getConfig()).
  static void useConfig(const Config* config);
  static const Config& config();

  // Runs `fn` on main: inline on main, else through the timed runSync
  // (10 s on the platform clock); false when main did not take it.
  static bool runOnMain(const std::function<void()>& fn);

 private:
  IOSSupport() = default;
  LocationEngine* engine() const;
  void dropManager();
  void processFix(LocationEngine* engine, const std::string& latitude, const std::string& longitude);

  std::unique_ptr<platform::LocationManager> locMan_;  // main thread
  mutable std::mutex mu_;
  LocationEngine* engine_ = nullptr;
  std::optional<platform::WallTime> lastCheck_;
};

}  // namespace orv::app::shell
