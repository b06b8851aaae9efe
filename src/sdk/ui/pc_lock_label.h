// The gesture screens' message line: normal, warning and smaller extra
// texts, and a horizontal shake under the key "shake".
//
// Owner: main.
#pragma once

#include <string>

#include "platform/ui/label.h"

namespace orv::sdk {

namespace ui = platform::ui;

class OrvantaPCLockLabel : public ui::Label {
 public:
  OrvantaPCLockLabel();
  void showNormalMsg(const std::string& text);
  void showWarnMsg(const std::string& text);
  void showWarnMsgAndShake(const std::string& text);
  void showExtraMsg(const std::string& text);
  void shake();
  std::string kindName() const override { return "OrvantaPCLockLabel"; }
};

}  // namespace orv::sdk
