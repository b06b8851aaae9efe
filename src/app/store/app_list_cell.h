// The store's app row: icon, name, version and size lines, the update tag
// and the operation button, whose title and tap follow the app's state
// (install or update through the manager, open through the engine,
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

class AppListCell;

// Every operation is optional: the row sends one only when the delegate
// answers it.
class AppListCellDelegate {
 public:
  virtual ~AppListCellDelegate() = default;
  virtual bool answersOperation(AppCellOperation) const { return false; }
  // NO cancels the install.
  virtual bool appCellWillInstall(AppListCell&) { return true; }
  virtual void appCellInstallReady(AppListCell&) {}
  virtual void appCellInstallResponseWithResult(AppListCell&, bool) {}
  virtual void appCellInstallWithResult(AppListCell&, bool) {}
  virtual void appCellUnInstallReady(AppListCell&) {}
  virtual void appCellUnInstallResponseWithResult(AppListCell&, bool) {}
  virtual void appCellUnInstallWithResult(AppListCell&, bool) {}
};

class AppListCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<AppListCell> initWithStyle(ui::TableViewCellStyle style, const std::string& reuseIdentifier);
  // Use initWithStyle.
  AppListCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier);
  ~AppListCell() override;

  std::weak_ptr<AppListCellDelegate> delegate;
  bool canUnInstall = false;
  bool isManager = false;
  bool showUpdateTag = false;
  bool showGateWayIcon = false;
  bool showGateName = false;

  const AppListModelPtr& model() const { return model_; }
  bool isBlackApp() const { return isBlackApp_; }
  // Acts on a change only; YES hides the tag, the button and both lines.
  void setIsBlackApp(bool isBlackApp);

  void updateWithModel(const AppListModelPtr& model);
  void updateOperationTitileByState(const platform::Value& state);
  void updateOperationTitileByInstallState(std::int32_t code);
  void updateIcon();
  // The button's action.
  void appOperater();
  void AppInstallStateChangedNotification(const platform::Notification& notification);

  void setSelected(bool selected, bool animated) override;
  void layoutSubviews() override;

  const std::shared_ptr<ui::ImageView>& iconImageView() const { return iconImageView_; }
  const std::shared_ptr<ui::View>& updateTag() const { return updateTag_; }
  const std::shared_ptr<ui::Label>& nameLabel() const { return nameLabel_; }
  const std::shared_ptr<ui::Label>& versionLabel() const { return versionLabel_; }
  const std::shared_ptr<ui::Label>& sizeLabel() const { return sizeLabel_; }
  const std::shared_ptr<OperationButton>& operateBtn() const { return operateBtn_; }
  const std::shared_ptr<ui::View>& lineView() const { return lineView_; }

 private:
  void UIInit();

  AppListModelPtr model_;
  bool isBlackApp_ = false;
  platform::Registration stateObserver_;

  std::shared_ptr<ui::ImageView> iconImageView_;
  std::shared_ptr<ui::View> updateTag_;
  std::shared_ptr<ui::Label> nameLabel_;
  std::shared_ptr<ui::Label> versionLabel_;
  std::shared_ptr<ui::Label> sizeLabel_;
  std::shared_ptr<OperationButton> operateBtn_;
  std::shared_ptr<ui::View> lineView_;
};

}  // namespace orv::app
