// The table view (plain and grouped): sections of rows from its data
// source, heights and views from its delegate, cells laid out in its
// scroll view.
//
// Cells are asked for at the layout pass and only for rows that meet the
// visible bounds; a row that leaves them gives its cell to the reuse queue
// of its identifier, so cellForRowAtIndexPath answers null off screen.
// reloadData and the row and section updates ask for counts and heights
// when the geometry is next needed and for cells at the next pass; an
// update whose counts do not add up is a misuse report (the platform
// throws). Selection by touch: shouldHighlight, then on lift willSelect,
// the old row's didDeselect (single selection), didSelect. Section headers
// do not float.
//
// Owner: main. The data source and delegate are held weakly.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view_cell.h"

namespace orv::platform::ui {

struct IndexPath {
  long section = 0;
  long row = 0;
  auto operator<=>(const IndexPath&) const = default;
};

class TableView;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual long numberOfSectionsInTableView(TableView&) { return 1; }
  virtual long numberOfRowsInSection(TableView&, long section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) = 0;
  virtual std::optional<std::string> titleForHeaderInSection(TableView&, long) { return std::nullopt; }
  virtual std::optional<std::string> titleForFooterInSection(TableView&, long) { return std::nullopt; }
  virtual std::vector<std::string> sectionIndexTitlesForTableView(TableView&) { return {}; }
  virtual bool canEditRowAtIndexPath(TableView&, IndexPath) { return true; }
  virtual void commitEditingStyle(TableView&, TableViewCellEditingStyle, IndexPath) {}
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // Heights: the table's own figures unless overridden.
  virtual double heightForRowAtIndexPath(TableView& t, IndexPath ip);
  virtual double heightForHeaderInSection(TableView& t, long section);
  virtual double heightForFooterInSection(TableView& t, long section);
  virtual std::shared_ptr<View> viewForHeaderInSection(TableView&, long) { return nullptr; }
  virtual std::shared_ptr<View> viewForFooterInSection(TableView&, long) { return nullptr; }
  virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
  virtual bool shouldHighlightRowAtIndexPath(TableView&, IndexPath) { return true; }
  // The row to select instead (nullopt: none).
  virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath ip) { return ip; }
  virtual void didSelectRowAtIndexPath(TableView&, IndexPath) {}
  virtual void didDeselectRowAtIndexPath(TableView&, IndexPath) {}
  virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView&, IndexPath) {
    return TableViewCellEditingStyle::kDelete;
  }
};

enum class TableViewStyle { kPlain = 0, kGrouped = 1 };
enum class TableViewScrollPosition { kNone = 0, kTop = 1, kMiddle = 2, kBottom = 3 };
enum class TableViewRowAnimation { kFade = 0, kRight, kLeft, kTop, kBottom, kNone, kMiddle, kAutomatic = 100 };
enum class TableViewCellSeparatorStyle { kNone = 0, kSingleLine = 1, kSingleLineEtched = 2 };

inline constexpr double kTableRowHeight = 44;
inline constexpr double kTableSectionHeaderHeight = 22;
inline constexpr double kTableSectionFooterHeight = 22;

class TableView : public ScrollView {
 public:
  explicit TableView(const Rect& frame = {}, TableViewStyle style = TableViewStyle::kPlain);
  ~TableView() override;

  TableViewStyle style() const { return style_; }
  std::weak_ptr<TableViewDataSource> dataSource() const { return dataSource_; }
  void setDataSource(std::weak_ptr<TableViewDataSource> ds);
  std::weak_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_; }
  // Sets both the table's and the scroll view's delegate.
  void setDelegate(const std::shared_ptr<TableViewDelegate>& d);

  double rowHeight = kTableRowHeight;
  double sectionHeaderHeight = kTableSectionHeaderHeight;
  double sectionFooterHeight = kTableSectionFooterHeight;
  TableViewCellSeparatorStyle separatorStyle = TableViewCellSeparatorStyle::kSingleLine;
  std::optional<Color> separatorColor;
  EdgeInsets separatorInset{0, 15, 0, 0};
  std::shared_ptr<View> tableHeaderView() const { return header_; }
  void setTableHeaderView(std::shared_ptr<View> v);
  std::shared_ptr<View> tableFooterView() const { return footer_; }
  void setTableFooterView(std::shared_ptr<View> v);
  std::shared_ptr<View> backgroundView() const { return background_; }
  void setBackgroundView(std::shared_ptr<View> v) { background_ = std::move(v); }

  // Reuse.
  using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& identifier)>;
  void registerClass(const std::string& identifier, CellFactory make);
  template <class Cell>
  void registerClass(const std::string& identifier) {
    registerClass(identifier, [](const std::string& id) {
      return std::make_shared<Cell>(TableViewCellStyle::kDefault, id);
    });
  }
  // A queued cell, or null.
  std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
  // A queued cell, or a new one of the registered class (unregistered:
  // misuse, null).
  std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier, IndexPath ip);

  // Data.
  void reloadData();
  long numberOfSections();
  long numberOfRowsInSection(long section);
  std::vector<std::string> sectionIndexTitles();
  void beginUpdates();
  void endUpdates();
  void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::kAutomatic);
  void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::kAutomatic);
  void insertSections(const std::set<long>& sections, TableViewRowAnimation a = TableViewRowAnimation::kAutomatic);
  void deleteSections(const std::set<long>& sections, TableViewRowAnimation a = TableViewRowAnimation::kAutomatic);
  void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a = TableViewRowAnimation::kAutomatic);
  void reloadSections(const std::set<long>& sections, TableViewRowAnimation a = TableViewRowAnimation::kAutomatic);

  // Geometry (content coordinates).
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath ip) const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point p);
  Rect rectForRowAtIndexPath(IndexPath ip);
  Rect rectForSection(long section);
  Rect rectForHeaderInSection(long section);
  Rect rectForFooterInSection(long section);
  std::shared_ptr<View> headerViewForSection(long section) const;
  void scrollToRowAtIndexPath(IndexPath ip, TableViewScrollPosition position, bool animated);

  // Selection.
  bool allowsSelection = true;
  bool allowsMultipleSelection = false;
  bool allowsSelectionDuringEditing = false;
  bool allowsMultipleSelectionDuringEditing = false;
  std::optional<IndexPath> indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;
  void selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, TableViewScrollPosition position);
  void deselectRowAtIndexPath(IndexPath ip, bool animated);

  // Editing.
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);

  // Counts of cells the table asked its data source for (benchmarks, tests).
  std::size_t cellRequests() const { return cellRequests_; }

  void layoutSubviews() override;
  void touchesBegan(const Touches& t, const Event& e) override;
  void touchesMoved(const Touches& t, const Event& e) override;
  void touchesEnded(const Touches& t, const Event& e) override;
  void touchesCancelled(const Touches& t, const Event& e) override;

 protected:
  void contentOffsetChanged() override { setNeedsLayout(); }
  void boundsSizeChanged(Size old) override;

 private:
  struct Section {
    double top = 0;
    double header = 0;
    double footer = 0;
    std::vector<double> rowTops;  // relative to the section's top, after the header
    std::vector<double> heights;
    double height() const;
  };
  void ensureGeometry();
  void rebuildGeometry();
  void recycle(const IndexPath& ip);
  void recycleAll();
  bool multipleSelection() const;
  void noteUpdate();
  void applySelectionShift(const std::function<std::optional<IndexPath>(IndexPath)>& map);
  std::shared_ptr<TableViewDelegate> del() const { return tableDelegate_.lock(); }
  std::shared_ptr<TableViewDataSource> ds() const { return dataSource_.lock(); }

  TableViewStyle style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> tableDelegate_;
  std::shared_ptr<View> header_, footer_, background_;
  std::map<std::string, CellFactory> factories_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> queues_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<long, std::shared_ptr<View>> sectionViews_;  // headers (even keys) and footers (odd), by 2·s (+1)
  std::vector<Section> sections_;
  bool geometryValid_ = false;
  std::set<IndexPath> selected_;
  bool editing_ = false;
  std::size_t cellRequests_ = 0;
  // Updates.
  int updateDepth_ = 0;
  struct Pending {
    std::vector<long> oldCounts;
    long oldSections = 0;
    std::set<long> insertedSections, deletedSections;
    std::vector<IndexPath> insertedRows, deletedRows;
  };
  std::optional<Pending> pending_;
  std::optional<IndexPath> touched_;
};

}  // namespace orv::platform::ui
