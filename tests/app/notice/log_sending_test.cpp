// Sending the log and feedback over the notice world: the feedback form when
// the configuration sends diagnostics to the gateway; otherwise the options
// sheet, the log mail with the zipped log folder, the archive offered to
// another app, the share sheet when none takes it (phone, tablet from
// system version 8, tablet before 8), and the feedback mail.
#include <gtest/gtest.h>
#include <unzip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/kit/base_action_sheet.h"
#include "app/kit/base_navigation_controller.h"
#include "app/login/login_setting.h"
#include "app/notice/notice_manager.h"
#include "app/notice/notice_port.h"
#include "app/notice/ports.h"
#include "app/notice/support/notice_world.h"
#include "app/shell/ios_support.h"
#include "platform/sandbox.h"
#include "platform/ui/popover.h"
#include "platform/ui/system_sheets.h"
#include "platform/url_opener.h"
#include "support/log_tail.h"

namespace orv::app::notice_test {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using platform::Value;

// Opens the log and feedback entries of the notice manager on simulated devices and reads back
// what appears: a form, a mail composer, an open-in menu or a share sheet. A device row becomes a
// profile for the notice world, and the fixture adds a configuration, an account and a small log
// folder. Tests then tap an icon or call the manager, wait for the screen and compare its
// contents. The manager, the login settings and the bound device screens are reached through
// shared access points, so setup fills them and teardown closes what is open before unbinding. The
// device without a mail account has its own fixture.
struct Device {
  const char* name;
  platform::Idiom idiom;
  const char* version;
  bool mail = true;
};

// The idiom picks the base profile, and the system version and mail account are then overwritten
// in the local copy.
platform::DeviceProfile ProfileOf(const Device& d) {
  auto p = d.idiom == platform::Idiom::kPad ? platform::DeviceProfile::pad() : platform::DeviceProfile::phone();
  p.systemVersion = d.version;
  p.mailAccount = d.mail;
  return p;
}

// The versions matter for the share sheet: the two tablets lie on either side of system 8, where
// its presentation changes.
const Device kPhone{"Phone", platform::Idiom::kPhone, "10.3"};
const Device kTablet8{"Tablet81", platform::Idiom::kPad, "8.1"};
const Device kTablet7{"Tablet71", platform::Idiom::kPad, "7.1"};
const Device kNoMail{"PhoneWithoutMail", platform::Idiom::kPhone, "10.3", false};

// The entries of a zip archive, name to bytes.
std::map<std::string, std::string> ZipEntries(const std::string& bytes, const std::string& scratch) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and
  // unzOpen finds the complete file.
  std::ofstream(scratch, std::ios::binary) << bytes;
  std::map<std::string, std::string> out;
  unzFile zip = unzOpen(scratch.c_str());
  // An unreadable archive gives an empty map, which cannot equal the filled folder map the caller
  // compares it with.
  if (zip == nullptr) return out;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[256];
    unz_file_info info{};
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (unzOpenCurrentFile(zip) != UNZ_OK) break;
    std::string data(info.uncompressed_size, '\0');
    // An empty entry skips the read, because a zero-length request has nothing to fetch. For
    // others the buffer has the uncompressed size from the entry's header.
    const int read = data.empty() ? 0 : unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
    unzCloseCurrentFile(zip);
    // A negative result is a read error and leaves the entry empty; a short read cuts the buffer
    // to the bytes received. Either way a damaged entry shows up as different content.
    data.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
    // The folder part of the entry name is dropped, so the keys match the plain file names taken
    // from the log folder.
    out[fs::path(name).filename().string()] = data;
  }
  unzClose(zip);
  return out;
}

class LogWorld : public NoticeWorld {
 protected:
  explicit LogWorld(const Device& device) : NoticeWorld(ProfileOf(device)), device_(device) {}

  void SetUp() override {
    NoticeWorld::SetUp();
    // A fatal assertion in the base setup only returns from that function. Without this check the
    // code below would go on with a half-built world.
    if (HasFatalFailure()) return;
    screens_ = std::make_shared<notice_ports::DeviceScreens>();
    notice_ports::bindDeviceScreens(screens_);
    // No diagnostics switch is given here, so tests start on the path with the options sheet. The
    // address is the recipient expected when the caller supplies no usable one.
    Config("<key>defaultReceiveAddress</key><string>support@corp.example</string>");
    auto& settings = LoginSetting::shareManage();
    settings.applyGateway(Value("alice"), "userName");
    // With the internet address empty, the mail text is expected to name the intranet address.
    settings.applyGateway(Value(""), "internetAddress");
    settings.applyGateway(Value("gw.corp.example"), "intranetAddress");
    logDir_ = platform::Sandbox::current().documents() + "/Orvanta/log";
    fs::create_directories(logDir_);
    // Two files with different contents let the archive test see that the folder is zipped whole
    // and that names and contents stay paired.
    std::ofstream(logDir_ + "/orvanta_1.txt") << "first log\n";
    std::ofstream(logDir_ + "/orvanta_2.txt") << "second log, longer\n";
  }
  // The sheet goes first, then up to three presented controllers, each settled before the next is
  // looked for. The bound of three keeps a controller that refuses to go from hanging the run. The
  // base teardown comes last because the window and driver are still needed here.
  void TearDown() override {
    if (auto sheet = Sheet()) sheet->dismissActionSheet();
    for (int i = 0; i < 3 && window_->rootViewController()->presentedViewController(); ++i) {
      window_->rootViewController()->dismissViewControllerAnimated(false);
      driver_->settle();
    }
    driver_->settle();
    notice_ports::bindDeviceScreens(nullptr);
    NoticeWorld::TearDown();
  }

  // Takes raw key and value XML and wraps it into a complete property list. The text holds just
  // the members given, so a test that calls this again must repeat any earlier member it still
  // needs.
  void Config(const std::string& members) {
    UseConfigFolder("config-log", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                                      members + "</dict></plist>\n");
  }
  static NoticeManager& Manager() { return NoticeManager::sharedManager(); }
  std::shared_ptr<BaseActionSheet> Sheet() const {
    return std::dynamic_pointer_cast<BaseActionSheet>(driver_->find(platform::testing::Query::kind<BaseActionSheet>()));
  }
  template <class T>
  std::shared_ptr<T> Presented() const {
    // Walks from the controller presented on the root up the chain and returns the first one of
    // type T, so a screen is found even under another. The root itself is not considered.
    for (auto vc = window_->rootViewController()->presentedViewController(); vc; vc = vc->presentedViewController()) {
      if (auto t = std::dynamic_pointer_cast<T>(vc)) return t;
    }
    return nullptr;
  }
  // The sheet opened for `info`, then the icon tapped.
  void TapIcon(const Value& info, std::int64_t tag) {
    // The assertions below end this helper alone. A test goes on after a failed tap and notices it
    // when the expected screen does not come.
    Manager().sendLogByAddressInfo(info);
    ASSERT_TRUE(driver_->settle());
    ASSERT_TRUE(driver_->tap(platform::testing::Query::tag(tag)));
  }
  // Waits until the composer is up and its presentation has finished, since tests act on it at
  // once. When the wait runs out, the last value of c is returned: null, or a composer still on
  // its way in.
  std::shared_ptr<ui::MailComposeViewController> Composer() {
    std::shared_ptr<ui::MailComposeViewController> c;
    Until([&] { return (c = Presented<ui::MailComposeViewController>()) && !c->isBeingPresented(); });
    return c;
  }
  // The archive lies beside the log folder and not in it, so an earlier archive never becomes part
  // of the next one.
  std::string ZipPath() const { return platform::Sandbox::current().documents() + "/Orvanta/log.zip"; }
  // The device text as the mail body has it, its time line left out.
  std::string DeviceText() const {
    // The account and gateway are the values stored in SetUp and have to change together with
    // them. The system line uses the device row, for example "iOS 8.1".
    return "\n" + L("LOG_EMAIL_DIAGNOSE_DESCRIPTION") + "\n" + L("LOG_EMAIL_DIAGNOSE_OPERATINGSTEPS") + "\n" +
           L("LOG_EMAIL_DIAGNOSE_OCCURRENCEDATE") + "\n" + L("LOG_EMAIL_DIAGNOSE_USERACCOUNT") + "alice" + "\n" +
           L("LOG_EMAIL_DIAGNOSE_DEVICETYPE") + shell::IOSSupport::getMachineType() + "\n" +
           L("LOG_EMAIL_DIAGNOSE_APPVERSION") + "v" + "\n" + L("LOG_EMAIL_DIAGNOSE_GATEWAYADDRESS") +
           "gw.corp.example" + "\n" + L("LOG_EMAIL_DIAGNOSE_OPERATINGSYSTEM") + "iOS " + device_.version + "\n" +
           L("LOG_EMAIL_DIAGNOSE_FEEDBACKTIME") + "<time>" + "\n" + L("LOG_EMAIL_DIAGNOSE_CONTACTINFORMATION") +
           "\n\n" + L("log body") + "\n" + L("LOG_EMAIL_DIAGNOSE_THANKYOU");
  }
  // The body with its time replaced by "<time>" when it has the form.
  static std::string WithoutTime(const std::string& body) {
    static const std::regex time(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    // A single time is replaced, so "2026-12-16 10:00:00" becomes "<time>". A missing, differently
    // written or second time leaves the text different from the expected one, and the comparison
    // fails.
    return std::regex_replace(body, time, "<time>", std::regex_constants::format_first_only);
  }

  std::shared_ptr<notice_ports::DeviceScreens> screens_;
  std::string logDir_;
  const Device device_;
};

class LogSending : public LogWorld, public ::testing::WithParamInterface<Device> {
 protected:
  LogSending() : LogWorld(GetParam()) {}
};

class WithoutMail : public LogWorld {
 protected:
  WithoutMail() : LogWorld(kNoMail) {}
};

// The first call passes a mail address on purpose: with the switch on it must still lead to the
// form and not to a mail.
TEST_P(LogSending, TheFeedbackFormIsShownForBothEntriesWhenDiagnosticsGoToTheGateway) {
  Config("<key>sendDebugLogToSupportWebsite</key><true/>");
  Manager().sendLogByAddressInfo(Value::dict({{"mail", "me@corp.example"}}));
  ASSERT_TRUE(driver_->settle());
  auto nav = Presented<BaseNavigationController>();
  ASSERT_TRUE(nav);
  // The first form has to be gone before the second call, or the later check would find the old
  // controller again.
  window_->rootViewController()->dismissViewControllerAnimated(false);
  ASSERT_TRUE(driver_->settle());
  Manager().sendFeedbackByAddressInfo(Value());
  ASSERT_TRUE(driver_->settle());
  EXPECT_TRUE(Presented<BaseNavigationController>());
  // The recorder notes which screens were asked for, which proves that both entries requested the
  // same form.
  std::vector<std::string> made;
  for (const auto& c : screens_->recorder().calls()) made.push_back(c.text);
  EXPECT_EQ(made, (std::vector<std::string>{"BugPostViewController", "BugPostViewController"}));
  EXPECT_FALSE(Sheet());
  EXPECT_FALSE(Presented<ui::MailComposeViewController>());
}

TEST_P(LogSending, TheMailIconOpensTheComposerWithTheZippedLogFolder) {
  Manager().sendLogByAddressInfo(Value());
  ASSERT_TRUE(driver_->settle());
  auto sheet = Sheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title(), L("LOGIN_EMAIL_DIAGNOSE"));
  auto mail = driver_->find(platform::testing::Query::tag(54321));
  auto more = driver_->find(platform::testing::Query::tag(12345));
  ASSERT_TRUE(mail && more);
  EXPECT_EQ(mail->frame(), (ui::Rect{15, 15, 60, 80}));
  // The icons are 60 wide with a margin of 15, so the second begins at 15 + 60 + 15 = 90.
  EXPECT_EQ(more->frame(), (ui::Rect{90, 15, 60, 80}));
  // TapIcon opens a sheet of its own, so the one inspected here is closed first.
  sheet->dismissActionSheet();
  ASSERT_TRUE(driver_->settle());

  // A caller's address is used when it looks like one. "bob" has no @, and the mail goes to the
  // configured address instead.
  struct Case {
    Value info;
    std::string recipient;
  } cases[] = {
      {Value::dict({{"mail", "me@corp.example"}}), "me@corp.example"},
      {Value::dict({{"mail", "bob"}}), "support@corp.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    TapIcon(c.info, 54321);
    auto composer = Composer();
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->subject(), "Orvanta" + L("LOG_EMAIL_DIAGNOSE_TITLE"));
    EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{c.recipient});
    EXPECT_FALSE(composer->isHTML());
    EXPECT_EQ(WithoutTime(composer->messageBody()), DeviceText());
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].fileName, "log.zip");
    EXPECT_EQ(composer->attachments()[0].mimeType, "image/png/txt/zip");
    // Every file of the log folder, as it was zipped.
    std::map<std::string, std::string> folder;
    // The expected files are read from disk and not listed by hand, so any file the app itself
    // adds to the folder is compared too.
    for (const auto& entry : fs::directory_iterator(logDir_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      folder[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Guards the comparison below: at() throws when the known file is missing, so two empty maps
    // cannot pass as equal.
    EXPECT_EQ(folder.at("orvanta_2.txt"), "second log, longer\n");
    EXPECT_EQ(ZipEntries(composer->attachments()[0].data, rt_.root() + "/read.zip"), folder);
    ASSERT_TRUE(driver_->finishMailComposer(ui::kMailComposeResultSent));
    ASSERT_TRUE(driver_->settle());
    EXPECT_FALSE(Presented<ui::MailComposeViewController>());
    // The archive outlives a mail, whereas handing it to another app deletes it.
    EXPECT_TRUE(fs::exists(ZipPath())) << "kept after a mail";
  }
}

TEST_P(LogSending, AMailGoesWithoutAttachmentWhenTheLogCannotBeZipped) {
  // Removing the folder after setup leaves nothing to zip. The mail must still open with its full
  // text.
  fs::remove_all(logDir_);
  TapIcon(Value(), 54321);
  auto composer = Composer();
  ASSERT_TRUE(composer);
  EXPECT_EQ(WithoutTime(composer->messageBody()), DeviceText());
  EXPECT_TRUE(composer->attachments().empty());
}

TEST_P(LogSending, TheFeedbackMailHasTheFeedbackTextAndNoAttachment) {
  // Feedback goes straight to the composer, with no options sheet in between, so no icon is
  // tapped.
  Manager().sendFeedbackByAddressInfo(Value::dict({{"mail", "bob"}}));
  auto composer = Composer();
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->subject(), "Orvanta" + L("LOGIN_EMAIL_SENDFECKBACK"));
  EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{"support@corp.example"});
  // Shorter than the diagnosis text: the description, steps, date and log body are absent, and a
  // feedback prompt follows the contact line.
  const std::string expected =
      "\n" + L("LOG_EMAIL_DIAGNOSE_USERACCOUNT") + "alice" + "\n" + L("LOG_EMAIL_DIAGNOSE_DEVICETYPE") +
      shell::IOSSupport::getMachineType() + "\n" + L("LOG_EMAIL_DIAGNOSE_APPVERSION") + "v" + "\n" +
      L("LOG_EMAIL_DIAGNOSE_GATEWAYADDRESS") + "gw.corp.example" + "\n" + L("LOG_EMAIL_DIAGNOSE_OPERATINGSYSTEM") +
      "iOS " + GetParam().version + "\n" + L("LOG_EMAIL_DIAGNOSE_FEEDBACKTIME") + "<time>" + "\n" +
      L("LOG_EMAIL_DIAGNOSE_CONTACTINFORMATION") + "\n" + L("LOG_EMAIL_DIAGNOSE_FEEDDESCRIPET") + "\n" +
      L("LOG_EMAIL_DIAGNOSE_THANKYOU");
  EXPECT_EQ(WithoutTime(composer->messageBody()), expected);
  EXPECT_TRUE(composer->attachments().empty());
}

TEST_P(LogSending, EachMailResultIsLoggedAndTheComposerDismissed) {
  // Results 0 to 3 are the mail composer's own values. 7 is outside them and exercises the default
  // branch. The error text is passed each time but expected only in the line for 3.
  const std::pair<int, const char*> results[] = {
      {0, "beginSendLogToDeveloperByMail callback canceled..."},
      {1, "beginSendLogToDeveloperByMail callback saved..."},
      {2, "beginSendLogToDeveloperByMail callback sent..."},
      {3, "beginSendLogToDeveloperByMail callback send errored: offline..."},
      {7, "beginSendLogToDeveloperByMail callback sent default..."},
  };
  for (const auto& [result, line] : results) {
    SCOPED_TRACE(result);
    // Created before the composer opens, so that the callback's line falls within what it
    // captures.
    orv::test::LogTail log;
    Manager().sendFeedbackByAddressInfo(Value());
    ASSERT_TRUE(Composer());
    ASSERT_TRUE(driver_->finishMailComposer(result, std::string("offline")));
    ASSERT_TRUE(driver_->settle());
    EXPECT_NE(log.take().find(line), std::string::npos);
    EXPECT_FALSE(Presented<ui::MailComposeViewController>());
  }
}

TEST_P(LogSending, AnAppThatTakesZipFilesGetsTheArchiveWhichIsThenDeleted) {
  auto& apps = platform::UrlOpener::shared().installedApps();
  ASSERT_TRUE(apps.registerDocumentTypes("com.example.files", {"zip"}));
  TapIcon(Value(), 12345);
  std::shared_ptr<ui::DocumentInteractionController> menu;
  // The menu appears some time after the tap, so it is polled for and kept in the same step.
  ASSERT_TRUE(Until([&] { return (menu = ui::DocumentInteractionController::visibleMenu()) != nullptr; }));
  EXPECT_EQ(menu->URL(), "file://" + ZipPath());
  EXPECT_EQ(menu->UTI(), "zip");
  EXPECT_EQ(menu->annotation()["sendLog"].asString(), "1");
  EXPECT_EQ(menu->annotation()["mailAddress"].asString(), "support@corp.example");
  EXPECT_EQ(menu->annotation()["appName"].asString(), "") << "no bundle name: the empty text";
  EXPECT_EQ(WithoutTime(menu->annotation()["messageBody"].asString()), DeviceText());
  const double width = window_->rootViewController()->view()->bounds().size.width;
  // On a tablet the menu points at an empty rectangle halfway across and 180 down, so a width of
  // 768 gives x = 384. On the phone the rectangle is all zero.
  const ui::Rect from = GetParam().idiom == platform::Idiom::kPad ? ui::Rect{width / 2, 180, 0, 0} : ui::Rect{};
  EXPECT_EQ(menu->menuRect(), from);
  EXPECT_FALSE(ui::ActivityViewController::lastShown());
  // Checked before the app is chosen, so that the file's absence afterwards really shows a
  // deletion.
  ASSERT_TRUE(fs::exists(ZipPath()));
  ASSERT_TRUE(driver_->chooseOpenInApp("com.example.files"));
  EXPECT_TRUE(Until([&] { return !fs::exists(ZipPath()); }));
}

TEST_P(LogSending, WithNoAppForZipFilesTheShareSheetOffersTheArchive) {
  TapIcon(Value(), 12345);
  std::shared_ptr<ui::ActivityViewController> share;
  ASSERT_TRUE(Until([&] { return (share = ui::ActivityViewController::lastShown()) != nullptr; }));
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(ui::DocumentInteractionController::visibleMenu());
  ASSERT_EQ(share->activityItems().size(), 2u);
  EXPECT_EQ(share->activityItems()[0].asString(), "file://" + ZipPath());
  EXPECT_EQ(WithoutTime(share->activityItems()[1].asString()), DeviceText());
  auto excluded = share->excludedActivityTypes();
  // The order in which activities are excluded does not matter, so a copy is sorted. The expected
  // list has to be kept in sorted order of its values when a type is added.
  std::sort(excluded.begin(), excluded.end());
  EXPECT_EQ(excluded,
            (std::vector<std::string>{
                ui::kActivityTypeAirDrop, ui::kActivityTypeAssignToContact, ui::kActivityTypeCopyToPasteboard,
                ui::kActivityTypeMessage, ui::kActivityTypePostToFacebook, ui::kActivityTypePostToFlickr,
                ui::kActivityTypePostToTencentWeibo, ui::kActivityTypePostToTwitter, ui::kActivityTypePostToVimeo,
                ui::kActivityTypePostToWeibo, ui::kActivityTypePrint, ui::kActivityTypeSaveToCameraRoll}));
  const auto root = window_->rootViewController();
  const bool pad = GetParam().idiom == platform::Idiom::kPad;
  // Compares with the one older version in the device list. A further device before system 8 needs
  // this condition extended.
  const bool before8 = std::string(GetParam().version) == "7.1";
  // An older tablet shows the sheet in a popover of its own, so there is no presenting controller
  // and the view's window is the evidence. The phone and the newer tablet present it from the
  // root.
  if (pad && before8) {
    EXPECT_FALSE(share->presentingViewController()) << "in a popover, not presented";
    ASSERT_TRUE(share->isViewLoaded());
    EXPECT_TRUE(share->view()->window()) << "the kept popover is up";
  } else {
    EXPECT_EQ(share->presentingViewController(), root);
  }
  // From system 8 the tablet's sheet is presented and carries its anchor itself: the root view, at
  // the same point as the open-in menu, with the arrow up.
  if (pad && !before8) {
    auto* popover = share->popoverPresentationController();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->sourceView.lock(), root->view());
    EXPECT_EQ(popover->sourceRect, (ui::Rect{root->view()->bounds().size.width / 2, 180, 0, 0}));
    EXPECT_EQ(popover->permittedArrowDirections, static_cast<unsigned>(ui::kPopoverArrowUp));
  }
  ASSERT_TRUE(driver_->pickActivity(ui::kActivityTypeMail));
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(root->presentedViewController());
  // isViewLoaded is asked first because, as in UIKit, reading view() can load a view that is not
  // there.
  EXPECT_FALSE(share->isViewLoaded() && share->view()->window()) << "the sheet is gone";
  EXPECT_TRUE(fs::exists(ZipPath())) << "kept: no app received it";
}

TEST_F(WithoutMail, NeitherMailIsShown) {
  orv::test::LogTail log;
  TapIcon(Value(), 54321);
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(window_->rootViewController()->presentedViewController());
  // The log is read before the feedback call, so this line can only come from the tapped mail
  // icon.
  EXPECT_NE(log.take().find("MFMailComposeViewController can't sendMail"), std::string::npos);
  Manager().sendFeedbackByAddressInfo(Value());
  ASSERT_TRUE(driver_->settle());
  EXPECT_FALSE(window_->rootViewController()->presentedViewController());
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores; hence "Tablet81" without a dot.
INSTANTIATE_TEST_SUITE_P(Devices, LogSending, ::testing::Values(kPhone, kTablet8, kTablet7),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::app::notice_test
