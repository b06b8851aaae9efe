// A button showing a thin accent line along its bottom edge while it is
// selected.
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/controls.h"

namespace orv::app {

namespace ui = platform::ui;

// The tab blue, 39/119/250.
inline const ui::Color kTabBlue = ui::Color::rgba(39 / 255.0, 119 / 255.0, 250 / 255.0);

class TabButton : public ui::Button {
 public:
  explicit TabButton(const ui::Rect& frame = {});

  // White, black title (tab blue pressed and selected), system 16, and the
  // hidden selection line.
  void defaultSetting();
  // The line at the bottom: 2 points high, the full width.
  void layoutSubviews() override;
  // Every set shows or hides the line: the platform's controls have no
  // observation of their own properties, so the setter is the observer.
  void setSelected(bool selected) override;
  const std::shared_ptr<ui::View>& selectLineView() const { return selectLineView_; }

 private:
  std::shared_ptr<ui::View> selectLineView_;
};

}  // namespace orv::app
