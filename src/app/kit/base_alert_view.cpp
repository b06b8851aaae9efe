/*
 * Builds a modal alert from a title, a message, buttons and either text fields or a table, and
 * reports the button or row picked. The factories only store data and setAlertViewStyle creates
 * the fields; UIInit later measures the texts, lets layoutAlert place everything and creates the
 * views, so all content must be set before it runs. show hands the alert to BaseAlertViewCenter. A
 * pick fades the view out, runs the matching callback and only then takes the alert out of the
 * centre. With a background timeout set, coming back to the foreground can remove it too, without
 * a callback.
 */
#include "app/kit/base_alert_view.h"

#include <cstdlib>

#include "app/kit/alert_layout.h"
#include "app/kit/idiom.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/runtime.h"
#include "platform/ui/gesture.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/ui_context.h"
#include "sdk/ui/sec_text_field.h"

namespace orv::app {
namespace {

constexpr const char* kWillEnterForeground = "UIApplicationWillEnterForegroundNotification";

// Empty when the configuration has no such colour; callers then leave the control's own colour
// alone.
std::optional<ui::Color> alertColor(std::string_view key) {
  return shell::IOSSupport::config().colorByFirstKey("baseAlertView", key);
}

// Absent or empty: no text.
std::optional<std::string> kept(std::optional<std::string> text) {
  // An empty text thus gets no size in the layout input and no label, just like a missing one.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Width of one physical pixel in points: 375 points shown on 750 pixels give 0.5. Without a known
// mode size it is 1, which also avoids a division by zero.
double pixelWidth() {
  const ui::Screen& screen = ui::Screen::main();
  const double pixels = screen.currentModeSize().width;
  return pixels > 0 ? screen.bounds().width() / pixels : 1;
}

// Wraps at the alert's text width. The font must be the one the label gets later, or the planned
// rectangle will not fit the text.
ui::Size measure(const std::string& text, const ui::Font& font, double maxHeight) {
  return ui::UiContext::current().textMeasurer().size(text, font, {kAlertTextWidth, maxHeight},
                                                      ui::LineBreakMode::kWordWrap);
}

ui::Rect toRect(const PlainRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

BaseAlertView::BaseAlertView() = default;

BaseAlertView::~BaseAlertView() = default;  // foreground_ ends the observation

std::shared_ptr<BaseAlertView> BaseAlertView::selfAlert() {
  return std::static_pointer_cast<BaseAlertView>(selfVc());
}

std::shared_ptr<BaseAlertView> BaseAlertView::init() { return std::make_shared<BaseAlertView>(); }

// Fixes the button indices: the cancel title goes first when given, so cancel "No" with others
// {"Yes"} gives No = 0 and Yes = 1, while without a cancel title the others start at 0. Titles are
// appended to the list, so this is meant to run once per alert.
void BaseAlertView::setUpTexts(std::optional<std::string> title, std::optional<std::string> message,
                               std::optional<std::string> cancelButtonTitle, std::vector<std::string> others,
                               bool left) {
  built_ = false;
  // Must be known before setAlertViewStyle runs, which chooses the kind of password field by it.
  useSecureField_ = shell::IOSSupport::config().useSafeKeyboard();
  if (cancelButtonTitle) buttonTitles_.push_back(std::move(*cancelButtonTitle));
  for (auto& t : others) buttonTitles_.push_back(std::move(t));
  title_ = kept(std::move(title));
  message_ = kept(std::move(message));
  buttonMargin_ = pixelWidth();
  // Affects the message only; the title is centred in either case.
  leftAlign_ = left;
}

std::shared_ptr<BaseAlertView> BaseAlertView::initWithTitle(std::optional<std::string> title,
                                                            std::optional<std::string> message,
                                                            std::optional<std::string> cancelButtonTitle,
                                                            std::vector<std::string> otherButtonTitles) {
  auto alert = std::make_shared<BaseAlertView>();
  alert->setUpTexts(std::move(title), std::move(message), std::move(cancelButtonTitle),
                    std::move(otherButtonTitles), false);
  return alert;
}

std::shared_ptr<BaseAlertView> BaseAlertView::initWithTitleLeftMessage(std::optional<std::string> title,
                                                                       std::optional<std::string> leftMessage,
                                                                       std::optional<std::string> cancelButtonTitle,
                                                                       std::vector<std::string> otherButtonTitles) {
  auto alert = std::make_shared<BaseAlertView>();
  alert->setUpTexts(std::move(title), std::move(leftMessage), std::move(cancelButtonTitle),
                    std::move(otherButtonTitles), true);
  return alert;
}

// The cancel button is the only button, with index 0, and reports through the button callback; a
// picked row goes to `callBack` instead. No message is set.
std::shared_ptr<BaseAlertView> BaseAlertView::initWithTitleTableViewDatas(std::optional<std::string> title,
                                                                          std::vector<std::string> tableViewDatas,
                                                                          long currentIndex, IndexBlock callBack) {
  auto alert = std::make_shared<BaseAlertView>();
  alert->built_ = false;
  alert->alertViewStyle_ = kBaseAlertStyleTable;
  alert->buttonTitles_.push_back(platform::Bundle::main().localizedString("COMMON_CANCEL"));
  alert->title_ = kept(std::move(title));
  alert->tableBlock_ = std::move(callBack);
  alert->tableData_ = std::move(tableViewDatas);
  alert->currentIndex_ = currentIndex;
  // Compared unsigned: a negative index is past the rows too.
  if (static_cast<unsigned long>(currentIndex) >= alert->tableData_.size()) {
    ORV_NATIVE_LOG(1, "basealertView currIndex error");
    // Falls back to the last row: with 3 rows both 5 and -1 become 2. With no rows the result is
    // -1, which matches no row, so nothing is ticked.
    alert->currentIndex_ = static_cast<long>(alert->tableData_.size()) - 1;
  }
  alert->buttonMargin_ = pixelWidth();
  return alert;
}

// Replaces the fields with new ones, except that setting the current style again keeps them and
// what was typed. Call it before UIInit, which is where fields are placed in the panel.
void BaseAlertView::setAlertViewStyle(std::int32_t style) {
  if (style == alertViewStyle_) return;
  alertViewStyle_ = style;
  textFields_.clear();
  std::vector<std::int32_t> kinds;
  // Kinds understood by getInputFiledByInputType: 0 is a plain field, 1 the same with secure
  // entry, 2 the SDK's secure field.
  const std::int32_t password = useSecureField_ ? 2 : 1;
  switch (style) {
    case kBaseAlertStyleSecureTextInput: kinds = {password}; break;
    case kBaseAlertStylePlainTextInput: kinds = {0}; break;
    // The order gives the field indices: login is 0, password is 1.
    case kBaseAlertStyleLoginAndPasswordInput: kinds = {0, password}; break;
    default: break;
  }
  for (auto kind : kinds) {
    if (auto field = getInputFiledByInputType(kind)) textFields_.push_back(std::move(field));
  }
}

// Makes a new field without storing or placing it; UIInit sets the frame. Kinds 0 and 1 are
// ui::TextField and kind 2 is sdk::SecTextField, which is why the methods that use a field try
// both casts. Other kinds give null.
std::shared_ptr<ui::View> BaseAlertView::getInputFiledByInputType(std::int32_t kind) const {
  if (kind == 0 || kind == 1) {
    auto field = ui::make<ui::TextField>();
    field->setBorderStyle(ui::BorderStyle::kNone);
    field->layer().borderWidth = 1.0;
    field->layer().borderColor = ui::Color::lightGray();
    field->layer().cornerRadius = 2.0;
    if (kind == 1) field->setSecureTextEntry(true);
    return field;
  }
  if (kind == 2) {
    auto field = sdk::SecTextField::initWithFrame({}, true);
    field->setBackgroundColor(ui::Color::clear());
    field->setPlaceholder(platform::Bundle::main().localizedString("LOGIN_EMAIL_PASSWORD"));
    field->setBorderWidth(1.0, ui::Color::lightGray(), 2.0);
    return field;
  }
  return nullptr;
}

// Title and message keep their two places even when absent. Title "A" with button "OK" gives {"A",
// "", "OK"}, message "A" with the same button gives {"", "A", "OK"}, so the two stay distinct.
// Fields and table rows take no part.
std::vector<std::string> BaseAlertView::compareString() const {
  std::vector<std::string> key;
  key.reserve(buttonTitles_.size() + 2);
  key.push_back(title_.value_or(""));
  key.push_back(message_.value_or(""));
  key.insert(key.end(), buttonTitles_.begin(), buttonTitles_.end());
  return key;
}

void BaseAlertView::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // A timeout of zero or less means the alert does not expire, so nothing is observed.
  if (backgroundTimeout_ <= 0) return;
  ORV_NATIVE_LOG(4, "backgroundTimeout = %d", backgroundTimeout_);
  // The time counts from the loading of the view, not from the moment the app leaves the
  // foreground.
  startDate_ = platform::Runtime::current().clock().wallNow();
  std::weak_ptr<BaseAlertView> weak = selfAlert();
  // The handler holds the alert weakly, so the observation does not keep it alive; a successful
  // lock keeps it alive for the length of the call.
  foreground_ = platform::NotificationCenter::defaultCenter().addObserver(
      kWillEnterForeground, nullptr,
      [weak](const platform::Notification&) {
        if (auto alert = weak.lock()) alert->CalculateTimer();
      },
      this);
  ORV_NATIVE_LOG(4, "UIApplicationWillEnterForegroundNotification");
}

void BaseAlertView::CalculateTimer() {
  const auto elapsed = platform::Runtime::current().clock().wallNow() - startDate_;
  // Wall time can be set back, so the distance counts in either direction: with a timeout of 300,
  // a clock moved back so that the difference is -600 seconds also ends the alert. A difference
  // equal to the timeout does not.
  const double seconds = std::abs(std::chrono::duration<double>(elapsed).count());
  if (seconds > backgroundTimeout_) BaseAlertViewCenter::defaultCenter().removeAlertView(this);
}

// Builds once; setUpTexts and the table factory reset the flag. Content changed after the build
// does not reach the views, as nothing here lays them out again.
void BaseAlertView::UIInit() {
  if (built_) return;
  built_ = true;
  auto root = view();
  while (!root->subviews().empty()) root->subviews().back()->removeFromSuperview();
  root->setAutoresizingMask(ui::kFlexibleSize);

  // Height 0 is provisional; the planned size is set once all subviews have been added.
  showView_ = ui::make<DrawView>(ui::Rect{0, 0, kAlertWidth, 0});
  showView_->setIdentifier("BaseAlertView.showView");
  showView_->setBackgroundColor(ui::Color::clear());
  showView_->setAutoresizingMask(ui::kFlexibleMargins);
  root->addSubview(showView_);

  // strtod reads the leading number and stops at the rest: "10.3.1" gives 10.3, and a text without
  // a leading number gives 0. It goes into the height limit of the message.
  const double major = std::strtod(platform::Device::current().systemVersion().c_str(), nullptr);
  const ui::Font titleFont = ui::Font::boldSystemFont(17);
  const ui::Font messageFont = ui::Font::systemFont(15);
  AlertLayoutInput in;
  if (title_) {
    const ui::Size s = measure(*title_, titleFont, kAlertTitleMaxHeight);
    in.title = PlainSize{s.width, s.height};
  }
  if (message_) {
    const ui::Size s = measure(*message_, messageFont, alertMessageMaxHeight(major));
    in.message = PlainSize{s.width, s.height};
  }
  // These counts must match the vectors looped over below, because layout.fields, layout.buttons
  // and layout.cornerTypes are indexed without a check.
  in.fieldCount = static_cast<int>(textFields_.size());
  in.style = alertViewStyle_;
  in.rowCount = static_cast<long>(tableData_.size());
  in.buttonCount = static_cast<int>(buttonTitles_.size());
  in.margin = buttonMargin_;
  in.pad = isPad();
  in.view = {root->bounds().width(), root->bounds().height()};
  const AlertLayout layout = layoutAlert(in);

  // title_ is dereferenced on the strength of the layout, which must therefore return a title
  // rectangle only when a title size went in. The message below relies on the same rule.
  if (layout.title) {
    auto label = ui::make<ui::Label>(toRect(*layout.title));
    label->setIdentifier("BaseAlertView.title");
    label->setFont(titleFont);
    label->setTextAlignment(ui::TextAlignment::kCenter);
    label->setNumberOfLines(0);
    label->setBackgroundColor(ui::Color::clear());
    if (auto c = alertColor("title")) label->setTextColor(*c);
    label->setText(*title_);
    showView_->addSubview(label);
  }
  if (layout.table) {
    tableView_ = ui::make<ui::TableView>(toRect(*layout.table), ui::TableViewStyle::kPlain);
    tableView_->setIdentifier("BaseAlertView.tableView");
    // The alert itself serves the table: rows come from tableData_, the tick from currentIndex_,
    // and taps go to didSelectRowAtIndexPath.
    auto self = selfAlert();
    tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
    tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
    showView_->addSubview(tableView_);
  }
  if (layout.message) {
    auto label = ui::make<ui::Label>(toRect(*layout.message));
    label->setIdentifier("BaseAlertView.message");
    label->setFont(messageFont);
    label->setTextAlignment(leftAlign_ ? ui::TextAlignment::kLeft : ui::TextAlignment::kCenter);
    label->setNumberOfLines(0);
    label->setBackgroundColor(ui::Color::clear());
    if (auto c = alertColor("message")) label->setTextColor(*c);
    label->setText(*message_);
    showView_->addSubview(label);
  }
  // The fields exist since setAlertViewStyle; here they only get their place and are put into the
  // panel.
  for (std::size_t i = 0; i < textFields_.size(); ++i) {
    textFields_[i]->setFrame(toRect(layout.fields[i]));
    textFields_[i]->setIdentifier("BaseAlertView.textField[" + std::to_string(i) + "]");
    showView_->addSubview(textFields_[i]);
  }

  const double fill = layout.fillHeight;
  const std::optional<ui::Color> background = alertColor("background");
  // Captures plain values, so drawing depends neither on the layout nor on the alert. It fills
  // only the top fillHeight points, rounded at the upper corners; the buttons get the same
  // background colour for themselves.
  showView_->beginToDraw(makeDrawBlock([fill, background](const ui::Rect& rect, ui::GraphicsContext* context) {
    if (!context) return;
    const auto path = ui::BezierPath::roundedRect({0, 0, rect.width(), fill},
                                                  ui::kCornerTopLeft | ui::kCornerTopRight, {6, 6});
    // Without a configured colour the path is filled with whatever fill colour the context already
    // has.
    if (background) context->setFillColor(background->withAlpha(0.95));
    context->fillPath(path);
  }));

  const std::optional<ui::Color> titleColour = alertColor("buttonTitle");
  std::weak_ptr<BaseAlertView> weak = selfAlert();
  for (std::size_t i = 0; i < buttonTitles_.size(); ++i) {
    auto button = ui::make<CornerRadiusButton>(toRect(layout.buttons[i]));
    button->setIdentifier("BaseAlertView.button[" + std::to_string(i) + "]");
    button->setCornerRadiusType(layout.cornerTypes[i]);
    button->setBtnBackgroundColor(background);
    button->setBackgroundColor(ui::Color::clear());
    button->setTitle(buttonTitles_[i], ui::kStateNormal);
    // The tag is the index that alertButtonClicked reads back and hands to the callback.
    button->setTag(static_cast<std::int64_t>(i));
    // A colour given for this very title wins over the configured one; with neither, the button
    // keeps its default.
    if (auto it = buttonColors_.find(buttonTitles_[i]); it != buttonColors_.end()) {
      button->setTitleColor(it->second, ui::kStateNormal);
    } else if (titleColour) {
      button->setTitleColor(*titleColour, ui::kStateNormal);
    }
    button->titleLabel()->setFont(ui::Font::boldSystemFont(16));
    // The alert owns the button and the button its handler, so a strong pointer here would close a
    // cycle.
    button->addTarget(
        weak,
        [weak](ui::Control& sender, const ui::Event*) {
          if (auto alert = weak.lock()) alert->alertButtonClicked(sender);
        },
        ui::kTouchUpInside);
    showView_->addSubview(button);
    buttons_.push_back(std::move(button));
  }

  // Size first, then centre: changing the frame moves the centre.
  showView_->setFrame({0, 0, layout.body.width, layout.body.height});
  showView_->setCenter({layout.bodyCenterX, layout.bodyCenterY});

  // A tap on the view puts the keyboard away. Without fields there is none to hide, so no
  // recognizer is added.
  if (!textFields_.empty()) {
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addTarget(weak, [weak](ui::GestureRecognizer&) {
      if (auto alert = weak.lock()) alert->resignAllFirstResponse();
    });
    root->addGestureRecognizer(tap);
  }
}

// Each field type has its own way to hide its keyboard, hence the two casts.
void BaseAlertView::resignAllFirstResponse() {
  for (const auto& field : textFields_) {
    if (auto* text = dynamic_cast<ui::TextField*>(field.get())) {
      text->endEditing(true);
    } else if (auto* secure = dynamic_cast<sdk::SecTextField*>(field.get())) {
      secure->hiddenSecKeyBoard();
    }
  }
}

// Starts slightly enlarged and faint, then settles to normal size and full opacity in 0.2 seconds.
// UIInit should have run before, since without a panel only the root view fades.
void BaseAlertView::alertAnimationWhenShow() {
  auto root = view();
  root->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.4));
  root->setAlpha(0.3);
  if (showView_) showView_->setTransform(ui::Affine::scale(1.1, 1.1));
  auto body = showView_;
  ui::View::animate(0.2, [root, body] {
    if (body) body->setTransform(ui::Affine{});
    root->setAlpha(1);
  });
  // Only the first field gets the keyboard, so a login and password alert starts at the login.
  if (textFields_.empty()) return;
  if (auto* text = dynamic_cast<ui::TextField*>(textFields_.front().get())) {
    text->becomeFirstResponder();
  } else if (auto* secure = dynamic_cast<sdk::SecTextField*>(textFields_.front().get())) {
    secure->showSecKeyBoard();
  }
}

// Puts nothing on screen itself: the alert is handed to the centre, which holds the rules for when
// it is presented.
void BaseAlertView::show() { BaseAlertViewCenter::defaultCenter().addAlertView(selfAlert()); }

void BaseAlertView::alertButtonClicked(ui::Control& sender) {
  const long index = static_cast<long>(sender.tag());
  // A tag outside the titles is logged as an empty text, but the index is still reported
  // unchanged.
  const std::string clicked =
      index >= 0 && static_cast<std::size_t>(index) < buttonTitles_.size() ? buttonTitles_[index] : std::string();
  ORV_NATIVE_LOG(5, "BaseAlertView title:%s message:%s clicked:%s index:%d", orNull(title_), orNull(message_),
                 clicked.c_str(), static_cast<int>(index));
  resignAllFirstResponse();
  // The completion keeps the alert alive, so it outlasts the fade even if everyone else lets go of
  // it.
  auto self = selfAlert();
  auto root = view();
  auto body = showView_;
  ui::View::animate(
      0.2,
      [root, body] {
        root->setAlpha(0);
        if (body) body->setTransform(ui::Affine::scale(0.7, 0.7));
      },
      [self, index](bool) {
        // The callback runs before the removal, while the alert and its fields still exist, so it
        // can read the input with textAtFieldIndex.
        if (self->buttonBlock_) self->buttonBlock_(index);
        BaseAlertViewCenter::defaultCenter().removeAlertView(self.get());
      });
}

std::shared_ptr<ui::View> BaseAlertView::textFieldAtIndex(long index) const {
  // The unsigned comparison also catches negative indices: -1 becomes a huge number and gives
  // null.
  if (textFields_.empty() || static_cast<unsigned long>(index) >= textFields_.size()) return nullptr;
  return textFields_[static_cast<std::size_t>(index)];
}

// Reads through whichever type the field has; an index without a field gives no value.
std::optional<std::string> BaseAlertView::textAtFieldIndex(long index) const {
  auto field = textFieldAtIndex(index);
  if (auto* text = dynamic_cast<ui::TextField*>(field.get())) return text->text();
  if (auto* secure = dynamic_cast<sdk::SecTextField*>(field.get())) return secure->getSafeCode();
  return std::nullopt;
}

long BaseAlertView::numberOfRowsInSection(ui::TableView&, long) { return static_cast<long>(tableData_.size()); }

std::shared_ptr<ui::TableViewCell> BaseAlertView::cellForRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  auto cell = ui::make<ui::TableViewCell>(ui::TableViewCellStyle::kDefault);
  cell->setBackgroundColor(ui::Color::white());
  cell->textLabel()->setFont(ui::Font::systemFont(16));
  auto selected = ui::make<ui::View>();
  selected->setBackgroundColor(ui::Color::lightGray().withAlpha(0.6));
  cell->setSelectedBackgroundView(selected);
  // A row outside the data gets a cell without text instead of an out-of-range read.
  if (ip.row >= 0 && static_cast<std::size_t>(ip.row) < tableData_.size()) {
    cell->textLabel()->setText(tableData_[static_cast<std::size_t>(ip.row)]);
  }
  // currentIndex_ keeps its initial value: picking a row closes the alert, so the tick does not
  // have to move.
  cell->accessoryType =
      ip.row == currentIndex_ ? ui::TableViewCellAccessory::kCheckmark : ui::TableViewCellAccessory::kNone;
  return cell;
}

// Same order as a button tap: fade, callback, removal. The row goes to tableBlock_ and
// buttonBlock_ is not run. The captured self keeps the alert alive until the removal.
void BaseAlertView::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath ip) {
  resignAllFirstResponse();
  auto self = selfAlert();
  auto root = view();
  const long row = ip.row;
  ui::View::animate(
      0.2, [root] { root->setAlpha(0); },
      [self, row](bool) {
        if (self->tableBlock_) self->tableBlock_(row);
        BaseAlertViewCenter::defaultCenter().removeAlertView(self.get());
      });
}

}  // namespace orv::app
