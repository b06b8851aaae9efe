// Buttons: custom and system types, per-state title, title colour, title
// shadow colour, image and background image (a state without its own value
// shows the normal state's), content, title and image edge insets.
//
// Owner: main.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/label.h"

namespace orv::platform::ui {

// Declares a push button whose look depends on its control state. Callers store values per state;
// the getters resolve a state to its own value or a fallback, and the current... getters do so for
// the state the control is in. The label and image view are created with the button and are reused
// for every state.
enum class ButtonType { kCustom = 0, kSystem = 1 };

class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::kCustom, const Rect& frame = {});

  ButtonType buttonType() const { return type_; }

  // Passing no value, here and in the other setters, removes the state's entry and brings the
  // fallback back.
  void setTitle(std::optional<std::string> title, unsigned state);
  void setTitleColor(std::optional<Color> color, unsigned state);
  void setTitleShadowColor(std::optional<Color> color, unsigned state);
  void setImage(std::shared_ptr<Image> image, unsigned state);
  void setBackgroundImage(std::shared_ptr<Image> image, unsigned state);

  std::optional<std::string> titleForState(unsigned state) const;
  std::optional<Color> titleColorForState(unsigned state) const;
  std::optional<Color> titleShadowColorForState(unsigned state) const;
  std::shared_ptr<Image> imageForState(unsigned state) const;
  std::shared_ptr<Image> backgroundImageForState(unsigned state) const;

  // Empty both when no title is found and when the title is an empty string; titleForState tells
  // the two apart.
  std::string currentTitle() const { return titleForState(state()).value_or(""); }
  std::shared_ptr<Image> currentImage() const { return imageForState(state()); }
  std::shared_ptr<Image> currentBackgroundImage() const { return backgroundImageForState(state()); }

  // Plain fields: assigning one does not schedule layout, so call setNeedsLayout after changing
  // them on a button already laid out.
  EdgeInsets contentEdgeInsets, titleEdgeInsets, imageEdgeInsets;

  std::shared_ptr<Label> titleLabel() const { return titleLabel_; }
  std::shared_ptr<ImageView> imageView() const { return imageView_; }

  void layoutSubviews() override;
  Size sizeThatFits(Size size) const override;
  std::string accessibleText() const override { return currentTitle(); }

 protected:
  void stateChanged() override;

 private:
  template <class T>
  static std::optional<T> lookup(const std::map<unsigned, T>& values, unsigned state);
  void refresh();

  ButtonType type_;
  // Keys are whole state masks, so an entry for selected and highlighted together is separate from
  // the entries for either one.
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, Color> shadowColors_;
  std::map<unsigned, std::shared_ptr<Image>> images_;
  std::map<unsigned, std::shared_ptr<Image>> backgrounds_;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<ImageView> imageView_;
};

}  // namespace orv::platform::ui
