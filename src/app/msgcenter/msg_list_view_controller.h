// The message centre's list screen: one row per conversation of its model,
// the empty view when there is none, a conversation opened by a tap (pushed
// on the phone, shown in the split's right pane on the tablet), the tablet's
// selection kept across reloads, the notices that rebuild the list or
// start a gateway fetch, and the swipe menu's actions (delete; read state
// and pinning through an action sheet on the phone, a popover beside the
// row on the tablet).
//
// Owner: main. Every handler runs on main; the observers live as long as
// the screen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/kit/context_menu_table.h"
#include "app/kit/empty_alert_view.h"
#include "app/kit/orvanta_popover_view_controller.h"
#include "app/kit/popover_controller.h"
#include "app/msgcenter/msg_list_model.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/popover.h"

namespace orv::app {

inline constexpr const char* kMRIsCurrentVCNotificaton = "MRIsCurrentVCNotificaton";
inline constexpr const char* kRefreshMsgNotification = "refreshMsg";

class UIMsgNavigationRootViewController : public DAContextMenuTableViewController,
                                          public ui::ActionSheetDelegate,
                                          public OrvantaPopoverDelegate,
                                          public ui::PopoverControllerDelegate {
 public:
  static constexpr const char* kCellIdentifier = "MsgList_Cell_iPhone2";
  static constexpr double kRowHeight = 64;
  static constexpr int kEmptyViewType = 2;
  // The badge's one-digit width and the widening from two digits.
  static constexpr double kBadgeWidth = 20;
  static constexpr double kBadgeWidening = 8;
  // The content view of a row pinned or unpinned from its menu.
  static constexpr ui::Color kStickyColor{220 / 255.0, 220 / 255.0, 220 / 255.0, 1};

  // A new screen observing its notices.
  static std::shared_ptr<UIMsgNavigationRootViewController> init();
  UIMsgNavigationRootViewController();

  MsgListModel& model() { return *model_; }
  const std::vector<std::shared_ptr<MsgLast>>& msgArray() const { return model_->msgArray; }
  const std::shared_ptr<EmptyAlertView>& noDataV() const { return noDataV_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  void addNotification();
  void deleteSystemNotification();
  void receiveGateWayMsg(const platform::Notification& notification);
  void refreshMsg(const platform::Notification& notification);
  void reloadMsgCenter();
  void moveUnReadMessageNumFromFile();
  void isCurrentVC(const platform::Notification& notification);
  void msgListUpdate(const platform::Notification& notification);

  long numberOfRowsInSection(ui::TableView& table, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void willDisplayCell(ui::TableView& table, ui::TableViewCell& cell, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  // Tablet: the row of the conversation opened last, or row 0 (opened when
  // `open`).
  void selectTheRightCell(bool open);

  // The swipe menu. Delete removes the conversation's stored messages and
  // its row at once; More offers the read and pin actions for the
  // conversation `curentCell` shows when one is chosen.
  void contextMenuCellDidSelectDeleteOption(DAContextMenuCell& cell) override;
  void contextMenuCellDidSelectMoreOption(DAContextMenuCell& cell) override;
  // Phone: only exactly three entries, the first as the cancel button.
  void createPhoneActionSheetWithArray(const std::vector<std::string>& entries);
  void clickedButtonAtIndex(ui::ActionSheet& sheet, long index) override;
  // Tablet: the entries without "Cancel"; none shows nothing.
  void createPadActionSheetWithArray(const std::vector<std::string>& entries);
  void dismissPopoverViewController(OrvantaPopoverViewController& controller) override;
  void clickThePopoverAtIndex(std::int32_t index) override;
  // Runs the action whose translated text is `title`; any other text only
  // closes the menu.
  void clickTheButtonTitle(const std::string& title);
  // Stores an application's pinned flag; the core's reply is not read.
  static void markTop(std::int64_t appId, std::int32_t topFlag);

  const std::shared_ptr<DAContextMenuCell>& curentCell() const { return curentCell_; }
  const std::shared_ptr<OrvantaPopoverViewController>& orvantaPopoverTableViewController() const {
    return orvantaPopoverTableViewController_;
  }
  void setOrvantaPopoverTableViewController(std::shared_ptr<OrvantaPopoverViewController> c) {
    orvantaPopoverTableViewController_ = std::move(c);
  }
  const std::shared_ptr<OvPopoverController>& orvantaPopoverController() const { return orvantaPopoverController_; }
  void setOrvantaPopoverController(std::shared_ptr<OvPopoverController> c) { orvantaPopoverController_ = std::move(c); }

 private:
  std::shared_ptr<DAContextMenuCell> curentCell_;
  std::shared_ptr<OrvantaPopoverViewController> orvantaPopoverTableViewController_;
  std::shared_ptr<OvPopoverController> orvantaPopoverController_;

  std::shared_ptr<MsgListModel> model_;
  std::shared_ptr<EmptyAlertView> noDataV_;
  std::vector<platform::Registration> observers_;
  std::weak_ptr<UIMsgNavigationRootViewController> weakSelf_;
};

// The screen the root navigation shows for the message centre's path: the
// list on the phone, the split on the tablet.
std::shared_ptr<ui::ViewController> makeMessageCentreScreen(platform::Idiom idiom);

}  // namespace orv::app
