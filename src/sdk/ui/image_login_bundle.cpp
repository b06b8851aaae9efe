/*
 * Finds an image by file name in the SDK's resource bundle, giving null at the first lookup that
 * fails; the path variant reduces its argument to a name and goes the same way.
 */
#include "sdk/ui/image_login_bundle.h"

#include <optional>

#include "platform/bundle.h"

namespace orv::sdk {

std::shared_ptr<platform::ui::Image> imageLoginBundleNamed(const std::string& name) {
  const std::optional<std::string> bundlePath = platform::Bundle::main().pathForResource("orvantasdkBundle", "bundle");
  if (!bundlePath) return nullptr;
  const std::optional<platform::Bundle> bundle = platform::Bundle::atPath(*bundlePath);
  if (!bundle) return nullptr;
  const std::optional<std::string> file = bundle->pathForResource(name, "");
  if (!file) return nullptr;
  return platform::ui::Image::withContentsOfFile(*file);
}

std::shared_ptr<platform::ui::Image> imageLoginBundleWithContentsOfFile(const std::string& path) {
  // "/a/b/back_off.png" becomes "back_off.png"; a path without a slash is used whole.
  const std::size_t slash = path.find_last_of('/');
  return imageLoginBundleNamed(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace orv::sdk
