// The detail page of one store app: a table with the header row (icon,
// name, version, size, operation button), the description with its
// pictures and the app's organisations and contacts. Every new record asks
// the manager for its details; the table shows them when they come. With no
// record the page shows the empty picture and either waits for the
// catalogue (the workspace's missing app, looked up again by its scheme) or
// reports the failure.
//
// Owner: main. Replies and notifications arrive on main; the details reply
// holds the page weakly.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/base_screens.h"
#include "app/kit/hint_view.h"
#include "app/store/app_list_model.h"
#include "app/store/commentary_head_cell.h"
#include "platform/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/view_controller.h"
#include "platform/value.h"

namespace orv::app {

namespace commentary {

inline constexpr double kHeaderRowHeight = 125;
inline constexpr double kInformationRowHeight = 140;
// The description row's picture height: a 300 × 400 picture on a tablet,
// 168 × 300 on a phone.
inline constexpr double kPadPictureHeight = 400;
inline constexpr double kPhonePictureHeight = 300;
// The header line of the description section sits this far down.
inline constexpr double kSectionLineY = 50;

// Sections of the table: 0 without a record, 2 when it has neither
// organisations nor contacts, else 3.
long sectionCount(const AppListModel* model);

// The description row's height for a table `width` wide: the picture part
// (picture height + 27 with pictures, else 9) plus the description's height
// in the system font of 15 wrapped at width − 27 (character wrapping when
// `charWrap`, the measure of systems before 7), plus 38.
double descriptionRowHeight(const AppListModel& model, double width, bool pad, bool charWrap,
                            const platform::ui::TextMeasurer& measurer);

}  // namespace commentary

class AppStoreCommentaryViewController : public BaseViewController,
                                         public CommentaryHeadCellDelegate,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate {
 public:
  static constexpr const char* kHeadCellIdentifier = "commentaryHeadCell";
  static constexpr const char* kIntroduceCellIdentifier = "IntroduceCellIdentifier";
  static constexpr const char* kInformationCellIdentifier = "InformationCellIndentifer";
  static constexpr double kHintSeconds = 2;
  static constexpr double kWaitSeconds = 60;

  AppStoreCommentaryViewController();
  ~AppStoreCommentaryViewController() override;

  const AppListModelPtr& model() const { return model_; }
  // The very record shown again: the picture and the wait go, nothing is
  // asked. Another record (an equal copy too): its details are asked. None:
  // the empty picture, then the wait or the failure hint.
  void setModel(const AppListModelPtr& model);

  // Handed to the header row; set before the first record.
  bool hideOperatorButton = false;
  // The scheme a missing record is looked up by when the catalogue arrives.
  platform::Value bundleUrlScheme;
  // With no record: wait for the catalogue instead of failing.
  bool showActivityIndicatorViewWhenNoData = false;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void addUI();
  void addActivityIndicatorViewWhenModelIsNil();
  void removeActivityIndicatorViewWhenGetModel();
  // The catalogue fetch ended: the record is looked up again by scheme.
  void refreshView(const platform::Notification& notification);

  const std::shared_ptr<ui::TableView>& commentaryTableView() const { return commentaryTableView_; }
  const std::shared_ptr<ui::ImageView>& backimageViewWithNilModel() const { return backimageViewWithNilModel_; }
  const std::shared_ptr<HintView>& emptyView() const { return emptyView_; }
  // Whether the end of catalogue fetches is observed.
  bool observesCatalogueEnd() const { return endObserver_.active(); }

  long numberOfSectionsInTableView(ui::TableView& table) override;
  long numberOfRowsInSection(ui::TableView& table, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView& table, long section) override;
  double heightForHeaderInSection(ui::TableView& table, long section) override;

 private:
  void detailsAnswered(const AppListModelPtr& asked, const platform::Value& answer);
  void removeEmptyPicture();

  AppListModelPtr model_;
  std::shared_ptr<ui::TableView> commentaryTableView_;
  std::shared_ptr<ui::ImageView> backimageViewWithNilModel_;
  std::shared_ptr<HintView> emptyView_;
  platform::Registration endObserver_;
};

// A detail screen given `model`, pushed (animated) on the navigation stack
// of `from`; made and given the record even when `from` has no stack.
void pushAppDetail(ui::ViewController& from, const AppListModelPtr& model);

// A list row tapped: on a tablet the split page's `host` fills its detail
// pane (nothing without a host); on a phone the detail screen is pushed.
void showTappedApp(ui::ViewController& from, const std::function<void(const AppListModelPtr&)>& host,
                   const AppListModelPtr& model);

}  // namespace orv::app
