// The SDK gateway settings list: the internet and intranet address of the
// login, validated and handed back to the opener, and the host
// application's own settings screens registered with the login agent.
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "sdk/ui/sdk_base_view_controller.h"
#include "sdk/ui/sdk_setting_list_model.h"

namespace orv::sdk {

// Told the two address texts when the user saves them.
class OrvantaSettingListDelegate {
 public:
  virtual ~OrvantaSettingListDelegate() = default;
  virtual void saveToLoginParamWithInterAddr(const std::optional<std::string>& internet,
                                             const std::optional<std::string>& intranet) = 0;
};

class OrvantaSettingListViewController : public OrvantaBaseViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate {
 public:
  // Set by the opener before the screen is pushed.
  void setInternetAddress(std::optional<std::string> a) { internetAddress_ = std::move(a); }
  void setIntranetAddress(std::optional<std::string> a) { intranetAddress_ = std::move(a); }
  void setDelegate(std::weak_ptr<OrvantaSettingListDelegate> d) { delegate_ = std::move(d); }
  const std::optional<std::string>& internetAddress() const { return internetAddress_; }
  const std::optional<std::string>& intranetAddress() const { return intranetAddress_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void UIInit();

  void saveTheSettings(const void* sender);
  void popTheViewController(const void* sender) override;
  std::optional<std::string> getSettingValueforIndex(long row) const;
  bool isConfigChanged() const;
  void resignAllFirstResponder();

  long numberOfSectionsInTableView(ui::TableView&) override;
  long numberOfRowsInSection(ui::TableView&, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  double heightForHeaderInSection(ui::TableView&, long section) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView&, long section) override;
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

  const std::shared_ptr<ui::TableView>& tableView() const { return myTableView_; }
  const std::shared_ptr<ui::Label>& versionLabel() const { return localVersionLab_; }

 private:
  SdkSettingListModel& model();
  void showHint(const std::string& key);

  std::optional<std::string> internetAddress_, intranetAddress_;
  std::weak_ptr<OrvantaSettingListDelegate> delegate_;
  // Made at load from the addresses then set; keeps every row's text.
  std::optional<SdkSettingListModel> model_;
  std::shared_ptr<ui::TableView> myTableView_;
  std::shared_ptr<ui::Label> localVersionLab_;
};

}  // namespace orv::sdk
