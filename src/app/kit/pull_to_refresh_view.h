// A pull-down refresh control for a table: a drop hanging above the first
// row that stretches as the user pulls the content down past its top. Fed
// the table's scroll and end-of-drag events by the table's owner, it asks
// its delegate to refresh once the content was pulled 65 points past the
// top and the finger lifted; endRefreshing lets the content go back.
//
// Owner: main. The table and the delegate are held weakly.
#pragma once

#include <memory>

#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"

namespace orv::app {

namespace ui = platform::ui;

class PullToRefreshView;

class PullToRefreshViewDelegate {
 public:
  virtual ~PullToRefreshViewDelegate() = default;
  virtual void pullToRefreshViewDidStartRefreshing(PullToRefreshView& view) = 0;
};

class PullToRefreshView : public ui::View {
 public:
  // How far past the top a pull must reach to start a refresh.
  static constexpr double kTriggerDistance = 65;
  // Height of the drop's area above the content.
  static constexpr double kHeight = 65;

  // Attached to `scrollView` (added by the caller) with `topInset` the
  // content inset the table keeps at its top.
  PullToRefreshView(std::weak_ptr<PullToRefreshViewDelegate> delegate,
                    const std::shared_ptr<ui::ScrollView>& scrollView, double topInset);

  // The drop's look.
  ui::Color bodyColor = ui::Color::lightGray();
  ui::Color skinColor = ui::Color::white(0.5);
  double outlineWidth = 1;
  double shadowBlur = 2;
  ui::Color shadowColor = ui::Color::lightGray();

  bool isRefreshing() const { return refreshing_; }
  // How far the content is pulled past its top now (0 when not).
  double pulledDistance() const { return pulled_; }

  void scrollViewDidScroll(ui::ScrollView& scrollView);
  void scrollViewDidEndDragging(ui::ScrollView& scrollView);
  void endRefreshing();

  void layoutSubviews() override;
  void draw(const ui::Rect& rect) override;

 private:
  std::weak_ptr<PullToRefreshViewDelegate> delegate_;
  std::weak_ptr<ui::ScrollView> scrollView_;
  double topInset_ = 0;
  double pulled_ = 0;
  bool refreshing_ = false;
};

}  // namespace orv::app
