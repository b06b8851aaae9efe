#include "app/kit/copy_guard.h"

#include <memory>
#include <optional>

#include "platform/runtime.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_input.h"
#include "platform/ui/text_view.h"
#include "platform/ui/ui_context.h"

namespace orv::app {

namespace ui = platform::ui;

namespace {

// Which classes carry the guard in this runtime. A second install changes
// nothing: the recipe it follows (exchanging two implementations) would
// undo itself, and the application never installs it twice.
struct CopyGuardInstalled {
  bool textField = false;
  bool textView = false;
};

CopyGuardInstalled& installed() {
  return *platform::Runtime::current().attached<CopyGuardInstalled>(
      [] { return std::make_shared<CopyGuardInstalled>(); });
}

bool refused(const std::string& action) { return action == "_addShortcut:" || action == "_define:"; }

std::optional<bool> guard(const std::string& action, const ui::Responder&) {
  if (refused(action)) return false;
  return std::nullopt;
}

}  // namespace

void TextFieldValidCopy::validCopy() {
  ORV_UI_ASSERT_MAIN("TextFieldValidCopy::validCopy");
  auto& flags = installed();
  if (flags.textField) return;
  flags.textField = true;
  ui::TextField::setEditActionGuard(guard);
}

void TextViewValidCopy::validCopy() {
  ORV_UI_ASSERT_MAIN("TextViewValidCopy::validCopy");
  auto& flags = installed();
  if (flags.textView) return;
  flags.textView = true;
  ui::TextView::setEditActionGuard(guard);
}

}  // namespace orv::app
