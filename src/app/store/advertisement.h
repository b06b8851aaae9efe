// One advert of the workspace home's banner: its picture file, its link and
// how a tap opens the link, made from a gateway entry (a picture the core
// unpacked into the product's "adv" folder) or from a configuration entry
// (a picture of the application bundle).
//
// Owner: main. The home and the banner share the records: the banner's
// picture check rewrites `imagePath` in place, and the home's list sees it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/value.h"

namespace orv::app {

// How a tap opens an advert's link.
enum AdvertisementOpenType : int {
  kAdvertisementOpenBySystem = 0,  // the system opens it
  kAdvertisementOpenAsWebApp = 1,  // the secure browser with single sign-on
};

class Advertisement : public platform::Value::Object {
 public:
  // The picture's full path; none for a configuration advert whose picture
  // the bundle lacks.
  std::optional<std::string> imagePath;
  // None or empty: a tap does nothing.
  std::optional<std::string> url;
  int openType = kAdvertisementOpenBySystem;

  // "Advertisement imagePath:%@ url:%@ openType:%d".
  std::string description() const override;

  // {"fileName", "url", "openType"}: the picture under the sandbox's
  // "Documents/Orvanta/adv".
  static std::shared_ptr<Advertisement> getAdvByGatewayDict(const platform::Value& dict);
  // {"advertise", "url", "openType"}: the main bundle's resource named by
  // "advertise".
  static std::shared_ptr<Advertisement> getAdvByConfigDict(const platform::Value& dict);
};

}  // namespace orv::app
