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
// the old row's didDeselect (single selection), didSelect. A plain table's
// section header stays at the top while its rows scroll under it. Section
// index titles show in a strip at the right edge; a touch on a title
// scrolls to the section the data source names for it. In editing, a tap
// on a row's delete circle shows its Delete button, and a tap on that
// commits the deletion through the data source. Updates with an animation
// kind move, fade or slide the rows over 0.3 s in frames on the clock and
// end in the layout the same update without animation gives.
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
  // The section a touch on the index title at `index` scrolls to (below
  // zero: none).
  virtual long sectionForSectionIndexTitle(TableView&, const std::string& /*title*/, long index) { return index; }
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
  virtual std::string titleForDeleteConfirmationButtonForRowAtIndexPath(TableView&, IndexPath) { return "Delete"; }
};

enum class TableViewStyle { kPlain = 0, kGrouped = 1 };
enum class TableViewScrollPosition { kNone = 0, kTop = 1, kMiddle = 2, kBottom = 3 };
enum class TableViewRowAnimation { kFade = 0, kRight, kLeft, kTop, kBottom, kNone, kMiddle, kAutomatic = 100 };
enum class TableViewCellSeparatorStyle { kNone = 0, kSingleLine = 1, kSingleLineEtched = 2 };

inline constexpr double kTableRowHeight = 44;
inline constexpr double kTableSectionHeaderHeight = 22;
inline constexpr double kTableSectionFooterHeight = 22;
// The section index strip: its width and the height of one title.
inline constexpr double kSectionIndexWidth = 16;
inline constexpr double kSectionIndexTitleHeight = 14;
// Row animations: their length (in frames of kScrollFrame).
inline constexpr double kRowAnimationDuration = 0.3;

// The section index strip at the table's right edge, over its rows. Its
// titles stack from the middle, one slot each (smaller when they do not
// fit); a touch on a slot, and a move along the strip, scrolls the table.
class TableViewIndex : public View {
 public:
  TableViewIndex() = default;
  const std::vector<std::string>& titles() const { return titles_; }
  // The slot of a title in the strip's coordinates.
  Rect rectForTitleAtIndex(long i) const;
  // The title under a point of the strip, or -1 outside all of them.
  long indexAtPoint(Point p) const;

  void touchesBegan(const Touches& t, const Event& e) override;
  void touchesMoved(const Touches& t, const Event& e) override;
  void touchesEnded(const Touches&, const Event&) override {}
  void touchesCancelled(const Touches&, const Event&) override {}

 private:
  friend class TableView;
  void touchAt(Point p);
  std::vector<std::string> titles_;
  long last_ = -1;
};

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
  // The index titles' colour (the tint when unset) and the strip's
  // background (none when unset).
  std::optional<Color> sectionIndexColor;
  std::optional<Color> sectionIndexBackgroundColor;
  // The index strip while the data source gives titles, else null.
  std::shared_ptr<TableViewIndex> sectionIndexView() const { return index_; }
  std::shared_ptr<View> tableHeaderView() const { return header_; }
  void setTableHeaderView(std::shared_ptr<View> v);
  std::shared_ptr<View> tableFooterView() const { return footer_; }
  void setTableFooterView(std::shared_ptr<View> v);
  std::shared_ptr<View> backgroundView() const { return background_; }
  // Shown behind every row, as big as the table and not scrolling with it.
  void setBackgroundView(std::shared_ptr<View> v);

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

  // Whether rows are still moving from an animated update.
  bool isAnimatingRows() const { return rowAnimation_.has_value(); }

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
  friend class TableViewCell;
  friend class TableViewIndex;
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
  void layoutSectionIndex();
  void scrollToIndexTitle(long index);
  void editingControlTapped(TableViewCell& cell);
  void deleteConfirmed(TableViewCell& cell);
  // Hides a shown Delete button; true when one was shown.
  bool hideDeleteConfirmation();
  void startRowAnimation(TableViewRowAnimation insertKind, TableViewRowAnimation deleteKind);
  void stepRowAnimation();
  void finishRowAnimation();
  // Where a view placed at `to` starts when it enters in the current
  // animation (`oldRect` when it was there before the update).
  void addMotion(View& view, Rect to, std::optional<Rect> oldRect, TableViewRowAnimation kind);
  std::optional<Rect> oldRectForRow(IndexPath ip) const;
  std::optional<long> oldSection(long section) const;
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
    TableViewRowAnimation insertKind = TableViewRowAnimation::kNone;
    TableViewRowAnimation deleteKind = TableViewRowAnimation::kNone;
  };
  std::optional<Pending> pending_;
  std::shared_ptr<TableViewIndex> index_;
  // Row animation: the geometry and update before it, the views moving
  // (from and to a frame and an alpha) and the cells leaving.
  struct Motion {
    Rect from, to;
    double alphaFrom = 1, alphaTo = 1;
  };
  struct RowAnimation {
    double elapsed = 0;
    double progress = 0;  // eased
    std::vector<Section> oldSections;
    Pending update;
    std::set<IndexPath> reloaded;  // new paths whose cells enter afresh
    TableViewRowAnimation reloadKind = TableViewRowAnimation::kNone;
    bool placed = false;  // the first pass after the update gave the starts
  };
  std::optional<RowAnimation> rowAnimation_;
  std::map<View*, Motion> motions_;
  std::vector<std::pair<std::shared_ptr<TableViewCell>, Motion>> leaving_;
  TimerId rowTimer_ = 0;
  std::optional<IndexPath> touched_;
};

}  // namespace orv::platform::ui
