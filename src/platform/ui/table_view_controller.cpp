// Owner: main.
#include "platform/ui/table_view_controller.h"

#include "platform/ui/window.h"

namespace orv::platform::ui {

// Creates the table as the controller's view, makes the controller its data source and delegate,
// and passes selection clearing and editing on to it.
std::shared_ptr<TableView> TableViewController::tableView() { return std::dynamic_pointer_cast<TableView>(view()); }

void TableViewController::loadView() {
  auto table = make<TableView>(Screen::main().bounds(), style_);
  table->setAutoresizingMask(kFlexibleSize);
  // The controller must already be owned by a shared_ptr here. The two pointers made from self
  // share that ownership and merely point at different base classes, so no second owner count
  // arises.
  auto self = shared_from_this();
  table->setDataSource(std::shared_ptr<TableViewDataSource>(self, static_cast<TableViewDataSource*>(this)));
  table->setDelegate(std::shared_ptr<TableViewDelegate>(self, static_cast<TableViewDelegate*>(this)));
  setView(table);
}

void TableViewController::viewWillAppear(bool animated) {
  if (!clearsSelectionOnViewWillAppear) return;
  auto table = tableView();
  if (!table) return;
  for (const auto& ip : table->indexPathsForSelectedRows()) table->deselectRowAtIndexPath(ip, animated);
}

void TableViewController::setEditing(bool editing, bool animated) {
  editing_ = editing;
  if (auto table = tableView()) table->setEditing(editing, animated);
}

}  // namespace orv::platform::ui
