// A row of the SDK settings list: a label with, by its style, a text field
// (0), a disclosure arrow (1) or a switch (2); any other style shows none.
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/text_field.h"
#include "sdk/ui/sdk_base_switch.h"

namespace orv::sdk {

namespace ui = platform::ui;

class OrvantaSettingCell : public ui::TableViewCell {
 public:
  OrvantaSettingCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

  int style() const { return style_; }
  void setStyle(int style);
  std::string textValue() const { return inputField_->text(); }
  void setTextValue(const std::string& text) { inputField_->setText(text); }
  const std::optional<std::string>& placeholder() const { return placeholder_; }
  void setPlaceholder(const std::optional<std::string>& placeholder);
  bool switchValue() const { return switch_->isOn(); }
  void setSwitchValue(bool on) { switch_->setOn(on); }
  bool resignFirstResponder() override { return inputField_->resignFirstResponder(); }
  void layoutSubviews() override;

  const std::shared_ptr<ui::TextField>& inputField() const { return inputField_; }
  const std::shared_ptr<ui::ImageView>& rightArrow() const { return rightArrowImgV_; }
  const std::shared_ptr<OrvantaBaseSwitch>& baseSwitch() const { return switch_; }

 private:
  void UIInit();

  int style_ = 0;
  std::optional<std::string> placeholder_;
  std::shared_ptr<ui::TextField> inputField_;
  std::shared_ptr<ui::ImageView> rightArrowImgV_;
  std::shared_ptr<OrvantaBaseSwitch> switch_;
};

}  // namespace orv::sdk
