// Owner: main.
#include "platform/ui/control.h"

#include <algorithm>

#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Keeps a button's titles, colours and images in maps keyed by state and shows the current state's
// title, title colour and image through one label and one image view. Setters and stateChanged end
// in refresh, which looks the values up, updates both subviews and asks for layout. layoutSubviews
// then places them from the image's size and the label's measure, the same figures sizeThatFits
// adds up. Both subviews start hidden and unattached, so a button with neither title nor image
// carries no extra subviews.
Button::Button(ButtonType type, const Rect& frame)
    : Control(frame), type_(type), titleLabel_(make<Label>()), imageView_(make<ImageView>()) {
  titleLabel_->setTextAlignment(TextAlignment::kCenter);
  titleLabel_->setFont(Font::systemFont(type == ButtonType::kSystem ? 15 : 18));
  titleLabel_->setHidden(true);
  imageView_->setHidden(true);
  if (type == ButtonType::kSystem) titleColors_[kStateNormal] = tintColor();
  else titleColors_[kStateNormal] = Color::white();
}

// Tries the exact state, then plain selected, then normal. The middle step applies to selected
// with highlighted; selected with another bit, such as disabled, goes straight to normal.
template <class T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& values, unsigned state) {
  if (auto it = values.find(state); it != values.end()) return it->second;
  // Highlighted while selected falls back to selected first.
  if (state & kStateSelected) {
    if (auto it = values.find(kStateSelected); it != values.end() && (state & ~kStateHighlighted) == kStateSelected) {
      return it->second;
    }
  }
  if (auto it = values.find(kStateNormal); it != values.end()) return it->second;
  return std::nullopt;
}

// No title removes this state's entry, so the state shows the normal title again. An empty string
// is an entry of its own and shows nothing.
void Button::setTitle(std::optional<std::string> title, unsigned state) {
  ORV_UI_ASSERT_MAIN("Button::setTitle");
  if (title) titles_[state] = *title;
  else titles_.erase(state);
  refresh();
}

void Button::setTitleColor(std::optional<Color> c, unsigned state) {
  if (c) titleColors_[state] = *c;
  else titleColors_.erase(state);
  refresh();
}

void Button::setTitleShadowColor(std::optional<Color> c, unsigned state) {
  if (c) shadowColors_[state] = *c;
  else shadowColors_.erase(state);
  refresh();
}

void Button::setImage(std::shared_ptr<Image> image, unsigned state) {
  if (image) images_[state] = std::move(image);
  else images_.erase(state);
  refresh();
}

void Button::setBackgroundImage(std::shared_ptr<Image> image, unsigned state) {
  if (image) backgrounds_[state] = std::move(image);
  else backgrounds_.erase(state);
  refresh();
}

std::optional<std::string> Button::titleForState(unsigned s) const { return lookup(titles_, s); }
std::optional<Color> Button::titleColorForState(unsigned s) const { return lookup(titleColors_, s); }
std::optional<Color> Button::titleShadowColorForState(unsigned s) const { return lookup(shadowColors_, s); }
std::shared_ptr<Image> Button::imageForState(unsigned s) const { return lookup(images_, s).value_or(nullptr); }
std::shared_ptr<Image> Button::backgroundImageForState(unsigned s) const {
  return lookup(backgrounds_, s).value_or(nullptr);
}

void Button::stateChanged() { refresh(); }

// The title label and image view show the current state's values; they
// join the button's subviews once they have something to show.
void Button::refresh() {
  const auto title = titleForState(state());
  titleLabel_->setText(title.value_or(""));
  // With no colour for the state or for normal, the label keeps the colour it had.
  if (auto c = titleColorForState(state())) titleLabel_->setTextColor(*c);
  titleLabel_->setHidden(!title || title->empty());
  imageView_->setImage(currentImage());
  imageView_->setHidden(!imageView_->image());
  // Once attached, the label stays a subview and is merely hidden when a state has no title.
  if (!titleLabel_->superview() && title) addSubview(titleLabel_);
  // Index 0 puts the image behind the title where the two overlap.
  if (!imageView_->superview() && imageView_->image()) insertSubviewAt(imageView_, 0);
  setNeedsLayout();
}

bool Button::titleWraps() const { return !titleLabel_->isHidden() && titleLabel_->numberOfLines() != 1; }

Size Button::sizeThatFits(Size size) const {
  const Size i = imageView_->image() ? imageView_->image()->size() : Size{};
  Size bound{};
  if (titleWraps() && size.width > 0) {
    // A wrapping title is measured at the width left for it.
    bound.width = std::max(1.0, size.width - contentEdgeInsets.left - contentEdgeInsets.right - i.width -
                                    titleEdgeInsets.left - titleEdgeInsets.right);
  }
  const Size t = titleLabel_->isHidden() ? Size{} : titleLabel_->sizeThatFits(bound);
  return {t.width + i.width + contentEdgeInsets.left + contentEdgeInsets.right,
          std::max(t.height, i.height) + contentEdgeInsets.top + contentEdgeInsets.bottom};
}

void Button::layoutSubviews() {
  // Image then title, centred together in the content rectangle.
  const Rect content = bounds().insetBy(contentEdgeInsets);
  const Size i = imageView_->image() ? imageView_->image()->size() : Size{};
  if (titleWraps()) {
    // The title takes the whole width beside the image and wraps inside it.
    if (imageView_->image()) {
      imageView_->setFrame(Rect(content.minX(), content.minY() + (content.height() - i.height) / 2, i.width, i.height)
                               .insetBy(imageEdgeInsets));
    }
    const Rect area = Rect(content.minX() + i.width, content.minY(), std::max(0.0, content.width() - i.width),
                           content.height())
                          .insetBy(titleEdgeInsets);
    // Insets larger than the area would make its width or height negative, so both are clamped at
    // zero.
    const double w = std::max(0.0, area.width());
    // The title takes its wrapped height but no more than the area has, then sits centred in it.
    const double h = std::min(titleLabel_->sizeThatFits({std::max(1.0, w), 0}).height, std::max(0.0, area.height()));
    titleLabel_->setFrame(Rect(area.minX(), area.minY() + (area.height() - h) / 2, w, h));
    return;
  }
  const Size t = titleLabel_->isHidden() ? Size{} : titleLabel_->sizeThatFits({});
  // The image keeps its full width and the title gives way. In a content width of 100 with an
  // image of 20, a title of 60 leaves 20 over, so the image starts at 10 and the title at 30; a
  // title of 90 is cut to 80 and the image starts at 0.
  const double tw = std::min(t.width, std::max(0.0, content.width() - i.width));
  double x = content.minX() + (content.width() - i.width - tw) / 2;
  if (imageView_->image()) {
    imageView_->setFrame(Rect(x, content.minY() + (content.height() - i.height) / 2, i.width, i.height)
                             .insetBy(imageEdgeInsets));
    x += i.width;
  }
  if (!titleLabel_->isHidden()) {
    titleLabel_->setFrame(
        Rect(x, content.minY() + (content.height() - t.height) / 2, tw, t.height).insetBy(titleEdgeInsets));
  }
}

}  // namespace orv::platform::ui
