// The message page: the messages of one conversation as bubbles, oldest at
// the top, read 20 at a time from the message store (newest page first,
// older pages by pulling the list down), reloaded when a gateway message for
// its application has been stored, a message's action opened by a tap, and
// a message deleted after a long press and the delete choice.
//
// Owner: main. arrMessage is also guarded by arrMu_ (its accessors lock),
// so a reader on another queue sees a whole list.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "app/kit/pull_to_refresh_view.h"
#include "app/msgcenter/msg_detail_cell.h"
#include "app/msgcenter/msg_last.h"
#include "platform/notification_center.h"
#include "platform/ui/alert_view.h"
#include "platform/value.h"

namespace orv::app {

inline constexpr const char* kMsgListUpdateNotificaton = "MsgListUpdateNotificaton";

class UIMsgDetailViewController : public BaseTableViewController,
                                  public PullToRefreshViewDelegate,
                                  public ui::ActionSheetDelegate,
                                  public ui::GestureRecognizerDelegate {
 public:
  static constexpr std::uint32_t kPageSize = 20;
  static constexpr double kFirstPageExtraOffset = 64;

  // A new page observing "gateWayMsg" and "reloadMsgCenter".
  static std::shared_ptr<UIMsgDetailViewController> initwithMsgListObject(std::shared_ptr<MsgLast> conversation);
  UIMsgDetailViewController();
  ~UIMsgDetailViewController() override;

  std::shared_ptr<MsgLast> msgObject() const { return msgObject_; }
  void setMsgObject(std::shared_ptr<MsgLast> conversation) { msgObject_ = std::move(conversation); }
  // Rows {"messageID", "content", "chatTime", "appAction"}, oldest first.
  platform::Value::Array arrMessage() const;
  void setArrMessage(platform::Value::Array rows);
  // One row and the count under the same lock, without copying the list.
  std::optional<platform::Value> messageAt(long row) const;
  std::size_t messageCount() const;
  bool shouldRefreshDetail = false;
  std::shared_ptr<UIMsgDetailCell> selectCell;
  const std::shared_ptr<PullToRefreshView>& refreshHeaderView() const { return refreshHeaderView_; }

  // One page before `position` (a message id; "0" the newest) put in front;
  // the number of messages added.
  int getMessageFromDB(const std::string& position);
  void doneLoadingTableViewData();
  void detailTableViewScrollToIndex(long n);
  void detailTableViewScrollToBottom();
  void receiveGateWayMsg(const platform::Notification& notification);
  void reloadMsgCenter();
  void showMsgWhenUserSelected();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  long numberOfRowsInSection(ui::TableView&, long) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void scrollViewDidScroll(ui::ScrollView& scrollView) override;
  void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool decelerate) override;
  void pullToRefreshViewDidStartRefreshing(PullToRefreshView& view) override;
  void cellLongPress(ui::GestureRecognizer& recognizer);
  void clickedButtonAtIndex(ui::ActionSheet& sheet, long index) override;
  // Deletes the shown message of this id; a message no longer shown is
  // not deleted.
  void deleteMessage(const std::string& messageID);

  // The message id the open delete choice is for.
  const std::optional<std::string>& deleteChoiceMessageID() const { return deleteChoice_; }

 private:
  std::shared_ptr<MsgLast> msgObject_;
  mutable std::mutex arrMu_;
  platform::Value::Array arrMessage_;
  std::shared_ptr<PullToRefreshView> refreshHeaderView_;
  std::optional<std::string> deleteChoice_;
  std::vector<platform::Registration> observers_;
};

// The one sizing cell of the process's message pages (made from the first
// table that asks).
std::shared_ptr<UIMsgDetailCell> msgDetailSizingCell(ui::TableView& table);

}  // namespace orv::app
