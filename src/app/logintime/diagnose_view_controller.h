// The diagnosis screen before login: the detailed log level (left as a
// pending choice that the gateway settings screen saves), sending the log,
// and the keychain reset, which ends the process.
//
// Owner: main.
#pragma once

#include <memory>

#include "app/kit/base_screens.h"
#include "app/logintime/setting_cell.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

namespace orv::app {

class DiagNoseViewController : public BaseViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate {
 public:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void UIInit();
  double heightForRow() const;
  // Leaves pending choices only when the switch moved.
  void popTheViewController(const void* sender) override;
  // The confirmation, then the core's reset and the end of the process.
  void resetKeyChain();

  long numberOfSectionsInTableView(ui::TableView&) override { return 3; }
  long numberOfRowsInSection(ui::TableView&, long) override { return 1; }
  std::optional<std::string> titleForHeaderInSection(ui::TableView&, long) override { return std::string(); }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return heightForRow(); }
  double heightForHeaderInSection(ui::TableView&, long) override { return 20; }
  std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView&, long) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;

  const std::shared_ptr<SettingCell>& diagCell() const { return diagCell_; }
  bool diaOldState() const { return diaOldState_; }
  const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }

 private:
  std::shared_ptr<DiagNoseViewController> selfScreen();
  std::shared_ptr<ui::Label> rowLabel(const std::string& key) const;

  std::shared_ptr<SettingCell> diagCell_;
  bool diaOldState_ = false;
  std::shared_ptr<ui::Label> diagnoseLabel_;
  std::shared_ptr<ui::TableView> tableView_;
};

}  // namespace orv::app
