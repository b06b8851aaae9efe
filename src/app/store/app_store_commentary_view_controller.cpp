// Owner: main.
#include "app/store/app_store_commentary_view_controller.h"

#include <string>
#include <utility>

#include "app/kit/idiom.h"
#include "app/kit/style.h"
#include "app/kit/tracker_manager.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/store/app_information_cell.h"
#include "app/store/app_introduce_cell.h"
#include "app/store/app_store_manager.h"
#include "app/store/store_names.h"
#include "app/store/store_priv.h"
#include "app/store/store_values.h"
#include "platform/device.h"
#include "platform/text.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/ui_context.h"

namespace orv::app {

using platform::Value;

namespace {

// Shows one app's details in a table of two or three sections and fills in what the catalogue
// record lacks. setModel is the way in: a new record starts a details request, and detailsAnswered
// writes the answer into that record and reloads the table. A null model shows an empty picture
// instead, with either a wait indicator or a failure hint. While the indicator is up, the end of a
// catalogue refresh leads through refreshView back to setModel. Two free functions at the end open
// the page, or hand the app to a host on a tablet.
constexpr const char* kDetailTrackerCategory = "orvanta.appShop";

void trackDetailWait(const char* action, const char* suffix) {
  // The label joins the two parts, as in "removeActivityIndicatorViewWhenGetModel:refresh end".
  const std::string label = std::string(action) + suffix;
  TrackerManager::shareManager().trackerEventWithCategory(kDetailTrackerCategory, action, label.c_str());
}

void showDetailHint(const char* key) {
  HintView::initLockViewWithTitle(storeText(key), false, AppStoreCommentaryViewController::kHintSeconds)->show();
}

// A real boolean is taken as it is; other types go by the store's own reading of true.
bool detailReadsYes(const Value& v) { return v.type() == Value::Type::kBool ? v.asBool() : storeReadsTrue(v); }

// A configured workspace item "Pelmora" that is shown.
bool pelmoraShown() {
  const Value apps = shell::IOSSupport::config().customAppsInWorkShop();
  if (apps.type() != Value::Type::kArray) return false;
  for (const Value& app : apps.asArray()) {
    // An entry that isn't shown doesn't end the loop, so a later entry with the same path can
    // still count.
    if (app.type() == Value::Type::kDict && app["path"] == Value("Pelmora") && detailReadsYes(app["show"])) return true;
  }
  return false;
}

}  // namespace

namespace commentary {

// The head and the description make two sections. The information section is added when either the
// organisations or the contacts are present, so contacts alone give 3.
long sectionCount(const AppListModel* model) {
  if (model == nullptr) return 0;
  return model->orgNames().isNull() && model->appContacts().isNull() ? 2 : 3;
}

// Adds the picture part, the measured text and fixed spacing. With no pictures and no description
// the row is 9 + 0 + 18 + 20 = 47 high; a text measured at 36 makes it 83.
double descriptionRowHeight(const AppListModel& model, double width, bool pad, bool charWrap,
                            const platform::ui::TextMeasurer& measurer) {
  const Value pictures = model.descriptionImages();
  const bool hasPictures = pictures.type() == Value::Type::kArray && !pictures.asArray().empty();
  const double picturePart = hasPictures ? (pad ? kPadPictureHeight : kPhonePictureHeight) + 27 : 9;
  const Value description = model.appDescription();
  const std::string text = description.type() == Value::Type::kString ? description.asString() : std::string();
  // The text is measured at the table's width less 27, so a 320-wide table wraps it at 293. An
  // empty or non-string description takes no height.
  const double textHeight =
      text.empty()
          ? 0
          : measurer
                .size(text, platform::ui::Font::systemFont(15), {width - 27, platform::ui::kUnbounded},
                      charWrap ? platform::ui::LineBreakMode::kCharWrap : platform::ui::LineBreakMode::kWordWrap)
                .height;
  return picturePart + textHeight + 18 + 20;
}

}  // namespace commentary

AppStoreCommentaryViewController::AppStoreCommentaryViewController() = default;

AppStoreCommentaryViewController::~AppStoreCommentaryViewController() { endObserver_.reset(); }

void AppStoreCommentaryViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  addUI();
  setTitle(storeText("APPSTORE_DETAILS"));
}

void AppStoreCommentaryViewController::addUI() {
  const auto root = view();
  commentaryTableView_ = ui::make<ui::TableView>(ui::Rect{0, 0, root->bounds().width(), root->bounds().height()},
                                                 ui::TableViewStyle::kPlain);
  commentaryTableView_->setIdentifier("AppStoreCommentaryViewController.table");
  commentaryTableView_->separatorStyle = ui::TableViewCellSeparatorStyle::kNone;
  commentaryTableView_->setBackgroundColor(ui::Color::clear());
  auto self = std::static_pointer_cast<AppStoreCommentaryViewController>(selfVc());
  commentaryTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  commentaryTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  commentaryTableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->addSubview(commentaryTableView_);
}

void AppStoreCommentaryViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The back button is made again for the Pelmora configuration, only on a
  // pushed page (the first screen of its stack has none).
  if (!pelmoraShown()) return;
  // The button is installed on this very screen, so the controller handed to the callback is this
  // class and the static cast holds.
  installBackButton(*this, [](ui::ViewController& vc) {
    static_cast<AppStoreCommentaryViewController&>(vc).popTheViewController(nullptr);
  });
}

// Three cases: the record already shown only loses its overlays, another record has its details
// fetched, and null turns the page into its empty state. Records are compared by pointer, and a
// catalogue rebuild keeps the object of an app whose SHA256 is unchanged, so such an app isn't
// fetched again.
void AppStoreCommentaryViewController::setModel(const AppListModelPtr& model) {
  if (model && model == model_) {
    removeEmptyPicture();
    removeActivityIndicatorViewWhenGetModel();
    return;
  }
  // Changed at once, though the table is reloaded only when the details arrive.
  model_ = model;
  if (model) {
    std::weak_ptr<AppStoreCommentaryViewController> weak =
        std::static_pointer_cast<AppStoreCommentaryViewController>(selfVc());
    AppStoreManager::sharedManager().getAppDetails(
        Value::dict({{"packageURL", model->packageURL()}, {"packageName", model->identifier()}}),
        [weak, model](const Value& answer) {
          // The callback keeps the record alive but not the page. If the page is gone by then, the
          // answer is dropped and the record isn't filled.
          if (auto self = weak.lock()) self->detailsAnswered(model, answer);
        });
    return;
  }
  // Asking for the view comes first because loading it creates the table that the next line uses.
  // With model_ null, that reload leaves no sections.
  const auto root = view();
  commentaryTableView_->reloadData();
  // A second null model in a row reuses the picture already up instead of stacking another one.
  if (!backimageViewWithNilModel_) {
    auto picture = ui::Image::named("empty_apps.png");
    backimageViewWithNilModel_ = ui::make<ui::ImageView>(picture);
    backimageViewWithNilModel_->setIdentifier("AppStoreCommentaryViewController.emptyPicture");
    backimageViewWithNilModel_->setCenter({root->bounds().width() / 2, root->bounds().height() / 2});
    root->addSubview(backimageViewWithNilModel_);
  }
  // The flag says that a catalogue refresh may still bring the app, so the page waits. Without it,
  // a null model is final and the user is told.
  if (showActivityIndicatorViewWhenNoData) {
    ORV_NATIVE_LOG(3, "setModel showActivityIndicatorViewWhenNoData!");
    addActivityIndicatorViewWhenModelIsNil();
  } else {
    ORV_NATIVE_LOG(3, "model is nil - refreshview get applist failed!");
    removeActivityIndicatorViewWhenGetModel();
    showDetailHint("APPSTORE_FAIL_GET_APP");
  }
}

void AppStoreCommentaryViewController::detailsAnswered(const AppListModelPtr& asked, const Value& answer) {
  // The answer fills the record it was asked for, even when the page has
  // moved on to another one since.
  const bool ok = storeReadsTrue(answer["ret"]);
  if (ok) {
    const Value data = answer["data"];
    // When the reply carries no dictionary, each field reads as null, so a successful answer
    // without data clears the six values below.
    const auto field = [&](const char* key) { return data.type() == Value::Type::kDict ? data[key] : Value(); };
    asked->setAppDescription(field("description"));
    asked->setDescriptionImages(field("descriptionImages"));
    asked->setOs(field("os"));
    asked->setOsVersion(field("osVersion"));
    asked->setOrgNames(field("orgNames"));
    asked->setAppContacts(field("appContacts"));
  }
  // There is no table yet if the answer comes before the view loads, which can happen because
  // pushAppDetail sets the model before it pushes. The first load then reads the filled record.
  if (commentaryTableView_) {
    commentaryTableView_->setContentOffset({0, 0});
    // The table draws model_, which may no longer be the record this answer was for.
    commentaryTableView_->reloadData();
  }
  removeEmptyPicture();
  removeActivityIndicatorViewWhenGetModel();
  // After a failure the record keeps the details it had, and the page still shows it under the
  // hint.
  if (!ok) {
    ORV_NATIVE_LOG(3, "get app detail failed:%s", appFieldText(asked->identifier()).c_str());
    showDetailHint("APPSTORE_FAIL_GET_DETAIL");
  }
}

void AppStoreCommentaryViewController::removeEmptyPicture() {
  if (!backimageViewWithNilModel_) return;
  backimageViewWithNilModel_->removeFromSuperview();
  // Cleared as well as removed, because setModel takes a null pointer as the sign to build the
  // picture again.
  backimageViewWithNilModel_.reset();
}

void AppStoreCommentaryViewController::addActivityIndicatorViewWhenModelIsNil() {
  // emptyView_ also marks that a wait is under way, so a repeated call adds neither a second
  // indicator nor a second observer.
  if (emptyView_) return;
  trackDetailWait("addActivityIndicatorViewWhenModelIsNil", ":refresh start");
  emptyView_ = HintView::initLockViewWithIndicatorAndTitle(storeText("COMMON_UPDATING"), false, kWaitSeconds);
  emptyView_->showInView(view());
  std::weak_ptr<AppStoreCommentaryViewController> weak =
      std::static_pointer_cast<AppStoreCommentaryViewController>(selfVc());
  // appListReply posts this notification for a failed reply too, so the wait also ends when the
  // catalogue could not be refreshed.
  endObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      AppStoreManagerEndUpdateApplistNotification, nullptr, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->refreshView(n);
      });
}

// Called wherever a load ends, so it has to work with no indicator up.
void AppStoreCommentaryViewController::removeActivityIndicatorViewWhenGetModel() {
  if (emptyView_) {
    emptyView_->dissmissLockView();
    emptyView_.reset();
  }
  trackDetailWait("removeActivityIndicatorViewWhenGetModel", ":refresh end");
  // This can run inside the observer's own callback, by way of refreshView and setModel.
  endObserver_.reset();
}

void AppStoreCommentaryViewController::refreshView(const platform::Notification&) {
  const AppListModelPtr found = AppStoreManager::sharedManager().getAppByCf(bundleUrlScheme);
  // Cleared before setModel, so an app still not found ends the wait with the failure hint instead
  // of starting another. If the app is found, the indicator stays up until its details are
  // answered.
  showActivityIndicatorViewWhenNoData = false;
  setModel(found);
}

long AppStoreCommentaryViewController::numberOfSectionsInTableView(ui::TableView&) {
  return commentary::sectionCount(model_.get());
}

long AppStoreCommentaryViewController::numberOfRowsInSection(ui::TableView&, long) { return 1; }

std::shared_ptr<ui::TableViewCell> AppStoreCommentaryViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                           ui::IndexPath ip) {
  if (ip.section == 0) {
    auto cell =
        std::dynamic_pointer_cast<CommentaryHeadCell>(table.dequeueReusableCellWithIdentifier(kHeadCellIdentifier));
    if (!cell) cell = CommentaryHeadCell::initWithStyle(ui::TableViewCellStyle::kDefault, kHeadCellIdentifier);
    // A reused cell may carry another page state, so the flag and the delegate are set on every
    // pass, ahead of the update.
    cell->hideOperatorButton = hideOperatorButton;
    cell->delegate = std::static_pointer_cast<AppStoreCommentaryViewController>(selfVc());
    cell->updateWithModel(model_);
    return cell;
  }
  if (ip.section == 1) {
    auto cell =
        std::dynamic_pointer_cast<AppIntroduceCell>(table.dequeueReusableCellWithIdentifier(kIntroduceCellIdentifier));
    if (!cell) cell = ui::make<AppIntroduceCell>(ui::TableViewCellStyle::kDefault, kIntroduceCellIdentifier);
    cell->updateWithModel(model_);
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<AppInformationCell>(
      table.dequeueReusableCellWithIdentifier(kInformationCellIdentifier));
  if (!cell) cell = ui::make<AppInformationCell>(ui::TableViewCellStyle::kDefault, kInformationCellIdentifier);
  cell->updateWithModel(model_);
  return cell;
}

double AppStoreCommentaryViewController::heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  switch (ip.section) {
    case 0:
      return commentary::kHeaderRowHeight;
    case 1: {
      // The height function takes the record by reference, so a null model has to stop here.
      if (!model_) return 0;
      // True below version 7: "6.1" measures with character wrap, "7.1" with word wrap.
      const bool charWrap =
          platform::compareVersions(platform::Device::current().systemVersion(), "7") == platform::Ordering::kAscending;
      return commentary::descriptionRowHeight(*model_, table.bounds().width(), isPad(), charWrap,
                                              ui::UiContext::current().textMeasurer());
    }
    default:
      return commentary::kInformationRowHeight;
  }
}

// Only the description section has a visible header, a thin grey line. heightForHeaderInSection
// must give it the same thickness, and gives the other sections 0.
std::shared_ptr<ui::View> AppStoreCommentaryViewController::viewForHeaderInSection(ui::TableView& table, long section) {
  if (section == 0) return ui::make<ui::View>();
  if (section != 1) return nullptr;
  const double line = UnificationOfStyle::USSharedStyle().theMinLineWidth();
  auto view = ui::make<ui::View>(ui::Rect{0, commentary::kSectionLineY, table.bounds().width(), line});
  view->setBackgroundColor(ui::Color::rgba(200.0 / 255, 200.0 / 255, 200.0 / 255, 1));
  view->setAutoresizingMask(ui::kFlexibleWidth);
  return view;
}

double AppStoreCommentaryViewController::heightForHeaderInSection(ui::TableView&, long section) {
  return section == 1 ? UnificationOfStyle::USSharedStyle().theMinLineWidth() : 0;
}

// The details request starts before the page is on screen. Without a navigation controller nothing
// is pushed and the new page is released on return.
void pushAppDetail(ui::ViewController& from, const AppListModelPtr& model) {
  auto detail = std::make_shared<AppStoreCommentaryViewController>();
  detail->setModel(model);
  if (auto* navigation = from.navigationController()) navigation->pushViewController(detail, true);
}

// A phone pushes a page and ignores the host. On a tablet the host shows the app, and with no host
// the tap does nothing.
void showTappedApp(ui::ViewController& from, const std::function<void(const AppListModelPtr&)>& host,
                   const AppListModelPtr& model) {
  if (!isPad()) {
    pushAppDetail(from, model);
    return;
  }
  if (host) {
    // Called on a copy: the host may replace the list's handler it came from.
    const auto run = host;
    run(model);
  }
}

}  // namespace orv::app
