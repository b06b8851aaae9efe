// Owner: main.
#include "app/store/app_introduce_cell.h"

#include <cstdio>

#include "app/kit/idiom.h"
#include "app/kit/style.h"
#include "app/shell/file_data_manager.h"
#include "app/store/app_detail_cells_geometry.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/ui/image.h"

namespace orv::app {

namespace {

constexpr ui::Color kIntroduceSeparatorColor{200 / 255.0, 200 / 255.0, 200 / 255.0, 1};
constexpr ui::Color kScreenshotBorderColor{212 / 255.0, 212 / 255.0, 212 / 255.0, 1};

// Null when the bundle has no such picture; the image views then start with the spinner alone.
std::shared_ptr<ui::Image> placeholderPicture() {
  const auto path = platform::Bundle::main().pathForResource("default 2", "png");
  return path ? ui::Image::fromFile(*path) : nullptr;
}

// A screenshot file: the engine keeps downloaded pictures in the encrypted
// store; anything else is a plain file.
std::shared_ptr<ui::Image> screenshotAt(const std::string& path) {
  if (path.empty()) return nullptr;
  // The store is tried first. Missing or empty bytes, and bytes that don't decode to a picture,
  // all fall through to the plain read below.
  if (auto bytes = shell::FileDataManager::contentsOfFileWithPath(path); bytes && !bytes->empty()) {
    if (auto image = ui::Image::withData(std::vector<std::uint8_t>(bytes->begin(), bytes->end()))) return image;
  }
  return ui::Image::fromFile(path);
}

}  // namespace

AppIntroduceCell::AppIntroduceCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {
  selectionStyle = ui::TableViewCellSelectionStyle::kNone;

  scrollView_ = ui::make<ui::ScrollView>();
  scrollView_->setIdentifier("AppIntroduceCell.scrollView");
  scrollView_->setBackgroundColor(ui::Color::white());
  scrollView_->showsHorizontalScrollIndicator = false;
  scrollView_->showsVerticalScrollIndicator = false;
  scrollView_->directionalLockEnabled = true;
  scrollView_->setAutoresizingMask(ui::kFlexibleSize);
  addSubview(scrollView_);

  lineView_ = ui::make<ui::View>();
  lineView_->setBackgroundColor(kIntroduceSeparatorColor);
  lineView_->setOpaque(true);
  addSubview(lineView_);

  appIntroduceLabel_ = ui::make<ui::Label>();
  appIntroduceLabel_->setFont(ui::Font::systemFont(16));
  appIntroduceLabel_->setBackgroundColor(ui::Color::white());
  appIntroduceLabel_->setText(platform::Bundle::main().localizedString("APPSTORE_DESCRIPTION"));
  addSubview(appIntroduceLabel_);

  infoLabel_ = ui::make<ui::Label>();
  infoLabel_->setIdentifier("AppIntroduceCell.infoLabel");
  infoLabel_->setFont(ui::Font::systemFont(15));
  infoLabel_->setBackgroundColor(ui::Color::white());
  infoLabel_->setTextAlignment(ui::TextAlignment::kLeft);
  // Zero means no line limit, so the height measured in layoutSubviews covers the whole
  // description.
  infoLabel_->setNumberOfLines(0);
  infoLabel_->setAutoresizingMask(ui::kFlexibleWidth);
  addSubview(infoLabel_);
}

// Refills the cell from scratch. A null model gives null values throughout, which leaves no
// screenshots, an empty description and an empty identifier_. That identifier is set before the
// requests go out, because applyAnswer() compares each answer with it.
void AppIntroduceCell::updateWithModel(const AppListModelPtr& model) {
  const platform::Value images = model ? model->descriptionImages() : platform::Value();
  const platform::Value description = model ? model->appDescription() : platform::Value();
  identifier_ = model ? appFieldText(model->identifier()) : std::string();

  // The loop walks a copy, since removeFromSuperview() changes the very list of subviews it would
  // be iterating over.
  for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(scrollView_->subviews())) sub->removeFromSuperview();
  descriptionImages_.clear();

  const ui::Size s = detail_cells::screenshotSize(isPad());
  const auto placeholder = placeholderPicture();
  std::vector<std::string> names;
  for (const auto& name : images.asArray()) {
    // Taken before the push, so the first name gets 0. Each entry of the array takes a place, and
    // names[i], descriptionImages_[i] and request number i therefore mean the same screenshot.
    const std::size_t i = names.size();
    names.push_back(appFieldText(name));
    auto imageView = ui::make<ui::ImageView>(detail_cells::placeholderFrame(i, s));
    imageView->setIdentifier("AppIntroduceCell.image" + std::to_string(i));
    imageView->setImage(placeholder);
    auto spinner = ui::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::kGray);
    spinner->setFrame({0, 0, 30, 30});
    spinner->startAnimating();
    imageView->addSubview(spinner);
    spinner->setCenter({imageView->bounds().width() / 2, imageView->bounds().height() / 2});
    scrollView_->addSubview(imageView);
    // Each round overwrites the size, so the last image's right edge decides how far the strip
    // scrolls.
    scrollView_->setContentSize({imageView->frame().maxX(), imageView->frame().height()});
    descriptionImages_.push_back(std::move(imageView));
  }

  // A description that isn't text becomes an empty string, which also clears the text of the app
  // shown before.
  infoLabel_->setText(description.type() == platform::Value::Type::kString ? description.asString() : std::string());
  // The requests go out only once all image views stand: an answer that came during the call would
  // otherwise find no view at its index and be dropped.
  if (!names.empty()) downLoadImageByImages(names, identifier_);
  // Marking the cell first makes layoutIfNeeded() lay it out now even though its bounds are
  // unchanged; the strip's visibility and the description's height depend on the new content.
  setNeedsLayout();
  layoutIfNeeded();
}

void AppIntroduceCell::downLoadImageByImages(const std::vector<std::string>& names, const std::string& packageName) {
  // An answer may come after the cell is gone. The weak reference lets it pass without effect and
  // doesn't prolong the cell's life.
  const std::weak_ptr<ui::View> weak = self();
  for (std::size_t i = 0; i < names.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(i));
    // The index travels twice: as decimal text in the request, "0" for the first, and as i in the
    // callback, which is the one that picks the image view.
    AppStoreManager::sharedManager().getAppImgs(
        platform::Value::dict({{"packageName", packageName}, {"descriptionImage", names[i]}, {"number", number}}),
        [weak, i, packageName](const platform::Value& answer) {
          if (auto cell = std::static_pointer_cast<AppIntroduceCell>(weak.lock())) {
            cell->applyAnswer(i, packageName, answer);
          }
        });
  }
}

// Puts one answer into the strip: it checks that the place and the app still fit, takes the
// spinner away, sets the picture if there is one and lines the strip up again. A failed answer
// ends the spinner too and leaves the placeholder standing.
void AppIntroduceCell::applyAnswer(std::size_t index, const std::string& packageName, const platform::Value& answer) {
  // The strip may have been rebuilt shorter since the request: with three screenshots now shown,
  // an answer for index 4 has no view.
  if (index >= descriptionImages_.size()) return;
  // Another application's screenshot never lands in this one's strip: the
  // answer names its package, a failure is known by its request's.
  const platform::Value& answered = answer["outputdata"]["packageName"];
  const std::string answerPackage = answered.isNull() ? packageName : appFieldText(answered);
  // A failure without a package name, asked for app A while the cell now shows B, is taken as A's
  // and dropped here, so B's spinner keeps turning until B's own answer.
  if (answerPackage != identifier_) return;

  const auto& imageView = descriptionImages_[index];
  for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(imageView->subviews())) sub->removeFromSuperview();
  if (storeReadsTrue(answer["ret"])) {
    const platform::Value& path = answer["outputdata"]["descriptionImage"];
    if (path.type() == platform::Value::Type::kString) {
      // When the file gives no picture, the placeholder stays rather than being replaced by
      // nothing.
      if (auto picture = screenshotAt(path.asString())) imageView->setImage(std::move(picture));
    }
  }
  resetImgViewFrames();
}

// Collects the current widths, lets linedUp() turn them into left edges and a total end, and moves
// each view to its edge. The results are matched by index, so widths must keep the order of
// descriptionImages_.
void AppIntroduceCell::resetImgViewFrames() {
  std::vector<double> widths;
  for (const auto& v : descriptionImages_) widths.push_back(v->frame().width());
  const auto lined = detail_cells::linedUp(widths);
  const double line = UnificationOfStyle::USSharedStyle().theMinLineWidth();
  for (std::size_t i = 0; i < descriptionImages_.size(); ++i) {
    const auto& v = descriptionImages_[i];
    ui::Rect f = v->frame();
    // Only the left edge moves; the top and the size stay as the frame had them.
    f.origin.x = lined.x[i];
    v->setFrame(f);
    v->setClipsToBounds(true);
    v->layer().masksToBounds = true;
    v->layer().borderWidth = line;
    v->layer().borderColor = kScreenshotBorderColor;
  }
  scrollView_->setContentSize({lined.end, detail_cells::screenshotSize(isPad()).height});
}

// Takes the positions from introduceLayout() and measures the description itself, since its height
// depends on the text. With no screenshots the strip and the separator are hidden and keep their
// old frames.
void AppIntroduceCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double width = bounds().width();
  const auto layout =
      detail_cells::introduceLayout(width, !descriptionImages_.empty(), detail_cells::screenshotSize(isPad()),
                                    UnificationOfStyle::USSharedStyle().theMinLineWidth(), 30);
  scrollView_->setHidden(!layout.stripShown);
  lineView_->setHidden(!layout.stripShown);
  if (layout.stripShown) {
    scrollView_->setFrame(layout.strip);
    lineView_->setFrame(layout.separator);
  }
  appIntroduceLabel_->setFrame(layout.title);
  // Only the width is a real constraint here; the height comes out of wrapping the text to it. The
  // label then takes the fitted size, so a short description gets a label narrower than the space
  // offered.
  const ui::Size fit = infoLabel_->sizeThatFits({layout.descriptionWidth, 0});
  infoLabel_->setFrame({10, layout.descriptionY, fit.width, fit.height});
}

}  // namespace orv::app
