// The app record: its setters, the display fingerprint, making a record
// from a reply item, the copy and the log text.
#include "app/store/app_list_model.h"

#include <cstdio>

#include "app/store/store_values.h"
#include "platform/text.h"

namespace orv::app {
namespace {

using platform::Value;

// The platform's truth value of a reply flag: a text by its leading
// characters, a number when not zero; anything else (missing included) NO.
bool flagOf(const Value& v) {
  // The text test comes first, so a flag sent as text is judged by its characters and does not
  // reach the numeric test.
  if (v.type() == Value::Type::kString) return platform::boolValue(v.asString());
  if (v.isNumber()) return v.asDouble() != 0.0;
  return false;
}

// "%.2f" of the value read as a 32-bit float: a text's leading decimal
// number, a number's value, 0 for anything else.
Value normalisedSize(const Value& v) {
  // Starting at 0 makes a missing value, a list or a dictionary come out as "0.00". A text such as
  // "12.5 MB" gives 12.5 and so "12.50".
  float size = 0.0f;
  if (v.type() == Value::Type::kString) {
    size = platform::floatValue(v.asString());
  } else if (v.isNumber()) {
    size = static_cast<float>(v.asDouble());
  }
  // The longest finite float has 39 digits before the point. With a sign, the point, two decimals
  // and the terminator that is 44 characters, so 64 always hold the text uncut.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(size));
  return Value(std::string(text));
}

}  // namespace

std::string appFieldText(const Value& value) {
  // A missing field and a field holding the text "(null)" give the same output, so the fingerprint
  // cannot tell them apart.
  if (value.isNull()) return "(null)";
  if (value.type() == Value::Type::kString) return value.asString();
  return value.description();
}

// The return value is copied while the lock is still held, so a caller gets a whole value even
// when another thread is replacing the field.
#define ORV_APP_GETTER(Type, name, Setter) \
  Type AppListModel::name() const {        \
    std::lock_guard lock(mu_);             \
    return f_.name;                        \
  }
// Getters are made for both field lists, but setters only for the first. A field added to the
// second list needs its setter written by hand below, and a field in either list needs a member in
// Fields.
ORV_APP_RECORD_FIELDS(ORV_APP_GETTER)
ORV_APP_RECORD_SPECIAL(ORV_APP_GETTER)
#undef ORV_APP_GETTER
#define ORV_APP_SETTER(Type, name, Setter) \
  void AppListModel::Setter(Type value) {  \
    std::lock_guard lock(mu_);             \
    f_.name = std::move(value);            \
  }
ORV_APP_RECORD_FIELDS(ORV_APP_SETTER)
#undef ORV_APP_SETTER

AppListModel::Fields AppListModel::snapshot() const {
  // One lock covers the whole copy, so its callers see fields that belong together, which separate
  // getter calls could not promise.
  std::lock_guard lock(mu_);
  return f_;
}

// The caller must hold mu_. The fields are read directly because the getters lock the same
// non-recursive mutex. The labels and their order are part of the hashed text, so changing either
// changes every fingerprint.
void AppListModel::fingerprintLocked() {
  const std::string text = "appname:" + appFieldText(f_.appName) + "|orgNames:" + appFieldText(f_.orgNames) +
                           "|gateWayName:" + appFieldText(f_.gateWayName) + "|iconURL:" + appFieldText(f_.iconURL) +
                           "|gatewayIconURL:" + appFieldText(f_.gatewayIconURL) +
                           "|appSize:" + appFieldText(f_.appSize) + "|appVersion:" + appFieldText(f_.appVersion) +
                           "|appState:" + appFieldText(f_.state);
  f_.SHA256 = Value(storeSha256Hex(text));
}

void AppListModel::checkAndSetSHA256() {
  std::lock_guard lock(mu_);
  fingerprintLocked();
}

// The field and its new fingerprint are written under one lock, so no reader sees the new value
// beside the old digest.
void AppListModel::setFingerprinted(Value Fields::*field, const Value& value) {
  std::lock_guard lock(mu_);
  if (value.isSameObject(f_.*field)) return;
  f_.*field = value;
  fingerprintLocked();
}

void AppListModel::setAppSize(Value value) {
  std::lock_guard lock(mu_);
  // The argument is compared with the stored two-decimal text, not with the raw value it came
  // from, so passing the same raw size again formats and hashes it again.
  if (value.isSameObject(f_.appSize)) return;
  f_.appSize = normalisedSize(value);
  fingerprintLocked();
}
void AppListModel::setAppName(Value value) { setFingerprinted(&Fields::appName, value); }
void AppListModel::setGateWayName(Value value) { setFingerprinted(&Fields::gateWayName, value); }
void AppListModel::setIconURL(Value value) { setFingerprinted(&Fields::iconURL, value); }
void AppListModel::setGatewayIconURL(Value value) { setFingerprinted(&Fields::gatewayIconURL, value); }
// oriappName is not in the hashed text. The digest is still recomputed here, from whatever the
// hashed fields hold at that moment.
void AppListModel::setOriappName(Value value) { setFingerprinted(&Fields::oriappName, value); }
void AppListModel::setAppVersion(Value value) { setFingerprinted(&Fields::appVersion, value); }

std::shared_ptr<AppListModel> AppListModel::getModelByDictionary(const Value& item) {
  if (item.isNull()) return nullptr;
  auto m = std::make_shared<AppListModel>();
  // The name has to be stored before oriappName, whose fallback reads it back from the record.
  m->setAppName(item["appName"]);
  // A present key with a JSON null reads as missing, so the name stands in.
  m->setOriappName(item["oriappName"].isNull() ? m->appName() : item["oriappName"]);
  m->setAppVersion(item["appVersion"]);
  m->setAppType(item["appType"]);
  m->setAppSize(item["appSize"]);
  m->setIdentifier(item["identifier"]);
  m->setPackageURL(item["packageURL"]);
  m->setState(item["state"]);
  m->setIsSync(flagOf(item["isSync"]));
  // The default applies only when the reply gave no state; an empty text is not null and stays as
  // it is.
  if (m->state().isNull()) m->setState(Value("caninstall"));
  m->setIconURL(item["iconURL"]);
  m->setITunesStoreID(item["iTunesStoreID"]);
  m->setUpdateTime(item["updateTime"]);
  m->setOs(item["os"]);
  m->setCfbundleurlschemes(item["cfbundleurlschemes"]);
  m->setOsVersion(item["osVersion"]);
  m->setAppDownloadSize(item["appDownloadSize"]);
  m->setDownloadSchedule(item["downloadSchedule"]);
  m->setAppDescription(item["description"]);
  m->setDescriptionImages(item["descriptionImages"]);
  m->setIsMDMInstall(flagOf(item["isMDMInstall"]));
  m->setIsTheThirdApp(flagOf(item["isTheThirdApp"]));
  m->setOrgNames(item["orgNames"]);
  m->setAppContacts(item["appContacts"]);
  m->setIsManager(flagOf(item["isManager"]));
  // state and orgNames are hashed but have plain setters, and orgNames is stored after the last
  // fingerprinting one. Without this call the digest would miss it.
  m->checkAndSetSHA256();
  return m;
}

std::shared_ptr<AppListModel> AppListModel::copyWithZone() const {
  const Fields s = snapshot();
  auto c = std::make_shared<AppListModel>();
  c->setAppDownloadSize(s.appDownloadSize);
  c->setAppName(s.appName);
  // The size is already formatted, and formatting it again is harmless: "12.50" reads as 12.5 and
  // prints as "12.50".
  c->setAppSize(s.appSize);
  c->setAppType(s.appType);
  c->setAppVersion(s.appVersion);
  c->setCfbundleurlschemes(s.cfbundleurlschemes);
  c->setAppDescription(s.appDescription);
  c->setDescriptionImages(s.descriptionImages);
  c->setDownloadSchedule(s.downloadSchedule);
  c->setITunesStoreID(s.iTunesStoreID);
  c->setGatewayIconURL(s.gatewayIconURL);
  c->setIconURL(s.iconURL);
  c->setIdentifier(s.identifier);
  c->setOs(s.os);
  c->setOsVersion(s.osVersion);
  c->setPackageURL(s.packageURL);
  c->setState(s.state);
  c->setUpdateTime(s.updateTime);
  c->setIsMDMInstall(s.isMDMInstall);
  c->setIsTheThirdApp(s.isTheThirdApp);
  c->setOrgNames(s.orgNames);
  c->setAppContacts(s.appContacts);
  c->setIsManager(s.isManager);
  return c;
}

std::string AppListModel::description() const {
  // Working from a snapshot keeps the record unlocked while the long text is put together.
  const Fields s = snapshot();
  return "{appName:" + appFieldText(s.appName) + " appType:" + appFieldText(s.appType) +
         " identifier:" + appFieldText(s.identifier) + " state:" + appFieldText(s.state) +
         " cfbundleurlschemes:" + appFieldText(s.cfbundleurlschemes) + " packageURL:" + appFieldText(s.packageURL) +
         " iTunesStoreID:" + appFieldText(s.iTunesStoreID) + " orgNames:" + appFieldText(s.orgNames) +
         " appContacts:" + appFieldText(s.appContacts) + " isManager:" + (s.isManager ? "1" : "0") +
         " appsize:" + appFieldText(s.appSize) + " appversion:" + appFieldText(s.appVersion) +
         " isSync:" + (s.isSync ? "1" : "0") + "}";
}

}  // namespace orv::app
