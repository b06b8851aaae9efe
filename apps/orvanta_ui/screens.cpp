// Each screen is put together as its golden test puts it together, over a
// key window, with the kit's and the login's own classes and the shipped
// resources; the shell's ports stay at their recording defaults.
#include "screens.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "app/kit/base_action_sheet.h"
#include "app/kit/base_alert_view.h"
#include "app/kit/base_controls.h"
#include "app/kit/base_navigation_controller.h"
#include "app/kit/base_screens.h"
#include "app/kit/base_side_view_controller.h"
#include "app/kit/context_menu_cell.h"
#include "app/kit/context_menu_table.h"
#include "app/kit/empty_alert_view.h"
#include "app/kit/hint_view.h"
#include "app/kit/orvanta_popover_view_controller.h"
#include "app/kit/ov_popover.h"
#include "app/kit/picker_view.h"
#include "app/kit/popover_controller.h"
#include "app/kit/pull_to_refresh_view.h"
#include "app/kit/style.h"
#include "app/kit/view_pager.h"
#include "app/login/login_manager.h"
#include "app/login/login_view_controller.h"
#include "app/login/multiple_factor_view_controller.h"
#include "app/login/safety_check_cell.h"
#include "sdk/ui/safe_keyboard.h"
#include "sdk/ui/sec_text_field.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/plist.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"
#include "platform/user_defaults.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_controller.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace viewer {
namespace {

namespace app = orv::app;
namespace ui = orv::platform::ui;
using orv::platform::Idiom;
using orv::platform::Value;

// What a screen keeps alive while it is shown.
struct Stage {
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> root;
  // Owners without a common type: a shared_ptr<void> still destroys the object as the type it was
  // made with, so controllers, sheets and views can share one list.
  std::vector<std::shared_ptr<void>> held;
  // Owned here because the screens and IOSSupport are given only the raw pointer, so it has to
  // live as long as they may use it.
  std::unique_ptr<app::shell::Config> config;
  // The body runs before the members are destroyed, so the global configuration pointer is cleared
  // while `config` still exists. Resetting the ports also lets go of the login service that Login
  // binds. Both are process-wide state, so let go of one stage before opening the next, or the old
  // one's end undoes what the new one has set.
  ~Stage() {
    app::shell::IOSSupport::useConfig(nullptr);
    app::shell::ports::resetAll();
    if (window) window->setHidden(true);
  }
  // The view of the first root controller, also after a builder has given the window another one.
  // Builders that do so draw in their own controller and not here.
  ui::View& host() { return *root->view(); }
  // Hands the same pointer back, so that a builder can make an object, hold it and call it in one
  // expression.
  template <class T>
  std::shared_ptr<T> keep(std::shared_ptr<T> p) {
    held.push_back(p);
    return p;
  }
  // A view placed at the top left of a white page.
  void place(const std::shared_ptr<ui::View>& v, ui::Point at = {0, 20}) {
    host().setBackgroundColor(ui::Color::white());
    // Only the origin changes. An empty-view made with {0, 0, 320, 300} ends up at {0, 20, 320,
    // 300}.
    v->setFrame({at, v->frame().size});
    host().addSubview(v);
  }
};

// The builders call this when a screen is opened, not when the table is made, so the texts are
// looked up in the bundle of the moment.
std::string L(const char* key) { return orv::platform::Bundle::main().localizedString(key); }

// The tabs of the pager's golden: a label per tab, a page per tab.
struct PagerTabs : app::ViewPagerDataSource {
  // Title and label width. The index into this list is also the number on the page, so tab 1 is
  // "Office", 60 wide, and its page reads "Page 1".
  std::vector<std::pair<std::string, double>> tabs{{"Featured", 110}, {"Office", 60}, {"Travel", 60}, {"Tools", 50}};
  unsigned numberOfTabsForViewPager(app::ViewPagerController&) override { return static_cast<unsigned>(tabs.size()); }
  std::shared_ptr<ui::View> viewForTabAtIndex(app::ViewPagerController&, unsigned i) override {
    auto label = ui::make<ui::Label>(ui::Rect{0, 0, tabs[i].second, 30});
    label->setText(tabs[i].first);
    return label;
  }
  // Tells the pager that the method below is implemented.
  bool answersContentViewController() const override { return true; }
  std::shared_ptr<ui::ViewController> contentViewControllerForTabAtIndex(app::ViewPagerController&, unsigned i) override {
    auto page = std::make_shared<ui::ViewController>();
    auto text = ui::make<ui::Label>(ui::Rect{20, 20, 200, 30});
    text->setText("Page " + std::to_string(i));
    page->view()->addSubview(text);
    return page;
  }
};

std::shared_ptr<app::BaseViewController> Titled(const std::string& title) {
  auto screen = std::make_shared<app::BaseViewController>();
  screen->setTitle(title);
  return screen;
}

// The alert is not put in the stage's `held`: this pointer to it goes when the call returns.
void Alert(Stage&, std::shared_ptr<app::BaseAlertView> alert) { alert->show(); }

// Depth first, the view itself before its subviews, so of several views with the same identifier
// the first in that order is returned. A null view gives null, which spares callers a check of
// their own.
std::shared_ptr<ui::View> FindById(const std::shared_ptr<ui::View>& view, const std::string& id) {
  if (!view) return nullptr;
  if (view->identifier() == id) return view;
  for (const auto& sub : view->subviews()) {
    if (auto found = FindById(sub, id)) return found;
  }
  return nullptr;
}

// A login service whose gateway is set, so the login screen stays up
// instead of opening the gateway settings.
class GatewaySet : public app::shell::ports::LoginFlow {
 public:
  // Only the gateway address gets an answer of its own; for other keys the caller's default comes
  // back unchanged.
  Value getSettingWithKey(const std::string& key, const Value& defaultValue) override {
    return key == "internetAddress" ? Value("gw.example") : defaultValue;
  }
};

// The login screen with a configuration of its own beside the bundle.
void Login(Stage& s, const Value::Dict& settings) {
  // Bound before the screen is made, so that the screen finds a gateway set from its first
  // question on.
  app::shell::ports::bindLoginFlow(std::make_shared<GatewaySet>());
  // A folder next to the bundle keeps the bundle's own files as they were copied. It is used again
  // by the next login screen, which is why the plist is written over and the colours are copied
  // with overwrite_existing: without that option a second copy would throw.
  const std::string dir = orv::platform::Sandbox::current().bundle() + "/../login-config";
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Config is made over the folder.
  std::ofstream(dir + "/config.plist", std::ios::binary) << *orv::platform::writeXmlPlist(Value(settings));
  std::filesystem::copy_file(orv::platform::Sandbox::current().bundle() + "/colors.config", dir + "/colors.config",
                             std::filesystem::copy_options::overwrite_existing);
  s.config = std::make_unique<app::shell::Config>(dir);
  auto screen = app::LoginViewController::getLoginViewController();
  screen->useConfig(s.config.get());
  screen->setContent(std::string("terms"));
  screen->setIsRegistered(true);
  auto nav = std::make_shared<app::BaseNavigationController>(screen);
  // Takes the place of the stage's root controller in the window. From here on `s.root` is alive
  // but no longer the window's root, so a builder that calls Login must not go on to use host() or
  // place().
  s.window->setRootViewController(nav);
  s.keep(nav);
  screen->userAccountField()->setText("alice");
}

// Login comes first so that the reply finds the login screen in place. The reply is nested: `ret`
// at the top, and the error code, as a string, inside `outputdata`.
void FirstLoginAlert(Stage& s) {
  Login(s, {});
  app::LoginManager::shareManage().onLoginManagerCallback(orv::platform::Notification{
      app::kLoginTag, nullptr, Value::dict({{"ret", "0"}, {"outputdata", Value::dict({{"errorCode", "-20503"}})}})});
}

// The SDK's bundle (the secure keyboard's key images and texts) beside the app's.
void AddSdkBundle() {
  // The source is the build's resource folder, not the one passed to openScreen. A failed copy is
  // ignored, as `ec` is not looked at, and skip_existing leaves the files of an earlier run alone,
  // so the call can be repeated.
  const std::string to = orv::platform::Bundle::main().bundlePath() + "/orvantasdkBundle.bundle";
  std::error_code ec;
  std::filesystem::copy(std::string(ORV_APP_RESOURCES) + "/../orvantasdkBundle.bundle", to,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing, ec);
}

// The secure keyboard up under the password field, a code typed on its
// letter keys and shown by the eye.
void SecureKeyboard(Stage& s) {
  // The bundle is put in place before the login screen is made, so that the keyboard finds its
  // images when it is built.
  AddSdkBundle();
  Login(s, {{"useSafeKeyboard", true}});
  // Relies on what Login has just done: the window's root is a navigation controller and the login
  // screen is the first on its stack. Neither cast is checked, so a change to that structure in
  // Login has to be followed here.
  auto screen = std::dynamic_pointer_cast<app::LoginViewController>(
      std::dynamic_pointer_cast<app::BaseNavigationController>(s.window->rootViewController())->viewControllers().front());
  auto field = screen->secTxf();
  // If the field does not take the focus, the screen stays a login screen with nothing typed.
  if (!field->textField()->becomeFirstResponder()) return;
  auto keyboard = field->safeKeyboard();
  // The keys are searched afresh for each character and tapped by title, which has to equal the
  // lower-case letter. For "secret" that makes six taps, with the key "e" tapped twice; a letter
  // without a matching key is passed over silently.
  for (char c : std::string("secret")) {
    for (const auto& key : keyboard->letterButtons()) {
      if (key->currentTitle() == std::string(1, c)) key->sendActionsForControlEvents(ui::kTouchUpInside);
    }
  }
  // Done last, after the whole code has been typed.
  field->showSafeCodeButton()->sendActionsForControlEvents(ui::kTouchUpInside);
}

// The part that the four update screens have in common. Each adds "forseUpdate" through with():
// "0" for the optional prompt and "1" for the forced one, the only difference between the two.
const Value kUpdateOffer = Value::dict({{"appVersion", "5.2.0"},
                                        {"identifier", "com.example.orvanta"},
                                        {"packageURL", "https://x/o.plist"},
                                        {"description", "Faster sign-in.\nFixes for the secure keyboard."},
                                        {"netstate", "0"}});

// `numbers` tells a missing list from an empty number: the error-state screen passes nullopt, the
// phone-entry screen a list with one empty string. `phoneEntry` and `countdown` are separate
// switches, and no entry turns on both.
void Factor(Stage& s, std::vector<std::string> kinds, std::optional<std::vector<std::string>> numbers, bool phoneEntry,
            bool countdown) {
  s.config = std::make_unique<app::shell::Config>(orv::platform::Sandbox::current().bundle());
  // A raw pointer into the stage, set globally before the screen is made. The stage's destructor
  // clears it before the configuration is freed.
  app::shell::IOSSupport::useConfig(s.config.get());
  auto screen = app::MultipleFactorViewController::initWithNibName();
  screen->setFactorTypes(std::move(kinds));
  screen->setPhoneNumbers(std::move(numbers));
  screen->setMailAddr("someone@example.com");
  screen->setIsPhoneNumberTextField(phoneEntry);
  auto nav = std::make_shared<app::BaseNavigationController>(screen);
  // Presented over the stage's root instead of replacing it, so that root must still be the
  // window's.
  s.root->presentViewController(nav, false);
  s.keep(nav);
  if (!countdown) return;
  // The rows exist after the first layout: the countdown starts a turn later.
  std::weak_ptr<app::MultipleFactorViewController> weak = screen;
  // The weak pointer keeps a queued block from holding the screen: if the stage is gone before the
  // turn comes, the block does nothing.
  orv::platform::MainQueue::shared().post([weak] {
    auto screen = weak.lock();
    // A closed screen, an identifier that is not found and a view that is no button all give null
    // here and end at the one check below.
    auto button = screen ? std::dynamic_pointer_cast<ui::Button>(
                               FindById(screen->view(), "MultipleFactorViewController.factorButton_1"))
                         : nullptr;
    if (!button) return;
    button->setEnabled(false);
    screen->startTimeForBtn(button);
  });
}

// Conversation rows of swipe-menu cells, row 2 pinned; row 1 is slid open
// once the first layout has made the cells.
class ConversationRows : public app::DAContextMenuTableViewController {
 public:
  void viewDidLoad() override {
    app::DAContextMenuTableViewController::viewDidLoad();
    // The identifier has to be the one used when dequeuing. Since this factory makes nothing but
    // DAContextMenuCell for it, the static cast in cellForRowAtIndexPath is correct; register
    // another class and that cast must change too.
    tableView()->registerClass("cell", [](const std::string& id) {
      return std::make_shared<app::DAContextMenuCell>(ui::TableViewCellStyle::kDefault, id);
    });
    // Twelve rows of 68 make a list 816 high.
    tableView()->rowHeight = 68;
  }
  long numberOfRowsInSection(ui::TableView&, long) override { return 12; }
  // A dequeued cell may have served another row, so whatever depends on the row is set on every
  // call, the pinned flag and the badge's visibility included.
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& t, ui::IndexPath ip) override {
    auto cell = std::static_pointer_cast<app::DAContextMenuCell>(t.dequeueReusableCellWithIdentifier("cell", ip));
    cell->delegate = std::dynamic_pointer_cast<app::DAContextMenuCellDelegate>(selfVc());
    cell->isTop = ip.row == 2;
    cell->appName()->setText(ip.row == 0 ? "Mail" : "App " + std::to_string(ip.row));
    cell->content()->setText("Your report for the week is ready to read");
    cell->chatdate()->setText("Yesterday 09:41");
    cell->numLabel()->setText("3");
    // Even rows show the badge: rows 0, 2 and 4 have it, rows 1 and 3 do not.
    cell->numLabel()->setHidden(ip.row % 2 != 0);
    // The plain 44 by 44 tile is the same for every row, so a reused cell keeps the one it has.
    if (!cell->headImage()->image()) {
      cell->headImage()->setImage(app::UnificationOfStyle::USGetImageWithSize({44, 44}, ui::Color{0.2, 0.5, 0.9, 1}));
    }
    return cell;
  }
};

void ConversationList(Stage& s) {
  auto list = s.keep(std::make_shared<ConversationRows>());
  s.window->setRootViewController(list);
  std::weak_ptr<ConversationRows> weak = list;
  // Queued because the cells do not exist yet. The weak pointer lets the list go with its stage,
  // even if this has not run by then.
  orv::platform::MainQueue::shared().post([weak] {
    auto list = weak.lock();
    if (!list) return;
    // Section 0, row 1. There may be no cell for that row, hence the check before the menu is
    // opened.
    auto cell = std::dynamic_pointer_cast<app::DAContextMenuCell>(list->tableView()->cellForRowAtIndexPath({0, 1}));
    if (cell) cell->setMenuOptionsViewHidden(false, false, nullptr);
  });
}

// A list with the pull-to-refresh drop half pulled.
class PulledList : public ui::TableViewController, public app::PullToRefreshViewDelegate {
 public:
  // Null until viewDidLoad has made it, so the scroll callback and HalfPulled both test it first.
  std::shared_ptr<app::PullToRefreshView> refresh;
  long numberOfRowsInSection(ui::TableView&, long) override { return 20; }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override {
    auto cell = std::make_shared<ui::TableViewCell>();
    cell->textLabel()->setText("Row " + std::to_string(ip.row));
    return cell;
  }
  void viewDidLoad() override {
    ui::TableViewController::viewDidLoad();
    refresh = ui::make<app::PullToRefreshView>(std::dynamic_pointer_cast<app::PullToRefreshViewDelegate>(selfVc()),
                                               tableView(), 0);
    refresh->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
    tableView()->addSubview(refresh);
  }
  // The list passes its scroll events on to the drop, which follows the pull through them.
  void scrollViewDidScroll(ui::ScrollView& sv) override {
    if (refresh) refresh->scrollViewDidScroll(sv);
  }
  // Empty, as the list has nothing to load.
  void pullToRefreshViewDidStartRefreshing(app::PullToRefreshView&) override {}
};

// A negative offset moves the content down, as a finger does when pulling. Half of the trigger
// distance shows the drop on its way without starting a refresh.
void HalfPulled(Stage& s) {
  auto list = s.keep(std::make_shared<PulledList>());
  s.window->setRootViewController(list);
  auto table = list->tableView();
  table->setContentOffset({0, -app::PullToRefreshView::kTriggerDistance / 2});
  // The drop is given the new offset directly, so the picture does not depend on setContentOffset
  // reporting a scroll.
  if (list->refresh) list->refresh->scrollViewDidScroll(*table);
}

// The idiom is what screenIdiom reports, so that a caller can choose the device before the screen
// is built. openScreen does not compare it with the device in use.
struct Entry {
  Idiom idiom;
  std::function<void(Stage&)> build;
};

// Made once, on the first call, and then shared. The builders capture nothing, so running one
// twice starts from a fresh stage each time. To add a screen, add an entry under a name not yet
// taken: a map keeps just one entry per name.
const std::map<std::string, Entry>& Screens() {
  static const std::map<std::string, Entry> screens{
      {"action-sheet-user-settings",
       {Idiom::kPhone,
        [](Stage& s) {
          // keep() holds the sheet and returns it for show(). There is no title here, while the
          // next entry has a long one and leaves the list of further buttons empty.
          s.keep(app::BaseActionSheet::initWithTitle(std::nullopt, L("CLOSE_APPLICATION"), std::nullopt,
                                                     {L("COMMON_CANCEL"), L("LOGOUT_CURRENT_ACCOUNT"),
                                                      L("WIPE_THE_DATA_OF_ACCOUNT")}))
              ->show();
        }}},
      {"action-sheet-long-title",
       {Idiom::kPhone,
        [](Stage& s) {
          s.keep(app::BaseActionSheet::initWithTitle(
                     std::string("All the data of this account on the device will be wiped, including its documents"),
                     L("COMMON_CANCEL"), L("WIPE_THE_DATA_OF_ACCOUNT"), {}))
              ->show();
        }}},
      {"alert-two-buttons",
       {Idiom::kPhone,
        [](Stage& s) { Alert(s, app::BaseAlertView::initWithTitle("Sign out", "Sign out of the workspace now?", "Cancel", {"OK"})); }}},
      {"alert-three-buttons",
       {Idiom::kPhone,
        [](Stage& s) {
          Alert(s, app::BaseAlertView::initWithTitle("New version", "A new version is ready to install.", "Later",
                                                     {"Install", "Notes"}));
        }}},
      {"alert-style3-phone",
       {Idiom::kPhone,
        [](Stage& s) {
          auto a = app::BaseAlertView::initWithTitle("Workspace lock", "Enter your account and password", "Cancel", {"OK"});
          // The style is set before Alert shows the view, so the input fields are there from the
          // start.
          a->setAlertViewStyle(app::kBaseAlertStyleLoginAndPasswordInput);
          Alert(s, a);
        }}},
      {"alert-table",
       {Idiom::kPhone,
        [](Stage& s) {
          Alert(s, app::BaseAlertView::initWithTitleTableViewDatas("Language", {"English", "Deutsch", "Français"}, 1, {}));
        }}},
      {"empty-kind-0", {Idiom::kPhone, [](Stage& s) { s.place(app::EmptyAlertView::initWithFrame({0, 0, 320, 300}, 0)); }}},
      {"empty-kind-1", {Idiom::kPhone, [](Stage& s) { s.place(app::EmptyAlertView::initWithFrame({0, 0, 320, 300}, 1)); }}},
      {"empty-kind-2", {Idiom::kPhone, [](Stage& s) { s.place(app::EmptyAlertView::initWithFrame({0, 0, 320, 300}, 2)); }}},
      {"hint-toast-phone",
       {Idiom::kPhone, [](Stage& s) { s.keep(app::HintView::initLockViewWithTitle("Settings saved", false, 0))->show(); }}},
      {"hint-wait-tablet",
       {Idiom::kPad,
        [](Stage& s) {
          s.keep(app::HintView::initLockViewWithIndicatorAndTitle("Signing in to the gateway", true, 0))->show();
        }}},
      {"icon-mask-r4",
       {Idiom::kPhone,
        [](Stage& s) {
          auto icon = ui::make<ui::View>(ui::Rect{0, 0, 52, 52});
          icon->setBackgroundColor(ui::Color::rgba(0.1, 0.5, 0.9));
          // The mask covers the icon's own bounds, starting at {0, 0}. It belongs to the icon's
          // layer, so it moves along when place() puts the icon at {30, 60}.
          auto mask = app::UnificationOfStyle::USGetMaskLayerByFrame({0, 0, 52, 52}, 4);
          icon->layer().maskShape = mask;
          s.place(icon, {30, 60});
        }}},
      {"message-empty",
       {Idiom::kPhone, [](Stage& s) { s.place(ui::make<app::MessageView>(ui::Rect{0, 0, 320, 90})); }}},
      {"message-faces-phone",
       {Idiom::kPhone,
        [](Stage& s) {
          // The map from names to face codes is stored before the view is made and the message
          // shown.
          orv::platform::UserDefaults::standard().setObject(
              "FaceMap", Value::dict({{"face_smile", "/s01"}, {"face_plain", "/s02"}}));
          auto view = ui::make<app::MessageView>(ui::Rect{0, 0, 320, 90});
          s.place(view);
          // Text and face codes alternate, with two codes in a row at the end. "/s01" and "/s02"
          // are in the map above; "/s99" is not, which shows what becomes of an unknown code.
          view->showMessage({"Hello ", "/s01", " the meeting moved to ten ", "/s02", " see you there ", "/s01", "/s99"});
        }}},
      {"navigation-bar-head-line",
       {Idiom::kPhone, [](Stage& s) { s.root->presentViewController(s.keep(std::make_shared<app::BaseNavigationController>(Titled("Inbox"))), false); }}},
      {"navigation-bar-no-head-line",
       {Idiom::kPhone,
        [](Stage& s) {
          auto nav = s.keep(std::make_shared<app::BaseNavigationController>(Titled("Inbox")));
          s.root->presentViewController(nav, false);
          // Switched off after the bar has been presented, the one step that differs from the
          // entry above.
          nav->setShowHeadLine(false);
        }}},
      {"ov-popover-below-left",
       {Idiom::kPhone,
        [](Stage& s) {
          auto source = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{290, 60, 60, 30});
          source->setBackgroundColor(ui::Color::rgba(0.2, 0.5, 0.9));
          // The button joins the page before the menu is presented, since the menu takes its place
          // from that view. Its right edge is at 290 + 60 = 350.
          s.host().addSubview(source);
          auto menu = s.keep(app::OVPopoverViewController::initWithItems({"New folder", "Manage files"}));
          menu->setArrowDirection(0);
          menu->presentPopoverFromView(source);
        }}},
      {"pager-four-tabs",
       {Idiom::kPhone,
        [](Stage& s) {
          auto pager = s.keep(std::make_shared<app::ViewPagerController>());
          // The source is set before the pager becomes the window's root, so that the tabs are
          // known when its view loads.
          pager->dataSource = std::make_shared<PagerTabs>();
          s.window->setRootViewController(pager);
        }}},
      {"picker-five-items",
       {Idiom::kPhone,
        [](Stage& s) {
          auto picker = ui::make<app::BasePickerView>(ui::Rect{0, 100, 375, 300});
          picker->datas = {"Sales", "Support", "Research", "Finance", "Legal"};
          s.host().addSubview(picker);
          // The items were assigned to the field directly, so the picker has to reload before a
          // row can be selected. Rows count from 0: row 2 is "Research".
          picker->reloadData();
          picker->pickView()->setSelectedRow(2);
        }}},
      {"popover-pad-up",
       {Idiom::kPad,
        [](Stage& s) {
          s.host().setBackgroundColor(ui::Color::rgba(0.2, 0.6, 0.3));
          auto source = ui::make<ui::View>(ui::Rect{300, 200, 80, 40});
          s.host().addSubview(source);
          auto content = std::make_shared<app::OrvantaPopoverViewController>();
          content->setTableViewArray({"Content download", "Move", "Rename", "Star", "Share", "Delete"});
          auto popover = s.keep(app::OvPopoverController::initWithContentViewController(content));
          content->popover = popover;
          // The popover is given only a raw pointer to the source, so the stage holds the view as
          // well.
          s.keep(source);
          // The rectangle is in the source's own coordinates: its bounds {0, 0, 80, 40} stand for
          // the area at {300, 200} of the page.
          popover->presentPopoverFromRect(source->bounds(), source.get(), ui::kPopoverArrowUp, false);
        }}},
      {"context-menu-cell-phone", {Idiom::kPhone, ConversationList}},
      {"context-menu-cell-tablet", {Idiom::kPad, ConversationList}},
      {"pull-to-refresh-half", {Idiom::kPhone, HalfPulled}},
      {"side-menu-open-phone",
       {Idiom::kPhone,
        [](Stage& s) {
          auto content = std::make_shared<ui::ViewController>();
          content->view()->addSubview(ui::make<ui::TextField>(ui::Rect{100, 100, 200, 30}));
          content->view()->setBackgroundColor(ui::Color::white());
          auto menu = std::make_shared<ui::ViewController>();
          menu->view()->setBackgroundColor(ui::Color::rgba(0.2, 0.25, 0.3));
          auto side = s.keep(std::make_shared<app::BaseSideViewController>());
          // Both sides are set before the controller goes into the window, and the menu is opened
          // last, without animation, so the screen appears with it already open.
          side->setRootViewController(content);
          side->setLeftViewController(menu);
          s.window->setRootViewController(side);
          side->showLeftViewController(false);
        }}},
      {"text-field",
       {Idiom::kPhone,
        [](Stage& s) {
          s.host().setBackgroundColor(ui::Color::rgba(0.9, 0.93, 0.96));
          s.host().addSubview(ui::make<app::BaseTextField>(ui::Rect{20, 50, 200, 40}));
        }}},
      {"setting-row-selected",
       {Idiom::kPhone,
        [](Stage& s) {
          auto row = s.keep(std::make_shared<app::BaseSettingTableViewCell>(ui::TableViewCellStyle::kDefault, "row"));
          row->setFrame({0, 0, 320, 44});
          row->setBackgroundColor(ui::Color::white());
          row->textLabel()->setText("Diagnose log");
          row->setSelected(true, false);
          // place() moves the row down by 20 and keeps the 320 by 44 set above; selecting it
          // without animation means the first picture already has the selected look.
          s.place(row);
        }}},
      {"login_phone",
       {Idiom::kPhone,
        [](Stage& s) {
          // The dictionary is the whole content of config.plist for this screen, so a key left out
          // here is absent from the file and not taken over from another screen.
          Login(s, {{"forgotPasswordUrl", "https://help.example/reset"}, {"defaultAutoLogin", 1}, {"defaultAutoLoginFlag", 1}});
        }}},
      {"login_phone_intranet", {Idiom::kPhone, [](Stage& s) { Login(s, {{"intarnetSSID", Value::array({"corp-wifi"})}}); }}},
      {"login_tablet_secure",
       {Idiom::kPad, [](Stage& s) { Login(s, {{"useSafeKeyboard", true}, {"defaultAutoLoginFlag", 1}}); }}},
      // The login service's first-login alert, from the gateway's reply as
      // the service receives it.
      {"login_first_login_alert_phone", {Idiom::kPhone, [](Stage& s) { FirstLoginAlert(s); }}},
      {"login_first_login_alert_tablet", {Idiom::kPad, [](Stage& s) { FirstLoginAlert(s); }}},
      {"login_secure_keyboard_phone", {Idiom::kPhone, [](Stage& s) { SecureKeyboard(s); }}},
      {"login_secure_keyboard_tablet", {Idiom::kPad, [](Stage& s) { SecureKeyboard(s); }}},
      // The login service's upgrade prompts and not-bound dialog.
      {"login_service_optional_update_phone",
       {Idiom::kPhone,
        [](Stage& s) {
          // Login puts up the screen under the prompt and binds the login port, so it has to come
          // before the call to the service. The same holds for the other login_service entries.
          Login(s, {});
          app::LoginManager::shareManage().updateHintMessage(1, kUpdateOffer.with("forseUpdate", "0"), false);
        }}},
      {"login_service_optional_update_tablet",
       {Idiom::kPad,
        [](Stage& s) {
          Login(s, {});
          app::LoginManager::shareManage().updateHintMessage(1, kUpdateOffer.with("forseUpdate", "0"), false);
        }}},
      {"login_service_forced_update_phone",
       {Idiom::kPhone,
        [](Stage& s) {
          Login(s, {});
          app::LoginManager::shareManage().updateHintMessage(1, kUpdateOffer.with("forseUpdate", "1"), false);
        }}},
      {"login_service_forced_update_tablet",
       {Idiom::kPad,
        [](Stage& s) {
          Login(s, {});
          app::LoginManager::shareManage().updateHintMessage(1, kUpdateOffer.with("forseUpdate", "1"), false);
        }}},
      {"login_service_not_bound_phone",
       {Idiom::kPhone,
        [](Stage& s) {
          Login(s, {});
          app::LoginManager::shareManage().unbindedWithContent(
              "terms", false, orv::platform::Bundle::main().localizedString("MDM_NOBING"));
        }}},
      {"login_service_not_bound_tablet",
       {Idiom::kPad,
        [](Stage& s) {
          Login(s, {});
          app::LoginManager::shareManage().unbindedWithContent(
              "terms", false, orv::platform::Bundle::main().localizedString("MDM_NOBING"));
        }}},
      {"factor-sms-email-countdown",
       {Idiom::kPhone, [](Stage& s) { Factor(s, {"1", "2"}, std::vector<std::string>{"13912345678"}, false, true); }}},
      {"factor-error-state", {Idiom::kPhone, [](Stage& s) { Factor(s, {"1", "2"}, std::nullopt, false, false); }}},
      {"factor-phone-entry",
       {Idiom::kPhone, [](Stage& s) { Factor(s, {"1"}, std::vector<std::string>{""}, true, false); }}},
      {"safety_check_cell",
       {Idiom::kPhone,
        [](Stage& s) {
          struct Row {
            const char* title;
            int state;
            const char* right;
            bool line;
          };
          // One row for each state from 0 to 3. Only the first has its separator line, and only
          // the first and the last have a text on the right.
          const Row rows[] = {{"Checking 2 of 3", 0, "2/3", true},
                              {"Jailbreak", 2, "", false},
                              {"Certificate", 1, "", false},
                              {"Profile", 3, "Missing", false}};
          // The height is written as 4 * 44 = 176 to match the four rows, which start at 0, 44, 88
          // and 132. A row added above needs this number raised too.
          auto sheet = ui::make<ui::View>(ui::Rect(0, 0, 320, 4 * 44));
          sheet->setBackgroundColor(ui::Color::white());
          double y = 0;
          for (const Row& r : rows) {
            auto cell = std::make_shared<app::SafetyCheckCell>();
            cell->setFrame({0, y, 320, 44});
            cell->textLabel()->setText(r.title);
            cell->setRightText(r.right);
            cell->setState(r.state);
            cell->setLineHide(!r.line);
            sheet->addSubview(cell);
            y += 44;
          }
          s.place(sheet);
        }}},
  };
  return screens;
}

}  // namespace

// The names come in the map's order, sorted by character: "login_phone" stands before
// "login_phone_intranet", and "text-field" is the last.
std::vector<std::string> screenNames() {
  std::vector<std::string> out;
  for (const auto& [name, entry] : Screens()) out.push_back(name);
  return out;
}

// Answers without building anything, so it can be asked before a runtime or a window exists. An
// unknown name gives nullopt.
std::optional<Idiom> screenIdiom(const std::string& name) {
  const auto it = Screens().find(name);
  if (it == Screens().end()) return std::nullopt;
  return it->second.idiom;
}

// The caller gets the stage as an opaque owner: the screen stays up as long as that pointer is
// held, and dropping it runs the stage's destructor. Null means an unknown name, a resource folder
// without colors.config or a copy that failed. The sandbox of the installed runtime has to be
// current, since the bundle's path is taken from it.
std::shared_ptr<void> openScreen(const std::string& name, const std::string& resources) {
  const auto it = Screens().find(name);
  std::error_code ec;
  // Checked before anything is written, so a wrong name or folder leaves the bundle untouched.
  // Login also counts on colors.config being there, as it copies that file from the bundle.
  if (it == Screens().end() || !std::filesystem::is_regular_file(resources + "/colors.config", ec)) return nullptr;
  const std::string bundle = orv::platform::Sandbox::current().bundle();
  // An error here is not tested by itself: the copy below sets `ec` anew, and that result decides.
  std::filesystem::create_directories(bundle, ec);
  // Overwriting lets a further screen be opened over a bundle that an earlier one has filled.
  std::filesystem::copy(resources, bundle,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return nullptr;
  auto stage = std::make_shared<Stage>();
  stage->window = ui::make<ui::Window>();
  stage->root = std::make_shared<ui::ViewController>();
  stage->root->view()->setBackgroundColor(ui::Color::white());
  stage->window->setRootViewController(stage->root);
  // The window is key and visible before the builder runs, because builders present controllers,
  // show alerts and move the focus right away.
  stage->window->makeKeyAndVisible();
  it->second.build(*stage);
  return stage;
}

}  // namespace viewer
