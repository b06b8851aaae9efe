// Owner: the test thread (main). Answers of the system sheets.
#include "platform/testing/driver.h"
#include "platform/ui/system_sheets.h"

namespace orv::platform::testing {

::testing::AssertionResult Driver::finishMailComposer(int result, const std::optional<std::string>& error) {
  std::shared_ptr<ui::MailComposeViewController> composer;
  // The walk starts at the topmost controller and goes back through its presenters, so a composer
  // is found even when it has itself presented something on top.
  for (auto vc = topViewController(); vc && !composer; vc = vc->presentingViewController()) {
    composer = std::dynamic_pointer_cast<ui::MailComposeViewController>(vc);
  }
  if (!composer) return ::testing::AssertionFailure() << "no mail composer is presented";
  if (composer->isBeingPresented()) return ::testing::AssertionFailure() << "the mail composer is still coming up";
  // The lambda borrows the composer, result and error by reference, so this relies on onMain
  // having run it before the method returns.
  onMain([&] { composer->finish(result, error); });
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::chooseOpenInApp(const std::optional<std::string>& bundleId) {
  auto menu = ui::DocumentInteractionController::visibleMenu();
  if (!menu) return ::testing::AssertionFailure() << "no Open-In menu is up";
  // Starts true because the dismiss branch leaves it alone and counts as success. It can turn
  // false only when bundleId holds a value, which is what lets the failure message dereference
  // bundleId.
  bool chosen = true;
  onMain([&] {
    if (bundleId) {
      chosen = menu->chooseApplication(*bundleId);
    } else {
      menu->dismissMenuAnimated(true);
    }
  });
  if (!chosen) return ::testing::AssertionFailure() << "the Open-In menu does not list " << *bundleId;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::pickActivity(const std::optional<std::string>& type) {
  auto sheet = ui::ActivityViewController::lastShown();
  if (!sheet) return ::testing::AssertionFailure() << "no share sheet was shown";
  bool picked = false;
  onMain([&] { picked = sheet->pick(type); });
  // pick also gets a missing type as it is, so the message has to cope with nullopt here.
  if (!picked) return ::testing::AssertionFailure() << "the share sheet does not offer " << type.value_or("");
  return ::testing::AssertionSuccess();
}

}  // namespace orv::platform::testing
