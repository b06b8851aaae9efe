// Owner: main. Applying constraints in order at the holder's layout pass,
// and reading visual formats into chains.
#include "platform/ui/constraints.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/process_hooks.h"
#include "platform/ui/label.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

namespace {

using Values = LayoutConstraint::Values;
using Axis = std::map<LayoutAttribute, std::pair<double, double>>;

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
  double size = z ? *z : s && e ? *e - *s : s && c ? 2 * (*c - *s) : e && c ? 2 * (*e - *c) : curSize;
  double start = s ? *s : e ? *e - size : c ? *c - size / 2 : curStart;
  return {start, size};
}

double current(View& item, LayoutAttribute a, const Values* v) {
  if (v) {
    const Axis& axis = horizontal(a) ? v->x : v->y;
    if (auto it = axis.find(normal(a)); it != axis.end()) return it->second.first;
    const auto n = horizontal(a) ? kX : kY;
    const Rect f = item.frame();
    auto [start, size] = resolve(axis, n, horizontal(a) ? f.minX() : f.minY(), horizontal(a) ? f.width() : f.height());
    return read(horizontal(a) ? Rect(start, 0, size, 0) : Rect(0, start, 0, size), a);
  }
  return read(item.frame(), a);
}

// Fixes one attribute; false when it cannot be met beside the ones fixed.
void fix(Values& v, LayoutAttribute a, double value, double priority) {
  a = normal(a);
  Axis& axis = horizontal(a) ? v.x : v.y;
  const auto n = horizontal(a) ? kX : kY;
  auto conflict = [&](double have, double havePriority) {
    if (std::fabs(have - value) < 1e-6) return;
    if (priority >= kLayoutPriorityRequired && havePriority >= kLayoutPriorityRequired) {
      reportMisuse("constraints cannot all be met at priority 1000");
    }
  };
  if (auto it = axis.find(a); it != axis.end()) return conflict(it->second.first, it->second.second);
  if (axis.size() >= 2) {
    // The axis is fixed already: what it implies must agree.
    auto [start, size] = resolve(axis, n, 0, 0);
    double lowest = kLayoutPriorityRequired;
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

// "40", ">=0", "==20": the number and whether it is a lower bound.
std::pair<double, bool> predicate(std::string p) {
  p = trim(p);
  bool atLeast = false;
  if (p.rfind(">=", 0) == 0) {
    atLeast = true;
    p = p.substr(2);
  } else if (p.rfind("<=", 0) == 0 || p.rfind("==", 0) == 0) {
    p = p.substr(2);
  }
  return {std::stod(p), atLeast};
}

}  // namespace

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
  auto gap = [&](double& size, bool& atLeast) {
    size = 0;
    atLeast = false;
    if (i >= f.size() || f[i] != '-') return;
    ++i;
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
    std::tie(size, atLeast) = predicate(p);
  };
  try {
    if (i < f.size() && f[i] == '|') {
      c->openStart_ = false;
      ++i;
    }
    double pending = 0;
    bool pendingAtLeast = false;
    gap(pending, pendingAtLeast);
    while (i < f.size() && f[i] == '[') {
      const auto close = f.find(']', i);
      std::string inside = f.substr(i + 1, close - i - 1);
      i = close + 1;
      Link link;
      link.gapBefore = pending;
      link.gapAtLeast = pendingAtLeast;
      if (auto paren = inside.find('('); paren != std::string::npos) {
        link.size = predicate(inside.substr(paren + 1, inside.find(')') - paren - 1)).first;
        inside = inside.substr(0, paren);
      }
      auto it = views.find(trim(inside));
      if (it == views.end()) {
        reportMisuse("the visual format names an unknown view \"" + inside + "\"");
        return {};
      }
      link.view = it->second;
      c->links_.push_back(link);
      gap(pending, pendingAtLeast);
    }
    if (i < f.size() && f[i] == '|') {
      c->openEnd_ = false;
      c->endGap_ = pending;
      c->endGapAtLeast = pendingAtLeast;
      ++i;
    }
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
      base = read(owner.bounds().offsetBy(-owner.bounds().minX(), -owner.bounds().minY()), toAttribute_);
    } else {
      auto it = values.find(to.get());
      base = current(*to, toAttribute_, it == values.end() ? nullptr : &it->second);
    }
    target = base * multiplier + constant;
  }
  Values& v = values[item.get()];
  if (relation_ != LayoutRelation::kEqual) {
    const double now = current(*item, attribute_, &v);
    const bool met = relation_ == LayoutRelation::kGreaterThanOrEqual ? now >= target : now <= target;
    if (met) return;
  }
  fix(v, attribute_, target, priority);
}

void LayoutConstraint::applyChain(View& owner, std::map<View*, Values>& values) const {
  const double length = vertical_ ? owner.bounds().height() : owner.bounds().width();
  std::vector<double> sizes;
  double fixed = openEnd_ ? 0 : endGap_;
  int flexible = 0;
  for (const auto& l : links_) {
    auto v = l.view.lock();
    double s = l.size;
    if (s < 0 && v && dynamic_cast<Label*>(v.get())) {
      const Size m = v->sizeThatFits({0, 0});
      s = vertical_ ? m.height : m.width;
    }
    if (s < 0) ++flexible;
    sizes.push_back(s);
    fixed += std::max(0.0, s);
  }
  for (std::size_t k = 0; k < links_.size(); ++k) {
    if (k > 0 || !openStart_) fixed += links_[k].gapBefore;
  }
  const double rest = std::max(0.0, length - fixed);
  const bool closed = !openStart_ && !openEnd_;
  for (auto& s : sizes) {
    if (s < 0) s = closed && flexible ? rest / flexible : -1;
  }
  // A lower-bound gap takes what no view takes.
  std::vector<double> gaps;
  for (const auto& l : links_) gaps.push_back(l.gapBefore);
  double end = endGap_;
  if (closed && flexible == 0) {
    bool grown = false;
    for (std::size_t k = 0; k < links_.size() && !grown; ++k) {
      if (links_[k].gapAtLeast && (k > 0 || !openStart_)) gaps[k] += rest, grown = true;
    }
    if (!grown && endGapAtLeast) end += rest;
  }
  // What earlier constraints fixed counts before the frame.
  const auto n = vertical_ ? kY : kX;
  auto currentSize = [&](View& v) { return current(v, n.size, &values[&v]); };
  auto currentStart = [&](View& v) { return current(v, n.start, &values[&v]); };
  std::vector<double> starts(links_.size());
  if (!openStart_ || openEnd_) {
    double pos = openStart_ ? (links_[0].view.lock() ? currentStart(*links_[0].view.lock()) : 0) : gaps[0];
    for (std::size_t k = 0; k < links_.size(); ++k) {
      if (k > 0) pos += gaps[k];
      starts[k] = pos;
      auto v = links_[k].view.lock();
      if (sizes[k] < 0) sizes[k] = v ? currentSize(*v) : 0;
      pos += sizes[k];
    }
  } else {
    double pos = length - end;
    for (std::size_t k = links_.size(); k-- > 0;) {
      auto v = links_[k].view.lock();
      if (sizes[k] < 0) sizes[k] = v ? currentSize(*v) : 0;
      pos -= sizes[k];
      starts[k] = pos;
      pos -= gaps[k];
    }
  }
  for (std::size_t k = 0; k < links_.size(); ++k) {
    auto v = links_[k].view.lock();
    if (!v) continue;
    Values& vals = values[v.get()];
    fix(vals, n.start, starts[k], priority);
    fix(vals, n.size, sizes[k], priority);
  }
}

void solveConstraints(View& owner, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  std::vector<std::shared_ptr<LayoutConstraint>> order(constraints.begin(), constraints.end());
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a->priority > b->priority; });
  std::map<View*, Values> values;
  for (const auto& c : order) {
    if (c->active) c->apply(owner, values);
  }
  for (auto& [item, v] : values) {
    if (item == &owner || item->translatesAutoresizingMaskIntoConstraints()) continue;
    const Rect f = item->frame();
    auto [x, w] = resolve(v.x, kX, f.minX(), f.width());
    auto [y, h] = resolve(v.y, kY, f.minY(), f.height());
    item->setFrame(Rect(x, y, w, h));
  }
}

// The view's side.

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& c) {
  ORV_UI_ASSERT_MAIN("View::addConstraint");
  if (!c) return;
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

void View::removeConstraintsOf(const View* item) {
  std::erase_if(constraints_, [item](const std::shared_ptr<LayoutConstraint>& c) {
    if (!item) return true;
    if (c->item_.lock().get() == item || c->toItem_.lock().get() == item) return true;
    for (const auto& l : c->links_) {
      if (l.view.lock().get() == item) return true;
    }
    return false;
  });
  setNeedsLayout();
}

}  // namespace orv::platform::ui
