// The SDK's password field: the code typed on the secure keyboard's keys
// (text put into the inner field any other way never reaches it), the
// first-tap wipe, the eye, done and return, the fallback to the system
// keyboard, the refused edit menu, the keychain counter and its lock, the
// field as built from a layout description; and the gesture lock's
// auto-login flag read back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "platform/pasteboard.h"
#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "platform/user_defaults.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/sec_text_field.h"
#include "sdk_ui_env.h"
#include "support/process.h"
#include "support/safe_keyboard_keys.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

// Drives the password field as a user would, by taps on the field, its eye and its keys, and
// checks the code, the visible text, the focus and what the delegate hears. Owner records the code
// at each done or return, in order. Two values are followed side by side: the code the field keeps
// and the text its inner field shows, which is an echo while the secure keyboard is in use. The
// count of wrong entries lives in the keychain and outlasts a field, so the fixture clears it on
// both sides of a test. The last test is separate and checks a stored flag of the gesture lock.
class Owner : public SecTextFieldDelegate {
 public:
  void SecTextFieldDoneButtonClick(SecTextField& field) override { done.push_back(field.getSafeCode()); }
  std::vector<std::string> done;
};

// Looks the item up by its service alone. The result is ignored, since having no item is the usual
// case. A count left behind would make a later test start part of the way to its limit.
void ForgetCounter() {
  platform::KeychainQuery q;
  q.service = kSecTextFieldCounterItem;
  platform::Keychain::shared().remove(q);
}

class SecField : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CopySdkBundle(rt);
    ForgetCounter();
    window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    // The window has to be key and visible before the field can take the focus and bring up its
    // keyboard.
    window->makeKeyAndVisible();
    owner = std::make_shared<Owner>();
    field = SecTextField::initWithFrame({20, 100, 240, 30}, true, true, owner);
    window->rootViewController()->view()->addSubview(field);
    driver.settle();
  }
  void TearDown() override {
    window->setHidden(true);
    driver.settle();
    ForgetCounter();
  }
  // Null when nothing has the focus, which is how the tests see that the keyboard went away.
  std::shared_ptr<ui::Responder> first() { return ui::UiContext::current().firstResponder(); }
  ::testing::AssertionResult Keys(const std::string& text) {
    // Types by tapping the keys of this field's own keyboard, the one way of typing that reaches
    // the code in secure mode. The field must be in editing first, so the tests call TapField
    // before it.
    return orv::test::TypeOnSafeKeyboard(driver, *field->safeKeyboard(), text);
  }
  ::testing::AssertionResult TapField(const std::shared_ptr<SecTextField>& f) {
    // Every SecTextField gives its inner field the same identifier, so the search is limited to
    // the one passed in. The settle lets the keyboard come up before keys are tapped.
    auto r = driver.tap(Query::id("SecTextField.textField").within(f));
    driver.settle();
    return r;
  }

  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<Owner> owner;
  std::shared_ptr<SecTextField> field;
};

TEST_F(SecField, TheCodeIsWhatTheKeysTypedAndTheFieldShowsItsEcho) {
  EXPECT_TRUE(field->useSafeKeyboard());
  EXPECT_EQ(field->textField()->inputView(), field->safeKeyboard());
  EXPECT_FALSE(field->textField()->isSecureTextEntry());
  // In a field 240 wide and 30 high the text starts at 5 and is 240 - 35 = 205 wide. The eye
  // follows at 210, is 25 square, and sits (30 - 25) / 2 = 2.5 from the top.
  EXPECT_EQ(field->textField()->frame(), (ui::Rect{5, 0, 205, 30}));
  EXPECT_EQ(field->showSafeCodeButton()->frame(), (ui::Rect{210, 2.5, 25, 25}));
  EXPECT_TRUE(field->showSafeCodeButton()->isHidden());
  // A field made this way has no limit that could be reached until setMaxCounts is called.
  EXPECT_EQ(field->maxErrorTimes(), INT_MAX);

  ASSERT_TRUE(TapField(field));
  EXPECT_FALSE(field->showSafeCodeButton()->isHidden()) << "the eye shows once editing starts";
  ASSERT_TRUE(Keys("Pa5 w!"));
  EXPECT_EQ(field->getSafeCode(), "Pa5 w!");
  EXPECT_EQ(field->textField()->text(), field->safeKeyboard()->getFakeCode());
  const std::size_t marks = orv::test::EchoMarks(field->textField()->text());
  // Six keys were typed, so the bounds allow from one to four marks a key. The number of marks
  // need not equal the length of the code.
  EXPECT_GE(marks, 6u);
  EXPECT_LE(marks, 24u);

  // Typed into the inner field some other way: never the code.
  field->textField()->insertText("zz");
  EXPECT_EQ(field->getSafeCode(), "Pa5 w!");

  // The eye shows the code, then the echo again.
  ASSERT_TRUE(driver.tap(Query::id("SecTextField.showSafeCodeButton")));
  EXPECT_EQ(field->textField()->text(), "Pa5 w!");
  ASSERT_TRUE(Keys("x"));
  // The visible text is rebuilt from the code, so the "zz" put in above is gone.
  EXPECT_EQ(field->textField()->text(), "Pa5 w!x");
  ASSERT_TRUE(driver.tap(Query::id("SecTextField.showSafeCodeButton")));
  EXPECT_FALSE(field->showSafeCode());
  EXPECT_EQ(field->textField()->text(), field->safeKeyboard()->getFakeCode());

  // Done and return both reach the delegate.
  ASSERT_TRUE(orv::test::TapKey(driver, field->safeKeyboard()->doneButton()));
  EXPECT_FALSE(first());
  // This is the second time editing starts, so the code is not wiped, and return reports the same
  // text as the done key did.
  ASSERT_TRUE(TapField(field));
  ASSERT_TRUE(driver.pressReturn());
  EXPECT_EQ(owner->done, (std::vector<std::string>{"Pa5 w!x", "Pa5 w!x"}));
  EXPECT_EQ(field->safeKeyboard()->doneButton()->currentTitle(), "Sign In") << "the login style";
}

TEST_F(SecField, AValueSetBeforeTheFirstTapIsWipedByItAndNotByLaterOnes) {
  field->setSafeCode("secret");
  EXPECT_EQ(field->getSafeCode(), "secret");
  EXPECT_EQ(field->textField()->text(), field->safeKeyboard()->getFakeCode());
  EXPECT_GE(orv::test::EchoMarks(field->textField()->text()), 6u);

  ASSERT_TRUE(TapField(field));
  // The first start of editing clears the code and its echo together, so new keys are not added to
  // a preset value the user can't see.
  EXPECT_EQ(field->getSafeCode(), "");
  EXPECT_EQ(field->textField()->text(), "");
  ASSERT_TRUE(Keys("ok"));
  field->hiddenSecKeyBoard();
  EXPECT_FALSE(first());
  ASSERT_TRUE(TapField(field));
  // One count for each time editing started. The wipe goes with the first, which is why "ok" is
  // still there.
  EXPECT_EQ(field->secTextFieldActiveTimes(), 2);
  EXPECT_EQ(field->getSafeCode(), "ok");
  field->setSafeCode("");
  EXPECT_EQ(field->getSafeCode(), "");
  EXPECT_EQ(field->textField()->text(), "");
}

TEST_F(SecField, WithoutTheSecureKeyboardTheEyeTogglesSecureEntry) {
  auto plain = SecTextField::initWithFrame({20, 140, 240, 30}, false, owner);
  window->rootViewController()->view()->addSubview(plain);
  EXPECT_FALSE(plain->useSafeKeyboard());
  EXPECT_EQ(plain->textField()->inputView(), nullptr);
  EXPECT_TRUE(plain->textField()->isSecureTextEntry());
  // The newline stands for the return key: it reaches the delegate and does not become part of the
  // code.
  ASSERT_TRUE(driver.type(Query::id("SecTextField.textField").within(plain), "pw 1\n"));
  EXPECT_EQ(plain->getSafeCode(), "pw 1");
  EXPECT_EQ(owner->done, std::vector<std::string>{"pw 1"});
  ASSERT_TRUE(driver.tap(Query::id("SecTextField.showSafeCodeButton").within(plain)));
  EXPECT_FALSE(plain->textField()->isSecureTextEntry());
  // In this mode the eye switches the platform's masking on and off and the text stays the same.
  // With the secure keyboard it swaps the text itself.
  EXPECT_EQ(plain->textField()->text(), "pw 1");
  ASSERT_TRUE(driver.tap(Query::id("SecTextField.showSafeCodeButton").within(plain)));
  EXPECT_TRUE(plain->textField()->isSecureTextEntry());
  plain->setSafeCode("new");
  EXPECT_EQ(plain->textField()->text(), "new");
}

TEST_F(SecField, EveryEditActionIsRefusedAndTheMenuHidden) {
  platform::Pasteboard::general().setString("pasted");
  ASSERT_TRUE(TapField(field));
  // Gives the edit actions something to select. The text goes round the keys, so the code stays
  // empty, as the last check shows.
  field->textField()->setText("abc");
  field->textField()->setSelectedRange({0, 3});
  auto& menu = ui::MenuController::sharedMenuController();
  std::vector<std::string> actions(ui::kEditMenuActions.begin(), ui::kEditMenuActions.end());
  actions.push_back("replace:");
  for (const auto& action : actions) {
    // Shown again for each action, because being asked about one hides the menu. Without this only
    // the first round would prove anything.
    menu.setMenuVisible(true);
    EXPECT_FALSE(field->textField()->canPerformAction(action, nullptr)) << action;
    EXPECT_FALSE(menu.isMenuVisible()) << action;
  }
  EXPECT_FALSE(driver.paste());
  EXPECT_EQ(field->textField()->text(), "abc");
  EXPECT_EQ(field->getSafeCode(), "");
}

TEST_F(SecField, TheCounterLocksAtTheLimitAndResetUnlocks) {
  field->setMaxCounts(3);
  EXPECT_EQ(field->getCurErrorTime(), 0) << "no item reads 0";
  field->increaseCount();
  field->increaseCount();
  EXPECT_EQ(field->getCurErrorTime(), 2);
  EXPECT_TRUE(field->textField()->isEnabled());
  ASSERT_TRUE(TapField(field));
  // A code has to be there, or the check that locking wipes it would pass on an empty field.
  ASSERT_TRUE(Keys("abc"));
  field->hiddenSecKeyBoard();

  // The third error reaches the limit of 3. In the same call the code is wiped, the locked text is
  // shown in grey, and both the text field and the eye are disabled.
  field->increaseCount();
  EXPECT_EQ(field->getCurErrorTime(), 3);
  EXPECT_EQ(field->getSafeCode(), "");
  EXPECT_EQ(field->textField()->text(), kSecTextFieldLockedText);
  EXPECT_EQ(field->textField()->textColor(), ui::Color::white(0.5));
  EXPECT_FALSE(field->textField()->isEnabled());
  EXPECT_FALSE(field->showSafeCodeButton()->isEnabled());
  (void)driver.tap(Query::id("SecTextField.textField").within(field));
  driver.settle();
  EXPECT_FALSE(first()) << "a locked field takes no focus";

  // The count is on disk, shared by every field, in the keychain item.
  auto second = SecTextField::initWithFrame({20, 200, 240, 30}, true);
  EXPECT_EQ(second->getCurErrorTime(), 3);
  // A second Keychain object over the same folder reads what is on disk, not what the shared
  // object may hold in memory.
  platform::Keychain reopened(platform::KeychainConfig{platform::Keychain::shared().entitlements(),
                                                       platform::Keychain::shared().root()});
  platform::KeychainQuery q;
  q.service = kSecTextFieldCounterItem;
  platform::KeychainMatch match;
  ASSERT_EQ(reopened.copyOne(q, platform::kReturnData, &match), platform::keychain_status::kSuccess);
  // The count is stored as decimal text, not as a binary number.
  EXPECT_EQ(std::string(match.item.value.begin(), match.item.value.end()), "3");

  field->reset();
  EXPECT_EQ(field->getCurErrorTime(), 0);
  EXPECT_EQ(field->getSafeCode(), "");
  EXPECT_EQ(field->textField()->text(), "");
  EXPECT_EQ(field->textField()->textColor(), ui::Color::black());
  EXPECT_TRUE(field->textField()->isEnabled());
  EXPECT_TRUE(field->showSafeCodeButton()->isEnabled());
  ASSERT_TRUE(TapField(field));
  EXPECT_EQ(first(), field->textField());
}

TEST_F(SecField, WrongEntriesCountedInAnotherProcessAndRuntimeHoldHere) {
  // Another start of the application: a process and runtime of its own,
  // over the same keychain folder. Only what it stored can reach this one.
  orv::test::RunInChild([] {
    platform::testing::ScopedRuntime other;
    testing::CopySdkBundle(other);
    auto there = SecTextField::initWithFrame({20, 100, 240, 30}, true);
    there->setMaxCounts(3);
    // Three errors against a limit of 3 lock the field in the child, and the stored count is 3
    // when it ends.
    for (int i = 0; i < 3; ++i) there->increaseCount();
    EXPECT_FALSE(there->textField()->isEnabled());
    // Runs what is still queued on the child's main queue before the child goes away.
    platform::MainQueue::shared().runUntilIdle();
  });
  field->setMaxCounts(3);
  EXPECT_EQ(field->getCurErrorTime(), 3);
  // The count goes on from there: the next wrong entry locks this field.
  EXPECT_TRUE(field->textField()->isEnabled());
  // 3 + 1 = 4 is already past the limit and still locks, so the comparison has to be "at least"
  // and not "equal".
  field->increaseCount();
  EXPECT_EQ(field->getCurErrorTime(), 4);
  EXPECT_FALSE(field->textField()->isEnabled());
  EXPECT_EQ(field->textField()->text(), kSecTextFieldLockedText);
}

TEST_F(SecField, KeyboardFocusPlaceholderBorderAndTheKeyboardSwitch) {
  field->showSecKeyBoard();
  EXPECT_EQ(first(), field->textField());
  field->hiddenSecKeyBoard();
  EXPECT_FALSE(first());
  field->setPlaceholder("Password");
  EXPECT_EQ(field->textField()->placeholder(), "Password");
  field->setBorderWidth(1.5, ui::Color::lightGray(), 4);
  EXPECT_EQ(field->layer().borderWidth, 1.5);
  EXPECT_EQ(field->layer().borderColor, ui::Color::lightGray());
  EXPECT_EQ(field->layer().cornerRadius, 4);
  field->setEyeButtonHidden(false);
  EXPECT_FALSE(field->showSafeCodeButton()->isHidden());

  field->showSecKeyBoard();
  // Disabling while the keyboard is up also has to give up the focus.
  field->disableSecKeyBoard();
  EXPECT_FALSE(first());
  EXPECT_FALSE(field->textField()->isEnabled());
  field->enableSecKeyBoard();
  EXPECT_TRUE(field->textField()->isEnabled());
}

TEST_F(SecField, FromALayoutDescription) {
  // The flag is static and so shared by all keyboards. It is read first, to show that building a
  // field from a description leaves it as it was.
  const bool loginStyle = SafeKeyboard::useKeyboardLoginStyle();
  auto coded = SecTextField::initWithCoder({0, 0, 400, 40});
  EXPECT_EQ(SafeKeyboard::useKeyboardLoginStyle(), loginStyle) << "the flag is not changed";
  EXPECT_TRUE(coded->useSafeKeyboard());
  // Unlike a field made with initWithFrame, which starts at INT_MAX.
  EXPECT_EQ(coded->maxErrorTimes(), 0);
  EXPECT_EQ(coded->textField()->frame(), (ui::Rect{5, 0, 355, 40}));
  const auto& eye = coded->showSafeCodeButton();
  EXPECT_EQ(eye->frame(), (ui::Rect{355, 0, 40, 40}));
  EXPECT_EQ(eye->currentTitle(), "123");
  EXPECT_EQ(eye->currentImage(), nullptr);
  EXPECT_EQ(eye->layer().borderWidth, 0.5);
  EXPECT_TRUE(eye->isHidden());
  coded->layoutIfNeeded();
  // Layout replaces the first frames with the usual rule: the text is 400 - 35 = 365 wide, and the
  // eye shrinks from 40 to 25 square at 400 - 30 = 370, with (40 - 25) / 2 = 7.5 above it.
  EXPECT_EQ(coded->textField()->frame(), (ui::Rect{5, 0, 365, 40}));
  EXPECT_EQ(eye->frame(), (ui::Rect{370, 7.5, 25, 25}));
}

TEST(GestureLockAutoLogin, StoredAsYesOrNoAndReadBack) {
  platform::testing::ScopedRuntime rt;
  auto& defaults = platform::UserDefaults::standard();
  // The status has three values: 1 for on, 0 for off and 2 when nothing was ever stored, so it
  // can't be read as a plain boolean.
  EXPECT_EQ(OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(), 2) << "absent";
  struct Case {
    bool on;
    const char* stored;
    int read;
  };
  // The third case repeats the first, to show that a stored "NO" is overwritten too.
  for (const Case& c : {Case{true, "YES", 1}, Case{false, "NO", 0}, Case{true, "YES", 1}}) {
    OrvantaGestureLockAgent::OrvantaGestureLockSetAutoLogin(c.on);
    EXPECT_EQ(defaults.objectForKey(kGestureLockAutoLoginStatusKey).asString(), c.stored);
    EXPECT_EQ(OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(), c.read);
  }
}

}  // namespace
}  // namespace orv::sdk
