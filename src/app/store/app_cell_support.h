// What the store's app row and the detail header share: the install-state
// mapping onto a record state, the icon decision on the global queue, the
// launch of an installed app and the usage events of their taps.
//
// Owner: main, except where a function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/store/app_list_model.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

namespace orv::app {

namespace ui = platform::ui;

// Whether the gateway policy enables MDM.
bool storeMdmEnabled();

// The text of a message key.
std::string storeText(const char* key);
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

// What the row asks of the icon decision.
struct AppIconRequest {
  AppListModelPtr model;
  bool mustUninstall = false;  // "violationApp.png"
  bool preferGateway = false;  // the gateway's icon path when it has one
};
// Decides the icon on the global queue and hands the picture to `apply` on
// main with the record it was decided for (the caller drops it when it
// shows another record by then). A missing file below three counted
// replies shows "appIcon.png" first and asks the manager for the file.
void chooseAppIcon(AppIconRequest request,
                   std::function<void(const AppListModelPtr& decidedFor, std::shared_ptr<ui::Image>)> apply);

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
