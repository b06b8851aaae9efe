// The message centre list's state and answers: the conversations read from
// the message store (one per application, pinned first, then the newest),
// the gateway's unread counts merged into them, and the badges kept in step
// (the tab menu's entry, the application icon, the workspace home's icons).
// The list screen shows msgArray and redraws when told.
//
// Owner: main. Bridge answers arrive on main and work on the array of that
// moment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/msgcenter/msg_last.h"
#include "platform/value.h"

namespace orv::app {

class MsgListModel : public std::enable_shared_from_this<MsgListModel> {
 public:
  static constexpr const char* kUnreadCountListTag = "mdm/mdm_getUnreadCountList";

  MsgListModel() { msgArray.reserve(20); }

  std::int32_t msgNumSum = 0;
  std::vector<std::shared_ptr<MsgLast>> msgArray;
  // corvixID of the conversation opened last; empty when none.
  std::string strLastSelectApp;
  // The list counts as in front: the conversation of strLastSelectApp is
  // being read.
  bool currentVC = false;
  // Called after the gateway's counts changed the array (the table redraw).
  std::function<void()> reloadData;

  // Display order: the larger isTop first, then the later chatTime; absent
  // dates compare equal.
  static bool compare(const MsgLast& a, const MsgLast& b);

  // Rebuilds msgArray from the message store's list, then asks the gateway
  // for its counts (a non-empty list) or sets every badge to 0. False when
  // the store's text was unreadable: nothing changed.
  bool getAppLastMsgList();
  // The same from a list text (absent: the store gave none).
  bool rebuild(const std::optional<std::string>& text);
  // Only the array from a list text (parse, records, order), without the
  // gateway request or the badges that follow.
  bool takeListText(const std::optional<std::string>& text);

  // Sends the unread-count request; its answer is merged by
  // mergeUnreadCounts.
  void getTheUnreadCountOfMsgList();
  // The answer {"ret", "outputdata": {"items": [{"appName", "unreadCount"}]}}.
  void mergeUnreadCounts(const platform::Value& reply);

  // One record {"appName", "num", "appBundleID", "appID"} per conversation.
  platform::Value::Array badgeRecords() const;
  void getNumOfUnReadMessage();
  void sendNumOfUnReadMessageToTabMenu() const;
  static void setApplicationIconBadgeNumber(std::int32_t number);
  // After a conversation's count went down from `oldCount`: its badge
  // record posted alone (only when it had unread messages), then the sum,
  // the tab menu and the icon badge.
  void conversationRead(const MsgLast& conversation, std::int32_t oldCount);

  // The badge record of one conversation posted alone, then the sum, the
  // tab menu and the icon badge.
  void badgeUpdate(const MsgLast& conversation);

  // The swipe menu's More entries (message keys, untranslated) for a
  // conversation's read and pin flags: "Cancel" first, then the read and
  // the pin action. Flags other than 0 and 1 give none: no menu.
  static std::vector<std::string> moreMenuEntries(std::int64_t isRead, std::int64_t isTop);

  // Where the tablet's menu points: half the table's width, below the open
  // row (arrow up), or above it (arrow down) when the row's bottom lies
  // below the middle of the screen. The open row's top and height are in
  // the screen view's coordinates.
  struct MenuAnchor {
    double x = 0, y = 0;
    bool arrowDown = false;
  };
  static MenuAnchor menuAnchor(double rowTop, double rowHeight, double tableWidth, double screenHeight);

  // The conversation whose corvixID is `bundle`, if listed.
  std::shared_ptr<MsgLast> find(const std::string& bundle) const;
  // Deletions in the message page: {"corvixID"[, "content", "chatTime"]}:
  // the conversation's last message replaced, or (no "content") the
  // conversation removed. The removed record, if any.
  enum class ListUpdate { kNone, kLastChanged, kRemoved };
  ListUpdate msgListUpdate(const platform::Value& object);

 private:
  void redraw() const {
    if (reloadData) reloadData();
  }
};

}  // namespace orv::app
