// Owner: main. Geometry of sections and rows, cells for the visible rows
// with their reuse queues, updates, selection by touch and editing.
#include "platform/ui/table_view.h"

#include <algorithm>

#include "platform/process_hooks.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

namespace {

// A section header or footer made of its title.
std::shared_ptr<View> titleView(const std::string& title, double width, double height, bool grouped) {
  auto v = make<View>(Rect(0, 0, width, height));
  v->setIdentifier("TableView.sectionTitle");
  auto label = make<Label>(Rect(15, 0, std::max(0.0, width - 30), height));
  label->setText(title);
  if (!grouped) label->setFont(Font::boldSystemFont(17));
  v->addSubview(label);
  return v;
}

}  // namespace

double TableViewDelegate::heightForRowAtIndexPath(TableView& t, IndexPath) { return t.rowHeight; }

double TableViewDelegate::heightForHeaderInSection(TableView& t, long section) {
  auto ds = t.dataSource().lock();
  const bool titled = ds && ds->titleForHeaderInSection(t, section);
  return titled || viewForHeaderInSection(t, section) ? t.sectionHeaderHeight : 0;
}

double TableViewDelegate::heightForFooterInSection(TableView& t, long section) {
  auto ds = t.dataSource().lock();
  const bool titled = ds && ds->titleForFooterInSection(t, section);
  return titled || viewForFooterInSection(t, section) ? t.sectionFooterHeight : 0;
}

double TableView::Section::height() const {
  const double rows = rowTops.empty() ? 0 : rowTops.back() + heights.back();
  return header + rows + footer;
}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
  alwaysBounceVertical = true;
}

TableView::~TableView() = default;

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> ds) {
  dataSource_ = std::move(ds);
  reloadData();
}

void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& d) {
  tableDelegate_ = d;
  ScrollView::setDelegate(d);
  geometryValid_ = false;
  setNeedsLayout();
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
  if (header_ && header_->superview() == this) header_->removeFromSuperview();
  header_ = std::move(v);
  if (header_) addSubview(header_);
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
  if (it == queues_.end() || it->second.empty()) return nullptr;
  auto cell = std::move(it->second.back());
  it->second.pop_back();
  cell->setSelected(false, false);
  cell->setHighlighted(false, false);
  cell->prepareForReuse();
  return cell;
}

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
  recycleAll();
  for (auto& [key, v] : sectionViews_) v->removeFromSuperview();
  sectionViews_.clear();
  selected_.clear();
  geometryValid_ = false;
  setNeedsLayout();
}

void TableView::ensureGeometry() {
  if (!geometryValid_) rebuildGeometry();
}

void TableView::rebuildGeometry() {
  geometryValid_ = true;
  sections_.clear();
  auto source = ds();
  auto delegate = del();
  TableViewDelegate defaults;
  TableViewDelegate& d = delegate ? *delegate : defaults;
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
}

long TableView::numberOfSections() {
  ensureGeometry();
  return static_cast<long>(sections_.size());
}

long TableView::numberOfRowsInSection(long section) {
  ensureGeometry();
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
  visible_.erase(it);
  if (cell->superview() == this) cell->removeFromSuperview();
  if (!cell->reuseIdentifier().empty()) queues_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::recycleAll() {
  while (!visible_.empty()) recycle(visible_.begin()->first);
}

void TableView::beginUpdates() {
  ORV_UI_ASSERT_MAIN("TableView::beginUpdates");
  if (updateDepth_++ > 0) return;
  Pending p;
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
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  Pending p = std::move(*pending_);
  pending_.reset();
  auto source = ds();
  if (p.oldSections >= 0 && source) {
    const long now = source->numberOfSectionsInTableView(*this);
    const long expected = p.oldSections + static_cast<long>(p.insertedSections.size()) -
                          static_cast<long>(p.deletedSections.size());
    if (now != expected) {
      reportMisuse("invalid table update: " + std::to_string(now) + " sections after it, " +
                   std::to_string(expected) + " expected");
    } else {
      long old = 0;
      for (long s = 0; s < now; ++s) {
        if (p.insertedSections.count(s)) continue;
        while (p.deletedSections.count(old)) ++old;
        long want = p.oldCounts[old];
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
    selected_.clear();
  } else {
    applySelectionShift([&p](IndexPath ip) -> std::optional<IndexPath> {
      for (const auto& d : p.deletedRows) {
        if (d == ip) return std::nullopt;
      }
      long row = ip.row;
      for (const auto& d : p.deletedRows) row -= d.section == ip.section && d.row < ip.row;
      std::vector<long> ins;
      for (const auto& i : p.insertedRows) {
        if (i.section == ip.section) ins.push_back(i.row);
      }
      std::sort(ins.begin(), ins.end());
      for (long r : ins) row += r <= row;
      return IndexPath{ip.section, row};
    });
  }
  recycleAll();
  for (auto& [key, v] : sectionViews_) v->removeFromSuperview();
  sectionViews_.clear();
  geometryValid_ = false;
  setNeedsLayout();
}

void TableView::applySelectionShift(const std::function<std::optional<IndexPath>(IndexPath)>& map) {
  std::set<IndexPath> moved;
  for (const auto& ip : selected_) {
    if (auto to = map(ip)) moved.insert(*to);
  }
  selected_ = std::move(moved);
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  beginUpdates();
  pending_->insertedRows.insert(pending_->insertedRows.end(), paths.begin(), paths.end());
  endUpdates();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  beginUpdates();
  pending_->deletedRows.insert(pending_->deletedRows.end(), paths.begin(), paths.end());
  endUpdates();
}

void TableView::insertSections(const std::set<long>& sections, TableViewRowAnimation) {
  beginUpdates();
  pending_->insertedSections.insert(sections.begin(), sections.end());
  endUpdates();
}

void TableView::deleteSections(const std::set<long>& sections, TableViewRowAnimation) {
  beginUpdates();
  pending_->deletedSections.insert(sections.begin(), sections.end());
  endUpdates();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
  for (const auto& ip : paths) recycle(ip);
  geometryValid_ = false;
  setNeedsLayout();
}

void TableView::reloadSections(const std::set<long>& sections, TableViewRowAnimation) {
  std::vector<IndexPath> gone;
  for (const auto& [ip, cell] : visible_) {
    if (sections.count(ip.section)) gone.push_back(ip);
  }
  reloadRowsAtIndexPaths(gone);
}

// Geometry.

Rect TableView::rectForSection(long s) {
  ensureGeometry();
  if (s < 0 || s >= static_cast<long>(sections_.size())) return {};
  return Rect(0, sections_[s].top, bounds().width(), sections_[s].height());
}

Rect TableView::rectForHeaderInSection(long s) {
  const Rect r = rectForSection(s);
  if (s < 0 || s >= static_cast<long>(sections_.size())) return {};
  return Rect(0, r.minY(), r.width(), sections_[s].header);
}

Rect TableView::rectForFooterInSection(long s) {
  const Rect r = rectForSection(s);
  if (s < 0 || s >= static_cast<long>(sections_.size())) return {};
  return Rect(0, r.maxY() - sections_[s].footer, r.width(), sections_[s].footer);
}

Rect TableView::rectForRowAtIndexPath(IndexPath ip) {
  ensureGeometry();
  if (ip.section < 0 || ip.section >= static_cast<long>(sections_.size())) return {};
  const auto& s = sections_[ip.section];
  if (ip.row < 0 || ip.row >= static_cast<long>(s.heights.size())) return {};
  return Rect(0, s.top + s.header + s.rowTops[ip.row], bounds().width(), s.heights[ip.row]);
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) {
  ensureGeometry();
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    const auto& sec = sections_[s];
    const double y = p.y - sec.top - sec.header;
    if (p.y < sec.top || p.y >= sec.top + sec.height() || y < 0 || sec.rowTops.empty()) continue;
    auto it = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), y);
    const long row = static_cast<long>(it - sec.rowTops.begin()) - 1;
    if (row >= 0 && y < sec.rowTops[row] + sec.heights[row]) return IndexPath{s, row};
  }
  return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) const {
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
      p.y = r.midY() - h / 2;
      break;
    case TableViewScrollPosition::kBottom:
      p.y = r.maxY() - h;
      break;
  }
  const Point lo = minimumOffset(), hi = maximumOffset();
  p.y = std::clamp(p.y, lo.y, hi.y);
  setContentOffset(p, animated);
}

void TableView::boundsSizeChanged(Size old) {
  ScrollView::boundsSizeChanged(old);
  if (old.width != bounds().width()) geometryValid_ = false;
  setNeedsLayout();
}

void TableView::layoutSubviews() {
  ensureGeometry();
  auto keep = self();
  const Rect visible = bounds();
  const double width = visible.width();
  if (header_) header_->setFrame(Rect(0, 0, width, header_->frame().height()));
  if (footer_) footer_->setFrame(Rect(0, contentSize().height - footer_->frame().height(), width,
                                      footer_->frame().height()));
  auto source = ds();
  auto delegate = del();
  std::set<IndexPath> wanted;
  std::map<long, Rect> wantedViews;
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    const auto& sec = sections_[s];
    if (sec.top + sec.height() <= visible.minY() || sec.top >= visible.maxY()) continue;
    if (sec.header > 0) wantedViews[2 * s] = Rect(0, sec.top, width, sec.header);
    if (sec.footer > 0) wantedViews[2 * s + 1] = Rect(0, sec.top + sec.height() - sec.footer, width, sec.footer);
    const double base = sec.top + sec.header;
    auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), visible.minY() - base);
    long row = std::max<long>(0, static_cast<long>(first - sec.rowTops.begin()) - 1);
    for (; row < static_cast<long>(sec.rowTops.size()) && base + sec.rowTops[row] < visible.maxY(); ++row) {
      if (base + sec.rowTops[row] + sec.heights[row] > visible.minY()) wanted.insert({s, row});
    }
  }
  // Section headers and footers.
  for (auto it = sectionViews_.begin(); it != sectionViews_.end();) {
    if (!wantedViews.count(it->first)) {
      it->second->removeFromSuperview();
      it = sectionViews_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [key, frame] : wantedViews) {
    auto& v = sectionViews_[key];
    if (!v) {
      const long s = key / 2;
      const bool header = key % 2 == 0;
      if (delegate) v = header ? delegate->viewForHeaderInSection(*this, s) : delegate->viewForFooterInSection(*this, s);
      if (!v && source) {
        auto title = header ? source->titleForHeaderInSection(*this, s) : source->titleForFooterInSection(*this, s);
        v = titleView(title.value_or(""), width, frame.height(), style_ == TableViewStyle::kGrouped);
      }
      if (!v) v = make<View>();
    }
    v->setFrame(frame);
    if (v->superview() != this) addSubview(v);
  }
  // Cells: rows that left give theirs back first, so the new rows reuse them.
  std::vector<IndexPath> gone;
  for (const auto& [ip, cell] : visible_) {
    if (!wanted.count(ip)) gone.push_back(ip);
  }
  for (const auto& ip : gone) recycle(ip);
  for (const auto& ip : wanted) {
    const Rect frame = rectForRowAtIndexPath(ip);
    auto found = visible_.find(ip);
    if (found != visible_.end()) {
      found->second->setFrame(frame);
      continue;
    }
    if (!source) break;
    auto cell = source->cellForRowAtIndexPath(*this, ip);
    ++cellRequests_;
    if (!cell) {
      reportMisuse("the table's data source gave no cell");
      continue;
    }
    cell->setFrame(frame);
    const bool editable = editing_ && source->canEditRowAtIndexPath(*this, ip);
    cell->setEditingStyle(editable && delegate ? delegate->editingStyleForRowAtIndexPath(*this, ip)
                          : editable        ? TableViewCellEditingStyle::kDelete
                                            : TableViewCellEditingStyle::kNone);
    cell->setEditing(editing_, false);
    cell->setSelected(selected_.count(ip) != 0, false);
    if (delegate) delegate->willDisplayCell(*this, *cell, ip);
    if (cell->superview() != this) insertSubviewAt(cell, background_ && background_->superview() == this ? 1 : 0);
    visible_[ip] = cell;
  }
}

// Selection.

bool TableView::multipleSelection() const {
  return editing_ ? allowsMultipleSelectionDuringEditing : allowsMultipleSelection;
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  if (selected_.empty()) return std::nullopt;
  return *selected_.begin();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const { return {selected_.begin(), selected_.end()}; }

void TableView::selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, TableViewScrollPosition position) {
  ORV_UI_ASSERT_MAIN("TableView::selectRowAtIndexPath");
  if (!multipleSelection() || !ip) {
    for (const auto& old : selected_) {
      if (auto c = cellForRowAtIndexPath(old)) c->setSelected(false, animated);
    }
    selected_.clear();
  }
  if (!ip) return;
  selected_.insert(*ip);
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
  selectRowAtIndexPath(std::nullopt, false, TableViewScrollPosition::kNone);
  auto source = ds();
  auto delegate = del();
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
  const bool allowed = editing_ ? (allowsSelectionDuringEditing || allowsMultipleSelectionDuringEditing)
                                : allowsSelection;
  auto ip = indexPathForRowAtPoint(t.front()->locationInView(this));
  if (!allowed || !ip) return ScrollView::touchesBegan(t, e);
  if (auto d = del(); d && !d->shouldHighlightRowAtIndexPath(*this, *ip)) return;
  touched_ = ip;
  if (auto c = cellForRowAtIndexPath(*ip)) c->setHighlighted(true, false);
}

void TableView::touchesMoved(const Touches&, const Event&) {}

void TableView::touchesEnded(const Touches& t, const Event&) {
  if (!touched_) return;
  auto keep = self();
  const IndexPath ip = *touched_;
  touched_.reset();
  if (auto c = cellForRowAtIndexPath(ip)) c->setHighlighted(false, false);
  if (t.empty() || indexPathForRowAtPoint(t.front()->locationInView(this)) != ip) return;
  if (multipleSelection() && selected_.count(ip)) {
    deselectRowAtIndexPath(ip, false);
    if (auto d = del()) d->didDeselectRowAtIndexPath(*this, ip);
    return;
  }
  std::optional<IndexPath> target = ip;
  if (auto d = del()) target = d->willSelectRowAtIndexPath(*this, ip);
  if (!target) return;
  if (!multipleSelection()) {
    const auto old = selected_;
    for (const auto& o : old) {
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
  if (auto c = cellForRowAtIndexPath(*touched_)) c->setHighlighted(false, false);
  touched_.reset();
}

}  // namespace orv::platform::ui
