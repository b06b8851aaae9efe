/*
 * Covers the window with a copy of the launch picture while the app starts, then removes it.
 * chooseLaunchContent is a pure choice from the device's facts, and UIInit turns its answer into
 * views once, at construction. beginAnimation and endAnimationDid form a pair: the first raises
 * the login flow's "in begin animation" state and puts the view on top, the second takes the view
 * away and lowers the state.
 */
#include "app/kit/begin_animation_view.h"

#include <cmath>
#include <utility>

#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "platform/text.h"
#include "platform/ui/label.h"
#include "platform/ui/window.h"

namespace orv::app {

LaunchContent chooseLaunchContent(const std::string& systemVersion, platform::Idiom idiom, ui::Size modePixels,
                                  platform::DeviceOrientation device, ui::InterfaceOrientation statusBar) {
  LaunchContent content;
  // Version 8 itself counts as code-built, as does 9; 7.1 goes on to the picture files.
  if (platform::compareVersions(systemVersion, "8") != platform::Ordering::kAscending) {
    content.codeBuilt = true;
    return content;
  }
  if (idiom == platform::Idiom::kPhone) {
    // Both sides must match after rounding: 640 × 960 takes "Default@2x", while 640 × 1136 takes
    // the 568h picture, as does any other phone size.
    const bool classic = std::lround(modePixels.width) == 640 && std::lround(modePixels.height) == 960;
    content.picture = classic ? "Default@2x" : "Default-568h@2x";
    return content;
  }
  // A tablet that has reported an orientation gets an empty image view.
  if (device != platform::DeviceOrientation::kUnknown) return content;
  // Each pair of opposite orientations shares one file and differs only in the turn applied. A
  // value outside the four leaves the picture name empty.
  switch (statusBar) {
    case ui::InterfaceOrientation::kPortrait:
      content.picture = "Default-Portrait~ipad";
      break;
    case ui::InterfaceOrientation::kPortraitUpsideDown:
      content.picture = "Default-Portrait~ipad";
      content.orientation = ui::ImageOrientation::kDown;
      break;
    case ui::InterfaceOrientation::kLandscapeLeft:
      content.picture = "Default-Landscape~ipad";
      content.orientation = ui::ImageOrientation::kRight;
      break;
    case ui::InterfaceOrientation::kLandscapeRight:
      content.picture = "Default-Landscape~ipad";
      content.orientation = ui::ImageOrientation::kLeft;
      break;
  }
  return content;
}

// The rectangle passed in is ignored; the view takes the main screen's bounds.
BeginAnimationView::BeginAnimationView(const ui::Rect&) : ui::View(ui::Screen::main().bounds()) {
  setIdentifier("BeginAnimationView");
  UIInit();
}

void BeginAnimationView::UIInit() {
  setAutoresizingMask(ui::kFlexibleSize);
  // A repeated call must not stack a second content view on the first.
  if (content_) return;
  const auto& device = platform::Device::current();
  const LaunchContent choice =
      chooseLaunchContent(device.systemVersion(), device.userInterfaceIdiom(), ui::Screen::main().currentModeSize(),
                          device.orientation(), ui::StatusBar::orientation());
  if (choice.codeBuilt) {
    auto screen = ui::make<ui::View>(bounds());
    screen->setBackgroundColor(ui::Color::white());
    auto picture = ui::make<ui::ImageView>(ui::Image::named("LaunchScreen"));
    picture->setFrame(bounds());
    picture->setContentMode(ui::ContentMode::kScaleAspectFill);
    // Aspect fill can make the picture larger than its frame, so the overflow is cut.
    picture->setClipsToBounds(true);
    picture->setAutoresizingMask(ui::kFlexibleSize);
    screen->addSubview(picture);
    content_ = screen;
  } else {
    std::shared_ptr<ui::Image> image;
    if (!choice.picture.empty()) {
      if (auto path = platform::Bundle::main().pathForResource(choice.picture, "png")) {
        image = ui::Image::withContentsOfFile(*path);
      }
      // The tablet pictures are drawn at scale 1 in the status bar's turn.
      if (image && device.userInterfaceIdiom() == platform::Idiom::kPad) {
        image = ui::Image::withImage(*image, 1, choice.orientation);
      }
    }
    // Built even when no name was chosen or no file was found; the null image then gives an empty
    // view, and content_ is set either way.
    auto picture = ui::make<ui::ImageView>(image);
    picture->setFrame(bounds());
    content_ = picture;
  }
  content_->setIdentifier("BeginAnimationView.launchContent");
  content_->setAutoresizingMask(ui::kFlexibleSize);
  addSubview(content_);
}

void BeginAnimationView::beginAnimation() {
  // Raised before the window is looked up, so it holds even when there is no key window and
  // nothing is shown. Only endAnimationDid lowers it here.
  shell::ports::loginFlow()->observedState()->setIsInBeginAnimation(true);
  const auto window = ui::UiContext::current().keyWindow();
  if (!window) return;
  window->addSubview(self());
  window->bringSubviewToFront(self());
}

void BeginAnimationView::endAnimationDid(std::function<void()> completion) {
  std::weak_ptr<ui::View> weak = self();
  ui::View::animate(
      0.3,
      [weak] {
        if (auto view = weak.lock()) view->setAlpha(1);
      },
      [weak, completion = std::move(completion)](bool) {
        if (auto view = weak.lock()) view->removeFromSuperview();
        shell::ports::loginFlow()->observedState()->setIsInBeginAnimation(false);
        if (completion) completion();
      });
}

}  // namespace orv::app
