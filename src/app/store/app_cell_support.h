// What the store's app row and the detail header share: the binding of
// their lines and button, the install-state mapping onto a record state, the icon decision on the global queue, the
// launch of an installed app and the usage events of their taps.
//
// Owner: main, except where a function says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/store/app_list_model.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"

namespace orv::app {

namespace ui = platform::ui;

// Whether the gateway policy enables MDM.
bool storeMdmEnabled();

// A field for a label: its text form, the empty text when missing.
std::string storeLabelText(const platform::Value& value);
// The grey of the rows' version and size lines.
inline const ui::Color kStoreLineGrey = ui::Color::white(0.5);

// The name a usage event gives: `appName`, else `oriappName` when the
// former is empty.
std::string appDisplayName(const AppListModel& model);

// One usage event of the store's category.
void trackStoreEvent(const char* action, const std::string& label);

// The picture of the file at `path`: the engine's encrypted store first,
// then a plain file. Any thread.
std::shared_ptr<ui::Image> storePictureAt(const std::string& path);
std::string storeLastPathComponent(const std::string& path);

// Decoded icon pictures by the file they came from. A picture is read and
// decoded again only when its file changed (device, inode, size and
// modification and change times of the store's file on disk and of the
// plain file at the path), so a row bound again to an app whose icon it
// decoded before does not decode it again. Bounded in pictures and in
// decoded pixel bytes; the least recently used go first, and a picture
// larger than the byte bound is not kept. Pipes and other files that are
// not regular are never kept. Any thread.
class StorePictureCache {
 public:
  struct Bound {
    std::size_t pictures = 64;
    std::size_t bytes = 16u << 20;
  };
  explicit StorePictureCache(Bound bound);
  StorePictureCache() : StorePictureCache(Bound{}) {}
  ~StorePictureCache();
  StorePictureCache(const StorePictureCache&) = delete;
  StorePictureCache& operator=(const StorePictureCache&) = delete;

  // The runtime's one, which the rows and the detail header share.
  static std::shared_ptr<StorePictureCache> shared();

  struct Found {
    // The store or the plain file system has a file by that name.
    bool exists = false;
    // Null when neither's bytes decode.
    std::shared_ptr<ui::Image> picture;
  };
  // The picture of the file at `path`: the engine's encrypted store first,
  // then a plain file.
  Found pictureAt(const std::string& path);

  std::size_t pictures() const;
  // Decoded pixel bytes held (four a pixel).
  std::size_t bytes() const;
  void clear();

 private:
  struct State;
  const Bound bound_;
  std::unique_ptr<State> state_;
};

// What the row asks of the icon decision.
struct AppIconRequest {
  AppListModelPtr model;
  bool mustUninstall = false;  // "violationApp.png"
  bool preferGateway = false;  // the gateway's icon path when it has one
};
// Decides the icon on the global queue and hands the picture to `apply` on
// main with the record it was decided for (the caller drops it when it
// shows another record by then). The picture comes through the runtime's
// StorePictureCache. A missing file below three counted replies shows
// "appIcon.png" first and asks the manager for the file.
void chooseAppIcon(AppIconRequest request,
                   std::function<void(const AppListModelPtr& decidedFor, std::shared_ptr<ui::Image>)> apply);

// The labels a row or the detail header binds; `sizeUnit` follows the
// size ("MB" on the row, " MB" on the header).
struct AppCellLines {
  ui::Label& name;
  ui::Label& version;
  ui::Label& size;
  const char* sizeUnit;
};
// Sets the lines for `model`: the name line to `name`; a store-id app's
// version line says it comes from the app store (the size line keeps what
// it had); else the current version and the size. Returns the manager's
// install-state code of the app (0 for none).
std::int32_t bindAppCellLines(const AppListModel& model, const AppCellLines& lines, const std::string& name);
// The lines, then the button: from the manager's install-state code when
// it has one other than 11, else from the record's state.
template <class Cell>
void bindAppCell(Cell& cell, const AppListModel& model, const AppCellLines& lines, const std::string& name) {
  const std::int32_t code = bindAppCellLines(model, lines, name);
  if (code != 0 && code != 11) {
    cell.updateOperationTitileByInstallState(code);
  } else {
    cell.updateOperationTitileByState(model.state());
  }
}

// The record state an install-state code stands for: 1 "ready", 2
// "installing", 4 "installed", the `ownState` codes the record's own state;
// none: nothing changes.
std::optional<platform::Value> stateForInstallCode(const AppListModel& model, std::int32_t code,
                                                   std::initializer_list<std::int32_t> ownState);

// "<scheme>://" when the system opens it: the usage event (`action`,
// `label` with the action and display name in place of the two "%@"), then
// "mdm/mdm_RunApp" with {path, serviceType "0"}, its reply ignored. Whether
// it went out.
bool launchInstalledApp(const AppListModel& model, const char* action, const char* labelFormat);

// The label format with its two "%@" filled in order.
std::string storeLabel(const char* format, const std::string& first, const std::string& second);

// The delegate operations of the row and the header, for their delegates'
// answersOperation.
enum class AppCellOperation {
  kWillInstall,
  kInstallReady,
  kInstallResponseWithResult,
  kInstallWithResult,
  kUnInstallReady,
  kUnInstallResponseWithResult,
  kUnInstallWithResult,
};

// The delegate's method for an install-state code, sent only when the
// delegate answers it: 1 ready, 2/3 the request accepted or refused, 4/5
// installed or failed, 6 uninstall ready, 7/8 and 9/10 the same for the
// uninstall.
template <class Delegate, class Cell>
void tellCellDelegate(Delegate& d, Cell& cell, std::int32_t code) {
  auto send = [&](AppCellOperation op, auto&& call) {
    if (d.answersOperation(op)) call();
  };
  switch (code) {
    case 1:
      send(AppCellOperation::kInstallReady, [&] { d.appCellInstallReady(cell); });
      break;
    case 2:
    case 3:
      send(AppCellOperation::kInstallResponseWithResult, [&] { d.appCellInstallResponseWithResult(cell, code == 2); });
      break;
    case 4:
    case 5:
      send(AppCellOperation::kInstallWithResult, [&] { d.appCellInstallWithResult(cell, code == 4); });
      break;
    case 6:
      send(AppCellOperation::kUnInstallReady, [&] { d.appCellUnInstallReady(cell); });
      break;
    case 7:
    case 8:
      send(AppCellOperation::kUnInstallResponseWithResult,
           [&] { d.appCellUnInstallResponseWithResult(cell, code == 7); });
      break;
    case 9:
    case 10:
      send(AppCellOperation::kUnInstallWithResult, [&] { d.appCellUnInstallWithResult(cell, code == 9); });
      break;
    default:
      break;
  }
}

}  // namespace orv::app
