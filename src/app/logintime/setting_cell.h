// The row of the gateway settings and diagnosis screens: a bordered cell
// with a label and one control by its style (0 text field, 1 arrow, 2
// switch). The text field refuses a typed single space and keeps its text
// within 40 UTF-16 units, except while a Simplified Chinese composition is
// marked.
//
// Owner: main.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/base_controls.h"
#include "app/logintime/border_cell.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"

namespace orv::app {

// The plain list the settings screens lay their cells on: clear, no
// background view, no separator lines, flexible, an empty clear footer.
std::shared_ptr<ui::TableView> makeSettingTable(const ui::Rect& frame);

class SettingCell : public BorderCell, public ui::TextFieldDelegate {
 public:
  // The cell's label in the system font of 16 points, black, then UIInit.
  static std::shared_ptr<SettingCell> initWithStyle(ui::TableViewCellStyle style, std::string reuseIdentifier);
  SettingCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

  long style() const { return style_; }
  // Shows the control of the style; any other value shows none.
  void setStyle(long style);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(const std::string& placeholder);
  std::string textValue() const { return inputField_->text(); }
  void setTextValue(const std::string& text) { inputField_->setText(text); }
  bool switchValue() const { return switch_->isOn(); }
  void setSwitchValue(bool on) { switch_->setOn(on, false); }
  void resignFirstResponderForTextfield();

  // The text after every edit of the field, limit applied (its owner keeps
  // it; replaced on each set).
  void setTextObserver(std::function<void(const std::string&)> observer) { textObserver_ = std::move(observer); }

  bool shouldChangeCharactersInRange(ui::TextField& field, platform::Range range, const std::string& replacement) override;
  void textfieldTextDidChanged(ui::TextField& field);
  void layoutSubviews() override;

  const std::shared_ptr<ui::TextField>& inputField() const { return inputField_; }
  const std::shared_ptr<ui::ImageView>& rightArrowImgV() const { return rightArrowImgV_; }
  const std::shared_ptr<BaseSwitch>& settingSwitch() const { return switch_; }

 private:
  void UIInit();

  std::shared_ptr<ui::TextField> inputField_;
  std::shared_ptr<ui::ImageView> rightArrowImgV_;
  std::shared_ptr<BaseSwitch> switch_;
  std::string placeholder_;
  long style_ = -1;
  std::function<void(const std::string&)> textObserver_;
};

}  // namespace orv::app
