/*
 * Shows the device registration form as a table over a two-button bar and keeps it in step with
 * model_, which decides the sections, rows and the enabling rule. Cells are rebuilt on every
 * reload, but the controls inside are created when their row is first built and then kept as
 * members, so typed text and choices survive. Picker choices go into the model and request asset
 * groups, whose answer may change the rows. Changes that affect the rows end in reloadTable, and
 * those that affect the enabling rule in checkInput.
 */
#include "app/logintime/device_input_view_controller.h"

#include <chrono>
#include <utility>

#include "app/kit/idiom.h"
#include "app/login/login_manager.h"
#include "app/login/login_model.h"
#include "app/login/login_priv.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "app/shell/ports.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/ui/navigation_controller.h"
#include "security/deviceid/device_id.h"

namespace orv::app {

namespace {

constexpr const char* kFormId = "DeviceInputViewController.";

std::string FormId(const char* field) { return std::string(kFormId) + field; }

}  // namespace

// The text inputs' delegate, apart from the table's: the description is a
// scroll view too, and its own scrolling must not end editing.
class DeviceInputViewController::TextAnswers : public ui::TextFieldDelegate, public ui::TextViewDelegate {
 public:
  // Held weakly so that this object, which the screen owns, does not keep the screen alive in
  // turn.
  explicit TextAnswers(std::weak_ptr<DeviceInputViewController> screen) : screen_(std::move(screen)) {}
  bool shouldChangeCharactersInRange(ui::TextField& f, platform::Range r, const std::string& s) override {
    auto screen = screen_.lock();
    // With the screen gone the change is allowed, since no limit can be applied any more. The
    // other yes-or-no answers here do the same.
    return !screen || screen->shouldChangeCharactersInRange(f, r, s);
  }
  bool textFieldShouldEndEditing(ui::TextField& f) override {
    auto screen = screen_.lock();
    return !screen || screen->textFieldShouldEndEditing(f);
  }
  bool shouldChangeTextInRange(ui::TextView& v, platform::Range r, const std::string& s) override {
    auto screen = screen_.lock();
    return !screen || screen->shouldChangeTextInRange(v, r, s);
  }
  void textViewDidBeginEditing(ui::TextView& v) override {
    if (auto screen = screen_.lock()) screen->textViewDidBeginEditing(v);
  }
  void textViewDidEndEditing(ui::TextView& v) override {
    if (auto screen = screen_.lock()) screen->textViewDidEndEditing(v);
  }

 private:
  std::weak_ptr<DeviceInputViewController> screen_;
};

DeviceInputViewController::DeviceInputViewController() = default;

// Drops the reload and the delayed check that were queued with this screen as their owner.
DeviceInputViewController::~DeviceInputViewController() { platform::MainQueue::shared().cancelAll(this); }

std::shared_ptr<DeviceInputViewController> DeviceInputViewController::selfScreen() {
  return std::static_pointer_cast<DeviceInputViewController>(selfVc());
}

void DeviceInputViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // Without a configured colour the view keeps the background it has.
  if (auto c = shell::IOSSupport::config().colorByKey("settingTableViewBackground")) view()->setBackgroundColor(*c);
  setTitle(L("MDM_ASSETSREGISTERED"));
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
  // The model must be filled before UIInit, which makes the table that reads it and then runs the
  // enabling rule on it.
  DataInit();
  UIInit();
}

// Collects the start values from the device and LoginManager and hands them to the model. If the
// model names a preset organisation, its asset groups are requested now, so the group picker has
// its list before the user opens it.
void DeviceInputViewController::DataInit() {
  LoginManager& manager = LoginManager::shareManage();
  DeviceInputStart start;
  start.deviceID = MdmDeviceIdInfo::getDeviceID();
  start.assetcodeEn = manager.assetcodeEn();
  start.orgGroup = manager.orgGroup();
  start.registerInfoFromBind = manager.registerInfoFromBind();
  const auto org = model_.DataInit(start);
  if (!org) return;
  // The answer may arrive after the screen has closed, so the callback checks for it instead of
  // extending its life.
  std::weak_ptr<DeviceInputViewController> weak = selfScreen();
  manager.getAssetGroupsWithInfo(platform::Value::dict({{"organizationId", *org}}),
                                 [weak](std::int64_t, const platform::Value&) {
                                   if (auto screen = weak.lock()) {
                                     // The callback's own arguments are not used; the list is read
                                     // back from LoginManager. No reload is needed, as this
                                     // changes neither the flags nor the rows.
                                     screen->model_.applyFirstGroups(LoginManager::shareManage().assetGroup());
                                   }
                                 });
}

// Builds the table, its footer of hints and the button bar. The input controls are not made here
// but in configCell, when their rows are first asked for.
void DeviceInputViewController::UIInit() {
  auto root = view();
  const ui::Rect bounds = root->bounds();
  auto me = selfScreen();

  showTableView_ = ui::make<ui::TableView>(bounds, ui::TableViewStyle::kPlain);
  showTableView_->setIdentifier(FormId("showTableView"));
  showTableView_->setBackgroundColor(ui::Color::clear());
  showTableView_->separatorStyle = ui::TableViewCellSeparatorStyle::kNone;
  showTableView_->setBackgroundView(nullptr);
  showTableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  showTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(me));
  showTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(me));

  auto footer = ui::make<ui::TextView>(ui::Rect{0, 0, bounds.width(), 280});
  footer->setIdentifier(FormId("footer"));
  footer->setBackgroundColor(ui::Color::clear());
  // With editing and scrolling off, the text view serves as a multi-line label.
  footer->setEditable(false);
  footer->setScrollEnabled(false);
  footer->setTextColor(ui::Color::white(0.5));
  footer->setFont(ui::Font::systemFont(15));
  footer->setText(L("MDM_FILL_NUMBERS") + "\n" + L("MDM_FILL_ASSETTAG") + "\n" + L("MDM_CONTACT") + "\n" +
                  L("MDM_SELECT_ASSET_GROUP"));
  showTableView_->setTableFooterView(footer);
  root->addSubview(showTableView_);

  const double barHeight = isPad() ? 54 : 44;
  // Pinned to the bottom edge: in a view 568 high, a 44-point bar starts at 524. The flexible top
  // margin and width keep it there when the view is resized.
  bottomView_ = ui::make<BottomView>(ui::Rect{0, bounds.height() - barHeight, bounds.width(), barHeight});
  bottomView_->setIdentifier(FormId("bottomView"));
  bottomView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  auto cancel = bottomView_->leftBtn();
  cancel->setTag(0);
  cancel->setTitle(L("MDM_CANCEL"), ui::kStateNormal);
  agreeBtn_ = bottomView_->rightBtn();
  agreeBtn_->setIdentifier(FormId("agreeBtn"));
  agreeBtn_->setTag(1);
  // Replaces the title that BottomView gave this button.
  agreeBtn_->setTitle(L("MDM_REGISTERED"), ui::kStateNormal);
  agreeBtn_->setTitleColor(ui::Color::white(0.5), ui::kStateDisabled);
  // The buttons belong to this screen through bottomView_, so a strong capture in their handlers
  // would form a cycle and the screen would not be released.
  std::weak_ptr<DeviceInputViewController> weak = me;
  for (const auto& button : {cancel, agreeBtn_}) {
    button->addTarget(
        me,
        [weak](ui::Control& sender, const ui::Event*) {
          // The cast holds because this loop registers the handler on ui::Button objects only.
          if (auto screen = weak.lock()) screen->bottomBtnClicked(static_cast<ui::Button&>(sender));
        },
        ui::kTouchUpInside);
  }
  // Added after the table, so the bar lies over the foot of it.
  root->addSubview(bottomView_);

  // Sets the first state of the register button from the model alone if no input control has been
  // built yet.
  checkInput();
}

void DeviceInputViewController::bottomBtnClicked(ui::Button&) {}

// Passes the current control values to the model's rule and applies the answer. A control whose
// row has not been built stays nullopt, which the rule treats differently from an empty text.
void DeviceInputViewController::checkInput() {
  // The button exists only once UIInit has made the bar.
  if (!agreeBtn_) return;
  DeviceInputControls controls;
  if (singleSelectBtn2_) controls.companySelected = singleSelectBtn2_->isSelected();
  if (propertyField_) controls.propertyText = propertyField_->text();
  if (assetCode_) controls.assetCodeText = assetCode_->text();
  agreeBtn_->setEnabled(model_.canRegister(controls));
}

// Reloads at once, or on the next turn of the main queue when a row is being built. Several
// requests during one build end in a single queued reload.
void DeviceInputViewController::reloadTable() {
  if (!showTableView_) return;
  if (!buildingRows_) {
    showTableView_->reloadData();
    return;
  }
  // Not under the table's own pass of building its rows.
  if (reloadPosted_) return;
  reloadPosted_ = true;
  std::weak_ptr<DeviceInputViewController> weak = selfScreen();
  platform::MainQueue::shared().post(
      [weak] {
        if (auto screen = weak.lock()) {
          // Cleared before the reload, so that a request raised while the new rows are being built
          // can be queued again.
          screen->reloadPosted_ = false;
          screen->showTableView_->reloadData();
        }
      },
      this);
}

// ---- table ----

long DeviceInputViewController::numberOfSectionsInTableView(ui::TableView&) { return model_.numberOfSections(); }

long DeviceInputViewController::numberOfRowsInSection(ui::TableView&, long section) {
  return model_.rowsInSection(section);
}

std::shared_ptr<ui::TableViewCell> DeviceInputViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                   ui::IndexPath ip) {
  // A new cell every time: the rows' controls move from cell to cell.
  auto cell = ui::make<BorderCell>(ui::TableViewCellStyle::kDefault);
  // The frame has to be set before configCell, which places the controls from the cell's bounds.
  cell->setFrame({0, 0, table.bounds().width(), heightForRowAtIndexPath(table, ip)});
  cell->textLabel()->setFont(ui::Font::systemFont(16));
  cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
  // Remembers whether this call set the flag, so that a nested call does not clear it while the
  // outer row is still being built.
  const bool outer = !buildingRows_;
  buildingRows_ = true;
  configCell(*cell, ip);
  if (outer) buildingRows_ = false;
  return cell;
}

// Fills one row by its kind. Each control is made and prefilled on first use, then only placed
// again, so a later reload does not overwrite what the user entered. Adding a kept control to the
// new cell also takes it out of the old one.
void DeviceInputViewController::configCell(BorderCell& cell, ui::IndexPath indexPath) {
  auto content = cell.contentView();
  // Walks a copy, because removing a view changes the list of subviews.
  for (auto sub : std::vector<std::shared_ptr<ui::View>>(content->subviews())) {
    if (sub != cell.textLabel()) sub->removeFromSuperview();
  }
  cell.textLabel()->setText("");
  const ui::Rect cellFrame = cell.bounds();
  const double w = cellFrame.width(), h = cellFrame.height();
  const platform::Value d = LoginManager::shareManage().registerInfoFromBind();
  const shell::Config& config = shell::IOSSupport::config();
  std::weak_ptr<DeviceInputViewController> weak = selfScreen();

  // Makes the value display of a row and also writes the model value given by reference. A default
  // with a text sets both; otherwise the row shows the required mark and the value becomes "-1",
  // which holds back registration.
  auto makeSelect = [&](const char* field, const platform::Value& chosen, std::string& value) {
    auto control = ui::make<selectControl>();
    control->setIdentifier(FormId(field));
    // Lets the touch reach the row, where didSelectRowAtIndexPath handles it.
    control->setUserInteractionEnabled(false);
    control->setBackgroundColor(ui::Color::clear());
    control->setAutoresizingMask(ui::kFlexibleLeftMargin);
    if (NonEmptyText(chosen["text"])) {
      control->valueLabel()->setText(ValueText(chosen["text"]));
      value = ValueText(chosen["value"]);
    } else {
      control->valueLabel()->setText(L("COMMON_REQUIRED"));
      value = "-1";
    }
    return control;
  };
  auto makePicker = [&](const char* field) {
    ui::Rect frame = cellFrame;
    // On a pad the picker keeps a width of 768 and is centred in the row instead of filling it.
    if (isPad()) frame.size.width = 768;
    auto picker = ui::make<BasePickerView>(frame);
    picker->setIdentifier(FormId(field));
    picker->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
    return picker;
  };
  auto centre = [&](ui::View& v) {
    v.setCenter({w / 2, h / 2});
    content->addSubview(v.self());
  };
  auto makeMark = [&](const char* field) {
    auto mark = ui::make<ui::Button>(ui::ButtonType::kCustom);
    mark->setIdentifier(FormId(field));
    mark->setBackgroundColor(ui::Color::clear());
    mark->setImage(ui::Image::named("select_single_off"), ui::kStateNormal);
    mark->setImage(ui::Image::named("select_single_on"), ui::kStateSelected);
    // The mark only displays the choice; the tap is taken by the row.
    mark->setUserInteractionEnabled(false);
    mark->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin | ui::kFlexibleBottomMargin);
    return mark;
  };
  auto placeMark = [&](ui::Button& mark) {
    // At a row width of 320 the mark starts at 259 and ends 37 points before the right edge.
    mark.setFrame({w - 37 - 24, (h - 24) / 2, 24, 24});
    content->addSubview(mark.self());
  };

  switch (model_.rowKind(indexPath.section, indexPath.row)) {
    case DeviceInputRow::kOrganisation:
      cell.textLabel()->setText(L("MDM_ORG_GROUP"));
      // Only the first build may call makeSelect, as it would otherwise reset a chosen
      // organisation to the default.
      if (!departSelectV_) departSelectV_ = makeSelect("departSelectV", d["orgGroup"], model_.orgValue);
      departSelectV_->setFrame({w - 120, 0, 120, h});
      content->addSubview(departSelectV_);
      break;
    case DeviceInputRow::kOrganisationPicker:
      if (!departPicker_) {
        departPicker_ = makePicker("departPicker");
        // Copied once, since the organisation list is settled by DataInit.
        departPicker_->datas = model_.departPickerData.value_or(DeviceInputModel::Texts{});
        departPicker_->didWhenSelected = [weak](int row, const std::string& text) {
          if (auto screen = weak.lock()) screen->departSelected(row, text);
        };
      }
      centre(*departPicker_);
      // Once per opening: its first row is reported, and a report asks the
      // gateway and may rebuild these rows.
      if (!departPickerLoaded_) {
        departPickerLoaded_ = true;
        departPicker_->reloadData();
      }
      break;
    case DeviceInputRow::kAssetGroup:
      cell.textLabel()->setText(L("MDM_ASSET_GROUP"));
      if (!groupSelectV_) groupSelectV_ = makeSelect("groupSelectV", d["assetGroup"], model_.assetValue);
      groupSelectV_->setFrame({w - 120, 0, 120, h});
      content->addSubview(groupSelectV_);
      break;
    case DeviceInputRow::kAssetGroupPicker:
      if (!groupPicker_) {
        groupPicker_ = makePicker("groupPicker");
        groupPicker_->didWhenSelected = [weak](int row, const std::string& text) {
          if (auto screen = weak.lock()) screen->groupSelected(row, text);
        };
      }
      // Refilled at each build, because the groups change with the organisation. A choice reported
      // from here leads to groupSelected, which does not reload the table, so it cannot start a
      // loop.
      groupPicker_->datas = model_.groupPickerData.value_or(DeviceInputModel::Texts{});
      groupPicker_->reloadData();
      centre(*groupPicker_);
      break;
    case DeviceInputRow::kPersonal:
      cell.textLabel()->setText(L("MDM_PERSONAL"));
      if (!singleSelectBtn1_) {
        singleSelectBtn1_ = makeMark("singleSelectBtn1");
        const std::int64_t check = config.assetsTypeCheck();
        if (check == 0) {
          singleSelectBtn1_->setSelected(true);
          model_.showPropertyCode = false;
        } else if (check == 1 && !model_.isClickCell) {
          model_.showPropertyCode = true;
          // The asset number section was not counted in the pass now running, so the table has to
          // be built again. As a row is being built, the reload is queued.
          reloadTable();
        }
      }
      placeMark(*singleSelectBtn1_);
      break;
    case DeviceInputRow::kCompany:
      cell.textLabel()->setText(L("MDM_COMPANY"));
      if (!singleSelectBtn2_) {
        singleSelectBtn2_ = makeMark("singleSelectBtn2");
        // Company is the opposite of Personal: with a configured check of 0 Personal is on and
        // this is off, and with other values this one is on.
        singleSelectBtn2_->setSelected(!(singleSelectBtn1_ && singleSelectBtn1_->isSelected()));
      }
      placeMark(*singleSelectBtn2_);
      // From here the rule knows whether a company device is chosen, and with it whether an asset
      // number is needed.
      checkInput();
      break;
    case DeviceInputRow::kAssetNumber:
      if (!propertyField_) {
        propertyField_ = makeField("propertyField", "MDM_ASSETNUMB");
        if (NonEmptyText(d["assetNumber"])) propertyField_->setText(ValueText(d["assetNumber"]));
      }
      placeField(*propertyField_, cell, 28);
      break;
    case DeviceInputRow::kAssetCode:
      if (!assetCode_) {
        assetCode_ = makeField("assetCode", "MDM_ASSET_CODE");
        if (NonEmptyText(d["assetCode"])) assetCode_->setText(ValueText(d["assetCode"]));
      }
      placeField(*assetCode_, cell, 28);
      break;
    case DeviceInputRow::kUser:
      if (!deviceTypeField_) {
        deviceTypeField_ = makeField("deviceTypeField", "MDM_JOBNUMB");
        // Either setting being non-zero is enough to prefill the device's name; otherwise the
        // field starts empty.
        if (config.showDeviceType() != 0 || config.defaultAutoRegister() != 0) {
          deviceTypeField_->setText(platform::Device::current().profile().name);
        }
      }
      placeField(*deviceTypeField_, cell, 25);
      break;
    case DeviceInputRow::kEmail:
      if (!mailAddressField_) {
        mailAddressField_ = makeField("mailAddressField", "MDM_EMAIL_ADDRESS");
        if (NonEmptyText(d["assetEmailAddress"])) {
          mailAddressField_->setText(ValueText(d["assetEmailAddress"]));
        } else {
          // The saved address is a second choice, used when the registration defaults hold none.
          const std::string saved =
              ValueText(shell::ports::loginFlow()->getSettingWithKey("emailAddress", platform::Value("")));
          if (!saved.empty()) mailAddressField_->setText(saved);
        }
      }
      placeField(*mailAddressField_, cell, 25);
      break;
    case DeviceInputRow::kDescription:
      if (!remarkTextView_) {
        remarkTextView_ = ui::make<ui::TextView>();
        remarkTextView_->setIdentifier(FormId("remarkTextView"));
        remarkTextView_->setBackgroundColor(ui::Color::white());
        remarkTextView_->setFont(ui::Font::systemFont(17));
        remarkTextView_->setAutoresizingMask(ui::kFlexibleWidth);
        remarkTextView_->setDelegate(textAnswers_);
        remarkPlaceholderLab_ = ui::make<ui::Label>(ui::Rect{3, 2, 180, 25});
        remarkPlaceholderLab_->setIdentifier(FormId("remarkPlaceholderLab"));
        remarkPlaceholderLab_->setText(L("MDM_NOTE"));
        remarkPlaceholderLab_->setTextColor(ui::Color::lightGray());
        remarkPlaceholderLab_->setBackgroundColor(ui::Color::clear());
        remarkTextView_->addSubview(remarkPlaceholderLab_);
        if (NonEmptyText(d["assetDescription"])) {
          remarkTextView_->setText(ValueText(d["assetDescription"]));
          // Prefilled text does not pass through the editing callbacks that otherwise hide the
          // placeholder.
          remarkPlaceholderLab_->setHidden(true);
        }
      }
      // With 5 points above and below, the 150-point text view fills the 160-point description
      // row.
      remarkTextView_->setFrame({5, 5, w - 20, 150});
      content->addSubview(remarkTextView_);
      break;
    case DeviceInputRow::kNone:
      break;
  }
  // Depends on the row's position in its section and not on its kind, so it is set once for all
  // kinds.
  cell.setBorderType(model_.borderType(indexPath.section, indexPath.row));
}

// Makes a text field with the common look and connects it to the shared delegate, through which
// the length limit and the end-of-editing check reach this screen.
std::shared_ptr<ui::TextField> DeviceInputViewController::makeField(const std::string& field,
                                                                    const std::string& placeholderKey) {
  // Created with the first field and then reused by the others.
  if (!textAnswers_) textAnswers_ = std::make_shared<TextAnswers>(selfScreen());
  auto f = ui::make<ui::TextField>();
  f->setIdentifier(kFormId + field);
  f->setAutoresizingMask(ui::kFlexibleWidth);
  f->setBackgroundColor(ui::Color::clear());
  f->setFont(ui::Font::systemFont(17));
  f->setClearButtonMode(ui::TextFieldViewMode::kAlways);
  f->setPlaceholder(L(placeholderKey));
  f->setDelegate(textAnswers_);
  return f;
}

// Centres the field vertically with 10 points at each side: a 28-point field in a 40-point row
// starts at 6.
void DeviceInputViewController::placeField(ui::TextField& field, const BorderCell& cell, double height) {
  const ui::Rect b = cell.bounds();
  field.setFrame({10, (b.height() - height) / 2, b.width() - 20, height});
  cell.contentView()->addSubview(field.self());
}

std::shared_ptr<ui::View> DeviceInputViewController::viewForHeaderInSection(ui::TableView&, long) {
  auto header = ui::make<ui::View>();
  header->setBackgroundColor(ui::Color::clear());
  return header;
}

double DeviceInputViewController::heightForHeaderInSection(ui::TableView&, long) {
  return DeviceInputModel::kHeaderHeight;
}

// Also called by cellForRowAtIndexPath, so a new cell's frame and the table's row height come from
// the same rule.
double DeviceInputViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  return model_.rowHeight(ip.section, ip.row, isPad());
}

// Handles a tap in two steps: the model first opens or closes pickers, then a tap in the asset
// type section switches between personal and company. One tap may ask for two reloads.
void DeviceInputViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  // Ends editing before the rows change, so the fields are not moved to new cells while in use.
  resignAllFirstRespond();
  if (model_.tapPickers(ip.section, ip.row)) {
    // A closed picker must load again at its next opening, so that its first row is reported anew.
    if (!model_.showDepartPicker) departPickerLoaded_ = false;
    reloadTable();
  }
  if (model_.sectionKind(ip.section) == DeviceInputSection::kAssetType) {
    // showPropertyCode stands for the company choice, so tapping the type already in force changes
    // nothing. A switch updates both marks, which keeps one of them on.
    if (ip.row == 0 && model_.showPropertyCode) {
      if (singleSelectBtn1_) singleSelectBtn1_->setSelected(true);
      if (singleSelectBtn2_) singleSelectBtn2_->setSelected(false);
      model_.showPropertyCode = false;
      reloadTable();
    } else if (ip.row == 1 && !model_.showPropertyCode) {
      if (singleSelectBtn2_) singleSelectBtn2_->setSelected(true);
      if (singleSelectBtn1_) singleSelectBtn1_->setSelected(false);
      model_.showPropertyCode = true;
      reloadTable();
    }
    std::weak_ptr<DeviceInputViewController> weak = selfScreen();
    // The asset number field comes into being only when its new row is built, so the rule is
    // applied again 200 ms later, with the reload already requested. The task is tied to this
    // screen, and the destructor cancels it.
    platform::MainQueue::shared().postAfter(
        std::chrono::milliseconds(200),
        [weak] {
          if (auto screen = weak.lock()) screen->checkInput();
        },
        this, "DeviceInputViewController.checkInput");
  }
}

void DeviceInputViewController::scrollViewWillBeginDragging(ui::ScrollView&) { resignAllFirstRespond(); }

// Closes the pickers without a row being tapped. If none was open the table is left alone.
void DeviceInputViewController::hideAllPicker() {
  if (!model_.hideAllPicker()) return;
  departPickerLoaded_ = false;
  reloadTable();
}

// Each field is tested first, because those whose rows have not been built are still null.
void DeviceInputViewController::resignAllFirstRespond() {
  if (deviceTypeField_) deviceTypeField_->endEditing(true);
  if (mailAddressField_) mailAddressField_->endEditing(true);
  if (propertyField_) propertyField_->endEditing(true);
  if (remarkTextView_) remarkTextView_->endEditing(true);
  if (assetCode_) assetCode_->endEditing(true);
}

// ---- pickers and group lists ----

void DeviceInputViewController::departSelected(int row, const std::string& text) {
  // The row indexes the value list that runs parallel to the shown texts; a report without a
  // matching value is ignored.
  if (!model_.departPickerValues || row < 0 || static_cast<std::size_t>(row) >= model_.departPickerValues->size()) {
    return;
  }
  // Must come before the group list is applied, since getBufferAssetGroups reads this label as the
  // key of the cache.
  if (departSelectV_) departSelectV_->valueLabel()->setText(text);
  model_.orgValue = (*model_.departPickerValues)[row];
  // A cached list updates the form at once; the gateway is asked in either case, and its answer is
  // then applied over it.
  if (model_.bufferedGroups(text)) getBufferAssetGroups();
  getGroupList();
}

// Takes the chosen group's text for display and its value for the model. Unlike a change of
// organisation this affects no rows, so checking the register button is enough.
void DeviceInputViewController::groupSelected(int row, const std::string& text) {
  if (!model_.groupPickerValues || row < 0 || static_cast<std::size_t>(row) >= model_.groupPickerValues->size()) {
    return;
  }
  if (groupSelectV_) groupSelectV_->valueLabel()->setText(text);
  model_.assetValue = (*model_.groupPickerValues)[row];
  checkInput();
}

// Asks for the groups of the organisation now in the model. The answer comes through LoginManager,
// from which getAssetGroupsWithInfoBack reads it.
void DeviceInputViewController::getGroupList() {
  std::weak_ptr<DeviceInputViewController> weak = selfScreen();
  LoginManager::shareManage().getAssetGroupsWithInfo(platform::Value::dict({{"organizationId", model_.orgValue}}),
                                                     [weak](std::int64_t, const platform::Value&) {
                                                       if (auto screen = weak.lock()) {
                                                         screen->getAssetGroupsWithInfoBack();
                                                       }
                                                     });
}

// Passing true makes the model cache the list under the organisation name on display.
void DeviceInputViewController::getAssetGroupsWithInfoBack() {
  applyGroupList(LoginManager::shareManage().assetGroup(), true);
}

void DeviceInputViewController::getBufferAssetGroups() {
  const std::string shown = departSelectV_ ? departSelectV_->valueLabel()->text() : std::string();
  // If the name has no entry, a null value goes in, which the model treats as an empty list.
  // Passing false avoids storing the list again.
  applyGroupList(model_.bufferedGroups(shown).value_or(platform::Value()), false);
}

// Common end of the cached and the gateway path: the model updates its lists and flags, and this
// method carries out what it asks for.
void DeviceInputViewController::applyGroupList(const platform::Value& groups, bool fromGateway) {
  const std::string shown = departSelectV_ ? departSelectV_->valueLabel()->text() : std::string();
  const GroupListEffect effect = model_.applyGroups(groups, fromGateway, shown);
  // The display control outlives reloads and makeSelect runs once, so the old group name has to be
  // replaced here.
  if (effect.showRequired && groupSelectV_) groupSelectV_->valueLabel()->setText(L("COMMON_REQUIRED"));
  if (effect.reload) reloadTable();
  // Needed even without a reload, as the model may have changed assetValue, which the rule reads.
  checkInput();
}

// ---- text ----

bool DeviceInputViewController::shouldChangeCharactersInRange(ui::TextField& field, platform::Range range,
                                                               const std::string& replacement) {
  const std::string current = field.text();
  const InputLimitAnswer answer =
      DeviceInputModel::limitChange(current, range, replacement, DeviceInputModel::kFieldLimit);
  // The part that still fits is set directly, and the false answer then stops the field from
  // inserting the whole replacement too.
  if (!answer.append.empty()) field.setText(current + answer.append);
  return answer.accept;
}

bool DeviceInputViewController::shouldChangeTextInRange(ui::TextView& view, platform::Range range,
                                                        const std::string& replacement) {
  const std::string current = view.text();
  const InputLimitAnswer answer =
      DeviceInputModel::limitChange(current, range, replacement, DeviceInputModel::kDescriptionLimit);
  // Same handling as for the fields, with the larger limit: a text of 448 units takes 2 more from
  // a longer paste.
  if (!answer.append.empty()) view.setText(current + answer.append);
  return answer.accept;
}

// Editing may always end. Only the asset number and asset code enter the enabling rule, so leaving
// another field does not trigger a check.
bool DeviceInputViewController::textFieldShouldEndEditing(ui::TextField& field) {
  if (&field == propertyField_.get() || &field == assetCode_.get()) checkInput();
  return true;
}

void DeviceInputViewController::textViewDidBeginEditing(ui::TextView&) {
  if (remarkPlaceholderLab_) remarkPlaceholderLab_->setHidden(true);
}

// The placeholder comes back only if the text was left empty.
void DeviceInputViewController::textViewDidEndEditing(ui::TextView& view) {
  if (remarkPlaceholderLab_) remarkPlaceholderLab_->setHidden(!view.text().empty());
}

}  // namespace orv::app
