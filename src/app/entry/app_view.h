// The shell's View port on real views: the window, the side container, the
// splash, the login navigation and the presentations, the background cover,
// alerts and lock hints. Handles name the views and controllers this port
// made or was asked about, held weakly; each object keeps one handle for its
// life, so the shell's comparisons hold. The texts the shell passes are
// localisation keys, shown as the bundle's text for them.
//
// The root, its default path and page selection, the side menu and its links
// stay the recording default's until the root navigation is built; until
// then the container holds the workspace home in a navigation.
//
// Every call is also recorded as the default records it.
//
// Owner: main.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/ports.h"
#include "platform/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::app {

class AppView : public shell::ports::View {
 public:
  AppView();
  ~AppView() override;

  Handle showLockView(const std::string& title, bool lock, double timeOutSeconds) override;
  void dismissLockView(Handle hint) override;
  void showAlert(const std::string& title, const std::string& message, const std::string& button) override;
  void showAlertWithButtons(const std::string& title, const std::string& message, const std::string& cancel,
                            const std::vector<std::string>& others, AlertPressed pressed) override;

  void layMask(Handle window) override;
  void setMaskBlurredSnapshot(Handle window, double radius, bool clearTint, double saturation) override;
  void liftMask() override;

  void enableSwipeBack(int gestureType) override;
  Handle makeSideContainer(Handle root) override;
  Handle makeKeyAndVisibleWindow(Handle container) override;
  void hintCenterResignKeyWindow(Handle window) override;
  Handle beginSplash() override;
  void endSplash(Handle splash, std::function<void()> completion) override;
  Handle presentLogin(Handle container, LoginMode mode, int flowName, bool animated, const std::string& content,
                      bool isRegistered, std::function<void()> completion) override;
  Handle presentSafetyCheck(Handle container, int flowName) override;
  Handle topViewController() override;
  bool isLoginNavigation(Handle controller) override;
  void dismissLoginNavigation(Handle navigation) override;
  Handle topMostPresenter(Handle window) override;
  void showIntroducePages(const std::vector<std::string>& images) override;
  void installCopyGuard() override;

  // The object behind a handle (null: none, gone, or not of that kind), for
  // the bindings that get the shell's handles.
  std::shared_ptr<platform::ui::ViewController> controller(Handle handle) const;
  std::shared_ptr<platform::ui::View> view(Handle handle) const;
  // The handle of an object (a new one the first time it is named).
  Handle handleOf(const std::shared_ptr<platform::ui::Responder>& object);

  // The application's window (null before makeKeyAndVisibleWindow) and the
  // background cover (null before its first use).
  const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
  const std::shared_ptr<platform::ui::ImageView>& maskView() const { return mask_; }

 private:
  struct Entry {
    std::weak_ptr<platform::ui::Responder> object;
    const void* address = nullptr;
  };
  std::shared_ptr<platform::ui::Responder> object(Handle handle, const char* member) const;
  // The cover, made on first use, with the main screen's bounds.
  const std::shared_ptr<platform::ui::ImageView>& orvantaMaskView();
  // Where a presentation goes when its container names nothing.
  std::shared_ptr<platform::ui::ViewController> fallbackPresenter() const;
  // The workspace home in its navigation, made once.
  std::shared_ptr<platform::ui::ViewController> workspaceHome();

  std::map<Handle, Entry> objects_;
  std::map<const void*, Handle> handles_;
  std::shared_ptr<platform::ui::Window> window_;
  // The container between its making and the window's taking it.
  std::shared_ptr<platform::ui::ViewController> pendingContainer_;
  std::shared_ptr<platform::ui::ImageView> mask_;
  std::shared_ptr<platform::ui::ViewController> home_;
  platform::Registration workTitleAgain_;
};

}  // namespace orv::app
