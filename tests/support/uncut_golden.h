// A rendered view compared with its golden, refused first when it cuts a
// label, button title or segment a person would see cut: `cut` names the
// views (identifier) or texts whose "…" the screen asks for.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/render/golden.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/view.h"

namespace orv::test {

// The cuts since the last look that `cut` does not name, as one text.
inline std::string UnaskedCuts(const std::vector<std::string>& cut) {
  std::string unasked;
  for (const auto& t : platform::ui::render::takeTruncations()) {
    if (std::find(cut.begin(), cut.end(), t.view) != cut.end()) continue;
    if (std::find(cut.begin(), cut.end(), t.text) != cut.end()) continue;
    unasked += " " + t.kind + (t.view.empty() ? "" : " of " + t.view) + " \"" + t.text + "\";";
  }
  return unasked;
}

inline ::testing::AssertionResult MatchesUncutGolden(platform::ui::View& view, const std::string& name,
                                                     const std::vector<std::string>& cut = {}) {
  namespace ui = platform::ui;
  view.layoutIfNeeded();
  for (const auto& sub : view.subviews()) sub->layoutIfNeeded();
  ui::render::takeTruncations();
  auto image = ui::snapshotView(view, 2);
  if (!image || !image->bitmap()) return ::testing::AssertionFailure() << "no render of " << name;
  if (const auto unasked = UnaskedCuts(cut); !unasked.empty()) {
    return ::testing::AssertionFailure() << name << " cuts text it does not ask to cut:" << unasked;
  }
  return ui::test::matchesGoldenPng(*image->bitmap(), name);
}

// The whole screen (every visible window, the status bar) as a person sees
// it, held to the same rule.
inline ::testing::AssertionResult MatchesUncutScreen(const std::string& name,
                                                     const std::vector<std::string>& cut = {}) {
  namespace ui = platform::ui;
  auto screen = ui::render::Renderer::renderScreen(2);
  if (!screen || !screen->bitmap()) return ::testing::AssertionFailure() << "no render of the screen";
  if (const auto unasked = UnaskedCuts(cut); !unasked.empty()) {
    return ::testing::AssertionFailure() << name << " cuts text it does not ask to cut:" << unasked;
  }
  return ui::test::matchesGoldenPng(*screen->bitmap(), name);
}

}  // namespace orv::test
