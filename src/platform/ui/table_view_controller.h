// The table view controller: its view is a table whose data source and
// delegate it is; it clears the selection when its view will appear, and
// its editing state is the table's.
//
// Owner: main.
#pragma once

#include <memory>

#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit TableViewController(TableViewStyle style = TableViewStyle::kPlain) : style_(style) {}

  std::shared_ptr<TableView> tableView();
  bool clearsSelectionOnViewWillAppear = true;

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void setEditing(bool editing, bool animated);
  bool isEditing() const { return editing_; }

  long numberOfRowsInSection(TableView&, long) override { return 0; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath) override { return nullptr; }

 private:
  TableViewStyle style_;
  bool editing_ = false;
};

}  // namespace orv::platform::ui
