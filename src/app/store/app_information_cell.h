// The detail screen's information cell: the title and up to two lines, the
// application's contacts and its organisation, each hidden without a value.
//
// Owner: main.
#pragma once

#include <memory>
#include <string>

#include "app/store/app_list_model.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view_cell.h"
#include "platform/value.h"

namespace orv::app {

namespace ui = platform::ui;

class AppInformationCell : public ui::TableViewCell {
 public:
  AppInformationCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier);

  void updateWithModel(const AppListModelPtr& model);
  // The standard cell layout is not run.
  void layoutSubviews() override;

  const std::shared_ptr<ui::View>& lineView() const { return lineView_; }
  const std::shared_ptr<ui::Label>& informationLabel() const { return informationLabel_; }
  const std::shared_ptr<ui::Label>& contactLabel() const { return contactLabel_; }
  const std::shared_ptr<ui::Label>& orgnizeLabel() const { return orgnizeLabel_; }
  const platform::Value& appContact() const { return appContact_; }
  const platform::Value& orgName() const { return orgName_; }

  // A value the cell does not show: none, null, "" or "null".
  static bool isMissingValue(const platform::Value& value);

 private:
  std::shared_ptr<ui::View> lineView_;
  std::shared_ptr<ui::Label> informationLabel_;
  std::shared_ptr<ui::Label> contactLabel_;
  std::shared_ptr<ui::Label> orgnizeLabel_;
  platform::Value appContact_;
  platform::Value orgName_;
};

}  // namespace orv::app
