// The platform's popover in the app's look: a controller that always uses
// one of the app's two background classes and hands its tint to the
// arrowed one just before it presents, and the two backgrounds.
//
// Owner: main. The class tints are runtime attachments, shared by every
// controller; presenting holds the controller's own lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/ui/controls.h"
#include "platform/ui/label.h"
#include "platform/ui/popover.h"

namespace orv::app {

namespace ui = platform::ui;

// A rounded frame and a triangular arrow, both images in the class tint
// read when the background is made (none: black, the context's default).
class OvPopoverBackgroundView : public ui::PopoverBackgroundView {
 public:
  explicit OvPopoverBackgroundView(const ui::Rect& frame = {});

  static std::optional<ui::Color> currentTintColor();
  static void setCurrentTintColor(std::optional<ui::Color> color);

  double arrowHeight() const override { return 15; }
  double arrowBase() const override { return 24; }
  ui::EdgeInsets contentViewInsets() const override { return {}; }
  bool wantsDefaultContentAppearance() const override { return false; }

  // The frame view by the arrow's side, the arrow stretched to 24 × 15 and
  // turned towards its side.
  void layoutSubviews() override;

  const std::shared_ptr<ui::ImageView>& borderImageView() const { return borderImageView_; }
  const std::shared_ptr<ui::ImageView>& arrowImageView() const { return arrowImageView_; }

 private:
  std::shared_ptr<ui::ImageView> borderImageView_;
  std::shared_ptr<ui::ImageView> arrowImageView_;
};

// Clear, no frame and no arrow; its class colour is only stored.
class OvPopoverBackgroundViewWithoutArrow : public ui::PopoverBackgroundView {
 public:
  explicit OvPopoverBackgroundViewWithoutArrow(const ui::Rect& frame = {});

  static std::optional<ui::Color> currentTintColor();
  static void setCurrentTintColor(std::optional<ui::Color> color);

  double arrowHeight() const override { return 0; }
  double arrowBase() const override { return 0; }
  ui::EdgeInsets contentViewInsets() const override { return {}; }
  bool wantsDefaultContentAppearance() const override { return false; }
};

class OvPopoverController : public ui::PopoverController {
 public:
  // White; the given tint; without arrow (no tint).
  static std::shared_ptr<OvPopoverController> initWithContentViewController(
      std::shared_ptr<ui::ViewController> content);
  static std::shared_ptr<OvPopoverController> initWithContentViewController(
      std::shared_ptr<ui::ViewController> content, ui::Color tintColor);
  static std::shared_ptr<OvPopoverController> initWithContentViewControllerWithoutArrow(
      std::shared_ptr<ui::ViewController> content);

  OvPopoverController(std::shared_ptr<ui::ViewController> content, bool withArrow, std::optional<ui::Color> tint);

  // Does nothing: the background chosen at creation stays.
  void setPopoverBackgroundViewClass(std::function<std::shared_ptr<ui::PopoverBackgroundView>()> cls);

  // Under the lock: the arrowed class's tint becomes tintColor (none for a
  // popover without arrow), then the base presents.
  void presentPopoverFromRect(const ui::Rect& rect, ui::View* inView, unsigned arrows, bool animated);
  void presentPopoverFromBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item, unsigned arrows,
                                       bool animated);

  const std::optional<ui::Color>& tintColor() const { return tintColor_; }

 private:
  std::mutex mu_;
  std::optional<ui::Color> tintColor_;
};

}  // namespace orv::app
