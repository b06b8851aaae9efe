// The install state of one app, as the app rows and detail headers follow
// it: every setState() posts "AppInstallStateChangedNotification" with the
// record's address as object, during the synchronous post.
//
// Owner: main (the manager's table and its posts live there).
#pragma once

#include <cstdint>
#include <string>

#include "platform/value.h"

namespace orv::app {

class AppInstallState {
 public:
  // The identity is the identifier when it is a non-empty text, else the
  // store id when it is one, else none (null).
  AppInstallState(const platform::Value& identifier, const platform::Value& iTunesStoreID);

  // Stores the state and posts, on every call, also for an unchanged value.
  void setState(std::int32_t state);
  const platform::Value& packageName() const { return packageName_; }
  std::int32_t state() const { return state_; }

 private:
  platform::Value packageName_;
  std::int32_t state_ = 0;
};

}  // namespace orv::app
