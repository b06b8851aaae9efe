// The state of the app-store's shared app table, free of views: the records
// it shows (the store manager's own objects, by reference), the fingerprint
// of the list last shown, the removal of a finished install's row and the
// text of a failed refresh's hint.
//
// Owner: main.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/app_list_model.h"
#include "platform/value.h"

namespace orv::app {

class AppTableModel {
 public:
  using AppList = std::vector<AppListModelPtr>;

  // The rows in order; none until the first list arrives.
  const std::optional<AppList>& appListData() const { return appListData_; }
  // The fingerprint of the list last shown (empty before the first).
  const std::string& oldDataSHA256() const { return oldDataSHA256_; }
  size_t rowCount() const { return appListData_ ? appListData_->size() : 0; }
  // The record of a row, or null past the end.
  AppListModelPtr recordAt(size_t row) const;
  // The empty-state picture shows while there is no row.
  bool showsEmptyPicture() const { return rowCount() == 0; }

  // Takes `list` (null: an empty one) unless its fingerprint equals the one
  // shown; true when the rows were replaced and the table must reload. The
  // first list is always taken.
  bool updateListWithDatas(const AppList* list);

  // Drops every row that is `record` (the same object); the fingerprint is
  // kept. True when a row went.
  bool removeRecord(const AppListModelPtr& record);

  // SHA-256 of the records' SHA256 texts joined in order, as 64 lower-case
  // hex digits (the empty text for none).
  static std::string fingerprint(const AppList* list);

  // A failed refresh's hint: "APPSTORE_FAIL_UPDATE_APPLIST"'s text directly
  // followed by the reason `outputdata` -> `state` names (0 or missing: the
  // network, 1: an offline user, other: nothing).
  struct RefreshHint {
    std::string title;
    std::string detail;
    std::string text() const { return title + detail; }
  };
  static RefreshHint refreshFailureHint(const platform::Value& reply);

 private:
  std::optional<AppList> appListData_;
  std::string oldDataSHA256_;
};

}  // namespace orv::app
