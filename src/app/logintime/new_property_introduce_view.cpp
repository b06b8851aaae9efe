/*
 * Lays a paged picture view over the key window and removes it after a fling past the last page.
 * showWithImagePaths checks the list, attaches the view and then calls setImages, which rebuilds
 * everything through updateUI. The first path is the background and the later ones become pages,
 * with imageArray_ holding just the pages that were found. Scroll callbacks keep the dots in step
 * and start the dismissal, while a status bar orientation change lays the same pages out again.
 * The isBeginToMissSelf_ flag is set once and never cleared, so a view that has begun to fade
 * cannot be reused.
 */
#include "app/logintime/new_property_introduce_view.h"

#include <optional>

#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/sandbox.h"
#include "platform/ui/image.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

constexpr const char* kIntroduceId = "NewPropertyIntroduceView.";

// A path counts as a file when it begins with the sandbox home directory. This is a plain prefix
// test and does not check that the file exists.
bool IsFilePath(const std::string& path) {
  const std::string home = platform::Sandbox::current().home();
  return path.compare(0, home.size(), home) == 0;
}

// The bundle resource of that name (its extension in the name).
std::optional<std::string> BundlePicture(const std::string& name) {
  if (name.empty()) return std::nullopt;
  return platform::Bundle::main().pathForResource(name, "");
}

// The picture of a path: the file itself, or the bundle resource (null when
// missing or unreadable).
std::shared_ptr<ui::Image> Picture(const std::string& path) {
  if (IsFilePath(path)) return ui::Image::fromFile(path);
  const auto file = BundlePicture(path);
  return file ? ui::Image::fromFile(*file) : nullptr;
}

}  // namespace

bool NewPropertyIntroduceView::hasPic(const std::vector<std::string>& images) {
  // Index 0 is the background, so a list with fewer than two entries has no page to show and
  // answers false.
  for (std::size_t i = 1; i < images.size(); ++i) {
    if (images[i] == images[0] || IsFilePath(images[i])) continue;
    if (BundlePicture(images[i])) return true;
  }
  return false;
}

void NewPropertyIntroduceView::showWithImagePaths(const std::vector<std::string>& images) {
  if (!hasPic(images)) return;
  auto window = ui::UiContext::current().keyWindow();
  if (!window) return;
  auto vc = window->rootViewController();
  // Steps down from the root only while the next presented controller is on its way out. With
  // nothing presented the root's own bounds are used, and without a root controller the window's.
  while (vc && vc->presentedViewController() && vc->presentedViewController()->isBeingDismissed()) {
    vc = vc->presentedViewController();
  }
  const ui::Rect bounds = vc ? vc->view()->bounds() : window->bounds();
  auto view = initWithFrame(bounds);
  // Attached before setImages, because updateUI takes the view off its parent again when no page
  // could be made.
  window->addSubview(view);
  window->bringSubviewToFront(view);
  view->setImages(images);
}

std::shared_ptr<NewPropertyIntroduceView> NewPropertyIntroduceView::initWithFrame(const ui::Rect& frame) {
  auto view = ui::make<NewPropertyIntroduceView>(frame);
  // The observer needs a weak pointer to the finished object, which a constructor cannot provide,
  // so views should be made here rather than through the constructor alone. Holding the view
  // weakly keeps the notification centre from prolonging its life.
  std::weak_ptr<NewPropertyIntroduceView> weak = view;
  view->orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      ui::kDidChangeStatusBarOrientationNotification, nullptr,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->adjustPadView();
      },
      view.get());
  return view;
}

NewPropertyIntroduceView::NewPropertyIntroduceView(const ui::Rect& frame) : ui::View(frame) {
  setIdentifier("NewPropertyIntroduceView");
  setBackgroundColor(ui::Color::white());
  setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
}

NewPropertyIntroduceView::~NewPropertyIntroduceView() {
  // Drops a delayed dismissal that scrollViewWillBeginDecelerating may have posted with this view
  // as its owner.
  platform::MainQueue::shared().cancelAll(this);
}

void NewPropertyIntroduceView::setImages(const std::vector<std::string>& images) {
  if (images == images_) return;
  images_ = images;
  updateUI();
}

void NewPropertyIntroduceView::updateUI() {
  const auto subviews = this->subviews();
  // A rebuild starts from an empty view; otherwise the old background, pages and dots would stay
  // beneath the new ones.
  for (const auto& v : subviews) v->removeFromSuperview();
  const double w = bounds().width(), h = bounds().height();

  introduceBg_ = ui::make<ui::ImageView>(ui::Rect{0, 0, w, h});
  introduceBg_->setIdentifier(std::string(kIntroduceId) + "introduceBg");
  introduceBg_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  if (!images_.empty()) introduceBg_->setImage(Picture(images_[0]));
  addSubview(introduceBg_);

  contentScrollView_ = ui::make<ui::ScrollView>(ui::Rect{0, 0, w, h});
  contentScrollView_->setIdentifier(std::string(kIntroduceId) + "contentScrollView");
  contentScrollView_->showsHorizontalScrollIndicator = false;
  contentScrollView_->showsVerticalScrollIndicator = false;
  contentScrollView_->pagingEnabled = true;
  contentScrollView_->setDelegate(std::static_pointer_cast<NewPropertyIntroduceView>(self()));
  const double later = images_.empty() ? 0 : static_cast<double>(images_.size() - 1);
  // Starts with room for every later path and loses one width for each bundle picture not found.
  // With a width of 320 and three later paths, one of them missing, 960 shrinks to 640.
  double contentWidth = w * later;
  addSubview(contentScrollView_);

  imageArray_.clear();
  for (std::size_t i = 1; i < images_.size(); ++i) {
    const std::string& path = images_[i];
    if (!IsFilePath(path) && !BundlePicture(path)) {
      contentWidth -= w;
      continue;
    }
    // The position comes from the pages already placed, not from i, so a skipped path leaves no
    // gap between its neighbours.
    const double k = static_cast<double>(imageArray_.size());
    auto page = ui::make<ui::ImageView>(ui::Rect{w * k, 0, w, h});
    page->setIdentifier(std::string(kIntroduceId) + "page" + std::to_string(imageArray_.size()));
    page->setContentMode(ui::ContentMode::kCenter);
    page->setImage(Picture(path));
    contentScrollView_->addSubview(page);
    imageArray_.push_back(page);
  }
  contentScrollView_->setContentSize({contentWidth, h});

  if (contentScrollView_->subviews().empty()) {
    removeFromSuperview();
    return;
  }
  pageControl_ = ui::make<ui::PageControl>(ui::Rect{0, h - 20, w, 20});
  pageControl_->setIdentifier(std::string(kIntroduceId) + "pageControl");
  pageControl_->setAutoresizingMask(ui::kFlexibleBottomMargin);
  pageControl_->currentPageIndicatorTintColor = ui::Color::white();
  pageControl_->pageIndicatorTintColor = ui::Color::rgba(0.2, 0.2, 0.2, 1.0);
  // The width check avoids a division by zero in a view not yet sized. In the example above, 640 /
  // 320 gives two dots.
  pageControl_->setNumberOfPages(w > 0 ? static_cast<long>(contentWidth / w) : 0);
  pageControl_->setCurrentPage(0);
  addSubview(pageControl_);
}

void NewPropertyIntroduceView::adjustPadView() {
  // An orientation change can arrive before setImages has built anything.
  if (!contentScrollView_) return;
  const double w = bounds().width(), h = bounds().height();
  // Every later path counts again, found or not.
  const double later = images_.empty() ? 0 : static_cast<double>(images_.size() - 1);
  contentScrollView_->setContentSize({w * later, h});
  contentScrollView_->setFrame({0, 0, w, h});
  adjustImages();
  if (pageControl_) pageControl_->setFrame({0, h - 20, w, 20});
  const long current = pageControl_ ? pageControl_->currentPage() : 0;
  // The offset still belongs to the old width. Page 1 of a view going from 768 to 1024 wide has to
  // move to 1024 to stay in sight.
  contentScrollView_->scrollRectToVisible({w * static_cast<double>(current), 0, w, h}, false);
}

void NewPropertyIntroduceView::adjustImages() {
  const double w = bounds().width(), h = bounds().height();
  for (std::size_t k = 0; k < imageArray_.size(); ++k) imageArray_[k]->setFrame({w * static_cast<double>(k), 0, w, h});
}

void NewPropertyIntroduceView::dismissSelf() {
  // Two flings within the delay both ask; one fade.
  if (isBeginToMissSelf_) return;
  isBeginToMissSelf_ = true;
  // The parent keeps the view alive during the fade; if it is removed earlier, both blocks find
  // nothing and do nothing.
  std::weak_ptr<ui::View> weak = self();
  ui::View::animate(
      0.3, [weak] { if (auto v = weak.lock()) v->setAlpha(0); },
      [weak](bool) { if (auto v = weak.lock()) v->removeFromSuperview(); });
}

// Says yes to just the two scroll callbacks this class overrides.
bool NewPropertyIntroduceView::answersOperation(ui::ScrollViewDelegateOperation op) const {
  return op == ui::ScrollViewDelegateOperation::kDidEndDecelerating ||
         op == ui::ScrollViewDelegateOperation::kWillBeginDecelerating;
}

void NewPropertyIntroduceView::scrollViewDidEndDecelerating(ui::ScrollView& scrollView) {
  const double w = scrollView.bounds().width();
  // The offset divided by the page width is cut to a whole page: 320 / 320 selects the second dot.
  if (pageControl_ && w > 0) pageControl_->setCurrentPage(static_cast<long>(scrollView.contentOffset().x / w));
}

void NewPropertyIntroduceView::scrollViewWillBeginDecelerating(ui::ScrollView& scrollView) {
  if (isBeginToMissSelf_ || !pageControl_) return;
  const double last = static_cast<double>(pageControl_->numberOfPages() - 1);
  // Only an offset beyond the start of the last page dismisses. With two pages of width 320,
  // resting at 320 returns here, while a pull to 330 goes on.
  if (scrollView.contentOffset().x <= last * scrollView.bounds().width()) return;
  std::weak_ptr<ui::View> weak = self();
  // Posting with this view as owner lets the destructor cancel the task, and the weak pointer
  // covers a view that has already gone.
  platform::MainQueue::shared().postAfter(
      100,
      [weak] {
        if (auto v = std::static_pointer_cast<NewPropertyIntroduceView>(weak.lock())) v->dismissSelf();
      },
      this);
}

}  // namespace orv::app
