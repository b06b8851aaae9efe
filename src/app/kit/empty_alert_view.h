// The placeholder of a list with nothing to list: a picture with a line of
// text below it, by kind (0 apps, 1 documents, 2 notifications; any other
// kind a plain white view), sized by the device family and lifted above the
// middle of the view.
//
// Owner: main.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace orv::app {

namespace ui = platform::ui;

// The sizes of one device family.
struct EmptyAlertMetrics {
  double picture;  // square side
  double gap;      // between picture and text
  double fontSize;
  double lift;     // of the group's centre above the view's middle
};
inline constexpr EmptyAlertMetrics kEmptyAlertPhone{80, 3, 16, 20};
inline constexpr EmptyAlertMetrics kEmptyAlertPad{140, 10, 28, 100};

class EmptyAlertView : public ui::View {
 public:
  EmptyAlertView(const ui::Rect& frame, std::int32_t type);
  static std::shared_ptr<EmptyAlertView> initWithFrame(const ui::Rect& frame, std::int32_t type);

  void UIInit();
  void layoutSubviews() override;

  std::int32_t type() const { return type_; }
  const std::shared_ptr<ui::View>& contentView() const { return content_; }
  const std::shared_ptr<ui::ImageView>& imageView() const { return image_; }
  const std::shared_ptr<ui::Label>& label() const { return label_; }

 private:
  std::int32_t type_;
  EmptyAlertMetrics metrics_{kEmptyAlertPhone};
  std::shared_ptr<ui::View> content_;
  std::shared_ptr<ui::ImageView> image_;
  std::shared_ptr<ui::Label> label_;
};

}  // namespace orv::app
