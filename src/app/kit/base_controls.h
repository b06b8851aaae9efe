// The plain controls of the settings and list screens: the switch, the
// setting row, the two-label info row, the search bar, the framed text
// field and the message view of text and face images.
//
// Owner: main.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/kit/message_layout.h"
#include "platform/ui/controls.h"
#include "platform/ui/label.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/text_field.h"

namespace orv::app {

namespace ui = platform::ui;

// The reuse identifier the info row registers under.
inline constexpr const char* kBaseInfoCellIdentifier = "BaseInfoCell";

class BaseSwitch : public ui::Switch {
 public:
  // Tint light grey at alpha 0.6; on-tint the colour "theTextColorOfClickCell".
  explicit BaseSwitch(const ui::Rect& frame = {});
};

class BaseSettingTableViewCell : public ui::TableViewCell {
 public:
  BaseSettingTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  // System font 15 on clear; a selected row keeps its text colour; the
  // selected background light grey at alpha 0.3.
  void UIInit();
  void setSelected(bool selected, bool animated) override;
};

class BaseInfoCell : public ui::TableViewCell {
 public:
  BaseInfoCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  // Registers the class under "BaseInfoCell" (what the interface file of
  // that name would give).
  static void registerIn(ui::TableView& table);
  void awakeFromNib() {}
  void setSelected(bool selected, bool animated) override;
  const std::shared_ptr<ui::Label>& leftValueLab() const { return leftValueLab_; }
  void setLeftValueLab(std::shared_ptr<ui::Label> label);
  const std::shared_ptr<ui::Label>& rightValueLab() const { return rightValueLab_; }
  void setRightValueLab(std::shared_ptr<ui::Label> label);
  // leftValueLab at x 15 over half the content width, rightValueLab
  // right-aligned 15 points from the right edge.
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::Label> leftValueLab_, rightValueLab_;
};

class BaseSearchBar : public ui::SearchBar {
 public:
  explicit BaseSearchBar(const ui::Rect& frame = ui::Rect(0, 0, 320, ui::SearchBar::kHeight));
  // "searchBar" and "searchField", both with 20-point cap insets (below
  // system version 7 only).
  void defaultUISetting();
};

class BaseTextField : public ui::TextField {
 public:
  explicit BaseTextField(const ui::Rect& frame = {});
  // Fills the rect white and strokes it light grey, 1 point, round joins
  // and caps.
  void draw(const ui::Rect& rect) override;
};

// A message of text characters and face images, placed by MessageLayout.
class MessageView : public ui::View {
 public:
  explicit MessageView(const ui::Rect& frame = {});
  // Stores the tokens and asks for a redraw.
  void showMessage(std::vector<std::string> tokens);
  void draw(const ui::Rect& rect) override;
  // Draws one text token character by character from the cursor.
  void drawText(const std::string& text, const ui::Font& font);
  const std::vector<std::string>& data() const { return data_; }
  void setData(std::vector<std::string> tokens) { data_ = std::move(tokens); }

  // The cursor after the last drawing, in the order the class keeps them.
  double upX = 0;
  double upY = 0;
  double lastPlusSize = 0;
  double viewWidth = 0;
  double viewHeight = 0;
  bool isLineReturn = false;

 private:
  // Places the tokens; with a context current, paints them.
  void place(bool paint);
  std::vector<std::string> data_;
};

}  // namespace orv::app
