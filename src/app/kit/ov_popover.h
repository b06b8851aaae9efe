// The item popover menu: a short list of texts in a rounded dark body with
// an arrow pointing at a source view (or a point), laid over the app's root
// view on a clear backdrop. A row tells the delegate and closes the menu, a
// touch outside the body closes it, and the completion runs after every
// dismissal. Also the minimal content controller that sizes a platform
// popover.
//
// Owner: main.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/popover.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_measurer.h"

namespace orv::app {

namespace ui = platform::ui;

inline const ui::Color kOvPopoverFill = ui::Color::rgba(77.0 / 255, 81.0 / 255, 85.0 / 255);
inline const ui::Color kOvPopoverHighlight = ui::Color::rgba(66.0 / 255, 152.0 / 255, 253.0 / 255);
inline const ui::Color kOvPopoverSelected = ui::Color::rgba(131.0 / 255, 134.0 / 255, 136.0 / 255);
inline constexpr double kOvPopoverFadeSeconds = 0.2;
inline constexpr const char* kOvPopoverCellIdentifier = "CELL";

class OVPopoverViewControllerDelegate {
 public:
  virtual ~OVPopoverViewControllerDelegate() = default;
  virtual void popoverDidSelectedAtIndex(std::int32_t index) = 0;
};

// The backdrop: the platform's hit test, and for touch events the
// touched-outside block when it is itself hit, else the touched-inside one.
class OVPopTouchView : public ui::View {
 public:
  using ui::View::View;
  using Block = std::function<void()>;
  void setTouchedInsideBlock(Block b) { inside_ = std::move(b); }
  void setTouchedOutsideBlock(Block b) { outside_ = std::move(b); }
  std::shared_ptr<ui::View> hitTest(ui::Point p, const ui::Event* event) override;

 private:
  Block inside_;
  Block outside_;
};

// The body: the rounded outline with the arrow around its content view.
class OVPopoverView : public ui::View {
 public:
  explicit OVPopoverView(const ui::Rect& frame = {});

  void addContentView(std::shared_ptr<ui::View> view);
  const std::shared_ptr<ui::View>& contentView() const { return content_; }
  // Lays the content view out and, while drawing, fills the outline.
  void drawArrow();
  void draw(const ui::Rect& rect) override;
  // The content's frame follows the body wherever it is shown.
  void layoutSubviews() override;

  // The outline for a drawn direction on bounds `b` with the anchor at
  // `relative` (body coordinates).
  static ui::BezierPath outline(std::int32_t direction, const ui::Rect& b, ui::Point relative);

  std::int32_t arrowDirection = 0;
  ui::Point relativeOrigin;
  ui::Color bgColor = kOvPopoverFill;
  // Stored and never read.
  std::vector<std::string> items;
  std::int32_t rowCount = 0;
  std::optional<ui::Color> highlightColor;

 private:
  void layoutContent();
  std::shared_ptr<ui::View> content_;
};

class OVPopoverViewController : public BaseViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
 public:
  static std::shared_ptr<OVPopoverViewController> initWithItems(std::vector<std::string> items);
  static std::shared_ptr<OVPopoverViewController> initWithItems(
      std::vector<std::string> items, std::weak_ptr<OVPopoverViewControllerDelegate> delegate);

  void setupVarsWithWidth(double width, double rowHeight);
  void setContentWidth(double width);
  void setContentSize(ui::Size size);
  void setRowHeight(double height);
  void setupVars();
  // Stores the index and redraws that row only; an index outside the items
  // marks no row.
  void setCurrentIndex(std::int32_t index);
  void setupView();
  double parentWidth() const;
  double parentHeight() const;
  ui::Point originFromView(const ui::View& view) const;
  void presentPopoverFromView(std::shared_ptr<ui::View> view);
  void presentPopoverFromPoint(ui::Point point);
  ui::Rect bestArrowDirectionAndFrameFromView(const ui::View* view);
  // Requests while a dismissal runs do nothing: one completion per
  // dismissal.
  void dismissPopoverAnimated(bool animated);
  void dismissPopover();

  // The table's.
  double heightForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;
  long numberOfRowsInSection(ui::TableView& t, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override;

  const std::vector<std::string>& items() const { return items_; }
  void setItems(std::vector<std::string> items) { items_ = std::move(items); }
  std::weak_ptr<OVPopoverViewControllerDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<OVPopoverViewControllerDelegate> d) { delegate_ = std::move(d); }
  std::int32_t arrowDirection() const { return arrowDirection_; }
  void setArrowDirection(std::int32_t d) { arrowDirection_ = d; }
  double alpha() const { return alpha_; }
  void setAlpha(double a) { alpha_ = a; }
  double rowHeight() const { return rowHeight_; }
  double contentWidth() const { return contentWidth_; }
  ui::Size contentSize() const { return contentSize_; }
  std::int32_t currentIndex() const { return currentIndex_; }
  const std::optional<ui::Color>& highlightColor() const { return highlightColor_; }
  void setHighlightColor(std::optional<ui::Color> c) { highlightColor_ = c; }
  const std::optional<ui::Font>& font() const { return font_; }
  void setFont(std::optional<ui::Font> f) { font_ = std::move(f); }
  const std::optional<ui::Color>& contentViewColor() const { return contentViewColor_; }
  void setContentViewColor(std::optional<ui::Color> c) { contentViewColor_ = c; }
  void setCompletion(std::function<void()> fn) { completion_ = std::move(fn); }
  ui::Point origin() const { return origin_; }
  const std::shared_ptr<OVPopoverView>& contentView() const { return body_; }
  const std::shared_ptr<OVPopTouchView>& touchView() const { return backdrop_; }
  const std::shared_ptr<ui::TableView>& tableView() const { return table_; }
  std::shared_ptr<ui::View> hostView() const { return host_.lock(); }

 private:
  std::shared_ptr<OVPopoverViewController> me() {
    return std::static_pointer_cast<OVPopoverViewController>(selfVc());
  }
  void build();
  void finishDismissal();

  std::vector<std::string> items_;
  std::weak_ptr<OVPopoverViewControllerDelegate> delegate_;
  std::int32_t arrowDirection_ = 3;
  double alpha_ = 1.0;
  double rowHeight_ = 0;
  double contentWidth_ = 0;
  ui::Size contentSize_;
  std::int32_t currentIndex_ = 0;
  std::optional<ui::Color> highlightColor_;
  std::optional<ui::Font> font_;
  std::optional<ui::Color> contentViewColor_;
  std::function<void()> completion_;
  ui::Point origin_;
  std::shared_ptr<OVPopoverView> body_;
  std::shared_ptr<OVPopTouchView> backdrop_;
  std::shared_ptr<ui::TableView> table_;
  std::weak_ptr<ui::View> host_;
  std::weak_ptr<ui::Window> window_;
  std::shared_ptr<ui::View> source_;
  bool registered_ = false;
  // A running fade-out, and which presentation it belongs to.
  bool dismissing_ = false;
  std::uint64_t generation_ = 0;
};

// Content of a platform popover that sizes it to `showSize`.
class DiagnoseView : public ui::ViewController {
 public:
  void viewWillAppear(bool animated) override;
  std::shared_ptr<ui::PopoverController> popover;
  ui::Size showSize;
};

}  // namespace orv::app
