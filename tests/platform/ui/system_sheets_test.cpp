// The mail composer, the Open-In menu and the share sheet: what they keep of
// what the app gives them, and the answers a user gives through the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/system_sheets.h"
#include "platform/ui/window.h"
#include "platform/url_opener.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Driver;
using platform::testing::ScopedRuntime;

// Builds the options for a phone or tablet on a virtual clock, so that animations run only when
// the driver moves time.
Runtime::Options DeviceOf(Idiom idiom, const std::string& version, bool mail = true) {
  Runtime::Options options;
  options.virtualClock = true;
  options.device = idiom == Idiom::kPad ? DeviceProfile::pad() : DeviceProfile::phone();
  // Set after the profile is chosen, because assigning the profile replaces the whole device,
  // version and mail account included.
  options.device.systemVersion = version;
  options.device.mailAccount = mail;
  return options;
}

// A device, the driver and a key window with a plain root.
struct Screen {
  explicit Screen(Runtime::Options options) : rt(std::move(options)) {
    window = make<Window>();
    window->setRootViewController(std::make_shared<ViewController>());
    window->makeKeyAndVisible();
  }
  // Runs before the members are destroyed, so the window is hidden while its runtime still exists.
  ~Screen() { window->setHidden(true); }
  std::shared_ptr<ViewController> root() const { return window->rootViewController(); }

  // Must stay the first member: it is then built before the driver and the window, and destroyed
  // after them.
  ScopedRuntime rt;
  Driver driver;
  std::shared_ptr<Window> window;
};

// Records each result with its error, then dismisses the composer, a step this delegate takes on
// itself.
struct MailRecord : MailComposeViewControllerDelegate {
  void mailComposeControllerDidFinishWithResult(MailComposeViewController& c, int result,
                                                const std::optional<std::string>& error) override {
    results.push_back(result);
    errors.push_back(error);
    c.dismissViewControllerAnimated(true);
  }
  std::vector<int> results;
  std::vector<std::optional<std::string>> errors;
};

TEST(SystemSheets, TheComposerFollowsTheProfileKeepsItsFieldsAndReportsTheUsersResult) {
  {
    // Lives in its own block, so its runtime is gone before the next Screen creates another.
    Screen none(DeviceOf(Idiom::kPhone, "10.3", false));
    EXPECT_FALSE(MailComposeViewController::canSendMail());
  }
  struct Case {
    int result;
    std::optional<std::string> error;
  } cases[] = {{kMailComposeResultCancelled, {}},
               {kMailComposeResultSaved, {}},
               {kMailComposeResultSent, {}},
               {kMailComposeResultFailed, "no connection"}};
  Screen s(DeviceOf(Idiom::kPhone, "10.3"));
  ASSERT_TRUE(MailComposeViewController::canSendMail());
  auto record = std::make_shared<MailRecord>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // A fresh composer for each result, while the record is shared and gathers the answers of all
    // four.
    auto composer = make<MailComposeViewController>();
    composer->mailComposeDelegate = record;
    composer->setSubject("Subject");
    composer->setToRecipients({"a@example.com"});
    composer->setMessageBody("body", false);
    composer->addAttachmentData(std::string("PK\x03\x04", 4), "application/zip", "log.zip");
    // With no composer on screen the driver refuses. The count at the end confirms that such a
    // call never reaches the delegate.
    EXPECT_FALSE(s.driver.finishMailComposer(c.result)) << "nothing presented yet";
    s.root()->presentViewController(composer, true);
    // The presentation is animated, so it has to finish before the driver can answer for the user.
    ASSERT_TRUE(s.driver.settle());
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].data, std::string("PK\x03\x04", 4));
    EXPECT_EQ(composer->attachments()[0].mimeType, "application/zip");
    EXPECT_EQ(composer->attachments()[0].fileName, "log.zip");
    EXPECT_EQ(composer->toRecipients(), std::vector<std::string>{"a@example.com"});
    ASSERT_TRUE(s.driver.finishMailComposer(c.result, c.error));
    // Read before the clock runs again, so the delegate must have been called within
    // finishMailComposer itself.
    EXPECT_EQ(record->results.back(), c.result);
    EXPECT_EQ(record->errors.back(), c.error);
    // Lets the dismissal that the delegate started run to its end.
    ASSERT_TRUE(s.driver.settle());
    EXPECT_FALSE(s.root()->presentedViewController()) << "the delegate dismissed it";
  }
  // One answer for each of the four cases.
  EXPECT_EQ(record->results.size(), 4u);
}

// Puts the three callbacks in one list, so that their order can be compared.
struct OfferRecord : DocumentInteractionControllerDelegate {
  void documentInteractionControllerWillBeginSendingToApplication(DocumentInteractionController&,
                                                                  const std::string& app) override {
    calls.push_back("will " + app);
  }
  void documentInteractionControllerDidEndSendingToApplication(DocumentInteractionController&,
                                                               const std::string& app) override {
    calls.push_back("did " + app);
  }
  void documentInteractionControllerDidDismissOpenInMenu(DocumentInteractionController&) override {
    calls.push_back("dismissed");
  }
  std::vector<std::string> calls;
};

TEST(SystemSheets, TheOpenInMenuListsTheAppsRegisteredForTheTypeAndHandsTheFileToTheChosenOne) {
  Screen s(DeviceOf(Idiom::kPad, "8.1"));
  auto& apps = UrlOpener::shared().installedApps();
  ASSERT_TRUE(apps.registerApp("com.example.viewer", {"viewer"}));
  ASSERT_TRUE(apps.registerDocumentTypes("com.example.viewer", {"zip", "pdf"}));
  // Upper case on purpose: the lookup for "zip" below finds this app too. It has no registerApp
  // call, so document types can be registered without one.
  ASSERT_TRUE(apps.registerDocumentTypes("com.example.archiver", {"ZIP"}));
  EXPECT_FALSE(apps.registerDocumentTypes("com.example.bad", {"a/b"}));
  // The viewer was registered first but is listed second; the names come back in alphabetical
  // order.
  EXPECT_EQ(apps.appsForDocumentType("zip"), (std::vector<std::string>{"com.example.archiver", "com.example.viewer"}));
  EXPECT_EQ(apps.appForScheme("viewer"), "com.example.viewer") << "the schemes are kept apart";

  auto record = std::make_shared<OfferRecord>();
  auto offer = DocumentInteractionController::interactionControllerWithURL("file:///tmp/log.zip");
  offer->delegate = record;
  offer->setAnnotation(Value::dict({{"sendLog", "1"}}));
  // No app is registered for this type, so presenting fails, no menu becomes visible and there is
  // nothing to choose from.
  offer->setUTI("txt");
  auto view = s.root()->view();
  EXPECT_FALSE(offer->presentOpenInMenuFromRect({100, 180, 0, 0}, view.get(), true)) << "no app opens txt";
  EXPECT_FALSE(offer->isMenuVisible());
  EXPECT_FALSE(s.driver.chooseOpenInApp(std::nullopt));

  offer->setUTI("zip");
  ASSERT_TRUE(offer->presentOpenInMenuFromRect({100, 180, 0, 0}, view.get(), true));
  EXPECT_EQ(offer->menuRect(), (Rect{100, 180, 0, 0}));
  EXPECT_EQ(offer->menuView(), view);
  // An app that is not on the list is refused and the menu stays open, as the next choice needs
  // it.
  EXPECT_FALSE(s.driver.chooseOpenInApp("com.example.other"));
  ASSERT_TRUE(s.driver.chooseOpenInApp("com.example.viewer"));
  // The menu is dismissed between the start and the end of the handover, not after it.
  EXPECT_EQ(record->calls,
            (std::vector<std::string>{"will com.example.viewer", "dismissed", "did com.example.viewer"}));
  EXPECT_FALSE(DocumentInteractionController::visibleMenu());

  record->calls.clear();
  ASSERT_TRUE(offer->presentOpenInMenuFromRect({}, view.get(), false));
  // No app means that the user closes the menu without choosing. Only the dismissal is reported,
  // with no "will" or "did".
  ASSERT_TRUE(s.driver.chooseOpenInApp(std::nullopt));
  EXPECT_EQ(record->calls, std::vector<std::string>{"dismissed"});

  // Removing the app also removes its document types, which leaves the archiver alone for "zip".
  ASSERT_TRUE(apps.unregisterApp("com.example.viewer"));
  EXPECT_EQ(apps.appsForDocumentType("zip"), std::vector<std::string>{"com.example.archiver"});
}

TEST(SystemSheets, TheShareSheetOffersWhatIsNotExcludedAndHasAPopoverOnlyOnATabletFromEight) {
  struct Case {
    Idiom idiom;
    const char* version;
    // True only where both conditions hold: a tablet, and version 8 or later. The other two rows
    // each miss at least one.
    bool popover;
  } cases[] = {{Idiom::kPhone, "10.3", false}, {Idiom::kPad, "7.1", false}, {Idiom::kPad, "8.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Created anew for each row and destroyed at the end of the round, so two runtimes never exist
    // at once in this loop.
    Screen s(DeviceOf(c.idiom, c.version));
    auto sheet = make<ActivityViewController>(std::vector<Value>{Value("file:///tmp/log.zip"), Value("text")});
    EXPECT_EQ(sheet->popoverPresentationController() != nullptr, c.popover);
    // Nothing is excluded yet, so the offer equals the built-in list, order included.
    EXPECT_EQ(sheet->offeredActivityTypes(), ActivityViewController::builtInActivityTypes());
  }
  Screen s(DeviceOf(Idiom::kPhone, "10.3"));
  auto sheet = make<ActivityViewController>(std::vector<Value>{Value("file:///tmp/log.zip")});
  sheet->setExcludedActivityTypes({kActivityTypeAirDrop, kActivityTypePrint});
  std::vector<std::string> offered = sheet->offeredActivityTypes();
  // Both excluded types are built in, so exactly two entries go missing.
  EXPECT_EQ(offered.size(), ActivityViewController::builtInActivityTypes().size() - 2);
  EXPECT_EQ(std::count(offered.begin(), offered.end(), kActivityTypePrint), 0);
  std::vector<std::string> picked;
  // Notes "cancel" when no type is given and adds " done" when the activity was completed. It
  // writes to a local list, so it must not be called after the test.
  sheet->completionWithItemsHandler = [&](const std::optional<std::string>& type, bool completed) {
    picked.push_back(type.value_or("cancel") + (completed ? " done" : ""));
  };
  EXPECT_FALSE(s.driver.pickActivity(kActivityTypeMail)) << "not shown yet";
  s.root()->presentViewController(sheet, true);
  ASSERT_TRUE(s.driver.settle());
  // The sheet is on screen now, so the refusal comes from the exclusion. It does not reach the
  // handler either, as the single entry checked below shows.
  EXPECT_FALSE(s.driver.pickActivity(kActivityTypePrint)) << "excluded";
  ASSERT_TRUE(s.driver.pickActivity(kActivityTypeMail));
  ASSERT_TRUE(s.driver.settle());
  EXPECT_EQ(picked, std::vector<std::string>{"UIActivityTypeMail done"});
  // The handler dismisses nothing, so the sheet closes by itself after a pick, unlike the mail
  // composer, whose delegate does it.
  EXPECT_FALSE(s.root()->presentedViewController());
}

}  // namespace
}  // namespace orv::platform::ui::test
