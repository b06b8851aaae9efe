// The application's own modal alert and the one alert centre of the
// process. A caller builds an alert (title, message, buttons; or a
// one-choice table), optionally gives it an input style, a button block,
// button title colours or a time-out, and calls show; from then on the
// centre owns it. The centre keeps every alert shown and not yet answered
// in a queue by window level (the rules are AlertQueue's), presents the
// last one as the root of a window of its own, and takes it back when it
// is answered or times out.
//
// Owner: main. The centre is a runtime attachment: one per runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/alert_queue.h"
#include "app/kit/base_screens.h"
#include "app/kit/corner_radius_button.h"
#include "app/kit/draw_view.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/window.h"

namespace orv::app {

namespace ui = platform::ui;

// Input styles.
enum BaseAlertViewStyle : std::int32_t {
  kBaseAlertStyleDefault = 0,
  kBaseAlertStyleSecureTextInput = 1,
  kBaseAlertStylePlainTextInput = 2,
  kBaseAlertStyleLoginAndPasswordInput = 3,
  kBaseAlertStyleTable = 4,
};

class BaseAlertView : public BaseViewController,
                      public ui::TableViewDataSource,
                      public ui::TableViewDelegate {
 public:
  using IndexBlock = std::function<void(long index)>;

  // The base screen's initialiser only: no texts, no buttons.
  static std::shared_ptr<BaseAlertView> init();
  // A text alert: the cancel title first (when given), then the others.
  // An absent or empty title or message makes no label.
  static std::shared_ptr<BaseAlertView> initWithTitle(std::optional<std::string> title,
                                                      std::optional<std::string> message,
                                                      std::optional<std::string> cancelButtonTitle,
                                                      std::vector<std::string> otherButtonTitles = {});
  // The same with the message left-aligned.
  static std::shared_ptr<BaseAlertView> initWithTitleLeftMessage(std::optional<std::string> title,
                                                                 std::optional<std::string> leftMessage,
                                                                 std::optional<std::string> cancelButtonTitle,
                                                                 std::vector<std::string> otherButtonTitles = {});
  // A one-choice table with a single "COMMON_CANCEL" button; `callBack`
  // gets the chosen row. An index not below the row count becomes the last
  // row (logged).
  static std::shared_ptr<BaseAlertView> initWithTitleTableViewDatas(std::optional<std::string> title,
                                                                    std::vector<std::string> tableViewDatas,
                                                                    long currentIndex, IndexBlock callBack);
  // Use the initialisers.
  BaseAlertView();
  ~BaseAlertView() override;

  // Called with the pressed button's index (its position in the titles).
  void didWhenSelectButtonClicked(IndexBlock block) { buttonBlock_ = std::move(block); }
  // Styles 0 to 3 (before the first presentation): the fields of the style;
  // the same style again keeps them.
  void setAlertViewStyle(std::int32_t style);
  std::int32_t alertViewStyle() const { return alertViewStyle_; }
  // Kind 0 plain field, 1 password field, 2 the SDK's secure field; null
  // for any other.
  std::shared_ptr<ui::View> getInputFiledByInputType(std::int32_t kind) const;

  double windowLevel() const { return windowLevel_; }
  void setWindowLevel(double level) { windowLevel_ = level; }
  std::int32_t backgroundTimeout() const { return backgroundTimeout_; }
  void setBackgroundTimeout(std::int32_t seconds) { backgroundTimeout_ = seconds; }
  const std::map<std::string, ui::Color>& buttonColors() const { return buttonColors_; }
  void setButtonColors(std::map<std::string, ui::Color> colors) { buttonColors_ = std::move(colors); }

  // The duplicate key: title, message and button titles, each kept apart.
  std::vector<std::string> compareString() const;

  // Builds the layout, once per alert (the centre calls it at presentation).
  void UIInit();
  // Ends editing in every field; hides the secure fields' keyboards.
  void resignAllFirstResponse();
  // Backdrop, fade and scale in over 0.2 s; the first field takes focus.
  void alertAnimationWhenShow();
  // Hands the alert to the centre.
  void show();
  // A return to the foreground: past the time-out the alert leaves the
  // queue, without animation and without any block.
  void CalculateTimer();
  // A button was pressed: log, fade out, then the block and removal.
  void alertButtonClicked(ui::Control& sender);
  // The field at `index` (a text field or a secure field), null outside.
  std::shared_ptr<ui::View> textFieldAtIndex(long index) const;
  // Its text (a secure field's protected text); none outside.
  std::optional<std::string> textAtFieldIndex(long index) const;

  void viewDidLoad() override;

  // The table.
  long numberOfRowsInSection(ui::TableView&, long section) override;
  std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) override;

  // What the layout made, for the centre and tests.
  const std::optional<std::string>& alertTitle() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::vector<std::string>& buttonTitles() const { return buttonTitles_; }
  const std::vector<std::shared_ptr<ui::View>>& textFields() const { return textFields_; }
  const std::shared_ptr<DrawView>& showView() const { return showView_; }
  const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
  const std::vector<std::shared_ptr<CornerRadiusButton>>& buttons() const { return buttons_; }
  double buttonMargin() const { return buttonMargin_; }
  bool useSecureField() const { return useSecureField_; }
  bool leftAlignMessage() const { return leftAlign_; }
  bool isBuilt() const { return built_; }
  long currentTableIndex() const { return currentIndex_; }

 private:
  void setUpTexts(std::optional<std::string> title, std::optional<std::string> message,
                  std::optional<std::string> cancelButtonTitle, std::vector<std::string> others, bool left);
  std::shared_ptr<BaseAlertView> selfAlert();

  double windowLevel_ = 0;
  std::int32_t alertViewStyle_ = 0;
  std::int32_t backgroundTimeout_ = 0;
  std::map<std::string, ui::Color> buttonColors_;
  std::shared_ptr<DrawView> showView_;
  std::optional<std::string> title_;
  std::optional<std::string> message_;
  std::vector<std::string> buttonTitles_;
  std::vector<std::shared_ptr<ui::View>> textFields_;
  double buttonMargin_ = 1;
  bool useSecureField_ = false;
  bool leftAlign_ = false;
  bool built_ = false;
  IndexBlock buttonBlock_;
  IndexBlock tableBlock_;
  std::vector<std::string> tableData_;
  long currentIndex_ = 0;
  platform::WallTime startDate_{};
  platform::Registration foreground_;

  std::shared_ptr<ui::TableView> tableView_;
  std::vector<std::shared_ptr<CornerRadiusButton>> buttons_;
};

class BaseAlertViewCenter {
 public:
  // The runtime's centre, made on first use.
  static BaseAlertViewCenter& defaultCenter();
  BaseAlertViewCenter();
  ~BaseAlertViewCenter();
  BaseAlertViewCenter(const BaseAlertViewCenter&) = delete;
  BaseAlertViewCenter& operator=(const BaseAlertViewCenter&) = delete;

  void addAlertView(const std::shared_ptr<BaseAlertView>& alert);
  void removeAlertView(const BaseAlertView* alert);
  void checkAlertQueus();
  std::size_t countForAlertQueue() const { return queue_.count(); }
  void showWithAlertView(const std::shared_ptr<BaseAlertView>& alert);
  // Another window became key while alerts wait: take the key back; the
  // alert window became key with nothing queued: hide it.
  void UIWindowDidBecomeKeyNotification(const platform::Notification& n);

  const std::shared_ptr<ui::Window>& alertWindow() const { return window_; }
  std::shared_ptr<BaseAlertView> currentAlert() const { return current_; }
  // The queued alerts, first to last.
  std::vector<std::shared_ptr<BaseAlertView>> queuedAlerts() const;

 private:
  AlertQueue queue_;
  std::map<const void*, std::shared_ptr<BaseAlertView>> held_;
  std::shared_ptr<BaseAlertView> current_;
  std::shared_ptr<ui::Window> window_;
  platform::Registration keyObservation_;
};

}  // namespace orv::app
