// The app's own action sheet: a dimmed control over the top screen with a
// 304-point panel of buttons, optionally headed by a title and holding a
// custom view. On a phone the panel slides up from the bottom edge, on a
// tablet the sheet fades in with the panel centred. A button reports its
// index (its tag) to the one callback, a tap on the backdrop reports -1;
// either closes the sheet.
//
// Owner: main.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/draw_view.h"
#include "platform/ui/control.h"

namespace orv::app {

namespace ui = platform::ui;

class CornerRadiusButton;

class BaseActionSheet : public ui::Control {
 public:
  using Clicked = std::function<void(std::int64_t index)>;
  // Title colours per button title.
  using ButtonColors = std::map<std::string, ui::Color>;

  explicit BaseActionSheet(const ui::Rect& frame = {});

  // A plain control, then UIInit (no titles: an empty panel).
  static std::shared_ptr<BaseActionSheet> initWithFrame(const ui::Rect& frame);
  // `cancel` must be given: an absent one is misuse, built as the empty
  // text. `colors` stands for buttonColors as the panel is built (the only
  // time it is read).
  static std::shared_ptr<BaseActionSheet> initWithTitle(std::optional<std::string> title,
                                                        std::optional<std::string> cancel,
                                                        std::optional<std::string> destructive,
                                                        const std::vector<std::string>& others,
                                                        ButtonColors colors = {});
  // Only the cancel button (when given) under the title and the view.
  static std::shared_ptr<BaseActionSheet> initWithTitle(std::optional<std::string> title,
                                                        std::shared_ptr<ui::View> customView,
                                                        std::optional<std::string> cancel,
                                                        ButtonColors colors = {});

  // The callback; the same handle again changes nothing.
  void didWhenSelectButtonClicked(std::shared_ptr<const Clicked> block);
  void didWhenSelectButtonClicked(Clicked block) {
    didWhenSelectButtonClicked(std::make_shared<const Clicked>(std::move(block)));
  }

  void UIInit();
  // Over the top controller's view; without a root controller nothing.
  void show();
  void alertButtonClicked(ui::Button& button);
  void cancelToSelect();
  // Closes without the callback.
  void dismissActionSheet();
  void missSelf();

  const ButtonColors& buttonColors() const { return buttonColors_; }
  // Read only while the panel is built: a built sheet keeps its colours.
  void setButtonColors(ButtonColors colors) { buttonColors_ = std::move(colors); }

  const std::shared_ptr<DrawView>& showView() const { return _showView; }
  const std::vector<std::string>& buttonTitles() const { return _buttonTitles; }
  const std::optional<std::string>& title() const { return _title; }
  const std::shared_ptr<ui::View>& customView() const { return _customView; }
  // The buttons by index (tag).
  const std::vector<std::shared_ptr<CornerRadiusButton>>& buttons() const { return buttons_; }
  std::shared_ptr<CornerRadiusButton> titleButton() const { return titleButton_; }
  double buttonMargin() const { return _buttonMargin; }

 private:
  void buildFromTitles();

  std::shared_ptr<DrawView> _showView;
  std::optional<std::string> _title;
  std::shared_ptr<ui::View> _customView;
  std::vector<std::string> _buttonTitles;
  std::shared_ptr<const Clicked> _didWhenButtonClicked;
  double _buttonMargin = 0;
  ButtonColors buttonColors_;
  std::vector<std::shared_ptr<CornerRadiusButton>> buttons_;
  std::shared_ptr<CornerRadiusButton> titleButton_;
};

}  // namespace orv::app
