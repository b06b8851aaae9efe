// The tablet store's split page: a list screen on the left and a detail
// screen (its operation button hidden, the rows carry that button) on the
// right, both child screens of the page. A tapped row fills the detail pane
// in place instead of pushing a screen. The list pane is 400 points wide
// when the page loads in landscape, else 300; the widths are fixed then, so
// on rotation both panes stretch by the same factor.
//
// Owner: main.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/base_screens.h"
#include "app/store/app_list_model.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace orv::app {

class AppStoreCommentaryViewController;

class StoreSplitPage : public BaseViewController {
 public:
  static constexpr double kLandscapeListWidth = 400;
  static constexpr double kPortraitListWidth = 300;

  // The tap callback a list screen is given: the tapped record goes to the
  // detail pane.
  using TapHandler = std::function<void(const AppListModelPtr&)>;

  // The page's title key, set on the tab bar's navigation item on every
  // appearance.
  explicit StoreSplitPage(std::string titleKey);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // The white container of both panes.
  const std::shared_ptr<ui::View>& showView() const { return showView_; }
  const std::shared_ptr<ui::ViewController>& listScreen() const { return list_; }
  const std::shared_ptr<AppStoreCommentaryViewController>& detailScreen() const { return detail_; }
  // The 1-point line on the detail pane's left edge.
  const std::shared_ptr<ui::View>& separator() const { return separator_; }
  // The list pane's width as computed at load.
  double listWidth() const { return listWidth_; }

 protected:
  // The list screen of this page, handed the tap callback.
  virtual std::shared_ptr<ui::ViewController> makeListScreen(TapHandler onTap) = 0;

 private:
  void UIInit();

  std::string titleKey_;
  std::shared_ptr<ui::View> showView_;
  std::shared_ptr<ui::ViewController> list_;
  std::shared_ptr<AppStoreCommentaryViewController> detail_;
  std::shared_ptr<ui::View> separator_;
  double listWidth_ = 0;
};

}  // namespace orv::app
