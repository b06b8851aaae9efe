// The tab bar (one button per item: title, image, selected image, tag,
// badge and title attributes per state; background, selection-indicator and
// shadow images) and the tab bar controller: its controllers, the selected
// one on screen above the tab bar, and the bar hidden while the selected
// navigation stack's top controller (pushed, not the root) asks for it.
//
// Owner: main. The controller owns its children; switching tabs runs the
// appearance calls at once, as the platform does.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

class TabBarItem {
 public:
  std::string title;
  std::shared_ptr<Image> image;
  std::shared_ptr<Image> selectedImage;
  std::int64_t tag = 0;
  std::optional<std::string> badgeValue;
  bool enabled = true;

  void setTitleTextAttributes(TextAttributes attributes, unsigned state) { attributes_[state] = std::move(attributes); }
  // The state's own attributes, else the normal state's.
  std::optional<TextAttributes> titleTextAttributes(unsigned state) const;

 private:
  std::map<unsigned, TextAttributes> attributes_;
};

class TabBar : public View {
 public:
  static constexpr double kHeight = 49;
  explicit TabBar(const Rect& frame = {});

  void setItems(std::vector<TabBarItem*> items);
  const std::vector<TabBarItem*>& items() const { return items_; }
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);
  std::function<void(int)> onSelect;

  std::shared_ptr<Image> backgroundImage;
  std::shared_ptr<Image> selectionIndicatorImage;
  std::shared_ptr<Image> shadowImage;
  bool translucent = true;
  std::optional<Color> barTintColor;

  void layoutSubviews() override;

 private:
  std::vector<TabBarItem*> items_;
  std::vector<std::shared_ptr<Control>> buttons_;
  int selected_ = -1;
};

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
