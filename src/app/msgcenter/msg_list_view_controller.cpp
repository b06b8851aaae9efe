#include "app/msgcenter/msg_list_view_controller.h"

#include <cassert>

#include "app/kit/idiom.h"
#include "app/kit/tracker_manager.h"
#include "app/msgcenter/message_manager.h"
#include "app/msgcenter/msg_detail_view_controller.h"
#include "app/msgcenter/msg_names.h"
#include "app/msgcenter/msg_split_view_controller.h"
#include "app/msgcenter/msg_time_text.h"
#include "app/shell/hook_log.h"
#include "app/shell/login_state.h"
#include "app/shell/ports.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/text.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app {

namespace {

void expectOnMain() { assert(platform::MainQueue::shared().isMainThread()); }

bool userLoggedIn() { return shell::ports::loginFlow()->observedState()->isLogin().get(); }
bool userOnline() { return shell::ports::loginFlow()->observedState()->curNetStatus().get() == 1; }

}  // namespace

UIMsgNavigationRootViewController::UIMsgNavigationRootViewController()
    : DAContextMenuTableViewController(ui::TableViewStyle::kPlain), model_(std::make_shared<MsgListModel>()) {}

std::shared_ptr<UIMsgNavigationRootViewController> UIMsgNavigationRootViewController::init() {
  auto screen = std::make_shared<UIMsgNavigationRootViewController>();
  screen->weakSelf_ = screen;
  std::weak_ptr<UIMsgNavigationRootViewController> weak = screen;
  screen->model_->reloadData = [weak] {
    auto self = weak.lock();
    if (!self || !self->isViewLoaded()) return;
    self->tableView()->reloadData();
    // The redraw drops the table's selection: the tablet marks the open
    // conversation again (without reopening it).
    self->selectTheRightCell(false);
  };
  screen->addNotification();
  return screen;
}

void UIMsgNavigationRootViewController::addNotification() {
  auto& centre = platform::NotificationCenter::defaultCenter();
  using Handler = void (*)(UIMsgNavigationRootViewController&, const platform::Notification&);
  const auto on = [&](const char* name, Handler handler) {
    observers_.push_back(
        centre.addObserver(name, nullptr, [weak = weakSelf_, handler](const platform::Notification& n) {
          if (auto self = weak.lock()) handler(*self, n);
        }));
  };
  on(kMRIsCurrentVCNotificaton, [](auto& self, const auto& n) { self.isCurrentVC(n); });
  on(kMoveUnReadMessageNumFromFile, [](auto& self, const auto&) { self.moveUnReadMessageNumFromFile(); });
  on(kGateWayMsgNotification, [](auto& self, const auto& n) { self.receiveGateWayMsg(n); });
  on(kRefreshMsgNotification, [](auto& self, const auto& n) { self.refreshMsg(n); });
  on(kMsgReloadMsgCenterNotification, [](auto& self, const auto&) { self.reloadMsgCenter(); });
  on(kMsgListUpdateNotificaton, [](auto& self, const auto& n) { self.msgListUpdate(n); });
  on(kMsgRootViewWillAppear, [](auto& self, const auto&) { self.deleteSystemNotification(); });
}

void UIMsgNavigationRootViewController::viewDidLoad() {
  DAContextMenuTableViewController::viewDidLoad();
  shouldDisableUserInteractionWhileEditing = true;
  auto table = tableView();
  auto footer = ui::make<ui::View>(ui::Rect{0, 0, 0, 0});
  footer->setAutoresizingMask(ui::kFlexibleWidth);
  footer->setBackgroundColor(ui::Color::clear());
  table->setTableFooterView(footer);
  table->separatorInset = {0, 0, 0, 0};
}

void UIMsgNavigationRootViewController::viewWillAppear(bool animated) {
  DAContextMenuTableViewController::viewWillAppear(animated);
  expectOnMain();
  ORV_NATIVE_LOG(4, "msgRootView_viewWillAppear");
  model_->currentVC = true;
  if (!isPad()) model_->strLastSelectApp.clear();
  deleteSystemNotification();
  if (!model_->msgArray.empty()) selectTheRightCell(true);
}

void UIMsgNavigationRootViewController::viewDidDisappear(bool animated) {
  DAContextMenuTableViewController::viewDidDisappear(animated);
  // On the phone the page pushed over the list keeps its conversation read.
  if (isPad()) model_->currentVC = false;
}

void UIMsgNavigationRootViewController::deleteSystemNotification() {
  expectOnMain();
  if (model_->currentVC && userLoggedIn() && userOnline()) {
    MsgListModel::setApplicationIconBadgeNumber(0);
    platform::Application::sharedApplication().cancelAllLocalNotifications();
    MsgListModel::setApplicationIconBadgeNumber(model_->msgNumSum);
  }
  if (userLoggedIn()) Mavlen_API_RequestMsg_Thread();
}

void UIMsgNavigationRootViewController::receiveGateWayMsg(const platform::Notification& notification) {
  expectOnMain();
  ORV_NATIVE_LOG(4, "msgRootView_receiveGateWayMsg");
  const platform::Value& count = notification.userInfo["count"];
  if (count.type() == platform::Value::Type::kString && count.asString() == "1" && userLoggedIn()) {
    Mavlen_API_RequestMsg_Thread();
  }
}

void UIMsgNavigationRootViewController::refreshMsg(const platform::Notification&) {
  expectOnMain();
  ORV_NATIVE_LOG(4, "msgRootView_refreshMsg");
}

void UIMsgNavigationRootViewController::reloadMsgCenter() {
  expectOnMain();
  ORV_NATIVE_LOG(4, "msgRootView_reloadMsgCenter");
  const bool wasEmpty = model_->msgArray.empty();
  model_->getAppLastMsgList();
  if (isViewLoaded()) tableView()->reloadData();
  selectTheRightCell(wasEmpty && model_->currentVC);
}

void UIMsgNavigationRootViewController::moveUnReadMessageNumFromFile() { reloadMsgCenter(); }

void UIMsgNavigationRootViewController::isCurrentVC(const platform::Notification& notification) {
  expectOnMain();
  const platform::Value& object = notification.userInfo[kMsgObjectKey];
  if (integerOf(object) != 0) {
    model_->currentVC = true;
    return;
  }
  if (!isPad() && !model_->strLastSelectApp.empty()) return;
  model_->currentVC = false;
  ORV_NATIVE_LOG(4, "msgRootView_outMsg");
}

void UIMsgNavigationRootViewController::msgListUpdate(const platform::Notification& notification) {
  expectOnMain();
  const platform::Value& object = notification.userInfo[kMsgObjectKey];
  const std::string bundle = object["corvixID"].asString();
  const auto change = model_->msgListUpdate(object);
  if (change == MsgListModel::ListUpdate::kNone) return;
  if (change == MsgListModel::ListUpdate::kRemoved && isPad()) {
    if (model_->strLastSelectApp == bundle) model_->strLastSelectApp.clear();
    if (noDataV_) noDataV_->removeFromSuperview();
    if (auto* parent = parentViewController()) {
      noDataV_ = EmptyAlertView::initWithFrame(parent->view()->bounds(), kEmptyViewType);
      parent->view()->addSubview(noDataV_);
      parent->view()->bringSubviewToFront(noDataV_);
    }
  }
  if (isViewLoaded()) tableView()->reloadData();
  selectTheRightCell(true);
}

long UIMsgNavigationRootViewController::numberOfRowsInSection(ui::TableView& table, long) {
  const long n = static_cast<long>(model_->msgArray.size());
  auto* parent = parentViewController();
  if (n == 0) {
    if (!isPad()) {
      table.setBackgroundView(EmptyAlertView::initWithFrame(table.bounds(), kEmptyViewType));
    } else if (parent != nullptr) {
      if (!noDataV_) noDataV_ = EmptyAlertView::initWithFrame(parent->view()->bounds(), kEmptyViewType);
      parent->view()->addSubview(noDataV_);
      parent->view()->bringSubviewToFront(noDataV_);
    }
  } else if (!isPad()) {
    auto background = ui::make<ui::ImageView>(view()->bounds());
    background->setImage(ui::Image::named("workshopbg"));
    background->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    table.setBackgroundView(background);
  } else if (noDataV_) {
    noDataV_->removeFromSuperview();
  }
  return n;
}

std::shared_ptr<ui::TableViewCell> UIMsgNavigationRootViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                            ui::IndexPath ip) {
  auto cell = std::dynamic_pointer_cast<DAContextMenuCell>(table.dequeueReusableCellWithIdentifier(kCellIdentifier));
  if (!cell) {
    // The row's layout is built in code by the cell itself.
    cell = ui::make<DAContextMenuCell>(ui::TableViewCellStyle::kDefault, kCellIdentifier);
    cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
  }
  const auto& msg = model_->msgArray.at(static_cast<std::size_t>(ip.row));
  cell->isTop = msg->isTop == 1;
  cell->appName()->setText(msg->appName().value_or(""));
  cell->content()->setText(msg->content.value_or(""));
  cell->chatdate()->setText(msg->chatTime ? getDisplayTime(platform::formatLocalDate(*msg->chatTime, kMsgTimeFormat))
                                          : getDisplayTime(""));
  if (msg->corvixID == platform::Bundle::main().bundleIdentifier()) {
    cell->headImage()->setImage(ui::Image::named("Icon"));
  } else {
    cell->headImage()->setImage(msg->headImage);
  }
  auto badge = cell->numLabel();
  badge->setHidden(msg->msgNum == 0);
  msg->isRead = msg->msgNum == 0 ? 1 : 0;
  // The layout's one-digit frame, centred where the badge sits now; two
  // digits and more grow equally on both sides.
  const ui::Rect f = badge->frame();
  const double centre = f.origin.x + f.width() / 2;
  const bool wide = msg->msgNum >= 10;
  const double width = kBadgeWidth + (wide ? kBadgeWidening : 0);
  badge->setFrame({centre - width / 2, f.origin.y, width, f.height()});
  badge->setText(msg->msgNum >= 100 ? "99+" : std::to_string(msg->msgNum));
  cell->setDelegate(weakSelf_);
  return cell;
}

double UIMsgNavigationRootViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) { return kRowHeight; }

void UIMsgNavigationRootViewController::willDisplayCell(ui::TableView&, ui::TableViewCell&, ui::IndexPath) {
  // The platform's cells have no separator inset or margins of their own:
  // the table's inset is zero from viewDidLoad.
}

void UIMsgNavigationRootViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  expectOnMain();
  TrackerManager::shareManager().trackerEventWithCategory(
      kPathNotification,
      "tableView:didSelectRowAtIndexPath:", "tableView:didSelectRowAtIndexPath::select a certain kind of message");
  if (ip.row < 0 || ip.row >= static_cast<long>(model_->msgArray.size())) return;
  const auto msg = model_->msgArray[static_cast<std::size_t>(ip.row)];
  auto cell = std::dynamic_pointer_cast<DAContextMenuCell>(table.cellForRowAtIndexPath(ip));
  model_->strLastSelectApp = msg->corvixID.value_or("");
  const std::int32_t oldCount = msg->msgNum;
  if (cell) cell->numLabel()->setHidden(true);
  msg->isRead = 1;
  MessageManager::sharedManager().markRead(*msg, 0, true);
  model_->conversationRead(*msg, oldCount);
  if (isPad()) {
    ORV_NATIVE_LOG(4, "msgRootView_iPad_didSelectRow");
    if (auto* split = dynamic_cast<UIMsgViewController_iPad*>(parentViewController()); split && split->right) {
      split->right->setMsgObject(msg);
      split->right->showMsgWhenUserSelected();
    }
    return;
  }
  ORV_NATIVE_LOG(4, "msgRootview_iphone_didSelectRow");
  if (auto* nav = navigationController()) {
    nav->pushViewController(UIMsgDetailViewController::initwithMsgListObject(msg), true);
  }
}

void UIMsgNavigationRootViewController::selectTheRightCell(bool open) {
  if (!isPad() || model_->msgArray.empty() || !isViewLoaded()) return;
  auto table = tableView();
  if (!model_->strLastSelectApp.empty()) {
    for (std::size_t i = 0; i < model_->msgArray.size(); ++i) {
      if (model_->msgArray[i]->corvixID == model_->strLastSelectApp) {
        table->selectRowAtIndexPath(ui::IndexPath{0, static_cast<long>(i)}, true, ui::TableViewScrollPosition::kTop);
        return;
      }
    }
  }
  table->selectRowAtIndexPath(ui::IndexPath{0, 0}, true, ui::TableViewScrollPosition::kTop);
  if (open) didSelectRowAtIndexPath(*table, ui::IndexPath{0, 0});
}

std::shared_ptr<ui::ViewController> makeMessageCentreScreen(platform::Idiom idiom) {
  std::shared_ptr<ui::ViewController> screen;
  if (idiom == platform::Idiom::kPad) {
    screen = std::make_shared<UIMsgViewController_iPad>();
  } else {
    screen = UIMsgNavigationRootViewController::init();
  }
  screen->setTitle(platform::Bundle::main().localizedString("MENU_NOTICECENTER"));
  screen->view()->setAlpha(1);
  return screen;
}

}  // namespace orv::app
