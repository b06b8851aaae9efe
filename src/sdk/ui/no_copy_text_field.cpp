/*
 * Refuses whichever action is asked about, and closes the shared menu first if it is showing.
 */
#include "sdk/ui/no_copy_text_field.h"

namespace orv::sdk {

bool NoCopyAndPastTextFiled::canPerformAction(const std::string&, platform::ui::Responder*) const {
  auto& menu = platform::ui::MenuController::sharedMenuController();
  if (menu.isMenuVisible()) menu.setMenuVisible(false);
  return false;
}

}  // namespace orv::sdk
