// Sending the log and feedback: the feedback form when the configuration
// sends diagnostics to the gateway; otherwise the options sheet (a mail
// with the zipped log, or the archive offered to another app and, when no
// app takes it, the share sheet) and the feedback mail.
//
// Owner: main. The archive, its bytes and the log mail's fields are made
// on the global background queue and handed back to main; the sheet, the
// offer, the kept popover and the platform delegates are a runtime
// attachment (`LogSending`), touched on main only.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/kit/base_action_sheet.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/login/login_setting.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_priv.h"
#include "app/notice/ports.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "base/log/log_service.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/popover.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/system_sheets.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using notice_priv::L;
using platform::Value;

// The two tags sit on the icon view around a button, not on the button; tapShareIcon reads them
// through the superview to tell the icons apart.
constexpr std::int64_t kMailIconTag = 54321;
constexpr std::int64_t kMoreIconTag = 12345;
constexpr const char* kLogMime = "image/png/txt/zip";

bool IsPad() { return platform::Device::current().userInterfaceIdiom() == platform::Idiom::kPad; }

// Gives the empty text when there are no login settings or the value is not a string, so callers
// can join the result without a check.
std::string Setting(const char* key) {
  const auto settings = LoginSetting::shared();
  const Value v = settings ? settings->getSettingWithKey(key, Value("")) : Value("");
  return v.type() == Value::Type::kString ? v.asString() : std::string();
}

std::string TextOf(const Value& v) { return v.type() == Value::Type::kString ? v.asString() : std::string(); }

// The internet address wins; the intranet address is used only when the first is empty. With
// neither set the result is empty and the mail shows the bare label.
std::string getGatewayUrl() {
  std::string address = Setting("internetAddress");
  if (address.empty()) address = Setting("intranetAddress");
  return address;
}

std::string currentdateToString() {
  return platform::formatLocalDate(platform::Runtime::current().clock().wallNow(), "yyyy-MM-dd HH:mm:ss");
}

std::string AppVersion() { return TextOf(platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion")); }

// The lines on the user, the device, the app and the time that the log
// mail's body and the feedback mail share.
std::string ReporterLines() {
  // Each line starts with its own line break, so the block can be appended to any text. The last
  // line is a label without a value.
  std::string s;
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_USERACCOUNT") + Setting("userName");
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_DEVICETYPE") + shell::IOSSupport::getMachineType();
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_APPVERSION") + "v" + AppVersion();
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_GATEWAYADDRESS") + getGatewayUrl();
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_OPERATINGSYSTEM") + "iOS " + shell::IOSSupport::getSystemVersion();
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_FEEDBACKTIME") + currentdateToString();
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_CONTACTINFORMATION");
  return s;
}

// Puts three label lines before the shared reporter lines and the closing text after them. It runs
// on the background queue for the log mail and the offer to another app, but on main for the share
// sheet, so it must not touch views.
std::string getDeviceInfoForString() {
  std::string s;
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_DESCRIPTION");
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_OPERATINGSTEPS");
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_OCCURRENCEDATE");
  s += ReporterLines();
  s += "\n\n" + L("log body");
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_THANKYOU");
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "strLogBody : %s", s.c_str());
  return s;
}

// The short form for feedback: no problem description labels and no log text, since this mail
// carries no archive. It is built on main.
std::string FeedbackText() {
  std::string s;
  s += ReporterLines();
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_FEEDDESCRIPET");
  s += "\n" + L("LOG_EMAIL_DIAGNOSE_THANKYOU");
  return s;
}

// A missing bundle name or receiving address is the empty text: every
// entry of the annotation needs a value.
Value getDeviceInfoForDictionary() {
  // Travels with the archive to the app that opens it. The values are texts, including the "1" of
  // sendLog.
  return Value::dict({
      {"sendLog", "1"},
      {"appName", TextOf(platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName"))},
      {"mailAddress", TextOf(shell::IOSSupport::config().defaultReceiveAddress())},
      {"messageBody", getDeviceInfoForString()},
  });
}

// One fixed path for all ways of sending: pathOfLogZip looks for the archive here and deleteLogZip
// removes it from here.
std::string LogZipPath() { return platform::Sandbox::current().documents() + "/Orvanta/log.zip"; }

// Builds the archive and returns its path, or nullopt when the compression fails or leaves no
// regular file behind. It does file work, so its callers run it on the background queue.
std::optional<std::string> pathOfLogZip() {
  if (!shell::IOSSupport::compressLogToZip()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "beginSendLogToDeveloperByMail compressLogToZip failed!");
    return std::nullopt;
  }
  const std::string path = LogZipPath();
  // With an error code the check reports a file system error as false and does not throw, so such
  // an error takes the same way out as a missing file.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "beginSendLogToDeveloperByMail get path NULL!");
    return std::nullopt;
  }
  return path;
}

// Returns at once when there is no archive; otherwise the removal runs on the background queue,
// with the path copied into the task.
void deleteLogZip() {
  const std::string path = LogZipPath();
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  platform::BackgroundQueue::global().dispatch([path] {
    std::error_code removeError;
    if (!fs::remove(path, removeError) || removeError) {
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "delete log file error:%s", removeError.message().c_str());
    } else {
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "delete log file success");
    }
  });
}

// The top controller of the key window.
std::shared_ptr<ui::ViewController> getCurrentController() {
  // Null without a key window or without a root controller, so every caller has to check the
  // result.
  auto window = ui::UiContext::current().keyWindow();
  if (!window) return nullptr;
  auto current = window->rootViewController();
  // Follows the chain of presented controllers to its end, because a controller that already
  // presents another cannot present a second one. With a root showing A and A showing B the result
  // is B; the walk stops at A while A itself is still being presented.
  while (current && current->presentedViewController() && !current->isBeingPresented()) {
    current = current->presentedViewController();
  }
  return current;
}

std::string FileUrl(const std::string& path) { return "file://" + path; }

// Picks the given address, else the configured default. When both are empty the result is nullopt,
// and the callers leave the recipient field blank for the user to fill in.
std::optional<std::string> Address(const std::optional<std::string>& address) {
  if (address && !address->empty()) return address;
  const std::string fallback = TextOf(shell::IOSSupport::config().defaultReceiveAddress());
  if (fallback.empty()) return std::nullopt;
  return fallback;
}

// The platform's delegates and what stays alive while a sheet is up.
class LogSending : public ui::MailComposeViewControllerDelegate,
                   public ui::DocumentInteractionControllerDelegate,
                   public ui::PopoverControllerDelegate,
                   public std::enable_shared_from_this<LogSending> {
 public:
  // A popover still up when the runtime goes is taken down, not released
  // visible.
  ~LogSending() override {
    if (sharePopover && sharePopover->isPopoverVisible()) sharePopover->dismissPopoverAnimated(false);
  }

  // One object per runtime, made on first use. It is the delegate of the composer, the offer and
  // the old popover, and it owns what has to outlive the function that shows it.
  static std::shared_ptr<LogSending> current() {
    return platform::Runtime::current().attached<LogSending>([] { return std::make_shared<LogSending>(); });
  }

  void mailComposeControllerDidFinishWithResult(ui::MailComposeViewController& controller, int result,
                                                const std::optional<std::string>& error) override {
    switch (result) {
      case ui::kMailComposeResultCancelled:
        ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "beginSendLogToDeveloperByMail callback canceled...");
        break;
      case ui::kMailComposeResultSaved:
        ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "beginSendLogToDeveloperByMail callback saved...");
        break;
      case ui::kMailComposeResultSent:
        ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "beginSendLogToDeveloperByMail callback sent...");
        break;
      case ui::kMailComposeResultFailed:
        ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "beginSendLogToDeveloperByMail callback send errored: %s...",
                       error.value_or("(null)").c_str());
        break;
      default:
        ORV_NATIVE_LOG(ORVANTA_LOG_NOTICE, "beginSendLogToDeveloperByMail callback sent default...");
        break;
    }
    // The composer does not close itself: its delegate has to dismiss it, and does so for every
    // result, a failed one included.
    controller.dismissViewControllerAnimated(true);
  }

  void documentInteractionControllerDidEndSendingToApplication(ui::DocumentInteractionController&,
                                                               const std::string&) override {
    // The other app has received the archive by now; deleting it any earlier could pull the file
    // away during the transfer.
    deleteLogZip();
  }

  // Drops the kept popover once it is off the screen. The share sheet's completion handler does
  // the same for a popover it takes down itself.
  void popoverControllerDidDismissPopover(ui::PopoverController&) override { sharePopover.reset(); }

  // Kept so that a tap on an icon can close the sheet it belongs to.
  std::shared_ptr<BaseActionSheet> actionSheet;
  // The platform does not keep this controller alive, so without this reference it would be gone
  // while its menu is still up. The next offer replaces it.
  std::shared_ptr<ui::DocumentInteractionController> documentController;
  // The share sheet's popover before system version 8: the platform does
  // not keep it, and releasing a visible popover is misuse.
  std::shared_ptr<ui::PopoverController> sharePopover;
};

// Shows the share sheet with the archive and the mail text in one of three ways: presented
// directly on a phone, in a popover controller on a pad before version 8, and through the popover
// presentation on later pads. It touches views and the kept state, so it must run on main.
void sendLogByNativeMailWithFileurl(const std::string& fileUrl) {
  auto sheet =
      ui::make<ui::ActivityViewController>(std::vector<Value>{Value(fileUrl), Value(getDeviceInfoForString())});
  sheet->setExcludedActivityTypes({
      ui::kActivityTypeAirDrop,
      ui::kActivityTypeAssignToContact,
      ui::kActivityTypeCopyToPasteboard,
      ui::kActivityTypeMessage,
      ui::kActivityTypePostToFacebook,
      ui::kActivityTypePostToFlickr,
      ui::kActivityTypePostToTencentWeibo,
      ui::kActivityTypePostToTwitter,
      ui::kActivityTypePostToVimeo,
      ui::kActivityTypePostToWeibo,
      ui::kActivityTypePrint,
      ui::kActivityTypeSaveToCameraRoll,
  });
  auto current = getCurrentController();
  if (!current) return;
  auto view = current->view();
  // An empty rectangle that serves as the popover's anchor: centred across the view and 180 points
  // down, so x is 384 in a view 768 wide. The phone path does not use it.
  const ui::Rect source{view->bounds().size.width / 2, 180, 0, 0};
  if (!IsPad()) {
    current->presentViewController(sheet, true);
    return;
  }
  // Versions are compared as versions, not as text: "10.0" would sort before "8.0" as plain text
  // and wrongly take the old path.
  if (platform::compareVersions(platform::Device::current().systemVersion(), "8.0") == platform::Ordering::kAscending) {
    auto state = LogSending::current();
    // An earlier popover that is still visible has to go down first, because assigning the new one
    // below may release it.
    if (state->sharePopover && state->sharePopover->isPopoverVisible())
      state->sharePopover->dismissPopoverAnimated(false);
    auto popover = std::make_shared<ui::PopoverController>(sheet);
    popover->delegate = state;
    // The handler belongs to the sheet, and the popover is built around that sheet. A strong
    // reference here could make the two keep each other alive.
    std::weak_ptr<ui::PopoverController> weakPopover = popover;
    sheet->completionWithItemsHandler = [weakPopover](const std::optional<std::string>&, bool) {
      auto p = weakPopover.lock();
      if (!p) return;
      p->dismissPopoverAnimated(true);
      auto s = LogSending::current();
      // Another share may have stored its own popover in the meantime; only the one this handler
      // belongs to is dropped.
      if (s->sharePopover == p) s->sharePopover.reset();
    };
    // Stored before it is presented, so that the popover has an owner from the moment it becomes
    // visible.
    state->sharePopover = popover;
    popover->presentPopoverFromRect(source, view.get(), ui::kPopoverArrowAny, true);
    return;
  }
  auto* presentation = sheet->popoverPresentationController();
  if (!presentation) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "activityVC's popover is empty");
    return;
  }
  // A pad needs a view and a rectangle to attach the popover to; both must be set before the sheet
  // is presented.
  presentation->sourceView = view;
  presentation->sourceRect = source;
  presentation->permittedArrowDirections = ui::kPopoverArrowUp;
  current->presentViewController(sheet, true);
}

// Shows a waiting hint, makes the archive and its annotation in the background, then returns to
// main to offer the file to other apps. When the offer does not come up, the share sheet takes
// over with the same file.
void sendLogByOtherApp() {
  auto hint = HintView::initLockViewWithTitle(L("COMMON_UPDATING"), true);
  hint->show();
  auto& main = platform::MainQueue::shared();
  // The views travel on to main and end there (UI objects are main-only).
  platform::BackgroundQueue::global().dispatch([hint = std::move(hint), &main]() mutable {
    const auto path = pathOfLogZip();
    // The annotation text is built only for an archive that exists; the task on main tests `path`
    // and does not use the empty value.
    const Value annotation = path ? getDeviceInfoForDictionary() : Value();
    main.post([hint = std::move(hint), path, annotation] {
      if (!path) {
        // The hint blocks the screen, so each way out of this task has to remove it: here without
        // an archive, and at the end of the task otherwise.
        hint->dissmissLockView();
        ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "log is nil");
        return;
      }
      auto state = LogSending::current();
      const std::string url = FileUrl(*path);
      auto offer = ui::DocumentInteractionController::interactionControllerWithURL(url);
      // Stored before the menu is shown, since `offer` is a local that ends with this task while
      // the menu stays up.
      state->documentController = offer;
      offer->delegate = state;
      offer->setUTI("zip");
      offer->setAnnotation(annotation);
      auto current = getCurrentController();
      ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "send log by third part app");
      bool shown = false;
      if (current) {
        auto view = current->view();
        // On a pad the menu hangs from a point 180 down the middle of the view; a phone gets an
        // empty rectangle.
        const ui::Rect from = IsPad() ? ui::Rect{view->bounds().size.width / 2, 180, 0, 0} : ui::Rect{};
        shown = offer->presentOpenInMenuFromRect(from, view.get(), true);
      }
      // Also taken when there is no controller to present from; the share sheet then looks for one
      // itself and returns quietly if there is still none.
      if (!shown) {
        ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "Returns NO if there are no applications that can open the item at URL.");
        sendLogByNativeMailWithFileurl(url);
      }
      hint->dissmissLockView();
    });
  });
}

// A composer when mail can be sent (logged otherwise).
std::shared_ptr<ui::MailComposeViewController> MakeComposer() {
  // Checked before a composer is made: a device without a mail account cannot show one. Callers
  // get null and stop before any hint is up.
  if (!ui::MailComposeViewController::canSendMail()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_ERR, "beginSendLogToDeveloperByMail MFMailComposeViewController can't sendMail");
    return nullptr;
  }
  return ui::make<ui::MailComposeViewController>();
}

// Without a controller on screen nothing is presented, and the composer goes away with its last
// reference.
void PresentComposer(const std::shared_ptr<ui::MailComposeViewController>& composer) {
  if (auto current = getCurrentController()) current->presentViewController(composer, true);
}

// True means that a composer was made and is being filled, not that a mail was sent; the outcome
// arrives later at the delegate. False means the device cannot send mail.
bool sendLogToDeveloperByMailByAddress(const std::optional<std::string>& address) {
  auto composer = MakeComposer();
  if (!composer) return false;
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "send dialog by native mail");
  auto hint = HintView::initLockViewWithTitle(L("COMMON_UPDATING"), true);
  hint->show();
  auto state = LogSending::current();
  composer->mailComposeDelegate = state;
  // The recipient is settled on main before the dispatch; the background task gets only the
  // finished value.
  const auto to = Address(address);
  auto& main = platform::MainQueue::shared();
  // The composer is not touched on main until the fields are in.
  platform::BackgroundQueue::global().dispatch(
      [composer = std::move(composer), hint = std::move(hint), to, &main]() mutable {
        std::optional<std::string> bytes;
        // A missing or unreadable archive does not stop the mail: `bytes` stays empty and the
        // composer opens without an attachment.
        if (const auto path = pathOfLogZip()) {
          std::ifstream in(*path, std::ios::binary);
          // The whole archive is read into memory, so from here on the attachment does not depend
          // on the file.
          if (in) bytes = std::string(std::istreambuf_iterator<char>(in), {});
        }
        composer->setSubject("Orvanta" + L("LOG_EMAIL_DIAGNOSE_TITLE"));
        if (to) composer->setToRecipients({*to});
        composer->setMessageBody(getDeviceInfoForString(), false);
        if (bytes) composer->addAttachmentData(std::move(*bytes), kLogMime, "log.zip");
        main.post([composer = std::move(composer), hint = std::move(hint)] {
          // The composer is presented first and the hint removed after it; the hint goes even when
          // there was no controller to present from.
          PresentComposer(composer);
          hint->dissmissLockView();
        });
      });
  return true;
}

// Like the log mail but entirely on main: there is no archive to build or read, so the fields are
// set and the composer is presented before this returns.
bool sendFeedBackToDeveloperByMailByAddress(const std::optional<std::string>& address) {
  auto composer = MakeComposer();
  if (!composer) return false;
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "send dialog by native mail");
  auto hint = HintView::initLockViewWithTitle(L("COMMON_UPDATING"), true);
  hint->show();
  composer->mailComposeDelegate = LogSending::current();
  composer->setSubject("Orvanta" + L("LOGIN_EMAIL_SENDFECKBACK"));
  // Without any address the recipient is left out and the composer still opens.
  if (const auto to = Address(address)) composer->setToRecipients({*to});
  composer->setMessageBody(FeedbackText(), false);
  PresentComposer(composer);
  hint->dissmissLockView();
  return true;
}

// Handles the taps of both icons. The options sheet is closed first, whichever icon was tapped,
// and the tag of the surrounding view then decides how the log is sent.
void tapShareIcon(ui::Button& button) {
  auto state = LogSending::current();
  if (state->actionSheet) state->actionSheet->dismissActionSheet();
  auto* icon = button.superview();
  if (!icon) return;
  if (icon->tag() == kMoreIconTag) {
    sendLogByOtherApp();
  } else if (icon->tag() == kMailIconTag) {
    // Set by sendLogByAddressInfo before the sheet came up. Empty means that no usable address was
    // given, and passing nullopt makes Address() fall back to the configured one.
    const std::string& address = NoticeManager::sharedManager().mailAddress;
    sendLogToDeveloperByMailByAddress(address.empty() ? std::nullopt : std::optional<std::string>(address));
  }
}

// Builds one icon with its button and the title beneath it. The caller must set the tag and the
// frame; without one of the two known tags a tap only closes the sheet.
std::shared_ptr<ui::View> buttonViewWithTitle(const std::string& title, const std::string& image) {
  auto icon = ui::make<ui::View>();
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 60, 60});
  button->setImage(ui::Image::named(image), ui::kStateNormal);
  // The button is its own target, so the handler needs no separate object that would have to be
  // kept alive.
  button->addTarget(
      button, [](ui::Control& c, const ui::Event*) { tapShareIcon(static_cast<ui::Button&>(c)); }, ui::kTouchUpInside);
  icon->addSubview(button);
  auto label = ui::make<ui::Label>(ui::Rect{0, 60, 60, 26});
  label->setText(title);
  label->setFont(ui::Font::systemFont(13));
  label->setTextAlignment(ui::TextAlignment::kCenter);
  icon->addSubview(label);
  return icon;
}

// Lays the icons out in a strip and shows them in the options sheet; `more` adds the icon that
// offers the log to other apps.
void addOptionViewWith(bool more) {
  auto strip = ui::make<ui::ScrollView>(ui::Rect{0, 0, 290, 110});
  strip->setBackgroundColor(ui::Color::white());
  // One point wider than the frame, so the strip bounces sideways.
  strip->setContentSize({291, 110});
  auto mail = buttonViewWithTitle(L("orgMail"), "E_share");
  mail->setTag(kMailIconTag);
  mail->setFrame({15, 15, 60, 80});
  strip->addSubview(mail);
  if (more) {
    auto other = buttonViewWithTitle(L("More"), "more");
    other->setTag(kMoreIconTag);
    // The second icon follows the margin of 15, the first icon's width of 60 and a gap of 15,
    // which makes 90.
    other->setFrame({90, 15, 60, 80});
    strip->addSubview(other);
  }
  auto sheet = BaseActionSheet::initWithTitle(L("LOGIN_EMAIL_DIAGNOSE"), strip, L("COMMON_CANCEL"));
  // Stored before the sheet is shown, so that a tap finds it to close. It replaces the sheet of an
  // earlier call.
  LogSending::current()->actionSheet = sheet;
  sheet->show();
}

void sendLog() { addOptionViewWith(true); }

// The feedback form over the top screen of the main window.
void ShowFeedbackForm() {
  // Without a top controller the form is not made and the request ends silently.
  auto top = NoticeManager::sharedManager().getTopViewController();
  if (!top) return;
  auto nav = std::make_shared<BaseNavigationController>(notice_ports::deviceScreens()->BugPostViewController());
  top->presentViewController(nav, true);
}

// nullopt when "mail" is absent or not a string. Text of any kind is passed on, so the callers
// test for the "@" themselves.
std::optional<std::string> MailOf(const Value& info) {
  const Value& mail = info["mail"];
  if (mail.type() != Value::Type::kString) return std::nullopt;
  return mail.asString();
}

}  // namespace

// Chooses between the feedback form and the options sheet. On the sheet's way the address has to
// be kept in `mailAddress`, because the mail is made only after the user taps an icon.
void NoticeManager::sendLogByAddressInfo(const Value& info) {
  if (shell::IOSSupport::config().sendDebugLogToSupportWebsite()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "sendLogByAddressInfo send dialog to website");
    ShowFeedbackForm();
    return;
  }
  const auto mail = MailOf(info);
  // Assigned on each call, so an address from an earlier request does not linger. A text such as
  // "helpdesk", without "@", is stored as empty and leads to the configured address.
  mailAddress = mail && mail->find('@') != std::string::npos ? *mail : std::string();
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "sendLog");
  sendLog();
}

// Makes the same choice as the log request, but goes straight to the mail composer without an
// options sheet, so the address is passed along and `mailAddress` stays untouched.
void NoticeManager::sendFeedbackByAddressInfo(const Value& info) {
  if (shell::IOSSupport::config().sendDebugLogToSupportWebsite()) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "sendLogByAddressInfo send dialog to website");
    ShowFeedbackForm();
    return;
  }
  ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "sendLogByAddressInfo send dialog to mail");
  auto mail = MailOf(info);
  // A text without "@" is dropped here; the mail function then uses the configured address, just
  // as if none had been given.
  if (mail && mail->find('@') == std::string::npos) {
    ORV_NATIVE_LOG(ORVANTA_LOG_DEBUG, "sendLogByAddressInfo not custom mailaddress");
    mail.reset();
  }
  sendFeedBackToDeveloperByMailByAddress(mail);
}

}  // namespace orv::app
