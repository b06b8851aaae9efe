// A small wait card: a dark translucent rounded view with a loading image
// turning once a second and a text beside it. It only records where and
// what to show; the owner puts its view into a host and sizes it.
//
// Owner: main.
#pragma once

#include <memory>
#include <string>

#include "app/kit/base_screens.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace orv::app {

namespace ui = platform::ui;

class LockViewController : public BaseViewController {
 public:
  // The card's figures by device.
  struct Metrics {
    double margin;
    double spinner;
    double textTop;
    double widestText;
    double fontSize;
  };
  static Metrics metrics();

  // The base's, then the card: the controller's view becomes lockView.
  void viewDidLoad() override;
  // Records the host, the text and the keyboard flag; shows nothing.
  void showLockView(std::shared_ptr<ui::View> superView, std::string text, bool keyboardShow);
  // Takes lockView out of its superview.
  void dismissLockView();

  // Every orientation on a tablet, portrait only on a phone.
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation orientation) const;
  unsigned supportedInterfaceOrientations() const override { return ui::kOrientationMaskAll; }
  bool shouldAutorotate() const override;

  const std::shared_ptr<ui::View>& lockView() const { return lockView_; }
  void setLockView(std::shared_ptr<ui::View> v) { lockView_ = std::move(v); }
  const std::shared_ptr<ui::View>& superView() const { return superView_; }
  void setSuperView(std::shared_ptr<ui::View> v) { superView_ = std::move(v); }
  const std::string& displayText() const { return displayText_; }
  void setDisplayText(std::string t) { displayText_ = std::move(t); }
  bool keyboardShow() const { return keyboardShow_; }
  // The spinner and the text, once the view has loaded.
  const std::shared_ptr<ui::ImageView>& spinner() const { return spinner_; }
  const std::shared_ptr<ui::Label>& textLabel() const { return label_; }

 private:
  std::shared_ptr<ui::View> lockView_;
  std::shared_ptr<ui::View> superView_;
  std::string displayText_;
  bool keyboardShow_ = false;
  std::shared_ptr<ui::ImageView> spinner_;
  std::shared_ptr<ui::Label> label_;
};

}  // namespace orv::app
