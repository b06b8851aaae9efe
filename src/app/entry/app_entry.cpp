/*
 * Brings the app up inside one process and takes it down again. A start first writes the bundle
 * folder from the options, then opens the keychain, reads the config out of that bundle, binds the
 * ports and creates the host last. The keychain, config and ports are handed to other modules
 * through process-wide setters, so only one entry should be alive at a time. Shutdown detaches
 * them again before the objects behind them are destroyed.
 */
#include "app/entry/app_entry.h"

#include <filesystem>
#include <fstream>

#include "app/entry/app_view.h"
#include "app/kit/kit_port.h"
#include "app/login/login_manager_port.h"
#include "app/logintime/logintime_ports.h"
#include "app/msgcenter/message_port.h"
#include "app/notice/notice_port.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "app/store/store_port.h"
#include "platform/sandbox.h"
#include "sdk/mdm/sdk_ui.h"
#include "sdk/ui/sdk_ui_install.h"
#include "security/deviceid/device_id.h"
#include "security/keyspace/keyspace_hooks.h"

namespace orv::app {

// The reset has to come first, since it would drop whatever was bound before it.
void bindAppPorts() {
  shell::ports::resetAll();
  bindKitPort();
  bindMessageManagerPort();
  bindLoginManagerPort();
  bindLoginTimePorts();
  bindNoticeManagerPort();
  bindAppStorePort();
  shell::ports::bindView(std::make_shared<AppView>());
  Orvanta_SDK_UI_Install();
}

namespace {

namespace fs = std::filesystem;

std::string PathOr(const std::string& given, const std::string& fallback) { return given.empty() ? fallback : given; }

// The bundle as the app ships it, pointed at the gateway. A second start
// over the same folder writes it anew.
std::string WriteAppBundle(const AppEntry::Options& o) {
  const std::string bundle = PathOr(o.bundle, platform::Sandbox::current().bundle());
  fs::create_directories(bundle);
  // The app's own resources first; the files below are this start's.
  const auto copyAll = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  // Overwriting is needed for a second start over the same folder, where copying onto an existing
  // file would otherwise throw.
  fs::copy(PathOr(o.resources, ORV_APP_RESOURCES), bundle, copyAll);
  // The SDK's bundle ships inside the app's: its keys' images, its texts.
  fs::create_directories(bundle + "/orvantasdkBundle.bundle");
  fs::copy(PathOr(o.sdkBundle, ORV_SDK_BUNDLE), bundle + "/orvantasdkBundle.bundle", copyAll);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the config is read from the bundle.
  std::ofstream(bundle + "/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>"
      << AppEntry::kIdentifier << "</string><key>CFBundleDisplayName</key><string>" << AppEntry::kDisplayName
      << "</string><key>CFBundleVersion</key><string>" << o.version
      << "</string><key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array>"
         "<string>"
      << AppEntry::kUrlScheme
      << "</string></array></dict></array>"
         "<key>NSLocationAlwaysUsageDescription</key><string>fences</string>"
         "<key>NSLocationWhenInUseUsageDescription</key><string>fences</string></dict></plist>\n";
  // Host gw and port 8443 become gw:8443. The text in o.config goes into the dict as it stands, so
  // it must consist of complete key and value elements.
  std::ofstream(bundle + "/config.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>defaultInternetAddress</key><string>"
      << o.gatewayHost << ':' << o.gatewayPort << "</string>" << o.config << "</dict></plist>\n";
  // Without the gateway's CA no connection of the launch is trusted: a
  // start that cannot place it stops here rather than fail later unclear.
  fs::copy_file(o.gatewayCa, bundle + "/MDMCheckClient.cer", fs::copy_options::overwrite_existing);
  if (o.caFolder) {
    fs::create_directories(bundle + "/ca");
    fs::copy_file(o.gatewayCa, bundle + "/ca/gateway.pem", fs::copy_options::overwrite_existing);
    // Binary mode keeps the certificate bytes unchanged on every platform. Each name is used as a
    // file name inside the ca folder.
    for (const auto& [name, bytes] : o.extraCa) std::ofstream(bundle + "/ca/" + name, std::ios::binary) << bytes;
  }
  return bundle;
}

// Starts that share a root also share the keychain folder below it; an empty root means the
// sandbox's.
platform::KeychainConfig AppKeychainConfig(const AppEntry::Options& o) {
  const std::string root = PathOr(o.root, platform::Sandbox::current().root());
  return {{AppEntry::kKeychainSeed, AppEntry::kIdentifier, {AppEntry::kKeyspaceGroup}}, root + "/machine/keychain"};
}

}  // namespace

// The bundle is written in the initializer list, so a file error leaves the constructor before any
// process-wide pointer has been set. The config must exist before it is published, and the ports
// must be bound before the host is built.
AppEntry::AppEntry(const Options& options) : bundle_(WriteAppBundle(options)), keychain_(AppKeychainConfig(options)) {
  keyspace::setKeychain(&keychain_);
  deviceid::setKeychain(&keychain_);
  config_ = std::make_unique<shell::Config>(bundle_);
  shell::IOSSupport::useConfig(config_.get());
  bindAppPorts();
  host_ = std::make_unique<shell::HeadlessHost>(*config_);
}

// Runs the start backwards. The host goes first, while its ports and config still exist, and the
// config is unpublished before it is freed. keychain_ is a member and outlives this body, so
// clearing both pointers here leaves none dangling.
AppEntry::~AppEntry() {
  host_.reset();
  shell::ports::resetAll();
  sdk::InstallSdkUi(nullptr);
  shell::IOSSupport::useConfig(nullptr);
  config_.reset();
  keyspace::setKeychain(nullptr);
  deviceid::setKeychain(nullptr);
}

}  // namespace orv::app
