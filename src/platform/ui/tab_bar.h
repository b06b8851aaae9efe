// The tab bar and its items: title, image, selected image, tag, badge and
// title attributes per state; the bar's background, selection-indicator
// and shadow images.
//
// Owner: main. The bar shows one button per item; a tap on a button
// selects its item through the bar's selection handler.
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

}  // namespace orv::platform::ui
