#include "app/shell/headless_host.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/shell/channel.h"
#include "app/shell/vos_hooks.h"
#include "base/log/log_service.h"
#include "base/securestr/securec.h"
#include "mdm/startup/startup.h"
#include "platform/application.h"
#include "platform/location_manager.h"
#include "platform/process_hooks.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/threads.h"
#include "platform/ui/ui_context.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/facade/sdk_context.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/start/sdk_env.h"
#include "security/doclist/mavlen.h"
#include "workbench/login/session.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::app::shell {

bool copyHomePath(const std::string& documents) {
  // Cores append their file names to the home path: a path cut short or left
  // unterminated would put every core file elsewhere, so the start stops.
  if (documents.size() >= sizeof g_homePath) {
    std::memset(g_homePath, 0, sizeof g_homePath);
    std::fputs("documents path too long\n", stderr);
    platform::exitProcess(1);
    return false;
  }
  std::memset(g_homePath, 0, sizeof g_homePath);
  return memcpy_s(g_homePath, sizeof g_homePath, documents.data(), documents.size()) == 0;
}

HeadlessHost::HeadlessHost(const Config& config)
    : delegate_(std::make_shared<AppDelegate>(config)), previous_(Orvanta_Shell_Installed()) {
  // The core's network-resume mutex is a static error-checking one: nothing
  // to make here.
  if (!copyHomePath(platform::Sandbox::current().documents())) return;
  platform::Runtime::current().locationSimulator().setServicesEnabled(false);
  const ORVANTA_SHELL_FUNCS_S table = hookEntries(channelEntries());
  Orvanta_Shell_Install(&table);
  delegate_->stepTrace = [this](std::string_view name) {
    std::lock_guard lk(traceMu_);
    trace_.emplace_back(name);
  };
  platform::Application::sharedApplication().setDelegate(delegate_.get());
}

HeadlessHost::~HeadlessHost() { stop(); }

bool HeadlessHost::launch(const platform::Value& options) {
  launched_ = true;
  return platform::Application::sharedApplication().testing().launch(options);
}

bool HeadlessHost::runForever() {
  platform::Runtime::current().mainQueue().run();
  return stop();
}

std::vector<std::string> HeadlessHost::trace() const {
  std::lock_guard lk(traceMu_);
  return trace_;
}

bool HeadlessHost::stop() {
  if (stopped_) return true;
  stopped_ = true;
  auto& app = platform::Application::sharedApplication();
  app.clearKeepAliveTimeout();
  // Keep-alive timers still running finish before the engine goes.
  bool ended = platform::Runtime::current().threads().joinGroup("app-shell", std::chrono::seconds(15)).empty();
  if (launched_) {
    // The workspace core's session threads (keep-alive, offline detector,
    // the network-resume re-login a return to the foreground starts) are
    // joined here too: left running, they outlived the host and met the
    // SDK torn down below.
    Mavlen_Session_StopThreads();
    ended = MDM_API_Shutdown() == 0 && ended;
    ended = WUIKM_CWebserver_CTXStop(10000) == 0 && ended;
    if (Orvanta_API_GetCtx() != nullptr) sdk::SDKContext::getInstance()->uninit();
    sdk::SDKContext::getInstance()->setMessageDelegate(nullptr);
    sdk::SDKContext::releaseInstance();
    sdk::NetStatusManager::releaseInstance();
    Orvanta_Service_StopLevelThread();
  }
  delegate_->stopObserving();
  // What the cores queued for main before they stopped runs first (a late
  // reply presenting the login screen), so that the tear-down ends its
  // screens too instead of leaving them made after it.
  platform::Runtime::current().mainQueue().runUntilIdle();
  // The windows go with the host, and with them the screens still up (the
  // login navigation, an alert of the login flow); their dismissals and
  // disappearances run on main before the delegate goes.
  platform::ui::UiContext::current().tearDown();
  platform::Runtime::current().mainQueue().runUntilIdle();
  app.setDelegate(nullptr);
  Orvanta_Shell_Install(&previous_);
  std::memset(g_homePath, 0, sizeof g_homePath);
  return ended;
}

}  // namespace orv::app::shell
