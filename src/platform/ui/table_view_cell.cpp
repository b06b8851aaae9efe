// Owner: main. The cell's parts and where they go.
#include "platform/ui/table_view_cell.h"

#include <algorithm>

#include "platform/ui/table_view.h"
#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Builds a cell's subviews to suit its style, then keeps them in step with selection, editing and
// accessory state. Setters store the new state, add or remove the views it concerns and in most
// cases ask for a layout; layoutSubviews then works out the frames afresh from that state.
// Selection and highlight meet in showSelection, editing flag and editing style in
// updateEditingControl. Taps on the editing control and the Delete button are passed to the table
// that is the cell's superview at that moment.
TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  content_ = make<View>(bounds());
  content_->setAutoresizingMask(kFlexibleSize);
  addSubview(content_);
  text_ = make<Label>();
  text_->setUserInteractionEnabled(false);
  content_->addSubview(text_);
  // layoutSubviews uses detail_ unchecked for the three other styles, so this condition and its
  // switch must stay in step.
  if (style != TableViewCellStyle::kDefault) {
    detail_ = make<Label>();
    detail_->setUserInteractionEnabled(false);
    detail_->setFont(Font::systemFont(style == TableViewCellStyle::kSubtitle ? 12 : 17));
    content_->addSubview(detail_);
  }
  // With kValue2 image_ stays null, which is why later code tests it before use.
  if (style != TableViewCellStyle::kValue2) {
    image_ = make<ImageView>(Rect{});
    content_->addSubview(image_);
  }
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
  // The superview test leaves the old view alone if it has meanwhile been moved to another parent.
  if (accessoryView_ && accessoryView_->superview() == this) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void TableViewCell::setBackgroundView(std::shared_ptr<View> v) {
  if (backgroundView_ && backgroundView_->superview() == this) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  // Index 0 puts it behind the content and also behind a selected background, which goes in
  // directly below content_.
  if (backgroundView_) insertSubviewAt(backgroundView_, 0);
  setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> v) {
  if (selectedBackground_ && selectedBackground_->superview() == this) selectedBackground_->removeFromSuperview();
  selectedBackground_ = std::move(v);
  // Shows the new view at once if the cell is selected or highlighted; otherwise it is only stored
  // until showSelection needs it.
  showSelection();
}

// The selected background shows below the content while selected or
// highlighted, unless the selection style is none.
void TableViewCell::showSelection() {
  // selectionStyle is a plain field, so a change to it shows at the next call of this method.
  const bool show = (selected_ || highlighted_) && selectionStyle != TableViewCellSelectionStyle::kNone;
  for (const auto& l : {text_, detail_}) {
    if (l) l->setHighlighted(show);
  }
  if (image_) image_->setHighlighted(show);
  if (!selectedBackground_) return;
  // The superview test makes repeated calls harmless: selecting a cell that is already highlighted
  // does not insert the view again.
  if (show && selectedBackground_->superview() != this) {
    selectedBackground_->setFrame(bounds());
    selectedBackground_->setAutoresizingMask(kFlexibleSize);
    insertSubviewBelow(selectedBackground_, content_);
  } else if (!show && selectedBackground_->superview() == this) {
    selectedBackground_->removeFromSuperview();
  }
}

void TableViewCell::setSelected(bool selected, bool /*animated*/) {
  // Kept apart from highlighted_, so a highlight that ends leaves a selected cell drawn as
  // selected.
  selected_ = selected;
  showSelection();
}

void TableViewCell::setHighlighted(bool highlighted, bool /*animated*/) {
  highlighted_ = highlighted;
  showSelection();
}

void TableViewCell::setEditing(bool editing, bool /*animated*/) {
  if (editing == editing_) return;
  editing_ = editing;
  // The Delete button belongs to editing, so it goes away when editing ends.
  if (!editing) setShowingDeleteConfirmation(false);
  updateEditingControl();
  setNeedsLayout();
}

void TableViewCell::setTrailingInset(double w) {
  if (w == trailingInset_) return;
  trailingInset_ = w;
  setNeedsLayout();
}

void TableViewCell::setEditingStyle(TableViewCellEditingStyle s) {
  if (s == editingStyle_) return;
  editingStyle_ = s;
  // Only the delete style may show the Delete button; a change to insert or none takes it down.
  if (s != TableViewCellEditingStyle::kDelete) setShowingDeleteConfirmation(false);
  updateEditingControl();
  setNeedsLayout();
}

// The control shows while editing with a style; its tap goes to the table
// holding the cell.
void TableViewCell::updateEditingControl() {
  const bool want = editing_ && editingStyle_ != TableViewCellEditingStyle::kNone;
  // A control's style is fixed when it is made, so a change from delete to insert replaces the
  // control rather than updating it.
  if (editingControl_ && (!want || editingControl_->editingStyle() != editingStyle_)) {
    editingControl_->removeFromSuperview();
    editingControl_.reset();
  }
  if (!want || editingControl_) return;
  editingControl_ = make<TableViewCellEditingControl>(editingStyle_);
  editingControl_->setIdentifier("TableViewCell.editingControl");
  // The cell owns the control and the control keeps the handler; a strong pointer in it would keep
  // the cell alive in a cycle.
  std::weak_ptr<View> weak = self();
  editingControl_->addTarget(weak, [weak](Control&, const Event*) {
    auto cell = std::static_pointer_cast<TableViewCell>(weak.lock());
    // A tap is dropped if the cell is gone or its direct superview is not a table.
    if (auto* table = cell ? dynamic_cast<TableView*>(cell->superview()) : nullptr) table->editingControlTapped(*cell);
  }, kTouchUpInside);
  addSubview(editingControl_);
}

void TableViewCell::setShowingDeleteConfirmation(bool shown, const std::string& title) {
  // Asking for the state already held does nothing, so a new title for a button on show takes
  // effect only after hiding it first.
  if (shown == showingDeleteConfirmation_) return;
  showingDeleteConfirmation_ = shown;
  if (editingControl_) editingControl_->rotated = shown;
  if (!shown) {
    // The button leaves the cell but is kept, with its target, for the next time it is shown.
    if (deleteButton_) deleteButton_->removeFromSuperview();
    setNeedsLayout();
    return;
  }
  if (!deleteButton_) {
    deleteButton_ = make<Button>(ButtonType::kCustom);
    deleteButton_->setIdentifier("TableViewCell.deleteButton");
    deleteButton_->setBackgroundColor(kDestructiveColor);
    deleteButton_->setTitleColor(Color::white(), kStateNormal);
    std::weak_ptr<View> weak = self();
    deleteButton_->addTarget(weak, [weak](Control&, const Event*) {
      auto cell = std::static_pointer_cast<TableViewCell>(weak.lock());
      if (auto* table = cell ? dynamic_cast<TableView*>(cell->superview()) : nullptr) table->deleteConfirmed(*cell);
    }, kTouchUpInside);
  }
  deleteButton_->setTitle(title, kStateNormal);
  addSubview(deleteButton_);
  setNeedsLayout();
}
// Works inwards from both sides: left and right close in on the content view, whose own bounds
// then hold the image and labels.
void TableViewCell::layoutSubviews() {
  const Rect b = bounds();
  double left = indentationLevel * indentationWidth;
  // With level 2 and width 10 the content starts at 20, or at 58 while editing. If
  // shouldIndentWhileEditing is false the control still gets its frame, but the content does not
  // move.
  if (editing_ && shouldIndentWhileEditing && editingStyle_ != TableViewCellEditingStyle::kNone) left += kEditingIndent;
  const double edge = std::max(0.0, b.width() - trailingInset_);
  double right = edge;
  if (editingControl_) editingControl_->setFrame(Rect(indentationLevel * indentationWidth, 0, kEditingIndent, b.height()));
  // Hidden rather than removed, so the accessory returns with the first layout after the Delete
  // button goes.
  if (accessoryView_) accessoryView_->setHidden(showingDeleteConfirmation_);
  if (showingDeleteConfirmation_) {
    // The Delete button takes the right end, the accessory's place too.
    const double w = std::max(kDeleteConfirmationMinWidth,
                              deleteButton_->titleLabel()->sizeThatFits({0, 0}).width + 30);
    // The width is the title's plus 30, but at least 82: a title 40 wide gives 82, one 100 wide
    // gives 130. With the edge at 320 the latter starts at 190, where the content ends.
    deleteButton_->setFrame(Rect(edge - w, 0, w, b.height()));
    right = edge - w;
  } else if (accessoryView_) {
    const Size s = accessoryView_->frame().size;
    // Leaves 10 on either side: with the edge at 320, a view 20 wide sits at 290 and the content
    // ends at 280.
    accessoryView_->setFrame(Rect(edge - s.width - 10, (b.height() - s.height) / 2, s.width, s.height));
    right = edge - s.width - 20;
  } else if (accessoryType != TableViewCellAccessory::kNone) {
    // Only the room is reserved here; no view is made for accessoryType.
    right = edge - kAccessoryWidth;
  }
  if (backgroundView_) backgroundView_->setFrame(b);
  content_->setFrame(Rect(left, 0, std::max(0.0, right - left), b.height()));
  // Read after the frame is set, as the image and labels are placed in the content view's own
  // coordinates.
  const Rect c = content_->bounds();
  double x = 15;
  if (image_ && image_->image()) {
    const Size s = image_->sizeThatFits({});
    image_->setFrame(Rect(15, (c.height() - s.height) / 2, s.width, s.height));
    // An image 29 wide moves the text to 59; without an image it starts at 15.
    x = 15 + s.width + 15;
  } else if (image_) {
    image_->setFrame({});
  }
  const double width = std::max(0.0, c.width() - x - 15);
  const Size t = text_->sizeThatFits({width, 0});
  switch (style_) {
    case TableViewCellStyle::kDefault:
      text_->setFrame(Rect(x, 0, width, c.height()));
      break;
    case TableViewCellStyle::kValue1: {
      const Size d = detail_->sizeThatFits({width, 0});
      text_->setFrame(Rect(x, (c.height() - t.height) / 2, t.width, t.height));
      // Aligned to the right: in content 320 wide, a detail 50 wide runs from 255 to 305.
      detail_->setFrame(Rect(c.width() - 15 - d.width, (c.height() - d.height) / 2, d.width, d.height));
      break;
    }
    case TableViewCellStyle::kValue2: {
      // The title column is fixed so that details line up from row to row. This style has no
      // image, so x is 15 and the detail starts at 88.
      const double labelWidth = 67;
      text_->setFrame(Rect(x, (c.height() - t.height) / 2, labelWidth, t.height));
      const Size d = detail_->sizeThatFits({width - labelWidth - 6, 0});
      detail_->setFrame(Rect(x + labelWidth + 6, (c.height() - d.height) / 2, width - labelWidth - 6, d.height));
      break;
    }
    case TableViewCellStyle::kSubtitle: {
      const Size d = detail_->sizeThatFits({width, 0});
      // Centres both lines as one block: heights 20 and 15 in a 44 high cell put the title at 4.5
      // and the detail at 24.5.
      const double top = (c.height() - t.height - d.height) / 2;
      text_->setFrame(Rect(x, top, width, t.height));
      detail_->setFrame(Rect(x, top + t.height, width, d.height));
      break;
    }
  }
}

std::string TableViewCell::accessibleText() const { return text_ ? text_->text() : std::string(); }

}  // namespace orv::platform::ui
