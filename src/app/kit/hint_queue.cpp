/*
 * Keeps the order of waiting hints and works out panel sizes and centres as plain arithmetic. The
 * queue places nothing itself: its user adds an entry, asks check for the head, places that and
 * calls markShown, and a removal lets check give out a head again.
 */
#include "app/kit/hint_queue.h"

#include <algorithm>

namespace orv::app {

bool HintQueue::isSameForLastObject(const std::optional<std::string>& text) const {
  // A missing text on either side is no match, so hints without text are queued even one after
  // another.
  if (entries_.empty() || !entries_.back().text || !text) return false;
  return *entries_.back().text == *text;
}

bool HintQueue::add(Entry entry) {
  if (isSameForLastObject(entry.text)) return false;
  entries_.push_back(std::move(entry));
  return true;
}

void HintQueue::remove(const void* id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it != entries_.end()) entries_.erase(it);
  shown_ = false;
}

const void* HintQueue::check() const {
  if (entries_.empty() || shown_) return nullptr;
  return entries_.front().id;
}

std::vector<const void*> HintQueue::ids() const {
  std::vector<const void*> out;
  for (const auto& e : entries_) out.push_back(e.id);
  return out;
}

HintMetrics hintMetrics(bool pad) {
  if (pad) return {8, 528, 20, 10, 140};
  return {6, 264, 16, 5, 100};
}

HintPanel layoutHintPanel(PlainSize text, bool pad, bool spinner) {
  const HintMetrics m = hintMetrics(pad);
  // The spinner's room shifts the label and widens the panel: on a phone, a text of 100 × 20 with
  // a spinner gives a label at (31, 6) and a panel of 137 × 32.
  const double x = spinner ? 25 : 0;
  HintPanel out;
  out.spinner = spinner;
  out.label = {x + m.margin, m.margin, text.width, text.height};
  out.panel = {2 * m.margin + text.width + x, 2 * m.margin + text.height};
  return out;
}

PlainPoint queuedHintCenter(double hostCenterX, double hostHeight, bool pad) {
  return {hostCenterX, hostHeight - hintMetrics(pad).queuedLift};
}

PlainPoint directHintCenter(double viewCenterX, double viewCenterY) { return {viewCenterX, viewCenterY + 30}; }

}  // namespace orv::app
