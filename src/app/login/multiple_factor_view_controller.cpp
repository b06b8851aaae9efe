// The screen's views: loading, the kind selector, the table with its rows
// and headers, the commit button and the error state. The buttons' actions
// are in multiple_factor_actions.cpp.
#include "app/login/multiple_factor_view_controller.h"

#include <cstdlib>
#include <limits>

#include "app/kit/base_navigation_controller.h"
#include "app/kit/style.h"
#include "app/login/login_priv.h"
#include "app/shell/channel.h"
#include "app/shell/config.h"
#include "app/shell/ios_support.h"
#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/main_queue.h"
#include "platform/ui/constraints.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view_cell.h"
#include "platform/user_defaults.h"

namespace orv::app {
namespace {

// Prefix of the identifiers set on the views below; the back button, for instance, becomes
// "MultipleFactorViewController.backButton". Code that looks a view up by identifier depends on
// this text.
constexpr const char* kId = "MultipleFactorViewController.";
// The components are fractions of 1, and 255.0 keeps the division in floating point: 59 / 255.0 is
// about 0.23, while 59 / 255 would be 0.
const ui::Color kWarningRed = ui::Color::rgba(1.0, 59 / 255.0, 48 / 255.0);

// Reads the first entry of the user's language list. An empty list, or a first entry that is not a
// string, gives an empty string; the count is tested first so that languages[0] is not read from
// an empty list.
std::string FirstLanguage() {
  const platform::Value languages = platform::UserDefaults::standard().arrayForKey("AppleLanguages");
  return languages.count() > 0 && languages[0].type() == platform::Value::Type::kString ? languages[0].asString()
                                                                                       : std::string();
}

// Measures the text at a fixed width with no height limit, then keeps that width and takes over
// just the fitted height. The label starts at y 0; headDictionary moves it to its place and adds
// its height to the running total.
std::shared_ptr<ui::Label> MultiLineLabel(const std::string& text, double fontSize, ui::Color colour, double width) {
  auto label = ui::make<ui::Label>();
  label->setNumberOfLines(0);
  label->setFont(ui::Font::systemFont(fontSize));
  label->setTextColor(colour);
  label->setText(text);
  const ui::Size fit = label->sizeThatFits({width, std::numeric_limits<double>::max()});
  label->setFrame({15, 0, width, fit.height});
  return label;
}

}  // namespace

// Creates the screen under a shared_ptr, with the phone number shown rather than typed. The opener
// can still change that through setIsPhoneNumberTextField before the view loads.
std::shared_ptr<MultipleFactorViewController> MultipleFactorViewController::initWithNibName() {
  auto screen = std::make_shared<MultipleFactorViewController>();
  screen->model_.isPhoneNumberTextField = false;
  return screen;
}

MultipleFactorViewController::MultipleFactorViewController() = default;
MultipleFactorViewController::~MultipleFactorViewController() = default;

// The typed owning pointer to this screen. Handlers turn it into a weak_ptr before capturing it,
// because the screen owns the controls that store those handlers and a strong capture would keep
// both alive.
std::shared_ptr<MultipleFactorViewController> MultipleFactorViewController::selfScreen() {
  return std::static_pointer_cast<MultipleFactorViewController>(selfVc());
}

void MultipleFactorViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // Drops cached controls, so a newly loaded view gets fresh fields and buttons instead of ones
  // configured for an earlier load.
  _toolsDictionary.clear();
  setTitle(L("authentication"));
  if (auto* nav = navigationController()) {
    nav->setNavigationBarHidden(false, false);
    nav->navigationBar().translucent = false;
  }
  // The model has to be filled first: UIInit asks it for the current kind, the selector and the
  // phone error to decide what to build.
  dataInit();
  UIInit();
  const double version = SystemVersion();
  // Covers 7.0 up to but not including 8.0, so 7.1 reloads once more and 8.0 does not. By the time
  // the task runs the screen may be gone, or may have no table because it has no kind; both are
  // tested.
  if (version >= 7 && version < 8) {
    std::weak_ptr<MultipleFactorViewController> weak = selfScreen();
    platform::MainQueue::shared().postAfter(100, [weak] {
      if (auto screen = weak.lock(); screen && screen->disTableView_) screen->disTableView_->reloadData();
    }, this);
  }
}

void MultipleFactorViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // With a selector, the bar's own line would cut between the bar and the selector strip, which
  // draws a line at its lower edge. viewWillDisappear restores the bar's line under the same
  // condition, so the two tests must stay alike.
  if (auto* nav = dynamic_cast<BaseNavigationController*>(navigationController()); nav && model_.showsSelector()) {
    nav->setShowHeadLine(false);
  }
}

void MultipleFactorViewController::viewWillDisappear(bool animated) {
  BaseViewController::viewWillDisappear(animated);
  if (auto* nav = dynamic_cast<BaseNavigationController*>(navigationController()); nav && model_.showsSelector()) {
    nav->setShowHeadLine(true);
  }
}

// Copies the configuration into the model's settings before the model's own dataInit runs on them.
// The opener's kinds, phone numbers and mail address must already be set by then.
void MultipleFactorViewController::dataInit() {
  const auto& config = shell::IOSSupport::config();
  model_.settings.shouldGetMsgNum = config.shouldGetMsgNum();
  model_.settings.hideMsgAuthHint = config.hideMsgAuthHint();
  const platform::Value& names = config.intarnetSSID();
  // Intranet names count as present just for a non-empty array; another type or an empty array
  // gives false.
  model_.settings.hasIntranetNames = names.type() == platform::Value::Type::kArray && names.count() > 0;
  model_.settings.firstLanguage = FirstLanguage();
  model_.dataInit();
}

void MultipleFactorViewController::buildBackButton() {
  auto back = ui::make<BackButton>();
  back->setIdentifier(std::string(kId) + "backButton");
  back->setBackgroundColor(ui::Color::clear());
  std::weak_ptr<MultipleFactorViewController> weak = selfScreen();
  back->addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto screen = weak.lock()) screen->quitFactorViewController();
      },
      ui::kTouchUpInside);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(back));
}

// Builds a strip 40 high with the kind selector centred in it. The control is 310 wide, so a view
// 320 wide puts it at x 5 and one 375 wide at 32.5; the flexible side margins keep it centred when
// the width changes.
void MultipleFactorViewController::buildSelector() {
  auto root = view();
  const double width = root->bounds().width();
  auto header = ui::make<ui::View>(ui::Rect{0, 0, width, 40});
  header->setAutoresizingMask(ui::kFlexibleWidth);
  if (auto* nav = dynamic_cast<BaseNavigationController*>(navigationController())) {
    header->setBackgroundColor(nav->navigationBarBackgroundColor());
  }
  std::vector<std::string> titles;
  // The order of the keys fixes the segment indexes, and segmentedChanaged passes such an index
  // straight to the model's selectSegment. The two orders must therefore agree.
  for (const auto& key : model_.segmentTitleKeys()) titles.push_back(L(key));
  segmentedControl_ = ui::make<BaseSegmentedControl>(ui::Rect{(width - 310) / 2, 2, 310, 30}, titles);
  segmentedControl_->setIdentifier(std::string(kId) + "segmentedControl");
  segmentedControl_->setFrame({(width - 310) / 2, 2, 310, 30});
  // Set before the handler is attached, so this first selection cannot run segmentedChanaged while
  // the table does not exist yet.
  segmentedControl_->setSelectedSegmentIndex(0);
  segmentedControl_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
  std::weak_ptr<MultipleFactorViewController> weak = selfScreen();
  segmentedControl_->addTarget(
      weak,
      [weak](ui::Control& c, const ui::Event*) {
        if (auto screen = weak.lock()) screen->segmentedChanaged(static_cast<ui::SegmentedControl&>(c));
      },
      ui::kValueChanged);
  segmentedControl_->defaultUISetting();
  header->addSubview(segmentedControl_);
  const double line = UnificationOfStyle::USSharedStyle().theMinLineWidth();
  auto hairline = ui::make<ui::View>(ui::Rect{0, 40 - line, width, line});
  hairline->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  if (auto* nav = dynamic_cast<BaseNavigationController*>(navigationController())) {
    hairline->setBackgroundColor(nav->navigationBarHeadLineColor());
  }
  header->addSubview(hairline);
  root->addSubview(header);
  // The model is given the segment's current width and answers with a new one just when it wants a
  // change; without an answer the width stays as laid out.
  const long index = model_.staticCodeSegmentIndex();
  if (auto minimum = model_.staticCodeSegmentWidth(segmentedControl_->widthForSegmentAtIndex(index))) {
    segmentedControl_->setWidth(*minimum, index);
  }
}

void MultipleFactorViewController::UIInit() {
  // A screen without a kind keeps its back button and give-up dialog, so
  // that the user can leave it (it refuses drag-back).
  buildBackButton();
  // Kind 0 means there is nothing to enter. The table, commit button and selector then stay null,
  // which is why other methods test those pointers before use.
  if (model_.currFactorType() == 0) return;
  auto root = view();
  const ui::Rect bounds = root->bounds();
  const bool selector = model_.showsSelector();
  if (selector) buildSelector();

  // The table takes the space below the selector strip: in a view 480 high it is 440 high with a
  // selector and 480 without.
  const double top = selector ? 40 : 0;
  disTableView_ = ui::make<ui::TableView>(ui::Rect{0, top, bounds.width(), bounds.height() - top},
                                          ui::TableViewStyle::kGrouped);
  disTableView_->setIdentifier(std::string(kId) + "disTableView");
  disTableView_->setBackgroundColor(ui::Color::white());
  disTableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  disTableView_->separatorStyle = ui::TableViewCellSeparatorStyle::kNone;
  // A grouped table brings its own backdrop; a clear view in its place lets the white background
  // colour show.
  auto clear = ui::make<ui::View>();
  clear->setBackgroundColor(ui::Color::clear());
  disTableView_->setBackgroundView(clear);
  disTableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(selfScreen()));
  disTableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(selfScreen()));
  // A tap on the table closes the keyboard. This screen is also the recogniser's delegate, so
  // shouldReceiveTouch can decide which touches count, for example to leave those on controls
  // alone.
  tap_ = std::make_shared<ui::TapGestureRecognizer>();
  std::weak_ptr<MultipleFactorViewController> weak = selfScreen();
  tap_->addTarget(weak, [weak](ui::GestureRecognizer&) {
    if (auto screen = weak.lock()) screen->resignAllFirstResponder();
  });
  tap_->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(selfScreen()));
  disTableView_->addGestureRecognizer(tap_);
  root->addSubview(disTableView_);

  const auto& config = shell::IOSSupport::config();
  // Lies over the lower part of the table, which reaches the bottom of the view, so it must be
  // added after the table. In a view 480 high it spans y 398 to 438, and the flexible top margin
  // keeps the 42 below it when the height changes.
  sureBtn_ = ui::make<ui::Button>(ui::ButtonType::kCustom,
                                  ui::Rect{15, bounds.height() - 82, bounds.width() - 30, 40});
  sureBtn_->setIdentifier(std::string(kId) + "_sureBtn");
  sureBtn_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  const ui::Size image{265, 43};
  // Each colour is optional in the configuration. A missing one skips its setter and leaves the
  // button's default for that property.
  if (auto c = config.colorByFirstKey("factorSureButton", "background_normal")) {
    sureBtn_->setBackgroundImage(shell::getImageBySize(*c, image, 0), ui::kStateNormal);
  }
  if (auto c = config.colorByFirstKey("factorSureButton", "background_Highlighted")) {
    sureBtn_->setBackgroundImage(shell::getImageBySize(*c, image, 0), ui::kStateHighlighted);
  }
  // Accepts a number stored either as a number or as text: "4.5" gives 4.5, and text that does not
  // start with a number gives 0, which means square corners or no border.
  const auto number = [&config](const char* key) {
    const platform::Value v = config.valueByFirstKey("factorSureButton", key);
    return v.isNumber() ? v.asDouble() : std::strtod(v.asString().c_str(), nullptr);
  };
  sureBtn_->layer().cornerRadius = number("cornerRadius");
  sureBtn_->layer().borderWidth = number("borderWidth");
  if (auto c = config.colorByFirstKey("factorSureButton", "borderColor")) sureBtn_->layer().borderColor = *c;
  if (auto c = config.colorByFirstKey("factorSureButton", "title")) {
    sureBtn_->setTitleColor(*c, ui::kStateNormal);
    sureBtn_->setTitleColor(*c, ui::kStateHighlighted);
  }
  // Without clipping, the background images would be drawn past the rounded corners.
  sureBtn_->setClipsToBounds(true);
  sureBtn_->setTitle(L("commit"), ui::kStateNormal);
  sureBtn_->addTarget(
      weak,
      [weak](ui::Control& sender, const ui::Event*) {
        if (auto screen = weak.lock()) screen->sureButtomClicked(&sender);
      },
      ui::kTouchUpInside);
  root->addSubview(sureBtn_);

  // Comes last because showErrorMessage hides the table and the commit button; built after it,
  // they would appear over the error.
  if (model_.phoneNumIsError()) showErrorMessage(L("factor_phone_error"), ui::Image::named("factor_error"));
}

// Builds the image and text views on first use and reuses them later with new content. The
// selector strip stays visible, so the user can still switch to another kind.
void MultipleFactorViewController::showErrorMessage(const std::string& text, std::shared_ptr<ui::Image> image) {
  auto root = view();
  if (!_errorImageV) {
    using A = ui::LayoutAttribute;
    const auto eq = ui::LayoutRelation::kEqual;
    _errorImageV = ui::make<ui::ImageView>(ui::Rect{0, 0, 280, 220});
    _errorImageV->setIdentifier(std::string(kId) + "errorImage");
    _errorImageV->setContentMode(ui::ContentMode::kScaleAspectFit);
    _errorImageV->setBackgroundColor(ui::Color::clear());
    // Otherwise the frame given above would be turned into constraints that conflict with the ones
    // pinned below.
    _errorImageV->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(_errorImageV);
    _errorTextV = ui::make<ui::TextView>(ui::Rect{0, 0, 280, 100});
    _errorTextV->setIdentifier(std::string(kId) + "errorText");
    _errorTextV->setBackgroundColor(ui::Color::clear());
    _errorTextV->setEditable(false);
    _errorTextV->setFont(ui::Font::boldSystemFont(17));
    _errorTextV->setTextColor(ui::Color::lightGray());
    _errorTextV->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(_errorTextV);
    // Centres a view in the root, moved down by dy (up when negative), with a fixed size. Width
    // and height are constants, so those constraints have no second view.
    const auto pin = [&](const std::shared_ptr<ui::View>& v, double w, double h, double dy) {
      root->addConstraint(ui::LayoutConstraint::make(v, A::kCenterX, eq, root, A::kCenterX, 1, 0));
      root->addConstraint(ui::LayoutConstraint::make(v, A::kCenterY, eq, root, A::kCenterY, 1, dy));
      root->addConstraint(ui::LayoutConstraint::make(v, A::kWidth, eq, nullptr, A::kNotAnAttribute, 1, w));
      root->addConstraint(ui::LayoutConstraint::make(v, A::kHeight, eq, nullptr, A::kNotAnAttribute, 1, h));
    };
    // Measured from the root's centre, the image spans -160 to 60 and the text 50 to 150. They
    // overlap by 10, with the text on top since it was added later.
    pin(_errorImageV, 280, 220, -50);
    pin(_errorTextV, 280, 100, 100);
  }
  _errorImageV->setHidden(false);
  _errorTextV->setHidden(false);
  _errorImageV->setImage(std::move(image));
  _errorTextV->setText(text);
  if (disTableView_) disTableView_->setHidden(true);
  if (sureBtn_) sureBtn_->setHidden(true);
}

// Reverses showErrorMessage. It also works when no error was ever shown, as the error views are
// then null and the table and button are simply made visible again.
void MultipleFactorViewController::hideErrorMessage() {
  if (_errorImageV && !_errorImageV->isHidden()) _errorImageV->setHidden(true);
  if (_errorTextV && !_errorTextV->isHidden()) _errorTextV->setHidden(true);
  if (disTableView_) disTableView_->setHidden(false);
  if (sureBtn_) sureBtn_->setHidden(false);
}

void MultipleFactorViewController::segmentedChanaged(ui::SegmentedControl& control) {
  // The model must switch first, since the error test, the row count and the cells all read its
  // current kind.
  model_.selectSegment(control.selectedSegmentIndex());
  if (model_.phoneNumIsError()) {
    showErrorMessage(L("factor_phone_error"), ui::Image::named("factor_error"));
    // The hidden table is not reloaded here and keeps the former kind's rows. Moving on to a kind
    // without the error shows it again and reloads it.
    return;
  }
  hideErrorMessage();
  if (disTableView_) disTableView_->reloadData();
}

// ---- table ------------------------------------------------------------------

long MultipleFactorViewController::numberOfRowsInSection(ui::TableView&, long) {
  // The count depends on the kind alone and the section is ignored. Rows the model adds here need
  // a matching branch in cellForRowAtIndexPath, or they come out blank.
  return model_.numberOfRows(model_.currFactorType());
}

std::shared_ptr<ui::Label> MultipleFactorViewController::configOrGetTitleLabelByCell(ui::TableViewCell& cell) {
  // The typed phone field carries the same tag, so finding a view is not enough: the cast rejects
  // a text field and a label is made instead. didSelectRowAtIndexPath relies on this lookup to
  // change the text of a visible row.
  if (auto existing = std::dynamic_pointer_cast<ui::Label>(cell.viewWithTag(kPhoneFieldTag))) return existing;
  const double w = cell.bounds().width(), h = cell.bounds().height();
  auto label = ui::make<ui::Label>(ui::Rect{15, h - 35, w - 30, 30});
  label->setIdentifier(std::string(kId) + "titleLabel");
  label->setBackgroundColor(ui::Color::clear());
  label->setFont(ui::Font::systemFont(16));
  label->setTag(kPhoneFieldTag);
  label->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  cell.contentView()->addSubview(label);
  return label;
}

// Cached under a key that no kind number can produce, so it never meets the code fields. Because
// the same field returns after a reload, the number typed so far is kept.
std::shared_ptr<ui::TextField> MultipleFactorViewController::phoneField() {
  const std::string key = "factorField_phone";
  if (auto it = _toolsDictionary.find(key); it != _toolsDictionary.end()) {
    return std::static_pointer_cast<ui::TextField>(it->second);
  }
  auto field = ui::make<ui::TextField>();
  field->setIdentifier(std::string(kId) + key);
  field->setPlaceholder(L("input_phone_hint"));
  field->setKeyboardType(ui::kKeyboardNumberPad);
  field->setReturnKeyType(ui::kReturnKeyDone);
  field->setClearButtonMode(ui::TextFieldViewMode::kWhileEditing);
  field->setTag(kPhoneFieldTag);
  field->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(selfScreen()));
  _toolsDictionary[key] = field;
  return field;
}

// One field per kind, under a key such as "factorField_1", so a code typed for one kind survives a
// switch to another and back. The static cast is valid because keys with this prefix hold text
// fields and nothing else.
std::shared_ptr<ui::TextField> MultipleFactorViewController::getTextFieldByCurrFactoryType(long kind) {
  const std::string key = "factorField_" + std::to_string(kind);
  if (auto it = _toolsDictionary.find(key); it != _toolsDictionary.end()) {
    return std::static_pointer_cast<ui::TextField>(it->second);
  }
  auto field = ui::make<ui::TextField>();
  field->setIdentifier(std::string(kId) + key);
  field->setPlaceholder(L("input_factor_hint"));
  field->setKeyboardType(ui::kKeyboardDefault);
  field->setReturnKeyType(ui::kReturnKeyDone);
  field->setClearButtonMode(ui::TextFieldViewMode::kWhileEditing);
  field->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  field->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(selfScreen()));
  _toolsDictionary[key] = field;
  return field;
}

// One button per kind, kept in the dictionary. The countdown holds its button weakly, so this
// entry is what keeps the button alive while its row is rebuilt or another kind is shown.
std::shared_ptr<ui::Button> MultipleFactorViewController::getButtonByCurrFactoryType(long kind) {
  const std::string key = "factorButton_" + std::to_string(kind);
  if (auto it = _toolsDictionary.find(key); it != _toolsDictionary.end()) {
    return std::static_pointer_cast<ui::Button>(it->second);
  }
  auto button = ui::make<ui::Button>(ui::ButtonType::kCustom);
  button->setIdentifier(std::string(kId) + key);
  button->setBackgroundColor(ui::Color::clear());
  button->setTitle(L("get_factor"), ui::kStateNormal);
  button->setTitleColor(kSegmentBlue, ui::kStateNormal);
  button->setTitleColor(ui::Color::lightGray(), ui::kStateDisabled);
  button->titleLabel()->setFont(ui::Font::systemFont(16));
  // Lets a handler that receives the button tell which kind it belongs to.
  button->setTag(kind);
  button->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin);
  std::weak_ptr<MultipleFactorViewController> weak = selfScreen();
  button->addTarget(
      weak,
      [weak](ui::Control& sender, const ui::Event*) {
        if (auto screen = weak.lock()) screen->getFactorBtnClicked(static_cast<ui::Button&>(sender));
      },
      ui::kTouchUpInside);
  _toolsDictionary[key] = button;
  return button;
}

// Fits the button to its title and aligns it to the row's right edge: in a row 320 wide, a fitted
// width of 80 gives x 230. It reads the superview's bounds, so the button must already be in the
// row; without a superview nothing happens.
void MultipleFactorViewController::placeButton(ui::Button& button, double maxHeight) {
  auto* row = button.superview();
  if (row == nullptr) return;
  ui::Size fit = button.sizeThatFits({std::numeric_limits<double>::max(), maxHeight});
  if (fit.height > maxHeight) fit.height = maxHeight;
  const ui::Rect r = row->bounds();
  button.setFrame({r.width() - 10 - fit.width, r.height() - 35, fit.width, fit.height});
}

// Builds the row afresh on each call: a cell is reused or made, emptied, then filled according to
// the current kind and row. Controls that hold user input come from the cache; labels and lines
// are created anew.
std::shared_ptr<ui::TableViewCell> MultipleFactorViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                       ui::IndexPath ip) {
  auto cell = table.dequeueReusableCellWithIdentifier("cell");
  if (!cell) {
    cell = ui::make<ui::TableViewCell>(ui::TableViewCellStyle::kDefault, "cell");
    cell->selectionStyle = ui::TableViewCellSelectionStyle::kNone;
  }
  // Sizes are set before anything is placed, because the frames below are computed from the
  // content view's width and its height of 60.
  cell->setFrame({0, 0, table.bounds().width(), 60});
  auto content = cell->contentView();
  content->setFrame(cell->bounds());
  // All rows share one reuse identifier, so a reused cell may hold another row's controls. The
  // loop runs over a copy, as removing a view changes the list being walked.
  for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(content->subviews())) sub->removeFromSuperview();
  const double w = content->bounds().width(), h = content->bounds().height();
  const long kind = model_.currFactorType();
  const long row = ip.row;

  if (SystemVersion() >= 7 && model_.rowHasSeparator(row)) {
    const double line = UnificationOfStyle::USSharedStyle().theMinLineWidth();
    auto separator = ui::make<ui::View>(ui::Rect{10, h - line, w - 20, line});
    separator->setIdentifier(std::string(kId) + "separator[" + std::to_string(row) + "]");
    separator->setBackgroundColor(ui::Color::lightGray());
    separator->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
    content->addSubview(separator);
  }

  if (kind == 1 && row == 0) {
    // The opener chooses whether the phone number is typed here or shown masked from the known
    // numbers.
    if (model_.isPhoneNumberTextField) {
      auto field = phoneField();
      field->setFrame({15, h - 33, w - 20, 27});
      content->addSubview(field);
    } else {
      auto label = configOrGetTitleLabelByCell(*cell);
      auto masked = model_.currentMaskedPhone();
      // No number at the current index is logged and shown as an empty label rather than treated
      // as an error.
      if (!masked) ORV_NATIVE_LOG(1, "cellForRowAtIndexPath index byond count");
      label->setText(masked.value_or(""));
      // Uses the same model test as didSelectRowAtIndexPath, so the arrow appears where a tap
      // opens the list.
      if (model_.offersPhoneChoice(0)) {
        auto expand = ui::make<ui::ImageView>(ui::Image::named("expand_off"));
        expand->setIdentifier(std::string(kId) + "expand");
        expand->setBackgroundColor(ui::Color::white());
        expand->setFrame({w - 35, h - 28, 20, 20});
        expand->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin);
        content->addSubview(expand);
      }
    }
  } else if ((kind == 1 || kind == 2) && row == 1) {
    auto field = getTextFieldByCurrFactoryType(kind);
    // Leaves room for the button on the right: in a row 320 wide the field ends at 180 and the
    // button's right edge is at 310, so a button up to 130 wide does not cover it.
    field->setFrame({15, h - 33, w - 155, 27});
    content->addSubview(field);
    auto button = getButtonByCurrFactoryType(kind);
    // Added before it is placed, since placeButton needs the row as superview.
    content->addSubview(button);
    placeButton(*button, kind == 1 ? 30 : 40);
  } else if (row == 2 && model_.hasMessageNumberRow()) {
    auto label = ui::make<ui::Label>(ui::Rect{15, h - 57, w - 155, 27});
    label->setIdentifier(std::string(kId) + "messageNumber");
    label->setTextColor(ui::Color::lightGray());
    label->setBackgroundColor(ui::Color::clear());
    label->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
    // Just the closing bracket is added here, so the localized text before the number has to
    // supply the opening one. With no number the label is hidden, but the row keeps its height.
    label->setText(L("message_number") + model_.msgNumberStr() + ")");
    label->setHidden(model_.msgNumberStr().empty());
    content->addSubview(label);
  } else if (kind == 2 && row == 0) {
    configOrGetTitleLabelByCell(*cell)->setText(model_.mailAddr.value_or(""));
  } else if (row == 0) {
    // Kinds other than 1 and 2 have no get-code button, so the field takes the full width less 15
    // on either side.
    auto field = getTextFieldByCurrFactoryType(kind);
    field->setFrame({15, h - 33, w - 30, 27});
    content->addSubview(field);
  }
  return cell;
}

// Stacks the optional warning and the hint, with y as the running lower edge. A warning 18 high
// and a hint 40 high put the hint at 28 and give a height of 73; without the warning the height is
// 50. Text and width are taken when the kind is first shown and reused from then on.
const MultipleFactorViewController::Header& MultipleFactorViewController::headDictionary() {
  const long kind = model_.currFactorType();
  if (auto it = _headInfoDict.find(kind); it != _headInfoDict.end()) return it->second;
  const double width = view()->bounds().width();
  auto header = ui::make<ui::View>(ui::Rect{0, 0, width, 90});
  header->setIdentifier(std::string(kId) + "headView_" + std::to_string(kind));
  header->setBackgroundColor(ui::Color::clear());
  double y = 5;
  if (model_.showsWarningLine()) {
    auto warning = MultiLineLabel(L("factor_alert_message"), 15, kWarningRed, width - 30);
    warning->setIdentifier(std::string(kId) + "warning");
    warning->setFrame({15, y, warning->frame().width(), warning->frame().height()});
    header->addSubview(warning);
    y += warning->frame().height() + 5;
  }
  auto hint = MultiLineLabel(L(model_.headerHintKey(kind)), 16, ui::Color::white(0.5), width - 30);
  hint->setIdentifier(std::string(kId) + "hint");
  hint->setAutoresizingMask(ui::kFlexibleWidth);
  hint->setFrame({15, y, hint->frame().width(), hint->frame().height()});
  header->addSubview(hint);
  y += hint->frame().height() + 5;
  // View and height are stored together so that they cannot disagree. The returned reference stays
  // valid when other kinds are added, because std::map does not move its entries.
  return _headInfoDict[kind] = Header{header, y};
}

std::shared_ptr<ui::View> MultipleFactorViewController::viewForHeaderInSection(ui::TableView&, long) {
  // The table may ask for the view or the height first; whichever call comes first builds the
  // entry and the other reuses it.
  return headDictionary().view;
}

double MultipleFactorViewController::heightForHeaderInSection(ui::TableView&, long) {
  return headDictionary().height;
}

void MultipleFactorViewController::didSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath ip) {
  // Rows without a choice of numbers ignore the tap, including those holding the code field.
  if (!model_.offersPhoneChoice(ip.row)) return;
  resignAllFirstResponder();
  std::weak_ptr<MultipleFactorViewController> weak = selfScreen();
  // The alert's callback runs later, when the screen or the table may be gone, so both are held
  // weakly.
  std::weak_ptr<ui::TableView> weakTable =
      std::static_pointer_cast<ui::TableView>(table.self());
  auto alert = BaseAlertView::initWithTitleTableViewDatas(
      L("MDM_PLEASE_CHOOSE_ITEM"), model_.maskedPhoneNumbers(), model_.currPhoneIndex(),
      [weak, weakTable, ip](long index) {
        auto screen = weak.lock();
        if (!screen) return;
        const auto masked = screen->model_.maskedPhoneNumbers();
        // The index is checked against the list as it is now: with three numbers 0 to 2 are
        // accepted, and a negative index changes nothing.
        if (index < 0 || index >= static_cast<long>(masked.size())) return;
        // Stored before the cell is looked up. If the row is not on screen there is no label to
        // change, and the new choice appears when the row is next built.
        screen->model_.setCurrPhoneIndex(index);
        if (auto t = weakTable.lock()) {
          if (auto cell = t->cellForRowAtIndexPath(ip)) {
            screen->configOrGetTitleLabelByCell(*cell)->setText(masked[static_cast<std::size_t>(index)]);
          }
        }
        ORV_NATIVE_LOG(1, "factorType phone num is %s", masked[static_cast<std::size_t>(index)].c_str());
      });
  alert->show();
}

}  // namespace orv::app
