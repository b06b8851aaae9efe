// Owner: main. Row tiling with label reuse, snapping and tap steps, the
// magnifier's drawing and the widget's assembly.
#include "app/kit/picker_view.h"

#include <algorithm>

#include "app/kit/picker_geometry.h"
#include "app/shell/hook_log.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/ui_context.h"

namespace orv::app {

MagnifierView::MagnifierView(const ui::Rect& frame) : ui::View(frame) {
  // The magnifier lies over the picker's band, so touches have to pass through it to reach the
  // rows.
  setUserInteractionEnabled(false);
  setClipsToBounds(true);
  layer().masksToBounds = true;
  const double w = frame.width();
  for (double y : {0.0, frame.height() - 1}) {
    auto line = ui::make<ui::View>(ui::Rect{0, y, w, 1});
    line->setIdentifier(y == 0 ? "MagnifierView.topLine" : "MagnifierView.bottomLine");
    line->setAutoresizingMask(y == 0 ? ui::kFlexibleWidth : ui::kFlexibleWidth | ui::kFlexibleTopMargin);
    line->setBackgroundColor(ui::Color::lightGray().withAlpha(0.5));
    addSubview(line);
  }
}

void MagnifierView::setTouchPoint(ui::Point p) {
  touchPoint_ = p;
  setCenter(p);
}

// Draws nothing until a view to magnify is set. The save and restore pair keeps the scaling out of
// whatever is drawn next in the same context.
void MagnifierView::draw(const ui::Rect&) {
  auto* ctx = ui::currentContext();
  if (!ctx || !viewToMagnify_) return;
  const ui::Rect f = frame();
  ctx->save();
  ctx->translate(f.width() / 2, f.height() / 2);
  ctx->scaleBy(kScale, kScale);
  // Read from the last transform to the first: the touch point moves to the origin, everything
  // grows 1.3 times, and the origin moves to the magnifier's middle. Content 10 points below the
  // touch point is thus drawn 13 points below the middle.
  ctx->translate(-touchPoint_.x, -touchPoint_.y);
  ui::renderInContext(*viewToMagnify_, *ctx);
  ctx->restore();
}

// The row picker's answers to its own scroll view, which holds its
// delegate weakly.
class VQPickerView::Hooks final : public ui::ScrollViewDelegate {
 public:
  explicit Hooks(VQPickerView* owner) : owner_(owner) {}
  // The picker calls this from its destructor. The pointer to it is raw, so a scroll callback that
  // arrives later must find null and do nothing.
  void forget() { owner_ = nullptr; }
  bool answersOperation(ui::ScrollViewDelegateOperation op) const override {
    using Op = ui::ScrollViewDelegateOperation;
    return op == Op::kDidScroll || op == Op::kDidEndDragging || op == Op::kDidEndDecelerating;
  }
  void scrollViewDidScroll(ui::ScrollView&) override {
    if (owner_) owner_->tileViews();
  }
  void scrollViewDidEndDragging(ui::ScrollView&, bool decelerate) override {
    // When the scroll view goes on decelerating, the row is settled in
    // scrollViewDidEndDecelerating instead; settling here too would snap and report in mid-flight.
    if (owner_ && !decelerate) owner_->determineCurrentRow();
  }
  void scrollViewDidEndDecelerating(ui::ScrollView&) override {
    if (owner_) owner_->determineCurrentRow();
  }

 private:
  VQPickerView* owner_;
};

VQPickerView::VQPickerView(const ui::Rect& frame) : ui::View(frame), hooks_(std::make_shared<Hooks>(this)) { setup(); }

VQPickerView::~VQPickerView() {
  hooks_->forget();
  // The delayed tiling captures this, so it must not outlive the picker. 0 means that none is
  // pending.
  if (retile_ != 0) ui::UiContext::current().main().cancel(retile_);
}

void VQPickerView::setup() {
  setBackgroundColor(ui::Color::white());
  layer().cornerRadius = 0;
  contentView_ = ui::make<ui::ScrollView>(bounds());
  contentView_->setIdentifier("VQPickerView.contentView");
  contentView_->showsHorizontalScrollIndicator = false;
  contentView_->showsVerticalScrollIndicator = false;
  contentView_->setDelegate(hooks_);
  addSubview(contentView_);
  auto tap = std::make_shared<ui::TapGestureRecognizer>();
  tap->addTarget(tapOwner_, [this](ui::GestureRecognizer& g) { didTap(g); });
  contentView_->addGestureRecognizer(tap);
}

void VQPickerView::setSelectedRow(int row) {
  if (row < 0 || row >= rowsCount_) return;
  currentRow_ = row;
  contentView_->setContentOffset({0, picker::kRowHeight * row}, false);
}

void VQPickerView::setRowFont(ui::Font font) {
  rowFont_ = std::move(font);
  // Recycled labels are included because tileViews sets the font only on labels it creates, not on
  // those it takes back into use.
  for (const auto* set : {&visibleViews_, &recycledViews_}) {
    for (const auto& label : *set) label->setFont(rowFont_);
  }
}

void VQPickerView::setRowIndent(double indent) {
  rowIndent_ = indent;
  const double width = frame().width() - rowIndent_;
  for (const auto* set : {&visibleViews_, &recycledViews_}) {
    for (const auto& label : *set) {
      ui::Rect f = label->frame();
      f.origin.x = rowIndent_;
      f.size.width = width;
      label->setFrame(f);
    }
  }
}

// Starts over at row 0 with fresh labels. The old ones must go, because tileViews skips a row that
// already has a label and would leave its former title showing. Nothing is reported to the
// delegate from here.
void VQPickerView::reloadData() {
  currentRow_ = 0;
  rowsCount_ = 0;
  for (const auto* set : {&visibleViews_, &recycledViews_}) {
    for (const auto& label : *set) label->removeFromSuperview();
  }
  visibleViews_.clear();
  recycledViews_.clear();
  auto source = dataSource.lock();
  // A data source that is gone, or one that answers with a negative count, gives an empty picker.
  const int rows = source ? std::max(0, source->numberOfRowsInPickerView(*this)) : 0;
  // Set before the offset and the content size change, so that tiling run by a scroll callback
  // already works with the new count.
  rowsCount_ = rows;
  contentView_->setContentOffset({0, 0}, false);
  contentView_->setContentSize({contentView_->frame().width(), picker::contentHeight(rows)});
  tileViews();
  auto& main = ui::UiContext::current().main();
  // Reloads in quick succession leave one delayed tiling, the latest.
  if (retile_ != 0) main.cancel(retile_);
  retile_ = main.postAfter(
      ui::uiSeconds(0.1),
      [this] {
        // Cleared first, so that neither a later reload nor the destructor cancels a timer that
        // has already fired.
        retile_ = 0;
        tileViews();
      },
      this, "picker tiling");
}

std::shared_ptr<ui::Label> VQPickerView::dequeueRecycledView() {
  if (recycledViews_.empty()) return nullptr;
  auto label = recycledViews_.back();
  recycledViews_.pop_back();
  return label;
}

// Labels carry no row number; the row is read back from the label's y. This holds only while
// configureView places every label at rowY of its row.
bool VQPickerView::isDisplayingViewForIndex(int row) const {
  return std::any_of(visibleViews_.begin(), visibleViews_.end(),
                     [row](const auto& l) { return picker::rowOfLabelY(l->frame().origin.y) == row; });
}

// Brings the labels in line with the scroll position: labels outside the visible range move to the
// recycled set, then each row without a label gets one. Scrolling from offset 0 to 120 in a
// 200-point view with ten rows changes the range from 0–3 to 1–6, so row 0's label is freed and
// reused for row 4.
void VQPickerView::tileViews() {
  if (auto magnifier = magnView.lock()) {
    // The touch point is in the superview's coordinates, hence center() and not the middle of the
    // bounds. The redraw on each tiling keeps the enlarged copy in step with the rows.
    magnifier->setTouchPoint(center());
    magnifier->setNeedsDisplay();
  }
  const ui::Rect visible = contentView_->bounds();
  const auto range = picker::visibleRows(visible.minY(), visible.maxY(), rowsCount_);
  for (const auto& label : visibleViews_) {
    if (!range.contains(picker::rowOfLabelY(label->frame().origin.y))) {
      recycledViews_.push_back(label);
      label->removeFromSuperview();
    }
  }
  // Done after the loop, as erasing inside it would invalidate the iteration. A label is in one of
  // the two sets at a time, so being found among the recycled ones marks it for removal.
  std::erase_if(visibleViews_, [this](const auto& l) {
    return std::find(recycledViews_.begin(), recycledViews_.end(), l) != recycledViews_.end();
  });
  for (int row = range.first; row <= range.last; ++row) {
    if (isDisplayingViewForIndex(row)) continue;
    auto label = dequeueRecycledView();
    if (!label) {
      label = ui::make<ui::Label>(
          ui::Rect{rowIndent_, 0, frame().width() - 2 * rowIndent_, picker::kRowHeight});
      label->setTextAlignment(ui::TextAlignment::kCenter);
      label->setBackgroundColor(ui::Color::clear());
      label->setFont(rowFont_);
      label->setTextColor(ui::Color::black().withAlpha(0.75));
    }
    configureView(*label, row);
    contentView_->addSubview(label);
    visibleViews_.push_back(label);
  }
}

void VQPickerView::configureView(ui::Label& label, int row) {
  auto source = dataSource.lock();
  label.setText(source ? source->titleForRow(*this, row) : std::string());
  ui::Rect f = label.frame();
  // Besides placing the label, this y is what marks the row as displayed for
  // isDisplayingViewForIndex.
  f.origin.y = picker::rowY(row);
  label.setFrame(f);
}

void VQPickerView::report(int row) {
  if (auto d = delegate.lock()) d->didSelectRow(*this, row, isSelected_);
}

void VQPickerView::determineCurrentRow() {
  // The nearest row wins: offset 130 is 3.25 rows, so row 3 is chosen and the content glides back
  // to 120.
  const int row = picker::rowForOffset(contentView_->contentOffset().y);
  currentRow_ = row;
  contentView_->setContentOffset({0, picker::kRowHeight * row}, true);
  // Told while the snap still runs.
  report(row);
}

void VQPickerView::didTap(ui::GestureRecognizer& tap) {
  // Measured in the picker and not in the scrolled content, so the offset plays no part: y 170
  // gives 4 - 2 = 2 steps down, and y 90, in the band, gives 0, which reports the current row
  // again.
  const int steps = picker::stepsForTap(tap.locationInView(this).y);
  isSelected_ = true;
  makeSteps(steps);
}

// Moves by up to two rows and reports the row reached. From row 1 a step of -2 would give -1, so
// it is retried as -1 and lands on row 0; from row 0 both attempts fail and nothing is reported.
void VQPickerView::makeSteps(int steps) {
  if (steps > 2 || steps < -2) return;
  // Ends any scroll in progress at the current row first.
  contentView_->setContentOffset({0, picker::kRowHeight * currentRow_}, false);
  const int target = currentRow_ + steps;
  if (target >= 0 && target < rowsCount_) {
    // Updated before the report, so a delegate that asks for selectedRow already gets the new row.
    currentRow_ = target;
    contentView_->setContentOffset({0, picker::kRowHeight * target}, true);
    report(target);
    return;
  }
  if (auto retry = picker::retriedStep(steps)) makeSteps(*retry);
}

// The widget's answers for its row picker, which holds them weakly.
class BasePickerView::Answers final : public VQPickerViewDataSource, public VQPickerViewDelegate {
 public:
  explicit Answers(BasePickerView* owner) : owner_(owner) {}
  // The row picker is handed out as a shared pointer and may outlive the widget; after this it
  // gets 0 rows and empty titles.
  void forget() { owner_ = nullptr; }
  int numberOfRowsInPickerView(VQPickerView& p) override { return owner_ ? owner_->numberOfRowsInPickerView(p) : 0; }
  std::string titleForRow(VQPickerView& p, int row) override { return owner_ ? owner_->titleForRow(p, row) : ""; }
  void didSelectRow(VQPickerView& p, int row, bool selected) override {
    if (owner_) owner_->didSelectRow(p, row, selected);
  }

 private:
  BasePickerView* owner_;
};

BasePickerView::BasePickerView() : answers_(std::make_shared<Answers>(this)) { UIInit(); }

BasePickerView::BasePickerView(const ui::Rect& frame)
    : ui::View(ui::Rect{frame.origin.x, frame.origin.y, frame.width(), kHeight}),
      answers_(std::make_shared<Answers>(this)) {
  UIInit();
}

BasePickerView::~BasePickerView() { answers_->forget(); }

void BasePickerView::UIInit() {
  setClipsToBounds(true);
  const ui::Rect b = bounds();
  _pickView = ui::make<VQPickerView>(b);
  _pickView->setIdentifier("BasePickerView._pickView");
  // Both links are weak, so answers_ must exist before this runs and keeps the object alive. They
  // are set ahead of reloadData, which asks for the row count at once.
  _pickView->dataSource = answers_;
  _pickView->delegate = answers_;
  addSubview(_pickView);
  _pickView->reloadData();

  _magnView = ui::make<MagnifierView>(ui::Rect{0, picker::kBandTop, b.width(), picker::kRowHeight});
  _magnView->setIdentifier("BasePickerView._magnView");
  _magnView->setViewToMagnify(_pickView);
  addSubview(_magnView);
  // Weak in this direction because the magnifier holds the picker strongly; two strong links would
  // keep both alive for good.
  _pickView->magnView = _magnView;

  maskView_ = ui::make<ui::ImageView>(b);
  maskView_->setIdentifier("BasePickerView.maskView");
  maskView_->setImage(getMaskImage());
  maskView_->layer().cornerRadius = 0;
  maskView_->setClipsToBounds(true);
  // The mask is added last and covers the whole picker, so without this it would take the touches
  // meant for the rows.
  maskView_->setUserInteractionEnabled(false);
  addSubview(maskView_);
}

void BasePickerView::reloadData() {
  _pickView->reloadData();
  // The picker's own reload reports nothing, so the first item is announced here.
  if (!datas.empty() && didWhenSelected) didWhenSelected(0, datas.front());
}

std::shared_ptr<ui::Image> BasePickerView::getMaskImage() const {
  const ui::Size size = bounds().size;
  if (size.width <= 0 || size.height <= 0) return nullptr;
  ui::beginImageContext(size, false, 0);
  if (auto* ctx = ui::currentContext()) {
    ui::Gradient g;
    const double alphas[] = {1.0, 0.7, 0.0, 0.7, 1.0};
    // The stops lie at 0, 0.25, 0.5, 0.75 and 1. On a height of 200 the white is solid at 0 and
    // 200, 0.7 at 50 and 150, and gone at 100.
    for (int i = 0; i < 5; ++i) g.stops.push_back({i / 4.0, ui::Color::white(1, alphas[i])});
    ctx->drawLinearGradient(g, {size.width / 2, 0}, {size.width / 2, size.height}, ui::kExtendBeforeStart);
  }
  auto image = ui::imageFromCurrentImageContext();
  ui::endImageContext();
  return image;
}

int BasePickerView::numberOfRowsInPickerView(VQPickerView&) const { return static_cast<int>(datas.size()); }

std::string BasePickerView::titleForRow(VQPickerView&, int row) const {
  // datas is public and can shrink between reloads, while the picker goes on asking by its old row
  // count.
  if (row < 0 || row >= static_cast<int>(datas.size())) return {};
  return datas[static_cast<std::size_t>(row)];
}

void BasePickerView::didSelectRow(VQPickerView&, int row, bool) {
  if (!didWhenSelected) return;
  // determineCurrentRow derives its row from the offset alone, so the index is checked before it
  // is used on datas.
  if (row >= 0 && row < static_cast<int>(datas.size())) {
    didWhenSelected(row, datas[static_cast<std::size_t>(row)]);
    return;
  }
  ORV_NATIVE_LOG(1, "BasePicker select index beyond bounds");
}

}  // namespace orv::app
