// Images of the SDK's own resource bundle "orvantasdkBundle.bundle" in the
// application's main bundle. Nothing is cached: every call reads the file.
//
// Owner: any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/image.h"

namespace orv::sdk {

// `name` with its extension ("back_off.png"); null when the bundle or the
// file is missing.
std::shared_ptr<platform::ui::Image> imageLoginBundleNamed(const std::string& name);
// Only the last path component counts: it is looked up as above.
std::shared_ptr<platform::ui::Image> imageLoginBundleWithContentsOfFile(const std::string& path);

}  // namespace orv::sdk
