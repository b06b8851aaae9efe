/*
 * Shows a message in one of three looks and can shake it sideways. Each look sets text, size and
 * colour together, so nothing of the previous message's style remains.
 */
#include "sdk/ui/pc_lock_label.h"

#include <vector>

#include "platform/ui/layer.h"
#include "sdk/ui/pc_circle.h"

namespace orv::sdk {

OrvantaPCLockLabel::OrvantaPCLockLabel() {
  setFont(ui::Font::systemFont(15));
  setTextAlignment(ui::TextAlignment::kCenter);
  setNumberOfLines(0);
  setLineBreakMode(ui::LineBreakMode::kWordWrap);
}

void OrvantaPCLockLabel::showNormalMsg(const std::string& text) {
  setText(text);
  setFont(ui::Font::systemFont(15));
  setTextColor(ui::Color::black());
}

void OrvantaPCLockLabel::showWarnMsg(const std::string& text) {
  setText(text);
  setFont(ui::Font::systemFont(15));
  setTextColor(GestureColour(gesture::kRed));
}

void OrvantaPCLockLabel::showWarnMsgAndShake(const std::string& text) {
  showWarnMsg(text);
  shake();
}

void OrvantaPCLockLabel::showExtraMsg(const std::string& text) {
  setText(text);
  setFont(ui::Font::systemFont(13));
  setTextColor(ui::Color::black());
}

void OrvantaPCLockLabel::shake() {
  std::vector<platform::Value> values;
  // Offsets from the resting place, in points, to the left first. They animate the layer's
  // translation, so the label's frame and layout stay as they are.
  for (double x : {-7.0, 0.0, 7.0, 0.0, -7.0, 0.0, 7.0, 0.0}) values.emplace_back(x);
  auto record = ui::AnimationRecord::keyframe("transform.translation.x", std::move(values), 0.3);
  // One and a half runs play the eight offsets once and then the first half of them again.
  record.repeatCount = 1.5;
  record.removedOnCompletion = true;
  layer().addAnimation(std::move(record), "shake");
}

}  // namespace orv::sdk
