// Owner: the test thread (main). Typing, the edit menu and the return key.
#include "platform/testing/driver.h"

#include "platform/main_queue.h"
#include "platform/ui/table_view.h"
#include "platform/ui/window.h"

namespace orv::platform::testing {

std::vector<std::string> Driver::characters(const std::string& utf8) { return ui::Drive::characters(utf8); }

::testing::AssertionResult Driver::withInput(const char* what, const std::function<void(ui::TextInput&)>& fn) {
  return asserted(drive_.withInput(what, fn));
}

::testing::AssertionResult Driver::type(const Query& q, const std::string& utf8) { return asserted(drive_.type(q, utf8)); }

::testing::AssertionResult Driver::typeMarked(const std::string& utf8, bool commit) {
  return withInput("typeMarked", [&](ui::TextInput& in) {
    // The selection is an empty one after the marked text, counted in UTF-16 units and not bytes:
    // "é" is two bytes but puts it at 1.
    in.setMarkedText(utf8, Range{utf16Length(utf8), 0});
    if (commit) in.unmarkText();
  });
}

::testing::AssertionResult Driver::selectRow(const Query& q, long section, long row) {
  auto table = std::dynamic_pointer_cast<ui::TableView>(find(q));
  // Null both when nothing matches and when the first match is another kind of view.
  if (!table) return ::testing::AssertionFailure() << "no table matches " << q.description();
  const ui::IndexPath ip{section, row};
  // An empty rect means no such row; checked first so that scrolling is asked only for a row that
  // exists.
  if (table->rectForRowAtIndexPath(ip).isEmpty()) {
    return ::testing::AssertionFailure() << "the table has no row " << section << "." << row;
  }
  // onMain drains the queue after the scroll, so the layout has run by the time the cell is asked
  // for below.
  onMain([&] { table->scrollToRowAtIndexPath(ip, ui::TableViewScrollPosition::kNone, false); });
  auto cell = table->cellForRowAtIndexPath(ip);
  if (!cell) return ::testing::AssertionFailure() << "row " << section << "." << row << " has no cell on screen";
  // Only the part of the cell inside the table can be tapped. With a cell from y 400 to 444 and a
  // table ending at 420, the tap goes to 410, not to the cell's own centre at 422.
  auto visible = cell->convertRectTo(cell->bounds(), nullptr).intersection(
      table->convertRectTo(table->bounds(), nullptr));
  if (visible.isNull() || visible.isEmpty()) return ::testing::AssertionFailure() << "row is not visible";
  const auto* w = cell->window();
  // The rects are in window coordinates while tapAt takes screen points, so the window's origin is
  // added.
  return tapAt({visible.midX() + w->frame().origin.x, visible.midY() + w->frame().origin.y});
}

::testing::AssertionResult Driver::pressAlertButton(long index, const std::vector<std::string>& fieldTexts) {
  auto sheet = ui::AlertCenter::current().top();
  if (!sheet) return ::testing::AssertionFailure() << "no alert or sheet is on screen";
  // For a sheet that is not an AlertView the field texts are ignored.
  if (auto* alert = dynamic_cast<ui::AlertView*>(sheet.get())) {
    for (std::size_t i = 0; i < fieldTexts.size(); ++i) {
      auto field = alert->textFieldAtIndex(static_cast<long>(i));
      if (!field) return ::testing::AssertionFailure() << "the alert has no field " << i;
      // Focus, clearing and each character are separate queue items, so the effects of one are
      // finished before the next. The new text replaces what the field held.
      if (!field->isFirstResponder()) onMain([&] { field->becomeFirstResponder(); });
      onMain([&] { field->setText(""); });
      for (const auto& ch : characters(fieldTexts[i])) onMain([&] { field->insertText(ch); });
    }
  }
  // Looked up after the typing, so the button and its place are those the typing left behind.
  auto button = sheet->buttonAtIndex(index);
  if (!button) return ::testing::AssertionFailure() << "the sheet shows no button " << index;
  const ui::Rect r = button->convertRectTo(button->bounds(), nullptr);
  const auto* w = button->window();
  return tapAt({r.midX() + w->frame().origin.x, r.midY() + w->frame().origin.y});
}

::testing::AssertionResult Driver::pressAlertButton(const std::string& title,
                                                    const std::vector<std::string>& fieldTexts) {
  auto sheet = ui::AlertCenter::current().top();
  if (!sheet) return ::testing::AssertionFailure() << "no alert or sheet is on screen";
  for (long i = 0; i < sheet->numberOfButtons(); ++i) {
    // The first button with the title wins; the press itself goes through the overload by index.
    if (sheet->buttonTitleAtIndex(i) == title) return pressAlertButton(i, fieldTexts);
  }
  return ::testing::AssertionFailure() << "the sheet has no button \"" << title << "\"";
}

void Driver::respondToAlerts(AlertResponder fn) {
  responder_ = std::move(fn);
  // A new responder starts afresh: it is handed a sheet still on screen even if the previous one
  // had answered it.
  answered_.clear();
  if (!responder_) return context_->main().setNestedIdleHook(nullptr);
  // The hook's result tells the nested run whether a sheet was handed over on this call.
  context_->main().setNestedIdleHook([this] {
    auto sheet = ui::AlertCenter::current().top();
    if (!sheet || !sheet->isVisible()) return false;
    for (const auto& w : answered_) {
      // The entries are weak, so they keep no sheet alive; an expired one locks to null and cannot
      // equal the live sheet.
      if (w.lock() == sheet) return false;
    }
    // Noted before the call, because the responder may itself run the queue and come back into
    // this hook with the same sheet on top.
    answered_.push_back(sheet);
    // A copy, so that the responder may call respondToAlerts and replace responder_ while it is
    // running.
    auto fn = responder_;
    fn(*this, *sheet);
    return true;
  });
}

::testing::AssertionResult Driver::paste() {
  auto first = context_->firstResponder();
  if (!first) return ::testing::AssertionFailure() << "paste: no first responder";
  if (!first->canPerformAction("paste:", nullptr)) return ::testing::AssertionFailure() << "paste: refused";
  bool done = false;
  // The first responder's consent does not prove that the action was carried out, so the result of
  // sendAction is checked too. Writing to the local is sound because onMain drains before it
  // returns.
  onMain([&] { done = ui::sendAction("paste:", nullptr, nullptr); });
  if (!done) return ::testing::AssertionFailure() << "paste: nothing performed it";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::deleteBackward(int times) {
  for (int i = 0; i < times; ++i) {
    // Stops at the first failure, keeping the deletions already made; a count of zero succeeds and
    // touches nothing.
    if (auto r = withInput("deleteBackward", [](ui::TextInput& in) { in.deleteBackward(); }); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Driver::pressReturn() {
  return withInput("pressReturn", [](ui::TextInput& in) { in.insertText("\n"); });
}

}  // namespace orv::platform::testing
