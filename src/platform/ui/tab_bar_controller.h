// The tab bar controller: its controllers, the selected one on screen above
// the tab bar, and the bar hidden while the selected navigation stack's
// top controller (pushed, not the root) asks for it.
//
// Owner: main. The controller owns its children; switching tabs runs the
// appearance calls at once, as the platform does.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/tab_bar.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

class TabBarController : public ViewController {
 public:
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);
  std::shared_ptr<ViewController> selectedViewController() const;
  void setSelectedViewController(const std::shared_ptr<ViewController>& vc);

  TabBar& tabBar();
  bool isTabBarHidden() const { return barHidden_; }
  // Hides the bar for a pushed controller that asks for it (a navigation
  // controller calls it when its stack changes).
  void updateTabBarVisibility();

  void loadView() override;
  void layoutContainer();

 protected:
  std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override;

 private:
  std::vector<std::shared_ptr<ViewController>> tabs_;
  std::shared_ptr<TabBar> bar_;
  int selected_ = -1;
  bool barHidden_ = false;
};

}  // namespace orv::platform::ui
