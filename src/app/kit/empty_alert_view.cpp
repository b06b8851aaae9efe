/*
 * Builds the picture and text as one group in UIInit and afterwards only moves that group:
 * layoutSubviews centres it again on each layout pass. The type given at construction picks a row
 * of image name and text key, and the device family picks the metrics used by both steps. The
 * constructor adds no subviews, so a view made without initWithFrame stays empty until UIInit is
 * called.
 */
#include "app/kit/empty_alert_view.h"

#include <iterator>
#include <string>

#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/ui/image.h"

namespace orv::app {
namespace {

struct EmptyKind {
  const char* picture;
  const char* messageKey;
};

// Indexed directly by type_, so the order of the rows fixes what each type number means.
constexpr EmptyKind kKinds[] = {
    {"empty_apps", "COMMON_EMPTY_APPS"},
    {"empty_documents", "COMMON_EMPTY_DOCUMENTS"},
    {"empty_notification", "COMMON_EMPTY_NOTIFICATIONS"},
};

}  // namespace

EmptyAlertView::EmptyAlertView(const ui::Rect& frame, std::int32_t type) : ui::View(frame), type_(type) {}

std::shared_ptr<EmptyAlertView> EmptyAlertView::initWithFrame(const ui::Rect& frame, std::int32_t type) {
  auto view = std::make_shared<EmptyAlertView>(frame, type);
  view->UIInit();
  return view;
}

void EmptyAlertView::UIInit() {
  const bool pad = platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad;
  metrics_ = pad ? kEmptyAlertPad : kEmptyAlertPhone;
  const double s = metrics_.picture;
  setBackgroundColor(ui::Color::white());
  setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  content_ = ui::make<ui::View>(ui::Rect{0, 0, s, s + 40});
  content_->setIdentifier("EmptyAlertView.contentView");
  content_->setBackgroundColor(ui::Color::clear());
  image_ = ui::make<ui::ImageView>(ui::Rect{0, 0, s, s});
  image_->setIdentifier("EmptyAlertView.imageView");
  // The label is 40 points wider than the picture and starts 20 to its left, so both share a
  // centre: on a phone it runs from -20 to 100 over a picture from 0 to 80.
  label_ = ui::make<ui::Label>(ui::Rect{-20, s + metrics_.gap, s + 40, 40});
  label_->setIdentifier("EmptyAlertView.label");
  label_->setBackgroundColor(ui::Color::clear());
  label_->setTextColor(ui::Color::lightGray());
  label_->setTextAlignment(ui::TextAlignment::kCenter);
  label_->setFont(ui::Font::systemFont(metrics_.fontSize));
  // The type is a caller's signed number, so both ends are tested before it is used as an index;
  // -1 and 3 both take the hiding branch.
  if (type_ >= 0 && type_ < static_cast<std::int32_t>(std::size(kKinds))) {
    const EmptyKind& kind = kKinds[type_];
    image_->setImage(ui::Image::named(std::string(kind.picture) + ".png"));
    label_->setText(platform::Bundle::main().localizedString(kind.messageKey));
  } else {
    image_->setHidden(true);
    label_->setHidden(true);
  }
  content_->addSubview(image_);
  content_->addSubview(label_);
  addSubview(content_);
  setNeedsLayout();
}

void EmptyAlertView::layoutSubviews() {
  ui::View::layoutSubviews();
  // Until UIInit has run there is no group to place.
  if (!content_) return;
  const ui::Rect b = bounds();
  content_->setCenter({b.midX(), b.midY() - metrics_.lift});
}

}  // namespace orv::app
