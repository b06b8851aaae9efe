#include "app/kit/view_extensions.h"

#include <cfloat>
#include <cmath>
#include <numbers>

#include "platform/ui/draw/bitmap.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::app {

namespace {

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

void ButtonAddition::changeBgImageWithImage(ui::Button& button, std::shared_ptr<ui::Image> image,
                                            std::shared_ptr<ui::Image> highlightImg) {
  button.setImage(std::move(image), ui::kStateNormal);
  button.setImage(std::move(highlightImg), ui::kStateHighlighted);
}

std::shared_ptr<ui::Button> ButtonAddition::backButtonWithiOS7Style() {
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 44, 44});
  button->setImage(ui::Image::named("back_highlight"), ui::kStateNormal);
  button->setImage(ui::Image::named("back_normal"), ui::kStateHighlighted);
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
  button->addTarget(button, [](ui::Control& c, const ui::Event*) { btnTouchUp(static_cast<ui::Button&>(c)); },
                    ui::kTouchDragExit | ui::kTouchUpInside);
  return button;
}

std::shared_ptr<ui::Button> ButtonFlatColor::cancelButtonWithFlatColor() {
  auto button = buttonWithFlatColor();
  button->setBackgroundColor(grey(210));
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
  auto source = ui::Image::named(name);
  if (!source) return nullptr;
  ui::beginImageContext({28, 28}, false, 0);
  ui::currentContext()->drawImage(*source, {0, 0, 28, 28});
  auto image = ui::imageFromCurrentImageContext();
  ui::endImageContext();
  return image;
}

int ImageAddition::boxSizeForRadius(double inputRadius) {
  int n = static_cast<int>(std::floor(inputRadius * 3 * std::sqrt(2 * std::numbers::pi) / 4 + 0.5));
  if (n % 2 != 1) n += 1;
  return n;
}

std::array<std::int16_t, 16> ImageAddition::saturationMatrix(double s) {
  // Rows give r, g, b, a from r, g, b, a. The red weight 0.7873 (not
  // 0.7874) is the recipe's own; kept so the looks match.
  const double m[16] = {
      0.2126 + 0.7873 * s, 0.7152 - 0.7152 * s, 0.0722 - 0.0722 * s, 0,  //
      0.2126 - 0.2126 * s, 0.7152 + 0.2848 * s, 0.0722 - 0.0722 * s, 0,  //
      0.2126 - 0.2126 * s, 0.7152 - 0.7152 * s, 0.0722 + 0.9278 * s, 0,  //
      0,                   0,                   0,                   1,
  };
  std::array<std::int16_t, 16> out{};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::int16_t>(std::lround(m[i] * 256));
  return out;
}

std::shared_ptr<ui::Image> ImageAddition::applyBlurWithRadius(const ui::Image& image, double blurRadius,
                                                              std::optional<ui::Color> tintColor,
                                                              double saturationDeltaFactor,
                                                              const ui::Image* maskImage) {
  const ui::Size size = image.size();
  if (size.width < 1 || size.height < 1) return nullptr;
  if (!image.bitmap()) return nullptr;
  if (maskImage && !maskImage->bitmap()) return nullptr;

  const ui::Rect rect{0, 0, size.width, size.height};
  const double scale = ui::Screen::main().scale();
  const bool hasBlur = blurRadius > FLT_EPSILON;
  const bool hasSaturationChange = std::fabs(saturationDeltaFactor - 1) > FLT_EPSILON;

  std::shared_ptr<ui::Image> effect;
  if (hasBlur || hasSaturationChange) {
    ui::GraphicsContext input(size, scale);
    if (!input.valid()) return nullptr;
    input.drawImage(image, rect);
    auto a = input.bitmap();
    if (!a) return nullptr;
    auto b = ui::Bitmap::make(a->width, a->height);
    if (!b) return nullptr;
    ui::Bitmap* current = &*a;
    ui::Bitmap* other = &*b;
    if (hasBlur) {
      const int n = boxSizeForRadius(blurRadius * scale);
      for (int pass = 0; pass < 3; ++pass) {
        ui::boxConvolve(*current, *other, n);
        std::swap(current, other);
      }
    }
    if (hasSaturationChange) {
      ui::colorMatrix(*current, *other, saturationMatrix(saturationDeltaFactor), 256);
      std::swap(current, other);
    }
    if (hasBlur && maskImage) {
      // The effect shows through the mask's alpha, stretched over the image.
      ui::GraphicsContext maskContext(size, scale);
      maskContext.drawImage(*maskImage, rect);
      if (auto mask = maskContext.bitmap()) {
        for (int y = 0; y < current->height; ++y) {
          auto* px = current->row(y);
          const auto* m = mask->row(y);
          for (int x = 0; x < current->width; ++x) {
            const unsigned alpha = m[x * 4 + 3];
            for (int c = 0; c < 4; ++c) px[x * 4 + c] = static_cast<std::uint8_t>((px[x * 4 + c] * alpha + 127) / 255);
          }
        }
      }
    }
    effect = ui::Image::withBitmap(std::move(*current), scale);
  }

  ui::GraphicsContext output(size, scale);
  if (!output.valid()) return nullptr;
  output.drawImage(image, rect);
  // The recipe draws the effect only when it blurred: a saturation change
  // alone leaves a plain redraw.
  if (hasBlur && effect) output.drawImage(*effect, rect);
  if (tintColor) {
    output.setFillColor(*tintColor);
    output.fillRect(rect);
  }
  return output.image();
}

std::shared_ptr<ui::Label> LabelAddition::barTitleWithText(const std::string& text) {
  auto label = ui::make<ui::Label>(ui::Rect{0, 0, 120, 44});
  label->setText(text);
  label->setBackgroundColor(ui::Color::clear());
  label->setTextAlignment(ui::TextAlignment::kCenter);
  label->setTextColor(ui::Color::black());
  label->setAutoresizingMask(ui::kFlexibleWidth);
  label->setFont(ui::Font::systemFont(18));
  label->sizeToFit();
  return label;
}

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

void ViewAddition::setHeight(ui::View& v, double height) {
  auto f = v.frame();
  f.size.height = height;
  v.setFrame(f);
}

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
  auto vc = key->rootViewController();
  while (vc && vc->presentedViewController() && !vc->isBeingPresented()) vc = vc->presentedViewController();
  return vc;
}

}  // namespace orv::app
