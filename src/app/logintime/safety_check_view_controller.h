// The safety-check screen between a login and the workspace: it runs the
// engine's compliance checks one request at a time, shows each as a row of
// its list, and ends in the workspace (the login stack dismissed) or back at
// the login screen. The decisions are SafetyCheckModel's.
//
// Owner: main. Every request's observation, and the one of
// "thirdPartyGotoLogin", ends with the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/kit/base_screens.h"
#include "app/logintime/safety_check_model.h"
#include "platform/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

namespace orv::app {

class SafetyCheckViewController : public BaseViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
 public:
  SafetyCheckViewController();
  ~SafetyCheckViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool canDragBack() const override { return false; }

  // The first request of the chain.
  void checkDevice();
  // The reply handlers, one per request.
  void mdm_checkMdmConfigOffline(const platform::Notification& n);
  void mdm_checkMdmConfig(const platform::Notification& n);
  void mdm_getMdmConfig(const platform::Notification& n);
  void mdm_checkagainMDMConfig(const platform::Notification& n);
  void mdm_enable(const platform::Notification& n);
  void mdm_checkEscape(const platform::Notification& n);
  void MdmCheckOSVer(const platform::Notification& n);
  void mdm_checkAccessApp(const platform::Notification& n);

  // The exits.
  void gotoLoginPage();
  void dismissSelf();
  void popToLogin();

  long numberOfSectionsInTableView(ui::TableView&) override { return 1; }
  long numberOfRowsInSection(ui::TableView&, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

  const SafetyCheckModel& model() const { return model_; }
  const std::shared_ptr<ui::TableView>& showTableView() const { return showTableView_; }
  const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<ui::Label>& statusLabel() const { return statusLabel_; }

  // Starts the workspace entry's SSID check, on main (null: the engine's
  // check on a background thread). Tests observe the start through it.
  using SsidCheck = std::function<void(std::uint32_t wait)>;
  static void setSsidCheck(SsidCheck check);

 private:
  std::shared_ptr<SafetyCheckViewController> selfScreen();
  void send(SafetyTag tag);
  void onReply(SafetyTag tag, const platform::Notification& n);
  void carryOut(const SafetyEffect& effect);
  void showAlert(const SafetyAlert& alert);
  void enterWorkspace();

  SafetyCheckModel model_;
  std::shared_ptr<ui::TableView> showTableView_;
  std::shared_ptr<ui::ImageView> imageView_;
  std::shared_ptr<ui::Label> statusLabel_;
  platform::Registration gotoLoginObserver_;
};

}  // namespace orv::app
