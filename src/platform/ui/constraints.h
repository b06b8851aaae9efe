// Layout constraints, the small set the screens use: fixed widths and
// heights, equal edges and centres with constants (and multipliers),
// greater-or-equal and less-or-equal relations, priorities up to 1000, and
// visual-format chains along one axis
// ("H:|[P(40)][S(10)][C]-5-[I]-5-[R][F(40)]|", "V:|-(20)-[PV]",
// "[A]-(>=0)-|", "|-[A(>=40,<=120)]-(<=20)-[B]|") in which labels take
// their measured size and the unsized views share what is left.
//
// An inequality is a bound on its attribute: applied, it fixes the
// attribute only when the value so far breaks it, and it holds within it
// what constraints of the same or lower priority fix afterwards (at 1000
// on both sides that is misuse). In a closed chain the unsized views share
// the rest within their size bounds; room none of them takes goes to the
// first lower-bound gap, and too little room is taken from upper-bound
// gaps (each down to 0), first to last.
//
// No general solver: the constraints a view holds are applied at its
// layout pass, highest priority first and otherwise in the order added,
// each fixing one attribute of its first item (a view that opts out of
// autoresizing); two attributes fix an axis, and a third one at priority
// 1000 that disagrees is misuse (one below 1000 yields). The second item
// is read as its frame, or as its bounds when it is the view holding the
// constraint.
//
// Owner: main. Constraints know their items weakly.
#pragma once

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace orv::platform::ui {

enum class LayoutAttribute { kLeft = 1, kRight, kTop, kBottom, kLeading, kTrailing, kWidth, kHeight, kCenterX,
                             kCenterY, kNotAnAttribute = 0 };
enum class LayoutRelation { kLessThanOrEqual = -1, kEqual = 0, kGreaterThanOrEqual = 1 };

inline constexpr double kLayoutPriorityRequired = 1000;
inline constexpr double kStandardSpacing = 8;

class LayoutConstraint {
 public:
  static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& item, LayoutAttribute attribute,
                                                LayoutRelation relation, const std::shared_ptr<View>& toItem,
                                                LayoutAttribute toAttribute, double multiplier, double constant);
  // One chain per format; `views` names the views of the format.
  static std::vector<std::shared_ptr<LayoutConstraint>> constraintsWithVisualFormat(
      const std::string& format, const std::map<std::string, std::shared_ptr<View>>& views);

  double priority = kLayoutPriorityRequired;
  double constant = 0;
  double multiplier = 1;
  bool active = true;

  // Applies to the items, the holder `owner` (null: the common superview).
  struct Values;
  void apply(View& owner, std::map<View*, Values>& values) const;

 private:
  friend class View;
  std::weak_ptr<View> item_, toItem_;
  LayoutAttribute attribute_ = LayoutAttribute::kNotAnAttribute;
  LayoutAttribute toAttribute_ = LayoutAttribute::kNotAnAttribute;
  LayoutRelation relation_ = LayoutRelation::kEqual;
  // A visual-format chain.
  struct Link {
    std::weak_ptr<View> view;  // null: the superview's edge
    double size = -1;          // -1: measured for labels, else the rest
    double minSize = 0, maxSize = std::numeric_limits<double>::infinity();
    double gapBefore = 0;
    LayoutRelation gapRelation = LayoutRelation::kEqual;
  };
  bool chain_ = false;
  bool vertical_ = false;
  bool openStart_ = true, openEnd_ = true;
  double endGap_ = 0;
  LayoutRelation endGapRelation_ = LayoutRelation::kEqual;
  std::vector<Link> links_;
  void applyChain(View& owner, std::map<View*, Values>& values) const;
};

// The attributes fixed so far on each axis of a view in one pass.
struct LayoutConstraint::Values {
  std::map<LayoutAttribute, std::pair<double, double>> x, y;  // value, priority
  // Bounds of the inequalities applied so far, with their priorities.
  struct Bound {
    double lo = -std::numeric_limits<double>::infinity(), loPriority = 0;
    double hi = std::numeric_limits<double>::infinity(), hiPriority = 0;
  };
  std::map<LayoutAttribute, Bound> bounds;
};

// Applies `constraints` to the subviews of `owner` (its layout pass).
void solveConstraints(View& owner, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

}  // namespace orv::platform::ui
