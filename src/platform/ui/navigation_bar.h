// The navigation bar and its items: title or title view, left and right
// bar button items (custom views among them), background image per bar
// metrics, shadow image, title attributes, translucency.
//
// Owner: main. A navigation item belongs to its controller; the bar shows
// the top item and rebuilds its content views at its next layout whenever
// an item it shows changes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace orv::platform::ui {

class NavigationBar;
class Label;

class BarButtonItem {
 public:
  BarButtonItem() = default;
  explicit BarButtonItem(std::shared_ptr<View> customView) : customView(std::move(customView)) {}
  BarButtonItem(std::string title, std::weak_ptr<void> owner, std::function<void()> action)
      : title(std::move(title)), owner(std::move(owner)), action(std::move(action)), hasOwner(true) {}

  std::string title;
  std::shared_ptr<Image> image;
  std::shared_ptr<View> customView;
  int style = 0;
  std::int64_t tag = 0;
  bool enabled = true;
  std::weak_ptr<void> owner;
  std::function<void()> action;
  bool hasOwner = false;
  // The view a bar shows for it now (popovers point at it).
  std::weak_ptr<View> shownView;
};

enum class BarMetrics { kDefault = 0, kCompact = 1 };

class NavigationItem {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string t);
  const std::shared_ptr<View>& titleView() const { return titleView_; }
  void setTitleView(std::shared_ptr<View> v);
  std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
  std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
  const std::vector<std::shared_ptr<BarButtonItem>>& leftBarButtonItems() const { return left_; }
  const std::vector<std::shared_ptr<BarButtonItem>>& rightBarButtonItems() const { return right_; }
  void setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items);
  void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items);
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool h);

 private:
  friend class NavigationBar;
  void changed();

  std::string title_;
  std::shared_ptr<View> titleView_;
  std::vector<std::shared_ptr<BarButtonItem>> left_, right_;
  bool hidesBack_ = false;
  std::weak_ptr<NavigationBar> bar_;
};

class NavigationBar : public View {
 public:
  static constexpr double kHeight = 44;
  explicit NavigationBar(const Rect& frame = {});

  void setItems(std::vector<std::shared_ptr<NavigationItem>> items);
  const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
  std::shared_ptr<NavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }

  void setBackgroundImage(std::shared_ptr<Image> image, BarMetrics metrics);
  std::shared_ptr<Image> backgroundImage(BarMetrics metrics) const;
  std::shared_ptr<Image> shadowImage;
  TextAttributes titleTextAttributes;
  bool translucent = true;
  std::optional<Color> barTintColor;
  int barStyle = 0;

  // An item it shows changed: the content is rebuilt at the next layout.
  void itemsChanged();

  // The label showing the top item's title (when it has no title view).
  std::shared_ptr<Label> titleLabel() const { return titleLabel_; }
  void layoutSubviews() override;

 private:
  std::map<BarMetrics, std::shared_ptr<Image>> backgrounds_;
  std::vector<std::shared_ptr<NavigationItem>> items_;
  std::shared_ptr<Label> titleLabel_;
  std::vector<std::shared_ptr<View>> shown_;  // item views the bar added
  bool contentDirty_ = true;
  void rebuild();
};

}  // namespace orv::platform::ui
