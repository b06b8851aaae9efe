// The one front through which screens and managers report what the user
// does to the SDK's usage tracker: each call becomes one tracker event when
// tracking is on; the first call also tells the tracker whether events may
// carry the user's information. The front checks nothing and reports
// nothing back.
//
// Owner: main (events come from screens and main-queue replies);
// shareManager() is a runtime attachment, made once under the runtime's
// lock.
#pragma once

#include "platform/value.h"

namespace orv::app {

class TrackerManager {
 public:
  static TrackerManager& shareManager();

  // Category, action and label as the caller has them (null: missing; the
  // tracker's event refuses it); the operation's items join the event.
  void trackerEventWithCategory(const char* category, const char* action, const char* label,
                                const platform::Value::Dict* operation = nullptr);
  // The bundle's "config" property list, read directly: YES only for the
  // text "1" under "sendLogShouldGetUserInfo".
  bool shouldGetUserInfo() const;
  bool firstSetUserInfo() const { return firstSetUserInfo_; }
  void setFirstSetUserInfo(bool first) { firstSetUserInfo_ = first; }

 private:
  bool firstSetUserInfo_ = true;
};

}  // namespace orv::app
