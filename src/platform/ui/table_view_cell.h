// Table cells: the four styles with their text label, detail label and
// image view inside the content view, accessory types, selection style and
// the selected background, highlight and selection, editing with its
// indent and its control (delete or insert circle, and the Delete button a
// tap on the delete circle reveals), and prepareForReuse when the table
// hands a queued cell out again.
//
// Owner: main.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace orv::platform::ui {

enum class TableViewCellStyle { kDefault = 0, kValue1 = 1, kValue2 = 2, kSubtitle = 3 };
enum class TableViewCellAccessory { kNone = 0, kDisclosureIndicator = 1, kDetailDisclosureButton = 2, kCheckmark = 3,
                                    kDetailButton = 4 };
enum class TableViewCellSelectionStyle { kNone = 0, kBlue = 1, kGray = 2, kDefault = 3 };
enum class TableViewCellEditingStyle { kNone = 0, kDelete = 1, kInsert = 2 };

// Width the content moves right by while editing with a control shown.
inline constexpr double kEditingIndent = 38;
// Width kept for an accessory at the right.
inline constexpr double kAccessoryWidth = 33;
// Least width of the Delete button a tap on the delete control reveals.
inline constexpr double kDeleteConfirmationMinWidth = 82;

// The circle at the left of an editing cell: a delete control (a bar,
// turned upright while the Delete button shows) or an insert control (a
// cross). A tap goes to the cell's table.
class TableViewCellEditingControl : public Control {
 public:
  explicit TableViewCellEditingControl(TableViewCellEditingStyle style) : style_(style) {}
  TableViewCellEditingStyle editingStyle() const { return style_; }
  // Upright while the cell's Delete button shows.
  bool rotated = false;

 private:
  TableViewCellEditingStyle style_;
};

class TableViewCell : public View {
 public:
  explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::kDefault, std::string reuseIdentifier = {});

  TableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }

  std::shared_ptr<View> contentView() const { return content_; }
  // Null for the styles that have none (the detail label of the default
  // style); the image view exists for default, value 1 and subtitle.
  std::shared_ptr<Label> textLabel() const { return text_; }
  std::shared_ptr<Label> detailTextLabel() const { return detail_; }
  std::shared_ptr<ImageView> imageView() const { return image_; }

  TableViewCellAccessory accessoryType = TableViewCellAccessory::kNone;
  std::shared_ptr<View> accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<View> v);
  TableViewCellSelectionStyle selectionStyle = TableViewCellSelectionStyle::kBlue;
  std::shared_ptr<View> backgroundView() const { return backgroundView_; }
  void setBackgroundView(std::shared_ptr<View> v);
  std::shared_ptr<View> selectedBackgroundView() const { return selectedBackground_; }
  void setSelectedBackgroundView(std::shared_ptr<View> v);

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated);
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  TableViewCellEditingStyle editingStyle() const { return editingStyle_; }
  bool shouldIndentWhileEditing = true;
  // While editing with a style: the control at the left (null otherwise).
  std::shared_ptr<TableViewCellEditingControl> editingControl() const { return editingControl_; }
  // The Delete button a tap on the delete control reveals (null when not
  // shown).
  std::shared_ptr<Button> deleteConfirmationButton() const {
    return showingDeleteConfirmation_ ? deleteButton_ : nullptr;
  }
  bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }
  // Width kept free at the right for the table's section index.
  double trailingInset() const { return trailingInset_; }
  int indentationLevel = 0;
  double indentationWidth = 10;

  // The table hands this cell out again: clear what the last row left.
  virtual void prepareForReuse() {}

  void layoutSubviews() override;
  std::string accessibleText() const override;

 private:
  friend class TableView;
  void setEditingStyle(TableViewCellEditingStyle s);
  void setTrailingInset(double w);
  // The table shows or hides the Delete button with this title.
  void setShowingDeleteConfirmation(bool shown, const std::string& title = "Delete");
  void updateEditingControl();
  void showSelection();

  TableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<View> content_;
  std::shared_ptr<Label> text_, detail_;
  std::shared_ptr<ImageView> image_;
  std::shared_ptr<View> accessoryView_, backgroundView_, selectedBackground_;
  std::shared_ptr<TableViewCellEditingControl> editingControl_;
  std::shared_ptr<Button> deleteButton_;
  bool selected_ = false, highlighted_ = false, editing_ = false;
  bool showingDeleteConfirmation_ = false;
  double trailingInset_ = 0;
  TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::kNone;
};

}  // namespace orv::platform::ui
