// Owner: main.
#include "sdk/ui/sdk_setting_list_view_controller.h"

#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/ui/control.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "sdk/facade/login_agent.h"
#include "sdk/product/net_status_manager.h"
#include "sdk/ui/sdk_alert_view.h"
#include "sdk/ui/sdk_setting_cell.h"

namespace orv::sdk {

namespace {

const ui::Color kSettingGrey = ui::Color::rgba(238 / 255.0, 238 / 255.0, 238 / 255.0);

// Nil titles count as 0 rows. A registered but empty list also gives 0 rows, yet
// numberOfSectionsInTableView still reports the second section for it.
std::size_t CustomScreenCount() {
  const auto titles = LoginAgent::getInstance()->getTittleOfCustomViews();
  return titles ? titles->size() : 0;
}

}  // namespace

// Builds the model on first use from the addresses held at that moment; setting an address later
// does not reach it. The const methods read model_ directly because they cannot create it.
SdkSettingListModel& OrvantaSettingListViewController::model() {
  if (!model_) model_.emplace(internetAddress_, intranetAddress_);
  return *model_;
}

void OrvantaSettingListViewController::viewDidLoad() {
  OrvantaBaseViewController::viewDidLoad();
  view()->setBackgroundColor(kSettingGrey);
  if (auto* nav = navigationController()) nav->view()->setBackgroundColor(kSettingGrey);

  auto save = ui::make<ui::Button>(ui::ButtonType::kCustom, ui::Rect{0, 0, 40, 25});
  save->setIdentifier("OrvantaSettingListViewController.saveButton");
  save->setBackgroundColor(ui::Color::clear());
  save->setTitle(valueForKey("COMMON_SAVE"), ui::kStateNormal);
  save->titleLabel()->setFont(ui::Font::systemFont(16));
  save->setTitleColor(ui::Color::rgba(21 / 255.0, 126 / 255.0, 251 / 255.0), ui::kStateNormal);
  save->setTitleColor(ui::Color::rgba(92 / 255.0, 165 / 255.0, 252 / 255.0), ui::kStateHighlighted);
  // The handler holds the screen weakly, since the screen's navigation item keeps the button and a
  // strong capture would tie the two into a cycle. The static_cast is valid because the pointer
  // comes from this object's selfVc().
  std::weak_ptr<ui::ViewController> weak = selfVc();
  save->addTarget(
      weak,
      [weak](ui::Control& sender, const ui::Event*) {
        if (auto self = weak.lock()) static_cast<OrvantaSettingListViewController&>(*self).saveTheSettings(&sender);
      },
      ui::kTouchUpInside);
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(save));
  UIInit();
}

void OrvantaSettingListViewController::UIInit() {
  // Called for its side effect: the addresses are fixed in the model before the table asks for its
  // first row.
  model();
  const ui::Rect b = view()->bounds();
  // Leaves 60 points at the bottom for the version label. In a view 600 high the table ends at 540
  // and the label spans 550 to 575; the resizing masks keep that arrangement when the view changes
  // size.
  myTableView_ = ui::make<ui::TableView>(ui::Rect{0, 0, b.width(), b.height() - 60}, ui::TableViewStyle::kPlain);
  myTableView_->setIdentifier("OrvantaSettingListViewController.tableView");
  myTableView_->setBackgroundColor(ui::Color::clear());
  myTableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  myTableView_->separatorStyle = ui::TableViewCellSeparatorStyle::kSingleLine;
  myTableView_->setTableFooterView(ui::make<ui::View>(ui::Rect{}));
  // Goes back to the concrete class first, because the data source and delegate interfaces are
  // separate bases that cannot be reached from ui::ViewController by a static cast.
  auto self = std::dynamic_pointer_cast<OrvantaSettingListViewController>(selfVc());
  myTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  myTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  view()->addSubview(myTableView_);

  localVersionLab_ = ui::make<ui::Label>(ui::Rect{0, b.height() - 50, b.width(), 25});
  localVersionLab_->setIdentifier("OrvantaSettingListViewController.versionLabel");
  localVersionLab_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  localVersionLab_->setBackgroundColor(ui::Color::clear());
  localVersionLab_->setFont(ui::Font::systemFont(16));
  localVersionLab_->setTextColor(ui::Color::lightGray());
  localVersionLab_->setTextAlignment(ui::TextAlignment::kCenter);
  const auto& languages = platform::Device::current().preferredLanguages();
  const platform::Value version = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
  // A bundle version that is missing or not a string is passed as "", so only the label text and
  // the joining space remain. With no preferred language the version part comes first.
  localVersionLab_->setText(SdkSettingListModel::versionLine(
      version.type() == platform::Value::Type::kString ? version.asString() : "",
      languages.empty() ? "" : languages.front(), valueForKey("SETTING_SYS_VERSION")));
  view()->addSubview(localVersionLab_);
}

void OrvantaSettingListViewController::viewWillAppear(bool animated) {
  OrvantaBaseViewController::viewWillAppear(animated);
  // Done on each appearance, not just at load, so the bar is back even if another screen hid it in
  // between.
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
  setTitle(valueForKey("COMMON_SETTING"));
}

std::optional<std::string> OrvantaSettingListViewController::getSettingValueforIndex(long row) const {
  // Nil before the model exists. The negative test comes before the cast, which would turn -1 into
  // a huge row number.
  if (!model_ || row < 0) return std::nullopt;
  return model_->getSettingValueforIndex(static_cast<std::size_t>(row));
}

// Without a model nothing can have been edited, so the answer is false.
bool OrvantaSettingListViewController::isConfigChanged() const {
  return model_ ? model_->isConfigChanged() : false;
}

// Ends editing by asking each visible cell, which forwards the call to its text field. Does
// nothing before the table is built.
void OrvantaSettingListViewController::resignAllFirstResponder() {
  if (!myTableView_) return;
  for (const auto& cell : myTableView_->visibleCells()) cell->resignFirstResponder();
}

// Takes a text key, not the text itself. There is no cancel title, so confirm is the sole button,
// and the empty handler leaves the screen as it was.
void OrvantaSettingListViewController::showHint(const std::string& key) {
  auto alert = OrvantaBaseAlertView::initWithTitle(valueForKey("COMMON_HINT"), valueForKey(key), std::nullopt,
                                                   {valueForKey("COMMON_CONFIRM")});
  alert->didWhenSelectButtonClicked([](long) {});
  alert->show();
}

// Reached from the save button and from the quit alert, which passes a null sender; the sender is
// not read. The model decides the outcome and this method carries it out.
void OrvantaSettingListViewController::saveTheSettings(const void*) {
  resignAllFirstResponder();
  const auto save = model().saveTheSettings();
  switch (save.kind) {
    // Returns without popping, so the user stays on the screen and can correct the text.
    case SdkSettingListModel::Save::Kind::kRefused: showHint(save.messageKey); return;
    case SdkSettingListModel::Save::Kind::kPopOnly: break;
    case SdkSettingListModel::Save::Kind::kSaveAndPop:
      // The delegate is told before the pop, while this screen is still on the stack. If it no
      // longer exists, the texts go nowhere and the screen still closes.
      if (auto d = delegate_.lock()) d->saveToLoginParamWithInterAddr(save.internet, save.intranet);
      break;
  }
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Leaves at once when nothing has changed, otherwise asks first. An address edited and then typed
// back to its opened text counts as unchanged.
void OrvantaSettingListViewController::popTheViewController(const void*) {
  resignAllFirstResponder();
  if (!isConfigChanged()) {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
    return;
  }
  auto alert = OrvantaBaseAlertView::initWithTitle(valueForKey("COMMON_HINT"), valueForKey("SETTING_QUIT"),
                                                   valueForKey("COMMON_CANCEL"), {valueForKey("COMMON_SAVE")});
  std::weak_ptr<ui::ViewController> weak = selfVc();
  // The weak capture lets the screen go away while the alert is open; the handler then does
  // nothing.
  alert->didWhenSelectButtonClicked([weak](long button) {
    auto self = weak.lock();
    if (!self) return;
    auto& screen = static_cast<OrvantaSettingListViewController&>(*self);
    // Button 0 leaves and drops the edits. Any other button takes the full save path, so a bad
    // address is refused here too and the screen stays.
    if (button == 0) {
      if (auto* nav = screen.navigationController()) nav->popViewControllerAnimated(true);
    } else {
      screen.saveTheSettings(nullptr);
    }
  });
  alert->show();
}

long OrvantaSettingListViewController::numberOfSectionsInTableView(ui::TableView&) {
  return static_cast<long>(
      SdkSettingListModel::numberOfSections(LoginAgent::getInstance()->getTittleOfCustomViews().has_value()));
}

long OrvantaSettingListViewController::numberOfRowsInSection(ui::TableView&, long section) {
  // Must come before the cast to an unsigned type, where a negative section would become a large
  // number.
  if (section < 0) return 0;
  return static_cast<long>(SdkSettingListModel::numberOfRows(static_cast<std::size_t>(section), CustomScreenCount()));
}

std::shared_ptr<ui::TableViewCell> OrvantaSettingListViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                        ui::IndexPath ip) {
  std::shared_ptr<OrvantaSettingCell> cell;
  if (auto reused = table.dequeueReusableCellWithIdentifier("cell")) {
    // Gives null if the reused cell is of another class, and a new cell is then made below.
    cell = std::dynamic_pointer_cast<OrvantaSettingCell>(reused);
  }
  if (!cell) {
    cell = ui::make<OrvantaSettingCell>(ui::TableViewCellStyle::kDefault, "cell");
    cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
  }
  // A reused cell may still carry the handler of its former row, which would write edits into the
  // wrong model row. This must run before addTarget below and for both sections.
  cell->inputField()->removeTargets(this, ui::kEditingChanged);
  if (ip.section == 0) {
    const bool internet = ip.row == 0;
    cell->textLabel()->setText(valueForKey(internet ? "SETTING_INTERNETADDR" : "SETTING_INTRANETADDR"));
    cell->setPlaceholder(valueForKey(internet ? "SETTING_INTERNETADDR_HOLDER" : "SETTING_INTRANETADDR_HOLDER"));
    // The model, not the cell, holds the text, so a row that scrolls back shows the latest edit.
    cell->setTextValue(model().getSettingValueforIndex(static_cast<std::size_t>(ip.row)).value_or(""));
    cell->inputField()->setIdentifier(internet ? "OrvantaSettingListViewController.internetField"
                                               : "OrvantaSettingListViewController.intranetField");
    cell->setStyle(0);
    cell->accessoryType = ui::TableViewCellAccessory::kNone;
    // Every edit goes to the model, so a row scrolled away keeps its text.
    std::weak_ptr<ui::ViewController> weak = selfVc();
    // Copied into the handler by value, because the handler runs long after ip is gone.
    const long row = ip.row;
    cell->inputField()->addTarget(
        weak,
        [weak, row](ui::Control& sender, const ui::Event*) {
          auto self = weak.lock();
          if (!self) return;
          // An emptied field is stored as nil, the same form the model gives an empty opened
          // address.
          const std::string text = static_cast<ui::TextField&>(sender).text();
          static_cast<OrvantaSettingListViewController&>(*self).model().setSettingValue(
              static_cast<std::size_t>(row), text.empty() ? std::nullopt : std::optional<std::string>(text));
        },
        ui::kEditingChanged);
  } else {
    const auto titles = LoginAgent::getInstance()->getTittleOfCustomViews();
    const auto r = static_cast<std::size_t>(ip.row);
    // The titles are fetched anew for each cell, so the bound is checked again in case the list is
    // shorter than when the rows were counted.
    cell->textLabel()->setText(titles && r < titles->size() ? (*titles)[r] : "");
    // Puts back the default identifier, so that the hidden field of a reused cell is not found
    // under an address row's name.
    cell->inputField()->setIdentifier("OrvantaSettingCell.inputField");
    cell->setStyle(1);
    cell->accessoryType = ui::TableViewCellAccessory::kDisclosureIndicator;
  }
  return cell;
}

// Must stay equal to the height of the view built in viewForHeaderInSection.
double OrvantaSettingListViewController::heightForHeaderInSection(ui::TableView&, long) { return 40; }

double OrvantaSettingListViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  return SdkSettingListModel::rowHeight(sdkOnPad());
}

std::shared_ptr<ui::View> OrvantaSettingListViewController::viewForHeaderInSection(ui::TableView& table,
                                                                                  long section) {
  auto header = ui::make<ui::View>(ui::Rect{0, 0, table.bounds().width(), 40});
  header->setBackgroundColor(kSettingGrey);
  auto label = ui::make<ui::Label>(ui::Rect{15, 13, table.bounds().width(), 25});
  label->setIdentifier("OrvantaSettingListViewController.header");
  label->setFont(ui::Font::systemFont(14));
  label->setTextColor(ui::Color::black());
  label->setBackgroundColor(ui::Color::clear());
  // Only the address section has a title; the section of custom screens gets a plain grey band.
  label->setText(section == 0 ? valueForKey("SETTING_ADDR") : "");
  header->addSubview(label);
  return header;
}

void OrvantaSettingListViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  // Runs before the section test, so a tap on an address row also ends editing.
  resignAllFirstResponder();
  if (ip.section != 1) return;
  const auto screens = LoginAgent::getInstance()->getCustomViewControllers();
  const auto r = static_cast<std::size_t>(ip.row);
  // Titles and screens come from two separate lists matched by index. A title without a screen at
  // its index can be tapped but opens nothing.
  if (!screens || r >= screens->size()) return;
  // An entry that is not a view controller gives null and the tap is ignored.
  auto screen = std::dynamic_pointer_cast<ui::ViewController>((*screens)[r]);
  if (!screen) return;
  if (auto* nav = navigationController()) nav->pushViewController(screen, true);
}

}  // namespace orv::sdk
