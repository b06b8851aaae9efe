/*
 * Lays out a panel of buttons once, when the sheet is created, and afterwards moves or fades the
 * finished views. The factories store titles, custom view and colours first, because UIInit reads
 * them while it measures the title, asks planActionSheet for the rectangles and creates the
 * subviews. show attaches the control to the top controller's view and animates it in. A button or
 * backdrop tap runs the one callback and then missSelf, which animates out and detaches the sheet.
 * Tap handlers hold the sheet weakly, while the closing animation holds it strongly until it is
 * removed.
 */
#include "app/kit/base_action_sheet.h"

#include <utility>

#include "app/kit/action_sheet_layout.h"
#include "app/kit/corner_radius_button.h"
#include "app/kit/idiom.h"
#include "app/kit/style.h"
#include "app/kit/view_extensions.h"
#include "app/shell/hook_log.h"
#include "platform/device.h"
#include "platform/process_hooks.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

// Fallback title colour for buttons whose title has no entry in buttonColors_.
const ui::Color kSheetButtonBlue = ui::Color::rgba(29.0 / 255, 114.0 / 255, 1.0);

ui::Rect toRect(const SheetBox& b) { return {b.x, b.y, b.width, b.height}; }

// The screen without its status bar: 320 x 568 with a bar of 20 gives y = 20 and height 548.
ui::Rect applicationFrame() {
  ui::Rect r = ui::Screen::main().bounds();
  const double bar = ui::StatusBar::height();
  return {r.origin.x, r.origin.y + bar, r.size.width, r.size.height - bar};
}

}  // namespace

// Builds no subviews: UIInit needs self(), a shared pointer to the sheet, which does not exist
// until construction is over.
BaseActionSheet::BaseActionSheet(const ui::Rect& frame) : ui::Control(frame) {}

// Goes straight to UIInit, past buildFromTitles, so the margin stays 0 and no backdrop handler is
// registered.
std::shared_ptr<BaseActionSheet> BaseActionSheet::initWithFrame(const ui::Rect& frame) {
  auto sheet = std::make_shared<BaseActionSheet>(frame);
  sheet->UIInit();
  return sheet;
}

std::shared_ptr<BaseActionSheet> BaseActionSheet::initWithTitle(std::optional<std::string> title,
                                                                std::optional<std::string> cancel,
                                                                std::optional<std::string> destructive,
                                                                const std::vector<std::string>& others,
                                                                ButtonColors colors) {
  // The title is dereferenced below, so a missing one must be replaced before the build can go on.
  if (!cancel) {
    platform::reportMisuse("BaseActionSheet: a cancel title is required");
    cancel = std::string();
  }
  auto sheet = std::make_shared<BaseActionSheet>(applicationFrame());
  // The order of this list fixes the indices: a title's position becomes its button's tag and the
  // number given to the callback.
  sheet->_buttonTitles = actionSheetTitles(*cancel, destructive, others);
  sheet->_title = std::move(title);
  sheet->buttonColors_ = std::move(colors);
  sheet->buildFromTitles();
  return sheet;
}

std::shared_ptr<BaseActionSheet> BaseActionSheet::initWithTitle(std::optional<std::string> title,
                                                                std::shared_ptr<ui::View> customView,
                                                                std::optional<std::string> cancel,
                                                                ButtonColors colors) {
  auto sheet = std::make_shared<BaseActionSheet>(applicationFrame());
  // Without a cancel title the list stays empty and the sheet has no buttons; a backdrop tap or
  // dismissActionSheet still closes it.
  if (cancel) sheet->_buttonTitles = {*cancel};
  sheet->_title = std::move(title);
  sheet->_customView = std::move(customView);
  sheet->buttonColors_ = std::move(colors);
  sheet->buildFromTitles();
  return sheet;
}

// Last step of both title factories. It registers the backdrop tap, sets the margin and only then
// runs UIInit, which copies the margin into the layout input.
void BaseActionSheet::buildFromTitles() {
  // The handler is stored in the sheet itself, so a strong pointer in it would be a cycle that
  // keeps the sheet alive for good.
  std::weak_ptr<BaseActionSheet> weak = std::static_pointer_cast<BaseActionSheet>(self());
  addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto me = weak.lock()) me->cancelToSelect();
      },
      ui::kTouchUpInside);
  _buttonMargin = UnificationOfStyle::USSharedStyle().theMinLineWidth();
  UIInit();
}

// Compares handles, not what the functions do. The overload taking a plain function wraps it in a
// new handle, so it does replace the callback.
void BaseActionSheet::didWhenSelectButtonClicked(std::shared_ptr<const Clicked> block) {
  if (block == _didWhenButtonClicked) return;
  _didWhenButtonClicked = std::move(block);
}

void BaseActionSheet::UIInit() {
  setIdentifier("BaseActionSheet");
  setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  // The height is provisional; the planned one is set after all subviews are in place.
  _showView = ui::make<DrawView>(ui::Rect{0, 0, kActionSheetWidth, kActionSheetStartHeight});
  _showView->setIdentifier("BaseActionSheet._showView");
  _showView->setBackgroundColor(ui::Color::clear());
  _showView->setAutoresizingMask(ui::kFlexibleMargins);
  addSubview(_showView);

  const ui::Font font = ui::Font::systemFont(kActionSheetFontSize);
  ActionSheetInput in;
  // A title that is present but empty still counts as a title here.
  in.hasTitle = _title.has_value();
  in.margin = _buttonMargin;
  in.buttonCount = _buttonTitles.size();
  if (_title) {
    in.titleTextHeight = ui::UiContext::current()
                             .textMeasurer()
                             .size(*_title, font, {kActionSheetWidth, kActionSheetTitleMeasureHeight},
                                   ui::LineBreakMode::kWordWrap)
                             .height;
  }
  // Just the height of the caller's view matters; its frame is overwritten with the planned one
  // below.
  if (_customView) in.customViewHeight = _customView->frame().height();
  const ActionSheetPlan plan = planActionSheet(in);

  // The plan's rectangles are dereferenced unchecked, so planActionSheet must return one for the
  // title and one for the custom view whenever the input announced them.
  if (_title) {
    titleButton_ = ui::make<CornerRadiusButton>();
    titleButton_->setIdentifier("BaseActionSheet._title");
    titleButton_->setCornerRadiusType(kCornerTopBoth);
    titleButton_->setBackgroundColor(ui::Color::clear());
    titleButton_->setTitle(*_title, ui::kStateNormal);
    titleButton_->setTitleColor(ui::Color::white(0.5), ui::kStateNormal);
    titleButton_->titleLabel()->setNumberOfLines(0);
    titleButton_->titleLabel()->setTextAlignment(ui::TextAlignment::kCenter);
    titleButton_->titleLabel()->setFont(font);
    titleButton_->titleEdgeInsets = {0, kActionSheetTitleInset, 0, kActionSheetTitleInset};
    // The title is a button only in form: it gets no target, and this keeps it from lighting up
    // under a finger.
    titleButton_->setCannotHighlighted(true);
    titleButton_->setFrame(toRect(*plan.title));
    _showView->addSubview(titleButton_);
  }
  if (_customView) {
    _customView->setFrame(toRect(*plan.customView));
    _customView->setBackgroundColor(ui::Color::white());
    _showView->addSubview(_customView);
  }
  std::weak_ptr<BaseActionSheet> weak = std::static_pointer_cast<BaseActionSheet>(self());
  buttons_.clear();
  for (std::size_t i = 0; i < _buttonTitles.size(); ++i) {
    auto b = ui::make<CornerRadiusButton>();
    b->setIdentifier("BaseActionSheet._buttonTitles[" + std::to_string(i) + "]");
    b->setTag(static_cast<std::int64_t>(i));
    b->setBackgroundColor(ui::Color::clear());
    b->setTitle(_buttonTitles[i], ui::kStateNormal);
    // Looked up by title text, so two buttons with the same title share a colour.
    const auto colour = buttonColors_.find(_buttonTitles[i]);
    b->setTitleColor(colour != buttonColors_.end() ? colour->second : kSheetButtonBlue, ui::kStateNormal);
    b->titleLabel()->setFont(font);
    b->layer().cornerRadius = 4;
    b->setCornerRadiusType(plan.corners[i]);
    b->addTarget(
        weak,
        [weak](ui::Control& c, const ui::Event*) {
          if (auto me = weak.lock()) me->alertButtonClicked(static_cast<ui::Button&>(c));
        },
        ui::kTouchUpInside);
    b->setFrame(toRect(plan.buttons[i]));
    _showView->addSubview(b);
    buttons_.push_back(b);
  }
  // Resize before centring: a new height in the frame shifts the centre.
  ui::Rect panel = _showView->frame();
  panel.size.height = plan.height;
  _showView->setFrame(panel);
  const ui::Rect b = bounds();
  _showView->setCenter({b.midX(), b.midY() - kActionSheetLift});
}

// Without a top controller the sheet stays detached and the callback is not run.
void BaseActionSheet::show() {
  auto top = topMostController();
  if (!top) return;
  auto host = top->view();
  setFrame(host->bounds());
  // Read after setFrame, so the panel is placed by the host's size, not by the frame from
  // creation.
  const ui::Rect b = bounds();
  _showView->setCenter({b.midX(), actionSheetCenteredY(b.height())});
  host->addSubview(self());
  host->bringSubviewToFront(self());
  setBackgroundColor(ui::Color::black().withAlpha(kActionSheetBackdropAlpha));
  if (isPad()) {
    setAlpha(0);
    ui::View::animate(kActionSheetPadSeconds, [this] { setAlpha(1); });
    return;
  }
  const double panelHeight = _showView->frame().height();
  // Overrides the centred position just set: on a phone the slide starts below the bottom edge.
  _showView->setCenter({b.midX(), actionSheetBelowY(b.height(), panelHeight)});
  auto panel = _showView;
  ui::View::animate(kActionSheetPhoneSeconds, [panel, b, panelHeight] {
    panel->setCenter({b.midX(), actionSheetFlushY(b.height(), panelHeight)});
  });
}

void BaseActionSheet::alertButtonClicked(ui::Button& button) {
  const std::string title = _title.value_or("(null)");
  ORV_NATIVE_LOG(5, "BaseActionSheet title:%s clicked:%s", title.c_str(), button.currentTitle().c_str());
  // The callback may release the last outside reference to the sheet, and missSelf still has to
  // run on it. The block is copied for a like reason: the callback may install another one while
  // it runs.
  auto keep = self();
  if (auto block = _didWhenButtonClicked) (*block)(button.tag());
  missSelf();
}

void BaseActionSheet::cancelToSelect() {
  ORV_NATIVE_LOG(5, "BaseActionSheet canceld");
  auto keep = self();
  // Tags start at 0, so -1 cannot be mistaken for a button.
  if (auto block = _didWhenButtonClicked) (*block)(-1);
  missSelf();
}

void BaseActionSheet::dismissActionSheet() { missSelf(); }

void BaseActionSheet::missSelf() {
  // One answer per sheet: taps during the closing animation reach nothing.
  setUserInteractionEnabled(false);
  // Held by the animation and its completion, so the sheet lives until it has left its superview.
  auto keep = std::static_pointer_cast<BaseActionSheet>(self());
  auto remove = [keep](bool) { keep->removeFromSuperview(); };
  if (isPad()) {
    ui::View::animate(kActionSheetPadSeconds, [keep] { keep->setAlpha(0); }, remove);
    return;
  }
  auto panel = _showView;
  ui::View::animate(
      kActionSheetPhoneSeconds,
      [keep, panel] {
        ui::Point c = panel->center();
        // One panel height down from the flush position hides it exactly: on a 568-point sheet a
        // 200-point panel goes from centre 468 to 668, its top edge at 568.
        c.y += panel->frame().height();
        panel->setCenter(c);
        keep->setBackgroundColor(ui::Color::black().withAlpha(0));
      },
      remove);
}

}  // namespace orv::app
