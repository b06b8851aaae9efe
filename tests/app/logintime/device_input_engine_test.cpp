// The registration form through the driver over the real login service,
// bridge, dispatcher and the engine's asset-group handler, with the test
// gateway serving each organisation's groups: the asset type on opening,
// the pickers, the group lists and their cache, the register button's
// rule after each step, the limits as typed and the description's
// placeholder.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/hint_view.h"
#include "app/login/login_manager.h"
#include "app/login/login_setting.h"
#include "app/login/ports.h"
#include "app/logintime/device_input_view_controller.h"
#include "app/logintime/device_register_view_controller.h"
#include "app/logintime/logintime_ports.h"
#include "app/logintime/safety_check_view_controller.h"
#include "app/logintime/support/signed_in_world.h"
#include "app/shell/app_delegate.h"
#include "app/shell/bridge.h"
#include "app/shell/config.h"
#include "app/shell/file_data_manager.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "mdm/support/world.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/sandbox.h"
#include "platform/testing/driver.h"
#include "platform/text.h"
#include "platform/ui/window.h"
#include "platform/user_defaults.h"
#include "support/log_tail.h"
#include "support/store_env.h"
#include "support/ui_observer.h"
#include "support/wait.h"
#include "workbench/context/config.h"
#include "workbench/context/context.h"
#include "workbench/login/login.h"
#include "workbench/policy/policy.h"
#include "workbench/startup/gateway/login_env.h"

namespace orv::app {
namespace {

using platform::Value;
using platform::testing::Query;
using namespace std::chrono_literals;

const char* const kGroupsPage = "/mdm/u7/s9/Mdm/getOrgAssetGroupNumbers.html";
const char* const kNothingChosen =
    R"({"assetType":"1","orgGroup":{"text":"","value":"0"},"assetGroup":{"text":"","value":"0"}})";

std::string Id(const char* field) { return std::string("DeviceInputViewController.") + field; }

Value FormJson(const std::string& text) {
  auto v = platform::readJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

class DeviceInputEngine : public test::SignedInWorld {
 protected:
  void SetUp() override {
    SignedInWorld::SetUp();
    if (HasFatalFailure()) return;
    const std::string bundle = rt_.root() + "/bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app", bundle,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    driver_.emplace();
    shell::ports::resetAll();
    bindLoginTimePorts();
    Gw(R"("clear":true,"register":{"requestregisterresult":"2"},"register_status":200)");
    worldThreads_ = rt_.runtime().threads().running();
  }

  void TearDown() override {
    if (driver_) driver_->advance(5);
    // Every request's answer is in, and the threads a policy starts have
    // ended (its Wi-Fi step reaches the engine and asks the main thread for
    // device facts), before the world stops.
    EXPECT_TRUE(orv::test::UiObserver::PumpMovingClock([this] {
      return orv::test::UiObserver::RequestsAnswered() && rt_.runtime().threads().running() <= worldThreads_;
    })) << ::testing::PrintToString(platform::NotificationCenter::defaultCenter().liveRegistrations())
        << ", threads running " << ::testing::PrintToString(rt_.runtime().threads().runningNames()) << ", "
        << worldThreads_ << " at the start";
    rt_.main().runUntilIdle();
    screen_.reset();
    agreement_.reset();
    nav_.reset();
    workspace_.reset();
    DeviceInputViewController::setPrivacyWriteQueue(nullptr);
    if (window_) window_->setHidden(true);
    if (driver_) driver_->settle();
    window_.reset();
    shell::ports::resetAll();
    bindLoginTimeScreens(nullptr);
    shell::IOSSupport::useConfig(nullptr);
    config_.reset();
    driver_.reset();
    SignedInWorld::TearDown();
  }

  static Value Gw(const std::string& json) {
    const auto v = platform::readJson(gw_->Command(R"({"cmd":"enrol",)" + json + "}"));
    EXPECT_TRUE(v.has_value() && (*v)["ok"].asBool()) << json;
    return v ? *v : Value();
  }
  // The groups the gateway answers next, as its page writes them.
  static void GatewayGroups(const std::string& items) {
    const std::string body = R"({"totalCount":1,"data":[)" + items + "]}";
    Gw(R"("groups":)" + platform::writeJson(Value(body), {.pretty = false, .allowFragments = true}).value_or(""));
  }
  // The organisations asked for since the last call.
  static std::vector<std::string> Asked() {
    std::vector<std::string> out;
    const Value kept = Gw(R"("clear":true)");
    for (const Value& r : kept["requests"].asArray()) {
      if (r["path"].asString() == kGroupsPage) out.push_back(r["fields"]["organiseId"].asString());
    }
    return out;
  }

  // The form pushed by the bound screens onto a login stack, with the
  // bundle configuration's asset type.
  void Open(std::int64_t assetsTypeCheck, const Value& defaults,
            const Value& orgs = FormJson(R"([{"text":"Head office","value":"o1"},{"text":"Branch","value":"o2"}])")) {
    const std::string dir = rt_.root() + "/appconfig";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/config.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                         << "<key>assetsTypeCheck</key><integer>" << assetsTypeCheck
                                         << "</integer></dict></plist>\n";
    std::filesystem::copy_file(rt_.root() + "/bundle/colors.config", dir + "/colors.config",
                               std::filesystem::copy_options::overwrite_existing);
    config_ = std::make_unique<shell::Config>(dir);
    shell::IOSSupport::useConfig(config_.get());
    LoginManager& m = LoginManager::shareManage();
    m.setOrgGroup(orgs);
    m.setAssetcodeEn(assetcodeEn_);
    m.setRegisterInfoFromBind(defaults);
    window_ = platform::ui::make<platform::ui::Window>();
    nav_ = std::make_shared<BaseNavigationController>(std::make_shared<platform::ui::ViewController>());
    if (workspace_) {
      // The login stack presented over the workspace, as the shell shows it.
      window_->setRootViewController(workspace_);
      window_->makeKeyAndVisible();
      workspace_->presentViewController(nav_, false);
      ASSERT_TRUE(driver_->settle());
    } else {
      window_->setRootViewController(nav_);
      window_->makeKeyAndVisible();
    }
    nav_->pushViewController(loginTimeScreens()->makeDeviceInputViewController(), false);
    screen_ = std::dynamic_pointer_cast<DeviceInputViewController>(nav_->viewControllers().back());
    ASSERT_TRUE(screen_ != nullptr);
    ASSERT_TRUE(driver_->settle());
  }

  // Runs the main queue on the clock until pred() holds (the gateway's
  // answer comes from a worker). A refusing gateway is asked up to sixty
  // times, each a real exchange: the bound is for a loaded two-core machine.
  bool Until(const std::function<bool()>& pred) {
    return orv::test::Eventually(
        [&] {
          platform::MainQueue::shared().advance(50ms);
          return pred();
        },
        120s, 1ms);
  }
  bool Shown(const char* field) { return driver_->find(Query::id(Id(field))) != nullptr; }
  bool Tap(long section, long row) {
    const bool tapped = static_cast<bool>(driver_->selectRow(Query::id(Id("showTableView")), section, row));
    driver_->settle();
    return tapped;
  }
  bool Enabled() { return screen_->agreeBtn()->isEnabled(); }
  std::vector<std::string> GroupNames() {
    return screen_->model().groupPickerData.value_or(std::vector<std::string>{});
  }

  // The registration requests the gateway received since the last call
  // (the kept requests are cleared).
  static std::size_t Registrations() {
    std::size_t n = 0;
    const Value kept = Gw(R"("clear":true)");
    for (const Value& r : kept["requests"].asArray()) n += r["path"].asString() == "/orvantaregisterasset.html";
    return n;
  }
  // The bodies of the registration requests the gateway received since the
  // last call, as key-value pairs (the kept requests are cleared).
  static std::vector<std::map<std::string, std::string>> RegistrationBodies() {
    std::vector<std::map<std::string, std::string>> out;
    const Value kept = Gw(R"("clear":true)");
    for (const Value& r : kept["requests"].asArray()) {
      if (r["path"].asString() != "/orvantaregisterasset.html") continue;
      std::map<std::string, std::string>& pairs = out.emplace_back();
      const std::string body = r["body"].asString();
      for (std::size_t at = 0; at < body.size();) {
        std::size_t end = body.find("&nxsp", at);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos) pairs[pair.substr(0, eq)] = pair.substr(eq + 1);
        at = end + 5;
      }
    }
    return out;
  }
  // Presses Register as a finger does, then waits for `done`.
  ::testing::AssertionResult Register(const char* what, const std::function<bool()>& done) {
    auto tapped = driver_->tap(Query::id(Id("agreeBtn")));
    if (!tapped) return tapped;
    if (!Until(done)) return ::testing::AssertionFailure() << "timed out waiting for " << what;
    // The answer's hint leaves before the next press.
    driver_->advance(3);
    driver_->settle();
    return ::testing::AssertionSuccess();
  }
  static std::int64_t Counter() {
    return platform::UserDefaults::standard().integerForKey("RegisterAssetCodeErrorKey");
  }
  static std::shared_ptr<HintView> Hint() {
    const auto& host = HintViewCenter::defaultCenter().showView();
    if (!host) return nullptr;
    for (const auto& v : host->subviews()) {
      if (auto hint = std::dynamic_pointer_cast<HintView>(v); hint && !hint->showText().value_or("").empty()) {
        return hint;
      }
    }
    return nullptr;
  }
  static std::string Text(const char* key) { return platform::Bundle::main().localizedString(key); }
  // A wait view of the policy request on screen.
  static bool UpdatingShown() {
    const auto& host = HintViewCenter::defaultCenter().showView();
    if (!host) return false;
    for (const auto& v : host->subviews()) {
      if (auto hint = std::dynamic_pointer_cast<HintView>(v); hint && hint->showText() == Text("COMMON_UPDATING")) {
        return true;
      }
    }
    return false;
  }
  bool AtLogin() const { return nav_->viewControllers().size() == 1; }

  // The agreement pushed by the bound screens onto a login stack, with the
  // bundle configuration's automatic registration.
  void OpenAgreement(const std::optional<std::string>& content, bool registered, std::int64_t autoRegister,
                     const Value& defaults) {
    Open(0, FormJson(kNothingChosen));
    config_->setDefaultAutoRegister(autoRegister);
    nav_->popViewControllerAnimated(false);
    // A push while the pop is still under way is refused.
    ASSERT_TRUE(driver_->settle());
    screen_.reset();
    LoginManager::shareManage().setRegisterInfoFromBind(defaults);
    nav_->pushViewController(loginTimeScreens()->makeDeviceRegisterViewController(content, registered), false);
    agreement_ = std::dynamic_pointer_cast<DeviceRegisterViewController>(nav_->viewControllers().back());
    ASSERT_TRUE(agreement_ != nullptr);
    ASSERT_TRUE(driver_->settle());
    Gw(R"("clear":true)");
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    const Value kept = Gw(R"("clear":true)");
    for (const Value& r : kept["requests"].asArray()) out.push_back(r["path"].asString());
    return out;
  }
  bool Press(const char* id) {
    const bool tapped = static_cast<bool>(driver_->tap(Query::id(std::string("DeviceRegisterViewController.") + id)));
    driver_->settle();
    return tapped;
  }
  // The screen on top of the login stack.
  std::shared_ptr<platform::ui::ViewController> Top() const { return nav_->viewControllers().back(); }

  std::string assetcodeEn_ = "0";
  std::shared_ptr<platform::ui::ViewController> workspace_;
  std::size_t worldThreads_ = 0;
  std::unique_ptr<shell::Config> config_;
  std::optional<platform::testing::Driver> driver_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<BaseNavigationController> nav_;
  std::shared_ptr<DeviceInputViewController> screen_;
  std::shared_ptr<DeviceRegisterViewController> agreement_;
};

const char* const kDefaultOrganisation = R"([{"text":"Default","value":"0"}])";

TEST_F(DeviceInputEngine, TheBundlesAssetTypeChoosesOnOpening) {
  struct Case {
    std::int64_t check;
    bool company;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    Open(c.check, FormJson(kNothingChosen));
    EXPECT_EQ(screen_->singleSelectBtn1()->isSelected(), !c.company);
    EXPECT_EQ(screen_->singleSelectBtn2()->isSelected(), c.company);
    EXPECT_EQ(screen_->model().showPropertyCode, c.company);
    EXPECT_EQ(Shown("propertyField"), c.company);
    EXPECT_TRUE(screen_->canDragBack() == false);
    // An organisation on offer and none chosen: Register starts disabled.
    EXPECT_FALSE(Enabled());
    window_->setHidden(true);
    driver_->settle();
    screen_.reset();
  }
}

TEST_F(DeviceInputEngine, PickersGroupsAndTheRegisterRule) {
  GatewayGroups(R"({"groupId":"g1","groupName":"Phones"},{"groupId":"g2","groupName":"Pads"})");
  Open(0, FormJson(kNothingChosen));
  EXPECT_TRUE(Asked().empty()) << "no organisation in the defaults: nothing fetched";
  EXPECT_FALSE(Enabled());

  // The organisation row opens its picker, which takes its first row and
  // asks the gateway for that organisation's groups.
  ASSERT_TRUE(Tap(0, 0));
  EXPECT_TRUE(screen_->model().showDepartPicker);
  EXPECT_TRUE(Shown("departPicker"));
  EXPECT_EQ(screen_->model().orgValue, "o1");
  ASSERT_TRUE(Until([&] { return screen_->model().showGroup; })) << "the groups of o1";
  EXPECT_EQ(Asked(), (std::vector<std::string>{"o1"}));
  EXPECT_EQ(GroupNames(), (std::vector<std::string>{"Phones", "Pads"}));
  EXPECT_TRUE(Shown("groupSelectV"));
  EXPECT_FALSE(Enabled()) << "a group row with none chosen";
  driver_->advance(1);
  EXPECT_TRUE(Asked().empty()) << "the open picker asks once";

  // Another row of the section switches to the group picker.
  ASSERT_TRUE(Tap(0, 2));
  EXPECT_FALSE(screen_->model().showDepartPicker);
  EXPECT_TRUE(screen_->model().showGroupPicker);
  EXPECT_FALSE(Shown("departPicker"));
  ASSERT_TRUE(Shown("groupPicker"));
  // Its first row is taken at once.
  EXPECT_EQ(screen_->model().assetValue, "g1");
  EXPECT_EQ(screen_->groupSelectV()->valueLabel()->text(), "Phones");
  EXPECT_TRUE(Enabled());
  auto& groupWheel = *screen_->groupPicker()->pickView();
  screen_->groupPicker()->didSelectRow(groupWheel, 1, true);
  EXPECT_EQ(screen_->model().assetValue, "g2");
  EXPECT_TRUE(Enabled());

  // A tap outside the section closes both.
  ASSERT_TRUE(Tap(screen_->model().section(DeviceInputSection::kAssetType), 0));
  EXPECT_FALSE(screen_->model().showGroupPicker);
  EXPECT_FALSE(Shown("groupPicker"));

  // Opened again, the picker takes its first row again: the answer sends
  // the group display back to "Required".
  ASSERT_TRUE(Tap(0, 0));
  ASSERT_TRUE(Until([&] { return screen_->model().assetValue == "-1"; }));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"o1"}));
  // The second organisation: fetched, then cached under its name.
  GatewayGroups(R"({"groupId":"g7","groupName":"Laptops"})");
  auto& orgWheel = *screen_->departPicker()->pickView();
  screen_->departPicker()->didSelectRow(orgWheel, 1, true);
  EXPECT_EQ(screen_->model().orgValue, "o2");
  EXPECT_EQ(screen_->departSelectV()->valueLabel()->text(), "Branch");
  ASSERT_TRUE(Until([&] { return GroupNames() == std::vector<std::string>{"Laptops"}; }));
  EXPECT_EQ(screen_->model().assetValue, "-1");
  EXPECT_EQ(screen_->groupSelectV()->valueLabel()->text(), "Required");
  EXPECT_FALSE(Enabled());

  // Back to the first: its cached groups show at once, the gateway is
  // asked again, and its answer replaces them.
  Asked();
  GatewayGroups(R"({"groupId":"g3","groupName":"Kiosks"})");
  screen_->departPicker()->didSelectRow(orgWheel, 0, true);
  EXPECT_EQ(GroupNames(), (std::vector<std::string>{"Phones", "Pads"})) << "from the cache, at once";
  ASSERT_TRUE(Until([&] { return GroupNames() == std::vector<std::string>{"Kiosks"}; }));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"o1"}));
  ASSERT_TRUE(screen_->model().bufferedGroups("Head office").has_value());
  EXPECT_EQ((*screen_->model().bufferedGroups("Head office"))[0]["text"].asString(), "Kiosks");

  // An organisation without groups hides the row and needs no group.
  Gw(R"("groups":"{\"totalCount\":0,\"data\":[]}")");
  screen_->departPicker()->didSelectRow(orgWheel, 1, true);
  ASSERT_TRUE(Until([&] { return !screen_->model().showGroup; }));
  driver_->settle();
  EXPECT_EQ(screen_->model().assetValue, "0");
  EXPECT_FALSE(Shown("groupSelectV"));
  EXPECT_TRUE(Enabled());

  // The company type needs an asset number.
  const long types = screen_->model().section(DeviceInputSection::kAssetType);
  ASSERT_TRUE(Tap(types, 1));
  EXPECT_TRUE(screen_->singleSelectBtn2()->isSelected());
  ASSERT_TRUE(Shown("propertyField"));
  EXPECT_FALSE(Enabled());
  ASSERT_TRUE(driver_->type(Query::id(Id("propertyField")), "A-100"));
  EXPECT_FALSE(Enabled()) << "checked when editing ends";
  ASSERT_TRUE(screen_->propertyField()->resignFirstResponder());
  EXPECT_TRUE(Enabled());
  // A number set without editing is seen by the check a tap on the chosen
  // type runs 0.2 s later, though the tap changes nothing else.
  screen_->propertyField()->setText("");
  screen_->checkInput();
  EXPECT_FALSE(Enabled());
  screen_->propertyField()->setText("A-101");
  ASSERT_TRUE(
      driver_->selectRow(Query::id(Id("showTableView")), screen_->model().section(DeviceInputSection::kAssetType), 1));
  EXPECT_FALSE(Enabled());
  driver_->advance(0.25);
  EXPECT_TRUE(Enabled());
  EXPECT_TRUE(screen_->model().showPropertyCode);
  // The personal type again: no number needed.
  ASSERT_TRUE(Tap(types, 0));
  driver_->advance(0.25);
  EXPECT_FALSE(Shown("propertyField"));
  EXPECT_EQ(screen_->propertyField()->text(), "A-101") << "kept while hidden";
  EXPECT_TRUE(Enabled());
}

TEST_F(DeviceInputEngine, DefaultsFillTheRowsAndTheLimitsHoldAsTyped) {
  GatewayGroups(R"({"groupId":"g1","groupName":"Phones"})");
  Open(2, FormJson(R"({"assetType":"0","assetNumber":"N-1","assetEmailAddress":"a@example.com",
                       "orgGroup":{"text":"Branch","value":"12"},"assetGroup":{"text":"","value":"0"}})"));
  // The defaults' organisation: its groups fetched, the row still hidden.
  ASSERT_TRUE(Until([&] { return !GroupNames().empty(); }));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"12"}));
  EXPECT_FALSE(screen_->model().showGroup);
  EXPECT_FALSE(screen_->model().assetGroupsDic.has_value());
  EXPECT_EQ(screen_->departSelectV()->valueLabel()->text(), "Branch");
  EXPECT_EQ(screen_->model().orgValue, "12");
  EXPECT_EQ(screen_->propertyField()->text(), "N-1");
  EXPECT_EQ(screen_->mailAddressField()->text(), "a@example.com");
  // A type other than 0 and 1 leaves both marks off and the defaults' type.
  EXPECT_FALSE(screen_->singleSelectBtn1()->isSelected());
  EXPECT_TRUE(screen_->singleSelectBtn2()->isSelected());
  // The company row checks before the number's row is built: disabled
  // until the next check, as the form has always done.
  EXPECT_FALSE(Enabled());
  ASSERT_TRUE(screen_->propertyField()->becomeFirstResponder());
  ASSERT_TRUE(screen_->propertyField()->resignFirstResponder());
  EXPECT_TRUE(Enabled());

  // Typing past 63 keeps 63; a typed emoji at the cut is refused whole.
  const Query field = Query::id(Id("deviceTypeField"));
  ASSERT_TRUE(driver_->type(field, std::string(62, 'j')));
  ASSERT_TRUE(driver_->type(field, "\xF0\x9F\x98\x80"));
  EXPECT_EQ(screen_->deviceTypeField()->text(), std::string(62, 'j'));
  ASSERT_TRUE(driver_->type(field, "kl"));
  EXPECT_EQ(screen_->deviceTypeField()->text(), std::string(62, 'j') + "k");
  ASSERT_TRUE(driver_->deleteBackward());
  EXPECT_EQ(screen_->deviceTypeField()->text(), std::string(62, 'j'));

  // The description's placeholder hides while editing and returns when
  // it is left empty.
  screen_->resignAllFirstRespond();
  driver_->settle();
  const long last = screen_->model().sectionNum - 1;
  auto table = screen_->showTableView();
  table->scrollToRowAtIndexPath({last, 0}, platform::ui::TableViewScrollPosition::kBottom, false);
  driver_->settle();
  EXPECT_FALSE(screen_->remarkPlaceholderLab()->isHidden());
  ASSERT_TRUE(driver_->type(Query::id(Id("remarkTextView")), "x"));
  EXPECT_TRUE(screen_->remarkPlaceholderLab()->isHidden());
  ASSERT_TRUE(driver_->deleteBackward());
  screen_->resignAllFirstRespond();
  EXPECT_FALSE(screen_->remarkPlaceholderLab()->isHidden());
  driver_->settle();
  table->scrollToRowAtIndexPath({last, 0}, platform::ui::TableViewScrollPosition::kBottom, false);
  driver_->settle();
  ASSERT_TRUE(driver_->type(Query::id(Id("remarkTextView")), "kept"));
  screen_->resignAllFirstRespond();
  EXPECT_TRUE(screen_->remarkPlaceholderLab()->isHidden());
}

TEST_F(DeviceInputEngine, WrongAssetCodesCountUntilTheFiftyFirstSubmissionIsRefusedBeforeAnyRequest) {
  assetcodeEn_ = "1";
  Gw(R"("register":{"requestregisterresult":"9"})");
  Open(0, FormJson(kNothingChosen), FormJson(kDefaultOrganisation));
  ASSERT_TRUE(driver_->type(Query::id(Id("assetCode")), "wrong"));
  screen_->resignAllFirstRespond();
  driver_->settle();
  ASSERT_TRUE(Enabled());
  Registrations();
  // Each press counts once and each answer 9 once more.
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(Register("the wrong code's answer", [&] { return Counter() == 2 * i; })) << i;
  }
  EXPECT_EQ(Registrations(), 50u);
  const auto lastWait = screen_->lockView();
  ASSERT_TRUE(driver_->tap(Query::id(Id("agreeBtn"))));
  driver_->settle();
  auto hint = Hint();
  ASSERT_TRUE(hint != nullptr);
  EXPECT_EQ(hint->showText(), Text("REGISTER_WRONG_TIMES_LIMIT"));
  EXPECT_EQ(hint->delayTime(), 2);
  EXPECT_TRUE(screen_->lockView() == lastWait) << "no new wait view: nothing was sent";
  driver_->advance(3);
  EXPECT_EQ(Registrations(), 0u);
  EXPECT_EQ(Counter(), 100);
  EXPECT_TRUE(Enabled()) << "the form stays";
}

TEST_F(DeviceInputEngine, ASuccessClearsTheCounterOnlyWhileACodeIsDemanded) {
  for (const char* demanded : {"0", "1"}) {
    SCOPED_TRACE(demanded);
    assetcodeEn_ = demanded;
    platform::UserDefaults::standard().setInteger("RegisterAssetCodeErrorKey", 40);
    Gw(R"("register":{"requestregisterresult":"2"})");
    Open(0, FormJson(kNothingChosen), FormJson(kDefaultOrganisation));
    if (std::string(demanded) == "1") {
      ASSERT_TRUE(driver_->type(Query::id(Id("assetCode")), "right"));
      screen_->resignAllFirstRespond();
      driver_->settle();
    }
    ASSERT_TRUE(Register("the registration", [&] { return !Enabled(); }));
    EXPECT_EQ(platform::UserDefaults::standard().objectForKey("RegisterAssetCodeErrorKey").isNull(),
              std::string(demanded) == "1");
    if (std::string(demanded) == "0") {
      EXPECT_EQ(Counter(), 40);
    }
    window_->setHidden(true);
    driver_->advance(70);
    driver_->settle();
    screen_.reset();
    // The next registration starts once this one's way on is over, as a
    // user's would.
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered));
  }
}

TEST_F(DeviceInputEngine, EveryAnswerOfTheRealRegistrationLeadsWhereItShould) {
  struct Case {
    const char* reply;  // the registration page's items
    int status;         // its HTTP status
    bool backAtLogin;
    const char* alertKey;  // null: none
    const char* logged;    // the answer's line: its code and its data
  } cases[] = {
      {R"({"requestregisterresult":"1"})", 200, true, nullptr, "success:1 data:{\n    state = 1;\n}"},
      {R"({"requestregisterresult":"11"})", 200, true, "MDM_BEING_SYN_DATA", "success:1 data:{\n    state = 11;\n}"},
      {R"({"requestregisterresult":"14"})", 200, true, "MDM_FAILBIND_NOFUNCTION",
       "success:1 data:{\n    state = 14;\n}"},
      {R"({"requestregisterresult":"3"})", 200, false, nullptr, "success:1 data:{\n    state = 3;\n}"},
      // Failures: offline (state 1) alerts first; the gateway unreachable
      // (state 0) leaves the form as it was.
      {R"({"kickedoff":"1"})", 200, true, "MDM_FAIL_REGISTER_USER_OFFLINE", "success:0 data:{\n    state = 1;\n}"},
      {R"({"requestregisterresult":"2"})", 500, false, nullptr, "success:0 data:{\n    state = 0;\n}"},
  };
  std::vector<std::string> posts;
  auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      "OrvantaLoginCleanPwd", nullptr, [&](const platform::Notification& n) { posts.push_back(n.name); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply + std::string(" ") + std::to_string(c.status));
    posts.clear();
    LoginManager::shareManage().setManualLoginForFailedByCheckBindResult(false);
    Gw(std::string(R"("register":)") + c.reply + R"(,"register_status":)" + std::to_string(c.status));
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered));
    Mavlen_API_GetAccountConfig()->ulAutoLogin = 1;
    Open(0, FormJson(kNothingChosen), FormJson(kDefaultOrganisation));
    Registrations();
    orv::test::LogTail log;
    ASSERT_TRUE(Register("the answer", [&] { return !screen_->lockView() || !screen_->lockView()->superview(); }));
    {
      const std::string text = log.take();
      EXPECT_NE(text.find(std::string("registerWithInfo ") + c.logged), std::string::npos) << text;
    }
    // A refusing gateway is asked again by the engine, once a second until
    // its 60-second deadline; the service and the form add no round of
    // their own. (The main queue's clock moves while a request is on its
    // way, so fewer rounds may fit.)
    const std::size_t sent = Registrations();
    if (c.status == 200) {
      EXPECT_EQ(sent, 1u);
    } else {
      EXPECT_GE(sent, 2u);
      EXPECT_LE(sent, 60u);
    }
    auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
    if (c.alertKey) {
      ASSERT_TRUE(alert != nullptr);
      const auto texts = alert->compareString();
      EXPECT_NE(std::find(texts.begin(), texts.end(), Text(c.alertKey)), texts.end());
      EXPECT_FALSE(AtLogin()) << "the alert first";
      ASSERT_TRUE(driver_->tap(Query::id("BaseAlertView.button[0]").within(alert->view())));
      driver_->advance(1);
      driver_->settle();
    } else {
      EXPECT_TRUE(alert == nullptr);
    }
    EXPECT_EQ(AtLogin(), c.backAtLogin);
    EXPECT_EQ(posts.size(), c.backAtLogin ? 1u : 0u);
    // The registration defaults stay; automatic login is off on the way back.
    EXPECT_EQ(LoginManager::shareManage().registerInfoFromBind()["orgGroup"]["value"], Value("0"));
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered));
    EXPECT_EQ(Mavlen_API_GetAccountConfig()->ulAutoLogin, c.backAtLogin ? 0u : 1u);
    if (!c.backAtLogin) {
      EXPECT_TRUE(Enabled()) << "the form stays";
    }
    window_->setHidden(true);
    driver_->settle();
    screen_.reset();
  }
}

// A gateway of the new generation gets the device's check-in values with
// the registration (posted in its body); a value the managed copy lacks goes
// empty, with a line of its own. An older gateway gets none of them.
TEST_F(DeviceInputEngine, ANewGatewaysRegistrationCarriesTheCheckInValues) {
  struct Case {
    const char* name;
    std::uint32_t newGateway;
    Value managed;
    std::map<std::string, std::string> sent;  // empty: no body at all
    std::vector<const char*> nilLines;
  } cases[] = {
      {"all four held",
       1,
       Value::dict({{"Token", "t1"}, {"UnlockToken", "u1"}, {"Topic", "top"}, {"PushMagic", "pm"}}),
       {{"token", "t1"}, {"unlockToken", "u1"}, {"topic", "top"}, {"pushMagic", "pm"}},
       {}},
      {"two missing",
       1,
       Value::dict({{"Token", "t1"}, {"Topic", "top"}}),
       {{"token", "t1"}, {"unlockToken", ""}, {"topic", "top"}, {"pushMagic", ""}},
       {"unlockToken is nil", "pushMagic is nil"}},
      {"none held",
       1,
       Value(),
       {{"token", ""}, {"unlockToken", ""}, {"topic", ""}, {"pushMagic", ""}},
       {"token is nil", "unlockToken is nil", "topic is nil", "pushMagic is nil"}},
      {"an older gateway", 0, Value::dict({{"Token", "t1"}}), {}, {}},
  };
  const std::uint32_t before = g_stMavlenCTX.ulNewGatewayVersion.load();
  Gw(R"("register":{"requestregisterresult":"3"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& defaults = platform::UserDefaults::standard();
    if (c.managed.isNull()) {
      defaults.removeObjectForKey(shell::kManagedCopyKey);
    } else {
      defaults.setObject(shell::kManagedCopyKey, c.managed);
    }
    g_stMavlenCTX.ulNewGatewayVersion.store(c.newGateway);
    Open(0, FormJson(kNothingChosen), FormJson(kDefaultOrganisation));
    ASSERT_TRUE(driver_->type(Query::id(Id("mailAddressField")), "a@x"));
    screen_->resignAllFirstRespond();
    driver_->settle();
    RegistrationBodies();
    orv::test::LogTail log;
    // The entry line is a main-event line.
    Orvanta_API_SetLoglevel(ORVANTA_LOG_MAIN_EVENT);
    ASSERT_TRUE(Register("the answer", [&] { return !screen_->lockView() || !screen_->lockView()->superview(); }));
    const auto bodies = RegistrationBodies();
    ASSERT_EQ(bodies.size(), 1u);
    const std::string text = log.take();
    if (c.sent.empty()) {
      EXPECT_TRUE(bodies[0].empty()) << "a query only";
      EXPECT_EQ(text.find("Orvanta_IsNewGatewayVersion enter"), std::string::npos);
    } else {
      for (const auto& [key, value] : c.sent) {
        ASSERT_TRUE(bodies[0].count(key)) << key;
        EXPECT_EQ(bodies[0].at(key), value) << key;
      }
      // The form's own entries travel beside them.
      EXPECT_EQ(bodies[0].count("assetEmailAddress") ? bodies[0].at("assetEmailAddress") : "<none>", "a@x");
      EXPECT_NE(text.find("Orvanta_IsNewGatewayVersion enter"), std::string::npos) << text;
    }
    for (const char* line : {"token is nil", "unlockToken is nil", "topic is nil", "pushMagic is nil"}) {
      const bool want = std::find_if(c.nilLines.begin(), c.nilLines.end(),
                                     [&](const char* l) { return std::string(l) == line; }) != c.nilLines.end();
      // The lines end the log's entries: ": token is nil" is not in ": unlockToken is nil".
      EXPECT_EQ(text.find(std::string(": ") + line) != std::string::npos, want) << line << "\n" << text;
    }
    window_->setHidden(true);
    driver_->settle();
    screen_.reset();
  }
  g_stMavlenCTX.ulNewGatewayVersion.store(before);
  platform::UserDefaults::standard().removeObjectForKey(shell::kManagedCopyKey);
}

TEST_F(DeviceInputEngine, ATypedPairSeparatorIsRefusedBeforeTheEngineAndTheFormStays) {
  Open(0, FormJson(kNothingChosen), FormJson(kDefaultOrganisation));
  // Would add an asset type of its own to the engine's request.
  ASSERT_TRUE(driver_->type(Query::id(Id("mailAddressField")), "a@x&nxspassetType=0"));
  screen_->resignAllFirstRespond();
  driver_->settle();
  Registrations();
  ASSERT_TRUE(Register("the refusal", [&] {
    auto hint = Hint();
    return hint && hint->showText() == Text("MDM_FAILURE_ASSETSREGISTERED");
  }));
  EXPECT_EQ(Registrations(), 0u);
  EXPECT_FALSE(AtLogin());
  EXPECT_TRUE(Enabled()) << "the form stays with its entries";
  EXPECT_EQ(screen_->mailAddressField()->text(), "a@x&nxspassetType=0");
}

TEST_F(DeviceInputEngine, TheAgreementWrittenIsTheTextHeldWhenTheRegistrationSucceeded) {
  std::vector<std::function<void()>> held;
  DeviceInputViewController::setPrivacyWriteQueue([&](std::function<void()> task) { held.push_back(std::move(task)); });
  const std::string path = platform::Sandbox::current().home() + "/Documents/Orvanta/PrivacyText";
  // The product's folder, as the start-up's log service leaves it.
  ASSERT_TRUE(platform::Sandbox::makeFolders(platform::Sandbox::current().documents() + "/Orvanta"));
  LoginManager& m = LoginManager::shareManage();
  m.setPrivacyNoticeStr(std::string("Terms & conditions: 100% yours #1 [ok]\n\xE5\x8D\x8F\xE8\xAE\xAE"));
  Gw(R"("register":{"requestregisterresult":"2"})");
  Open(0, FormJson(kNothingChosen), FormJson(kDefaultOrganisation));
  ASSERT_TRUE(Register("the registration", [&] { return !Enabled(); }));
  ASSERT_EQ(held.size(), 1u);
  // Replaced before the background task runs: the earlier text is written.
  m.setPrivacyNoticeStr(std::string("a later text"));
  held.front()();
  std::string stored;
  ASSERT_TRUE(fsmtest::StoreRead(path, &stored));
  EXPECT_EQ(stored, "Terms%20&%20conditions:%20100%25%20yours%20%231%20%5Bok%5D%0A%E5%8D%8F%E8%AE%AE");
  EXPECT_EQ(stored, platform::percentEscape("Terms & conditions: 100% yours #1 [ok]\n\xE5\x8D\x8F\xE8\xAE\xAE",
                                            platform::UrlCharset::kQuery));

  // An empty text writes no file.
  held.clear();
  ASSERT_EQ(::unlink(fsmtest::DiskPath(path).c_str()), 0);
  m.setPrivacyNoticeStr(std::string());
  screen_->writePrivacyStrToFile();
  ASSERT_EQ(held.size(), 1u);
  held.front()();
  EXPECT_FALSE(fsmtest::StoreRead(path, &stored));

  // The store facade writes every UTF-8 byte of a text, not one per UTF-16
  // unit; a file it cannot open is only logged.
  const std::string wide = "Vertr\xC3\xA4ge \xE5\x8D\x8F\xE8\xAE\xAE \xF0\x9F\x93\x84";
  shell::FileDataManager::sharedInstance().writeToFileWithPath(path, wide);
  ASSERT_TRUE(fsmtest::StoreRead(path, &stored));
  EXPECT_EQ(stored, wide);
  const std::string nowhere = platform::Sandbox::current().documents() + "/Missing/PrivacyText";
  shell::FileDataManager::sharedInstance().writeToFileWithPath(nowhere, wide);
  EXPECT_FALSE(fsmtest::StoreRead(nowhere, &stored));
}

// The core signed in at the test gateway: a registration's policy is the one
// the core fetches from the gateway's policy page.
class WayOnEngine : public DeviceInputEngine {
 protected:
  WayOnEngine() { signIn_ = true; }
  void TearDown() override {
    regs_.clear();
    DeviceInputEngine::TearDown();
  }

  // Records the names of these notices, in order, while the test runs.
  void Hear(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      regs_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const platform::Notification& n) { heard_.push_back(n.name); }));
    }
  }

  std::vector<std::string> heard_;
  std::vector<platform::Registration> regs_;
};

TEST_F(WayOnEngine, ARegistrationGoesOnThroughTheFetchedPolicyToThePageItsSafeCheckModeChooses) {
  // What the screens hear, in order: the answers of the core's requests and
  // the workspace's version check.
  Hear({"mavlen/mavlen_getGateWay", "mavlen/mavlen_getGateWayPolicy", "mdm/mdm_waitNavigationInfo", "checkVersion"});
  // The policy's wait view, shown before the policy's answer arrives (the
  // hint's lines are main-event lines).
  orv::test::LogTail log;
  Orvanta_API_SetLoglevel(ORVANTA_LOG_MAIN_EVENT);
  const std::string updatingShown = "title:" + Text("COMMON_UPDATING");
  bool updatingBeforePolicy = false;
  std::string logged;
  regs_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      "mavlen/mavlen_getGateWayPolicy", nullptr, [&](const platform::Notification&) {
        logged += log.take();
        updatingBeforePolicy = logged.find(updatingShown) != std::string::npos;
      }));
  // The agreement text, written through the encrypted store on the
  // background queue into the product's folder (as the start-up's log
  // service leaves it).
  const std::string path = platform::Sandbox::current().home() + "/Documents/Orvanta/PrivacyText";
  ASSERT_TRUE(platform::Sandbox::makeFolders(platform::Sandbox::current().documents() + "/Orvanta"));
  const std::string terms = "Terms & conditions: 100% yours #1 [ok]";
  LoginManager::shareManage().setPrivacyNoticeStr(terms);
  const std::vector<std::string> withWait = {"mavlen/mavlen_getGateWay", "mavlen/mavlen_getGateWayPolicy",
                                             "mdm/mdm_waitNavigationInfo", "checkVersion"};
  // Asked for by another application: no navigation wait, and the access
  // check the policy demands comes first.
  const std::vector<std::string> withoutWait = {"mavlen/mavlen_getGateWay", "mavlen/mavlen_getGateWayPolicy"};
  struct Case {
    const char* state;  // the registration's answer
    const char* safecheckmode;
    const std::vector<std::string>& heard;  // once the page is shown
    bool safetyCheck;                       // else the workspace
    bool unreadablePassword;                // the settings reload fails on it
  } cases[] = {
      {"2", "1", withWait, false, false},
      {"16", "1", withWait, false, false},
      {"2", "0", withoutWait, true, false},
      {"16", "0", withoutWait, true, false},
      // A failed settings reload is logged and the way on goes on.
      {"2", "1", withWait, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("state ") + c.state + ", safe-check mode " + c.safecheckmode +
                 (c.unreadablePassword ? ", unreadable password" : ""));
    if (c.unreadablePassword) {
      // The stored account's password is not sealed by the store's key:
      // the settings request cannot show it and fails.
      MAVLEN_ACCOUNT_CFG_S account{};
      std::snprintf(account.acUserName, sizeof account.acUserName, "%s", Mavlen_API_GetAccountConfig()->acUserName);
      std::string unsealed = "not-a-sealed-password";
      account.pcPassword = unsealed.data();
      ASSERT_EQ(Mavlen_API_SetAccountConfig(&account), 0u);
    }
    std::filesystem::remove(fsmtest::DiskPath(path));
    ServePolicy(Policy(c.safecheckmode));
    Gw(std::string(R"("register":{"requestregisterresult":")") + c.state + R"("})");
    log.take();
    logged.clear();
    updatingBeforePolicy = false;
    heard_.clear();
    PolicyFetches();
    workspace_ = std::make_shared<platform::ui::ViewController>();
    Open(0, FormJson(kNothingChosen), FormJson(kDefaultOrganisation));
    ASSERT_TRUE(Register("the registration", [&] { return !Enabled(); }));
    if (c.safetyCheck) {
      ASSERT_TRUE(Until([&] { return std::dynamic_pointer_cast<SafetyCheckViewController>(Top()) != nullptr; }))
          << ::testing::PrintToString(heard_);
      EXPECT_TRUE(workspace_->presentedViewController() == nav_) << "the login stack stays";
    } else {
      ASSERT_TRUE(Until([&] { return workspace_->presentedViewController() == nullptr; }))
          << ::testing::PrintToString(heard_);
      EXPECT_TRUE(Top() == screen_) << "nothing pushed";
    }
    EXPECT_EQ(heard_, c.heard);
    EXPECT_EQ(PolicyFetches(), 1u) << "the core fetched the policy from its page";
    EXPECT_EQ(LoginSetting::shareManage().getSafeCheckMode(), c.safecheckmode) << "taken from the fetched policy";
    EXPECT_TRUE(updatingBeforePolicy);
    EXPECT_FALSE(UpdatingShown()) << "gone with the policy's answer";
    logged += log.take();
    EXPECT_EQ(logged.find("SCENEMANAGER_ONSTART") != std::string::npos, c.unreadablePassword);
    std::string stored;
    EXPECT_TRUE(Until([&] { return fsmtest::StoreRead(path, &stored); })) << "the agreement file";
    EXPECT_EQ(stored, "Terms%20&%20conditions:%20100%25%20yours%20%231%20%5Bok%5D");
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered))
        << ::testing::PrintToString(platform::NotificationCenter::defaultCenter().liveRegistrations());
    window_->setHidden(true);
    driver_->settle();
    screen_.reset();
  }
}

TEST_F(WayOnEngine, AgreeingWhenRegisteredAcceptsTheBindingThroughTheEngineAndGoesOnThroughTheFetchedPolicy) {
  ServePolicy(Policy("1"));
  workspace_ = std::make_shared<platform::ui::ViewController>();
  OpenAgreement(std::string("Our terms"), true, 0, FormJson(kNothingChosen));
  EXPECT_EQ(agreement_->textView()->text(), "Our terms");
  LoginManager::shareManage().setIsBind(false);
  Hear({"mdm/mdmcheckbindaccede", "mavlen/mavlen_getGateWayPolicy", "mdm/mdm_waitNavigationInfo", "checkVersion"});
  PolicyFetches();
  ASSERT_TRUE(Press("agreeBtn"));
  EXPECT_TRUE(LoginManager::shareManage().isBind());
  ASSERT_TRUE(agreement_->lockView() != nullptr);
  EXPECT_EQ(agreement_->lockView()->showText(), Text("LOGIN_LOG_ORVANTA"));
  ASSERT_TRUE(Until([&] { return workspace_->presentedViewController() == nullptr; }))
      << ::testing::PrintToString(heard_);
  EXPECT_TRUE(Top() == agreement_) << "nothing pushed";
  EXPECT_FALSE(agreement_->lockView()->superview()) << "gone with the policy's answer";
  EXPECT_EQ(PolicyFetches(), 1u) << "the core fetched the policy from its page";
  // The engine answered the acceptance and told the gateway of it; nothing
  // was registered.
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered));
  EXPECT_NE(std::find(heard_.begin(), heard_.end(), "mdm/mdmcheckbindaccede"), heard_.end());
  std::vector<std::string> rest;
  for (const std::string& n : heard_) {
    if (n != "mdm/mdmcheckbindaccede") rest.push_back(n);
  }
  EXPECT_EQ(rest,
            (std::vector<std::string>{"mavlen/mavlen_getGateWayPolicy", "mdm/mdm_waitNavigationInfo", "checkVersion"}));
  const auto paths = Paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/Updateagreement.html"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/orvantaregisterasset.html"), 0);
}

TEST_F(WayOnEngine, AnAutomaticRegistrationGoesOnThroughTheFetchedPolicy) {
  Hear({"mavlen/mavlen_getGateWayPolicy", "mdm/mdm_waitNavigationInfo", "checkVersion"});
  struct Case {
    const char* state;
    const char* safecheckmode;
    bool safetyCheck;
  } cases[] = {{"2", "1", false}, {"16", "1", false}, {"16", "0", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("state ") + c.state + ", safe-check mode " + c.safecheckmode);
    ServePolicy(Policy(c.safecheckmode));
    Gw(std::string(R"("register":{"requestregisterresult":")") + c.state + R"("})");
    workspace_ = std::make_shared<platform::ui::ViewController>();
    OpenAgreement(std::nullopt, false, 1, FormJson(kNothingChosen));
    heard_.clear();
    PolicyFetches();
    ASSERT_TRUE(Press("agreeBtn"));
    if (c.safetyCheck) {
      ASSERT_TRUE(Until([&] { return std::dynamic_pointer_cast<SafetyCheckViewController>(Top()) != nullptr; }))
          << ::testing::PrintToString(heard_);
      EXPECT_EQ(heard_, (std::vector<std::string>{"mavlen/mavlen_getGateWayPolicy"}));
    } else {
      ASSERT_TRUE(Until([&] { return workspace_->presentedViewController() == nullptr; }))
          << ::testing::PrintToString(heard_);
      EXPECT_TRUE(Top() == agreement_) << "nothing pushed";
      EXPECT_EQ(heard_, (std::vector<std::string>{"mavlen/mavlen_getGateWayPolicy", "mdm/mdm_waitNavigationInfo",
                                                  "checkVersion"}));
    }
    EXPECT_EQ(PolicyFetches(), 1u) << "the core fetched the policy from its page";
    EXPECT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered));
    window_->setHidden(true);
    driver_->advance(70);
    driver_->settle();
    agreement_.reset();
  }
}

TEST_F(DeviceInputEngine, TheAgreementShowsItsTextAndDisagreeingAsksFirst) {
  OpenAgreement(std::string(), false, 0, FormJson(kNothingChosen));
  EXPECT_EQ(agreement_->textView()->text(), Text("MDM_REGISTRATION_AGREEMENT"));
  EXPECT_FALSE(agreement_->canDragBack());
  std::vector<std::string> posts;
  auto reg = platform::NotificationCenter::defaultCenter().addObserver(
      "OrvantaLoginCleanPwd", nullptr, [&](const platform::Notification& n) { posts.push_back(n.name); });

  ASSERT_TRUE(Press("disagreeBtn"));
  auto alert = BaseAlertViewCenter::defaultCenter().currentAlert();
  ASSERT_TRUE(alert != nullptr);
  EXPECT_EQ(alert->compareString(), (std::vector<std::string>{Text("COMMON_HINT"), Text("MDM_AGREEORNOT_INFO"),
                                                              Text("COMMON_CANCEL"), Text("COMMON_CONFIRM")}));
  ASSERT_TRUE(driver_->tap(Query::id("BaseAlertView.button[0]").within(alert->view())));
  driver_->advance(1);
  driver_->settle();
  EXPECT_TRUE(Top() == agreement_) << "cancel leaves the agreement";
  EXPECT_TRUE(posts.empty());
  // Both buttons still answer: Agree leads to the form.
  ASSERT_TRUE(Press("agreeBtn"));
  ASSERT_TRUE(std::dynamic_pointer_cast<DeviceInputViewController>(Top()) != nullptr);
  nav_->popViewControllerAnimated(false);
  driver_->settle();
  ASSERT_TRUE(Press("disagreeBtn"));
  alert = BaseAlertViewCenter::defaultCenter().currentAlert();
  ASSERT_TRUE(alert != nullptr);
  ASSERT_TRUE(driver_->tap(Query::id("BaseAlertView.button[1]").within(alert->view())));
  driver_->advance(1);
  driver_->settle();
  EXPECT_TRUE(AtLogin()) << "one pop back to the login screen";
  EXPECT_EQ(posts.size(), 1u);
  EXPECT_TRUE(LoginManager::shareManage().registerInfoFromBind().isNull());
}

TEST_F(DeviceInputEngine, AgreeingAsksForGroupsOnlyForARealOrganisation) {
  // The form, once pushed, asks for the groups of a preset organisation
  // other than "0" itself: the agreement's own request is the one more.
  struct Case {
    const char* orgGroup;
    int groupsStatus;
    bool asked;
    int formAsks;
  } cases[] = {
      {R"({"text":"Head office","value":"0"})", 200, false, 0},
      {R"({"text":"Head office","value":"1"})", 200, false, 1},
      {R"({"value":"12"})", 200, false, 1},
      {R"({"text":"","value":"12"})", 200, false, 1},
      {R"({"text":"Branch","value":"12"})", 200, true, 1},
      {R"({"text":"Branch","value":"12"})", 500, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.orgGroup) + " " + std::to_string(c.groupsStatus));
    OpenAgreement(std::nullopt, false, 0, FormJson(std::string(R"({"assetType":"1","orgGroup":)") + c.orgGroup + "}"));
    Gw(R"("groups_status":)" + std::to_string(c.groupsStatus));
    ASSERT_TRUE(Press("agreeBtn"));
    // The form follows, at once or once the groups' answer (even a failed one) came.
    ASSERT_TRUE(Until([&] { return std::dynamic_pointer_cast<DeviceInputViewController>(Top()) != nullptr; }));
    ASSERT_TRUE(Until([] { return shell::parkedBlockCount() == 0; })) << "the form's own groups answer";
    const auto paths = Paths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), kGroupsPage), (c.asked ? 1 : 0) + c.formAsks);
    Gw(R"("groups_status":200)");
    window_->setHidden(true);
    driver_->settle();
    agreement_.reset();
  }
}

TEST_F(DeviceInputEngine, AutomaticRegistrationLeadsOnByTheEnginesAnswer) {
  struct Case {
    const char* reply;  // the registration page's items
    bool backAtLogin;
    bool policy;
    const char* alertKey;
  } cases[] = {
      {R"({"requestregisterresult":"1"})", true, false, nullptr},
      {R"({"requestregisterresult":"2"})", false, true, nullptr},
      {R"({"requestregisterresult":"16"})", false, true, nullptr},
      {R"({"requestregisterresult":"9"})", false, false, nullptr},
      {R"({"requestregisterresult":"11"})", true, false, "MDM_BEING_SYN_DATA"},
      {R"({"kickedoff":"1"})", true, false, "MDM_FAIL_REGISTER_USER_OFFLINE"},
  };
  MAVLEN_ACCOUNT_CFG_S* account = Mavlen_API_GetAccountConfig();
  ASSERT_TRUE(account != nullptr);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    OpenAgreement(std::nullopt, false, 1, FormJson(kNothingChosen));
    // The answer waits at the gateway until the registration's wait is read:
    // a quick answer would otherwise replace it while the press settles.
    const std::string gate = "register-" + std::to_string(++round);
    Gw(std::string(R"("register_gate":")") + gate + R"(","register":)" + c.reply);
    // The core's account record is its poll thread's while a request runs.
    ASSERT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered));
    account->ulAutoLogin = 1;
    ASSERT_TRUE(Press("agreeBtn"));
    ASSERT_TRUE(agreement_->lockView() != nullptr);
    EXPECT_EQ(agreement_->lockView()->showText(), Text("MDM_ASSETS_IN_REGISTERED"));
    const auto registering = agreement_->lockView();
    ASSERT_TRUE(gw_->ReleasePage(gate));
    std::vector<std::string> seen;
    ASSERT_TRUE(Until([&] {
      for (const std::string& p : Paths()) seen.push_back(p);
      return std::count(seen.begin(), seen.end(), "/orvantaregisterasset.html") == 1 && !registering->superview();
    })) << "the registration's answer";
    driver_->settle();
    const Value number = LoginManager::shareManage().registerInfoFromBind()["assetNumber"];
    if (c.backAtLogin && !c.alertKey) {
      EXPECT_TRUE(number.isNull()) << "back at login without the defaults";
    } else {
      EXPECT_EQ(number, Value("BYOD")) << "the automatic defaults were set";
    }
    if (auto alert = BaseAlertViewCenter::defaultCenter().currentAlert()) {
      ASSERT_TRUE(c.alertKey != nullptr);
      const auto texts = alert->compareString();
      EXPECT_NE(std::find(texts.begin(), texts.end(), Text(c.alertKey)), texts.end());
      EXPECT_TRUE(Top() == agreement_) << "the alert first";
      ASSERT_TRUE(driver_->tap(Query::id("BaseAlertView.button[0]").within(alert->view())));
      driver_->advance(1);
      driver_->settle();
    } else {
      EXPECT_TRUE(c.alertKey == nullptr);
    }
    if (c.policy) {
      // The policy's own answer leads on from here.
      EXPECT_EQ(agreement_->lockView()->showText(), Text("LOGIN_LOG_ORVANTA"));
    } else {
      EXPECT_EQ(AtLogin(), c.backAtLogin);
      EXPECT_TRUE(agreement_->lockView() == registering) << "no policy wait";
      // Back at login, the core has automatic login switched off.
      ASSERT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered));
      EXPECT_EQ(account->ulAutoLogin, c.backAtLogin ? 0u : 1u);
    }
    window_->setHidden(true);
    driver_->advance(70);
    driver_->settle();
    agreement_.reset();
  }

  // A preset organisation's groups are asked for first; a failed answer
  // still registers.
  Gw(R"("register_gate":null,"groups_status":500,"register":{"requestregisterresult":"9"})");
  OpenAgreement(std::nullopt, false, 1, FormJson(R"({"assetType":"1","orgGroup":{"text":"Branch","value":"12"}})"));
  ASSERT_TRUE(Press("agreeBtn"));
  {
    std::vector<std::string> seen;
    ASSERT_TRUE(Until([&] {
      for (const std::string& p : Paths()) seen.push_back(p);
      return std::count(seen.begin(), seen.end(), "/orvantaregisterasset.html") == 1;
    })) << "the registration after the failed groups' answer";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kGroupsPage), 1);
    EXPECT_TRUE(Top() == agreement_) << "registered from the agreement, no form";
  }
  ASSERT_TRUE(orv::test::UiObserver::PumpUntil(orv::test::UiObserver::RequestsAnswered));
  Gw(R"("groups_status":200)");
  window_->setHidden(true);
  driver_->advance(70);
  driver_->settle();
  agreement_.reset();

  // An asset code demanded: the form, where it can be typed.
  assetcodeEn_ = "1";
  OpenAgreement(std::nullopt, false, 1, FormJson(kNothingChosen));
  ASSERT_TRUE(Press("agreeBtn"));
  EXPECT_TRUE(std::dynamic_pointer_cast<DeviceInputViewController>(Top()) != nullptr);
  EXPECT_FALSE(agreement_->lockView());
}

}  // namespace
}  // namespace orv::app
