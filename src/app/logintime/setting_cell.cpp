/*
 * Builds the settings table and its cells, each holding a text field, an arrow and a switch of
 * which setStyle shows at most one. Cells are made through initWithStyle, since the controls do
 * not exist until UIInit has run. Edits pass through textfieldTextDidChanged, which applies the
 * length limit and then tells the observer.
 */
#include "app/logintime/setting_cell.h"

#include "app/logintime/setting_list_model.h"
#include "platform/text.h"
#include "platform/ui/image.h"

namespace orv::app {

std::shared_ptr<ui::TableView> makeSettingTable(const ui::Rect& frame) {
  auto table = ui::make<ui::TableView>(frame, ui::TableViewStyle::kPlain);
  table->setBackgroundColor(ui::Color::clear());
  table->setBackgroundView(nullptr);
  table->separatorStyle = ui::TableViewCellSeparatorStyle::kNone;
  table->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  auto footer = ui::make<ui::View>();
  footer->setBackgroundColor(ui::Color::clear());
  table->setTableFooterView(footer);
  return table;
}

// UIInit needs the shared pointer to the cell, which does not exist yet inside the constructor. A
// cell made without this call has null controls, and setStyle would dereference them.
std::shared_ptr<SettingCell> SettingCell::initWithStyle(ui::TableViewCellStyle style, std::string reuseIdentifier) {
  auto cell = ui::make<SettingCell>(style, std::move(reuseIdentifier));
  cell->UIInit();
  return cell;
}

SettingCell::SettingCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : BorderCell(style, std::move(reuseIdentifier)) {
  textLabel()->setFont(ui::Font::systemFont(16));
  textLabel()->setTextColor(ui::Color::black());
}

void SettingCell::UIInit() {
  auto self = std::static_pointer_cast<SettingCell>(this->self());
  inputField_ = ui::make<ui::TextField>();
  inputField_->setIdentifier("SettingCell.inputField");
  inputField_->setFont(ui::Font::systemFont(15));
  inputField_->setBackgroundColor(ui::Color::clear());
  inputField_->setClearButtonMode(ui::TextFieldViewMode::kWhileEditing);
  inputField_->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(self));
  // The cell owns the field, so a strong pointer in the field's callback would form a cycle and
  // neither would be freed.
  std::weak_ptr<SettingCell> weak = self;
  inputField_->addTarget(
      weak,
      [weak](ui::Control& c, const ui::Event*) {
        if (auto cell = weak.lock()) cell->textfieldTextDidChanged(static_cast<ui::TextField&>(c));
      },
      ui::kEditingChanged);
  // All three controls start hidden, matching the initial style_ of -1.
  inputField_->setHidden(true);
  contentView()->addSubview(inputField_);

  rightArrowImgV_ = ui::make<ui::ImageView>(ui::Image::named("nav_right"));
  rightArrowImgV_->setIdentifier("SettingCell.rightArrowImgV");
  rightArrowImgV_->setHidden(true);
  contentView()->addSubview(rightArrowImgV_);

  switch_ = ui::make<BaseSwitch>();
  switch_->setIdentifier("SettingCell.switch");
  switch_->setHidden(true);
  contentView()->addSubview(switch_);
}

void SettingCell::setStyle(long style) {
  style_ = style;
  inputField_->setHidden(style != 0);
  rightArrowImgV_->setHidden(style != 1);
  switch_->setHidden(style != 2);
}

// placeholder_ starts empty, so setting an empty text on a new cell returns early.
void SettingCell::setPlaceholder(const std::string& placeholder) {
  if (placeholder == placeholder_) return;
  placeholder_ = placeholder;
  inputField_->setPlaceholder(placeholder_);
}

void SettingCell::resignFirstResponderForTextfield() { inputField_->endEditing(true); }

// Only a replacement that is exactly one space is refused; pasted text such as "a b" passes.
bool SettingCell::shouldChangeCharactersInRange(ui::TextField&, platform::Range, const std::string& replacement) {
  return replacement != " ";
}

void SettingCell::textfieldTextDidChanged(ui::TextField& field) {
  if (&field != inputField_.get()) return;
  // Marked text is an unfinished composition; cutting it could break the input, so limitApplies
  // weighs it together with the keyboard language.
  const bool marked = field.markedRange().location != platform::kNotFound;
  if (SettingListModel::limitApplies(field.textInputMode().primaryLanguage, marked)) {
    const std::u16string& text = field.text16();
    if (text.size() > kSettingTextLimit) field.setText(platform::fromUtf16(SettingListModel::cutToLimit(text)));
  }
  // The text is read again here, so the observer gets the cut version. It is also called when the
  // limit was not applied.
  if (textObserver_) textObserver_(field.text());
}

// At 320 by 44 the field starts at x 100 and runs to the right edge, the arrow spans 295 to 311
// and the switch 260 to 310.
void SettingCell::layoutSubviews() {
  BorderCell::layoutSubviews();
  const double w = bounds().width(), h = bounds().height();
  inputField_->setFrame({100, (h - 25) / 2, w - 100, 25});
  rightArrowImgV_->setFrame({w - 25, (h - 16) / 2, 16, 16});
  switch_->setFrame({w - 60, (h - 30) / 2, 50, 30});
}

}  // namespace orv::app
