// The device registration form: organisation and asset group from inline
// pickers, the asset type, asset number and code, job number, e-mail and
// description, over the Cancel / Register bar. The decisions are
// DeviceInputModel's; the submission belongs to the bar's buttons.
//
// Owner: main. The asset-group callbacks and the delayed enabling check
// hold the screen weakly.
#pragma once

#include <memory>
#include <string>

#include "app/kit/base_screens.h"
#include "app/kit/picker_view.h"
#include "app/logintime/border_cell.h"
#include "app/logintime/bottom_view.h"
#include "app/logintime/device_input_model.h"
#include "app/logintime/select_control.h"
#include "platform/ui/controls.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"

namespace orv::app {

class DeviceInputViewController : public BaseViewController,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
 public:
  DeviceInputViewController();
  ~DeviceInputViewController() override;

  void viewDidLoad() override;
  bool canDragBack() const override { return false; }

  void DataInit();
  void UIInit();
  void checkInput();
  void configCell(BorderCell& cell, ui::IndexPath indexPath);
  void getGroupList();
  void getAssetGroupsWithInfoBack();
  void getBufferAssetGroups();
  void hideAllPicker();
  void resignAllFirstRespond();

  long numberOfSectionsInTableView(ui::TableView&) override;
  long numberOfRowsInSection(ui::TableView&, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView&, long section) override;
  double heightForHeaderInSection(ui::TableView&, long section) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override;

  // The text delegates.
  bool shouldChangeCharactersInRange(ui::TextField& field, platform::Range range, const std::string& replacement);
  bool shouldChangeTextInRange(ui::TextView& view, platform::Range range, const std::string& replacement);
  bool textFieldShouldEndEditing(ui::TextField& field);
  void textViewDidBeginEditing(ui::TextView& view);
  void textViewDidEndEditing(ui::TextView& view);

  DeviceInputModel& model() { return model_; }
  const std::shared_ptr<ui::TableView>& showTableView() const { return showTableView_; }
  const std::shared_ptr<BottomView>& bottomView() const { return bottomView_; }
  const std::shared_ptr<ui::Button>& agreeBtn() const { return agreeBtn_; }
  const std::shared_ptr<selectControl>& departSelectV() const { return departSelectV_; }
  const std::shared_ptr<selectControl>& groupSelectV() const { return groupSelectV_; }
  const std::shared_ptr<BasePickerView>& departPicker() const { return departPicker_; }
  const std::shared_ptr<BasePickerView>& groupPicker() const { return groupPicker_; }
  const std::shared_ptr<ui::Button>& singleSelectBtn1() const { return singleSelectBtn1_; }
  const std::shared_ptr<ui::Button>& singleSelectBtn2() const { return singleSelectBtn2_; }
  const std::shared_ptr<ui::TextField>& propertyField() const { return propertyField_; }
  const std::shared_ptr<ui::TextField>& assetCode() const { return assetCode_; }
  const std::shared_ptr<ui::TextField>& deviceTypeField() const { return deviceTypeField_; }
  const std::shared_ptr<ui::TextField>& mailAddressField() const { return mailAddressField_; }
  const std::shared_ptr<ui::TextView>& remarkTextView() const { return remarkTextView_; }
  const std::shared_ptr<ui::Label>& remarkPlaceholderLab() const { return remarkPlaceholderLab_; }

  // The submission's hooks: the bar's buttons send this on touch-up-inside
  // (tag 0 Cancel, 1 Register); the default does nothing yet.
  virtual void bottomBtnClicked(ui::Button& sender);

 private:
  class TextAnswers;
  std::shared_ptr<DeviceInputViewController> selfScreen();
  // Reloads now, or on the next turn while rows are being built.
  void reloadTable();
  void applyGroupList(const platform::Value& groups, bool fromGateway);
  void departSelected(int row, const std::string& text);
  void groupSelected(int row, const std::string& text);
  std::shared_ptr<ui::TextField> makeField(const std::string& field, const std::string& placeholderKey);
  void placeField(ui::TextField& field, const BorderCell& cell, double height);

  DeviceInputModel model_;
  std::shared_ptr<TextAnswers> textAnswers_;
  std::shared_ptr<ui::TableView> showTableView_;
  std::shared_ptr<BottomView> bottomView_;
  std::shared_ptr<ui::Button> agreeBtn_;
  std::shared_ptr<selectControl> departSelectV_, groupSelectV_;
  std::shared_ptr<BasePickerView> departPicker_, groupPicker_;
  std::shared_ptr<ui::Button> singleSelectBtn1_, singleSelectBtn2_;
  std::shared_ptr<ui::TextField> propertyField_, assetCode_, deviceTypeField_, mailAddressField_;
  std::shared_ptr<ui::TextView> remarkTextView_;
  std::shared_ptr<ui::Label> remarkPlaceholderLab_;
  // The organisation picker has reported its first row since it opened.
  bool departPickerLoaded_ = false;
  bool buildingRows_ = false;
  bool reloadPosted_ = false;
};

}  // namespace orv::app
