// Screens of the settings and device-management screens the notices open,
// and the secure browser's screen the web apps open in, reached through
// ports so that those screens can be bound later. Until then each is a
// recording default screen of this component.
//
// Owner: main. The port objects are replaced by bindDeviceScreens and
// bindBrowserScreens (any thread; a mutex guards each slot).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_screens.h"
#include "app/shell/cookie_keeper.h"
#include "app/shell/ports.h"
#include "platform/value.h"

namespace orv::app::notice_ports {

namespace ui = platform::ui;

// The list of offending applications: required ones not installed
// ("white") or forbidden ones installed ("black"). The default shows the
// back button when asked and dismisses itself on it or when its list is
// emptied; every dismissal acknowledges the outstanding notice with "99".
class BlackAndWhiteList : public BaseViewController {
 public:
  void setItemList(platform::Value items);
  const platform::Value& itemList() const { return itemList_; }
  void setCheckState(std::string state) { checkState_ = std::move(state); }
  const std::string& checkState() const { return checkState_; }
  void setShowBackButton(bool show) { showBackButton_ = show; }
  bool showBackButton() const { return showBackButton_; }

  void viewDidLoad() override;
  // The back button's action: dismissal, then the acknowledgement.
  void back();

 private:
  void dismissAndAcknowledge();

  platform::Value itemList_;
  std::string checkState_;
  bool showBackButton_ = false;
  bool dismissing_ = false;
};

class DeviceScreens {
 public:
  virtual ~DeviceScreens() = default;
  // A new application-list screen (blackAndWhiteViewController init).
  virtual std::shared_ptr<BlackAndWhiteList> blackAndWhiteViewController();
  // A new feedback form (BugPostViewController init); the default is a
  // plain screen.
  virtual std::shared_ptr<ui::ViewController> BugPostViewController();
  shell::ports::Recorder& recorder() { return recorder_; }

 private:
  shell::ports::Recorder recorder_;
};

// The bound screens, or the recording defaults (null unbinds).
void bindDeviceScreens(std::shared_ptr<DeviceScreens> screens);
std::shared_ptr<DeviceScreens> deviceScreens();

// Told when a browser screen has closed, with its close type.
class SecWebScreenDelegate {
 public:
  virtual ~SecWebScreenDelegate() = default;
  virtual void webAppDidFinishClose(long type) = 0;
};

// The secure browser's screen for one web application. The default shows
// nothing of the page: it keeps what it was given, and closing it with
// dismissSecWebViewConttroller dismisses it as it was shown (close type 1),
// then tells the delegate.
class SecWebScreen : public BaseViewController {
 public:
  SecWebScreen(std::string url, std::string topTitle, bool ssoFlag);
  const std::string& url() const { return url_; }
  const std::string& topTitle() const { return topTitle_; }
  bool ssoFlag() const { return ssoFlag_; }

  virtual void setURLBarHidden(bool hidden) { urlBarHidden_ = hidden; }
  bool urlBarHidden() const { return urlBarHidden_; }
  // The messenger share id; true when accepted.
  virtual bool registerShareToWeChatAppID(const std::string& appId);
  const std::optional<std::string>& shareAppId() const { return shareAppId_; }
  // The host of shared links; nil or empty is refused.
  virtual bool setSharePlatformDomain(const std::optional<std::string>& domain);
  const std::optional<std::string>& sharePlatformDomain() const { return shareDomain_; }
  virtual void dismissSecWebViewConttroller();

  std::weak_ptr<SecWebScreenDelegate> delegate;

 protected:
  // The delegate told once per close.
  void didClose(long type);

 private:
  std::string url_;
  std::string topTitle_;
  bool ssoFlag_ = false;
  bool urlBarHidden_ = false;
  std::optional<std::string> shareAppId_;
  std::optional<std::string> shareDomain_;
  bool closing_ = false;
};

class BrowserScreens {
 public:
  virtual ~BrowserScreens() = default;
  // SecWebViewController initWithURL:topTitle:ssoFlag:.
  virtual std::shared_ptr<SecWebScreen> makeSecWebViewController(const std::string& url, const std::string& title,
                                                                 bool ssoFlag);
  // OrvantaWebView setSSOCallback: the object every secure web view asks
  // for single sign-on.
  virtual void setSSOCallback(shell::K7CookieManager& keeper);
  shell::ports::Recorder& recorder() { return recorder_; }

 private:
  shell::ports::Recorder recorder_;
};

void bindBrowserScreens(std::shared_ptr<BrowserScreens> screens);
std::shared_ptr<BrowserScreens> browserScreens();

}  // namespace orv::app::notice_ports
