/*
 * Shows a list of strings in a table that does not scroll, and sizes the popover to fit the rows.
 * Rows may be set before or after the view loads: the content size is updated either way, and an
 * existing table is resized too. A tap is first checked against the title row, then reaches the
 * delegate as a dismissal followed by the row index.
 */
#include "app/kit/orvanta_popover_view_controller.h"

#include "app/kit/idiom.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view_cell.h"

namespace orv::app {

void OrvantaPopoverViewController::viewDidLoad() {
  BaseTableViewController::viewDidLoad();
  setContentSizeForViewInPopover(contentSize());
  auto table = ui::make<ui::TableView>(view()->bounds(), ui::TableViewStyle::kPlain);
  // Both pointers built from this share the controller's ownership while pointing at its interface
  // parts, so the controller must already be held by a shared_ptr when its view loads.
  auto self = shared_from_this();
  table->setDataSource(std::shared_ptr<ui::TableViewDataSource>(self, static_cast<ui::TableViewDataSource*>(this)));
  table->setDelegate(std::shared_ptr<ui::TableViewDelegate>(self, static_cast<ui::TableViewDelegate*>(this)));
  table->allowsSelectionDuringEditing = false;
  table->scrollsToTop = false;
  table->setScrollEnabled(false);
  table->setIdentifier("OrvantaPopoverViewController.tableView");
  setView(table);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, true);
}

void OrvantaPopoverViewController::setTableViewArray(std::vector<std::string> rows) {
  rows_ = std::move(rows);
  // Three rows give 240 × 132; an empty list gives a height of 0.
  setContentSizeForViewInPopover(contentSize());
  if (!isViewLoaded()) return;
  if (auto table = tableView()) {
    const ui::Rect f = table->frame();
    table->setFrame({f.origin, contentSize()});
  }
}

// The title is recognised by its text, not its position, so a matching row counts wherever it
// stands. The range check comes first so that rows_ is not indexed out of bounds.
bool OrvantaPopoverViewController::isTitleRow(long row) const {
  return row >= 0 && row < static_cast<long>(rows_.size()) &&
         rows_[static_cast<std::size_t>(row)] == platform::Bundle::main().localizedString("content download");
}

std::shared_ptr<ui::TableViewCell> OrvantaPopoverViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                      ui::IndexPath ip) {
  auto cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) {
    cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::kDefault, "Cell");
    // A reused cell may carry the title's font: keep the default of a new one.
    if (!defaultFont_) defaultFont_ = cell->textLabel()->font();
  }
  const auto row = static_cast<std::size_t>(ip.row);
  // A negative row becomes a huge unsigned value, so it fails this check and yields empty text
  // like a row past the end.
  cell->textLabel()->setText(row < rows_.size() ? rows_[row] : std::string());
  cell->textLabel()->setTextAlignment(ui::TextAlignment::kCenter);
  cell->textLabel()->setTextColor(ui::Color::rgba(21 / 255.0, 126 / 255.0, 251 / 255.0));
  if (isTitleRow(ip.row)) {
    cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
    cell->textLabel()->setFont(ui::Font::systemFont(15));
  } else {
    cell->selectionStyle = ui::TableViewCellSelectionStyle::kGray;
    if (defaultFont_) cell->textLabel()->setFont(*defaultFont_);
  }
  return cell;
}

bool OrvantaPopoverViewController::shouldHighlightRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  return !isTitleRow(ip.row);
}

void OrvantaPopoverViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  // Checked here as well as in the highlight test, so that a selection arriving by another route
  // is ignored too.
  if (isTitleRow(ip.row)) return;
  auto d = delegate.lock();
  if (!d) return;
  // Dismissal comes before the index. The second call uses only locals, so it does not depend on
  // this controller outliving its dismissal.
  d->dismissPopoverViewController(*this);
  d->clickThePopoverAtIndex(static_cast<std::int32_t>(ip.row));
}

bool OrvantaPopoverViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) const {
  return isPad() || o == ui::InterfaceOrientation::kPortrait;
}

bool OrvantaPopoverViewController::shouldAutorotate() const { return isPad(); }

}  // namespace orv::app
