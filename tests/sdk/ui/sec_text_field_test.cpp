// The stand-in of the SDK's password field: its protected text as typed and
// set, the done key reaching the delegate, the keyboard focus, the border;
// and the gesture lock's auto-login flag read back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/testing/driver.h"
#include "platform/testing/scoped_runtime.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "platform/user_defaults.h"
#include "sdk/mdm/ui_standin.h"
#include "sdk/ui/sec_text_field.h"

namespace orv::sdk {
namespace {

using platform::testing::Query;

class Owner : public SecTextFieldDelegate {
 public:
  void SecTextFieldDoneButtonClick(SecTextField& field) override { done.push_back(field.getSafeCode()); }
  std::vector<std::string> done;
};

class SecField : public ::testing::Test {
 protected:
  void SetUp() override {
    window = ui::make<ui::Window>();
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    owner = std::make_shared<Owner>();
    field = SecTextField::initWithFrame({20, 100, 240, 30}, true, true, owner);
    window->rootViewController()->view()->addSubview(field);
    driver.settle();
  }
  void TearDown() override {
    window->setHidden(true);
    driver.settle();
  }
  std::shared_ptr<ui::Responder> first() { return ui::UiContext::current().firstResponder(); }

  platform::testing::ScopedRuntime rt;
  platform::testing::Driver driver;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<Owner> owner;
  std::shared_ptr<SecTextField> field;
};

TEST_F(SecField, TypedAndSetTextAndTheDoneKey) {
  EXPECT_TRUE(field->useSafeKeyboard());
  EXPECT_TRUE(field->useForLoginView());
  EXPECT_TRUE(field->textField()->isSecureTextEntry());
  EXPECT_EQ(field->textField()->frame(), (ui::Rect{0, 0, 240, 30}));
  ASSERT_TRUE(driver.type(Query::id("SecTextField.textField"), "pa55 word"));
  EXPECT_EQ(field->getSafeCode(), "pa55 word");
  ASSERT_TRUE(driver.pressReturn());
  EXPECT_EQ(owner->done, std::vector<std::string>{"pa55 word"});
  field->setSafeCode("replaced");
  EXPECT_EQ(field->getSafeCode(), "replaced");
  EXPECT_EQ(field->textField()->text(), "replaced");
  field->setSafeCode("");
  EXPECT_EQ(field->getSafeCode(), "");

  // Without a delegate the done key does nothing more.
  auto lone = SecTextField::initWithFrame({20, 140, 240, 30}, false);
  window->rootViewController()->view()->addSubview(lone);
  EXPECT_FALSE(lone->useSafeKeyboard());
  ASSERT_TRUE(driver.type(Query::id("SecTextField.textField").within(lone), "x\n"));
  EXPECT_EQ(owner->done.size(), 1u);
  EXPECT_EQ(lone->getSafeCode(), "x");
}

TEST_F(SecField, KeyboardFocusPlaceholderAndBorder) {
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
}

TEST(GestureLockAutoLogin, StoredAsYesOrNoAndReadBack) {
  platform::testing::ScopedRuntime rt;
  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(), 2) << "absent";
  struct Case {
    bool on;
    const char* stored;
    int read;
  };
  for (const Case& c : {Case{true, "YES", 1}, Case{false, "NO", 0}, Case{true, "YES", 1}}) {
    OrvantaGestureLockAgent::OrvantaGestureLockSetAutoLogin(c.on);
    EXPECT_EQ(defaults.objectForKey(kGestureLockAutoLoginStatusKey).asString(), c.stored);
    EXPECT_EQ(OrvantaGestureLockAgent::OrvantaGestureLockGetAutoLoginStatus(), c.read);
  }
}

}  // namespace
}  // namespace orv::sdk
