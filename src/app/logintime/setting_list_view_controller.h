// The gateway settings screen before login: the internet and intranet
// addresses of the gateway, checked and saved through the settings object
// with the pending diagnosis choices, and the way to the diagnosis screen.
// The decisions are SettingListModel's; it keeps both address texts, so a
// row out of sight still reads its text.
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/kit/base_screens.h"
#include "app/logintime/setting_cell.h"
#include "app/logintime/setting_list_model.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

namespace orv::app {

class SettingListViewController : public BaseViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate,
                                  public ui::GestureRecognizerDelegate {
 public:
  SettingListViewController();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void UIInit();

  // The text of a row: the visible cell's, else the kept address text;
  // nullopt for any other row out of sight.
  std::optional<std::string> getSettingValueforIndex(long row) const;
  void clearSettinValue();
  bool isConfigChanged() { return model_.isConfigChanged(); }
  void popTheViewController(const void* sender) override;
  void saveTheSettings(const void* sender);
  void resignAllFirstResponder();

  long numberOfSectionsInTableView(ui::TableView&) override { return 1; }
  long numberOfRowsInSection(ui::TableView&, long) override { return SettingListModel::kRowCount; }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  double heightForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  bool answersOperation(ui::ScrollViewDelegateOperation op) const override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override { resignAllFirstResponder(); }
  bool shouldReceiveTouch(ui::GestureRecognizer& recognizer, const ui::Touch& touch) override;

  const SettingListModel& model() const { return model_; }
  const std::shared_ptr<ui::TableView>& myTableView() const { return myTableView_; }
  const std::shared_ptr<ui::Label>& localVersionLab() const { return localVersionLab_; }

 private:
  std::shared_ptr<SettingListViewController> selfScreen();
  void popAnimated();
  // The visible address cells' texts into the model.
  void readVisibleRows();

  SettingListModel model_;
  std::shared_ptr<ui::TableView> myTableView_;
  std::shared_ptr<ui::Label> localVersionLab_;
  std::shared_ptr<ui::TapGestureRecognizer> tap_;
};

}  // namespace orv::app
