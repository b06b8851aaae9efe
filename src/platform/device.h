// Device facts the client reads from the platform: the vendor identifier.
//
// The vendor identifier is an upper-case UUID text, stable per machine: it is
// made once from random bytes and kept in "vendor-id" of the device folder
// ($XDG_DATA_HOME/orvanta-device, else $HOME/.local/share/orvanta-device;
// folder 0700, file 0600). Tests may set an override (an empty override makes
// the platform answer "no identifier") or point the folder elsewhere.
#pragma once

#include <optional>
#include <string>

namespace orv::platform {

class Device {
 public:
  // Empty when the identifier can be neither read nor made.
  static std::string vendorId();

  // Test hooks. The override wins over the stored identifier while set.
  static void setVendorIdOverride(std::optional<std::string> id);
  // Empty: back to the default folder.
  static void setFolder(std::string folder);
};

}  // namespace orv::platform
