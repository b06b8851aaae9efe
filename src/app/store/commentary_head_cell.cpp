/*
 * Draws the header row for one store app, with icon, name, version, size and an operation button,
 * and carries out what a tap on that button means. Cells are built through initWithStyle, which
 * creates the views and subscribes to install-state changes; updateWithModel then binds a record.
 * From there, notifications for that record move the button and are passed on to the delegate,
 * while a tap reads the record's state to install, ask about uninstalling or open the app. The
 * bound record is the shared state, and handlers that need it do nothing while it is null.
 */
#include "app/store/commentary_head_cell.h"

#include <string>
#include <utility>

#include "app/kit/base_alert_view.h"
#include "app/kit/idiom.h"
#include "app/kit/style.h"
#include "app/shell/hook_log.h"
#include "app/store/app_cell_support.h"
#include "app/store/app_install_state.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"

namespace orv::app {
namespace {

using platform::Value;

constexpr const char* kHeaderTapAction = "operationBtnClicked";
constexpr const char* kHeaderOpenAction = "openTheThirdAppFromCell";

}  // namespace

// Use this rather than the constructor: UIInit and the observer need a shared pointer to the cell,
// which does not exist until construction is over. A cell built directly would have no subviews,
// and layoutSubviews would dereference null.
std::shared_ptr<CommentaryHeadCell> CommentaryHeadCell::initWithStyle(ui::TableViewCellStyle style,
                                                                      const std::string& reuseIdentifier) {
  auto cell = ui::make<CommentaryHeadCell>(style, reuseIdentifier);
  cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
  cell->UIInit();
  std::weak_ptr<CommentaryHeadCell> weak = cell;
  // The notification's name is fully qualified because the method of the same name hides it inside
  // the class. The capture is weak since the cell itself holds the registration.
  cell->stateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      ::orv::app::AppInstallStateChangedNotification, nullptr,
      [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->AppInstallStateChangedNotification(n);
      },
      cell.get());
  return cell;
}

CommentaryHeadCell::CommentaryHeadCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {}

CommentaryHeadCell::~CommentaryHeadCell() {
  delegate.reset();
  stateObserver_ = {};
}

void CommentaryHeadCell::UIInit() {
  // The mask is cut once for this size, and layoutSubviews uses the same 80 and 54 for the icon
  // frame. Change them together, or the mask no longer fits the icon.
  const double s = isPad() ? 80 : 54;
  appIconImgV_ = ui::make<ui::ImageView>(ui::Rect{});
  appIconImgV_->setIdentifier("CommentaryHeadCell._appIconImgV");
  appIconImgV_->layer().maskShape = UnificationOfStyle::USGetMaskLayerByFrame({0, 0, s, s}, -0.3);
  appIconImgV_->layer().cornerRadius = 12;
  appIconImgV_->setClipsToBounds(true);

  appNameLab_ = ui::make<ui::Label>();
  appNameLab_->setIdentifier("CommentaryHeadCell._appNameLab");
  appNameLab_->setBackgroundColor(ui::Color::white());
  appNameLab_->setFont(ui::Font::systemFont(17));

  appVersionLab_ = ui::make<ui::Label>();
  appVersionLab_->setIdentifier("CommentaryHeadCell._appVersionLab");
  appVersionLab_->setLineBreakMode(ui::LineBreakMode::kTruncateTail);
  appSizeLab_ = ui::make<ui::Label>();
  appSizeLab_->setIdentifier("CommentaryHeadCell._appSizeLab");
  for (const auto& label : {appVersionLab_, appSizeLab_}) {
    label->setBackgroundColor(ui::Color::white());
    label->setFont(ui::Font::systemFont(14));
    label->setTextColor(kStoreLineGrey);
  }

  appOperateBtn_ = OperationButton::buttonWithType(ui::ButtonType::kCustom);
  appOperateBtn_->setIdentifier("CommentaryHeadCell._appOperateBtn");
  appOperateBtn_->setFrame({0, 0, 60, 25});
  std::weak_ptr<CommentaryHeadCell> weak = std::static_pointer_cast<CommentaryHeadCell>(self());
  appOperateBtn_->addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto cell = weak.lock()) cell->operationBtnClicked();
      },
      ui::kTouchUpInside);

  for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{appIconImgV_, appNameLab_, appVersionLab_,
                                                                           appSizeLab_, appOperateBtn_}) {
    contentView()->addSubview(view);
  }
}

// The three text lines are 20 high with gaps of 3, which makes the 66 that the phone branch
// centres. With h = 86 they start at 10, 33 and 56 and end at 76. The version line stops 5 before
// the right edge in both branches: 78 + (w - 83) and 117 + (w - 122) are both w - 5.
void CommentaryHeadCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  const double w = bounds().size.width;
  const double h = bounds().size.height;
  if (isPad()) {
    appIconImgV_->setFrame({20, (h - 80) / 2, 80, 80});
    appNameLab_->setFrame({117, (h - 80) / 2, 220, 20});
    appSizeLab_->setFrame({117, appNameLab_->frame().origin.y + 23, w - 182, 20});
    appVersionLab_->setFrame({117, appSizeLab_->frame().origin.y + 23, w - 122, 20});
  } else {
    appIconImgV_->setFrame({10, (h - 66) / 2, 54, 54});
    appNameLab_->setFrame({78, (h - 66) / 2, 180, 20});
    appSizeLab_->setFrame({78, appNameLab_->frame().origin.y + 23, w - 143, 20});
    appVersionLab_->setFrame({78, appSizeLab_->frame().origin.y + 23, w - 83, 20});
  }
  appOperateBtn_->setFrame({w - 70, h - 75, 60, 25});
}

void CommentaryHeadCell::updateWithModel(const AppListModelPtr& model) {
  // Rebinding the same object is a no-op, so a state changed inside the record reaches the button
  // through the notification, not through this call. Binding null leaves the old texts and picture
  // standing, but taps and notifications are ignored from then on.
  if (model == model_) return;
  model_ = model;
  updateIcon();
  if (!model_) return;
  bindAppCell(*this, *model_, {*appNameLab_, *appVersionLab_, *appSizeLab_, " MB"}, storeLabelText(model_->appName()));
}

// The tests run in order of precedence: a hidden button ignores the state, and with MDM off the
// button reads Install whatever the state is. A state that matches no branch leaves the button as
// it was.
void CommentaryHeadCell::updateOperationTitileByState(const Value& state) {
  ORV_NATIVE_LOG(4, "update operation titile by state:%s", appFieldText(state).c_str());
  if (hideOperatorButton) {
    appOperateBtn_->setHidden(true);
    return;
  }
  if (!storeMdmEnabled()) {
    appOperateBtn_->setOperationState(kOperationButtonStateInstall);
    return;
  }
  if (state == Value("caninstall")) {
    appOperateBtn_->setOperationState(kOperationButtonStateInstall);
  } else if (state == Value("installed") || state == Value("uninstall")) {
    // Open is offered only if the record has URL schemes, the same test operationBtnClicked makes
    // before launching. Without one the button reads Installed.
    const bool opens = model_ && AppStoreManager::isNotNullForParam(model_->cfbundleurlschemes());
    appOperateBtn_->setOperationState(opens ? kOperationButtonStateOpen : kOperationButtonStateInstalled);
  } else if (state == Value("update")) {
    appOperateBtn_->setOperationState(kOperationButtonStateUpdate);
  } else if (state == Value("installing")) {
    appOperateBtn_->setOperationState(kOperationButtonStateInstalling);
  } else if (state == Value("ready")) {
    appOperateBtn_->setOperationState(kOperationButtonStateReady);
  }
}

void CommentaryHeadCell::updateOperationTitileByInstallState(std::int32_t code) {
  // The helper may return no state for a code; the button then keeps its present look.
  if (!model_) return;
  // 7 (uninstall accepted) leaves the button as it is.
  if (auto state = stateForInstallCode(*model_, code, {3, 5, 8, 9})) updateOperationTitileByState(*state);
}

void CommentaryHeadCell::AppInstallStateChangedNotification(const platform::Notification& notification) {
  if (!storeMdmEnabled()) return;
  // The cast is unchecked, so whoever posts this notification must pass an AppInstallState or null
  // as its object.
  const auto* record = static_cast<const AppInstallState*>(notification.object);
  // Without the null-name test, a nameless notification could equal a record whose own identifier
  // is null and change the wrong row.
  if (record == nullptr || record->packageName().isNull() || !model_) return;
  const Value& name = record->packageName();
  // The package name may hold either the bundle identifier or the store ID, so a match on one of
  // them is enough.
  if (name != model_->identifier() && name != model_->iTunesStoreID()) return;
  ORV_NATIVE_LOG(4, "CommentaryHeadCell AppInstallStateChangedNotification:%s state:%d", appFieldText(name).c_str(),
                 record->state());
  const std::int32_t code = record->state();
  // Code 11 refreshes the picture and stops there: neither the button nor the delegate hears of
  // it.
  if (code == 11) {
    updateIcon();
    return;
  }
  updateOperationTitileByInstallState(code);
  // The delegate is told after the button has been updated, and also for codes that left the
  // button alone. It is held weakly, so a host that has gone is skipped.
  if (auto d = delegate.lock()) tellCellDelegate(*d, *this, code);
}

void CommentaryHeadCell::operationBtnClicked() {
  if (!model_) return;
  // A local pointer keeps the tracking label and the action on one record, even if the cell is
  // bound to another app before the method ends.
  const AppListModelPtr model = model_;
  const Value state = model->state();
  const bool validScheme = AppStoreManager::isNotNullForParam(model->cfbundleurlschemes());
  if (!storeMdmEnabled() || state == Value("update") || state == Value("caninstall")) {
    // The button can be ahead of the record: if the state still reads caninstall while the button
    // shows Open, the tap launches the app, or does nothing when it has no URL scheme.
    if (appOperateBtn_->operationState() == kOperationButtonStateOpen) {
      // Installed meanwhile: never installed again.
      if (validScheme) openTheThirdAppFromCell();
      ORV_NATIVE_LOG(4, "operationBtnClicked caninstall but OperationButtonStateInstalled!");
      return;
    }
    trackStoreEvent(kHeaderTapAction, storeLabel("%@: start to install %@", kHeaderTapAction, appDisplayName(*model)));
    // No callback is passed; the cell follows the progress through its install-state
    // notifications.
    AppStoreManager::sharedManager().installSoftware(model, nullptr);
    return;
  }
  if (state == Value("uninstall")) {
    trackStoreEvent(kHeaderTapAction,
                    storeLabel("%@: start to uninstall %@", kHeaderTapAction, appDisplayName(*model)));
    auto alert = BaseAlertView::initWithTitle(std::nullopt, storeText("APPSTORE_SURE_UNINSTALL_SW"),
                                              storeText("COMMON_NO"), {storeText("COMMON_YAS")});
    // The app the user confirms is the one the row showed at the tap.
    alert->didWhenSelectButtonClicked([model](long index) {
      // Only index 1, the confirming button, uninstalls; with another index the alert closes
      // without any action.
      if (index == 1) AppStoreManager::sharedManager().uninstall(model, nullptr);
    });
    alert->show();
    return;
  }
  // The remaining cases fall through silently: a tap does nothing while the state is installing or
  // ready, or when an installed app has no URL scheme.
  if (state == Value("installed") && validScheme) openTheThirdAppFromCell();
}

void CommentaryHeadCell::openTheThirdAppFromCell() {
  ORV_NATIVE_LOG(4, "openTheThirdAppFromCell...");
  if (model_) launchInstalledApp(*model_, kHeaderOpenAction, "%@: launch app %@");
}

void CommentaryHeadCell::updateIcon() {
  if (!model_) return;
  std::weak_ptr<CommentaryHeadCell> weak = std::static_pointer_cast<CommentaryHeadCell>(self());
  // The picture may arrive after a rebind, so the answer carries the record it was chosen for. If
  // A's picture comes once the cell shows B, the pointers differ and it is dropped; B's own
  // request supplies the right one.
  chooseAppIcon({model_, false, false}, [weak](const AppListModelPtr& decidedFor, std::shared_ptr<ui::Image> image) {
    auto cell = weak.lock();
    // A row rebound meanwhile keeps the picture of its new app.
    if (!cell || cell->model_ != decidedFor) return;
    cell->appIconImgV_->setImage(std::move(image));
  });
}

}  // namespace orv::app
