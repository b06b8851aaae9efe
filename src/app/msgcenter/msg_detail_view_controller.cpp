// Owner: main (arrMessage also under arrMu_).
#include "app/msgcenter/msg_detail_view_controller.h"

#include <cstdio>
#include <cstdlib>

#include "app/kit/idiom.h"
#include "app/kit/tracker_manager.h"
#include "app/msgcenter/message_manager.h"
#include "app/msgcenter/msg_names.h"
#include "app/msgcenter/msg_time_text.h"
#include "app/shell/bridge.h"
#include "app/shell/hook_log.h"
#include "app/shell/ports.h"
#include "base/tools/string_tools.h"
#include "platform/bundle.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/ui/navigation_controller.h"
#include "platform/url_opener.h"
#include "workbench/context/text.h"
#include "workbench/dbm/dbm.h"
#include "workbench/messages/msgcenter.h"

namespace orv::app {

using platform::Value;

namespace {

// The process's sizing cell, kept as a runtime attachment so each runtime
// (each test) starts without one.
struct SizingCellHolder {
  std::shared_ptr<UIMsgDetailCell> cell;
};

std::string rowText(const Value& row, const char* key) { return row[key].asString(); }

}  // namespace

std::shared_ptr<UIMsgDetailCell> msgDetailSizingCell(ui::TableView& table) {
  auto holder =
      platform::Runtime::current().attached<SizingCellHolder>([] { return std::make_shared<SizingCellHolder>(); });
  if (!holder->cell) {
    holder->cell = std::dynamic_pointer_cast<UIMsgDetailCell>(
        table.dequeueReusableCellWithIdentifier(UIMsgDetailCell::kReuseIdentifier));
    if (!holder->cell) holder->cell = ui::make<UIMsgDetailCell>();
    holder->cell->chatTimeLabel()->setText("000");
  }
  return holder->cell;
}

UIMsgDetailViewController::UIMsgDetailViewController() : BaseTableViewController(ui::TableViewStyle::kPlain) {}

UIMsgDetailViewController::~UIMsgDetailViewController() = default;

std::shared_ptr<UIMsgDetailViewController> UIMsgDetailViewController::initwithMsgListObject(
    std::shared_ptr<MsgLast> conversation) {
  auto page = std::make_shared<UIMsgDetailViewController>();
  page->msgObject_ = std::move(conversation);
  std::weak_ptr<UIMsgDetailViewController> weak = page;
  auto& centre = platform::NotificationCenter::defaultCenter();
  page->observers_.push_back(
      centre.addObserver(kGateWayMsgNotification, nullptr, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->receiveGateWayMsg(n);
      }));
  page->observers_.push_back(
      centre.addObserver(kMsgReloadMsgCenterNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->reloadMsgCenter();
      }));
  return page;
}

Value::Array UIMsgDetailViewController::arrMessage() const {
  std::lock_guard lk(arrMu_);
  return arrMessage_;
}

void UIMsgDetailViewController::setArrMessage(Value::Array rows) {
  std::lock_guard lk(arrMu_);
  arrMessage_ = std::move(rows);
}

std::optional<Value> UIMsgDetailViewController::messageAt(long row) const {
  std::lock_guard lk(arrMu_);
  if (row < 0 || row >= static_cast<long>(arrMessage_.size())) return std::nullopt;
  return arrMessage_[static_cast<std::size_t>(row)];
}

std::size_t UIMsgDetailViewController::messageCount() const {
  std::lock_guard lk(arrMu_);
  return arrMessage_.size();
}

int UIMsgDetailViewController::getMessageFromDB(const std::string& position) {
  ORV_NATIVE_LOG(4, "msgDetail_getMessageFromDB_start");
  const std::uint32_t pos = static_cast<std::uint32_t>(platform::integerValue(position));
  ORV_NATIVE_LOG(4, "msgDetail_getMessageFromDB,_position=%d", static_cast<int>(pos));
  char* gbk = nullptr;
  if (msgObject_ && msgObject_->corvixID) {
    const std::string& id = *msgObject_->corvixID;
    if (Orvanta_API_Utf8ToGBK(id.c_str(), static_cast<std::uint32_t>(id.size()), &gbk) != 0) gbk = nullptr;
  }
  MAVLEN_MSG_PAGE_S* page = Mavlen_API_MsgCenter_StepGetMsgByAppBundleID(gbk, pos, kPageSize);
  std::free(gbk);
  if (page == nullptr) {
    ORV_NATIVE_LOG(1, "msgDetail_getMessageFromDB,pstMsg is null");
    return 0;
  }
  int added = 0;
  bool stopped = false;
  Value::Array rows = arrMessage();
  for (TOOLS_LIST_NODE_S* node = page->pstMsgList ? page->pstMsgList->head : nullptr; node; node = node->next) {
    const auto* m = static_cast<const DBM_MESSAGE_DETAIL_S*>(node->data);
    const auto text = tools::Gb18030ToUtf8(m->pcAbstract ? m->pcAbstract : "");
    if (!text || m->pcAbstract == nullptr) {
      ORV_NATIVE_LOG(1, "receive data is null!");
      stopped = true;
      break;
    }
    char id[16];
    std::snprintf(id, sizeof id, "%u", m->ulMessageID);
    Value::Dict row;
    row["messageID"] = Value(std::string(id));
    row["content"] = Value(*text);
    row["chatTime"] = Value::date(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(m->ulDate)));
    row["appAction"] = Value(std::string(m->pcAction ? m->pcAction : ""));
    rows.insert(rows.begin(), Value(std::move(row)));
    ++added;
  }
  Mavlen_FreeAppInfo(page->pstAppInfo);
  Tools_API_List_FreeEx(page->pstMsgList, Mavlen_FreeMessageDetail);
  std::free(page);
  setArrMessage(std::move(rows));
  if (isViewLoaded()) tableView()->reloadData();
  if (!stopped) ORV_NATIVE_LOG(4, "msgDetail_getMessageFromDB_end");
  return added;
}

void UIMsgDetailViewController::doneLoadingTableViewData() {
  const Value::Array rows = arrMessage();
  if (rows.empty()) return;
  ORV_NATIVE_LOG(1, "doneLoadingTableViewData getMessageFromDB");
  const int n = getMessageFromDB(rowText(rows.front(), "messageID"));
  ORV_NATIVE_LOG(1, "doneLoadingTableViewData newDataCount:%d", n);
  if (n != 0) {
    detailTableViewScrollToIndex(n + 1);
    ORV_NATIVE_LOG(4, "doneLoadingTableViewData,scrIndex=%d", n + 1);
  }
}

void UIMsgDetailViewController::detailTableViewScrollToIndex(long n) {
  const auto count = static_cast<long>(arrMessage().size());
  if (count == 0 || n >= count || n < 0) {
    ORV_NATIVE_LOG(1, "detailTableViewScrollToIndex row beyond arrMessage bounds");
    return;
  }
  tableView()->scrollToRowAtIndexPath({0, n}, ui::TableViewScrollPosition::kTop, false);
}

void UIMsgDetailViewController::detailTableViewScrollToBottom() {
  auto table = tableView();
  const long rows = table->numberOfRowsInSection(0);
  if (rows <= 0) return;
  table->scrollToRowAtIndexPath({0, rows - 1}, ui::TableViewScrollPosition::kBottom, false);
}

void UIMsgDetailViewController::receiveGateWayMsg(const platform::Notification& notification) {
  ORV_NATIVE_LOG(4, "msgDetail_receiveGateWayMsg");
  if (notification.userInfo.isNull()) {
    ORV_NATIVE_LOG(1, "receiveGateWayMsg error,notification.userInfo is nil");
    return;
  }
  if (msgObject_ && msgObject_->corvixID && notification.userInfo["appBundleId"].asString() == *msgObject_->corvixID) {
    shouldRefreshDetail = true;
  }
}

void UIMsgDetailViewController::reloadMsgCenter() {
  if (!shouldRefreshDetail) return;
  setArrMessage({});
  if (isViewLoaded()) tableView()->reloadData();
  ORV_NATIVE_LOG(4, "msgDetail_reloadMsgCenter_getMessageFromDB");
  getMessageFromDB("0");
  ORV_NATIVE_LOG(4, "msgDetail_reloadMsgCenter,arrMessage.count=%d", static_cast<int>(arrMessage().size()));
  if (isViewLoaded()) detailTableViewScrollToBottom();
  if (msgObject_) msgObject_->msgNum = 0;
  shouldRefreshDetail = false;
}

void UIMsgDetailViewController::showMsgWhenUserSelected() {
  setArrMessage({});
  tableView()->reloadData();
  if (msgObject_ && msgObject_->appType) {
    ORV_NATIVE_LOG(1, "showMsgWhenUserSelected getMessageFromDB");
    getMessageFromDB("0");
  }
  detailTableViewScrollToBottom();
  if (msgObject_) msgObject_->msgNum = 0;
}

void UIMsgDetailViewController::viewDidLoad() {
  BaseTableViewController::viewDidLoad();
  auto table = tableView();
  table->separatorStyle = ui::TableViewCellSeparatorStyle::kNone;
  table->registerClass(UIMsgDetailCell::kReuseIdentifier,
                       [](const std::string& id) { return std::make_shared<UIMsgDetailCell>(id); });
  // Our look: white bubbles on a pale page.
  view()->setBackgroundColor(ui::Color::white(0.93));
  table->setBackgroundColor(view()->backgroundColor());
  if (msgObject_ && msgObject_->appType) {
    ORV_NATIVE_LOG(1, "viewDidLoad getMessageFromDB");
    getMessageFromDB("0");
    table->layoutIfNeeded();
    table->setContentOffset({0, table->contentSize().height - table->bounds().height() + kFirstPageExtraOffset});
  }
  if (msgObject_) msgObject_->msgNum = 0;
}

void UIMsgDetailViewController::viewWillAppear(bool animated) {
  BaseTableViewController::viewWillAppear(animated);
  ORV_NATIVE_LOG(4, "msgDetail_viewWillAppear");
  navigationItem().setTitle(msgObject_ ? msgObject_->appName().value_or("") : "");
  if (!refreshHeaderView_) {
    auto table = tableView();
    refreshHeaderView_ =
        ui::make<PullToRefreshView>(std::dynamic_pointer_cast<PullToRefreshViewDelegate>(selfVc()), table, 0);
    refreshHeaderView_->bodyColor = ui::Color::lightGray();
    refreshHeaderView_->skinColor = ui::Color::white(0.5);
    refreshHeaderView_->outlineWidth = 1;
    refreshHeaderView_->shadowBlur = 2;
    refreshHeaderView_->shadowColor = ui::Color::lightGray();
    refreshHeaderView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
    table->addSubview(refreshHeaderView_);
  }
}

long UIMsgDetailViewController::numberOfRowsInSection(ui::TableView&, long) {
  return static_cast<long>(messageCount());
}

std::shared_ptr<ui::TableViewCell> UIMsgDetailViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                    ui::IndexPath ip) {
  auto cell = std::static_pointer_cast<UIMsgDetailCell>(
      table.dequeueReusableCellWithIdentifier(UIMsgDetailCell::kReuseIdentifier, ip));
  if (!cell->longPressGesture) {
    cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
    cell->setBackgroundColor(table.backgroundColor());
    cell->contentView()->setBackgroundColor(table.backgroundColor());
    auto press = std::make_shared<ui::LongPressGestureRecognizer>();
    std::weak_ptr<UIMsgDetailViewController> weak = std::static_pointer_cast<UIMsgDetailViewController>(selfVc());
    press->addTarget(selfVc(), [weak](ui::GestureRecognizer& g) {
      if (auto self = weak.lock()) self->cellLongPress(g);
    });
    press->setDelegate(std::dynamic_pointer_cast<ui::GestureRecognizerDelegate>(selfVc()));
    cell->longPressGesture = press;
    cell->addGestureRecognizer(press);
  }
  const std::optional<Value> found = messageAt(ip.row);
  if (!found) {
    ORV_NATIVE_LOG(1, "cellForRowAtIndexPath,indexPath beyond bounds!!!");
    return cell;
  }
  const Value& row = *found;
  cell->setIdentifier("UIMsgDetailCell[" + std::to_string(ip.row) + "]");
  cell->chatTimeLabel()->setText(getDisplayTime(platform::formatLocalDate(row["chatTime"].asDate(), kMsgTimeFormat)));
  cell->contentLabel()->setText(rowText(row, "content"));
  return cell;
}

double UIMsgDetailViewController::heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  auto sizing = msgDetailSizingCell(table);
  sizing->preferredMaxLayoutWidth = table.bounds().width() - 30;
  const std::optional<Value> row = messageAt(ip.row);
  const std::string text = row ? rowText(*row, "content") : "";
  sizing->contentLabel()->setText(text);
  return sizing->fittingHeight() + 1;
}

void UIMsgDetailViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  const Value::Array rows = arrMessage();
  if (rows.empty() || ip.row < 0 || ip.row >= static_cast<long>(rows.size())) {
    ORV_NATIVE_LOG(4, "didSelectRowAtIndexPath arrMessage is nil or index index:%d beyond bounds",
                   static_cast<int>(ip.row));
    return;
  }
  const std::string action = rowText(rows[static_cast<std::size_t>(ip.row)], "appAction");
  const auto semi = action.find(';');
  if (semi == std::string::npos) {
    ORV_NATIVE_LOG(1, "didSelectRowAtIndexPath appAction separated error");
    return;
  }
  std::string type = action.substr(0, semi);
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string rest = action.substr(semi + 1);
  const std::string target = rest.substr(0, rest.find(';'));
  if (type == "appurl") {
    ORV_NATIVE_LOG(4, "didSelectRow,type = appurl");
    shell::ports::notices()->showWebAppByUrl(target, msgObject_ ? msgObject_->appName().value_or("") : "", true);
    return;
  }
  if (type != "appschema") return;
  const std::string scheme = MessageManager::parseUrlScheme(action);
  const std::string options = MessageManager::parseUrlOptions(action);
  shell::Params params{{"path", scheme}, {"serviceType", "0"}};
  if (!options.empty()) params.emplace_back("options", options);
  if (!platform::UrlOpener::shared().canOpenURL(scheme + "://")) return;
  // A key or value holding the pair separator would add or override keys
  // of the launch: such a launch is not sent.
  if (!shell::requestText("mdm/mdm_RunApp", params)) {
    ORV_NATIVE_LOG(1, "mdm/mdm_RunApp not sent: the action holds the pair separator");
    return;
  }
  shell::AdptBridge::calltag("mdm/mdm_RunApp", params, [](const Value&) {});
}

void UIMsgDetailViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
  if (refreshHeaderView_) refreshHeaderView_->scrollViewDidScroll(scrollView);
}

void UIMsgDetailViewController::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool) {
  if (refreshHeaderView_) refreshHeaderView_->scrollViewDidEndDragging(scrollView);
}

void UIMsgDetailViewController::pullToRefreshViewDidStartRefreshing(PullToRefreshView& view) {
  doneLoadingTableViewData();
  view.endRefreshing();
}

void UIMsgDetailViewController::cellLongPress(ui::GestureRecognizer& recognizer) {
  if (recognizer.state() != ui::GestureState::kBegan) return;
  auto table = tableView();
  const auto ip = table->indexPathForRowAtPoint(recognizer.locationInView(table.get()));
  if (!ip) return;
  const Value::Array rows = arrMessage();
  if (ip->row < 0 || ip->row >= static_cast<long>(rows.size())) return;
  selectCell = std::dynamic_pointer_cast<UIMsgDetailCell>(table->cellForRowAtIndexPath(*ip));
  if (selectCell) {
    selectCell->becomeFirstResponder();
    selectCell->contentBackView()->setAlpha(0.5);
  }
  // The choice carries the pressed message's id, not its row: a refresh
  // while the sheet is open moves the rows.
  deleteChoice_ = rowText(rows[static_cast<std::size_t>(ip->row)], "messageID");
  const auto& bundle = platform::Bundle::main();
  auto sheet = ui::make<ui::ActionSheet>("", std::dynamic_pointer_cast<ui::ActionSheetDelegate>(selfVc()),
                                         bundle.localizedString("Cancel"), bundle.localizedString("Delete"));
  sheet->setTag(ip->row);
  sheet->showInView(table.get());
}

void UIMsgDetailViewController::clickedButtonAtIndex(ui::ActionSheet& sheet, long index) {
  const std::optional<std::string> id = deleteChoice_;
  deleteChoice_.reset();
  if (sheet.buttonTitleAtIndex(index) == platform::Bundle::main().localizedString("Delete") && id) {
    TrackerManager::shareManager().trackerEventWithCategory(
        kPathNotification, "actionSheet:clickedButtonAtIndex:", "actionSheet:clickedButtonAtIndex::delete a message",
        nullptr);
    deleteMessage(*id);
  }
  if (selectCell) selectCell->contentBackView()->setAlpha(1.0);
}

void UIMsgDetailViewController::deleteMessage(const std::string& messageID) {
  Value::Array rows = arrMessage();
  long row = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rowText(rows[i], "messageID") == messageID) row = static_cast<long>(i);
  }
  if (row < 0) {
    ORV_NATIVE_LOG(1, "deleteMessage,messageID=%s no longer shown: not deleted", messageID.c_str());
    return;
  }
  const auto id = static_cast<std::uint32_t>(platform::integerValue(messageID));
  rows.erase(rows.begin() + row);
  setArrMessage(rows);
  auto table = tableView();
  table->beginUpdates();
  table->deleteRowsAtIndexPaths({{0, row}}, ui::TableViewRowAnimation::kFade);
  table->endUpdates();
  ORV_NATIVE_LOG(4, "deleteMessage,rows=%d,messageID=%d", static_cast<int>(row), static_cast<int>(id));
  if (Mavlen_API_MsgCenter_DeleteMessageByMessageID(id) != 0) return;
  if (row != static_cast<long>(rows.size())) return;
  Value::Dict info;
  info["corvixID"] = Value(msgObject_ && msgObject_->corvixID ? *msgObject_->corvixID : std::string());
  if (!rows.empty()) {
    info["content"] = rows.back()["content"];
    info["chatTime"] = rows.back()["chatTime"];
  }
  platform::NotificationCenter::defaultCenter().post(kMsgListUpdateNotificaton, nullptr,
                                                     Value(Value::Dict{{kMsgObjectKey, Value(std::move(info))}}));
  if (rows.empty() && !isPad()) {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
  }
}

}  // namespace orv::app
