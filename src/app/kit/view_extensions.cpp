/*
 * Builds preset buttons, a title label and images, and edits a view's frame or border through
 * static functions. The flat button factories wire touch events to handlers that only repaint the
 * background, and the cancel variant adds its own pair on top of the plain one. The image
 * functions pass their arguments unchanged to the SDK's image code. topMostController stands apart
 * and walks the presented controllers of the key window.
 */
#include "app/kit/view_extensions.h"

#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"
#include "sdk/ui/image_effects.h"

namespace orv::app {

namespace {

// Maps a level of 0 to 255 onto 0 to 1, so grey(210) is about 0.82. The divisor must stay a
// floating-point number: integer division would give 0 for every level below 255.
ui::Color grey(int n) { return ui::Color::white(n / 255.0); }

}  // namespace

std::shared_ptr<ui::Button> ButtonAddition::buttonForiOS7StyleWithTitle(const std::string& title) {
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom);
  button->setBounds({0, 0, 54, 44});
  button->setTitle(title, ui::kStateNormal);
  button->setBackgroundColor(ui::Color::clear());
  button->setTitleColor(ui::Color::rgba(24 / 255.0, 128 / 255.0, 251 / 255.0), ui::kStateNormal);
  button->setTitleColor(ui::Color::rgba(66 / 255.0, 152 / 255.0, 253 / 255.0), ui::kStateHighlighted);
  button->titleLabel()->setFont(ui::Font::systemFont(16));
  return button;
}

std::shared_ptr<ui::Button> ButtonAddition::buttonForBarButtonWithImage(std::shared_ptr<ui::Image> image,
                                                                        std::shared_ptr<ui::Image> highlightImage) {
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom);
  button->setBounds({0, 0, 44, 44});
  button->setImage(std::move(image), ui::kStateNormal);
  button->setImage(std::move(highlightImage), ui::kStateHighlighted);
  return button;
}

// Replaces the button's image for the normal and highlighted states; the background image and the
// other states are not touched.
void ButtonAddition::changeBgImageWithImage(ui::Button& button, std::shared_ptr<ui::Image> image,
                                            std::shared_ptr<ui::Image> highlightImg) {
  button.setImage(std::move(image), ui::kStateNormal);
  button.setImage(std::move(highlightImg), ui::kStateHighlighted);
}

std::shared_ptr<ui::Button> ButtonAddition::backButtonWithiOS7Style() {
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 44, 44});
  button->setImage(ui::Image::named("back_highlight"), ui::kStateNormal);
  button->setImage(ui::Image::named("back_normal"), ui::kStateHighlighted);
  // Insets of 8 on each side leave 44 - 16 = 28 points each way for the image.
  button->imageEdgeInsets = {8, 8, 8, 8};
  return button;
}

std::shared_ptr<ui::Button> ButtonFlatColor::buttonWithFlatColor() {
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom);
  button->setBounds({0, 0, 54, 44});
  button->setTitleColor(ui::Color::rgba(21 / 255.0, 126 / 255.0, 251 / 255.0), ui::kStateNormal);
  button->titleLabel()->setFont(ui::Font::systemFont(16));
  button->layer().cornerRadius = 4;
  // The handlers are the class's; the button itself keeps them alive.
  button->addTarget(button, [](ui::Control& c, const ui::Event*) { btnTouchDown(static_cast<ui::Button&>(c)); },
                    ui::kTouchDown);
  // Drag-exit restores the colour as well, because a finger lifted outside the button sends no
  // touch-up-inside. The lambda captures nothing and takes the button from its argument, so the
  // closure holds no reference to it.
  button->addTarget(button, [](ui::Control& c, const ui::Event*) { btnTouchUp(static_cast<ui::Button&>(c)); },
                    ui::kTouchDragExit | ui::kTouchUpInside);
  return button;
}

std::shared_ptr<ui::Button> ButtonFlatColor::cancelButtonWithFlatColor() {
  auto button = buttonWithFlatColor();
  button->setBackgroundColor(grey(210));
  // A press paints grey 217 and then 224; a release inside paints clear and then 210, which is the
  // resting colour set above.
  button->addTarget(button,
                    [](ui::Control& c, const ui::Event*) { cancelBtnTouchDown(static_cast<ui::Button&>(c)); },
                    ui::kTouchDown);
  button->addTarget(button, [](ui::Control& c, const ui::Event*) { cancelBtnTouchUp(static_cast<ui::Button&>(c)); },
                    ui::kTouchUpInside);
  return button;
}

void ButtonFlatColor::btnTouchDown(ui::Button& button) { button.setBackgroundColor(grey(217)); }
void ButtonFlatColor::btnTouchUp(ui::Button& button) { button.setBackgroundColor(ui::Color::clear()); }
void ButtonFlatColor::cancelBtnTouchDown(ui::Button& button) { button.setBackgroundColor(grey(224)); }
void ButtonFlatColor::cancelBtnTouchUp(ui::Button& button) { button.setBackgroundColor(grey(210)); }

std::shared_ptr<ui::Image> ImageAddition::imageForBarItemWithName(const std::string& name) {
  return sdk::OrvantaUIImageAddition::imageForBarItemWithName(name);
}

int ImageAddition::boxSizeForRadius(double inputRadius) { return sdk::OrvantaUIImageAddition::boxSizeForRadius(inputRadius); }

std::array<std::int16_t, 16> ImageAddition::saturationMatrix(double s) {
  return sdk::OrvantaUIImageAddition::saturationMatrix(s);
}

std::shared_ptr<ui::Image> ImageAddition::applyBlurWithRadius(const ui::Image& image, double blurRadius,
                                                              std::optional<ui::Color> tintColor,
                                                              double saturationDeltaFactor,
                                                              const ui::Image* maskImage) {
  return sdk::OrvantaUIImageAddition::applyBlurImage(image, blurRadius, tintColor, saturationDeltaFactor, maskImage);
}

std::shared_ptr<ui::Label> LabelAddition::barTitleWithText(const std::string& text) {
  auto label = ui::make<ui::Label>(ui::Rect{0, 0, 120, 44});
  label->setText(text);
  label->setBackgroundColor(ui::Color::clear());
  label->setTextAlignment(ui::TextAlignment::kCenter);
  label->setTextColor(ui::Color::black());
  label->setAutoresizingMask(ui::kFlexibleWidth);
  label->setFont(ui::Font::systemFont(18));
  // Has to come after the text and the font, since the fitted size depends on both; the 120 × 44
  // frame is only a starting size.
  label->sizeToFit();
  return label;
}

// Changes a copy of the frame and sets it back once, so the other three numbers stay. Moving x
// from 0 to 10 on a view 100 wide takes its right edge from 100 to 110.
void ViewAddition::setX(ui::View& v, double x) {
  auto f = v.frame();
  f.origin.x = x;
  v.setFrame(f);
}

void ViewAddition::setY(ui::View& v, double y) {
  auto f = v.frame();
  f.origin.y = y;
  v.setFrame(f);
}

// The top edge stays and the bottom moves: at y 20, going from height 40 to 60 takes the bottom
// from 60 to 80.
void ViewAddition::setHeight(ui::View& v, double height) {
  auto f = v.frame();
  f.size.height = height;
  v.setFrame(f);
}

// The left edge stays, so the right edge takes up the whole change.
void ViewAddition::setWidth(ui::View& v, double width) {
  auto f = v.frame();
  f.size.width = width;
  v.setFrame(f);
}

void ViewAddition::addBorderWithWidth(ui::View& v, double width, ui::Color color) {
  v.layer().borderColor = color;
  v.layer().borderWidth = width;
}

std::shared_ptr<ui::ViewController> topMostController() {
  auto key = ui::UiContext::current().keyWindow();
  if (!key) return nullptr;
  // A window without a root gives null here, and the loop is then skipped. The test looks at the
  // controller already reached: from a settled A that presents B, the walk steps to B, and if B is
  // still being presented it ends there whatever B itself presents.
  auto vc = key->rootViewController();
  while (vc && vc->presentedViewController() && !vc->isBeingPresented()) vc = vc->presentedViewController();
  return vc;
}

}  // namespace orv::app
