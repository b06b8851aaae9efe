// The registration form through the driver over the real login service,
// bridge, dispatcher and the engine's asset-group handler, with the test
// gateway serving each organisation's groups: the asset type on opening,
// the pickers, the group lists and their cache, the register button's
// rule after each step, the limits as typed and the description's
// placeholder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_navigation_controller.h"
#include "app/login/login_manager.h"
#include "app/login/ports.h"
#include "app/logintime/device_input_view_controller.h"
#include "app/logintime/logintime_ports.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "mdm/support/world.h"
#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/testing/driver.h"
#include "platform/ui/window.h"
#include "support/wait.h"

namespace orv::app {
namespace {

using platform::Value;
using platform::testing::Query;
using namespace std::chrono_literals;

const char* const kGroupsPage = "/mdm/u7/s9/Mdm/getOrgAssetGroupNumbers.html";

std::string Id(const char* field) { return std::string("DeviceInputViewController.") + field; }

Value FormJson(const std::string& text) {
  auto v = platform::readJson(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

class DeviceInputEngine : public mdmtest::MdmWorld {
 protected:
  void SetUp() override {
    MdmWorld::SetUp();
    if (HasFatalFailure()) return;
    const std::string bundle = rt_.root() + "/bundle";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/resources/app", bundle,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    driver_.emplace();
    shell::ports::resetAll();
    bindLoginTimePorts();
    Gw(R"("clear":true)");
  }

  void TearDown() override {
    if (driver_) driver_->advance(5);
    screen_.reset();
    if (window_) window_->setHidden(true);
    if (driver_) driver_->settle();
    window_.reset();
    shell::ports::resetAll();
    bindLoginTimeScreens(nullptr);
    shell::IOSSupport::useConfig(nullptr);
    config_.reset();
    driver_.reset();
    MdmWorld::TearDown();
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
    m.setAssetcodeEn(std::string("0"));
    m.setRegisterInfoFromBind(defaults);
    window_ = platform::ui::make<platform::ui::Window>();
    auto nav = std::make_shared<BaseNavigationController>(std::make_shared<platform::ui::ViewController>());
    window_->setRootViewController(nav);
    window_->makeKeyAndVisible();
    nav->pushViewController(loginTimeScreens()->makeDeviceInputViewController(), false);
    screen_ = std::dynamic_pointer_cast<DeviceInputViewController>(nav->viewControllers().back());
    ASSERT_TRUE(screen_ != nullptr);
    ASSERT_TRUE(driver_->settle());
  }

  // Runs the main queue on the clock until pred() holds (the gateway's
  // answer comes from a worker).
  bool Until(const std::function<bool()>& pred) {
    return orv::test::Eventually(
        [&] {
          platform::MainQueue::shared().advance(50ms);
          return pred();
        },
        20s, 1ms);
  }
  bool Shown(const char* field) { return driver_->find(Query::id(Id(field))) != nullptr; }
  bool Tap(long section, long row) {
    const bool tapped = static_cast<bool>(driver_->selectRow(Query::id(Id("showTableView")), section, row));
    driver_->settle();
    return tapped;
  }
  bool Enabled() { return screen_->agreeBtn()->isEnabled(); }
  std::vector<std::string> GroupNames() { return screen_->model().groupPickerData.value_or(std::vector<std::string>{}); }

  std::unique_ptr<shell::Config> config_;
  std::optional<platform::testing::Driver> driver_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<DeviceInputViewController> screen_;
};

const char* const kNothingChosen =
    R"({"assetType":"1","orgGroup":{"text":"","value":"0"},"assetGroup":{"text":"","value":"0"}})";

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
  ASSERT_TRUE(driver_->selectRow(Query::id(Id("showTableView")), screen_->model().section(DeviceInputSection::kAssetType), 1));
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

}  // namespace
}  // namespace orv::app
