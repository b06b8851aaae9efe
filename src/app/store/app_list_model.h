// One app of the enterprise app store as the store manager and the store
// screens hold it: the catalogue facts of one reply item, its store state,
// the flags the client sets locally and a display fingerprint (SHA-256 over
// the fields an app row shows) that tells a fresh record from a held one.
//
// Records are shared (std::shared_ptr) and identified by address. Text
// fields hold whatever value the reply item had (a JSON null reads as
// missing); the fingerprinted setters skip a value that is the very object
// already stored (Value::isSameObject), not merely an equal one.
//
// Owner: any thread. Each record guards its fields with its own mutex; the
// getters answer copies, so the background passes and icon views may read a
// record while main replaces its fields.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/value.h"

namespace orv::app {

// The fields with a plain getter and a plain setter; then the seven whose
// setters fingerprint (their getters are plain). Fields keeps the
// declaration order.
#define ORV_APP_RECORD_FIELDS(X)                         \
  X(Value, appDownloadSize, setAppDownloadSize)          \
  X(Value, appType, setAppType)                          \
  X(Value, cfbundleurlschemes, setCfbundleurlschemes)    \
  X(Value, appDescription, setAppDescription)            \
  X(Value, descriptionImages, setDescriptionImages)      \
  X(Value, downloadSchedule, setDownloadSchedule)        \
  X(Value, iTunesStoreID, setITunesStoreID)              \
  X(std::int32_t, iconDownloadTime, setIconDownloadTime) \
  X(Value, identifier, setIdentifier)                    \
  X(Value, os, setOs)                                    \
  X(Value, osVersion, setOsVersion)                      \
  X(Value, packageURL, setPackageURL)                    \
  X(Value, state, setState)                              \
  X(bool, isSync, setIsSync)                             \
  X(Value, updateTime, setUpdateTime)                    \
  X(bool, isMDMInstall, setIsMDMInstall)                 \
  X(bool, installing, setInstalling)                     \
  X(bool, isTheThirdApp, setIsTheThirdApp)               \
  X(Value, orgNames, setOrgNames)                        \
  X(Value, appContacts, setAppContacts)                  \
  X(bool, isManager, setIsManager)                       \
  X(Value, SHA256, setSHA256)
#define ORV_APP_RECORD_SPECIAL(X)       \
  X(Value, appName, setAppName)         \
  X(Value, gateWayName, setGateWayName) \
  X(Value, oriappName, setOriappName)   \
  X(Value, appSize, setAppSize)         \
  X(Value, appVersion, setAppVersion)   \
  X(Value, iconURL, setIconURL)         \
  X(Value, gatewayIconURL, setGatewayIconURL)

class AppListModel {
 public:
  using Value = platform::Value;

  AppListModel() = default;
  AppListModel(const AppListModel&) = delete;
  AppListModel& operator=(const AppListModel&) = delete;

  // A new record from one reply item, or null for a null item.
  static std::shared_ptr<AppListModel> getModelByDictionary(const Value& item);

  // The record as log text.
  std::string description() const;
  // Recomputes SHA256 from the shown fields.
  void checkAndSetSHA256();
  // A new record with 23 of the fields taken through the setters; not
  // gateWayName, oriappName, isSync, installing or iconDownloadTime.
  std::shared_ptr<AppListModel> copyWithZone() const;

  // The fingerprinted setters.
  void setAppSize(Value value);
  void setAppName(Value value);
  void setGateWayName(Value value);
  void setIconURL(Value value);
  void setGatewayIconURL(Value value);
  void setOriappName(Value value);
  void setAppVersion(Value value);

#define ORV_APP_GETTER(Type, name, Setter) Type name() const;
  ORV_APP_RECORD_FIELDS(ORV_APP_GETTER)
  ORV_APP_RECORD_SPECIAL(ORV_APP_GETTER)
#undef ORV_APP_GETTER
#define ORV_APP_SETTER(Type, name, Setter) void Setter(Type value);
  ORV_APP_RECORD_FIELDS(ORV_APP_SETTER)
#undef ORV_APP_SETTER

 private:
  struct Fields {
    Value appDownloadSize;
    Value appName;
    Value gateWayName;
    Value oriappName;
    Value appSize;
    Value appType;
    Value appVersion;
    Value cfbundleurlschemes;
    Value appDescription;
    Value descriptionImages;
    Value downloadSchedule;
    Value iTunesStoreID;
    Value iconURL;
    std::int32_t iconDownloadTime = 0;
    Value gatewayIconURL;
    Value identifier;
    Value os;
    Value osVersion;
    Value packageURL;
    Value state;
    bool isSync = false;
    Value updateTime;
    bool isMDMInstall = false;
    bool installing = false;
    bool isTheThirdApp = false;
    Value orgNames;
    Value appContacts;
    bool isManager = false;
    Value SHA256;
  };

  // Stores `value` in `field` and fingerprints, unless it is the stored
  // object itself.
  void setFingerprinted(Value Fields::*field, const Value& value);
  void fingerprintLocked();
  Fields snapshot() const;

  mutable std::mutex mu_;
  Fields f_;
};

using AppListModelPtr = std::shared_ptr<AppListModel>;

// The text form of a field in the log and fingerprint texts: "(null)" when
// missing, a text as it is, any other value by its printed form.
std::string appFieldText(const platform::Value& value);

}  // namespace orv::app
