// Owner: main.
#include "platform/ui/render/fixtures.h"

#include <cmath>
#include <numbers>

#include "platform/ui/alert_view.h"
#include "platform/ui/control.h"
#include "platform/ui/controls.h"
#include "platform/ui/draw/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/popover.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::ui::render {

// Builds small fixed screens by name, each made of ordinary windows, views, controls or layers at
// set positions. kFixtures pairs a name with a builder; makeFixture finds the pair, runs the
// builder on a new Fixture and then shows those of its windows that are still hidden. Builders
// append to f.windows, where the first entry is the one made key, and put data sources, sheets and
// other helpers in f.keep so that they live as long as the fixture. The sheet and popover builders
// show their own app window first, and the showing loop then passes over it. fixtureNames lists
// the same table in the same order.
BezierPath iconMaskPath(double w, double h, double r) {
  BezierPath p;
  // The outline runs clockwise from the top edge. Only the stretch from 6/13 to 7/13 of each side
  // is straight; the rest belongs to the four corner curves.
  p.moveTo({7 * w / 13, 0});
  // The control point lies r outside the corner, so a larger r gives a squarer corner, unlike a
  // corner radius. For a 90 by 90 icon the middle of this curve is at about (79.6, 10.4) with r 0
  // and at (87.6, 2.4) with r 16. With r above 0 the curve also bulges a little past the box near
  // its ends, about 3.5 points for r 16.
  p.quadTo({w + r, -r}, {w, 6 * h / 13});
  p.lineTo({w, 7 * h / 13});
  p.quadTo({w + r, h + r}, {7 * w / 13, h});
  p.lineTo({6 * w / 13, h});
  p.quadTo({-r, h + r}, {0, 7 * h / 13});
  p.lineTo({0, 6 * h / 13});
  p.quadTo({-r, -r}, {6 * w / 13, 0});
  // The last curve ends at 6/13 of the top edge, so closing draws the straight piece back to the
  // start at 7/13.
  p.close();
  return p;
}

namespace {

const Color kPage = Color::white(0.94);
const Color kBlue = Color::rgba(0, 122.0 / 255, 1, 1);

// The window is only recorded here, not shown; makeFixture or the builder does that. The order of
// calls matters, because the first window recorded is the one that becomes key.
std::shared_ptr<Window> screenWindow(Fixture& f, Color background = kPage) {
  auto w = make<Window>();
  w->setBackgroundColor(background);
  f.windows.push_back(w);
  return w;
}

std::shared_ptr<Label> label(const std::string& text, Rect frame, Font font = Font::systemFont(15)) {
  auto l = make<Label>(frame);
  l->setText(text);
  l->setFont(font);
  return l;
}

// A drawn image: a rounded, filled and outlined button background of 30 ×
// 30 points with 10-point caps, so stretching shows.
std::shared_ptr<Image> buttonBackground(Color fill) {
  beginImageContext({30, 30}, false, 2);
  GraphicsContext* ctx = currentContext();
  ctx->setFillColor(fill);
  // Inset by half a point so that the 1-point outline, centred on the same path, covers 0 to 1 at
  // the edges and is not cut by the image.
  ctx->fillPath(Path::roundedRect({0.5, 0.5, 29, 29}, kAllCorners, {8, 8}));
  ctx->setStrokeColor(Color::white(0.2));
  ctx->setLineWidth(1);
  ctx->strokePath(Path::roundedRect({0.5, 0.5, 29, 29}, kAllCorners, {8, 8}));
  // The image has to be taken before endImageContext, which ends the context it is drawn in. Each
  // begin needs its end, or later drawing would go to the wrong context.
  auto image = imageFromCurrentImageContext();
  endImageContext();
  // The 10-point caps hold the whole corner (0.5 inset plus radius 8), so only the middle 10
  // points stretch. On a 295 by 50 button the middle grows to 275 by 30 and the corners keep their
  // shape.
  return image->resizableWithCapInsets({10, 10, 10, 10});
}

// A disc of the given colour with a white bar, 4 by 12, centred on it at (12, 12).
std::shared_ptr<Image> glyph(Color color) {
  beginImageContext({24, 24}, false, 2);
  GraphicsContext* ctx = currentContext();
  ctx->setFillColor(color);
  ctx->fillPath(Path::oval({2, 2, 20, 20}));
  ctx->setFillColor(Color::white());
  ctx->fillRect({10, 6, 4, 12});
  auto image = imageFromCurrentImageContext();
  endImageContext();
  return image;
}

void labels(Fixture& f) {
  auto w = screenWindow(f);
  const std::string text = "The gateway could not be reached. Check the address and your connection, then try again.";
  // y is the running top of the next label: 40, 70 and 100 for the truncated ones, 130 for the
  // wrapped one, 220 for the two-line one, then 274, 304 and 334. A changed height moves
  // everything below it only if its step is changed too.
  double y = 40;
  for (auto mode : {LineBreakMode::kTruncateTail, LineBreakMode::kTruncateMiddle, LineBreakMode::kTruncateHead}) {
    auto l = label(text, {16, y, 343, 22});
    // The same long text goes into a single 22-point line each time, so only the place of the cut
    // differs.
    l->setLineBreakMode(mode);
    w->addSubview(l);
    y += 30;
  }
  auto wrapped = label(text, {16, y, 343, 80});
  wrapped->setNumberOfLines(0);
  wrapped->setLineBreakMode(LineBreakMode::kWordWrap);
  wrapped->setBackgroundColor(Color::white());
  w->addSubview(wrapped);
  y += 90;
  auto two = label(text, {16, y, 200, 44}, Font::boldSystemFont(15));
  two->setNumberOfLines(2);
  two->setTextColor(kBlue);
  w->addSubview(two);
  y += 54;
  for (auto a : {TextAlignment::kLeft, TextAlignment::kCenter, TextAlignment::kRight}) {
    auto l = label("Aligned", {16, y, 343, 24}, Font::named("HelveticaNeue-Light", 20));
    l->setTextAlignment(a);
    l->setBackgroundColor(Color::white());
    w->addSubview(l);
    y += 30;
  }
}

void labelsCjk(Fixture& f) {
  auto w = screenWindow(f);
  // The text holds no spaces, so word wrapping has to find its breaks between characters and
  // around the full-width punctuation.
  const std::string text = "网关无法连接。请检查服务器地址和网络连接，然后重试。登录失败时请联系管理员。";
  auto wrapped = label(text, {16, 40, 343, 100}, Font::systemFont(17));
  wrapped->setNumberOfLines(0);
  wrapped->setLineBreakMode(LineBreakMode::kWordWrap);
  wrapped->setBackgroundColor(Color::white());
  w->addSubview(wrapped);
  auto tail = label(text, {16, 150, 343, 24}, Font::boldSystemFont(17));
  w->addSubview(tail);
  // Chinese and Latin text share one line, so both scripts have to sit on one baseline.
  auto mixed = label("账号 Account：alice@example.com 已登录", {16, 184, 343, 24});
  mixed->setLineBreakMode(LineBreakMode::kTruncateMiddle);
  w->addSubview(mixed);
}

void buttons(Fixture& f) {
  auto w = screenWindow(f);
  auto normal = make<Button>(ButtonType::kCustom, Rect{40, 80, 295, 50});
  normal->setBackgroundImage(buttonBackground(Color::rgba(0.2, 0.6, 1, 1)), kStateNormal);
  normal->setBackgroundImage(buttonBackground(Color::rgba(0.1, 0.3, 0.6, 1)), kStateHighlighted);
  normal->setTitle("Sign in", kStateNormal);
  normal->setTitleColor(Color::white(), kStateNormal);
  normal->setIdentifier("Fixture.button");
  // The handler captures its own copy of the counter pointer and not f. f is a reference to a
  // local of makeFixture, which returns it by value, so a captured reference could outlive what it
  // points to.
  auto presses = f.presses;
  normal->addTarget(f.presses, [presses](Control&, const Event*) { ++*presses; }, kTouchUpInside);
  w->addSubview(normal);
  // Hands the button to whoever holds the fixture, so a press can be sent to it and read back
  // through f.presses.
  f.button = normal;
  auto pressed = make<Button>(ButtonType::kCustom, Rect{40, 150, 295, 50});
  pressed->setBackgroundImage(buttonBackground(Color::rgba(0.2, 0.6, 1, 1)), kStateNormal);
  pressed->setBackgroundImage(buttonBackground(Color::rgba(0.1, 0.3, 0.6, 1)), kStateHighlighted);
  // The title is given for the normal state only while the button is held highlighted below, so
  // showing it relies on the fallback from a state that has no title of its own.
  pressed->setTitle("Highlighted", kStateNormal);
  pressed->setTitleColor(Color::white(0.8), kStateHighlighted);
  pressed->setHighlighted(true);
  w->addSubview(pressed);
  auto withImage = make<Button>(ButtonType::kCustom, Rect{40, 220, 140, 44});
  withImage->setImage(glyph(kBlue), kStateNormal);
  withImage->setTitle("Info", kStateNormal);
  withImage->setTitleColor(kBlue, kStateNormal);
  withImage->setBackgroundColor(Color::white());
  withImage->layer().cornerRadius = 6;
  w->addSubview(withImage);
}

void corners(Fixture& f) {
  auto w = screenWindow(f);
  // Rounded corners, border and shadow sit on one layer here. masksToBounds is left alone, since a
  // shadow falls outside the bounds that it would clip to.
  auto card = make<View>(Rect{30, 60, 150, 120});
  card->setBackgroundColor(Color::white());
  card->layer().cornerRadius = 12;
  card->layer().borderWidth = 2;
  card->layer().borderColor = kBlue;
  card->layer().shadowOpacity = 0.5;
  card->layer().shadowOffset = {0, 4};
  card->layer().shadowRadius = 6;
  w->addSubview(card);
  // A child poking out of a clipping parent is cut at the rounded edge.
  auto clip = make<View>(Rect{200, 60, 140, 120});
  clip->setBackgroundColor(Color::rgba(1, 0.8, 0.2, 1));
  clip->layer().cornerRadius = 20;
  clip->layer().masksToBounds = true;
  // The child spans 70 to 190 across and 60 to 180 down in a parent of 140 by 120, so it sticks
  // out by 50 and 60 points and covers the rounded bottom right corner.
  auto child = make<View>(Rect{70, 60, 120, 120});
  child->setBackgroundColor(Color::rgba(0.8, 0.1, 0.2, 1));
  clip->addSubview(child);
  w->addSubview(clip);
  // Half transparent group: the overlap inside it does not show through.
  auto group = make<View>(Rect{30, 220, 200, 100});
  // The alpha is on the group, not on its children. They overlap from x 80 to 120, and in that
  // strip b has to hide a completely before the whole is faded.
  group->setAlpha(0.5);
  auto a = make<View>(Rect{0, 0, 120, 100});
  a->setBackgroundColor(Color::rgba(0, 0.6, 0.2, 1));
  auto b = make<View>(Rect{80, 0, 120, 100});
  b->setBackgroundColor(Color::rgba(0, 0.2, 0.8, 1));
  group->addSubview(a);
  group->addSubview(b);
  w->addSubview(group);
  // Turned a quarter.
  auto turned = make<Label>(Rect{250, 230, 100, 30});
  turned->setText("Turned");
  turned->setBackgroundColor(Color::white());
  turned->setTextAlignment(TextAlignment::kCenter);
  turned->setTransform(Affine::rotation(std::numbers::pi / 2));
  w->addSubview(turned);
}

void iconMask(Fixture& f) {
  auto w = screenWindow(f);
  double x = 30;
  // The icons stand at x 30, 140 and 250, with 20 points between them, and differ only in r.
  for (double r : {0.0, 8.0, 16.0}) {
    auto icon = make<View>(Rect{x, 80, 90, 90});
    icon->setBackgroundColor(Color::rgba(0.95, 0.45, 0.1, 1));
    auto mask = std::make_shared<ShapeLayer>();
    mask->path = iconMaskPath(90, 90, r);
    // The mask's path is in the mask's own coordinates, so its frame, the size given to
    // iconMaskPath and the icon's size must all stay 90 by 90.
    mask->frame = {0, 0, 90, 90};
    icon->layer().maskShape = mask;
    // The cast gives "Fixture.icon8"; std::to_string on the double would give
    // "Fixture.icon8.000000".
    icon->setIdentifier("Fixture.icon" + std::to_string(static_cast<int>(r)));
    w->addSubview(icon);
    x += 110;
  }
}

// A view that draws a top fade in draw(rect), as a picker's wheel does.
class FadeView : public View {
 public:
  using View::View;
  // Fades both ends: opaque white at the top and bottom edges, clear in the middle. With a rect
  // 224 high from 0, the white is full at 0, gone at 112 and full again at 224. The fade is laid
  // out over the rect passed in, so it spans the view when that rect is the full bounds.
  void draw(const Rect& rect) override {
    GraphicsContext* ctx = currentContext();
    // The clear stop is also white, so only the alpha changes along the fade and no grey creeps
    // in.
    Gradient g{{{0, Color::white(1, 1)}, {1, Color::white(1, 0)}}};
    // Clips add up by intersection. Without the save and restore around each half, the second clip
    // would meet the first one and leave nothing to draw in.
    ctx->save();
    ctx->clipToRect({rect.minX(), rect.minY(), rect.width(), rect.height() / 2});
    ctx->drawLinearGradient(g, {0, rect.minY()}, {0, rect.midY()}, kExtendBeforeStart);
    ctx->restore();
    ctx->save();
    ctx->clipToRect({rect.minX(), rect.midY(), rect.width(), rect.height() / 2});
    // Runs from the bottom edge upwards, so the same gradient serves mirrored.
    ctx->drawLinearGradient(g, {0, rect.maxY()}, {0, rect.midY()}, kExtendBeforeStart);
    ctx->restore();
  }
};

void gradientFade(Fixture& f) {
  auto w = screenWindow(f, Color::white());
  const char* rows[] = {"Mail", "Documents", "Browser", "Contacts", "Calendar", "Notes", "Settings"};
  // Seven rows of 32 points make 224, the height of the fade added below. The count must match the
  // rows array, and the middle row, "Contacts", has its centre on the fade's clear line at y 212.
  for (int i = 0; i < 7; ++i) {
    auto l = label(rows[i], {20, 100.0 + i * 32, 335, 32}, Font::systemFont(20));
    l->setTextAlignment(TextAlignment::kCenter);
    w->addSubview(l);
  }
  auto fade = make<FadeView>(Rect{20, 100, 335, 224});
  // No background and not opaque, so the rows under the view show through wherever the fade is
  // clear.
  fade->setBackgroundColor(std::nullopt);
  fade->setOpaque(false);
  w->addSubview(fade);
}

// A drawn alert body: top corners rounded, a title, a message and two
// buttons over a dimmed screen.
class AlertBody : public View {
 public:
  using View::View;
  void draw(const Rect& rect) override {
    GraphicsContext* ctx = currentContext();
    ctx->setFillColor(Color::white(0.98));
    // Only the top corners are rounded; the bottom ones stay square.
    ctx->fillPath(Path::roundedRect(rect, kCornerTopLeft | kCornerTopRight, {10, 10}));
    ctx->setFillColor(Color::white(0.8));
    // Hairlines that frame the button row: one half a point high just above the last 44 points,
    // and one half a point wide down the middle. In the 270 by 150 body the first lies at y 105.5
    // to 106, which is where alertBody starts its buttons.
    ctx->fillRect({rect.minX(), rect.maxY() - 44.5, rect.width(), 0.5});
    ctx->fillRect({rect.midX() - 0.25, rect.maxY() - 44, 0.5, 44});
  }
};

void alertBody(Fixture& f) {
  auto w = screenWindow(f);
  w->addSubview(label("Behind the alert", {16, 40, 343, 24}));
  auto dim = make<View>(Rect{0, 0, 375, 667});
  // The alpha is in the colour, and the body is added to the window after this view and not inside
  // it, so the dimming covers the label but not the alert.
  dim->setBackgroundColor(Color::black().withAlpha(0.4));
  w->addSubview(dim);
  auto body = make<AlertBody>(Rect{52, 240, 270, 150});
  w->addSubview(body);
  auto title = label("Sign-in failed", {16, 16, 238, 22}, Font::boldSystemFont(17));
  title->setTextAlignment(TextAlignment::kCenter);
  body->addSubview(title);
  auto message = label("The password is wrong. Two tries are left before the account locks.", {16, 42, 238, 54},
                       Font::systemFont(13));
  message->setNumberOfLines(0);
  message->setLineBreakMode(LineBreakMode::kWordWrap);
  message->setTextAlignment(TextAlignment::kCenter);
  body->addSubview(message);
  for (int i = 0; i < 2; ++i) {
    // Two buttons of 135 fill the body's width of 270, and 106 plus 44 reaches its bottom edge at
    // 150. These figures must change together with the lines in AlertBody::draw.
    auto b = make<Button>(ButtonType::kSystem, Rect{135.0 * i, 106, 135, 44});
    b->setTitle(i == 0 ? "Cancel" : "Retry", kStateNormal);
    b->setTitleColor(kBlue, kStateNormal);
    body->addSubview(b);
  }
}

void navigationBar(Fixture& f) {
  auto w = screenWindow(f);
  auto bar = make<NavigationBar>(Rect{0, 20, 375, NavigationBar::kHeight});
  auto item = std::make_shared<NavigationItem>();
  item->setTitle("Documents");
  // An empty target and an empty handler: the bar items are there to be seen and do nothing.
  item->setLeftBarButtonItem(std::make_shared<BarButtonItem>("Back", std::weak_ptr<void>(), [] {}));
  item->setRightBarButtonItem(std::make_shared<BarButtonItem>("Edit", std::weak_ptr<void>(), [] {}));
  bar->setItems({item});
  w->addSubview(bar);
  auto tinted = make<NavigationBar>(Rect{0, 100, 375, NavigationBar::kHeight});
  tinted->barTintColor = Color::rgba(0.1, 0.3, 0.6, 1);
  tinted->titleTextAttributes.color = Color::white();
  auto item2 = std::make_shared<NavigationItem>();
  item2->setTitle("Settings");
  tinted->setItems({item2});
  w->addSubview(tinted);
}

void tabBar(Fixture& f) {
  auto w = screenWindow(f);
  // The bar is given plain pointers to these items, so they must outlive it; static storage sees
  // to that. Every tab-bar fixture therefore shares the same three items, and building another one
  // writes them again.
  static TabBarItem items[3];
  items[0].title = "Home";
  items[0].image = glyph(Color::black());
  items[1].title = "Files";
  items[1].image = glyph(Color::black());
  items[1].badgeValue = "3";
  items[2].title = "Me";
  items[2].image = glyph(Color::black());
  auto bar = make<TabBar>(Rect{0, 618, 375, TabBar::kHeight});
  bar->setItems({&items[0], &items[1], &items[2]});
  bar->setSelectedIndex(0);
  w->addSubview(bar);
}

void shapes(Fixture& f) {
  auto w = screenWindow(f, Color::white());
  auto host = make<View>(Rect{0, 0, 375, 667});
  host->setBackgroundColor(std::nullopt);
  double x = 30;
  for (double end : {0.25, 0.6, 1.0}) {
    auto ring = std::make_shared<ShapeLayer>();
    ring->frame = {x, 80, 90, 90};
    // A full turn that starts at the top, at minus a quarter turn. All three rings have this same
    // path, and strokeEnd alone decides how much of it is drawn: 0.25 leaves a quarter of the
    // ring. Radius 36 plus half the line width of 8 reaches 40, inside the 45 available.
    ring->path = BezierPath::arc({45, 45}, 36, -std::numbers::pi / 2, 1.5 * std::numbers::pi, true);
    // Without a fill the ring stays hollow.
    ring->fillColor = std::nullopt;
    ring->strokeColor = kBlue;
    ring->lineWidth = 8;
    ring->lineCap = LineCap::kRound;
    ring->strokeEnd = end;
    // The rings are bare layers, not views; host is there to give them a layer to hang on.
    host->layer().addSublayer(ring);
    x += 110;
  }
  auto tri = std::make_shared<ShapeLayer>();
  // The triangle fills its frame exactly, so half of its 3-point line, 1.5 points, falls outside
  // the frame.
  tri->frame = {30, 220, 120, 100};
  tri->path.moveTo({60, 0});
  tri->path.lineTo({120, 100});
  tri->path.lineTo({0, 100});
  tri->path.close();
  tri->fillColor = Color::rgba(0.2, 0.7, 0.3, 1);
  tri->strokeColor = Color::black();
  tri->lineWidth = 3;
  tri->lineJoin = LineJoin::kRound;
  host->layer().addSublayer(tri);
  w->addSubview(host);
}

void twoWindows(Fixture& f) {
  auto app = screenWindow(f, Color::rgba(0.85, 0.9, 1, 1));
  app->addSubview(label("The app window", {16, 40, 343, 24}));
  auto alert = make<Window>();
  alert->setWindowLevel(kWindowLevelAlert);
  // Clear, so the app window shows around the panel.
  alert->setBackgroundColor(Color::clear());
  auto panel = make<View>(Rect{60, 260, 255, 120});
  panel->setBackgroundColor(Color::rgba(1, 0.2, 0.2, 1));
  panel->layer().cornerRadius = 12;
  panel->addSubview(label("Alert window", {16, 48, 223, 24}, Font::boldSystemFont(17)));
  alert->addSubview(panel);
  // Recorded second, so makeFixture only unhides it and the app window is the one made key.
  f.windows.push_back(alert);
}


// Text fields of each border style (text, placeholder, secure, a clear
// button), switches on and off, a segmented control, sliders, progress
// and page dots.
void controls(Fixture& f) {
  auto w = screenWindow(f);
  // Returns the field so that a caller can change it further, as the password and clear-button
  // rows do.
  auto field = [&](BorderStyle border, const std::string& text, const std::string& placeholder, double y) {
    auto t = make<TextField>(Rect{16, y, 343, 34});
    t->setBorderStyle(border);
    t->setText(text);
    t->setPlaceholder(placeholder);
    t->setFont(Font::systemFont(15));
    w->addSubview(t);
    return t;
  };
  field(BorderStyle::kRoundedRect, "gateway.example.org", "Address", 30);
  // The text is empty, so the placeholder is what there is to show.
  field(BorderStyle::kRoundedRect, "", "User name", 72);
  field(BorderStyle::kLine, "secret", "Password", 114)->setSecureTextEntry(true);
  auto clear = field(BorderStyle::kBezel, "Clear me", "", 156);
  clear->setClearButtonMode(TextFieldViewMode::kAlways);
  field(BorderStyle::kNone, "Borderless text", "", 198);
  // Created with no width or height, so the size is left to the switch. The three start 67 points
  // apart and would overlap if it were wider than that.
  auto off = make<Switch>(Rect{16, 246, 0, 0});
  w->addSubview(off);
  auto on = make<Switch>(Rect{83, 246, 0, 0});
  on->setOn(true);
  w->addSubview(on);
  auto tinted = make<Switch>(Rect{150, 246, 0, 0});
  tinted->setOn(true);
  tinted->onTintColor = Color::rgba(1, 0.58, 0, 1);
  w->addSubview(tinted);
  auto seg = make<SegmentedControl>(std::vector<std::string>{"Day", "Week", "Month"});
  seg->setFrame({16, 296, 343, 29});
  seg->setSelectedSegmentIndex(1);
  w->addSubview(seg);
  auto slider = make<Slider>(Rect{16, 340, 343, 31});
  slider->setValue(0.3);
  w->addSubview(slider);
  auto full = make<Slider>(Rect{16, 380, 343, 31});
  // The range is set before the value, because 20 is the top end only once maximumValue is 20.
  full->minimumValue = 10;
  full->maximumValue = 20;
  full->setValue(20);
  full->minimumTrackTintColor = Color::rgba(1, 0.23, 0.19, 1);
  w->addSubview(full);
  auto progress = make<ProgressView>(Rect{16, 430, 343, 2});
  progress->setProgress(0.65);
  w->addSubview(progress);
  auto strip = make<View>(Rect{16, 450, 343, 37});
  strip->setBackgroundColor(Color::white(0.3));
  auto pages = make<PageControl>(Rect{0, 0, 343, 37});
  pages->setNumberOfPages(5);
  pages->setCurrentPage(2);
  strip->addSubview(pages);
  w->addSubview(strip);
  // Lays the controls out now, so the fixture is returned with its parts in place. The loop visits
  // the window's direct subviews; the page control is one level down, inside strip.
  for (auto& v : w->subviews()) v->layoutIfNeeded();
}

// A table's sections from a list of rows; a row is its title, detail and
// accessory.
class FixtureRows : public TableViewDataSource {
 public:
  // An empty detail is meaningful: it selects the cell style without a detail text.
  struct Row {
    std::string title, detail;
    TableViewCellAccessory accessory = TableViewCellAccessory::kNone;
  };
  // A header or footer without a value means that the section has none.
  struct Section {
    std::optional<std::string> header, footer;
    std::vector<Row> rows;
  };
  explicit FixtureRows(std::vector<Section> sections) : sections_(std::move(sections)) {}
  long numberOfSectionsInTableView(TableView&) override { return static_cast<long>(sections_.size()); }
  // The section is not checked here or below; it must be less than the count reported by
  // numberOfSectionsInTableView.
  long numberOfRowsInSection(TableView&, long s) override { return static_cast<long>(sections_[s].rows.size()); }
  // Makes a new cell on every call and reuses none, so no state carries over from another row.
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
    const Row& row = sections_[ip.section].rows[ip.row];
    // "Head office" has the detail "Connected" and becomes kValue1; "Branch" has none and becomes
    // kDefault.
    auto cell = make<TableViewCell>(row.detail.empty() ? TableViewCellStyle::kDefault : TableViewCellStyle::kValue1);
    cell->textLabel()->setText(row.title);
    // Tested because a cell may come without a detail label.
    if (cell->detailTextLabel()) {
      cell->detailTextLabel()->setText(row.detail);
      cell->detailTextLabel()->setTextColor(Color::white(0.56));
    }
    cell->accessoryType = row.accessory;
    return cell;
  }
  std::optional<std::string> titleForHeaderInSection(TableView&, long s) override { return sections_[s].header; }
  std::optional<std::string> titleForFooterInSection(TableView&, long s) override { return sections_[s].footer; }

 private:
  std::vector<Section> sections_;
};

// A plain table with a section title, details, accessories and a selected
// row over a grouped one with two sections, a header and a footer.
void tables(Fixture& f) {
  auto w = screenWindow(f);
  using A = TableViewCellAccessory;
  auto plainRows = std::make_shared<FixtureRows>(std::vector<FixtureRows::Section>{
      {"Servers", std::nullopt,
       {{"Head office", "Connected", A::kDisclosureIndicator},
        {"Branch", "", A::kCheckmark},
        {"Laboratory", "", A::kDetailDisclosureButton},
        {"Warehouse with a very long name that does not fit", "", A::kNone}}}});
  auto plain = make<TableView>(Rect{0, 20, 375, 230}, TableViewStyle::kPlain);
  plain->setBackgroundColor(Color::white());
  plain->setDataSource(plainRows);
  w->addSubview(plain);
  plain->layoutIfNeeded();
  // Selected after the layout, so the table already has its rows. Section 0, row 1 is "Branch",
  // the row with the checkmark.
  plain->selectRowAtIndexPath(IndexPath{0, 1}, false, TableViewScrollPosition::kNone);
  auto groupedRows = std::make_shared<FixtureRows>(std::vector<FixtureRows::Section>{
      {"Account", std::nullopt, {{"User", "alice", A::kNone}, {"Domain", "corp", A::kNone}}},
      {std::nullopt, "Signing out removes the workspace's data.", {{"Sign out", "", A::kNone}}}});
  auto grouped = make<TableView>(Rect{0, 250, 375, 417}, TableViewStyle::kGrouped);
  grouped->setDataSource(groupedRows);
  w->addSubview(grouped);
  grouped->layoutIfNeeded();
  // The fixture holds both row sources, so they stay valid for as long as the tables may ask them
  // for rows.
  f.keep.push_back(plainRows);
  f.keep.push_back(groupedRows);
}

// A plain table in editing with a section index: rows with the delete
// circle (one with its Delete button shown), an insert circle, a row that
// cannot be edited, and the first section's header pinned over its rows.
class EditingRows : public TableViewDataSource, public TableViewDelegate {
 public:
  long numberOfSectionsInTableView(TableView&) override { return 3; }
  // The sections have 4, 6 and 8 rows, enough to run past the bottom of the table's frame.
  long numberOfRowsInSection(TableView&, long s) override { return 4 + 2 * s; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) override {
    static const char* names[] = {"Gateway", "Device", "User"};
    auto cell = make<TableViewCell>(TableViewCellStyle::kDefault);
    // Rows are numbered from one in the text: row 1 of section 0 reads "Gateway 2". The names
    // array has exactly as many entries as there are sections, and so has titles below.
    cell->textLabel()->setText(std::string(names[ip.section]) + " " + std::to_string(ip.row + 1));
    cell->accessoryType = TableViewCellAccessory::kDisclosureIndicator;
    return cell;
  }
  std::optional<std::string> titleForHeaderInSection(TableView&, long s) override {
    static const char* titles[] = {"Gateways", "Devices", "Users"};
    return titles[s];
  }
  // Four index letters for three sections; "#" matches no section title.
  std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override { return {"G", "D", "U", "#"}; }
  // Only "Gateway 4", section 0 row 3, cannot be edited.
  bool canEditRowAtIndexPath(TableView&, IndexPath ip) override { return ip != IndexPath{0, 3}; }
  // "Gateway 3" gets the insert circle and other rows the delete style. "Gateway 4" gets that
  // answer too if asked, so it is canEditRowAtIndexPath that exempts it.
  TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView&, IndexPath ip) override {
    return ip == IndexPath{0, 2} ? TableViewCellEditingStyle::kInsert : TableViewCellEditingStyle::kDelete;
  }
};

void tableEditing(Fixture& f) {
  auto w = screenWindow(f, Color::white());
  auto rows = std::make_shared<EditingRows>();
  auto table = make<TableView>(Rect{0, 20, 375, 647}, TableViewStyle::kPlain);
  // One object serves as data source and delegate: the rows and titles come from the first role,
  // the editing style from the second.
  table->setDataSource(rows);
  table->setDelegate(rows);
  table->setEditing(true, false);
  w->addSubview(table);
  // Scrolled by 10 points before the layout, so that the first header has to stay pinned while its
  // rows move up beneath it.
  table->setContentOffset({0, 10});
  table->layoutIfNeeded();
  // Asked for after the layout, when the visible cells exist; the test covers a row that has no
  // cell.
  if (auto cell = table->cellForRowAtIndexPath({0, 1})) {
    // Sends the event that a finger lifted from the delete circle would send, which brings up the
    // Delete button on "Gateway 2".
    cell->editingControl()->sendActionsForControlEvents(kTouchUpInside);
    // The tap came after the table's layout, so the cell is laid out again to put its button in
    // place.
    cell->layoutIfNeeded();
  }
  f.keep.push_back(rows);
}

// The app window behind a sheet, shown first so the sheet's window comes
// above it and stays key.
std::shared_ptr<Window> behindSheet(Fixture& f, const std::string& text) {
  auto w = screenWindow(f, Color::rgba(0.85, 0.9, 1, 1));
  w->addSubview(label(text, {16, 40, 343, 24}));
  // Being visible already, this window is skipped by the loop in makeFixture. If it were still
  // hidden there, it would be made key after the sheet was shown and take that state from the
  // sheet's window.
  w->makeKeyAndVisible();
  return w;
}

// A login alert with its two fields, the first focused, so the keyboard
// shows under it.
void alert(Fixture& f) {
  behindSheet(f, "Behind the alert");
  auto a = make<AlertView>("Sign in", "Enter the user name and password of your workspace account.",
                           std::weak_ptr<AlertViewDelegate>{}, std::optional<std::string>{"Cancel"},
                           std::vector<std::string>{"Sign in"});
  // The style comes first because it is what gives the alert its text fields; textFieldAtIndex(0)
  // is used right after it.
  a->setAlertViewStyle(AlertViewStyle::kLoginAndPasswordInput);
  a->textFieldAtIndex(0)->setText("alice");
  a->show();
  // The builder adds no window of the alert's to f.windows; holding the alert here is what ties it
  // to the fixture.
  f.keep.push_back(a);
}

// A phone's action sheet: title, destructive and other buttons, cancel.
void actionSheet(Fixture& f) {
  behindSheet(f, "Behind the sheet");
  auto s = make<ActionSheet>("Remove the workspace's data?", std::weak_ptr<ActionSheetDelegate>{},
                             std::optional<std::string>{"Cancel"}, std::optional<std::string>{"Remove"},
                             std::vector<std::string>{"Export first"});
  s->showInView(nullptr);
  f.keep.push_back(s);
}

// A popover pointing down at a button-sized source, holding a label.
void popover(Fixture& f) {
  auto w = behindSheet(f, "Behind the popover");
  auto source = make<View>(Rect{150, 560, 75, 30});
  source->setBackgroundColor(kBlue);
  w->addSubview(source);
  auto content = std::make_shared<ViewController>();
  auto view = make<View>(Rect{0, 0, 240, 120});
  view->addSubview(label("Popover content", {16, 16, 208, 24}, Font::boldSystemFont(17)));
  content->setView(view);
  // Must be owned by a shared_ptr, since the class derives from enable_shared_from_this. The entry
  // put in f.keep below deletes nothing itself: its deleter holds a copy of pc, dismisses the
  // popover, and only then lets that copy go, so the controller is still alive during the
  // dismissal.
  auto pc = std::make_shared<PopoverController>(content);
  pc->setPopoverContentSize({240, 120});
  // The rectangle is in the source view's own coordinates, so the source must already be in the
  // shown window for its place on screen to be known. Only the down arrow is permitted, which puts
  // the popover above the source.
  pc->presentPopoverFromRect(source->bounds(), source.get(), kPopoverArrowDown, false);
  // Taken down before its controller goes (releasing a shown one is misuse).
  f.keep.push_back(std::shared_ptr<void>(pc.get(), [pc](void*) { pc->dismissPopoverAnimated(false); }));
}

// A plain function pointer and a literal name, so that the table can be constexpr.
struct Entry {
  const char* name;
  void (*build)(Fixture&);
};

// A new builder can be reached once it is listed here. Names should be unique, as makeFixture
// stops at the first match.
constexpr Entry kFixtures[] = {
    {"labels", labels},        {"labels-cjk", labelsCjk}, {"buttons", buttons},
    {"corners", corners},      {"icon-mask", iconMask},   {"gradient-fade", gradientFade},
    {"alert-body", alertBody}, {"navigation-bar", navigationBar}, {"tab-bar", tabBar},
    {"shapes", shapes},        {"two-windows", twoWindows}, {"controls", controls},
    {"tables", tables}, {"table-editing", tableEditing}, {"alert", alert}, {"action-sheet", actionSheet}, {"popover", popover},
};

}  // namespace

std::vector<std::string> fixtureNames() {
  std::vector<std::string> out;
  for (const auto& e : kFixtures) out.emplace_back(e.name);
  return out;
}

// Builds the screen afresh on each call. The name must match exactly, including case; an unknown
// one gives no value and builds nothing.
std::optional<Fixture> makeFixture(const std::string& name) {
  for (const auto& e : kFixtures) {
    if (name != e.name) continue;
    Fixture f;
    f.name = name;
    e.build(f);
    // The later windows are shown last (the alert's above the app's by level).
    for (std::size_t i = 0; i < f.windows.size(); ++i) {
      if (!f.windows[i]->isHidden()) continue;  // shown by the screen itself
      // Only the first window becomes key. In "two-windows" that is the app window, while the
      // alert window is shown above it without taking key.
      if (i == 0) f.windows[i]->makeKeyAndVisible();
      else f.windows[i]->setHidden(false);
    }
    return f;
  }
  return std::nullopt;
}

}  // namespace orv::platform::ui::render
