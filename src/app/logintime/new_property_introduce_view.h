// The introduction pages of a new version: a full-screen view over the key
// window, a background picture and one swipeable page per later picture,
// with page dots; a fling past the last page fades it away.
//
// Owner: main. The orientation observation ends with the view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/ui/controls.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"

namespace orv::app {

namespace ui = platform::ui;

class NewPropertyIntroduceView : public ui::View, public ui::ScrollViewDelegate {
 public:
  // Shown over the key window when hasPic answers YES, sized as the view of
  // the first presented controller not being dismissed.
  static void showWithImagePaths(const std::vector<std::string>& images);
  // Whether some later path names a picture of the main bundle (paths equal
  // to the first and file paths do not count).
  static bool hasPic(const std::vector<std::string>& images);
  // White, flexible, observing the status bar's orientation.
  static std::shared_ptr<NewPropertyIntroduceView> initWithFrame(const ui::Rect& frame);

  explicit NewPropertyIntroduceView(const ui::Rect& frame);
  ~NewPropertyIntroduceView() override;

  const std::vector<std::string>& images() const { return images_; }
  // A different list rebuilds the pages.
  void setImages(const std::vector<std::string>& images);
  void updateUI();
  void adjustPadView();
  void adjustImages();
  void dismissSelf();

  bool answersOperation(ui::ScrollViewDelegateOperation op) const override;
  void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;
  void scrollViewWillBeginDecelerating(ui::ScrollView& scrollView) override;

  const std::shared_ptr<ui::ImageView>& introduceBg() const { return introduceBg_; }
  const std::shared_ptr<ui::ScrollView>& contentScrollView() const { return contentScrollView_; }
  const std::vector<std::shared_ptr<ui::ImageView>>& imageArray() const { return imageArray_; }
  const std::shared_ptr<ui::PageControl>& pageControl() const { return pageControl_; }
  bool isBeginToMissSelf() const { return isBeginToMissSelf_; }

 private:
  std::vector<std::string> images_;
  std::shared_ptr<ui::ImageView> introduceBg_;
  std::shared_ptr<ui::ScrollView> contentScrollView_;
  std::vector<std::shared_ptr<ui::ImageView>> imageArray_;
  std::shared_ptr<ui::PageControl> pageControl_;
  bool isBeginToMissSelf_ = false;
  platform::Registration orientationObserver_;
};

}  // namespace orv::app
