// The list screen's swipe-menu actions: deleting a conversation, and the
// More menu's read state and pinning (an action sheet on the phone, a
// popover beside the row on the tablet).
//
// Owner: main. The core calls are synchronous and return before the table
// is reloaded.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "app/kit/idiom.h"
#include "app/kit/tracker_manager.h"
#include "app/msgcenter/message_manager.h"
#include "app/msgcenter/msg_detail_view_controller.h"
#include "app/msgcenter/msg_list_view_controller.h"
#include "app/msgcenter/msg_names.h"
#include "app/msgcenter/msg_split_view_controller.h"
#include "app/shell/hook_log.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/ui/window.h"
#include "workbench/context/text.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app {

namespace {

// Checks the thread in builds with assertions on; with NDEBUG defined it does nothing.
void actionsOnMain() { assert(platform::MainQueue::shared().isMainThread()); }

std::string entryText(const char* key) { return platform::Bundle::main().localizedString(key); }

void trackAction(const char* action, const std::string& label) {
  TrackerManager::shareManager().trackerEventWithCategory(kPathNotification, action, label.c_str(), nullptr);
}

// The store keeps bundle identifiers in GBK, as the message page reads
// them: an identifier passed in UTF-8 never matches a non-ASCII one.
void deleteStoredConversation(const std::string& bundle) {
  // Starts as null and is freed on both paths, since a buffer may be set even when the call
  // reports an error; freeing null does nothing. Without a converted identifier the function
  // returns before the delete call, so no stored message is touched.
  char* gbk = nullptr;
  if (Orvanta_API_Utf8ToGBK(bundle.c_str(), static_cast<std::uint32_t>(bundle.size()), &gbk) != 0 || gbk == nullptr) {
    ORV_NATIVE_LOG(1, "msgRootview_deleteOption: the bundle identifier has no GBK form");
    std::free(gbk);
    return;
  }
  (void)Mavlen_API_MsgCenter_DeleteMessageByBuddleID(gbk);
  std::free(gbk);
}

}  // namespace

// Deletes in a fixed order: the tablet's panes first, then the stored messages, the read state,
// the record in the array, and last its table row. The record is looked up through the cell's
// current index path, and a cell that no longer maps to a row ends the call before anything is
// deleted from the store.
void UIMsgNavigationRootViewController::contextMenuCellDidSelectDeleteOption(DAContextMenuCell& cell) {
  actionsOnMain();
  trackAction("contextMenuCellDidSelectDeleteOption:",
              "contextMenuCellDidSelectDeleteOption::delete a certain kind of message");
  ORV_NATIVE_LOG(4, "msgRootview_deleteOption");
  // Holds the controller until the function returns, whatever the calls below release.
  auto keep = selfVc();
  DAContextMenuTableViewController::contextMenuCellDidSelectDeleteOption(cell);
  auto table = tableView();
  const auto ip = table->indexPathForCell(&cell);
  if (!ip || ip->row < 0 || ip->row >= static_cast<long>(model_->msgArray.size())) {
    ORV_NATIVE_LOG(1, "msgRootview_deleteOption: the cell shows no conversation");
    return;
  }
  // A copy of the shared pointer, not a reference into the array: the record is still needed for
  // the badge after its array entry has been erased.
  const auto msg = model_->msgArray[static_cast<std::size_t>(ip->row)];
  const std::string bundle = msg->corvixID.value_or("");
  auto* split = dynamic_cast<UIMsgViewController_iPad*>(parentViewController());
  if (isPad()) {
    if (model_->strLastSelectApp == bundle) model_->strLastSelectApp.clear();
    // The record is still in the array here, so a size of 1 means the list is about to become
    // empty. The empty view then covers the parent's whole area; an earlier one is taken off first
    // so that they don't pile up.
    if (model_->msgArray.size() == 1) {
      if (noDataV_) noDataV_->removeFromSuperview();
      if (auto* parent = parentViewController()) {
        noDataV_ = EmptyAlertView::initWithFrame(parent->view()->bounds(), kEmptyViewType);
        parent->view()->addSubview(noDataV_);
        parent->view()->bringSubviewToFront(noDataV_);
      }
    } else {
      if (split && split->right) {
        // The conversation is cleared before the page is told to show its selection, so the page
        // no longer holds the one being deleted.
        split->right->setMsgObject(nullptr);
        split->right->showMsgWhenUserSelected();
      }
      selectTheRightCell(true);
    }
  }
  deleteStoredConversation(bundle);
  // The tablet branch did this before moving the selection; here it also serves the phone, and
  // catches the same identifier if it was set again in between.
  if (model_->strLastSelectApp == bundle) model_->strLastSelectApp.clear();
  // Read before markRead gets the record, so the badge test at the end goes by the unread count
  // from before the deletion.
  const std::int32_t oldCount = msg->msgNum;
  if (oldCount != 0) MessageManager::sharedManager().markRead(*msg, 0, true);
  // The row by its record: the steps above may have redrawn the table.
  const auto it = std::find(model_->msgArray.begin(), model_->msgArray.end(), msg);
  // The search compares pointers, so another record with equal fields is not taken for this one.
  // If a step above already removed the record, both the erase and the row animation are skipped.
  if (it != model_->msgArray.end()) {
    // Worked out before the erase, which invalidates the iterator. The array shrinks before the
    // table is told, so the row count the table asks for already fits the deletion.
    const long row = static_cast<long>(it - model_->msgArray.begin());
    model_->msgArray.erase(it);
    table->deleteRowsAtIndexPaths({ui::IndexPath{0, row}}, ui::TableViewRowAnimation::kTop);
  }
  table->reloadData();
  selectTheRightCell(true);
  if (oldCount != 0) model_->badgeUpdate(*msg);
}

// Remembers the cell, because the choice arrives later through clickTheButtonTitle, which finds
// the conversation from that cell again.
void UIMsgNavigationRootViewController::contextMenuCellDidSelectMoreOption(DAContextMenuCell& cell) {
  actionsOnMain();
  trackAction("contextMenuCellDidSelectMoreOption:", "contextMenuCellDidSelectMoreOption::select more item");
  curentCell_ = std::static_pointer_cast<DAContextMenuCell>(cell.self());
  const auto ip = tableView()->indexPathForCell(&cell);
  if (!ip || ip->row < 0 || ip->row >= static_cast<long>(model_->msgArray.size())) return;
  const auto& msg = *model_->msgArray[static_cast<std::size_t>(ip->row)];
  std::vector<std::string> entries;
  for (const auto& key : MsgListModel::moreMenuEntries(msg.isRead, msg.isTop))
    entries.push_back(entryText(key.c_str()));
  if (!isPad()) {
    createPhoneActionSheetWithArray(entries);
    return;
  }
  // The popover has no use for the first entry, which the phone's sheet takes separately from the
  // other two. Of three entries the popover lists the second and third, so its row 0 is entry 1 of
  // the full menu.
  if (!entries.empty()) entries.erase(entries.begin());
  createPadActionSheetWithArray(entries);
}

void UIMsgNavigationRootViewController::createPhoneActionSheetWithArray(const std::vector<std::string>& entries) {
  // The three fixed indexes below need exactly three entries; with any other number no sheet
  // appears.
  if (entries.size() != 3) return;
  auto sheet = ui::make<ui::ActionSheet>("", std::dynamic_pointer_cast<ui::ActionSheetDelegate>(selfVc()), entries[0],
                                         std::nullopt, std::vector<std::string>{entries[1], entries[2]});
  sheet->showInView(tableView().get());
}

void UIMsgNavigationRootViewController::clickedButtonAtIndex(ui::ActionSheet& sheet, long index) {
  // Passes on the title and not the index, since the sheet and the popover number their entries
  // differently.
  clickTheButtonTitle(sheet.buttonTitleAtIndex(index));
}

// Builds the popover around a list controller and keeps both in members, as the later callbacks
// reach them there. The content size is read from the list's table, so the entries have to be set
// before it.
void UIMsgNavigationRootViewController::createPadActionSheetWithArray(const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  auto list = std::make_shared<OrvantaPopoverViewController>(ui::TableViewStyle::kPlain);
  // Loaded first, so the rows size its table.
  list->view();
  list->setTableViewArray(entries);
  orvantaPopoverTableViewController_ = list;
  auto self = selfVc();
  list->delegate = std::dynamic_pointer_cast<OrvantaPopoverDelegate>(self);

  const ui::Rect row = getFrameOfEditingCell();
  const auto anchor = MsgListModel::menuAnchor(row.minY(), row.height(), tableView()->frame().width(),
                                               ui::Screen::main().bounds().height());
  auto popover = OvPopoverController::initWithContentViewController(list);
  popover->setPopoverContentSize(list->tableView()->frame().size);
  popover->delegate = std::dynamic_pointer_cast<ui::PopoverControllerDelegate>(self);
  orvantaPopoverController_ = popover;
  list->popover = popover;
  // The anchor is a single point, given as a 1 by 1 rectangle in the superview's coordinates. The
  // arrow direction comes from the same menuAnchor result as the point, so the two have to be used
  // together.
  popover->presentPopoverFromRect(ui::Rect{anchor.x, anchor.y, 1, 1}, view()->superview(),
                                  anchor.arrowDown ? ui::kPopoverArrowDown : ui::kPopoverArrowUp, true);
}

void UIMsgNavigationRootViewController::dismissPopoverViewController(OrvantaPopoverViewController&) {
  if (orvantaPopoverController_) orvantaPopoverController_->dismissPopoverAnimated(true);
  // Only the popover is released here; the list controller stays in its own member.
  orvantaPopoverController_.reset();
}

void UIMsgNavigationRootViewController::clickThePopoverAtIndex(std::int32_t index) {
  if (!orvantaPopoverTableViewController_) return;
  const auto& rows = orvantaPopoverTableViewController_->tableViewArray();
  // The negative test comes first, because -1 cast to size_t would become a huge number.
  if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) return;
  clickTheButtonTitle(rows[static_cast<std::size_t>(index)]);
}

// Runs the choice from either menu. The title is compared with the localized text of each key, so
// the menus have to show exactly what entryText returns. A title that matches none, such as a
// cancel entry, changes no record and only closes the menu and redraws.
void UIMsgNavigationRootViewController::clickTheButtonTitle(const std::string& title) {
  actionsOnMain();
  trackAction("clickTheButtonTitle:", "clickTheButtonTitle::selected button is " + title);
  auto keep = selfVc();
  auto table = tableView();
  // Shared by the early return and the normal end, so the menu closes and the table is redrawn
  // even when no action ran.
  const auto finish = [&] {
    hideMenuOptionsAnimated(true);
    table->reloadData();
    selectTheRightCell(true);
  };
  const auto ip = curentCell_ ? table->indexPathForCell(curentCell_.get()) : std::nullopt;
  if (!ip || ip->row < 0 || ip->row >= static_cast<long>(model_->msgArray.size())) {
    // The list was reloaded while the menu was open and the row went: the
    // choice was meant for a conversation no longer shown.
    ORV_NATIVE_LOG(1, "msgRootView_clickTheButtonTitle: the menu's row is gone, %s not run", title.c_str());
    finish();
    return;
  }
  // Held by pointer because pinning re-sorts the array, after which the same index may name
  // another conversation.
  const auto msg = model_->msgArray[static_cast<std::size_t>(ip->row)];
  auto& manager = MessageManager::sharedManager();
  bool readChanged = false;
  if (title == entryText("Mark as Read")) {
    curentCell_->numLabel()->setHidden(true);
    msg->isRead = 1;
    manager.markRead(*msg, 0, true);
    readChanged = true;
  } else if (title == entryText("Mark as Unread")) {
    curentCell_->numLabel()->setHidden(false);
    // Shows the same number that markRead is given below, so the row and the count agree at once.
    curentCell_->numLabel()->setText("1");
    msg->isRead = 0;
    manager.markRead(*msg, 1, true);
    readChanged = true;
  } else if (title == entryText("Sticky to Top") || title == entryText("Remove Sticky")) {
    const bool pin = title == entryText("Sticky to Top");
    msg->isTop = pin ? 1 : 0;
    curentCell_->actualContentView()->setBackgroundColor(pin ? kStickyColor : ui::Color::white());
    // The flag is set before the sort so that the comparison can see it, and the sort runs before
    // finish reloads the table. Being stable, it keeps conversations that compare as equal in
    // their present order.
    std::stable_sort(model_->msgArray.begin(), model_->msgArray.end(),
                     [](const auto& a, const auto& b) { return MsgListModel::compare(*a, *b); });
    markTop(msg->appID, pin ? 1 : 0);
  }
  finish();
  // Pinning leaves the unread count alone, so only the two read-state choices update the badge.
  if (readChanged) model_->badgeUpdate(*msg);
}

// Sends the pin flag to the store as JSON: pinning application 42 gives an object with appId 42
// and topFlag 1. If the text can't be written, the store is not called.
void UIMsgNavigationRootViewController::markTop(std::int64_t appId, std::int32_t topFlag) {
  const auto text = platform::writeJson(
      platform::Value::dict({{"appId", static_cast<long long>(appId)}, {"topFlag", static_cast<long long>(topFlag)}}),
      {.pretty = true});
  if (!text) return;
  // Null at first, so the free below is harmless if the call sets no reply. The reply is released
  // without being read.
  char* reply = nullptr;
  Mavlen_API_TAG_Msg_SetTopByAppID(text->c_str(), &reply);
  std::free(reply);
}

}  // namespace orv::app
