// Owner: main. Geometry of sections and rows, cells for the visible rows
// with their reuse queues, updates, selection by touch and editing.
#include "platform/ui/table_view.h"

#include <algorithm>
#include <cmath>

#include "platform/process_hooks.h"
#include "platform/ui/gesture.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

namespace {

// A section header or footer made of its title.
std::shared_ptr<View> titleView(const std::string& title, double width, double height, bool grouped) {
  auto v = make<View>(Rect(0, 0, width, height));
  v->setIdentifier("TableView.sectionTitle");
  // The text is inset by 15 on both sides; max keeps the width from going negative in a table
  // narrower than 30.
  auto label = make<Label>(Rect(15, 0, std::max(0.0, width - 30), height));
  label->setText(title);
  if (!grouped) label->setFont(Font::boldSystemFont(17));
  v->addSubview(label);
  return v;
}

// Blends two frames linearly: t 0 gives a, t 1 gives b, and t 0.25 between y 0 and y 40 gives y
// 10.
Rect lerp(const Rect& a, const Rect& b, double t) {
  return Rect(a.minX() + (b.minX() - a.minX()) * t, a.minY() + (b.minY() - a.minY()) * t,
              a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}

// Where a row entering with `kind` comes from, or one leaving goes to
// (with its alpha there).
std::pair<Rect, double> offstage(const Rect& r, TableViewRowAnimation kind) {
  // Sideways moves cover a full row width and stay opaque, while top and bottom move by one row
  // height and fade. For kNone the result equals the resting state, which addMotion takes as
  // nothing to animate.
  switch (kind) {
    case TableViewRowAnimation::kLeft:
      return {r.offsetBy(-r.width(), 0), 1};
    case TableViewRowAnimation::kRight:
      return {r.offsetBy(r.width(), 0), 1};
    case TableViewRowAnimation::kTop:
      return {r.offsetBy(0, -r.height()), 0};
    case TableViewRowAnimation::kBottom:
      return {r.offsetBy(0, r.height()), 0};
    case TableViewRowAnimation::kNone:
      return {r, 1};
    default:  // fade, middle, automatic
      return {r, 0};
  }
}

}  // namespace

// The section index.

Rect TableViewIndex::rectForTitleAtIndex(long i) const {
  const long n = static_cast<long>(titles_.size());
  if (i < 0 || i >= n) return {};
  const double h = bounds().height();
  // Titles shrink when they don't fit and are centered when they do. If the full title height were
  // 15, five titles in a height of 100 would fill 75 and start at 12.5.
  const double slot = std::min(kSectionIndexTitleHeight, h / n);
  return Rect(0, (h - slot * n) / 2 + slot * i, bounds().width(), slot);
}

// A strict hit test: a point beside, above or below the titles gives -1, whereas touchAt picks the
// nearest title.
long TableViewIndex::indexAtPoint(Point p) const {
  const long n = static_cast<long>(titles_.size());
  if (n == 0 || p.x < 0 || p.x >= bounds().width()) return -1;
  const Rect first = rectForTitleAtIndex(0);
  // floor matters just above the first title: -0.4 becomes -1 and misses, while a plain cast would
  // cut it to 0 and hit.
  const long i = static_cast<long>(std::floor((p.y - first.minY()) / first.height()));
  return i >= 0 && i < n ? i : -1;
}

void TableViewIndex::touchesBegan(const Touches& t, const Event&) {
  // Forgets the last title so that a new touch on the same one scrolls again.
  last_ = -1;
  if (!t.empty()) touchAt(t.front()->locationInView(this));
}

void TableViewIndex::touchesMoved(const Touches& t, const Event&) {
  if (!t.empty()) touchAt(t.front()->locationInView(this));
}

// A finger on the strip: the title under it, or past the ends the nearest.
void TableViewIndex::touchAt(Point p) {
  const long n = static_cast<long>(titles_.size());
  if (n == 0) return;
  const Rect first = rectForTitleAtIndex(0);
  const long i = std::clamp(static_cast<long>(std::floor((p.y - first.minY()) / first.height())), 0L, n - 1);
  auto* table = dynamic_cast<TableView*>(superview());
  // Moves within one title scroll just once. The strip finds its table as its direct superview.
  if (i == last_ || !table) return;
  last_ = i;
  table->scrollToIndexTitle(i);
}

// These default heights also serve a table with no delegate, since rebuildGeometry then uses a
// plain TableViewDelegate.
double TableViewDelegate::heightForRowAtIndexPath(TableView& t, IndexPath) { return t.rowHeight; }

double TableViewDelegate::heightForHeaderInSection(TableView& t, long section) {
  auto ds = t.dataSource().lock();
  const bool titled = ds && ds->titleForHeaderInSection(t, section);
  // A header takes space only if the section has a title, even an empty one, or the delegate
  // supplies a view. The view obtained here is just a test; layoutSubviews asks again for the one
  // it shows.
  return titled || viewForHeaderInSection(t, section) ? t.sectionHeaderHeight : 0;
}

double TableViewDelegate::heightForFooterInSection(TableView& t, long section) {
  auto ds = t.dataSource().lock();
  const bool titled = ds && ds->titleForFooterInSection(t, section);
  return titled || viewForFooterInSection(t, section) ? t.sectionFooterHeight : 0;
}

double TableView::Section::height() const {
  // Row tops count from the first row, so the last top plus its height is the sum of all rows. A
  // header of 20, two rows of 44 and a footer of 10 give 118.
  const double rows = rowTops.empty() ? 0 : rowTops.back() + heights.back();
  return header + rows + footer;
}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
  alwaysBounceVertical = true;
}

// The timer's callback holds a bare this, so it must not outlive the table. A running animation
// also still owes the endPending that matches startRowAnimation.
TableView::~TableView() {
  if (rowTimer_ != 0) UiContext::current().main().cancel(rowTimer_);
  if (rowAnimation_) UiContext::current().endPending();
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> ds) {
  dataSource_ = std::move(ds);
  // Cells and selection came from the earlier source, so they are dropped along with the geometry.
  reloadData();
}

void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& d) {
  tableDelegate_ = d;
  // The base class needs the same object for its scrolling calls. Row heights may differ with the
  // new delegate, hence the geometry reset.
  ScrollView::setDelegate(d);
  geometryValid_ = false;
  setNeedsLayout();
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
  // The caller may have moved the old view elsewhere in the meantime, so it is removed only if it
  // still sits in this table.
  if (header_ && header_->superview() == this) header_->removeFromSuperview();
  header_ = std::move(v);
  if (header_) addSubview(header_);
  // The header's height is where the first section starts, so every section may move.
  geometryValid_ = false;
  setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
  if (footer_ && footer_->superview() == this) footer_->removeFromSuperview();
  footer_ = std::move(v);
  if (footer_) addSubview(footer_);
  geometryValid_ = false;
  setNeedsLayout();
}

void TableView::registerClass(const std::string& identifier, CellFactory make) {
  factories_[identifier] = std::move(make);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
  auto it = queues_.find(identifier);
  // An empty queue gives null, which tells the caller to make a cell itself or, in the overload
  // below, to use the registered factory.
  if (it == queues_.end() || it->second.empty()) return nullptr;
  auto cell = std::move(it->second.back());
  // The cell leaves the queue at once, so it can't be given out for two rows. Its old selection
  // and highlight are cleared before prepareForReuse runs.
  it->second.pop_back();
  cell->setSelected(false, false);
  cell->setHighlighted(false, false);
  cell->prepareForReuse();
  return cell;
}

// Tries the queue first, then the factory. An identifier that was never registered is reported and
// gives null.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier, IndexPath) {
  if (auto cell = dequeueReusableCellWithIdentifier(identifier)) return cell;
  auto it = factories_.find(identifier);
  if (it == factories_.end()) {
    reportMisuse("no cell class registered for the reuse identifier \"" + identifier + "\"");
    return nullptr;
  }
  return it->second(identifier);
}

// Data.

void TableView::reloadData() {
  ORV_UI_ASSERT_MAIN("TableView::reloadData");
  // Comes first because motions_ holds raw view pointers, which must be gone before the section
  // views below are released.
  finishRowAnimation();
  recycleAll();
  for (auto& [key, v] : sectionViews_) v->removeFromSuperview();
  sectionViews_.clear();
  selected_.clear();
  // The data source isn't asked here; the next layout or geometry query does that.
  geometryValid_ = false;
  setNeedsLayout();
}

void TableView::ensureGeometry() {
  // Changes just clear geometryValid_, so several in a row cost one rebuild at the next query or
  // layout.
  if (!geometryValid_) rebuildGeometry();
}

void TableView::rebuildGeometry() {
  // Set before the data source and delegate are called: if one of them asks the table for a rect,
  // ensureGeometry must not start a second rebuild inside this one.
  geometryValid_ = true;
  sections_.clear();
  auto source = ds();
  auto delegate = del();
  TableViewDelegate defaults;
  TableViewDelegate& d = delegate ? *delegate : defaults;
  // Sections are stacked below the table's header view. With that at 50, a section header of 20
  // and rows of 44 and 60, the section's top is 50, its row tops are 0 and 44, and the next
  // section starts at 174.
  double y = header_ ? header_->frame().height() : 0;
  const long count = source ? source->numberOfSectionsInTableView(*this) : 0;
  for (long s = 0; s < count; ++s) {
    Section sec;
    sec.top = y;
    sec.header = d.heightForHeaderInSection(*this, s);
    sec.footer = d.heightForFooterInSection(*this, s);
    const long rows = source->numberOfRowsInSection(*this, s);
    sec.rowTops.reserve(rows);
    sec.heights.reserve(rows);
    double ry = 0;
    for (long r = 0; r < rows; ++r) {
      // Every row's height is asked for, not just the visible ones, because the content size needs
      // the full sum.
      const double h = d.heightForRowAtIndexPath(*this, {s, r});
      sec.rowTops.push_back(ry);
      sec.heights.push_back(h);
      ry += h;
    }
    y += sec.height();
    sections_.push_back(std::move(sec));
  }
  y += footer_ ? footer_->frame().height() : 0;
  setContentSize({bounds().width(), y});
  auto titles = source ? source->sectionIndexTitlesForTableView(*this) : std::vector<std::string>{};
  // The strip exists only while there are titles, and layoutSubviews narrows the cells according
  // to whether it exists.
  if (titles.empty() && index_) {
    index_->removeFromSuperview();
    index_.reset();
  } else if (!titles.empty()) {
    if (!index_) {
      index_ = make<TableViewIndex>();
      index_->setIdentifier("TableView.sectionIndex");
      // Its own pan keeps a move along the strip from scrolling the table.
      auto pan = std::make_shared<PanGestureRecognizer>();
      // With cancelling on, the pan would end the touches that touchesMoved needs to follow the
      // finger.
      pan->setCancelsTouchesInView(false);
      index_->addGestureRecognizer(pan);
      addSubview(index_);
    }
    index_->titles_ = std::move(titles);
    index_->setNeedsDisplay();
  }
}

long TableView::numberOfSections() {
  ensureGeometry();
  return static_cast<long>(sections_.size());
}

long TableView::numberOfRowsInSection(long section) {
  ensureGeometry();
  // A section out of range counts as empty instead of failing.
  if (section < 0 || section >= static_cast<long>(sections_.size())) return 0;
  return static_cast<long>(sections_[section].heights.size());
}

std::vector<std::string> TableView::sectionIndexTitles() {
  auto source = ds();
  return source ? source->sectionIndexTitlesForTableView(*this) : std::vector<std::string>{};
}

void TableView::recycle(const IndexPath& ip) {
  auto it = visible_.find(ip);
  if (it == visible_.end()) return;
  auto cell = it->second;
  // recycleAll passes a reference to the key inside visible_, so ip must not be read after this
  // erase.
  visible_.erase(it);
  // A cell taken away in mid-animation may be half faded, so its alpha is restored before it can
  // be reused.
  if (motions_.erase(cell.get())) cell->setAlpha(1);
  cell->setShowingDeleteConfirmation(false);
  if (cell->superview() == this) cell->removeFromSuperview();
  // A cell without a reuse identifier isn't queued; the table just lets it go.
  if (!cell->reuseIdentifier().empty()) queues_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::recycleAll() {
  while (!visible_.empty()) recycle(visible_.begin()->first);
}

void TableView::beginUpdates() {
  ORV_UI_ASSERT_MAIN("TableView::beginUpdates");
  // Only the outermost call takes the snapshot. Nested calls, including those made by the insert
  // and delete methods, add to the same pending_.
  if (updateDepth_++ > 0) return;
  finishRowAnimation();
  Pending p;
  // The old counts come from the stored geometry, since the data source may already hold the new
  // data by now.
  if (geometryValid_) {
    p.oldSections = static_cast<long>(sections_.size());
    for (const auto& s : sections_) p.oldCounts.push_back(static_cast<long>(s.heights.size()));
  } else {
    p.oldSections = -1;  // never laid out: nothing to check against
  }
  pending_ = std::move(p);
}

void TableView::endUpdates() {
  ORV_UI_ASSERT_MAIN("TableView::endUpdates");
  // An end without a begin is ignored, and an inner end only lowers the depth. The work happens
  // when the depth reaches 0.
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  Pending p = std::move(*pending_);
  pending_.reset();
  auto source = ds();
  if (p.oldSections >= 0 && source) {
    const long now = source->numberOfSectionsInTableView(*this);
    // Starting from 3 sections, 2 inserted and 1 deleted must leave the data source with 4.
    const long expected = p.oldSections + static_cast<long>(p.insertedSections.size()) -
                          static_cast<long>(p.deletedSections.size());
    if (now != expected) {
      reportMisuse("invalid table update: " + std::to_string(now) + " sections after it, " +
                   std::to_string(expected) + " expected");
    } else {
      // Walks the new sections with s and the surviving old ones with old, skipping inserted
      // numbers on one side and deleted ones on the other, so that the two always name the same
      // section.
      long old = 0;
      for (long s = 0; s < now; ++s) {
        if (p.insertedSections.count(s)) continue;
        while (p.deletedSections.count(old)) ++old;
        long want = p.oldCounts[old];
        // Deleted paths use the numbering before the update and inserted paths the numbering after
        // it. A section of 5 rows with 2 deleted and 1 inserted must now have 4.
        for (const auto& ip : p.deletedRows) want -= ip.section == old;
        for (const auto& ip : p.insertedRows) want += ip.section == s;
        const long have = source->numberOfRowsInSection(*this, s);
        if (have != want) {
          reportMisuse("invalid table update: section " + std::to_string(s) + " has " + std::to_string(have) +
                       " rows after it, " + std::to_string(want) + " expected");
          break;
        }
        ++old;
      }
    }
  }
  // Selected rows follow the rows that moved; deleted ones drop.
  if (!p.insertedSections.empty() || !p.deletedSections.empty()) {
    // Paths aren't mapped across section changes, so the selection is cleared as a whole.
    selected_.clear();
  } else {
    applySelectionShift([&p](IndexPath ip) -> std::optional<IndexPath> {
      for (const auto& d : p.deletedRows) {
        if (d == ip) return std::nullopt;
      }
      long row = ip.row;
      // Deletions are taken off first, then insertions pushed in. A selected row 5 with rows 1 and
      // 3 deleted becomes 3; insertions at 0 and 4 then move it to 4 and on to 5.
      for (const auto& d : p.deletedRows) row -= d.section == ip.section && d.row < ip.row;
      std::vector<long> ins;
      for (const auto& i : p.insertedRows) {
        if (i.section == ip.section) ins.push_back(i.row);
      }
      // Ascending order is needed because each insertion shifts the row that the next one is
      // compared with.
      std::sort(ins.begin(), ins.end());
      for (long r : ins) row += r <= row;
      return IndexPath{ip.section, row};
    });
  }
  // Needs a layout from before the update to move from, and at least one animated kind.
  const bool animate = p.oldSections >= 0 && geometryValid_ &&
                       (p.insertKind != TableViewRowAnimation::kNone || p.deleteKind != TableViewRowAnimation::kNone);
  if (animate) {
    // The cells of deleted rows stay to leave; the rest go back to the
    // queues as without animation.
    RowAnimation a;
    // Copied before the geometry is dropped; oldRectForRow reads the starting frames from here.
    a.oldSections = sections_;
    a.update = p;
    auto deleted = [&p](const IndexPath& ip) {
      return p.deletedSections.count(ip.section) != 0 ||
             std::find(p.deletedRows.begin(), p.deletedRows.end(), ip) != p.deletedRows.end();
    };
    for (auto it = visible_.begin(); it != visible_.end();) {
      if (!deleted(it->first)) {
        ++it;
        continue;
      }
      const Rect from = it->second->frame();
      auto [to, alpha] = offstage(from, p.deleteKind);
      it->second->setShowingDeleteConfirmation(false);
      leaving_.push_back({it->second, Motion{from, to, 1, alpha}});
      // Out of visible_, the leaving cell escapes recycleAll below. Otherwise it could be reused
      // for a new row while still moving out.
      it = visible_.erase(it);
    }
    rowAnimation_ = std::move(a);
  }
  // The remaining cells are keyed by old paths that may now mean other rows, so all go back and
  // the next layout requests them again.
  recycleAll();
  for (auto& [key, v] : sectionViews_) v->removeFromSuperview();
  sectionViews_.clear();
  geometryValid_ = false;
  setNeedsLayout();
  if (animate) startRowAnimation(p.insertKind, p.deleteKind);
}

void TableView::applySelectionShift(const std::function<std::optional<IndexPath>(IndexPath)>& map) {
  // Fills a separate set, so a shifted path can't be mistaken for one that is still to be mapped.
  std::set<IndexPath> moved;
  for (const auto& ip : selected_) {
    if (auto to = map(ip)) moved.insert(*to);
  }
  selected_ = std::move(moved);
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
  // Outside a batch this pair makes the call a complete update, so the data source must already
  // hold the new rows. Inside a batch it only nests.
  beginUpdates();
  // One insert kind serves the whole batch: the last one other than kNone wins, and kNone leaves
  // an earlier choice in place.
  if (a != TableViewRowAnimation::kNone) pending_->insertKind = a;
  pending_->insertedRows.insert(pending_->insertedRows.end(), paths.begin(), paths.end());
  endUpdates();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
  beginUpdates();
  if (a != TableViewRowAnimation::kNone) pending_->deleteKind = a;
  // These paths use the row numbers from before the update, even when the same batch also inserts
  // rows.
  pending_->deletedRows.insert(pending_->deletedRows.end(), paths.begin(), paths.end());
  endUpdates();
}

void TableView::insertSections(const std::set<long>& sections, TableViewRowAnimation a) {
  beginUpdates();
  if (a != TableViewRowAnimation::kNone) pending_->insertKind = a;
  // Inserted sections are numbered as they stand after the update, whereas deleteSections takes
  // the numbers from before it.
  pending_->insertedSections.insert(sections.begin(), sections.end());
  endUpdates();
}

void TableView::deleteSections(const std::set<long>& sections, TableViewRowAnimation a) {
  beginUpdates();
  if (a != TableViewRowAnimation::kNone) pending_->deleteKind = a;
  pending_->deletedSections.insert(sections.begin(), sections.end());
  endUpdates();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
  ORV_UI_ASSERT_MAIN("TableView::reloadRowsAtIndexPaths");
  // Inside a batch the rows are only recycled, because endUpdates sets up the animation for the
  // batch.
  const bool animate = a != TableViewRowAnimation::kNone && geometryValid_ && updateDepth_ == 0;
  if (animate) {
    // The old cell leaves where it is while the new one enters.
    finishRowAnimation();
    RowAnimation anim;
    anim.oldSections = sections_;
    anim.reloadKind = a;
    for (const auto& ip : paths) {
      // Noted even for a row that has no cell on screen, so that oldRectForRow gives no old frame
      // and the row enters with the reload's kind.
      anim.reloaded.insert(ip);
      auto it = visible_.find(ip);
      if (it == visible_.end()) continue;
      const Rect from = it->second->frame();
      auto [to, alpha] = offstage(from, a);
      it->second->setShowingDeleteConfirmation(false);
      leaving_.push_back({it->second, Motion{from, to, 1, alpha}});
      visible_.erase(it);
    }
    rowAnimation_ = std::move(anim);
  }
  // Serves the case without animation; when animating, the visible cells have already moved to
  // leaving_ and recycle finds nothing.
  for (const auto& ip : paths) recycle(ip);
  geometryValid_ = false;
  setNeedsLayout();
  if (animate) startRowAnimation(a, a);
}

void TableView::reloadSections(const std::set<long>& sections, TableViewRowAnimation a) {
  // Only rows with a cell need replacing, as the others get a fresh one when they scroll in. They
  // are collected first because the reload changes visible_.
  std::vector<IndexPath> gone;
  for (const auto& [ip, cell] : visible_) {
    if (sections.count(ip.section)) gone.push_back(ip);
  }
  reloadRowsAtIndexPaths(gone, a);
}

// Row animations.

void TableView::startRowAnimation(TableViewRowAnimation, TableViewRowAnimation) {
  // Matched by the endPending in finishRowAnimation, or in the destructor if the table goes first.
  UiContext::current().beginPending();
  for (const auto& [cell, m] : leaving_) {
    cell->setFrame(m.from);
    cell->setAlpha(m.alphaFrom);
  }
  // The timer fires once and each step sets the next. Entering rows have no motion yet; the next
  // layout adds theirs.
  rowTimer_ = UiContext::current().main().postAfter(uiSeconds(kScrollFrame), [this] { stepRowAnimation(); }, this,
                                                    "table row frame");
}

void TableView::stepRowAnimation() {
  // This timer has fired, so its id is cleared before finishRowAnimation could try to cancel it.
  rowTimer_ = 0;
  if (!rowAnimation_) return;
  auto keep = self();
  auto& a = *rowAnimation_;
  a.elapsed += kScrollFrame;
  const double u = std::min(1.0, a.elapsed / kRowAnimationDuration);
  // The small tolerance absorbs rounding in the summed frame times, which could otherwise cost an
  // extra frame.
  if (u >= 1 - 1e-9) return finishRowAnimation();
  // Eases in and out: a quarter of the time gives 0.125 of the way, half gives 0.5 and three
  // quarters give 0.875.
  a.progress = u < 0.5 ? 2 * u * u : 1 - std::pow(-2 * u + 2, 2) / 2;
  for (auto& [view, m] : motions_) {
    view->setFrame(lerp(m.from, m.to, a.progress));
    view->setAlpha(m.alphaFrom + (m.alphaTo - m.alphaFrom) * a.progress);
  }
  for (auto& [cell, m] : leaving_) {
    cell->setFrame(lerp(m.from, m.to, a.progress));
    cell->setAlpha(m.alphaFrom + (m.alphaTo - m.alphaFrom) * a.progress);
  }
  rowTimer_ = UiContext::current().main().postAfter(uiSeconds(kScrollFrame), [this] { stepRowAnimation(); }, this,
                                                    "table row frame");
}

// Puts every moving view at its end and hands the leaving cells to their
// queues.
void TableView::finishRowAnimation() {
  if (!rowAnimation_) return;
  if (rowTimer_ != 0) UiContext::current().main().cancel(rowTimer_);
  rowTimer_ = 0;
  // Cleared before any view is touched, so a nested call to this method finds nothing left to
  // finish.
  rowAnimation_.reset();
  auto motions = std::move(motions_);
  motions_.clear();
  for (auto& [view, m] : motions) {
    view->setFrame(m.to);
    view->setAlpha(m.alphaTo);
  }
  auto leaving = std::move(leaving_);
  leaving_.clear();
  for (auto& [cell, m] : leaving) {
    if (cell->superview() == this) cell->removeFromSuperview();
    cell->setAlpha(1);
    // Leaving cells become reusable only here, once they are out of the table and opaque again.
    if (!cell->reuseIdentifier().empty()) queues_[cell->reuseIdentifier()].push_back(cell);
  }
  UiContext::current().endPending();
}

// The section before the update that `section` continues (none for one
// inserted).
std::optional<long> TableView::oldSection(long section) const {
  if (!rowAnimation_) return std::nullopt;
  const Pending& p = rowAnimation_->update;
  if (p.insertedSections.count(section)) return std::nullopt;
  long kept = section;
  // Turns the new number into a position among the surviving sections, then counts to it in the
  // old list. With old section 1 deleted and one inserted at 0, new section 2 is survivor 1, which
  // is old section 2.
  for (long s : p.insertedSections) kept -= s < section;
  long old = 0;
  const long count = static_cast<long>(rowAnimation_->oldSections.size());
  for (; old < count; ++old) {
    if (p.deletedSections.count(old)) continue;
    if (kept-- == 0) return old;
  }
  return std::nullopt;
}

// The frame the row had before the update (none for a row inserted or
// reloaded, or one whose section is new).
std::optional<Rect> TableView::oldRectForRow(IndexPath ip) const {
  if (!rowAnimation_ || rowAnimation_->reloaded.count(ip)) return std::nullopt;
  const Pending& p = rowAnimation_->update;
  const auto os = oldSection(ip.section);
  if (!os) return std::nullopt;
  long row = ip.row;
  std::vector<long> deleted;
  for (const auto& i : p.insertedRows) {
    if (i.section != ip.section) continue;
    if (i.row == ip.row) return std::nullopt;
    // Undoes the update in reverse: insertions come off first, then deletions go back in. With row
    // 0 inserted and old row 1 deleted, new row 2 becomes 1 and then 2 again.
    row -= i.row < ip.row;
  }
  for (const auto& d : p.deletedRows) {
    if (d.section == *os) deleted.push_back(d.row);
  }
  // Sorted because each restored row can push this one past the next deleted row.
  std::sort(deleted.begin(), deleted.end());
  for (long d : deleted) row += d <= row;
  const auto& sec = rowAnimation_->oldSections[*os];
  if (row < 0 || row >= static_cast<long>(sec.heights.size())) return std::nullopt;
  return Rect(0, sec.top + sec.header + sec.rowTops[row], bounds().width(), sec.heights[row]);
}

void TableView::addMotion(View& view, Rect to, std::optional<Rect> oldRect, TableViewRowAnimation kind) {
  Motion m;
  m.to = to;
  if (oldRect) {
    m.from = *oldRect;
  } else {
    std::tie(m.from, m.alphaFrom) = offstage(to, kind);
  }
  // A view already in place and opaque needs no entry, so later layouts position it directly.
  if (m.from == m.to && m.alphaFrom == 1) return;
  const double t = rowAnimation_->progress;
  // Placed at the current progress right away; otherwise it would show at its final frame until
  // the next step.
  view.setFrame(lerp(m.from, m.to, t));
  view.setAlpha(m.alphaFrom + (1 - m.alphaFrom) * t);
  // The key is a raw pointer, so whoever drops the view must erase its entry, as recycle and
  // layoutSubviews do.
  motions_[&view] = m;
}

// Geometry.

Rect TableView::rectForSection(long s) {
  ensureGeometry();
  if (s < 0 || s >= static_cast<long>(sections_.size())) return {};
  return Rect(0, sections_[s].top, bounds().width(), sections_[s].height());
}

Rect TableView::rectForHeaderInSection(long s) {
  // Called before the range check because it may rebuild sections_. The result is the header's
  // place in the content, not where a plain table pins it while scrolling.
  const Rect r = rectForSection(s);
  if (s < 0 || s >= static_cast<long>(sections_.size())) return {};
  return Rect(0, r.minY(), r.width(), sections_[s].header);
}

Rect TableView::rectForFooterInSection(long s) {
  const Rect r = rectForSection(s);
  if (s < 0 || s >= static_cast<long>(sections_.size())) return {};
  // The footer is measured back from the section's end, so the rows needn't be summed again.
  return Rect(0, r.maxY() - sections_[s].footer, r.width(), sections_[s].footer);
}

Rect TableView::rectForRowAtIndexPath(IndexPath ip) {
  ensureGeometry();
  if (ip.section < 0 || ip.section >= static_cast<long>(sections_.size())) return {};
  const auto& s = sections_[ip.section];
  if (ip.row < 0 || ip.row >= static_cast<long>(s.heights.size())) return {};
  // Row tops are stored relative to the first row, so the section's top and header are added here.
  return Rect(0, s.top + s.header + s.rowTops[ip.row], bounds().width(), s.heights[ip.row]);
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
  ensureGeometry();
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    const auto& sec = sections_[s];
    const double y = p.y - sec.top - sec.header;
    // A point in a section's header gives a negative y and matches no row; one in the footer fails
    // the height test below.
    if (p.y < sec.top || p.y >= sec.top + sec.height() || y < 0 || sec.rowTops.empty()) continue;
    // Finds the first row starting below y, so the one before it holds the point. With tops 0, 44
    // and 88, y 50 gives row 1, and so does y 44: an edge belongs to the lower row.
    auto it = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), y);
    const long row = static_cast<long>(it - sec.rowTops.begin()) - 1;
    if (row >= 0 && y < sec.rowTops[row] + sec.heights[row]) return IndexPath{s, row};
  }
  return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) const {
  // Only rows that have a cell in the current layout are found; for others the result is null even
  // if the row exists.
  auto it = visible_.find(ip);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> out;
  for (const auto& [ip, cell] : visible_) out.push_back(cell);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (const auto& [ip, cell] : visible_) out.push_back(ip);
  return out;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
  for (const auto& [ip, c] : visible_) {
    if (c.get() == cell) return ip;
  }
  return std::nullopt;
}

std::shared_ptr<View> TableView::headerViewForSection(long section) const {
  // Headers and footers share one map: section s has its header at 2s and its footer at 2s + 1, so
  // section 3 uses 6 and 7.
  auto it = sectionViews_.find(2 * section);
  return it == sectionViews_.end() ? nullptr : it->second;
}

void TableView::scrollToRowAtIndexPath(IndexPath ip, TableViewScrollPosition position, bool animated) {
  const Rect r = rectForRowAtIndexPath(ip);
  const double h = bounds().height();
  Point p = contentOffset();
  switch (position) {
    case TableViewScrollPosition::kNone:
      return scrollRectToVisible(r, animated);
    case TableViewScrollPosition::kTop:
      p.y = r.minY();
      break;
    case TableViewScrollPosition::kMiddle:
      // For a row from 440 to 484 in a table 400 high this gives 462 - 200 = 262.
      p.y = r.midY() - h / 2;
      break;
    case TableViewScrollPosition::kBottom:
      p.y = r.maxY() - h;
      break;
  }
  const Point lo = minimumOffset(), hi = maximumOffset();
  // Rows near either end can't reach the requested position, so the table stops at its scroll
  // limit.
  p.y = std::clamp(p.y, lo.y, hi.y);
  setContentOffset(p, animated);
}

void TableView::boundsSizeChanged(Size old) {
  ScrollView::boundsSizeChanged(old);
  // Row heights may depend on the width, and the content is as wide as the table. A change in
  // height alone just needs another layout.
  if (old.width != bounds().width()) geometryValid_ = false;
  setNeedsLayout();
}

void TableView::setBackgroundView(std::shared_ptr<View> v) {
  if (background_ == v) return;
  if (background_ && background_->superview() == this) background_->removeFromSuperview();
  background_ = std::move(v);
  if (background_) {
    // Touches on the table's empty part stay the table's.
    background_->setUserInteractionEnabled(false);
    background_->setFrame(bounds());
    // Index 0 puts it behind everything else; layoutSubviews then inserts cells at index 1 to keep
    // it there.
    insertSubviewAt(background_, 0);
  }
}

void TableView::layoutSubviews() {
  ensureGeometry();
  // Data source and delegate calls below could drop the last outside reference to the table, so
  // this holds it until the end.
  auto keep = self();
  const Rect visible = bounds();
  const double width = visible.width();
  // The visible rect moves with the scroll offset, so setting it on each layout makes the
  // background seem to stand still.
  if (background_) background_->setFrame(visible);
  if (header_) header_->setFrame(Rect(0, 0, width, header_->frame().height()));
  if (footer_) footer_->setFrame(Rect(0, contentSize().height - footer_->frame().height(), width,
                                      footer_->frame().height()));
  auto source = ds();
  auto delegate = del();
  std::set<IndexPath> wanted;
  std::map<long, Rect> wantedViews;
  const bool floating = style_ == TableViewStyle::kPlain;
  const double pin = visible.minY() + contentInset().top;
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    const auto& sec = sections_[s];
    if (sec.top + sec.height() <= visible.minY() || sec.top >= visible.maxY()) continue;
    if (sec.header > 0) {
      // A plain table's header stays at the top until its section's end
      // (the footer's top) pushes it up.
      const double last = std::max(sec.top, sec.top + sec.height() - sec.footer - sec.header);
      const double y = floating ? std::clamp(pin, sec.top, last) : sec.top;
      wantedViews[2 * s] = Rect(0, y, width, sec.header);
    }
    if (sec.footer > 0) wantedViews[2 * s + 1] = Rect(0, sec.top + sec.height() - sec.footer, width, sec.footer);
    const double base = sec.top + sec.header;
    // A binary search finds the first candidate, so rows above the visible part aren't walked one
    // by one. The max covers a visible top that still lies within the header.
    auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), visible.minY() - base);
    long row = std::max<long>(0, static_cast<long>(first - sec.rowTops.begin()) - 1);
    for (; row < static_cast<long>(sec.rowTops.size()) && base + sec.rowTops[row] < visible.maxY(); ++row) {
      // A row that ends exactly at the visible top is left out.
      if (base + sec.rowTops[row] + sec.heights[row] > visible.minY()) wanted.insert({s, row});
    }
  }
  // Section headers and footers.
  for (auto it = sectionViews_.begin(); it != sectionViews_.end();) {
    if (!wantedViews.count(it->first)) {
      // The motion is erased while the view still exists, since its key is the view's address.
      motions_.erase(it->second.get());
      it->second->removeFromSuperview();
      it = sectionViews_.erase(it);
    } else {
      ++it;
    }
  }
  // True for the first layout of an animation only. Views made in that pass get a motion; those
  // that scroll in later appear in place.
  const bool starting = rowAnimation_ && !rowAnimation_->placed;
  const TableViewRowAnimation entering =
      rowAnimation_ ? (rowAnimation_->reloaded.empty() ? rowAnimation_->update.insertKind : rowAnimation_->reloadKind)
                    : TableViewRowAnimation::kNone;
  for (const auto& [key, frame] : wantedViews) {
    auto& v = sectionViews_[key];
    const bool made = !v;
    if (!v) {
      const long s = key / 2;
      const bool header = key % 2 == 0;
      // The delegate's view wins, then the source's title, then an empty view, so v is never null
      // below.
      if (delegate) v = header ? delegate->viewForHeaderInSection(*this, s) : delegate->viewForFooterInSection(*this, s);
      if (!v && source) {
        auto title = header ? source->titleForHeaderInSection(*this, s) : source->titleForFooterInSection(*this, s);
        v = titleView(title.value_or(""), width, frame.height(), style_ == TableViewStyle::kGrouped);
      }
      if (!v) v = make<View>();
    }
    v->setFrame(frame);
    if (v->superview() != this) addSubview(v);
    if (made && starting) {
      // A header or footer moves with its section, or enters with it.
      std::optional<Rect> from;
      if (auto os = oldSection(key / 2)) {
        const auto& sec = rowAnimation_->oldSections[*os];
        // Starts where the section used to be: if its top went from 300 to 344, the header starts
        // 44 higher.
        from = frame.offsetBy(0, sec.top - sections_[key / 2].top);
      } else if (rowAnimation_->reloaded.empty()) {
        from = std::nullopt;
      } else {
        from = frame;  // a row reload leaves the sections where they are
      }
      addMotion(*v, frame, from, entering);
    } else if (auto m = motions_.find(v.get()); m != motions_.end()) {
      // Scrolling during the animation can move a pinned header's target, so the end frame is
      // updated and the current one worked out again.
      m->second.to = frame;
      v->setFrame(lerp(m->second.from, frame, rowAnimation_->progress));
    }
  }
  // Cells: rows that left give theirs back first, so the new rows reuse them.
  std::vector<IndexPath> gone;
  for (const auto& [ip, cell] : visible_) {
    // Collected first because recycle erases from visible_, which this loop is reading.
    if (!wanted.count(ip)) gone.push_back(ip);
  }
  for (const auto& ip : gone) recycle(ip);
  for (const auto& ip : wanted) {
    const Rect frame = rectForRowAtIndexPath(ip);
    auto found = visible_.find(ip);
    if (found != visible_.end()) {
      // Set again on cells already shown, because the index strip may have come or gone since.
      found->second->setTrailingInset(index_ ? kSectionIndexWidth : 0);
      auto m = motions_.find(found->second.get());
      if (m == motions_.end()) {
        found->second->setFrame(frame);
      } else {
        m->second.to = frame;
        found->second->setFrame(lerp(m->second.from, frame, rowAnimation_->progress));
      }
      continue;
    }
    // The source may have been released after the geometry was built, leaving no one to ask for
    // cells.
    if (!source) break;
    auto cell = source->cellForRowAtIndexPath(*this, ip);
    ++cellRequests_;
    if (!cell) {
      reportMisuse("the table's data source gave no cell");
      // The row stays out of visible_, so the next layout asks for it again.
      continue;
    }
    cell->setFrame(frame);
    cell->setTrailingInset(index_ ? kSectionIndexWidth : 0);
    const bool editable = editing_ && source->canEditRowAtIndexPath(*this, ip);
    // Without a delegate, an editable row gets the delete style.
    cell->setEditingStyle(editable && delegate ? delegate->editingStyleForRowAtIndexPath(*this, ip)
                          : editable        ? TableViewCellEditingStyle::kDelete
                                            : TableViewCellEditingStyle::kNone);
    cell->setEditing(editing_, false);
    // The selection is kept by path in selected_, not in the cells, so a reused cell takes its new
    // row's state here.
    cell->setSelected(selected_.count(ip) != 0, false);
    // Runs after frame, editing and selection are set, so the delegate's changes have the last
    // word, and before a new cell is added to the table.
    if (delegate) delegate->willDisplayCell(*this, *cell, ip);
    // Cells go in at the bottom, just above the background, so that section headers and the index
    // strip cover them.
    if (cell->superview() != this) insertSubviewAt(cell, background_ && background_->superview() == this ? 1 : 0);
    visible_[ip] = cell;
    if (starting) addMotion(*cell, frame, oldRectForRow(ip), entering);
  }
  if (starting) rowAnimation_->placed = true;
  // Runs last so that the strip ends up above the views just added.
  layoutSectionIndex();
}

void TableView::layoutSectionIndex() {
  if (!index_) return;
  const Rect b = bounds();
  const EdgeInsets inset = contentInset();
  // Adding the visible top keeps the strip still while the rows scroll; the insets keep it clear
  // of covered edges.
  index_->setFrame(Rect(b.width() - kSectionIndexWidth, b.minY() + inset.top, kSectionIndexWidth,
                        std::max(0.0, b.height() - inset.top - inset.bottom)));
  if (subviews().back() != index_) bringSubviewToFront(index_);
}

void TableView::scrollToIndexTitle(long index) {
  auto source = ds();
  if (!source || !index_ || index < 0 || index >= static_cast<long>(index_->titles().size())) return;
  auto keep = self();
  // The data source decides which section a title means, so there may be fewer titles than
  // sections.
  const long section = source->sectionForSectionIndexTitle(*this, index_->titles()[index], index);
  if (section < 0 || section >= numberOfSections()) return;
  const Point lo = minimumOffset(), hi = maximumOffset();
  // The inset is subtracted so that the section starts below a covered top edge. The max keeps the
  // upper limit from falling below the lower one, which std::clamp requires.
  setContentOffset({contentOffset().x, std::clamp(rectForSection(section).minY() - contentInset().top, lo.y,
                                                  std::max(lo.y, hi.y))});
}

// Editing.

void TableView::editingControlTapped(TableViewCell& cell) {
  auto ip = indexPathForCell(&cell);
  // A cell that is leaving or queued has no path any more, so its tap does nothing.
  if (!ip) return;
  auto keep = self();
  // An insert is committed on this tap, while a delete first shows its button and waits for
  // deleteConfirmed. A second tap on the control hides that button again.
  if (cell.editingStyle() == TableViewCellEditingStyle::kInsert) {
    hideDeleteConfirmation();
    if (auto source = ds()) source->commitEditingStyle(*this, TableViewCellEditingStyle::kInsert, *ip);
    return;
  }
  if (cell.showingDeleteConfirmation()) {
    cell.setShowingDeleteConfirmation(false);
    return;
  }
  // Closes the button of any other row, so one shows at a time.
  hideDeleteConfirmation();
  auto delegate = del();
  cell.setShowingDeleteConfirmation(
      true, delegate ? delegate->titleForDeleteConfirmationButtonForRowAtIndexPath(*this, *ip) : "Delete");
}

void TableView::deleteConfirmed(TableViewCell& cell) {
  auto ip = indexPathForCell(&cell);
  if (!ip) return;
  auto keep = self();
  // Done before the commit, which may delete the row and recycle this cell.
  cell.setShowingDeleteConfirmation(false);
  // The table removes nothing itself; the data source changes its data and then calls
  // deleteRowsAtIndexPaths or reloads.
  if (auto source = ds()) source->commitEditingStyle(*this, TableViewCellEditingStyle::kDelete, *ip);
}

// The result tells touchesBegan whether the touch was used up by closing a button.
bool TableView::hideDeleteConfirmation() {
  bool shown = false;
  for (const auto& [ip, cell] : visible_) {
    if (!cell->showingDeleteConfirmation()) continue;
    cell->setShowingDeleteConfirmation(false);
    shown = true;
  }
  return shown;
}

// Selection.

bool TableView::multipleSelection() const {
  return editing_ ? allowsMultipleSelectionDuringEditing : allowsMultipleSelection;
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  // With several rows selected this is the first in path order, not the one chosen first.
  return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const { return {selected_.begin(), selected_.end()}; }

void TableView::selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, TableViewScrollPosition position) {
  ORV_UI_ASSERT_MAIN("TableView::selectRowAtIndexPath");
  // No path clears the selection even when several rows may be selected. The delegate isn't told
  // of selections made through this method.
  if (!multipleSelection() || !ip) {
    for (const auto& old : selected_) {
      if (auto c = cellForRowAtIndexPath(old)) c->setSelected(false, animated);
    }
    selected_.clear();
  }
  if (!ip) return;
  selected_.insert(*ip);
  // A row without a cell is only recorded; layoutSubviews applies the state when its cell is made.
  if (auto c = cellForRowAtIndexPath(*ip)) c->setSelected(true, animated);
  if (position != TableViewScrollPosition::kNone) scrollToRowAtIndexPath(*ip, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool animated) {
  ORV_UI_ASSERT_MAIN("TableView::deselectRowAtIndexPath");
  selected_.erase(ip);
  if (auto c = cellForRowAtIndexPath(ip)) c->setSelected(false, animated);
}

void TableView::setEditing(bool editing, bool animated) {
  ORV_UI_ASSERT_MAIN("TableView::setEditing");
  if (editing == editing_) return;
  editing_ = editing;
  // Neither mode's selection carries over into the other.
  selectRowAtIndexPath(std::nullopt, false, TableViewScrollPosition::kNone);
  auto source = ds();
  auto delegate = del();
  // Cells made later get the same style and state in layoutSubviews, so the two places must agree.
  for (const auto& [ip, cell] : visible_) {
    const bool editable = editing && source && source->canEditRowAtIndexPath(*this, ip);
    cell->setEditingStyle(editable && delegate ? delegate->editingStyleForRowAtIndexPath(*this, ip)
                          : editable        ? TableViewCellEditingStyle::kDelete
                                            : TableViewCellEditingStyle::kNone);
    cell->setEditing(editing, animated);
  }
}

void TableView::touchesBegan(const Touches& t, const Event& e) {
  touched_.reset();
  if (t.empty()) return;
  // A touch while a Delete button shows only hides it; one on a section
  // header or footer selects nothing.
  if (hideDeleteConfirmation()) return;
  if (auto hit = t.front()->view.lock()) {
    for (const auto& [key, v] : sectionViews_) {
      // A pinned header can lie over a row, so looking up the point alone would select the row
      // beneath it.
      if (hit.get() == v.get() || hit->isDescendantOfView(v.get())) return ScrollView::touchesBegan(t, e);
    }
  }
  const bool allowed = editing_ ? (allowsSelectionDuringEditing || allowsMultipleSelectionDuringEditing)
                                : allowsSelection;
  auto ip = indexPathForRowAtPoint(t.front()->locationInView(this));
  if (!allowed || !ip) return ScrollView::touchesBegan(t, e);
  // A refused highlight leaves touched_ empty, so touchesEnded won't select the row either.
  if (auto d = del(); d && !d->shouldHighlightRowAtIndexPath(*this, *ip)) return;
  touched_ = ip;
  if (auto c = cellForRowAtIndexPath(*ip)) c->setHighlighted(true, false);
}

// Doesn't pass moves to the base class; whether the finger is still on the row is checked when it
// lifts.
void TableView::touchesMoved(const Touches&, const Event&) {}

void TableView::touchesEnded(const Touches& t, const Event&) {
  if (!touched_) return;
  auto keep = self();
  const IndexPath ip = *touched_;
  // Cleared before the delegate is called, so nothing it triggers can see a touch that has ended.
  touched_.reset();
  if (auto c = cellForRowAtIndexPath(ip)) c->setHighlighted(false, false);
  // The finger must lift from the row it went down on; anywhere else the selection stays as it
  // was.
  if (t.empty() || indexPathForRowAtPoint(t.front()->locationInView(this)) != ip) return;
  if (multipleSelection() && selected_.count(ip)) {
    deselectRowAtIndexPath(ip, false);
    if (auto d = del()) d->didDeselectRowAtIndexPath(*this, ip);
    return;
  }
  std::optional<IndexPath> target = ip;
  // The delegate may name another row or refuse. A refusal returns before the old selection is
  // touched.
  if (auto d = del()) target = d->willSelectRowAtIndexPath(*this, ip);
  if (!target) return;
  if (!multipleSelection()) {
    // Iterates over a copy, because deselectRowAtIndexPath erases from selected_ and the delegate
    // may change it too.
    const auto old = selected_;
    for (const auto& o : old) {
      // A row that is already selected stays so, yet didSelectRowAtIndexPath is still called for
      // it.
      if (o == *target) continue;
      deselectRowAtIndexPath(o, false);
      if (auto d = del()) d->didDeselectRowAtIndexPath(*this, o);
    }
  }
  selected_.insert(*target);
  if (auto c = cellForRowAtIndexPath(*target)) c->setSelected(true, false);
  if (auto d = del()) d->didSelectRowAtIndexPath(*this, *target);
}

void TableView::touchesCancelled(const Touches&, const Event&) {
  if (!touched_) return;
  // Only the highlight is undone; the selection doesn't change before touchesEnded.
  if (auto c = cellForRowAtIndexPath(*touched_)) c->setHighlighted(false, false);
  touched_.reset();
}

}  // namespace orv::platform::ui
