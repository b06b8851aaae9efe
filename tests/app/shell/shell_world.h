// A runtime with set device facts, a bundle (identifier, URL scheme and
// optional extra Info keys), a keychain of its own in the machine folder and
// the app shell's hooks installed into the core's table; everything put
// back at the end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/channel.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "app/shell/vos_hooks.h"
#include "platform/device.h"
#include "platform/keychain.h"
#include "platform/location_manager.h"
#include "platform/main_queue.h"
#include "platform/url_opener.h"
#include "platform/runtime.h"
#include "platform/testing/scoped_runtime.h"
#include "security/deviceid/device_id.h"
#include "workbench/shell/shell.h"

namespace orv::test {

inline constexpr const char* kAppId = "com.example.orvanta";
inline constexpr const char* kAppScheme = "orvantaapp";

inline platform::DeviceProfile PhoneProfile() {
  platform::DeviceProfile p = platform::DeviceProfile::phone();
  p.name = "Kim's phone";
  p.model = "iPhone";
  p.systemName = "iPhone OS";
  p.systemVersion = "8.1.2";
  p.machine = "iPhone7,2";
  return p;
}

inline platform::DeviceProfile PadProfile() {
  platform::DeviceProfile p = platform::DeviceProfile::pad();
  p.name = "Kim's pad";
  p.model = "iPad";
  p.systemName = "iPhone OS";
  p.systemVersion = "8.1.2";
  p.machine = "iPad4,1";
  return p;
}

class ShellWorld {
 public:
  struct Setup {
    platform::DeviceProfile device = PhoneProfile();
    bool installHooks = true;
    // The text goes unchanged into the top-level dict, after the URL types, so it has to be
    // complete key and value pairs that are already escaped for XML.
    std::string extraInfo;  // more "<key>…</key><…>" entries of Info.plist
    std::string keychainFolder;  // empty: machine/keychain of this runtime
    std::optional<std::string> systemCaFolder;

    static Setup withDevice(platform::DeviceProfile profile) {
      Setup s;
      s.device = std::move(profile);
      return s;
    }
    static Setup withoutHooks() {
      Setup s;
      s.installHooks = false;
      return s;
    }
  };

  ShellWorld() : ShellWorld(Setup{}) {}
  // The table installed before this world is copied in the initializer list, because the body
  // replaces it and the destructor needs the earlier one to put back.
  explicit ShellWorld(Setup setup)
      : rt_(platform::Runtime::Options{true, {}, setup.device, setup.systemCaFolder}), previous_(Orvanta_Shell_Installed()) {
    // An ofstream does not create missing folders, so without this step the Info.plist below would
    // silently not be written.
    std::filesystem::create_directories(rt_.root() + "/bundle");
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before the steps that follow.
    std::ofstream(rt_.root() + "/bundle/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        << kAppId
        << "</string><key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>"
        << kAppScheme << "</string></array></dict></array>" << setup.extraInfo << "</dict></plist>\n";
    const std::string folder =
        setup.keychainFolder.empty() ? rt_.root() + "/machine/keychain" : setup.keychainFolder;
    keychain_ = std::make_unique<platform::Keychain>(
        platform::KeychainConfig{{"SEED1", kAppId, {}}, folder});
    // This lends a raw pointer while keychain_ keeps the ownership, which is why the destructor
    // withdraws it before the keychain is freed.
    deviceid::setKeychain(keychain_.get());
    app::shell::ports::resetAll();
    if (setup.installHooks) {
      const ORVANTA_SHELL_FUNCS_S table = app::shell::hookEntries(app::shell::channelEntries());
      Orvanta_Shell_Install(&table);
    } else {
      Orvanta_Shell_Install(nullptr);
    }
  }
  // Queued main work runs first, while the hooks, ports and keychain it may use are still in
  // place. The shared state is reset after that, then the earlier table returns and the keychain
  // pointer is withdrawn. The members themselves go only after this body.
  ~ShellWorld() {
    rt_.main().runUntilIdle();
    app::shell::IOSSupport::shared().resetForTesting();
    app::shell::IOSSupport::useConfig(nullptr);
    app::shell::ports::resetAll();
    Orvanta_Shell_Install(&previous_);
    deviceid::setKeychain(nullptr);
  }
  // The destructor restores process-wide state, so a copy would restore it a second time.
  ShellWorld(const ShellWorld&) = delete;
  ShellWorld& operator=(const ShellWorld&) = delete;

  platform::testing::ScopedRuntime& rt() { return rt_; }
  platform::Runtime& runtime() { return rt_.runtime(); }
  platform::Keychain& keychain() { return *keychain_; }
  std::string documents() const { return rt_.root() + "/home/Documents"; }

 private:
  // Declared first so that it is destroyed last: the default keychain folder lies under its root,
  // and keychain_ must be gone before that root is.
  platform::testing::ScopedRuntime rt_;
  ORVANTA_SHELL_FUNCS_S previous_;
  std::unique_ptr<platform::Keychain> keychain_;
};

}  // namespace orv::test
