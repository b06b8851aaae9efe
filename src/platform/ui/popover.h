// Popovers: a content controller shown over the screen in a window of its
// own, pointing at a source rectangle. Placement: of the permitted arrow
// directions, the side of the source with the most room; the arrow at the
// source's centre; the frame kept inside the screen below the status bar
// (10 points from the sides). A tap outside asks the delegate's
// shouldDismiss and, when it agrees, dismisses and tells didDismiss; a
// dismissal by code tells the delegate nothing. A tap on a passthrough
// view reaches it and leaves the popover up. Releasing a popover while it
// is visible is misuse.
//
// Owner: main. The delegate is held weakly.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

class BarButtonItem;
class PopoverController;
class Window;

enum PopoverArrowDirection : unsigned {
  kPopoverArrowUp = 1,
  kPopoverArrowDown = 2,
  kPopoverArrowLeft = 4,
  kPopoverArrowRight = 8,
  kPopoverArrowAny = 15,
  kPopoverArrowUnknown = 0xFFFFFFFFu,
};

class PopoverControllerDelegate {
 public:
  virtual ~PopoverControllerDelegate() = default;
  virtual bool popoverControllerShouldDismissPopover(PopoverController&) { return true; }
  virtual void popoverControllerDidDismissPopover(PopoverController&) {}
};

// The frame around the content: its arrow and insets. Subclasses change
// the figures (a screen's own background class).
class PopoverBackgroundView : public View {
 public:
  using View::View;
  unsigned arrowDirection = kPopoverArrowUp;
  double arrowOffset = 0;  // from the middle of the side, along it
  virtual double arrowHeight() const { return 13; }
  virtual double arrowBase() const { return 37; }
  virtual EdgeInsets contentViewInsets() const { return {8, 8, 8, 8}; }
  // NO: the class paints its own frame; the platform adds no rounded box,
  // arrow or shadow of its own.
  virtual bool wantsDefaultContentAppearance() const { return true; }
};

struct PopoverPlacement {
  Rect frame;  // screen coordinates, the arrow included
  unsigned direction = kPopoverArrowUnknown;
  double arrowOffset = 0;
};

inline constexpr double kPopoverScreenMargin = 10;

// Where a popover of `size` (the arrow included along its axis) goes for
// `source` (screen coordinates).
PopoverPlacement placePopover(const Rect& source, Size size, double arrowHeight, unsigned permitted,
                              const Rect& screen, double topInset);

class PopoverController : public std::enable_shared_from_this<PopoverController> {
 public:
  explicit PopoverController(std::shared_ptr<ViewController> content);
  ~PopoverController();
  PopoverController(const PopoverController&) = delete;
  PopoverController& operator=(const PopoverController&) = delete;

  std::shared_ptr<ViewController> contentViewController() const { return content_; }
  void setContentViewController(std::shared_ptr<ViewController> vc) { content_ = std::move(vc); }
  Size popoverContentSize() const { return contentSize_; }
  void setPopoverContentSize(Size s) {
    contentSize_ = s;
    contentSizeSet_ = true;
  }
  std::vector<std::weak_ptr<View>> passthroughViews;
  // Makes the background view (the default: PopoverBackgroundView).
  std::function<std::shared_ptr<PopoverBackgroundView>()> popoverBackgroundViewClass;
  std::weak_ptr<PopoverControllerDelegate> delegate;
  // Replaces the delegate's part in a tap outside (the action sheet).
  std::function<void()> onTapOutside;

  void presentPopoverFromRect(const Rect& rect, View* inView, unsigned arrows, bool animated);
  void presentPopoverFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrows, bool animated);
  // Centred over the view with no arrow, inside the screen as a placed one
  // (a pad's action sheet shown in a view); the arrow direction is unknown.
  void presentPopoverCentredInView(View* inView, bool animated);
  void dismissPopoverAnimated(bool animated);
  bool isPopoverVisible() const { return visible_; }
  unsigned popoverArrowDirection() const { return visible_ ? placement_.direction : kPopoverArrowUnknown; }
  // The frame on screen while visible.
  Rect popoverFrame() const { return placement_.frame; }
  std::shared_ptr<PopoverBackgroundView> backgroundView() const { return background_; }

  // A touch ended outside the popover.
  void tappedOutside();

 private:
  std::shared_ptr<PopoverBackgroundView> makeBackground() const;
  void show(std::shared_ptr<PopoverBackgroundView> background, const PopoverPlacement& p);

  std::shared_ptr<ViewController> content_;
  // The size a presentation uses: the one set here, else the content's own.
  Size presentedContentSize() const;
  Size contentSize_{320, 480};
  bool contentSizeSet_ = false;
  bool visible_ = false;
  PopoverPlacement placement_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<PopoverBackgroundView> background_;
};

}  // namespace orv::platform::ui
