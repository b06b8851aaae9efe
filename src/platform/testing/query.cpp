// Owner: the test thread (main). Queries and finding views.
#include <algorithm>

#include "platform/testing/driver.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"
#include "platform/ui/window.h"

namespace orv::platform::testing {

// Builds view queries and runs them over the live view tree. A factory sets one condition plus a
// readable description, and within and includeHidden return changed copies, so a query can be
// reused. findAll walks the windows, or the subtree of the query's root, through collect, which
// asks matches about each view it reaches; find takes the first hit, which is the frontmost.
// topViewController follows the controllers instead of the views.
Query Query::id(std::string identifier) {
  Query q;
  q.what_ = "id=" + identifier;
  q.id_ = std::move(identifier);
  return q;
}

Query Query::text(std::string text) {
  Query q;
  q.what_ = "text \"" + text + "\"";
  q.text_ = std::move(text);
  return q;
}

Query Query::tag(std::int64_t tag) {
  Query q;
  q.what_ = "tag " + std::to_string(tag);
  q.tag_ = tag;
  return q;
}

Query Query::within(std::shared_ptr<ui::View> root) const {
  Query q = *this;
  // The description must be taken before root is moved from on the next line.
  q.what_ += " within " + (root ? Driver::describe(*root) : std::string("nothing"));
  q.root_ = std::move(root);
  return q;
}

Query Query::includeHidden() const {
  Query q = *this;
  q.hidden_ = true;
  return q;
}

bool Query::matches(const ui::View& v) const {
  // Conditions that are set must all hold. An empty id_ means no condition, while text_ and tag_
  // are tested for presence, so an empty text or a tag of 0 is still compared.
  if (!id_.empty() && v.identifier() != id_) return false;
  if (text_ && v.accessibleText() != *text_) return false;
  if (tag_ && v.tag() != *tag_) return false;
  if (kind_ && !kind_(v)) return false;
  return true;
}

namespace {

bool shown(const ui::View& v) { return !v.isHidden() && v.alpha() >= 0.01; }

// Front to back: later subviews first, a view before its subviews. A view
// that matches by text hides the same text in its own parts (a button and
// its title label).
void collect(const std::shared_ptr<ui::View>& v, const Query& q, std::vector<std::shared_ptr<ui::View>>& out) {
  // Returning here drops the whole subtree, so a visible view inside a hidden one is not found
  // unless the query includes hidden views.
  if (!q.hidden() && !shown(*v)) return;
  const bool match = q.matches(*v);
  if (match) out.push_back(v);
  if (match && !v->accessibleText().empty()) return;
  const auto& subs = v->subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) collect(*it, q, out);
}

}  // namespace

std::vector<std::shared_ptr<ui::View>> Driver::findAll(const Query& q) const {
  std::vector<std::shared_ptr<ui::View>> out;
  if (q.root()) {
    // The search starts at the subviews: the root itself is never a result, and its own visibility
    // is not checked.
    const auto& subs = q.root()->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) collect(*it, q, out);
    return out;
  }
  for (const auto& w : context_->windowsFrontToBack()) collect(w, q, out);
  return out;
}

std::shared_ptr<ui::View> Driver::find(const Query& q) const {
  auto all = findAll(q);
  return all.empty() ? nullptr : all.front();
}

std::shared_ptr<ui::ViewController> Driver::topViewController() const {
  auto key = context_->keyWindow();
  if (!key) return nullptr;
  auto top = key->rootViewController();
  while (top) {
    // A presented controller covers its presenter, so it is followed before any container content.
    // A navigation or tab controller with nothing to show ends the walk and is itself the result.
    if (auto p = top->presentedViewController()) {
      top = p;
    } else if (auto* nav = dynamic_cast<ui::NavigationController*>(top.get()); nav && nav->topViewController()) {
      top = nav->topViewController();
    } else if (auto* tab = dynamic_cast<ui::TabBarController*>(top.get()); tab && tab->selectedViewController()) {
      top = tab->selectedViewController();
    } else {
      break;
    }
  }
  return top;
}

}  // namespace orv::platform::testing
