// The first row of the app detail screen: icon, name, version and size
// lines and the operation button, whose title and tap follow the app's
// state (install or update through the manager, open through the engine,
// uninstall after a confirmation). It follows the install-state posts of
// its app and tells an optional delegate of each step.
//
// Owner: main. The icon decision runs on the global queue; its picture is
// set on main only while the row still shows the record it was made for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/store/app_cell_support.h"
#include "app/store/app_list_model.h"
#include "app/store/operation_button.h"
#include "platform/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"

namespace orv::app {

class CommentaryHeadCell;

// Every operation is optional: the row sends one only when the delegate
// answers it (kWillInstall is never asked here).
class CommentaryHeadCellDelegate {
 public:
  virtual ~CommentaryHeadCellDelegate() = default;
  virtual bool answersOperation(AppCellOperation) const { return false; }
  virtual void appCellInstallReady(CommentaryHeadCell&) {}
  virtual void appCellInstallResponseWithResult(CommentaryHeadCell&, bool) {}
  virtual void appCellInstallWithResult(CommentaryHeadCell&, bool) {}
  virtual void appCellUnInstallReady(CommentaryHeadCell&) {}
  virtual void appCellUnInstallResponseWithResult(CommentaryHeadCell&, bool) {}
  virtual void appCellUnInstallWithResult(CommentaryHeadCell&, bool) {}
};

class CommentaryHeadCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<CommentaryHeadCell> initWithStyle(ui::TableViewCellStyle style,
                                                           const std::string& reuseIdentifier);
  // Use initWithStyle.
  CommentaryHeadCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier);
  ~CommentaryHeadCell() override;

  std::weak_ptr<CommentaryHeadCellDelegate> delegate;
  // YES hides the button for good.
  bool hideOperatorButton = false;

  const AppListModelPtr& model() const { return model_; }
  // The very record already shown: nothing.
  void updateWithModel(const AppListModelPtr& model);
  void updateOperationTitileByState(const platform::Value& state);
  void updateOperationTitileByInstallState(std::int32_t code);
  void updateIcon();
  // The button's action.
  void operationBtnClicked();
  void openTheThirdAppFromCell();
  void AppInstallStateChangedNotification(const platform::Notification& notification);

  void layoutSubviews() override;

  const std::shared_ptr<ui::ImageView>& appIconImgV() const { return appIconImgV_; }
  const std::shared_ptr<ui::Label>& appNameLab() const { return appNameLab_; }
  const std::shared_ptr<ui::Label>& appVersionLab() const { return appVersionLab_; }
  const std::shared_ptr<ui::Label>& appSizeLab() const { return appSizeLab_; }
  const std::shared_ptr<OperationButton>& appOperateBtn() const { return appOperateBtn_; }

 private:
  void UIInit();

  AppListModelPtr model_;
  platform::Registration stateObserver_;

  std::shared_ptr<ui::ImageView> appIconImgV_;
  std::shared_ptr<ui::Label> appNameLab_;
  std::shared_ptr<ui::Label> appVersionLab_;
  std::shared_ptr<ui::Label> appSizeLab_;
  std::shared_ptr<OperationButton> appOperateBtn_;
};

}  // namespace orv::app
