/*
 * Builds and drives one app row, from binding a record to acting on a tap of its button.
 * updateWithModel() fills the row for a record, and install-state posts that match this record
 * later change the button through updateOperationTitileByInstallState() and
 * updateOperationTitileByState(). A tap reads the record's state again in appOperater() and
 * installs, uninstalls after a question, or launches. Both the title and the tap depend on the
 * same three things, the MDM setting, canUnInstall and the state text, so a change to one method's
 * cases usually needs the same change in the other. Rows must come from initWithStyle(), which
 * adds the observer and the subviews.
 */
#include "app/store/app_list_cell.h"

#include <string>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/style.h"
#include "app/shell/hook_log.h"
#include "app/store/app_cell_support.h"
#include "app/store/app_install_state.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"
#include "platform/ui/window.h"

namespace orv::app {
namespace {

using platform::Value;

const ui::Color kTagOrange = ui::Color::rgba(250 / 255.0, 133 / 255.0, 20 / 255.0, 1);
const ui::Color kSeparator = ui::Color::rgba(184 / 255.0, 184 / 255.0, 184 / 255.0, 1);
const ui::Color kSelectedGrey = ui::Color::rgba(242 / 255.0, 242 / 255.0, 242 / 255.0, 1);
constexpr const char* kRowTapAction = "appOperater";

}  // namespace

// The set-up can't live in the constructor: the observer and the button need weak references to
// the cell, and those exist only once a shared pointer owns it.
std::shared_ptr<AppListCell> AppListCell::initWithStyle(ui::TableViewCellStyle style,
                                                        const std::string& reuseIdentifier) {
  auto cell = ui::make<AppListCell>(style, reuseIdentifier);
  std::weak_ptr<AppListCell> weak = cell;
  // The full qualification is needed: inside the class the bare name finds the method of the same
  // name, not the notification's name.
  cell->stateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      ::orv::app::AppInstallStateChangedNotification, nullptr,
      [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->AppInstallStateChangedNotification(n);
      },
      cell.get());
  cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
  cell->UIInit();
  return cell;
}

AppListCell::AppListCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {}

AppListCell::~AppListCell() {
  stateObserver_ = {};
  delegate.reset();
}

void AppListCell::UIInit() {
  const double w = bounds().size.width;
  iconImageView_ = ui::make<ui::ImageView>(ui::Rect{});
  iconImageView_->setIdentifier("AppListCell._iconImgV");
  // The mask is cut for 54 by 54 points, the icon size both layouts use; a new icon size has to
  // change in all three places.
  iconImageView_->layer().maskShape = UnificationOfStyle::USGetMaskLayerByFrame({0, 0, 54, 54}, -0.3);
  iconImageView_->setContentMode(ui::ContentMode::kScaleToFill);
  iconImageView_->setClipsToBounds(true);

  updateTag_ = ui::make<ui::View>();
  updateTag_->setIdentifier("AppListCell._updateTag");
  updateTag_->layer().cornerRadius = 7;
  updateTag_->setBackgroundColor(kTagOrange);
  updateTag_->setClipsToBounds(true);
  updateTag_->setHidden(true);

  nameLabel_ = ui::make<ui::Label>();
  nameLabel_->setIdentifier("AppListCell._nameLab");
  nameLabel_->setBackgroundColor(ui::Color::white());
  nameLabel_->setFont(ui::Font::systemFont(16));
  nameLabel_->setTextColor(ui::Color::black());

  versionLabel_ = ui::make<ui::Label>();
  versionLabel_->setIdentifier("AppListCell._versionLab");
  sizeLabel_ = ui::make<ui::Label>();
  sizeLabel_->setIdentifier("AppListCell._sizeLab");
  for (const auto& label : {versionLabel_, sizeLabel_}) {
    label->setBackgroundColor(ui::Color::white());
    label->setFont(ui::Font::systemFont(14));
    label->setTextColor(kStoreLineGrey);
    label->setLineBreakMode(ui::LineBreakMode::kTruncateTail);
  }

  operateBtn_ = OperationButton::buttonWithType(ui::ButtonType::kCustom);
  operateBtn_->setIdentifier("AppListCell._operateBtn");
  operateBtn_->setFrame({w - 70, 28, 60, 25});
  std::weak_ptr<AppListCell> weak = std::static_pointer_cast<AppListCell>(self());
  // The cell owns the button and the button holds this action, so the capture is weak to avoid a
  // cycle.
  operateBtn_->addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto cell = weak.lock()) cell->appOperater();
      },
      ui::kTouchUpInside);

  lineView_ = ui::make<ui::View>();
  lineView_->setIdentifier("AppListCell._lineView");
  lineView_->setBackgroundColor(kSeparator);

  for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{iconImageView_, updateTag_, nameLabel_,
                                                                           versionLabel_, sizeLabel_, operateBtn_}) {
    contentView()->addSubview(view);
  }
  addSubview(lineView_);
}

void AppListCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double w = bounds().size.width;
  const double h = bounds().size.height;
  // The comparison is strict: a screen 667 points high still gets the compact layout, one of 736
  // the large one.
  const bool large = ui::Screen::main().bounds().size.height > 667;
  if (large) {
    iconImageView_->setFrame({15, 15, 54, 54});
    updateTag_->setFrame({81, 8, 14, 14});
    nameLabel_->setFrame({80, 23, 154, 20});
    sizeLabel_->setFrame({80, 46, 160, 15});
    versionLabel_->setFrame({80, 67, 240, 15});
    operateBtn_->setFrame({w - 70, 42, 60, 25});
  } else {
    iconImageView_->setFrame({10, 10, 54, 54});
    updateTag_->setFrame({57, 5, 14, 14});
    nameLabel_->setFrame({78, 15, 150, 20});
    sizeLabel_->setFrame({78, 39, 180, 15});
    versionLabel_->setFrame({78, 58, 240, 15});
    operateBtn_->setFrame({w - 70, 28, 60, 25});
  }
  // One device pixel.
  const double modeWidth = ui::Screen::main().currentModeSize().width;
  // Points divided by pixels: a screen 375 points wide in a 750 pixel mode gives 0.5. A mode width
  // of zero falls back to one point instead of dividing by zero.
  const double p = modeWidth > 0 ? ui::Screen::main().bounds().size.width / modeWidth : 1;
  lineView_->setFrame({0, h - p, w, p});
}

void AppListCell::setSelected(bool selected, bool animated) {
  ui::TableViewCell::setSelected(selected, animated);
  const ui::Color paint = selected ? kSelectedGrey : ui::Color::white();
  setBackgroundColor(paint);
  // The labels paint their own background, so they must follow the row's colour or they would
  // stand out as white boxes on the grey.
  for (const auto& label : {nameLabel_, versionLabel_, sizeLabel_}) label->setBackgroundColor(paint);
}

// The flag also goes into the icon decision, but no icon is asked for here; it takes effect there
// with the next updateIcon().
void AppListCell::setIsBlackApp(bool isBlackApp) {
  if (isBlackApp == isBlackApp_) return;
  isBlackApp_ = isBlackApp;
  // Kept as the store has it: becoming NO shows nothing again.
  if (!isBlackApp) return;
  updateTag_->setHidden(true);
  operateBtn_->setHidden(true);
  versionLabel_->setHidden(true);
  sizeLabel_->setHidden(true);
}

// A null model is stored as well and ends the binding early: the texts stay as they were, and an
// icon still under way for the former record no longer matches model_ and is dropped.
void AppListCell::updateWithModel(const AppListModelPtr& model) {
  if (model != model_) model_ = model;
  updateIcon();
  if (!model_) return;
  const Value gateName = model_->gateWayName();
  // The gateway name replaces the app name only when showGateName is set and that name isn't
  // empty.
  bindAppCell(*this, *model_, {*nameLabel_, *versionLabel_, *sizeLabel_, "MB"},
              showGateName && !storeIsEmptyText(gateName) ? gateName.asString() : storeLabelText(model_->appName()));
}

// Maps the state text to the button's state, and the order of the cases matters: the MDM check
// comes first, then the uninstall mode, then the plain states. A text that none of them knows
// leaves the button unchanged.
void AppListCell::updateOperationTitileByState(const Value& state) {
  ORV_NATIVE_LOG(4, "update operation titile by state:%s", appFieldText(state).c_str());
  // Without MDM the button offers the install whatever the state, and appOperater() starts one in
  // the same case.
  if (!storeMdmEnabled()) {
    operateBtn_->setOperationState(kOperationButtonStateInstall);
    return;
  }
  const bool installed = state == Value("installed");
  const bool update = state == Value("update");
  // This must precede the plain cases: in a list that uninstalls, an "installed" app would
  // otherwise read as open and an "update" app as update. Returning here leaves the update tag
  // untouched.
  if (canUnInstall && (installed || update)) {
    operateBtn_->setOperationState(isManager ? kOperationButtonStateUninstall : kOperationButtonStateUninstallDisabled);
    return;
  }
  if (state == Value("caninstall")) {
    operateBtn_->setOperationState(kOperationButtonStateInstall);
  } else if (installed) {
    // An app can be opened only through its URL schemes; without them the button merely says that
    // it is installed.
    const bool opens = model_ && AppStoreManager::isNotNullForParam(model_->cfbundleurlschemes());
    operateBtn_->setOperationState(opens ? kOperationButtonStateOpen : kOperationButtonStateInstalled);
    updateTag_->setHidden(true);
  } else if (update) {
    operateBtn_->setOperationState(kOperationButtonStateUpdate);
    // Among the states, only this one can reveal the tag, and only in lists that ask for it
    // through showUpdateTag.
    updateTag_->setHidden(!showUpdateTag);
  } else if (state == Value("installing")) {
    operateBtn_->setOperationState(kOperationButtonStateInstalling);
  } else if (state == Value("ready")) {
    operateBtn_->setOperationState(kOperationButtonStateReady);
  }
}

void AppListCell::updateOperationTitileByInstallState(std::int32_t code) {
  if (!model_) return;
  // A code for which no state comes back leaves the button as it is.
  if (auto state = stateForInstallCode(*model_, code, {3, 5, 7, 8, 9})) updateOperationTitileByState(*state);
}

// The observer is registered without an object, so a post about any app reaches each living row,
// and the row must pick out its own. The record is read during the post and its address isn't
// kept.
void AppListCell::AppInstallStateChangedNotification(const platform::Notification& notification) {
  if (!storeMdmEnabled()) return;
  const auto* record = static_cast<const AppInstallState*>(notification.object);
  // The null test on the name must come before the comparison, since a null name could equal a
  // record field that is null too.
  if (record == nullptr || record->packageName().isNull() || !model_) return;
  const Value& name = record->packageName();
  // The install state's identity is either the identifier or the store id, so both fields are
  // compared.
  if (name != model_->identifier() && name != model_->iTunesStoreID()) return;
  ORV_NATIVE_LOG(4, "AppInstallStateChangedNotification:%s state:%d", appFieldText(name).c_str(), record->state());
  const std::int32_t code = record->state();
  // This code refreshes the icon alone: the button keeps its state and the delegate isn't told.
  if (code == 11) {
    updateIcon();
    return;
  }
  updateOperationTitileByInstallState(code);
  // The delegate comes after the button, so it finds the row already showing the new state. The
  // locked pointer keeps it alive for the call.
  if (auto d = delegate.lock()) tellCellDelegate(*d, *this, code);
}

void AppListCell::appOperater() {
  if (!model_) return;
  // The tap works on its own copy of the pointer. Should the delegate rebind the row during its
  // call, the install still concerns the app that was tapped.
  const AppListModelPtr model = model_;
  const Value state = model->state();
  const bool installed = state == Value("installed");
  const bool update = state == Value("update");
  // Without MDM a tap installs in any state, even in an uninstall list. With MDM, a row in state
  // "update" installs only when canUnInstall is off; when it is on, the same state leads to the
  // uninstall question below.
  if (!storeMdmEnabled() || (!canUnInstall && (update || state == Value("caninstall")))) {
    // The install is stopped only by a delegate that answers this operation and returns false;
    // with no delegate, or one that doesn't answer it, the install goes ahead.
    if (auto d = delegate.lock();
        d && d->answersOperation(AppCellOperation::kWillInstall) && !d->appCellWillInstall(*this)) {
      ORV_NATIVE_LOG(3, "appOperater delegate appCellWillInstall is not self");
      return;
    }
    trackStoreEvent(kRowTapAction, storeLabel("%@:type -> start to install %@", kRowTapAction, appDisplayName(*model)));
    AppStoreManager::sharedManager().installSoftware(model, nullptr);
    return;
  }
  if (canUnInstall && (installed || update)) {
    auto alert = BaseAlertView::initWithTitle(std::nullopt, storeText("APPSTORE_SURE_UNINSTALL_SW"),
                                              storeText("COMMON_NO"), {storeText("COMMON_YAS")});
    // The app the user confirms is the one the row showed at the tap.
    alert->didWhenSelectButtonClicked([model](long index) {
      // Index 1 is the confirming button, COMMON_YAS; any other index ends without a change.
      if (index != 1) return;
      trackStoreEvent(kRowTapAction,
                      storeLabel("%@:type -> start to uninstall %@", kRowTapAction, appDisplayName(*model)));
      AppStoreManager::sharedManager().uninstall(model, nullptr);
    });
    alert->show();
    return;
  }
  // Reached by "installed" only in lists without uninstall. States such as "installing" and
  // "ready" match none of the branches under MDM, so their tap does nothing.
  if (installed) launchInstalledApp(*model, kRowTapAction, "%@:type -> launch app %@");
}

// Starts the icon decision and returns; the picture may arrive later. The record comes back with
// it as decidedFor and is compared by pointer, so another record object counts as a different app
// even if its fields are equal.
void AppListCell::updateIcon() {
  if (!model_) return;
  std::weak_ptr<AppListCell> weak = std::static_pointer_cast<AppListCell>(self());
  chooseAppIcon({model_, isBlackApp_, showGateWayIcon},
                [weak](const AppListModelPtr& decidedFor, std::shared_ptr<ui::Image> image) {
                  auto cell = weak.lock();
                  // A row rebound meanwhile keeps the picture of its new app.
                  if (!cell || cell->model_ != decidedFor) return;
                  cell->iconImageView_->setImage(std::move(image));
                });
}

}  // namespace orv::app
