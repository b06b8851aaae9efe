// A text field that offers no edit action at all (cut, copy, paste,
// select, anything else), and hides the shared edit menu whenever it is
// asked, so a password can never be copied out or pasted in.
//
// Owner: main.
#pragma once

#include "platform/ui/text_field.h"

namespace orv::sdk {

class NoCopyAndPastTextFiled : public platform::ui::TextField {
 public:
  using platform::ui::TextField::TextField;
  bool canPerformAction(const std::string& action, platform::ui::Responder* sender) const override;
};

}  // namespace orv::sdk
