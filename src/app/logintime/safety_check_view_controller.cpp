/*
 * Walks a device through a chain of requests and mirrors its progress in a list. viewDidLoad
 * builds the views and sends the first request; each reply reaches onReply, where
 * SafetyCheckModel::answer turns it into an effect or an alert. carryOut applies the effect, or
 * the pressed button's, by growing the list, sending the next request or leaving the screen. Rows
 * are drawn from model_, so it must change before the table is reloaded. Callbacks hold the screen
 * weakly and do nothing once it is gone.
 */
#include "app/logintime/safety_check_view_controller.h"

#include <mutex>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/idiom.h"
#include "app/login/login_model.h"
#include "app/login/login_priv.h"
#include "app/login/safety_check_cell.h"
#include "app/shell/bridge.h"
#include "app/shell/notice_names.h"
#include "app/shell/ports.h"
#include "mdm/monitor/monitor.h"
#include "mdm/wifi/wifi.h"
#include "platform/main_queue.h"
#include "platform/process_hooks.h"
#include "platform/threads.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/image.h"

namespace orv::app {
namespace {

constexpr const char* kId = "SafetyCheckViewController.";
constexpr const char* kCellId = "SafetyCheckCell";
constexpr const char* kThirdPartyGotoLogin = "thirdPartyGotoLogin";

// Guards the function in SsidSlot(), which setSsidCheck writes and the completion in
// enterWorkspace reads.
std::mutex g_ssidMu;
// Hands out a reference to the one shared slot, so callers hold g_ssidMu for as long as they use
// it.
SafetyCheckViewController::SsidCheck& SsidSlot() {
  static SafetyCheckViewController::SsidCheck check;
  return check;
}

bool OnSimulator() { return platform::Device::current().profile().model.find("Simulator") != std::string::npos; }

// The destructor removes observers by going through this table. A tag that send() can use but that
// is absent here would keep its observer after the screen is destroyed.
const SafetyTag kAllTags[] = {SafetyTag::kCheckMdmConfigOffline, SafetyTag::kCheckMdmConfig,
                              SafetyTag::kGetMdmConfig,          SafetyTag::kCheckAgainMdmConfig,
                              SafetyTag::kEnable,                SafetyTag::kCheckEscape,
                              SafetyTag::kCheckOSVer,            SafetyTag::kCheckAccessApp};

}  // namespace

SafetyCheckViewController::SafetyCheckViewController() = default;

SafetyCheckViewController::~SafetyCheckViewController() {
  // A reply still pending finds no observer.
  auto& center = platform::NotificationCenter::defaultCenter();
  for (SafetyTag tag : kAllTags) center.removeObserver(this, safetyTagText(tag));
}

// The slot is static, so a new function applies to every screen, from the next workspace entry
// that reads it. An empty function brings back the engine's own check.
void SafetyCheckViewController::setSsidCheck(SsidCheck check) {
  std::lock_guard lk(g_ssidMu);
  SsidSlot() = std::move(check);
}

// Gives the typed shared pointer from which callbacks take their weak one; the static cast holds
// because the object is this class.
std::shared_ptr<SafetyCheckViewController> SafetyCheckViewController::selfScreen() {
  return std::static_pointer_cast<SafetyCheckViewController>(selfVc());
}

void SafetyCheckViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  auto* nav = navigationController();
  if (nav) nav->setNavigationBarHidden(false, false);
  setTitle(L("MDM_CHECK"));

  const bool pad = isPad();
  auto root = view();
  // The test of `nav` comes before its bar is read, so a screen without a navigation controller
  // gets no offset.
  const bool barOffset = SystemVersion() >= 7 && nav && nav->navigationBar().translucent;
  const SafetyLayout l =
      SafetyCheckModel::layout(pad, root->bounds().width(), root->bounds().height(), barOffset);
  auto frame = [](const PlainRect& r) { return ui::Rect{r.x, r.y, r.width, r.height}; };

  std::shared_ptr<ui::Image> image;
  // If the picture is not in the bundle, `image` stays null and the image view is still created
  // and laid out.
  if (auto path = platform::Bundle::main().pathForResource("padchange", "png")) image = ui::Image::fromFile(*path);
  imageView_ = ui::make<ui::ImageView>(image);
  imageView_->setIdentifier(std::string(kId) + "imageView");
  imageView_->setFrame(frame(l.image));
  imageView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
  root->addSubview(imageView_);

  statusLabel_ = ui::make<ui::Label>(frame(l.statusLabel));
  statusLabel_->setIdentifier(std::string(kId) + "statusLabel");
  statusLabel_->setText(L("MDM_DOINGCHECK"));
  statusLabel_->setTextAlignment(ui::TextAlignment::kCenter);
  statusLabel_->setFont(ui::Font::systemFont(17));
  statusLabel_->setTextColor(ui::Color::white(0.5));
  statusLabel_->setBackgroundColor(ui::Color::black().withAlpha(0.1));
  statusLabel_->layer().borderColor = ui::Color::lightGray();
  statusLabel_->layer().borderWidth = 1;
  statusLabel_->setAutoresizingMask(ui::kFlexibleWidth);
  root->addSubview(statusLabel_);

  showTableView_ = ui::make<ui::TableView>(frame(l.list), ui::TableViewStyle::kPlain);
  showTableView_->setIdentifier(std::string(kId) + "showTableView");
  showTableView_->setBackgroundColor(ui::Color::clear());
  // With scrolling off, rows below the list's frame cannot be reached, so the row count times the
  // row height has to fit in it.
  showTableView_->setScrollEnabled(false);
  showTableView_->separatorStyle = ui::TableViewCellSeparatorStyle::kNone;
  auto footer = ui::make<ui::View>();
  footer->setBackgroundColor(ui::Color::clear());
  showTableView_->setTableFooterView(footer);
  showTableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  showTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(selfScreen()));
  showTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(selfScreen()));
  root->addSubview(showTableView_);

  // Comes after the list has its data source and delegate, so the reload inside already shows the
  // first row.
  checkDevice();

  // The notification center keeps the callback; a strong pointer in it would keep the screen alive
  // and its destructor from running.
  std::weak_ptr<SafetyCheckViewController> weak = selfScreen();
  gotoLoginObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kThirdPartyGotoLogin, nullptr,
      [weak](const platform::Notification&) {
        if (auto screen = weak.lock()) screen->popToLogin();
      },
      this);
}

void SafetyCheckViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // No way back but the chain's own exits.
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(ui::make<ui::View>()));
}

// start() runs before the reload because the row count and row contents come from the model, and
// the request goes last, after its row is on the list.
void SafetyCheckViewController::checkDevice() {
  const SafetyTag first = model_.start(shell::ports::loginFlow()->offlinelogin());
  if (showTableView_) showTableView_->reloadData();
  send(first);
}

// The callback carries `tag`, so a reply is matched to its request without looking into its
// contents. The observer is registered under `this` and the tag's text, the same pair that onReply
// and the destructor use to remove it.
void SafetyCheckViewController::send(SafetyTag tag) {
  std::weak_ptr<SafetyCheckViewController> weak = selfScreen();
  shell::AdptBridge::calltag(safetyTagText(tag), safetyTagParams(tag), this,
                             [weak, tag](const platform::Notification& n) {
                               if (auto screen = weak.lock()) screen->onReply(tag, n);
                             });
}

// This and the handlers below pass a notification to onReply with their fixed tag. Replies to
// send() do not come through them, as its callback calls onReply directly.
void SafetyCheckViewController::mdm_checkMdmConfigOffline(const platform::Notification& n) {
  onReply(SafetyTag::kCheckMdmConfigOffline, n);
}
void SafetyCheckViewController::mdm_checkMdmConfig(const platform::Notification& n) {
  onReply(SafetyTag::kCheckMdmConfig, n);
}
void SafetyCheckViewController::mdm_getMdmConfig(const platform::Notification& n) {
  onReply(SafetyTag::kGetMdmConfig, n);
}
void SafetyCheckViewController::mdm_checkagainMDMConfig(const platform::Notification& n) {
  onReply(SafetyTag::kCheckAgainMdmConfig, n);
}
void SafetyCheckViewController::mdm_enable(const platform::Notification& n) { onReply(SafetyTag::kEnable, n); }
void SafetyCheckViewController::mdm_checkEscape(const platform::Notification& n) {
  onReply(SafetyTag::kCheckEscape, n);
}
void SafetyCheckViewController::MdmCheckOSVer(const platform::Notification& n) { onReply(SafetyTag::kCheckOSVer, n); }
void SafetyCheckViewController::mdm_checkAccessApp(const platform::Notification& n) {
  onReply(SafetyTag::kCheckAccessApp, n);
}

// An answer with an alert stops here: its `now` effect is not carried out, and the chain waits for
// the button. The observer is removed before anything else because the effect may send the same
// tag again, and a later removal would take the new observer away.
void SafetyCheckViewController::onReply(SafetyTag tag, const platform::Notification& n) {
  // Each reply is handled once.
  platform::NotificationCenter::defaultCenter().removeObserver(this, safetyTagText(tag));
  ORV_NATIVE_LOG(1, "notification.userInfo:%s", n.userInfo.description().c_str());
  const SafetyAnswer answer = SafetyCheckModel::answer(tag, n.userInfo, OnSimulator());
  if (answer.testsState) {
    // %d reads an int, so the long long is narrowed for the log; the decision has already been
    // made from the full value.
    ORV_NATIVE_LOG(1, "stateInteger:%d", static_cast<int>(answer.tested));
  } else {
    ORV_NATIVE_LOG(1, "retInteger:%d", static_cast<int>(answer.tested));
  }
  if (answer.alert) {
    showAlert(*answer.alert);
    return;
  }
  carryOut(answer.now);
}

// Applies the parts of an effect in a fixed order: download state, row, request, Wi-Fi profile,
// exit. With checkIndex 2, an effect with `advance` and `send` makes it 3, shows 4 rows and then
// sends. A default effect does nothing, so a button mapped to one leaves the chain where it
// stands.
void SafetyCheckViewController::carryOut(const SafetyEffect& effect) {
  if (effect.setDowloadMdmState) shell::ports::kit()->setDowloadMdmState("1");
  if (effect.advance) {
    model_.apply(effect);
    if (showTableView_) showTableView_->reloadData();
  }
  if (effect.send) send(*effect.send);
  // The deletion precedes the switch because kQuit ends the process there. A failure is logged and
  // does not hold up the exit.
  if (effect.deleteWifiConfig && MDM_DeleteWifiConfig() != 0) ORV_NATIVE_LOG(1, "delete wifi config failed");
  switch (effect.exit) {
    case SafetyEffect::Exit::kNone:
      break;
    case SafetyEffect::Exit::kLogin:
      gotoLoginPage();
      break;
    case SafetyEffect::Exit::kQuit:
      platform::exitProcess(0);
      break;
    case SafetyEffect::Exit::kWorkspace:
      enterWorkspace();
      break;
  }
}

// Joins the message without separators: keys A and B with content X give "AXB", without content
// "AB". Content is placed after the first key, so an alert with no keys would not show it.
void SafetyCheckViewController::showAlert(const SafetyAlert& alert) {
  std::string message;
  for (size_t i = 0; i < alert.messageKeys.size(); ++i) {
    message += L(alert.messageKeys[i]);
    if (i == 0 && alert.content) message += *alert.content;
  }
  // Button 0 becomes the cancel button and the rest keep their order in `others`; with no button
  // keys `cancel` stays unset.
  std::optional<std::string> cancel;
  std::vector<std::string> others;
  for (size_t i = 0; i < alert.buttonKeys.size(); ++i) {
    if (i == 0) {
      cancel = L(alert.buttonKeys[i]);
    } else {
      others.push_back(L(alert.buttonKeys[i]));
    }
  }
  auto view = BaseAlertView::initWithTitle(std::nullopt, message, cancel, others);
  std::weak_ptr<SafetyCheckViewController> weak = selfScreen();
  // The alert is captured by copy because the original belongs to onReply's local answer, which is
  // gone by the time a button is pressed.
  view->didWhenSelectButtonClicked([weak, alert](long index) {
    if (auto screen = weak.lock()) screen->carryOut(alert.pressed(index));
  });
  view->show();
}

// The screen is dismissed right after the request is sent, without waiting for its reply. The
// completion therefore captures nothing of the screen and can run after it is gone.
void SafetyCheckViewController::enterWorkspace() {
  // The SSID check acts only once the engine holds state 3, so it starts
  // from the state request's completion, not beside it.
  shell::AdptBridge::calltag("mdm/mdm_currentOrvantaState", {{"OrvantaState", "3"}},
                             [](const platform::Value&) {
                               SsidCheck start;
                               {
                                 // The function is copied under the lock and called outside it, so
                                 // it may itself call setSsidCheck without deadlocking on the
                                 // mutex.
                                 std::lock_guard lk(g_ssidMu);
                                 start = SsidSlot();
                               }
                               // Calling an empty std::function throws, so the empty case goes to
                               // the engine's check instead, queued in the background to keep it
                               // from blocking this thread.
                               if (start) {
                                 start(0);
                                 return;
                               }
                               platform::BackgroundQueue::global().dispatch([] { MDM_API_ProcSsidIllegal(0); });
                             });
  dismissSelf();
}

// Posts the login notification before the pop. Without a navigation controller the post is all
// that happens.
void SafetyCheckViewController::gotoLoginPage() {
  platform::NotificationCenter::defaultCenter().post(kLoginCleanPwdNotification, nullptr);
  if (auto* nav = navigationController()) nav->popToRootViewControllerAnimated(true);
}

// The first notification goes out at once, the second from the completion, when the dismissal is
// done; listeners of the two cannot count on them arriving together.
void SafetyCheckViewController::dismissSelf() {
  platform::NotificationCenter::defaultCenter().post(kCheckVersionNotification, nullptr);
  std::weak_ptr<SafetyCheckViewController> weak = selfScreen();
  dismissViewControllerAnimated(true, [weak] {
    platform::NotificationCenter::defaultCenter().post(shell::kThirdPartSafeCheckNotification, nullptr);
  });
}

// Answers "thirdPartyGotoLogin". Unlike gotoLoginPage it pops without posting
// kLoginCleanPwdNotification.
void SafetyCheckViewController::popToLogin() {
  if (auto* nav = navigationController()) nav->popToRootViewControllerAnimated(true);
}

long SafetyCheckViewController::numberOfRowsInSection(ui::TableView&, long) { return model_.rowCount(); }

std::shared_ptr<ui::TableViewCell> SafetyCheckViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                    ui::IndexPath ip) {
  auto reused = table.dequeueReusableCellWithIdentifier(kCellId);
  // The cast gives null both when nothing was dequeued and when the cell is of another class, so
  // one test covers both cases.
  auto cell = std::dynamic_pointer_cast<SafetyCheckCell>(reused);
  if (!cell) cell = ui::make<SafetyCheckCell>(ui::TableViewCellStyle::kDefault, kCellId);
  const SafetyRow row = model_.row(ip.row);
  const std::string title = L(row.titleKey);
  if (auto label = cell->textLabel()) label->setText(title);
  cell->setState(row.state);
  // Both branches set the text and the line, because a reused cell still has the values of the row
  // it showed before.
  if (row.headerText) {
    cell->setRightText(model_.progressText(title));
    cell->setLineHide(false);
  } else {
    cell->setRightText("");
    cell->setLineHide(true);
  }
  cell->setIdentifier(std::string(kId) + "showTableView[" + std::to_string(ip.row) + "]");
  return cell;
}

// Every row has the same height: with checkIndex 3 the 4 rows take 160 points, or 180 on a pad.
double SafetyCheckViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  return SafetyCheckModel::rowHeight(isPad());
}

}  // namespace orv::app
