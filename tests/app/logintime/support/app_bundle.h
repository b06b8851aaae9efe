// The app's resources as the runtime's bundle and a configuration of an
// empty property list with the bundle's colours, for the login-time screens
// that run over the real cores.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/kit/support/kit_fixture.h"
#include "app/shell/config.h"

namespace orv::app::test {

// Under the runtime's root `root`; the configuration is the caller's to
// hand to the shell (IOSSupport::useConfig).
inline std::unique_ptr<shell::Config> InstallAppBundle(const std::string& root) {
  const std::string bundle = root + "/bundle";
  CopyAppResources(bundle);
  const std::string dir = root + "/appconfig";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/config.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n";
  std::filesystem::copy_file(bundle + "/colors.config", dir + "/colors.config",
                             std::filesystem::copy_options::overwrite_existing);
  return std::make_unique<shell::Config>(dir);
}

}  // namespace orv::app::test
