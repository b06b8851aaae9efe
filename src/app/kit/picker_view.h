// The picker with its magnifier: a wheel of text rows for choosing one
// item. The widget is 200 points high with five rows of 40; the row in the
// band from 80 to 120 is the selection, shown enlarged 1.3 times by the
// magnifier between two hairlines, under a white fade towards the edges.
// Rows snap when scrolling stops; a tap moves up to two rows; every
// settled row is reported to the owner's block with its item.
//
// Owner: main. The row picker holds its data source, delegate and
// magnifier weakly; the widget owns both and answers for the picker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"

namespace orv::app {

namespace ui = platform::ui;

class VQPickerView;

class VQPickerViewDataSource {
 public:
  virtual ~VQPickerViewDataSource() = default;
  virtual int numberOfRowsInPickerView(VQPickerView&) = 0;
  virtual std::string titleForRow(VQPickerView&, int row) = 0;
};

class VQPickerViewDelegate {
 public:
  virtual ~VQPickerViewDelegate() = default;
  // `selected`: a tap on the picker has happened (ever).
  virtual void didSelectRow(VQPickerView&, int row, bool selected) = 0;
};

// Draws another view's layer enlarged 1.3 times around `touchPoint`.
class MagnifierView : public ui::View {
 public:
  static constexpr double kScale = 1.3;
  explicit MagnifierView(const ui::Rect& frame = {});

  std::shared_ptr<ui::View> viewToMagnify() const { return viewToMagnify_; }
  void setViewToMagnify(std::shared_ptr<ui::View> v) { viewToMagnify_ = std::move(v); }
  // In the superview's coordinates; the magnifier centres itself on it.
  ui::Point touchPoint() const { return touchPoint_; }
  void setTouchPoint(ui::Point p);
  void draw(const ui::Rect& rect) override;

 private:
  std::shared_ptr<ui::View> viewToMagnify_;
  ui::Point touchPoint_;
};

class VQPickerView : public ui::View {
 public:
  explicit VQPickerView(const ui::Rect& frame = {});
  ~VQPickerView() override;

  std::weak_ptr<VQPickerViewDataSource> dataSource;
  std::weak_ptr<VQPickerViewDelegate> delegate;
  std::weak_ptr<MagnifierView> magnView;

  int selectedRow() const { return currentRow_; }
  int rowsCount() const { return rowsCount_; }
  // Ignored for a row outside the rows; moves without animation and
  // reports nothing.
  void setSelectedRow(int row);
  const ui::Font& rowFont() const { return rowFont_; }
  void setRowFont(ui::Font font);
  double rowIndent() const { return rowIndent_; }
  // The placed and the recycled labels get x `indent` and the picker's
  // width minus one inset; labels made later are two insets narrower.
  void setRowIndent(double indent);

  void reloadData();

  const std::shared_ptr<ui::ScrollView>& contentView() const { return contentView_; }
  const std::vector<std::shared_ptr<ui::Label>>& visibleViews() const { return visibleViews_; }
  const std::vector<std::shared_ptr<ui::Label>>& recycledViews() const { return recycledViews_; }
  bool isSelected() const { return isSelected_; }

  // Run by the scroll view and the tap recogniser.
  void determineCurrentRow();
  void didTap(ui::GestureRecognizer& tap);
  void makeSteps(int steps);
  std::shared_ptr<ui::Label> dequeueRecycledView();
  bool isDisplayingViewForIndex(int row) const;
  void tileViews();
  void configureView(ui::Label& label, int row);

 private:
  class Hooks;
  void setup();
  void report(int row);

  std::shared_ptr<Hooks> hooks_;
  std::shared_ptr<ui::ScrollView> contentView_;
  int currentRow_ = 0;
  int rowsCount_ = 0;
  std::vector<std::shared_ptr<ui::Label>> visibleViews_;
  std::vector<std::shared_ptr<ui::Label>> recycledViews_;
  ui::Font rowFont_ = ui::Font::boldSystemFont(20);
  double rowIndent_ = 30;
  bool isSelected_ = false;
  std::shared_ptr<int> tapOwner_ = std::make_shared<int>(0);
  platform::TimerId retile_ = 0;
};

class BasePickerView : public ui::View {
 public:
  static constexpr double kHeight = 200;

  BasePickerView();
  // The frame's height is replaced by 200.
  explicit BasePickerView(const ui::Rect& frame);
  ~BasePickerView() override;

  std::vector<std::string> datas;
  std::function<void(int row, const std::string& item)> didWhenSelected;

  // Reloads the rows and reports row 0 with its item at once when there is
  // one and a block.
  void reloadData();
  // The white fade: opaque at the edges, clear in the middle.
  std::shared_ptr<ui::Image> getMaskImage() const;

  // Answers for the row picker.
  int numberOfRowsInPickerView(VQPickerView&) const;
  std::string titleForRow(VQPickerView&, int row) const;
  void didSelectRow(VQPickerView&, int row, bool selected);

  const std::shared_ptr<VQPickerView>& pickView() const { return _pickView; }
  const std::shared_ptr<MagnifierView>& magnView() const { return _magnView; }
  const std::shared_ptr<ui::ImageView>& maskView() const { return maskView_; }

 private:
  class Answers;
  void UIInit();

  std::shared_ptr<Answers> answers_;
  std::shared_ptr<VQPickerView> _pickView;
  std::shared_ptr<MagnifierView> _magnView;
  std::shared_ptr<ui::ImageView> maskView_;
};

}  // namespace orv::app
