// The second-factor screen: the kinds the gateway allows (a selector when
// there are several), the rows of the current kind, the get-code buttons
// with their countdown, the commit button, the give-up dialog and the
// error state of the SMS kind without a phone number. Decisions live in
// MultipleFactorModel; this class carries them out on views.
//
// The screen is the root of its own BaseNavigationController, presented
// modally; it dismisses that controller itself and calls didAfterFactor in
// the dismissal's completion, at most once per screen.
//
// Owner: main. The countdown runs on the background queue and holds the
// screen and its button weakly; each of its ticks returns to main.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/base_alert_view.h"
#include "app/kit/base_screens.h"
#include "app/kit/hint_view.h"
#include "app/kit/segmented_control.h"
#include "app/login/multiple_factor_model.h"
#include "platform/ui/controls.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"

namespace orv::app {

namespace ui = platform::ui;

inline constexpr std::int64_t kPhoneFieldTag = 999;

class MultipleFactorViewController : public BaseViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public ui::TextFieldDelegate,
                                     public ui::GestureRecognizerDelegate {
 public:
  using AfterFactor = std::function<void(MultipleFactorViewController& screen, bool passed)>;

  static std::shared_ptr<MultipleFactorViewController> initWithNibName();
  MultipleFactorViewController();
  ~MultipleFactorViewController() override;

  // The opener's values, set before the screen is shown.
  std::vector<std::string>& factorTypes() { return model_.factorTypes; }
  void setFactorTypes(std::vector<std::string> kinds) { model_.factorTypes = std::move(kinds); }
  void setPhoneNumbers(std::optional<std::vector<std::string>> numbers) { model_.phoneNumbers = std::move(numbers); }
  void setMailAddr(std::optional<std::string> mail) { model_.mailAddr = std::move(mail); }
  void setIsPhoneNumberTextField(bool on) { model_.isPhoneNumberTextField = on; }
  void setDidAfterFactor(AfterFactor block) { didAfterFactor_ = std::move(block); }
  const AfterFactor& didAfterFactor() const { return didAfterFactor_; }
  MultipleFactorModel& model() { return model_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool canDragBack() const override { return false; }

  void dataInit();
  void UIInit();
  void showErrorMessage(const std::string& text, std::shared_ptr<ui::Image> image);
  void hideErrorMessage();
  void segmentedChanaged(ui::SegmentedControl& control);

  // The requests, the countdown and the check.
  void getFactorBtnClicked(ui::Button& sender);
  void startTimeForBtn(const std::shared_ptr<ui::Button>& button);
  bool sureButtomClicked(ui::Control* sender);
  void quitFactorViewController();
  bool checkErrorNumAndShouldContiune();
  void clearCurrFactorText();
  void resignAllFirstResponder();

  // Table.
  long numberOfRowsInSection(ui::TableView&, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView&, long section) override;
  double heightForHeaderInSection(ui::TableView&, long section) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  void scrollViewWillBeginDragging(ui::ScrollView&) override { resignAllFirstResponder(); }
  // Keyboard.
  bool shouldReceiveTouch(ui::GestureRecognizer& recognizer, const ui::Touch& touch) override;
  bool textFieldShouldReturn(ui::TextField& field) override;
  bool shouldChangeCharactersInRange(ui::TextField& field, platform::Range range, const std::string& replacement) override;

  // {"view", "height"} of the current kind, built once per kind.
  struct Header {
    std::shared_ptr<ui::View> view;
    double height = 0;
  };
  const Header& headDictionary();

  // The reusable controls of a kind.
  std::shared_ptr<ui::TextField> getTextFieldByCurrFactoryType(long kind);
  std::shared_ptr<ui::Button> getButtonByCurrFactoryType(long kind);

  const std::shared_ptr<ui::TableView>& disTableView() const { return disTableView_; }
  const std::shared_ptr<ui::Button>& sureBtn() const { return sureBtn_; }
  const std::shared_ptr<BaseSegmentedControl>& segmentedControl() const { return segmentedControl_; }
  bool closing() const { return closing_; }

 private:
  std::shared_ptr<MultipleFactorViewController> selfScreen();
  std::shared_ptr<ui::Label> configOrGetTitleLabelByCell(ui::TableViewCell& cell);
  std::shared_ptr<ui::TextField> phoneField();
  void buildBackButton();
  void buildSelector();
  void onRequestReply(const platform::Value& reply, std::weak_ptr<ui::Button> button);
  void onCheckReply(const platform::Value& reply, std::weak_ptr<ui::Control> sender);
  void show(const FactorMessage& message);
  void placeButton(ui::Button& button, double maxHeight);
  // Closes the screen (after `delay` seconds on the background queue when
  // positive) and calls didAfterFactor once; a later call does nothing.
  void close(bool passed, double delay);
  void dismissLockView();

  MultipleFactorModel model_;
  AfterFactor didAfterFactor_;
  bool closing_ = false;
  std::map<std::string, std::shared_ptr<ui::View>> _toolsDictionary;
  std::map<long, Header> _headInfoDict;
  std::shared_ptr<BaseSegmentedControl> segmentedControl_;
  std::shared_ptr<ui::TableView> disTableView_;
  std::shared_ptr<ui::Button> sureBtn_;
  std::shared_ptr<ui::ImageView> _errorImageV;
  std::shared_ptr<ui::TextView> _errorTextV;
  std::shared_ptr<HintView> _lockView;
  std::shared_ptr<ui::TapGestureRecognizer> tap_;
};

}  // namespace orv::app
