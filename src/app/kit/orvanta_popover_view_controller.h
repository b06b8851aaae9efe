// The popover's content: a 240-point table of centred text rows whose
// height follows the row count; a tap on a row goes to the delegate. The
// localised "content download" row is a title that ignores taps.
//
// Owner: main. The delegate is held weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_screens.h"
#include "platform/ui/table_view.h"

namespace orv::app {

namespace ui = platform::ui;

class OvPopoverController;
class OrvantaPopoverViewController;

class OrvantaPopoverDelegate {
 public:
  virtual ~OrvantaPopoverDelegate() = default;
  virtual void clickThePopoverAtIndex(std::int32_t index) = 0;
  virtual void dismissPopoverViewController(OrvantaPopoverViewController& controller) = 0;
};

class OrvantaPopoverViewController : public BaseTableViewController {
 public:
  static constexpr double kWidth = 240;
  static constexpr double kRowHeight = 44;

  using BaseTableViewController::BaseTableViewController;

  // The size for the popover, then a new plain table of the view's bounds
  // (no scroll to top, scrolling off) and the navigation bar hidden.
  void viewDidLoad() override;
  // Stores the rows; content size 240 × (count × 44), the table resized
  // (origin kept); no reload.
  void setTableViewArray(std::vector<std::string> rows);
  const std::vector<std::string>& tableViewArray() const { return rows_; }

  std::weak_ptr<OrvantaPopoverDelegate> delegate;
  // Held weakly: the popover holds this content, and the owner holds the
  // popover while it is shown; a strong hold both ways would keep both.
  std::weak_ptr<OvPopoverController> popover;

  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  unsigned supportedInterfaceOrientations() const override { return ui::kOrientationMaskAll; }
  bool shouldAutorotate() const override;

  long numberOfSectionsInTableView(ui::TableView&) override { return 1; }
  long numberOfRowsInSection(ui::TableView&, long) override { return static_cast<long>(rows_.size()); }
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) override;
  bool shouldHighlightRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

 private:
  bool isTitleRow(long row) const;
  ui::Size contentSize() const { return {kWidth, static_cast<double>(rows_.size()) * kRowHeight}; }
  std::vector<std::string> rows_;
  std::optional<ui::Font> defaultFont_;
};

}  // namespace orv::app
