// The launch, the data-isolation switch, the end of the splash and the
// keep-alive handler.
#include "app/shell/app_delegate.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/shell/channel.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/login_state.h"
#include "base/log/log_service.h"
#include "mdm/location/location.h"
#include "mdm/startup/startup.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/process_hooks.h"
#include "platform/reachability.h"
#include "platform/sandbox.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/user_defaults.h"
#include "sdk/context/ctx_state.h"
#include "sdk/watchlog/tracker_objects.h"
#include "security/doclist/mavlen.h"
#include "security/engines/engines.h"
#include "tunnel/http/http_cache.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/settings/settings.h"
#include "workbench/policy/policy.h"
#include "workbench/startup/main.h"
#include "workbench/wuikm/wuikm.h"

#ifndef ORV_BROWSER_DIRECT_HOSTS
// A build can define this as a comma-separated list of hosts; setWebAppVpnNames splits it and
// skips empty pieces.
#define ORV_BROWSER_DIRECT_HOSTS ""
#endif

namespace orv::app::shell {

namespace {

// The guard goes in once per process: a second exchange would undo it.
std::atomic<bool> g_copyGuardInstalled{false};

// The SDK's log sink type answers int; the core's answers its length.
int WriteLogSink(const char* text, uint32_t length, uint32_t level) {
  return static_cast<int>(Orvanta_WriteLogCallback(text, length, level));
}

// The pieces of `text` between the separators, empty ones included.
std::vector<std::string> SplitText(std::string_view text, char at) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The test is <= so that a separator at the end still yields its empty last piece: "a;" gives
  // "a" and "", while "a;;b" gives "a", "" and "b".
  while (start <= text.size()) {
    const std::size_t end = text.find(at, start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    out.emplace_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Only a real string counts. A number 1 reads as an empty text here, not as "1", which matters to
// the comparisons made with the result.
std::string TextOf(const platform::Value& v) { return v.type() == platform::Value::Type::kString ? v.asString() : std::string(); }

}  // namespace

AppDelegate::AppDelegate(const Config& config) : config_(config) {
  backgroundLocationTimer = [] { MDM_Locataion_Timer_ForIOSBACK(); };
}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::copyGuardInstalled() { return g_copyGuardInstalled.load(); }

void AppDelegate::step(std::string_view name) {
  if (stepTrace) stepTrace(name);
}

// The observer blocks set up at launch hold a raw this, so this has to run while the object is
// still alive.
void AppDelegate::stopObserving() {
  lifeObservers_.clear();
  platform::NotificationCenter::defaultCenter().removeObserver(this, kCleanAllFilesTag);
  platform::NotificationCenter::defaultCenter().removeObserver(this, "mdm/IOSLogout");
  platform::MainQueue::shared().cancelAll(this);
  isolationObservers_.clear();
  safeCheckObservers_.clear();
  // Moved out under the lock but destroyed at the end of the method, so that the unregistering
  // does not run with deviceIdMu_ held. The launch likewise adds the observer before it takes the
  // lock.
  platform::Registration deviceId;
  {
    std::lock_guard lk(deviceIdMu_);
    deviceId = std::move(deviceIdObserver_);
  }
}

// Brings the app up in one fixed sequence: log and options first, then the SDK, the core, the
// views and window, and finally the observers and the keep-alive. Each stage is announced through
// step before it runs, so the last name traced shows where a launch stopped. Later stages use
// handles and options made by earlier ones, so moving one needs a check of what it reads.
bool AppDelegate::didFinishLaunchingWithOptions(platform::Application& app, const platform::Value& options) {
  const auto view = ports::view();
  const auto flow = ports::loginFlow();

  step("installCrashCapture");
  ports::notices()->installUncaughtExceptionHandler();

  step("clearLoginingByUserNameAndSuffix");
  isLoginingByUserNameAndSuffix = false;

  step("removeAppListFile");
  removeAppListFile();

  step("setIsLoginFlow");
  flow->observedState()->setIsLoginFlow(true);

  step("startLogService");
  // The core's path buffers hold 512 bytes.
  const std::string logDir = (std::string(g_homePath) + "/Orvanta/log").substr(0, 511);
  // 511 characters and the closing zero fill those 512 bytes exactly; a longer path is cut.
  Orvanta_Service_Init(logDir.c_str(), nullptr);
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "orvantainit begin\n");

  // atof stops at the second dot, so "13.5.1" reads as 13.5; text without a leading number gives 0
  // and takes the paths for old systems.
  const double system = std::atof(platform::Device::current().systemVersion().c_str());
  step("swipeBack");
  if (system >= 7.0) view->enableSwipeBack(1);

  step("logLevelAndSink");
  Orvanta_API_SetLoglevel(4);
  Orvanta_API_SetLogCallBack(WriteLogSink);

  step("readLastUser");
  const char* last = Orvanta_GetOldUsername();
  std::optional<std::string> lastUser;
  if (last != nullptr && platform::isValidUtf8(last)) lastUser = std::string(last);

  step("workPath");
  // "~/Documents/Orvanta" against the sandbox's Documents.
  const std::string workPath = platform::Sandbox::current().documents() + "/Orvanta";

  step("netStatusDelegate");
  sdk::NetStatusManager::getInstance()->initWithDelegate(shared_from_this());

  step("taskTodoManager");
  installLoginNavigationHooks();
  ports::kit()->createTaskTodoManager();

  step("launchDictionary");
  platform::Value launch;
  std::optional<std::string> launchUser;
  if (!options.isNull()) {
    if (auto d = setOrvantaBylaunchOptions(options); d && !d->isNull()) {
      launch = *d;
      if (launch.contains("username")) launchUser = TextOf(launch["username"]);
      // All three are required: the page "login", a username and a domain. A launch with only a
      // username still passes that name on to the SDK options.
      if (TextOf(launch["pagename"]) == "login" && launch.contains("username") && launch.contains("domain")) {
        isLoginingByUserNameAndSuffix = true;
      }
    }
  }

  step("logSslVerifyPeer");
  const std::int64_t verifyPeer = config_.sslVerifyPeer();
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "gateWay CertVerify sslVerifyPeer: %d", static_cast<int>(verifyPeer));

  step("sdkOptions");
  auto option = sdk::SDKContextOption::init();
  if (config_.needGetTheUnifiedAccount() != 0) option->enableUnifiedAccount = true;
  option->externalCertAccessGroupManager = true;
  option->lockWhenInit = true;
  const std::string group = TextOf(config_.keychainAccessGroupName());
  // The group is set only for mode 2 and a non-empty name, and then in both places, the SDK option
  // and the key wrapper, so that the two agree.
  if (config_.keychainCertAuth() == 2 && !group.empty()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "SDKContextOption get accessGroupName:%s", group.c_str());
    option->externalCertAccessGroup = group;
    OrvantaSecKeyWrapper::setAccessGroup(group);
  }
  option->workPath = workPath;
  // The launch's name goes before the stored one: with "u1" from the launch and "u2" from the last
  // run, the SDK gets "u1". With neither, userName stays as init left it.
  if (launchUser) {
    option->userName = *launchUser;
  } else if (lastUser) {
    option->userName = *lastUser;
  }
  // Certificates have to be in the option before initWith receives it below.
  if (verifyPeer == 1) option = addCertFileWith(option);
  sdkOptions_ = option;

  step("sdkInit");
  sdk::SDKContext::getInstance()->initWith(option);

  step("trackerUserInfo");
  sdk::Tracker::shouldGetUserInfo(config_.shouldGetUserInfo());

  step("messageDelegate");
  sdk::SDKContext::getInstance()->setMessageDelegate(shared_from_this());

  step("coreSslVerifyPeer");
  Mavlen_API_SetSSLVerifyPeer(static_cast<uint32_t>(verifyPeer));

  step("coreStart");
  Orvanta_API_InitCleanList();
  WUIKM_CWebserver_CTXInit();
  Mavlen_Main_Init();
  Curl_Cache_CTXInit();
  // Set only after the four core calls above. Third-party data kept from the launch is handed over
  // now and then cleared, so it is handled once.
  coreStarted_ = true;
  if (launchThirdPartInfo_) {
    handThirdPartInfo(*launchThirdPartInfo_);
    launchThirdPartInfo_.reset();
  }

  step("deviceIdObserver");
  {
    // The observer is in place before the direct check below, so a change between the two is not
    // missed. The null pointer there stands for a check without a notification.
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kUserDefaultsDidChangeNotification, nullptr,
        [this](const platform::Notification& n) { CheckAndSaveDeviceID(&n); }, this);
    std::lock_guard lk(deviceIdMu_);
    deviceIdObserver_ = std::move(observer);
  }
  CheckAndSaveDeviceID(nullptr);

  step("mdmInit");
  MDM_API_IOSInit();

  step("messageManager");
  ports::messages()->createMessageManager();

  step("dataInit");
  dataInit(launch);

  step("webAppVpnNames");
  setWebAppVpnNames();

  step("webViewAppName");
  if (config_.nolvexITVersion() == 1) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "nolvexITVersion setAppName");
    ports::browser()->setAppName("Orvanta");
  }

  step("rootViewController");
  rootViewController_ = view->makeRootViewController();
  view->setDefaultPath(rootViewController_, kPageWorkShop);

  step("sideMenu");
  // The block keeps the root; the view port keeps the block.
  const Handle root = rootViewController_;
  sideMenu_ = view->makeSideMenu([root](const std::string& path) {
    ports::view()->selectViewControllerByPath(root, path, false);
  });

  step("sideContainer");
  sideViewController = view->makeSideContainer(rootViewController_);

  step("pushLaunch");
  // A push launch goes either to its "openUrl" or, without one, to a page chosen from defaultApps:
  // an entry for the notification page with "show" true makes that page the default path, with
  // false the workshop. With several such entries the last one decides.
  const platform::Value& push = options[platform::kLaunchOptionsRemoteNotificationKey];
  if (push.contains("aps")) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "appDelegate_didFinish_gotoMessage");
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "zero--launchOptions=%s", options.description().c_str());
    if (push.contains("openUrl")) {
      pushMessageOpenUrl(push["openUrl"]);
    } else if (config_.defaultApps().type() == platform::Value::Type::kArray) {
      for (const auto& entry : config_.defaultApps().asArray()) {
        if (TextOf(entry["path"]) != kPageNotification) continue;
        view->setDefaultPath(rootViewController_, entry["show"].asBool() ? kPageNotification : kPageWorkShop);
      }
    }
  }

  step("linkSideMenu");
  view->linkSideMenu(sideViewController, sideMenu_, rootViewController_);

  step("window");
  window = view->makeKeyAndVisibleWindow(sideViewController);

  step("hintCenterAndNoticeRoot");
  view->hintCenterResignKeyWindow(window);
  ports::notices()->setRootViewController(sideViewController);

  step("pushRegistration");
  // Badge, sound and alert: from 8.0 as user-notification settings, then
  // the remote registration; before 8.0 the remote registration carries
  // the types itself.
  if (system >= 8.0) app.registerUserNotificationSettings(7);
  app.registerForRemoteNotifications();

  step("splash");
  loadAnimation = view->beginSplash();

  step("observers");
  auto& center = platform::NotificationCenter::defaultCenter();
  lifeObservers_.push_back(center.addObserver(
      kStopBeginAnimationNotification, nullptr, [this](const platform::Notification&) { stopTheBeginAnimation(); },
      this));
  lifeObservers_.push_back(center.addObserver(
      platform::kReachabilityChangedNotification, nullptr,
      [this](const platform::Notification& n) { reachabilityChangedApp(n); }, this));
  lifeObservers_.push_back(center.addObserver(
      kGestureLockCommandNotification, nullptr,
      [this](const platform::Notification&) { showGestureLockWhenRecivedCmd(); }, this));

  step("alertRegistry");
  g_createdAlertView.clear();
  g_alertViewkey = 0;

  step("dataIsolation");
  getDataIsolationEn();

  step("keepAlive");
  app.setKeepAliveTimeout(kKeepAliveSeconds, [this] { keepAliveHandler(); });

  step("workspaceConsentTask");
  // The consent may show an alert: a pass that runs the task off main
  // hands it to main.
  ports::kit()->runTask([&main = platform::MainQueue::shared()] {
    auto ask = [] { ports::notices()->enterTheWorkSpaceToFlipFrame(); };
    if (main.isMainThread()) {
      ask();
    } else {
      main.post(ask);
    }
  });

  step("returnYes");
  return true;
}

// Adds each readable text file in the bundle's "ca" folder to the option. A missing folder is no
// error: names stays empty and the option comes back unchanged.
std::shared_ptr<sdk::SDKContextOption> AppDelegate::addCertFileWith(std::shared_ptr<sdk::SDKContextOption> option) {
  const std::string folder = platform::Bundle::main().bundlePath() + "/ca";
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms report a failure without throwing; an error ends the loop and keeps the
  // names found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "gateWayCertVerify cers count: %d", static_cast<int>(names.size()));
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (f != nullptr) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      // The error state must be read before fclose. Setting f to null afterwards marks the failure
      // for the test below; the file is already closed by then.
      const bool failed = std::ferror(f) != 0;
      std::fclose(f);
      if (failed) f = nullptr;
    }
    // A folder entry that is not readable UTF-8 text is no certificate.
    if (f == nullptr || !platform::isValidUtf8(text)) {
      ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "gateWayCertVerify skip %s: not readable text", name.c_str());
      continue;
    }
    // The content read above serves only as a check; the option gets the path. A binary DER
    // certificate, which typically begins with the bytes 30 82 in hex, is not valid UTF-8 and does
    // not get here.
    option->addCertFromFile(path);
  }
  return option;
}

void AppDelegate::removeAppListFile() {
  const std::string path = platform::Sandbox::current().documents() + "/Orvanta/Icon/applist";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link is found too, and remove_all then
  // removes the link, not its target. Errors are left in ec and ignored, so the launch goes on.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) std::filesystem::remove_all(path, ec);
}

void AppDelegate::setWebAppVpnNames() {
  const auto browser = ports::browser();
  // The deployment's hosts the browser always loads without the tunnel.
  for (const auto& host : SplitText(ORV_BROWSER_DIRECT_HOSTS, ',')) {
    if (!host.empty()) browser->setExceptionAddressList(host, true);
  }
  // direct is true for hosts loaded without the tunnel. A list "a;;b" adds a and b; a value that
  // is not text adds nothing.
  const auto addList = [&](const platform::Value& list, bool direct) {
    if (list.type() != platform::Value::Type::kString) return;
    for (const auto& piece : SplitText(list.asString(), ';')) {
      // The browser ignores blank pieces.
      if (piece.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      browser->setExceptionAddressList(piece, direct);
    }
  };
  addList(config_.webAppIntranetBlackList(), true);
  addList(config_.webAppAddressWhiteList(), false);
}

// Runs again by itself until the setting is known: while it is missing or empty, an observer waits
// for the login settings to be read and calls this method anew. "1" and "0" both end that waiting.
// Another text changes nothing, and "0" does not take out a guard already installed.
void AppDelegate::getDataIsolationEn() {
  const platform::Value value = ports::loginFlow()->getSettingWithKey("DataIsolationEn", {});
  const std::string text = TextOf(value);
  if (text == "1") {
    isolationObservers_.clear();
    if (!g_copyGuardInstalled.exchange(true)) ports::view()->installCopyGuard();
  } else if (value.isNull() || text.empty()) {
    isolationObservers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        kLoginSettingReadNotification, nullptr, [this](const platform::Notification&) { getDataIsolationEn(); },
        this));
  } else if (text == "0") {
    isolationObservers_.clear();
  }
}

void AppDelegate::stopTheBeginAnimation() {
  // Zero means no splash is running. The handle is reset only when the view port calls back from
  // endSplash.
  if (loadAnimation == 0) return;
  ports::view()->endSplash(loadAnimation, [this] { loadAnimation = 0; });
}

void AppDelegate::keepAliveHandler() {
  platform::logLine("orvanta wake up");
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "orvanta wake up");
  // The policy is read into a local flag under its lock, which is released before the logging and
  // the thread start. One of the two settings is enough: no location posting but one geofence
  // gives true.
  bool located = false;
  {
    std::lock_guard parse(g_mtMavlenPolicyParse);
    located = g_stMavlenPolicyCfgSave.ulPostLocationEn != 0 || g_stMavlenPolicyCfgSave.ulGeoFenceNum != 0;
  }
  if (!located) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "orvanta clearKeepAliveTimeout");
    platform::Application::sharedApplication().clearKeepAliveTimeout();
    return;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "orvanta MDM_Locataion_Timer_ForIOSBACK");
  // The timer waits for the GPS and its fix runs on main: main must be free.
  if (!platform::detachThread("keepalive-location", backgroundLocationTimer, "app-shell")) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "orvanta MDM_Locataion_Timer_ForIOSBACK: no thread");
  }
}

}  // namespace orv::app::shell
