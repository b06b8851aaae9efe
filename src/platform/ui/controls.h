// The value controls: switch, segmented control, slider, progress view and
// page control. A user's change sends ValueChanged; a change by code does
// not.
//
// Owner: main.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"
#include "platform/ui/control.h"
#include "platform/ui/text_measurer.h"

namespace orv::platform::ui {

class Switch : public Control {
 public:
  static constexpr double kWidth = 51, kHeight = 31;
  explicit Switch(const Rect& frame = {});
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  std::optional<Color> onTintColor, thumbTintColor;
  // A tap toggles it.
  void touchesEnded(const Touches& t, const Event& e) override;
  Size sizeThatFits(Size) const override { return {kWidth, kHeight}; }

 private:
  bool on_ = false;
};

inline constexpr long kSegmentedControlNoSegment = -1;

class SegmentedControl : public Control {
 public:
  explicit SegmentedControl(std::vector<std::string> items = {});

  long numberOfSegments() const { return static_cast<long>(titles_.size()); }
  void insertSegmentWithTitle(const std::string& title, long at, bool animated = false);
  void removeSegmentAtIndex(long at, bool animated = false);
  void removeAllSegments();
  std::string titleForSegmentAtIndex(long i) const;
  void setTitle(const std::string& title, long i);
  void setImage(std::shared_ptr<Image> image, long i);
  std::shared_ptr<Image> imageForSegmentAtIndex(long i) const;
  void setEnabled(bool enabled, long i);
  bool isEnabledForSegmentAtIndex(long i) const;
  // 0 (or less): automatic, sharing what the fixed segments leave of the
  // bounds equally with the other automatic segments.
  void setWidth(double width, long i);
  // The laid-out width: the fixed one, or the automatic share at the
  // current bounds (0 outside the segments).
  double widthForSegmentAtIndex(long i) const;
  long selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(long i);
  bool momentary = false;
  // Per state (and bar metrics) images and title attributes; a state
  // without its own reads the normal one.
  void setBackgroundImage(std::shared_ptr<Image> image, unsigned state, int metrics = 0);
  std::shared_ptr<Image> backgroundImage(unsigned state, int metrics = 0) const;
  void setDividerImage(std::shared_ptr<Image> image, unsigned leftState, unsigned rightState, int metrics = 0);
  std::shared_ptr<Image> dividerImage(unsigned leftState, unsigned rightState, int metrics = 0) const;
  void setTitleTextAttributes(TextAttributes attributes, unsigned state);
  std::optional<TextAttributes> titleTextAttributes(unsigned state) const;
  // The state a segment is painted in: disabled, selected or normal.
  unsigned segmentState(long i) const;
  // The segment under a point of this control's bounds (-1: none).
  long segmentAtPoint(Point p) const;

  void touchesEnded(const Touches& t, const Event& e) override;
  std::string accessibleText() const override;

 private:
  struct Segment {
    std::shared_ptr<Image> image;
    bool enabled = true;
    double width = 0;
  };
  std::vector<std::string> titles_;
  std::vector<Segment> segments_;
  long selected_ = kSegmentedControlNoSegment;
  std::map<std::pair<unsigned, int>, std::shared_ptr<Image>> backgrounds_;
  std::map<std::tuple<unsigned, unsigned, int>, std::shared_ptr<Image>> dividers_;
  std::map<unsigned, TextAttributes> attributes_;
};

class Slider : public Control {
 public:
  explicit Slider(const Rect& frame = {});
  double value() const { return value_; }
  void setValue(double v, bool animated = false);
  double minimumValue = 0, maximumValue = 1;
  bool continuous = true;
  std::optional<Color> minimumTrackTintColor, maximumTrackTintColor;
  // Tracking moves the value with the finger across the bounds.
  void touchesBegan(const Touches& t, const Event& e) override;
  void touchesMoved(const Touches& t, const Event& e) override;
  void touchesEnded(const Touches& t, const Event& e) override;

 private:
  void follow(const Touch& t, bool send);
  double value_ = 0;
  bool moved_ = false;
};

class ProgressView : public View {
 public:
  explicit ProgressView(const Rect& frame = {}) : View(frame) {}
  double progress() const { return progress_; }
  // Clamped to 0...1.
  void setProgress(double p, bool animated = false);
  std::optional<Color> progressTintColor, trackTintColor;

 private:
  double progress_ = 0;
};

class PageControl : public Control {
 public:
  explicit PageControl(const Rect& frame = {}) : Control(frame) {}
  long numberOfPages() const { return pages_; }
  void setNumberOfPages(long n);
  long currentPage() const { return current_; }
  void setCurrentPage(long p);
  bool hidesForSinglePage() const { return hidesForSingle_; }
  void setHidesForSinglePage(bool h);
  std::optional<Color> pageIndicatorTintColor, currentPageIndicatorTintColor;
  // Pictures drawn in place of the dots (each in a square of the dot's
  // diameter), and the dots' size and spacing (unset: 7 and 9 points).
  std::shared_ptr<Image> pageImage, currentPageImage;
  std::optional<double> indicatorMargin, indicatorDiameter;
  // A tap beside the current dot steps one page towards it.
  void touchesEnded(const Touches& t, const Event& e) override;

 private:
  void updateHidden();
  long pages_ = 0;
  long current_ = 0;
  bool hidesForSingle_ = false;
};

}  // namespace orv::platform::ui
