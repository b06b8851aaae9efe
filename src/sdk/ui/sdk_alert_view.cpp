/*
 * Builds an alert from optional texts and a list of button titles, lays them out on a panel once
 * the view loads, and zooms that panel in when the view appears. It reaches the screen either
 * through the shared centre or in a window it makes itself, and alertWindow_ records which. A
 * button press runs the callback, fades the view, and then undoes whichever presentation that
 * field points to. Both ways of showing it pass on selfVc(), so the alert has to be held by a
 * shared pointer.
 */
#include "sdk/ui/sdk_alert_view.h"

#include "platform/ui/layer.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/ui_context.h"
#include "sdk/ui/sdk_alert_center.h"
#include "sdk/ui/sdk_alert_layout.h"

namespace orv::sdk {

namespace {

// Wraps by word in a box kAlertTextWidth wide. The font passed here has to be the one the label
// later uses, or the frame would not fit the text.
double measuredHeight(const std::string& text, const ui::Font& font) {
  return ui::UiContext::current()
      .textMeasurer()
      .size(text, font, {kAlertTextWidth, 200}, ui::LineBreakMode::kWordWrap)
      .height;
}

std::shared_ptr<ui::Label> alertLabel(const std::string& text, const ui::Font& font, const ui::Rect& frame,
                                      const char* id) {
  auto label = ui::make<ui::Label>(frame);
  label->setIdentifier(id);
  label->setFont(font);
  label->setTextColor(ui::Color::black());
  label->setTextAlignment(ui::TextAlignment::kCenter);
  // Zero lifts the line limit, so a text that wraps over several lines can fill the frame measured
  // for it.
  label->setNumberOfLines(0);
  label->setBackgroundColor(ui::Color::clear());
  label->setText(text);
  return label;
}

}  // namespace

std::shared_ptr<OrvantaBaseAlertView> OrvantaBaseAlertView::initWithTitle(std::optional<std::string> title,
                                                                          std::optional<std::string> message,
                                                                          std::optional<std::string> cancelButtonTitle,
                                                                          std::vector<std::string> otherButtonTitles) {
  auto alert = std::make_shared<OrvantaBaseAlertView>();
  alert->alertTitle_ = std::move(title);
  alert->message_ = std::move(message);
  // The position in this list becomes the button's tag and the callback's number. With cancel "No"
  // and others "A" and "B" the numbers are 0, 1 and 2; without a cancel title "A" is 0.
  if (cancelButtonTitle) alert->buttonTitles_.push_back(*cancelButtonTitle);
  for (auto& other : otherButtonTitles) alert->buttonTitles_.push_back(std::move(other));
  return alert;
}

OrvantaBaseAlertView::OrvantaBaseAlertView() {
  const ui::Screen& screen = ui::Screen::main();
  buttonMargin_ = alertButtonMargin(screen.currentModeSize().width, screen.bounds().size.width);
}

void OrvantaBaseAlertView::viewDidLoad() {
  // The base class paints the view white first; viewWillAppear later replaces that with the
  // dimming colour.
  OrvantaBaseViewController::viewDidLoad();
  UIInit();
}

void OrvantaBaseAlertView::UIInit() {
  const std::shared_ptr<ui::View>& root = view();
  // Walks a copy, since removing a subview changes the list being walked. Starting from an empty
  // view lets this method run again without stacking a second panel on the first.
  for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(root->subviews())) sub->removeFromSuperview();
  windowLevel_ = ui::kWindowLevelNormal;
  root->setAutoresizingMask(ui::kFlexibleSize);

  // The height 122 is provisional; the layout's own panel height replaces it at the end.
  panel_ = ui::make<OrvantaDrawView>(ui::Rect{0, 0, kAlertPanelWidth, 122});
  panel_->setIdentifier("OrvantaBaseAlertView.showView");
  panel_->setBackgroundColor(ui::Color::clear());
  panel_->setAutoresizingMask(ui::kFlexibleMargins);
  root->addSubview(panel_);

  const ui::Font titleFont = ui::Font::boldSystemFont(16), messageFont = ui::Font::systemFont(15);
  // An absent text stays nullopt rather than zero, so the layout can tell a missing title from an
  // empty one. The dereferences below rely on the layout giving a frame only for a text whose
  // height it received.
  std::optional<double> titleHeight, messageHeight;
  if (alertTitle_) titleHeight = measuredHeight(*alertTitle_, titleFont);
  if (message_) messageHeight = measuredHeight(*message_, messageFont);
  const AlertLayout layout = alertLayout(titleHeight, messageHeight, buttonTitles_.size(), buttonMargin_);
  if (layout.title) panel_->addSubview(alertLabel(*alertTitle_, titleFont, *layout.title, "OrvantaBaseAlertView.title"));
  if (layout.message) {
    panel_->addSubview(alertLabel(*message_, messageFont, *layout.message, "OrvantaBaseAlertView.message"));
  }

  bodyHeight_ = layout.bodyHeight;
  // Copied to a local so that the callback kept by the panel holds a plain number and no pointer
  // to the alert.
  const double body = layout.bodyHeight;
  panel_->beginToDraw([body](const ui::Rect& rect, ui::GraphicsContext& context) {
    context.setFillColor(ui::Color::white(1, 0.95));
    context.fillPath(ui::BezierPath::roundedRect({rect.origin.x, rect.origin.y, rect.size.width, body},
                                                 ui::kCornerTopLeft | ui::kCornerTopRight, {6, 6}));
  });

  buttons_.clear();
  // The alert owns its buttons and each button keeps its action, so a strong pointer in the action
  // would close a cycle and keep the alert alive.
  std::weak_ptr<ui::ViewController> weak = selfVc();
  for (std::size_t i = 0; i < buttonTitles_.size(); ++i) {
    auto button = ui::make<OrvantaCornerRadiusButton>(layout.buttons[i].frame);
    button->setIdentifier("OrvantaBaseAlertView.buttons[" + std::to_string(i) + "]");
    // alertButtonClicked reads this tag back as the pressed button's number.
    button->setTag(static_cast<long>(i));
    button->setBackgroundColor(ui::Color::clear());
    button->setTitle(buttonTitles_[i], ui::kStateNormal);
    button->setTitleColor(ui::Color::rgba(29 / 255.0, 114 / 255.0, 1.0), ui::kStateNormal);
    button->titleLabel()->setFont(ui::Font::boldSystemFont(16));
    button->setCornerRadiusType(layout.buttons[i].cornerType);
    button->addTarget(
        weak,
        [weak](ui::Control& sender, const ui::Event*) {
          if (auto self = weak.lock()) static_cast<OrvantaBaseAlertView&>(*self).alertButtonClicked(sender);
        },
        ui::kTouchUpInside);
    panel_->addSubview(button);
    buttons_.push_back(button);
  }
  ui::Rect frame = panel_->frame();
  frame.size.height = layout.panelHeight;
  panel_->setFrame(frame);
  // Centred only after the final height is set, because changing the frame's height moves the
  // centre. The panel ends up 20 points above the middle.
  panel_->setCenter({root->center().x, root->center().y - 20});
}

void OrvantaBaseAlertView::viewWillAppear(bool animated) {
  OrvantaBaseViewController::viewWillAppear(animated);
  view()->setBackgroundColor(ui::Color::black().withAlpha(0.4));
  // The panel starts at one and a half times its size and the whole view at 0.3 opacity; both
  // reach normal in 0.2 s. panel_ is made in UIInit, so the view must have loaded by now.
  panel_->setTransform(ui::Affine::scale(1.5, 1.5));
  view()->setAlpha(0.3);
  auto panel = panel_;
  auto root = view();
  ui::View::animate(0.2, [panel, root] {
    panel->setTransform(ui::Affine::identity());
    root->setAlpha(1);
  });
}

void OrvantaBaseAlertView::show() {
  OrvantaBaseAlertViewCenter::defaultCenter().addAlertView(std::static_pointer_cast<OrvantaBaseAlertView>(selfVc()));
}

void OrvantaBaseAlertView::alertButtonClicked(ui::Control& sender) {
  // Runs before the fade starts, so the alert is still on screen while the callback works.
  if (didWhenButtonClicked_) didWhenButtonClicked_(sender.tag());
  auto panel = panel_;
  auto root = view();
  std::weak_ptr<ui::ViewController> weak = selfVc();
  ui::View::animate(
      0.2,
      [panel, root] {
        root->setAlpha(0);
        panel->setTransform(ui::Affine::scale(0.2, 0.2));
      },
      [weak](bool) {
        // The alert may be gone by the time the fade ends. The strong pointer taken here keeps it
        // alive while its window lets go of it below.
        auto locked = weak.lock();
        if (!locked) return;
        auto self = std::static_pointer_cast<OrvantaBaseAlertView>(locked);
        if (auto window = self->alertWindow_) {
          window->setWindowLevel(ui::kWindowLevelNormal);
          window->resignKeyWindow();
          // The former key window is made key again before the alert's window is emptied and
          // hidden. It is held weakly, so one destroyed in the meantime is skipped.
          if (auto old = self->oldKeyWindow_.lock()) old->makeKeyAndVisible();
          window->setRootViewController(nullptr);
          window->setHidden(true);
          self->alertWindow_.reset();
        } else {
          // Without a window of its own the alert was shown through the centre, which now has to
          // drop it.
          OrvantaBaseAlertViewCenter::defaultCenter().removeAlertView(self);
        }
      });
}

void OrvantaBaseAlertView::showInNewWindow() {
  // Has to be read before makeKeyAndVisible below, after which the alert's own window would be the
  // key one. A repeated call keeps a former window that is still alive.
  if (!oldKeyWindow_.lock()) oldKeyWindow_ = ui::UiContext::current().keyWindow();
  if (!alertWindow_) alertWindow_ = ui::make<ui::Window>(ui::Screen::main().bounds());
  alertWindow_->setRootViewController(selfVc());
  alertWindow_->setWindowLevel(windowLevel_);
  alertWindow_->makeKeyAndVisible();
}

}  // namespace orv::sdk
