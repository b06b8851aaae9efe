// Owner: main. Applying constraints in order at the holder's layout pass,
// and reading visual formats into chains.
#include "platform/ui/constraints.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "platform/process_hooks.h"
#include "platform/ui/label.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

namespace {

using Values = LayoutConstraint::Values;
using Axis = std::map<LayoutAttribute, std::pair<double, double>>;

// Turns a view's constraints into frames for the views they name. solveConstraints takes the
// active ones from highest to lowest priority; apply, or applyChain for a visual format, works out
// target values and hands them to fix, which records them per view and axis in a scratch map.
// Later constraints read what earlier ones fixed, so order decides the outcome. An axis holds at
// most two fixed values, from which resolve derives start and size, the current frame filling in
// what is missing. Frames are set after the constraints and leftover bounds have been worked
// through.
bool horizontal(LayoutAttribute a) {
  return a == LayoutAttribute::kLeft || a == LayoutAttribute::kRight || a == LayoutAttribute::kLeading ||
         a == LayoutAttribute::kTrailing || a == LayoutAttribute::kWidth || a == LayoutAttribute::kCenterX;
}

// Leading and trailing are left and right (left-to-right text).
LayoutAttribute normal(LayoutAttribute a) {
  if (a == LayoutAttribute::kLeading) return LayoutAttribute::kLeft;
  if (a == LayoutAttribute::kTrailing) return LayoutAttribute::kRight;
  return a;
}

// Start, size and centre names of an axis.
struct AxisNames {
  // One set of names per axis lets resolve, fix and the chains run the same arithmetic for x and
  // y.
  LayoutAttribute start, end, size, center;
};
constexpr AxisNames kX{LayoutAttribute::kLeft, LayoutAttribute::kRight, LayoutAttribute::kWidth,
                       LayoutAttribute::kCenterX};
constexpr AxisNames kY{LayoutAttribute::kTop, LayoutAttribute::kBottom, LayoutAttribute::kHeight,
                       LayoutAttribute::kCenterY};

double read(const Rect& r, LayoutAttribute a) {
  switch (normal(a)) {
    case LayoutAttribute::kLeft: return r.minX();
    case LayoutAttribute::kRight: return r.maxX();
    case LayoutAttribute::kTop: return r.minY();
    case LayoutAttribute::kBottom: return r.maxY();
    case LayoutAttribute::kWidth: return r.width();
    case LayoutAttribute::kHeight: return r.height();
    case LayoutAttribute::kCenterX: return r.midX();
    case LayoutAttribute::kCenterY: return r.midY();
    // An attribute that names no edge, size or centre counts as 0, which leaves a target of just
    // the constant.
    default: return 0;
  }
}

// Start and size of an axis from what is fixed, the current frame filling in.
std::pair<double, double> resolve(const Axis& axis, const AxisNames& n, double curStart, double curSize) {
  auto get = [&axis](LayoutAttribute a) -> const double* {
    auto it = axis.find(a);
    return it == axis.end() ? nullptr : &it->second.first;
  };
  const double *s = get(n.start), *e = get(n.end), *z = get(n.size), *c = get(n.center);
  // Any two fixed values give the size: start 10 with end 110, or start 10 with centre 60, both
  // make 100. With fewer, the current size stays.
  double size = z ? *z : s && e ? *e - *s : s && c ? 2 * (*c - *s) : e && c ? 2 * (*e - *c) : curSize;
  // An end or centre alone moves the view without resizing it: end 110 with a current size of 40
  // starts at 70.
  double start = s ? *s : e ? *e - size : c ? *c - size / 2 : curStart;
  return {start, size};
}

// Prefers a value fixed in this pass, then one derived from the other fixed values and the frame.
// With no values for the item, the frame alone answers.
double current(View& item, LayoutAttribute a, const Values* v) {
  if (v) {
    const Axis& axis = horizontal(a) ? v->x : v->y;
    if (auto it = axis.find(normal(a)); it != axis.end()) return it->second.first;
    const auto n = horizontal(a) ? kX : kY;
    const Rect f = item.frame();
    auto [start, size] = resolve(axis, n, horizontal(a) ? f.minX() : f.minY(), horizontal(a) ? f.width() : f.height());
    // The other axis can be zero because the attribute read lies on this one.
    return read(horizontal(a) ? Rect(start, 0, size, 0) : Rect(0, start, 0, size), a);
  }
  return read(item.frame(), a);
}

// Fixes one attribute; false when it cannot be met beside the ones fixed.
void fix(Values& v, LayoutAttribute a, double value, double priority) {
  // The first value fixed stays. One that disagrees with it is dropped, and reported as misuse
  // only if both sides have the required priority. Since constraints arrive from highest priority
  // down, weaker ones yield quietly.
  a = normal(a);
  Axis& axis = horizontal(a) ? v.x : v.y;
  const auto n = horizontal(a) ? kX : kY;
  auto conflict = [&](double have, double havePriority) {
    if (std::fabs(have - value) < 1e-6) return;
    if (priority >= kLayoutPriorityRequired && havePriority >= kLayoutPriorityRequired) {
      reportMisuse("constraints cannot all be met at priority 1000");
    }
  };
  // A bound of the same or a higher priority holds the value inside it.
  if (auto b = v.bounds.find(a); b != v.bounds.end()) {
    const auto& bound = b->second;
    for (auto [limit, limitPriority, below] : {std::tuple{bound.lo, bound.loPriority, true},
                                               std::tuple{bound.hi, bound.hiPriority, false}}) {
      if (below ? value >= limit : value <= limit) continue;
      // A limit weaker than the incoming value does not hold it.
      if (limitPriority < priority) continue;
      if (priority >= kLayoutPriorityRequired) reportMisuse("constraints cannot all be met at priority 1000");
      // With a lower bound of 44, a value of 30 becomes 44. The upper bound is checked second, so
      // it wins if the two contradict each other.
      value = limit;
    }
  }
  if (auto it = axis.find(a); it != axis.end()) return conflict(it->second.first, it->second.second);
  if (axis.size() >= 2) {
    // The axis is fixed already: what it implies must agree.
    auto [start, size] = resolve(axis, n, 0, 0);
    double lowest = kLayoutPriorityRequired;
    // An implied value is as weak as the weakest value it rests on, so misuse is reported only
    // when both of those are required.
    for (const auto& [k, pv] : axis) lowest = std::min(lowest, pv.second);
    const Rect r = horizontal(a) ? Rect(start, 0, size, 0) : Rect(0, start, 0, size);
    return conflict(read(r, a), lowest);
  }
  axis[a] = {value, priority};
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// "40", ">=0", "<=20", "==20": the number and its relation.
std::pair<double, LayoutRelation> predicate(std::string p) {
  p = trim(p);
  LayoutRelation rel = LayoutRelation::kEqual;
  if (p.rfind(">=", 0) == 0) {
    rel = LayoutRelation::kGreaterThanOrEqual;
    p = p.substr(2);
  } else if (p.rfind("<=", 0) == 0) {
    rel = LayoutRelation::kLessThanOrEqual;
    p = p.substr(2);
  } else if (p.rfind("==", 0) == 0) {
    p = p.substr(2);
  }
  std::size_t used = 0;
  const double v = std::stod(p, &used);
  // Text left after the number is refused: "40@750" stops at "@" and throws, as std::stod does
  // when there is no number. The format reader catches both and reports misuse.
  if (trim(p.substr(used)) != "") throw std::invalid_argument("predicate");
  return {v, rel};
}

}  // namespace

// The target is toItem's attribute times the multiplier plus the constant, or the constant alone
// without a toItem.
std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& item, LayoutAttribute attribute,
                                                         LayoutRelation relation, const std::shared_ptr<View>& toItem,
                                                         LayoutAttribute toAttribute, double multiplier,
                                                         double constant) {
  auto c = std::make_shared<LayoutConstraint>();
  c->item_ = item;
  c->attribute_ = attribute;
  c->relation_ = relation;
  c->toItem_ = toItem;
  c->toAttribute_ = toAttribute;
  c->multiplier = multiplier;
  c->constant = constant;
  return c;
}

// A whole format becomes one chain constraint, so the result holds one element, or none when the
// format cannot be read or names an unknown view.
std::vector<std::shared_ptr<LayoutConstraint>> LayoutConstraint::constraintsWithVisualFormat(
    const std::string& format, const std::map<std::string, std::shared_ptr<View>>& views) {
  auto c = std::make_shared<LayoutConstraint>();
  c->chain_ = true;
  std::size_t i = 0;
  const std::string f = format;
  if (f.rfind("V:", 0) == 0) {
    c->vertical_ = true;
    i = 2;
  } else if (f.rfind("H:", 0) == 0) {
    i = 2;
  }
  // The gap at i: "" (none), "-" (standard), "-n-", "-(p)-".
  auto gap = [&](double& size, LayoutRelation& rel) {
    size = 0;
    rel = LayoutRelation::kEqual;
    if (i >= f.size() || f[i] != '-') return;
    ++i;
    // A dash directly before a view or the edge is the standard gap; anything else after it must
    // be a size.
    if (i < f.size() && (f[i] == '[' || f[i] == '|')) {
      size = kStandardSpacing;
      return;
    }
    std::string p;
    if (i < f.size() && f[i] == '(') {
      const auto close = f.find(')', i);
      p = f.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const auto dash = f.find('-', i);
      p = f.substr(i, dash - i);
      i = dash;
    }
    if (i < f.size() && f[i] == '-') ++i;
    std::tie(size, rel) = predicate(p);
  };
  try {
    if (i < f.size() && f[i] == '|') {
      // A bar ties the chain to the holder's edge; without one that end stays open and the chain
      // is placed from its views.
      c->openStart_ = false;
      ++i;
    }
    // A gap is read before it is known what follows it: it becomes the next view's gapBefore or,
    // after the last view, the gap to the closing edge.
    double pending = 0;
    LayoutRelation pendingRel = LayoutRelation::kEqual;
    gap(pending, pendingRel);
    while (i < f.size() && f[i] == '[') {
      const auto close = f.find(']', i);
      std::string inside = f.substr(i + 1, close - i - 1);
      i = close + 1;
      Link link;
      link.gapBefore = pending;
      link.gapRelation = pendingRel;
      // "(40)", "(>=40)", "(>=40,<=120)": an exact size or bounds.
      if (auto paren = inside.find('('); paren != std::string::npos) {
        std::string list = inside.substr(paren + 1, inside.find(')') - paren - 1);
        // ">=40,<=120" takes two passes and sets minSize 40 and maxSize 120. The loop runs once
        // even for an empty list, so "()" reaches predicate and is refused.
        for (std::size_t from = 0; from <= list.size();) {
          const auto comma = std::min(list.find(',', from), list.size());
          const auto [value, rel] = predicate(list.substr(from, comma - from));
          if (rel == LayoutRelation::kEqual) link.size = value;
          if (rel == LayoutRelation::kGreaterThanOrEqual) link.minSize = value;
          if (rel == LayoutRelation::kLessThanOrEqual) link.maxSize = value;
          from = comma + 1;
        }
        inside = inside.substr(0, paren);
      }
      auto it = views.find(trim(inside));
      if (it == views.end()) {
        reportMisuse("the visual format names an unknown view \"" + inside + "\"");
        return {};
      }
      link.view = it->second;
      c->links_.push_back(link);
      gap(pending, pendingRel);
    }
    if (i < f.size() && f[i] == '|') {
      c->openEnd_ = false;
      c->endGap_ = pending;
      c->endGapRelation_ = pendingRel;
      ++i;
    }
    // The whole text must have been read and at least one view found; applyChain relies on links_
    // not being empty.
    if (i != f.size() || c->links_.empty()) throw std::invalid_argument("trailing text");
  } catch (const std::exception&) {
    reportMisuse("cannot read the visual format \"" + format + "\"");
    return {};
  }
  return {c};
}

void LayoutConstraint::apply(View& owner, std::map<View*, Values>& values) const {
  if (chain_) return applyChain(owner, values);
  auto item = item_.lock();
  if (!item) return;
  double target = constant;
  if (auto to = toItem_.lock()) {
    double base;
    if (to.get() == &owner) {
      // The holder's edges are measured from a zero origin, whatever the origin of its bounds: a
      // holder 320 wide has its right edge at 320.
      base = read(owner.bounds().offsetBy(-owner.bounds().minX(), -owner.bounds().minY()), toAttribute_);
    } else {
      auto it = values.find(to.get());
      // Uses what stronger or earlier constraints have already fixed for the other item, not just
      // its old frame.
      base = current(*to, toAttribute_, it == values.end() ? nullptr : &it->second);
    }
    // A base of 200 with multiplier 0.5 and constant 10 gives 110.
    target = base * multiplier + constant;
  }
  Values& v = values[item.get()];
  if (relation_ != LayoutRelation::kEqual) {
    // A bound: it holds what constraints of no higher priority fix later,
    // and what is left unfixed is checked at the end of the pass.
    const LayoutAttribute a = normal(attribute_);
    auto& bound = v.bounds[a];
    const bool atLeast = relation_ == LayoutRelation::kGreaterThanOrEqual;
    // Of two lower bounds with the same priority the larger holds: 40 and then 60 leaves 60.
    if (atLeast && (target > bound.lo || priority > bound.loPriority)) bound.lo = target, bound.loPriority = priority;
    if (!atLeast && (target < bound.hi || priority > bound.hiPriority)) bound.hi = target, bound.hiPriority = priority;
    const Axis& axis = horizontal(a) ? v.x : v.y;
    if (auto it = axis.find(a); it != axis.end()) {
      const double now = it->second.first;
      // The value is fixed already and will not move; calling fix here serves to report the clash
      // when both are required.
      if (atLeast ? now < target : now > target) fix(v, a, target, priority);
    }
    return;
  }
  fix(v, attribute_, target, priority);
}

void LayoutConstraint::applyChain(View& owner, std::map<View*, Values>& values) const {
  const double length = vertical_ ? owner.bounds().height() : owner.bounds().width();
  const std::size_t count = links_.size();
  const auto n = vertical_ ? kY : kX;
  // What earlier constraints fixed counts before the frame.
  auto currentSize = [&](View& v) { return current(v, n.size, &values[&v]); };
  auto currentStart = [&](View& v) { return current(v, n.start, &values[&v]); };
  // The minimum wins if it exceeds the maximum; std::clamp needs its limits in order.
  auto bounded = [](const Link& l, double s) { return std::clamp(s, l.minSize, std::max(l.minSize, l.maxSize)); };
  // Sizes: explicit, labels at their measured size (within their bounds),
  // -1 for the flexible ones.
  std::vector<double> sizes;
  for (const auto& l : links_) {
    auto v = l.view.lock();
    double s = l.size;
    // A negative size means the format gave none. Labels get their measured size here, while other
    // views stay negative until the rest is shared or sizeOf fills them in.
    if (s < 0 && v && dynamic_cast<Label*>(v.get())) {
      const Size m = v->sizeThatFits({0, 0});
      s = bounded(l, vertical_ ? m.height : m.width);
    }
    sizes.push_back(s);
  }
  std::vector<double> gaps;
  std::vector<LayoutRelation> gapRelations;
  for (std::size_t k = 0; k < count; ++k) {
    // An open start has no first gap.
    gaps.push_back(k > 0 || !openStart_ ? links_[k].gapBefore : 0);
    gapRelations.push_back(k > 0 || !openStart_ ? links_[k].gapRelation : LayoutRelation::kEqual);
  }
  // With a closed end, gaps has one entry more than there are views, and the last is the gap to
  // the edge.
  if (!openEnd_) {
    gaps.push_back(endGap_);
    gapRelations.push_back(endGapRelation_);
  }
  const bool closed = !openStart_ && !openEnd_;
  if (closed) {
    // The flexible views share the rest within their bounds: one that its
    // share would put past a bound keeps the bound, the others share again.
    double rest = length;
    // Flexible views are still at -1 and must not add to the rest, hence the floor at zero.
    for (std::size_t k = 0; k < count; ++k) rest -= std::max(0.0, sizes[k]);
    for (double g : gaps) rest -= g;
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < count; ++k) {
      if (sizes[k] < 0) open.push_back(k);
    }
    double left = rest;
    while (!open.empty()) {
      // With no room left the share is 0, not negative, and a view's minimum can still push left
      // below zero.
      const double share = std::max(0.0, left) / static_cast<double>(open.size());
      auto pinned = std::find_if(open.begin(), open.end(), [&](std::size_t k) {
        return share < links_[k].minSize || share > links_[k].maxSize;
      });
      if (pinned == open.end()) {
        for (std::size_t k : open) sizes[k] = share;
        left -= share * static_cast<double>(open.size());
        break;
      }
      // Take two flexible views in a length of 300 without gaps, the first at most 100. The share
      // of 150 pins the first at 100, and the second then gets 200. Each round pins one view or
      // ends the loop.
      sizes[*pinned] = bounded(links_[*pinned], share);
      left -= sizes[*pinned];
      open.erase(pinned);
    }
    if (left > 1e-9) {
      // Room no view takes goes to the first lower-bound gap.
      for (std::size_t k = 0; k < gaps.size(); ++k) {
        if (gapRelations[k] == LayoutRelation::kGreaterThanOrEqual) {
          // In a length of 100, "|->=10-[a(50)]|" leaves 40 over, so the gap grows from 10 to 50.
          // With no such gap the room stays after the last view.
          gaps[k] += left;
          break;
        }
      }
    } else if (left < -1e-9) {
      // Too little room: upper-bound gaps give way, first to last.
      for (std::size_t k = 0; k < gaps.size() && left < 0; ++k) {
        if (gapRelations[k] != LayoutRelation::kLessThanOrEqual) continue;
        // A gap gives no more than it has: at 15 too little, a "<=20" gap shrinks to 5. What is
        // still lacking afterwards runs past the holder's end.
        const double give = std::min(gaps[k], -left);
        gaps[k] -= give;
        left += give;
      }
    }
  }
  const double end = openEnd_ ? 0 : gaps.back();
  std::vector<double> starts(count);
  // An unsized view of an open chain keeps its size within the chain's
  // bounds and those of its inequalities.
  auto sizeOf = [&](std::size_t k) {
    if (sizes[k] < 0) {
      auto v = links_[k].view.lock();
      double s = v ? currentSize(*v) : 0;
      if (v) {
        const auto& bounds = values[v.get()].bounds;
        if (auto b = bounds.find(n.size); b != bounds.end()) s = std::clamp(s, b->second.lo, std::max(b->second.lo, b->second.hi));
      }
      // Storing the result matters: the final loop reads sizes[k] and must not meet a -1.
      sizes[k] = bounded(links_[k], s);
    }
    return sizes[k];
  };
  // A closed start, or two open ends, is laid out forwards. A chain tied only at its end is laid
  // out backwards from there.
  if (!openStart_ || openEnd_) {
    // With both ends open nothing anchors the chain, so the first view keeps its current start and
    // the others follow it.
    double pos = openStart_ ? (links_[0].view.lock() ? currentStart(*links_[0].view.lock()) : 0) : gaps[0];
    for (std::size_t k = 0; k < count; ++k) {
      if (k > 0) pos += gaps[k];
      starts[k] = pos;
      pos += sizeOf(k);
    }
  } else {
    // In a height of 100, "V:[a(40)]-10-|" begins at 90 and puts a at 50.
    double pos = length - end;
    for (std::size_t k = count; k-- > 0;) {
      pos -= sizeOf(k);
      starts[k] = pos;
      // gaps[k] lies before view k, so it comes off after the view has been placed.
      pos -= gaps[k];
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    auto v = links_[k].view.lock();
    if (!v) continue;
    Values& vals = values[v.get()];
    // Start and size settle the axis, so later constraints on its end or centre can only agree or
    // conflict.
    fix(vals, n.start, starts[k], priority);
    fix(vals, n.size, sizes[k], priority);
  }
}

void solveConstraints(View& owner, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  std::vector<std::shared_ptr<LayoutConstraint>> order(constraints.begin(), constraints.end());
  // The stable sort keeps constraints of equal priority in the order they were added, which
  // decides who fixes a value first.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a->priority > b->priority; });
  std::map<View*, Values> values;
  for (const auto& c : order) {
    if (c->active) c->apply(owner, values);
  }
  // Bounds on what no constraint fixed hold against the frame.
  for (auto& [item, v] : values) {
    for (const auto& [a, bound] : std::map<LayoutAttribute, Values::Bound>(v.bounds)) {
      const Axis& axis = horizontal(a) ? v.x : v.y;
      // A directly fixed value was compared with its bounds when it was fixed or when the bound
      // arrived; the rest have to be checked here.
      if (axis.count(a) != 0) continue;
      const double now = current(*item, a, &v);
      // A frame 30 wide under a bound of at least 44 gets width 44. If two other values already
      // settle the axis, fix keeps them and at most reports the clash.
      if (now < bound.lo) fix(v, a, bound.lo, bound.loPriority);
      if (now > bound.hi) fix(v, a, bound.hi, bound.hiPriority);
    }
  }
  for (auto& [item, v] : values) {
    // Views that still use their autoresizing mask keep their frame, though other views may have
    // been placed from it. The holder's own frame is not set here either.
    if (item == &owner || item->translatesAutoresizingMaskIntoConstraints()) continue;
    const Rect f = item->frame();
    // An axis with nothing fixed comes back as it is in the frame, so constraining x alone leaves
    // y and height untouched.
    auto [x, w] = resolve(v.x, kX, f.minX(), f.width());
    auto [y, h] = resolve(v.y, kY, f.minY(), f.height());
    item->setFrame(Rect(x, y, w, h));
  }
}

// The view's side.

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& c) {
  ORV_UI_ASSERT_MAIN("View::addConstraint");
  if (!c) return;
  // Duplicates are not filtered: a constraint added twice is held twice, and removeConstraint
  // takes out both.
  constraints_.push_back(c);
  setNeedsLayout();
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& cs) {
  for (const auto& c : cs) addConstraint(c);
}

void View::removeConstraint(const LayoutConstraint* c) {
  std::erase_if(constraints_, [c](const auto& k) { return k.get() == c; });
  setNeedsLayout();
}

// A null item drops every constraint. Otherwise those that name the view on either side go.
void View::removeConstraintsOf(const View* item) {
  std::erase_if(constraints_, [item](const std::shared_ptr<LayoutConstraint>& c) {
    if (!item) return true;
    if (c->item_.lock().get() == item || c->toItem_.lock().get() == item) return true;
    // A chain keeps its views in links_ rather than in item_. One that names the view goes as a
    // whole, so its other views lose their placement from it too.
    for (const auto& l : c->links_) {
      if (l.view.lock().get() == item) return true;
    }
    return false;
  });
  setNeedsLayout();
}

}  // namespace orv::platform::ui
