// Owner: main.
#include "app/kit/context_menu_cell.h"

#include <cmath>

#include "app/kit/context_menu_cell_geometry.h"
#include "app/kit/style.h"
#include "platform/bundle.h"
#include "platform/ui/ui_context.h"

namespace orv::app {

namespace {
constexpr ui::Color kOrange{1, 0.5, 0, 1};
constexpr ui::Color kRed{1, 0, 0, 1};
}  // namespace

// The recogniser's delegate: the cell is not shared-owned while it is made,
// so a small forwarder stands in.
class DAContextMenuCell::PanDelegate : public ui::GestureRecognizerDelegate {
 public:
  explicit PanDelegate(DAContextMenuCell* cell) : cell_(cell) {}
  bool gestureRecognizerShouldBegin(ui::GestureRecognizer& g) override {
    return cell_->gestureRecognizerShouldBegin(g);
  }

 private:
  // Borrowed: the cell keeps this forwarder in panDelegate_, and the forwarder must not be called
  // once the cell is gone.
  DAContextMenuCell* cell_;
};

DAContextMenuCell::DAContextMenuCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {
  // The display fields (the conversation row's layout, built in code).
  actualContentView_ = ui::make<ui::View>();
  actualContentView_->setIdentifier("DAContextMenuCell.actualContentView");
  actualContentView_->setBackgroundColor(ui::Color::white());
  actualContentView_->setFrame(contentView()->bounds());
  headImage_ = ui::make<ui::ImageView>();
  headImage_->setIdentifier("DAContextMenuCell.headImage");
  headImage_->setFrame({15, 12, 44, 44});
  appName_ = ui::make<ui::Label>();
  appName_->setIdentifier("DAContextMenuCell.appName");
  appName_->setFont(ui::Font::systemFont(16));
  content_ = ui::make<ui::Label>();
  content_->setIdentifier("DAContextMenuCell.content");
  content_->setFont(ui::Font::systemFont(13));
  content_->setTextColor(ui::Color::white(0.45));
  chatdate_ = ui::make<ui::Label>();
  chatdate_->setIdentifier("DAContextMenuCell.chatdate");
  chatdate_->setFont(ui::Font::systemFont(12));
  chatdate_->setTextColor(ui::Color::white(0.55));
  chatdate_->setTextAlignment(ui::TextAlignment::kRight);
  numLabel_ = ui::make<ui::Label>();
  numLabel_->setIdentifier("DAContextMenuCell.numLabel");
  numLabel_->setFont(ui::Font::systemFont(12));
  numLabel_->setTextColor(ui::Color::white());
  numLabel_->setTextAlignment(ui::TextAlignment::kCenter);
  numLabel_->setFrame({49, 6, 20, 20});
  for (const auto& v : {std::static_pointer_cast<ui::View>(headImage_), std::static_pointer_cast<ui::View>(appName_),
                        std::static_pointer_cast<ui::View>(content_), std::static_pointer_cast<ui::View>(chatdate_),
                        std::static_pointer_cast<ui::View>(numLabel_)}) {
    actualContentView_->addSubview(v);
  }
  contentView()->addSubview(actualContentView_);
  // Comes last because setUp reads the frames given above: the icon's bounds for its mask, the
  // badge's height for its corners and the panel's bounds for the menu behind it.
  setUp();
}

void DAContextMenuCell::setUp() {
  headImage_->layer().maskShape = UnificationOfStyle::USGetMaskLayerByFrame(headImage_->bounds(), 0);
  // Half of the 20-point badge gives a radius of 10, a full circle. layoutDisplayFields moves the
  // badge but keeps its size, so the radius goes on fitting.
  numLabel_->layer().cornerRadius = numLabel_->bounds().height() / 2;
  numLabel_->layer().masksToBounds = true;
  numLabel_->setBackgroundColor(kOrange);

  contextMenuView_ = ui::make<ui::View>();
  contextMenuView_->setIdentifier("DAContextMenuCell.contextMenuView");
  contextMenuView_->setFrame(actualContentView_->bounds());
  contextMenuView_->setBackgroundColor(contentView()->backgroundColor());
  // The menu lies under the panel that holds the display fields; sliding that panel left is what
  // uncovers the buttons.
  contentView()->insertSubviewBelow(contextMenuView_, actualContentView_);

  contextMenuHidden_ = true;
  shouldDisplay_ = false;
  // Must be true before the titles are set below: deleteButton returns null for a cell that is not
  // editable, and the Delete title would then reach no button. The menu view has to exist by then
  // too, as both buttons are made inside it.
  editable_ = true;
  const auto& bundle = platform::Bundle::main();
  setMoreOptionsButtonTitle(bundle.localizedString("More", ""));
  setDeleteButtonTitle(bundle.localizedString("Delete", ""));
  padding_ = 15;
  menuOptionsAnimationDuration = 0.3;
  bounceValue = 30;

  pan_ = std::make_shared<ui::PanGestureRecognizer>();
  pan_->addTarget(owner_, [this](ui::GestureRecognizer& g) { handlePan(g); });
  panDelegate_ = std::make_shared<PanDelegate>(this);
  pan_->setDelegate(panDelegate_);
  addGestureRecognizer(pan_);
  setNeedsLayout();
}

// Made on first use and kept. The 100-point width is provisional; layoutSubviews replaces it with
// the width worked out from the titles.
std::shared_ptr<ui::Button> DAContextMenuCell::moreOptionsButton() {
  if (!moreButton_ && contextMenuView_) {
    moreButton_ =
        ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 100, actualContentView_->frame().height()});
    moreButton_->setIdentifier("DAContextMenuCell.moreOptionsButton");
    moreButton_->setBackgroundColor(ui::Color::lightGray());
    contextMenuView_->addSubview(moreButton_);
    moreButton_->addTarget(
        owner_, [this](ui::Control&, const ui::Event*) { moreButtonTapped(); }, ui::kTouchUpInside);
  }
  return moreButton_;
}

// While the cell is not editable this answers null even if the button was made earlier, and that
// is how the menu width and the layout leave it out.
std::shared_ptr<ui::Button> DAContextMenuCell::deleteButton() {
  if (!editable_) return nullptr;
  if (!deleteButton_ && contextMenuView_) {
    deleteButton_ =
        ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 100, actualContentView_->frame().height()});
    deleteButton_->setIdentifier("DAContextMenuCell.deleteButton");
    deleteButton_->setBackgroundColor(kRed);
    contextMenuView_->addSubview(deleteButton_);
    deleteButton_->addTarget(
        owner_, [this](ui::Control&, const ui::Event*) { deleteButtonTapped(); }, ui::kTouchUpInside);
  }
  return deleteButton_;
}

void DAContextMenuCell::setMoreOptionsButtonTitle(const std::string& title) {
  moreTitle_ = title;
  if (auto b = moreOptionsButton()) b->setTitle(title, ui::kStateNormal);
  setNeedsLayout();
}

void DAContextMenuCell::setDeleteButtonTitle(const std::string& title) {
  deleteTitle_ = title;
  if (auto b = deleteButton()) b->setTitle(title, ui::kStateNormal);
  setNeedsLayout();
}

void DAContextMenuCell::setEditable(bool editable) {
  if (editable == editable_) return;
  editable_ = editable;
  // A Delete button made earlier stays made but counts as none.
  if (deleteButton_) deleteButton_->setHidden(!editable);
  // The next layout pass moves the More button to the right edge when Delete is gone, or one
  // button width in from it when Delete is back.
  setNeedsLayout();
}

void DAContextMenuCell::setMenuOptionButtonTitlePadding(double padding) {
  if (padding == padding_) return;
  padding_ = padding;
  setNeedsLayout();
}

// Both buttons share one width, taken from a single title so that they stay equal. It is measured
// in the More button's font, or in a 17-point system font if there is no such button.
double DAContextMenuCell::menuOptionButtonWidth() {
  const std::string& title = context_menu::deleteTitleIsLonger(moreTitle_, deleteTitle_) ? deleteTitle_ : moreTitle_;
  auto more = moreOptionsButton();
  const ui::Font font = more ? more->titleLabel()->font() : ui::Font::systemFont(17);
  const double titleWidth = ui::UiContext::current().textMeasurer().width(title, font);
  return context_menu::menuOptionButtonWidth(titleWidth, padding_, bounds().width());
}

// Sums the buttons' present frames, so it is right only after a layout pass: before the first one
// it gives 200, from two provisional widths of 100. With laid-out buttons of 80 it gives 160, or
// 80 when the cell is not editable.
double DAContextMenuCell::contextMenuWidth() {
  auto del = deleteButton();
  auto more = moreOptionsButton();
  return (del ? del->frame().width() : 0) + (more ? more->frame().width() : 0);
}

void DAContextMenuCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  if (!contextMenuView_) return;
  // The panel keeps its slide and follows the cell's size.
  const ui::Rect b = bounds();
  const ui::Rect f = actualContentView_->frame();
  // Only the x origin is carried over, so a layout pass in the middle of a drag or with the menu
  // open does not slide the panel shut.
  actualContentView_->setFrame({f.origin.x, 0, b.width(), b.height()});
  layoutDisplayFields();

  contextMenuView_->setFrame(actualContentView_->bounds());
  contentView()->sendSubviewToBack(contextMenuView_);
  contentView()->bringSubviewToFront(actualContentView_);
  const double w = menuOptionButtonWidth();
  auto del = deleteButton();
  // Delete sits at the right edge with More to its left: in a cell 320 wide with buttons of 80,
  // Delete starts at 240 and More at 160. Without Delete, More starts at 240.
  if (del) del->setFrame({b.width() - w, 0, w, b.height() - 0.1});
  if (auto more = moreOptionsButton()) {
    more->setFrame({b.width() - w - (del ? del->frame().width() : 0), 0, w, b.height() - 0.1});
  }
}

// Places the fields from the panel's size. At 320 by 68 with a 44-point icon, the icon's top is 12
// and text starts at 73; the date fills 195 to 305, and the name is 117 wide, ending 5 points
// before the date. The badge lands at (49, 6), the frame it was first given. In a narrow cell the
// text widths stop at 0 instead of going negative.
void DAContextMenuCell::layoutDisplayFields() {
  const ui::Rect b = actualContentView_->bounds();
  const double icon = headImage_->frame().height();
  headImage_->setFrame({15, std::round((b.height() - icon) / 2), icon, icon});
  const double left = 15 + icon + 14;  // clear of the badge on the icon's corner
  const double dateWidth = 110;
  const double right = b.width() - 15;
  appName_->setFrame({left, b.height() / 2 - 22, std::max(0.0, right - dateWidth - 5 - left), 20});
  chatdate_->setFrame({right - dateWidth, b.height() / 2 - 21, dateWidth, 18});
  content_->setFrame({left, b.height() / 2 + 3, std::max(0.0, right - left), 18});
  const ui::Rect n = numLabel_->frame();
  numLabel_->setFrame(
      {15 + icon - n.width() / 2, headImage_->frame().minY() - n.height() / 2 + 4, n.width(), n.height()});
}

// Slides the panel to 0 or to minus the menu width, then records the outcome. contextMenuHidden_
// and shouldDisplay_ change only in the completion, so until the slide ends the rest of the cell
// still sees the former state. The delegate hears of the change before the caller's completion
// runs; if the cell is gone by then, neither is called.
void DAContextMenuCell::setMenuOptionsViewHidden(bool hidden, bool animated, std::function<void()> completion) {
  // Has to come before the menu counts as open, because setSelected ignores calls once
  // contextMenuHidden_ is false.
  if (isSelected()) setSelected(false, false);
  const double x = hidden ? 0 : -contextMenuWidth();
  const ui::Rect b = bounds();
  std::weak_ptr<ui::View> weak = self();
  auto panel = actualContentView_;
  ui::View::animate(
      animated ? menuOptionsAnimationDuration : 0, 0, 0,
      [panel, x, b] {
        panel->setFrame({x, 0, b.width(), b.height()});
      },
      [weak, hidden, completion = std::move(completion)](bool) {
        auto cell = std::static_pointer_cast<DAContextMenuCell>(weak.lock());
        if (!cell) return;
        cell->contextMenuHidden_ = hidden;
        cell->shouldDisplay_ = !hidden;
        if (auto d = cell->delegate.lock()) {
          if (hidden) {
            d->contextMenuDidHideInCell(*cell);
          } else {
            d->contextMenuDidShowInCell(*cell);
          }
        }
        if (completion) completion();
      });
}

bool DAContextMenuCell::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<ui::PanGestureRecognizer*>(&recognizer);
  if (pan == nullptr) return true;
  const ui::Point t = pan->translationInView(this);
  // The pan begins only when the finger moves more across than down, so 10 across and 4 down
  // starts it while an equal or steeper move does not, leaving vertical drags to the table's
  // scrolling.
  return std::abs(t.x) > std::abs(t.y);
}

void DAContextMenuCell::handlePan(ui::GestureRecognizer& recognizer) {
  auto* pan = dynamic_cast<ui::PanGestureRecognizer*>(&recognizer);
  if (pan == nullptr) return;
  auto keep = self();
  const ui::View* space = contentView().get();
  const ui::Point p = pan->locationInView(space);
  double v = pan->velocityInView(space).x;
  switch (pan->state()) {
    case ui::GestureState::kBegan: {
      // Recorded before the delegate is looked up, since the first kChanged measures its step from
      // here even if there is no delegate.
      initialTouchPositionX = p.x;
      auto d = delegate.lock();
      if (!d) return;
      if (v > 0) {
        d->contextMenuWillHideInCell(*this);
      } else {
        d->contextMenuDidShowInCell(*this);
      }
      return;
    }
    case ui::GestureState::kChanged: {
      v = pan->velocityInView(space).x;
      // An open menu follows the finger either way, and a move to the right needs no permission.
      // Pulling a closed menu open needs the delegate's consent, so without a delegate it stays
      // closed.
      bool moves = !contextMenuHidden_ || v > 0;
      if (!moves) {
        auto d = delegate.lock();
        moves = d && d->shouldShowMenuOptionsViewInCell(*this);
      }
      if (!moves) return;
      if (isSelected()) setSelected(false, false);
      const double delta = p.x - initialTouchPositionX;
      // Moved along with the finger, so each delta is one event's step added to the panel's
      // present x: a touch going from 200 to 190 gives -10, not the whole distance since the drag
      // began.
      initialTouchPositionX = p.x;
      const double menu = contextMenuWidth();
      const double x = context_menu::panelXForDrag(actualContentView_->frame().minX(), delta, menu, bounceValue);
      // The previous decision is passed in along with position and velocity. What is left in
      // shouldDisplay_ after the last move is what the release acts on.
      shouldDisplay_ = context_menu::shouldDisplayAfterDrag(x, v, menu, shouldDisplay_);
      const ui::Rect b = bounds();
      actualContentView_->setFrame({x, 0, b.width(), b.height()});
      return;
    }
    case ui::GestureState::kEnded:
    case ui::GestureState::kCancelled:
      // A cancelled drag settles like a finished one, so the panel is not left half open. If no
      // move was accepted, shouldDisplay_ is unchanged and the panel returns to the state it was
      // in.
      setMenuOptionsViewHidden(!shouldDisplay_, true, {});
      return;
    default:
      return;
  }
}

// Neither button handler closes the menu; it stays open until setMenuOptionsViewHidden is called,
// a drag shuts it or the cell is reused.
void DAContextMenuCell::moreButtonTapped() {
  if (auto d = delegate.lock()) d->contextMenuCellDidSelectMoreOption(*this);
}

void DAContextMenuCell::deleteButtonTapped() {
  if (auto d = delegate.lock()) d->contextMenuCellDidSelectDeleteOption(*this);
}

void DAContextMenuCell::setSelected(bool selected, bool animated) {
  // While the menu is open, selecting and deselecting are both dropped, so a touch on the open row
  // does not change its selection.
  if (!contextMenuHidden_) return;
  ui::TableViewCell::setSelected(selected, animated);
  if (!actualContentView_) return;
  // A pinned row keeps its own colour whether selected or not; only other rows show the selected
  // colour.
  if (isTop) {
    actualContentView_->setBackgroundColor(kPinnedColor);
  } else {
    actualContentView_->setBackgroundColor(selected ? kSelectedColor : ui::Color::white());
  }
}

void DAContextMenuCell::setHighlighted(bool highlighted, bool animated) {
  if (!contextMenuHidden_) return;
  ui::TableViewCell::setHighlighted(highlighted, animated);
}

void DAContextMenuCell::prepareForReuse() {
  ui::TableViewCell::prepareForReuse();
  // Closes without a slide so the next row does not appear with the last one's menu open. The
  // completion also sets contextMenuHidden_ back, without which the reused cell would refuse
  // selection. The delegate is told of a hide even if this menu was never opened.
  if (contextMenuView_) setMenuOptionsViewHidden(true, false, {});
}

}  // namespace orv::app
