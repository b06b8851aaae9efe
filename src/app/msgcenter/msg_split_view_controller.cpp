/*
 * Builds the two panes once when the view loads and leaves later size changes to their
 * autoresizing masks. Closing runs through one override, which posts a notification carrying "0"
 * before the base class leaves the screen.
 */
#include "app/msgcenter/msg_split_view_controller.h"

#include "app/msgcenter/msg_names.h"
#include "platform/notification_center.h"

namespace orv::app {

void UIMsgViewController_iPad::viewDidLoad() {
  BaseViewController::viewDidLoad();
  left = UIMsgNavigationRootViewController::init();
  right = UIMsgDetailViewController::initwithMsgListObject(nullptr);
  addChildViewController(left);
  addChildViewController(right);
  left->view()->setBackgroundColor(ui::Color::white());
  left->view()->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight | ui::kFlexibleRightMargin);
  right->view()->setBackgroundColor(ui::Color::rgba(223 / 255.0, 235 / 255.0, 247 / 255.0));
  right->view()->setOpaque(true);
  right->view()->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight | ui::kFlexibleLeftMargin);
  // With a width of 1000, w5 is 200: the left pane covers 0 to 399 and the right one 400 to 1000,
  // so the grey background shows through in the point between.
  const ui::Rect b = view()->bounds();
  const double w5 = b.width() / 5;
  left->view()->setFrame({0, 0, 2 * w5 - 1, b.height()});
  right->view()->setFrame({2 * w5, 0, 3 * w5, b.height()});
  view()->setBackgroundColor(ui::Color::lightGray());
  view()->addSubview(left->view());
  view()->addSubview(right->view());
}

void UIMsgViewController_iPad::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The cast relies on the callback being handed the controller installed here.
  installBackButton(
      *this, [](ui::ViewController& vc) { static_cast<UIMsgViewController_iPad&>(vc).popTheViewController(nullptr); });
}

void UIMsgViewController_iPad::popTheViewController(const void* sender) {
  platform::NotificationCenter::defaultCenter().post(kMRIsCurrentVCNotificaton, nullptr,
                                                     platform::Value::dict({{kMsgObjectKey, "0"}}));
  BaseViewController::popTheViewController(sender);
}

}  // namespace orv::app
