// Device facts the client reads from the platform: idiom, screen, names,
// system version, preferred languages and the vendor identifier.
//
// A Device belongs to a Runtime and answers from its DeviceProfile (presets:
// phone, small phone, pad, simulator); its vendor identifier is the
// profile's override, else "vendor-id" in the sandbox's machine folder, made
// once and stable.
//
// The static vendorId() below is the process-wide form the key-space code
// has used from the start; it keeps its own folder and override:
//
// The vendor identifier is an upper-case UUID text, stable per machine: it is
// made once from random bytes and kept in "vendor-id" of the device folder
// ($XDG_DATA_HOME/orvanta-device, else $HOME/.local/share/orvanta-device;
// folder 0700, file 0600). Tests may set an override (an empty override makes
// the platform answer "no identifier") or point the folder elsewhere.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

enum class Idiom { kPhone = 0, kPad = 1 };

// The physical orientation the device reports (not the interface's).
enum class DeviceOrientation : int {
  kUnknown = 0,
  kPortrait = 1,
  kPortraitUpsideDown = 2,
  kLandscapeLeft = 3,
  kLandscapeRight = 4,
  kFaceUp = 5,
  kFaceDown = 6,
};
// Posted on the reporting thread when the device reports an orientation
// (object: the device).
inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

struct DeviceProfile {
  Idiom idiom = Idiom::kPhone;
  double screenWidth = 375;  // points
  double screenHeight = 667;
  double scale = 2;
  std::string name = "Test Phone";
  std::string model = "Phone";
  std::string localizedModel = "Phone";
  std::string systemName = "PhoneOS";
  std::string systemVersion = "10.3";
  // The hardware-model text (e.g. "iPhone7,2"); by default the host's uname
  // machine field, as the SDK's tracker reads it.
  std::string machine = hostMachine();
  std::vector<std::string> preferredLanguages{"en"};
  std::optional<std::string> vendorId;  // override; empty text: no identifier
  bool simulator = false;
  // Whether the process may create processes; a confined app may not.
  bool canCreateProcesses = false;
  // The data-network type the status bar shows on the cellular network.
  int cellularDataNetworkType = 4;
  // The language of the keyboard the user has chosen (a text field's input
  // mode answers it as its primary language).
  std::string keyboardLanguage = "en-US";
  // Whether a mail account is set up (the mail composer can send).
  bool mailAccount = true;

  static DeviceProfile phone() { return {}; }
  static std::string hostMachine();
  static DeviceProfile smallPhone();
  static DeviceProfile pad();
  static DeviceProfile simulatorPhone();
};

class Device {
 public:
  Device(DeviceProfile profile, std::string machineFolder);
  // The installed runtime's device.
  static Device& current();

  const DeviceProfile& profile() const { return profile_; }
  Idiom userInterfaceIdiom() const { return profile_.idiom; }
  const std::string& systemVersion() const { return profile_.systemVersion; }
  const std::vector<std::string>& preferredLanguages() const { return profile_.preferredLanguages; }
  // Empty when the identifier can be neither read nor made.
  std::string identifierForVendor() const;
  // Unknown until the device's first report.
  DeviceOrientation orientation() const { return static_cast<DeviceOrientation>(orientation_.load()); }
  // Test hook: the device reports `o` (stored, then the notification).
  void reportOrientation(DeviceOrientation o);
  // The active keyboard's language: the profile's until the user switches.
  std::string keyboardLanguage() const;
  // Test hook: the user switches the keyboard.
  void setKeyboardLanguage(std::string language);

  // Empty when the identifier can be neither read nor made.
  static std::string vendorId();

  // Test hooks. The override wins over the stored identifier while set.
  static void setVendorIdOverride(std::optional<std::string> id);
  // Empty: back to the default folder.
  static void setFolder(std::string folder);

 private:
  DeviceProfile profile_;
  std::string machineFolder_;
  mutable std::mutex mu_;  // one reader or maker of the stored identifier at a time
  std::atomic<int> orientation_{0};
  mutable std::mutex keyboardMu_;  // the keyboard language
  std::string keyboardLanguage_;
};

}  // namespace orv::platform
