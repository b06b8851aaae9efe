/*
 * Builds one workspace icon, fills it from a dictionary or a store record, and loads its picture
 * off the main queue. The factories run UIInit before any setter, since the setters write straight
 * to the subviews. setIcon starts a load or leaves it to endConfiguration; startLoading does the
 * background search and hands what it finds to applyPicture on main. loadGeneration_ ties the two
 * ends together: it grows with each new picture request, and a result with an older number is
 * dropped. Taps go through a delayed call, long presses straight to their handler.
 */
#include "app/store/menu_item.h"

#include <string>
#include <vector>

#include "app/kit/idiom.h"
#include "app/shell/config.h"
#include "app/shell/hook_log.h"
#include "app/shell/ios_support.h"
#include "app/store/app_cell_support.h"
#include "app/store/app_store_manager.h"
#include "app/store/menu_geometry.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/ui/image.h"

namespace orv::app {
namespace {

ui::Rect toRect(const MenuRect& r) { return {r.x, r.y, r.width, r.height}; }

// Fields may come as text or as numbers: text is parsed, anything else goes through asInt, and
// both are narrowed to 32 bits.
std::int32_t intOf(const platform::Value& v) {
  if (v.type() == platform::Value::Type::kString)
    return static_cast<std::int32_t>(platform::integerValue(v.asString()));
  return static_cast<std::int32_t>(v.asInt());
}

bool boolOf(const platform::Value& v) {
  return v.type() == platform::Value::Type::kString ? platform::boolValue(v.asString()) : v.asBool();
}

const ui::Color kBadgeOrange = ui::Color::rgba(250 / 255.0, 133 / 255.0, 20 / 255.0, 1);

}  // namespace

MenuItem::MenuItem() : ui::View(getSelfFrame()) {}

// Drops a tap still waiting in postAfter, which was queued with this item as its owner.
MenuItem::~MenuItem() { platform::MainQueue::shared().cancelAll(this); }

std::shared_ptr<MenuItem> MenuItem::init() {
  auto item = ui::make<MenuItem>();
  // UIInit calls self(), so it can run only after make has given the item its shared owner, not in
  // the constructor.
  item->UIInit();
  return item;
}

std::shared_ptr<MenuItem> MenuItem::initWithFrame(const ui::Rect&) { return init(); }

std::shared_ptr<MenuItem> MenuItem::initWithData(const Value& data) {
  auto item = init();
  if (data.type() == Value::Type::kDict) {
    item->conifgDataByDict(data);
  } else if (AppListModelPtr model = appRecordOf(data)) {
    item->configDataByAppListModel(model);
  }
  return item;
}

std::shared_ptr<MenuItem> MenuItem::initWithName(const Value& name, const Value& icon) {
  auto item = init();
  item->setName(name);
  // No configuration is open here, so the load starts at once with type_ still 0 and may ask the
  // store.
  item->setIcon(icon);
  return item;
}

ui::Size MenuItem::getItemSize() {
  const MenuSize s = menuItemSize(isPad());
  return {s.width, s.height};
}

ui::Rect MenuItem::getSelfFrame() {
  const ui::Size s = getItemSize();
  return {0, 0, s.width, s.height};
}

void MenuItem::UIInit() {
  const bool pad = isPad();
  const MenuItemFrames f = menuItemFrames(bounds().width(), pad);
  setAutoresizesSubviews(false);
  setBackgroundColor(ui::Color::clear());

  iconBgV_ = ui::make<ui::Control>();
  iconBgV_->setIdentifier("MenuItem.iconBgV");
  addSubview(iconBgV_);
  appIcon_ = ui::make<ui::ImageView>(ui::Rect{});
  appIcon_->setIdentifier("MenuItem.appIcon");
  appIcon_->setUserInteractionEnabled(false);
  addSubview(appIcon_);
  titleLab_ = ui::make<ui::Label>();
  titleLab_->setIdentifier("MenuItem.titleLab");
  titleLab_->setBackgroundColor(ui::Color::clear());
  titleLab_->setFont(ui::Font::systemFont(f.nameFont));
  titleLab_->setTextAlignment(ui::TextAlignment::kCenter);
  titleLab_->setTextColor(ui::Color::black());
  titleLab_->setUserInteractionEnabled(false);
  addSubview(titleLab_);
  badgeLab_ = ui::make<ui::Label>();
  badgeLab_->setIdentifier("MenuItem.badgeLab");
  badgeLab_->setBackgroundColor(kBadgeOrange);
  badgeLab_->setFont(ui::Font::boldSystemFont(f.badgeFont));
  badgeLab_->setTextAlignment(ui::TextAlignment::kCenter);
  badgeLab_->setTextColor(ui::Color::white());
  badgeLab_->setUserInteractionEnabled(false);
  badgeLab_->setClipsToBounds(true);
  badgeLab_->setHidden(true);
  addSubview(badgeLab_);
  coverView_ = ui::make<ui::View>();
  coverView_->setIdentifier("MenuItem.coverView");
  coverView_->setBackgroundColor(ui::Color::clear());
  addSubview(coverView_);

  // The item owns the control and the recognizer, and they own these callbacks; a strong capture
  // would form a cycle and the item would never be freed.
  std::weak_ptr<MenuItem> weak = std::static_pointer_cast<MenuItem>(self());
  iconBgV_->addTarget(
      weak,
      [weak](ui::Control&, const ui::Event*) {
        if (auto item = weak.lock()) item->appClicked();
      },
      ui::kTouchUpInside);
  longPress_ = std::make_shared<ui::LongPressGestureRecognizer>();
  longPress_->minimumPressDuration = 0.5;
  longPress_->addTarget(weak, [weak](ui::GestureRecognizer& g) {
    if (auto item = weak.lock()) item->longClicked(g);
  });
  // The aliasing constructor gives a pointer to the delegate base that shares the item's existing
  // owner count. A plain shared_ptr made from this would be a second owner and delete the item
  // twice.
  longPress_->setDelegate(std::shared_ptr<ui::GestureRecognizerDelegate>(weak.lock(), this));
  iconBgV_->addGestureRecognizer(longPress_);
  // The cover was added last over the same square, so the control is raised above it again. The
  // installing veil is the control's background and therefore lies over the picture.
  bringSubviewToFront(iconBgV_);

  iconBgV_->setFrame(toRect(f.picture));
  appIcon_->setFrame(toRect(f.picture));
  appIcon_->setContentMode(ui::ContentMode::kScaleAspectFill);
  appIcon_->setClipsToBounds(true);
  appIcon_->layer().cornerRadius = 10;
  coverView_->setFrame(toRect(f.picture));
  coverView_->setClipsToBounds(true);
  coverView_->layer().cornerRadius = f.coverRadius;
  if (pad) coverView_->setContentMode(ui::ContentMode::kScaleAspectFill);
  titleLab_->setFrame(toRect(f.name));
  titleLab_->setTintColor(shell::IOSSupport::config().colorByKey("workSpaceLabelTitle"));
  badgeLab_->setFrame(toRect(f.badge));
  // Half the height rounds the ends fully: 18 high on a phone gives a radius of 9.
  badgeLab_->layer().cornerRadius = f.badge.height / 2;
}

void MenuItem::setInstalling(bool installing) {
  if (installing == installing_) return;
  installing_ = installing;
  iconBgV_->setBackgroundColor(installing ? ui::Color::white(0, 0.3) : ui::Color::clear());
}

void MenuItem::setName(const Value& name) {
  if (name.isSameObject(name_)) return;
  name_ = name;
  // A name that is not text shows as an empty title, while name_ keeps the value as given.
  titleLab_->setText(name.type() == Value::Type::kString ? name.asString() : std::string());
}

void MenuItem::setIcon(const Value& icon) {
  if (icon.isSameObject(icon_) || (icon.isNull() && icon_.isNull())) return;
  icon_ = icon;
  // Whatever an earlier load finds is no longer this icon's picture.
  ++loadGeneration_;
  if (configuring_) {
    loadDue_ = true;
    return;
  }
  startLoading();
}

void MenuItem::reloadMissingPicture() {
  // A store app's picture is fetched by its own load; a web app's comes
  // from the core.
  if (pictureFound_ || icon_.isNull() || type_ == 0) return;
  // A load still under way becomes outdated too, so its late result cannot replace that of the new
  // one.
  ++loadGeneration_;
  if (configuring_) {
    loadDue_ = true;
    return;
  }
  startLoading();
}

void MenuItem::setHintMsg(std::int32_t count) {
  hintMsg_ = count;
  showBadge(count);
}

void MenuItem::setUnReadNum(std::int32_t count) {
  unReadNum_ = count;
  ORV_NATIVE_LOG(1, "badge of %s: first count %d, second count %d", appFieldText(name_).c_str(), hintMsg_, unReadNum_);
  // A positive first count wins the badge: with hintMsg_ 3, an unread count of 8 is stored but the
  // badge still says 3.
  if (hintMsg_ > 0) return;
  showBadge(count);
}

void MenuItem::showBadge(std::int32_t count) {
  const auto text = menuBadgeText(count);
  badgeLab_->setHidden(!text);
  if (text) badgeLab_->setText(*text);
}

void MenuItem::beginConfiguration() { configuring_ = true; }

void MenuItem::endConfiguration() {
  // Both flags are cleared before the load starts. However often the icon changed in between, at
  // most one load follows, for the last value.
  configuring_ = false;
  if (loadDue_) {
    loadDue_ = false;
    startLoading();
  }
}

void MenuItem::conifgDataByDict(const Value& dict) {
  beginConfiguration();
  // The icon is set before type_ is read below; without the open configuration the load would take
  // the type of the previous entry and could wrongly ask the store, or fail to.
  setIcon(dict["icon"]);
  setName(dict["name"]);
  path_ = dict["path"];
  opentype_ = intOf(dict["opentype"]);
  flag_ = intOf(dict["flag"]);
  type_ = intOf(dict["type"]);
  ssoEnable_ = intOf(dict["ssoEnable"]);
  setInstalling(false);
  serviceType_ = Value("0");
  // A missing package name keeps the earlier one, unlike the other fields, which are overwritten.
  if (!dict["packageName"].isNull()) packageName_ = dict["packageName"];
  endConfiguration();
}

void MenuItem::configDataByAppListModel(const AppListModelPtr& model) {
  if (!model) return;
  beginConfiguration();
  Value picture = model->gatewayIconURL();
  // The record's own icon is used only when the gateway one is null; an empty text does not fall
  // back.
  if (picture.isNull()) picture = model->iconURL();
  flag_ = 2;
  setIcon(picture);
  setName(model->appName());
  path_ = model->cfbundleurlschemes();
  setInstalling(model->installing());
  type_ = 0;
  ssoEnable_ = 0;
  serviceType_ = Value("0");
  if (Value identifier = model->identifier(); !identifier.isNull()) packageName_ = identifier;
  endConfiguration();
}

void MenuItem::startLoading() {
  // Taken by value on main, so the result can later be compared with the number then current.
  const std::uint64_t generation = loadGeneration_;
  if (icon_.isNull()) {
    // No path to read or to fetch: the picture goes with it.
    appIcon_->setImage(nullptr);
    return;
  }
  const std::string path = appFieldText(icon_);
  const std::int32_t type = type_;
  std::weak_ptr<MenuItem> weak = std::static_pointer_cast<MenuItem>(self());
  // What the work needs of this runtime is taken here on main: the work may
  // still run while the runtime ends, when another may be installed.
  auto& main = platform::MainQueue::shared();
  const std::string bundlePath = platform::Bundle::main().bundlePath();
  std::weak_ptr<AppStoreManager> store;
  // For any other type the pointer stays empty, so the lock below fails and the search ends with
  // the default picture.
  if (type == 0) store = AppStoreManager::sharedManager().weak_from_this();
  platform::BackgroundQueue::global().dispatch([weak, path, type, generation, &main, bundlePath, store] {
    auto show = [&main, weak, generation](std::shared_ptr<ui::Image> image) {
      // Views are touched on main only, and the weak pointer lets an item removed meanwhile be
      // freed without waiting for its load.
      main.post([weak, generation, image] {
        if (auto item = weak.lock()) item->applyPicture(generation, image);
      });
    };
    const std::string name = storeLastPathComponent(path);
    std::shared_ptr<ui::Image> image = storePictureAt(path);
    // A path without a last component has no resource name to look up in the bundle.
    if (!image && !name.empty()) {
      const auto bundle = platform::Bundle::atPath(bundlePath);
      if (auto resource = bundle ? bundle->pathForResource(name, "") : std::nullopt) {
        image = ui::Image::fromFile(*resource);
      }
    }
    if (image) {
      show(image);
      return;
    }
    // The default goes out before the fetch, so no reply can come first.
    show(nullptr);
    const auto manager = store.lock();
    if (!manager) return;
    manager->getAppIconByInfo(Value::dict({{"imageName", name}, {"imagePath", path}}),
                              [weak, generation, path](const Value& reply) {
                                if (!boolOf(reply["ret"])) return;
                                auto item = weak.lock();
                                if (!item) return;
                                // The reply carries only success: the picture is read again from
                                // the same path. If the reply or the read fails, the default
                                // already shown stays.
                                if (auto fetched = storePictureAt(path)) item->applyPicture(generation, fetched);
                              });
  });
}

void MenuItem::applyPicture(std::uint64_t generation, std::shared_ptr<ui::Image> image) {
  // If icon A was requested as load 1 and icon B as load 2, a late result of load 1 ends here and
  // B's picture is not overwritten.
  if (generation != loadGeneration_) return;
  // Set before the default is put in, so showing "appIcon" still counts as not found and
  // reloadMissingPicture may try again.
  pictureFound_ = image != nullptr;
  appIcon_->setImage(image ? std::move(image) : ui::Image::named("appIcon"));
}

void MenuItem::appClicked() {
  coverView_->setBackgroundColor(ui::Color::black());
  coverView_->setAlpha(0.2);
  std::weak_ptr<MenuItem> weak = std::static_pointer_cast<MenuItem>(self());
  // The handler runs from a later main queue task, not inside the touch, so the dark cover is set
  // before it starts. The task's lock keeps the item alive while the handler runs, even if the
  // handler removes it from the grid.
  platform::MainQueue::shared().postAfter(
      100,
      [weak] {
        if (auto item = weak.lock()) item->appClickedAfterDelay();
      },
      this);
}

void MenuItem::appClickedAfterDelay() {
  if (!didWhenTaped_) return;
  // A copy: the handler may replace itself.
  Handler handler = didWhenTaped_;
  handler();
  // Cleared only after the handler returns, so the cover stays for as long as the handler takes.
  coverView_->setBackgroundColor(ui::Color::clear());
  coverView_->setAlpha(1);
}

void MenuItem::longClicked(ui::GestureRecognizer& recognizer) {
  if (recognizer.state() == ui::GestureState::kBegan) {
    // The handler runs once the press has been recognised, after 0.5 seconds, and not on release.
    // It is copied first for the same reason as the tap handler.
    if (didWhenLongClicked_) {
      Handler handler = didWhenLongClicked_;
      handler();
    }
    coverView_->setBackgroundColor(ui::Color::black());
    coverView_->setAlpha(0.2);
  } else if (recognizer.state() == ui::GestureState::kEnded) {
    coverView_->setBackgroundColor(ui::Color::clear());
    coverView_->setAlpha(1);
  }
}

}  // namespace orv::app
