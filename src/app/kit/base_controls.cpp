/*
 * Builds and draws the small controls used in settings, lists and messages. The switch, cells and
 * search bar take their look once at construction, while the info cell places its two labels again
 * at each layout pass. The message view hands its tokens, a text-measuring callback and the view
 * height to layoutMessage, then paints the pieces that come back. Its public cursor fields carry
 * the end position from one drawing to the next, so drawText can go on where the previous call
 * stopped.
 */
#include "app/kit/base_controls.h"

#include <algorithm>
#include <utility>

#include "app/kit/idiom.h"
#include "app/shell/config.h"
#include "platform/device.h"
#include "platform/text.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/ui_context.h"
#include "platform/user_defaults.h"

namespace orv::app {
namespace {

// The "FaceMap" user default as image name -> face code (texts only).
std::map<std::string, std::string> readFaceMap() {
  // A missing default gives an empty map, and an entry whose code is not a string is skipped, so
  // asString is called on strings only.
  std::map<std::string, std::string> out;
  const platform::Value map = platform::UserDefaults::standard().dictionaryForKey("FaceMap");
  if (map.isNull()) return out;
  for (const auto& [name, code] : map.asDict()) {
    if (code.type() == platform::Value::Type::kString) out.emplace(name, code.asString());
  }
  return out;
}

}  // namespace

// ---- BaseSwitch ----

BaseSwitch::BaseSwitch(const ui::Rect& frame) : ui::Switch(frame) {
  setTintColor(ui::Color::lightGray().withAlpha(0.6));
  // When the colour file has no such colour, onTintColor keeps the value the base switch gave it.
  if (auto on = shell::Config::getColorByKey("theTextColorOfClickCell")) onTintColor = *on;
}

// ---- BaseSettingTableViewCell ----

BaseSettingTableViewCell::BaseSettingTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  UIInit();
}

void BaseSettingTableViewCell::UIInit() {
  auto label = textLabel();
  label->setFont(ui::Font::systemFont(15));
  label->setBackgroundColor(ui::Color::clear());
  // Copies the text colour as it is now. A text colour set later is not followed while the row is
  // highlighted, unless UIInit runs again or the highlighted colour is set too.
  label->setHighlightedTextColor(label->textColor());
  auto selected = ui::make<ui::View>(bounds());
  selected->setBackgroundColor(ui::Color::lightGray().withAlpha(0.3));
  setSelectedBackgroundView(selected);
}

void BaseSettingTableViewCell::setSelected(bool selected, bool animated) {
  ui::TableViewCell::setSelected(selected, animated);
}

// ---- BaseInfoCell ----

BaseInfoCell::BaseInfoCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  auto left = ui::make<ui::Label>();
  left->setIdentifier("BaseInfoCell.leftValueLab");
  auto right = ui::make<ui::Label>();
  right->setIdentifier("BaseInfoCell.rightValueLab");
  right->setTextAlignment(ui::TextAlignment::kRight);
  setLeftValueLab(left);
  setRightValueLab(right);
  awakeFromNib();
}

void BaseInfoCell::registerIn(ui::TableView& table) { table.registerClass<BaseInfoCell>(kBaseInfoCellIdentifier); }

void BaseInfoCell::setSelected(bool selected, bool animated) { ui::TableViewCell::setSelected(selected, animated); }

void BaseInfoCell::setLeftValueLab(std::shared_ptr<ui::Label> label) {
  // The replaced label leaves the content view first, or it would stay visible under the new one.
  // A null label just leaves that side empty.
  if (leftValueLab_) leftValueLab_->removeFromSuperview();
  leftValueLab_ = std::move(label);
  if (leftValueLab_) contentView()->addSubview(leftValueLab_);
  setNeedsLayout();
}

void BaseInfoCell::setRightValueLab(std::shared_ptr<ui::Label> label) {
  if (rightValueLab_) rightValueLab_->removeFromSuperview();
  rightValueLab_ = std::move(label);
  if (rightValueLab_) contentView()->addSubview(rightValueLab_);
  setNeedsLayout();
}

void BaseInfoCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const ui::Rect content = contentView()->bounds();
  // With a content width of 320, half is 160: the left label spans 15 to 175 and the right one 160
  // to 305, so the frames overlap by 15 points in the middle. With a width of 20 the right width
  // would be 10 - 15 = -5, which max turns into 0.
  const double half = content.width() / 2;
  if (leftValueLab_) leftValueLab_->setFrame({15, 0, half, content.height()});
  if (rightValueLab_) rightValueLab_->setFrame({half, 0, std::max(0.0, content.width() - half - 15), content.height()});
}

// ---- BaseSearchBar ----

BaseSearchBar::BaseSearchBar(const ui::Rect& frame) : ui::SearchBar(frame) {
  if (platform::compareVersions(platform::Device::current().systemVersion(), "7") == platform::Ordering::kAscending) {
    defaultUISetting();
  }
}

void BaseSearchBar::defaultUISetting() {
  const ui::EdgeInsets caps{20, 20, 20, 20};
  if (auto bar = ui::Image::named("searchBar")) backgroundImage = bar->resizableWithCapInsets(caps);
  if (auto field = ui::Image::named("searchField")) setSearchFieldBackgroundImage(field->resizableWithCapInsets(caps), ui::kStateNormal);
}

// ---- BaseTextField ----

BaseTextField::BaseTextField(const ui::Rect& frame) : ui::TextField(frame) {}

void BaseTextField::draw(const ui::Rect& rect) {
  auto* ctx = ui::currentContext();
  if (ctx == nullptr) return;
  ctx->setFillColor(ui::Color::white());
  // The fill comes before the stroke, since it would otherwise paint over the border.
  ctx->fillRect(rect);
  ctx->setStrokeColor(ui::Color::lightGray());
  ctx->setLineWidth(1);
  ctx->setLineJoin(ui::LineJoin::kRound);
  ctx->setLineCap(ui::LineCap::kRound);
  ctx->strokeRect(rect);
}

// ---- MessageView ----

MessageView::MessageView(const ui::Rect& frame) : ui::View(frame) {}

void MessageView::showMessage(std::vector<std::string> tokens) {
  // setData stores tokens as well but asks for no redraw; use this method when the change must
  // show.
  data_ = std::move(tokens);
  setNeedsDisplay();
}

void MessageView::draw(const ui::Rect&) { place(true); }

void MessageView::place(bool paint) {
  // With no tokens the method returns before the cursor is written, so the cursor fields keep the
  // values of the last drawing.
  if (data_.empty()) return;
  const ui::Font font = ui::Font::systemFont(kMessageFontSize);
  auto& measurer = ui::UiContext::current().textMeasurer();
  MessageLayoutInput in;
  in.tokens = &data_;
  in.faceMap = readFaceMap();
  in.imageExists = [](const std::string& name) { return ui::Image::named(name) != nullptr; };
  // Captures the font and the measurer by reference, which holds because layoutMessage is called
  // before this method returns. The font is the one used for painting below, so measured and drawn
  // widths agree.
  in.width = [&](std::string_view ch, double maxWidth) {
    return measurer.size(ch, font, {maxWidth, kMessageMeasureHeight}, ui::LineBreakMode::kWordWrap).width;
  };
  in.pad = isPad();
  in.viewHeight = bounds().height();
  const MessagePlacement placed = layoutMessage(in);
  // The cursor is saved before the context is looked at, so it moves on even when nothing can be
  // painted.
  upX = placed.cursor.upX;
  upY = placed.cursor.upY;
  lastPlusSize = placed.cursor.lastPlusSize;
  isLineReturn = placed.cursor.isLineReturn;
  auto* ctx = paint ? ui::currentContext() : nullptr;
  if (ctx == nullptr) return;
  for (const auto& piece : placed.pieces) {
    const ui::Rect r{piece.x, piece.y, piece.width, piece.height};
    // A piece that names an image is drawn as that image only; if the image can't be loaded, the
    // piece is skipped.
    if (!piece.image.empty()) {
      if (auto image = ui::Image::named(piece.image)) ctx->drawImage(*image, r);
    } else {
      ui::TextStyle style;
      style.font = font;
      ctx->drawText(piece.text, r, style);
    }
  }
}

void MessageView::drawText(const std::string& text, const ui::Font& font) {
  // One token from where the cursor stands.
  const std::vector<std::string> one{text};
  auto& measurer = ui::UiContext::current().textMeasurer();
  // Unlike place, this sets neither faceMap nor imageExists, and the loop below paints only the
  // text of each piece.
  MessageLayoutInput in;
  in.tokens = &one;
  in.width = [&](std::string_view ch, double maxWidth) {
    return measurer.size(ch, font, {maxWidth, kMessageMeasureHeight}, ui::LineBreakMode::kWordWrap).width;
  };
  in.pad = isPad();
  in.viewHeight = bounds().height();
  // Starts from the saved cursor, where place leaves the start at its default. Two calls in a row
  // therefore set the second token after the first.
  in.start = {upX, upY, lastPlusSize, isLineReturn};
  const MessagePlacement placed = layoutMessage(in);
  if (auto* ctx = ui::currentContext()) {
    ui::TextStyle style;
    style.font = font;
    for (const auto& piece : placed.pieces) ctx->drawText(piece.text, {piece.x, piece.y, piece.width, piece.height}, style);
  }
  upX = placed.cursor.upX;
  upY = placed.cursor.upY;
  lastPlusSize = placed.cursor.lastPlusSize;
  isLineReturn = placed.cursor.isLineReturn;
}

}  // namespace orv::app
