// The process entry: the one binding of every port the layers above the
// shell have built, and the application's start before its host (the
// bundle folder, the keychain, the configuration, the ports) with its end
// in reverse. Used alike by the app harness and by orvanta's app mode, so
// a test scenario starts as the program does.
//
// Owner: main (the thread bound to the installed runtime's main queue).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/config.h"
#include "app/shell/headless_host.h"
#include "platform/keychain.h"

namespace orv::app {

// Every port bound that exists: the shell's ports back to their defaults,
// then the kit's, the login service's, the login-time screens', the notice
// manager's, the View on real views (AppView) and the SDK's user interface.
// A binding added later goes here and nowhere else.
void bindAppPorts();

class AppEntry {
 public:
  // The application's identity as its bundle and keychain give it.
  static constexpr const char* kIdentifier = "com.example.orvanta";
  static constexpr const char* kUrlScheme = "orvantaapp";
  // The name the system's own texts give the app (the location question).
  static constexpr const char* kDisplayName = "Orvanta";
  static constexpr const char* kKeychainSeed = "SEED1";
  static constexpr const char* kKeyspaceGroup = "SEED1.com.example.orvanta.keyspace";

  struct Options {
    // The gateway: config.plist's "defaultInternetAddress" is HOST:PORT; its
    // CA (a PEM file) becomes the bundle's "MDMCheckClient.cer" and, with
    // caFolder, "ca/gateway.pem".
    std::string gatewayHost = "127.0.0.1";
    int gatewayPort = 0;
    std::string gatewayCa;
    // The bundle folder written; empty: the installed runtime's bundle,
    // which the main bundle's texts and images are read from.
    std::string bundle;
    // The folder whose "machine/keychain" holds the keychain; empty: the
    // installed runtime's sandbox root.
    std::string root;
    // The app's resources copied into the bundle first (artwork, texts,
    // colours); empty: resources/app of this source tree.
    std::string resources;
    // The SDK's resource bundle, copied in as "orvantasdkBundle.bundle";
    // empty: the one of this source tree.
    std::string sdkBundle;
    std::string version = "2.0.9";  // Info.plist's CFBundleVersion
    // Further config.plist entries ("<key>…</key><…>"), as written.
    std::string config;
    bool caFolder = true;
    std::vector<std::pair<std::string, std::string>> extraCa;  // more "ca/" files: name, bytes
  };

  // Writes the bundle, puts the keychain under the key space and the device
  // id, reads the configuration, binds the ports (bindAppPorts) and makes
  // the host. The host is not launched.
  explicit AppEntry(const Options& options);
  // In reverse: the host stopped and gone, the ports back to their
  // defaults, the SDK's stand-in interface, no configuration, no keychain.
  ~AppEntry();
  AppEntry(const AppEntry&) = delete;
  AppEntry& operator=(const AppEntry&) = delete;

  shell::HeadlessHost& host() { return *host_; }
  const shell::Config& config() const { return *config_; }
  const std::string& bundle() const { return bundle_; }

 private:
  std::string bundle_;
  platform::Keychain keychain_;
  std::unique_ptr<shell::Config> config_;
  std::unique_ptr<shell::HeadlessHost> host_;
};

}  // namespace orv::app
