// Recording stand-in of the SDK user interface's login side: the
// self-dismissing hint view, the SDK login screen, its navigation
// controller, the key window's root view controller that presents them, and
// alerts. The SDK user interface replaces it; until then tests read what was
// shown, in which order (one sequence over all of them) and on which thread.
//
// Owner: shown on main (the thread is recorded, not enforced); records are
// read from any thread. g_mu in the .cpp guards every record and the hint
// queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/product/login_objects.h"

namespace orv::sdk {

// The stand-ins have a namespace of their own: the user interface's real
// classes of the same names live beside them in orv::sdk. The hint's, the
// login screen's and its navigation controller's stand-ins are named through
// standin:: only: the real ones are behind the interface of sdk_ui.h.
namespace standin {

class OrvantaHintView {
 public:
  struct Shown {
    std::string text;
    double delay = 0;  // seconds
    uint64_t seq = 0;
    bool onMain = false;
  };
  // Nil does nothing; otherwise the hint shows when the one before it was
  // dismissed (arrival order) and dismisses itself `delay` seconds later on
  // the main queue's clock.
  static void showUnLockViewWithTitle(const std::optional<std::string>& text, double delay);
  // Hints shown so far, and the one showing now.
  static std::vector<Shown> shown();
  static std::optional<std::string> showing();
  // Forgets records and queued hints, cancels the pending dismissal.
  static void reset();
};

class OrvantaLoginViewController : public SDKObject {
 public:
  // This screen only records what it was given: it never signs the user in
  // nor answers its delegate, so whoever presents it answers the caller.
  static constexpr bool kSignsIn = false;

  static std::shared_ptr<OrvantaLoginViewController> initWithNibName(const std::string& nibName,
                                                                     const std::string& bundlePath);
  void setLoginParam(std::shared_ptr<LoginParam> param) { loginParam_ = std::move(param); }
  void setLoginDelegate(std::shared_ptr<SDKObject> delegate) { loginDelegate_ = std::move(delegate); }
  void setIsGetPolicyAfterLogin(bool on) { isGetPolicyAfterLogin_ = on; }

  const std::string& nibName() const { return nibName_; }
  const std::string& bundlePath() const { return bundlePath_; }
  const std::shared_ptr<LoginParam>& loginParam() const { return loginParam_; }
  const std::shared_ptr<SDKObject>& loginDelegate() const { return loginDelegate_; }
  bool isGetPolicyAfterLogin() const { return isGetPolicyAfterLogin_; }

 private:
  std::string nibName_, bundlePath_;
  std::shared_ptr<LoginParam> loginParam_;
  std::shared_ptr<SDKObject> loginDelegate_;
  bool isGetPolicyAfterLogin_ = false;
};

class OrvantaBaseNavigationController : public SDKObject {
 public:
  static std::shared_ptr<OrvantaBaseNavigationController> initWithRootViewController(std::shared_ptr<SDKObject> root);
  const std::shared_ptr<SDKObject>& rootViewController() const { return root_; }

 private:
  std::shared_ptr<SDKObject> root_;
};

// The key window's root view controller.
class RootViewController {
 public:
  struct Presented {
    std::shared_ptr<SDKObject> controller;
    bool animated = false;
    uint64_t seq = 0;
    bool onMain = false;
  };
  static RootViewController& keyWindowRoot();
  // Records the controller and runs the completion at once.
  void presentViewController(std::shared_ptr<SDKObject> controller, bool animated,
                             const std::function<void()>& completion);
  std::vector<Presented> presented() const;
  void reset();
};

class AlertView : public SDKObject {
 public:
  struct Shown {
    std::string title, message;
    std::optional<std::string> cancelButtonTitle;
    std::vector<std::string> otherButtonTitles;
    bool hasDelegate = false;
    uint64_t seq = 0;
    bool onMain = false;
  };
  static std::shared_ptr<AlertView> initWithTitle(std::string title, std::string message,
                                                  std::weak_ptr<SDKObject> delegate,
                                                  std::optional<std::string> cancelButtonTitle,
                                                  std::vector<std::string> otherButtonTitles);
  void show();

  static std::vector<Shown> shown();
  static void reset();

 private:
  Shown record_;
  std::weak_ptr<SDKObject> delegate_;
};

}  // namespace standin

using standin::RootViewController;
using standin::AlertView;

}  // namespace orv::sdk
