// Owner: main.
#include "app/store/app_table_model.h"

#include <algorithm>

#include "app/shell/hook_log.h"
#include "app/store/store_values.h"
#include "platform/bundle.h"

namespace orv::app {

// An out-of-range row gives null instead of failing, so a row number that outlived a list change
// is harmless. A negative index cast to size_t becomes huge and lands here too.
AppListModelPtr AppTableModel::recordAt(size_t row) const {
  return appListData_ && row < appListData_->size() ? (*appListData_)[row] : nullptr;
}

// Null records and hashes that are not strings add nothing, so the digest covers just the text
// hashes, in list order.
std::string AppTableModel::fingerprint(const AppList* list) {
  std::string joined;
  if (list) {
    joined.reserve(list->size() * 64);
    for (const auto& record : *list) {
      const platform::Value sha = record ? record->SHA256() : platform::Value();
      if (sha.type() == platform::Value::Type::kString) joined += sha.asString();
    }
  }
  return storeSha256Hex(joined);
}

bool AppTableModel::updateListWithDatas(const AppList* list) {
  std::string sha = fingerprint(list);
  if (appListData_ && sha == oldDataSHA256_) {
    ORV_NATIVE_LOG(ORVANTA_LOG_MAIN_EVENT, "updateListWithDatas return");
    return false;
  }
  oldDataSHA256_ = std::move(sha);
  appListData_ = list ? *list : AppList{};
  return true;
}

// Since the fingerprint stays, offering the same full list again is refused and the removed row
// does not come back; a list with a different fingerprint replaces everything.
bool AppTableModel::removeRecord(const AppListModelPtr& record) {
  if (!appListData_ || !record) return false;
  return std::erase(*appListData_, record) > 0;
}

AppTableModel::RefreshHint AppTableModel::refreshFailureHint(const platform::Value& reply) {
  const auto& bundle = platform::Bundle::main();
  RefreshHint hint;
  hint.title = bundle.localizedString("APPSTORE_FAIL_UPDATE_APPLIST");
  // State 1 gives the title plus the offline text; a state such as 7 leaves the detail empty, so
  // text() is the title alone.
  switch (storeIntegerOf(reply["outputdata"]["state"])) {
    case 0:
      hint.detail = bundle.localizedString("APPSTORE_NETWORK_EXCEPTION");
      break;
    case 1:
      hint.detail = bundle.localizedString("APPSTORE_USER_OFFLINE");
      break;
    default:
      break;
  }
  return hint;
}

}  // namespace orv::app
