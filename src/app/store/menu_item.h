// One icon of the workspace grid: a rounded picture with its name below, a
// badge with a count, a dark veil while its app installs and a short dark
// cover when pressed; it carries what the workspace needs to launch the
// entry and to match it with the store.
//
// Icons are made by the factories (a view needs its shared owner before it
// builds its subviews) at the icon size of the device kind, whatever frame
// is given. The picture loads on the global queue: file, else the bundle
// resource named by the last path component, else the default "appIcon"
// (asked of the store first for an app of the store, type 0). A load
// started while a configuration runs waits for its end, so it decides with
// the configured type; a result applies only while the picture path is
// still the one its load was started for.
//
// Owner: main (the load's background part touches no view).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/store/app_list_model.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"
#include "platform/value.h"

namespace orv::app {

namespace ui = platform::ui;

class MenuItem : public ui::View, public ui::GestureRecognizerDelegate {
 public:
  using Value = platform::Value;
  using Handler = std::function<void()>;

  // Use the factories; the view is built by UIInit once it is shared.
  MenuItem();
  ~MenuItem() override;

  static std::shared_ptr<MenuItem> init();
  // The frame is not used: an icon is always getSelfFrame.
  static std::shared_ptr<MenuItem> initWithFrame(const ui::Rect& frame);
  // A workspace item dictionary, or a store record carried in a value
  // (appRecordValue); anything else leaves the icon unconfigured.
  static std::shared_ptr<MenuItem> initWithData(const Value& data);
  static std::shared_ptr<MenuItem> initWithName(const Value& name, const Value& icon);
  static std::shared_ptr<MenuItem> getModelByData(const Value& data) { return initWithData(data); }
  static ui::Size getItemSize();
  static ui::Rect getSelfFrame();

  void UIInit();
  void conifgDataByDict(const Value& dict);
  void configDataByAppListModel(const AppListModelPtr& model);

  void setInstalling(bool installing);
  bool isInstalling() const { return installing_; }
  const Value& name() const { return name_; }
  void setName(const Value& name);
  const Value& icon() const { return icon_; }
  void setIcon(const Value& icon);
  // A web app's icon: reads its picture again when the last load found none
  // (the core may have fetched it since); a shown picture stays.
  void reloadMissingPicture();
  std::int32_t hintMsg() const { return hintMsg_; }
  void setHintMsg(std::int32_t count);
  std::int32_t unReadNum() const { return unReadNum_; }
  void setUnReadNum(std::int32_t count);

  // Touches.
  void appClicked();
  void appClickedAfterDelay();
  void longClicked(ui::GestureRecognizer& recognizer);

  // Plain fields.
  const Value& packageName() const { return packageName_; }
  void setPackageName(const Value& v) { packageName_ = v; }
  const Value& path() const { return path_; }
  void setPath(const Value& v) { path_ = v; }
  std::int32_t flag() const { return flag_; }
  void setFlag(std::int32_t v) { flag_ = v; }
  std::int32_t type() const { return type_; }
  void setType(std::int32_t v) { type_ = v; }
  std::int32_t sort() const { return sort_; }
  void setSort(std::int32_t v) { sort_ = v; }
  std::int32_t opentype() const { return opentype_; }
  void setOpentype(std::int32_t v) { opentype_ = v; }
  std::int32_t ssoEnable() const { return ssoEnable_; }
  void setSsoEnable(std::int32_t v) { ssoEnable_ = v; }
  const Handler& didWhenTaped() const { return didWhenTaped_; }
  void setDidWhenTaped(Handler h) { didWhenTaped_ = std::move(h); }
  const Handler& didWhenLongClicked() const { return didWhenLongClicked_; }
  void setDidWhenLongClicked(Handler h) { didWhenLongClicked_ = std::move(h); }
  const Value& serviceType() const { return serviceType_; }
  void setServiceType(const Value& v) { serviceType_ = v; }

  // The subviews.
  const std::shared_ptr<ui::Control>& iconBgV() const { return iconBgV_; }
  const std::shared_ptr<ui::ImageView>& appIcon() const { return appIcon_; }
  const std::shared_ptr<ui::Label>& titleLab() const { return titleLab_; }
  const std::shared_ptr<ui::Label>& badgeLab() const { return badgeLab_; }
  const std::shared_ptr<ui::View>& coverView() const { return coverView_; }
  const std::shared_ptr<ui::LongPressGestureRecognizer>& longPress() const { return longPress_; }

 private:
  // Shows one count on the badge (hidden at or below 0).
  void showBadge(std::int32_t count);
  // Holds a load until the configuration ends, then starts the one due.
  void beginConfiguration();
  void endConfiguration();
  void startLoading();
  // On main: the load `generation` found `image` (null: the default).
  void applyPicture(std::uint64_t generation, std::shared_ptr<ui::Image> image);

  std::shared_ptr<ui::Control> iconBgV_;
  std::shared_ptr<ui::ImageView> appIcon_;
  std::shared_ptr<ui::Label> titleLab_;
  std::shared_ptr<ui::Label> badgeLab_;
  std::shared_ptr<ui::View> coverView_;
  std::shared_ptr<ui::LongPressGestureRecognizer> longPress_;
  bool installing_ = false;
  Value name_;
  Value icon_;
  std::int32_t hintMsg_ = 0;
  Value packageName_;
  Value path_;
  std::int32_t flag_ = 0;
  std::int32_t type_ = 0;
  std::int32_t unReadNum_ = 0;
  std::int32_t sort_ = 0;
  std::int32_t opentype_ = 0;
  std::int32_t ssoEnable_ = 0;
  Handler didWhenTaped_;
  Handler didWhenLongClicked_;
  Value serviceType_;

  bool configuring_ = false;
  bool loadDue_ = false;
  std::uint64_t loadGeneration_ = 0;
  bool pictureFound_ = false;  // the last load found the icon's picture
};

}  // namespace orv::app
