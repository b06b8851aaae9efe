// Owner: main. The search bar's field and cancel button, and the search
// display controller's search.
#include "platform/ui/search_bar.h"

#include "platform/ui/ui_context.h"

namespace orv::platform::ui {

// Hears the bar's field and tells the bar's delegate.
class SearchBar::Bridge final : public TextFieldDelegate {
 public:
  // The bar owns the bridge, so the pointer back is raw. It stays valid only until the bar's
  // destructor calls forget(), which is why each callback tests it first.
  explicit Bridge(SearchBar* bar) : bar_(bar) {}
  void forget() { bar_ = nullptr; }
  bool textFieldShouldBeginEditing(TextField&) override {
    // The lock holds the delegate for the length of the call. With no delegate, or once the bar is
    // gone, the answer is yes.
    auto d = bar_ ? bar_->delegate_.lock() : nullptr;
    return !d || d->searchBarShouldBeginEditing(*bar_);
  }
  void textFieldDidBeginEditing(TextField&) override {
    if (auto d = bar_ ? bar_->delegate_.lock() : nullptr) d->searchBarTextDidBeginEditing(*bar_);
  }
  void textFieldDidEndEditing(TextField&) override {
    if (auto d = bar_ ? bar_->delegate_.lock() : nullptr) d->searchBarTextDidEndEditing(*bar_);
  }
  bool textFieldShouldReturn(TextField&) override {
    if (auto d = bar_ ? bar_->delegate_.lock() : nullptr) d->searchBarSearchButtonClicked(*bar_);
    // The answer is false whether or not a delegate heard the click, so the field never goes on
    // with its own handling of return.
    return false;
  }

 private:
  SearchBar* bar_;
};

SearchBar::SearchBar(const Rect& frame) : View(frame), bridge_(std::make_shared<Bridge>(this)) {
  field_ = make<TextField>(Rect(8, 8, frame.width() - 16, 28));
  field_->setIdentifier("SearchBar.field");
  field_->setReturnKeyType(kReturnKeySearch);
  field_->setClearButtonMode(TextFieldViewMode::kWhileEditing);
  field_->setDelegate(bridge_);
  addSubview(field_);
  // The button is built and wired here but joins the view tree only in setShowsCancelButton.
  cancel_ = make<Button>(ButtonType::kSystem);
  cancel_->setTitle("Cancel", kStateNormal);
  cancel_->setIdentifier("SearchBar.cancel");
  field_->addTarget(token_, [this](Control&, const Event*) {
    if (auto d = delegate_.lock()) d->searchBarTextDidChange(*this, field_->text());
  }, kEditingChanged);
  cancel_->addTarget(token_, [this](Control&, const Event*) {
    if (auto d = delegate_.lock()) d->searchBarCancelButtonClicked(*this);
  }, kTouchUpInside);
}

// Another holder may keep the bridge alive longer than the bar. After this its callbacks do
// nothing, apart from answering yes to shouldBeginEditing.
SearchBar::~SearchBar() { bridge_->forget(); }

void SearchBar::setText(const std::string& t) {
  field_->setText(t);
  // Text set from code is announced like typed text, so a search display controller acting as the
  // delegate updates its results table for it too.
  if (auto d = delegate_.lock()) d->searchBarTextDidChange(*this, t);
}

void SearchBar::setShowsCancelButton(bool s, bool) {
  showsCancel_ = s;
  // The superview tests make repeated calls harmless: the button is added once and removed only
  // while it is in this bar.
  if (s && cancel_->superview() != this) addSubview(cancel_);
  if (!s && cancel_->superview() == this) cancel_->removeFromSuperview();
  setNeedsLayout();
}

std::shared_ptr<Image> SearchBar::searchFieldBackgroundImage(unsigned state) const {
  auto it = fieldBackgrounds_.find(state);
  // States are matched as whole values, and one with no entry falls back to the normal image. An
  // entry that holds null counts as found and gives null.
  if (it == fieldBackgrounds_.end()) it = fieldBackgrounds_.find(kStateNormal);
  return it == fieldBackgrounds_.end() ? nullptr : it->second;
}

void SearchBar::layoutSubviews() {
  const Rect b = bounds();
  const double cancelWidth = showsCancel_ ? 60 : 0;
  // At 320 by 44 with the button shown, the field is 320 - 16 - 60 = 244 wide and ends at x = 252,
  // and the button runs from 256 to 316. The clamp keeps the field's width from going negative in
  // a bar narrower than 76.
  field_->setFrame(Rect(8, 8, std::max(0.0, b.width() - 16 - cancelWidth), b.height() - 16));
  if (showsCancel_) cancel_->setFrame(Rect(b.width() - cancelWidth - 4, 0, cancelWidth, b.height()));
}

// Search display.

std::shared_ptr<SearchDisplayController> SearchDisplayController::make(std::shared_ptr<SearchBar> bar,
                                                                       std::shared_ptr<ViewController> contents) {
  std::shared_ptr<SearchDisplayController> c(new SearchDisplayController());
  // The old delegate must be read before setDelegate below replaces it. Read afterwards,
  // barDelegate would be this controller, and each forwarded call would recurse without end.
  c->barDelegate = bar->delegate();
  c->bar_ = std::move(bar);
  c->contents_ = contents;
  // The qualifier is needed because this class's own make hides the namespace's template of that
  // name.
  c->results_ = ui::make<TableView>(Rect{});
  c->results_->setIdentifier("SearchDisplayController.results");
  c->bar_->setDelegate(std::weak_ptr<SearchBarDelegate>(c));
  return c;
}

void SearchDisplayController::setActive(bool active, bool) {
  ORV_UI_ASSERT_MAIN("SearchDisplayController::setActive");
  // Focusing the field below can come back here through searchBarTextDidBeginEditing. Because
  // active_ is set before that, the nested call ends at this test and the delegate hears one
  // beginning.
  if (active == active_) return;
  // A delegate may drop the last outside reference during these calls.
  auto keep = shared_from_this();
  auto d = delegate.lock();
  if (active) {
    if (d) d->searchDisplayControllerWillBeginSearch(*this);
    active_ = true;
    bar_->setShowsCancelButton(true);
    if (!bar_->searchField()->isFirstResponder()) bar_->searchField()->becomeFirstResponder();
    if (d) d->searchDisplayControllerDidBeginSearch(*this);
    return;
  }
  if (d) d->searchDisplayControllerWillEndSearch(*this);
  active_ = false;
  showResults(false);
  // The text goes to the field itself, which bypasses the notification in SearchBar::setText. With
  // active_ already false, a change that still arrives cannot touch the table.
  bar_->searchField()->setText("");
  bar_->setShowsCancelButton(false);
  UiContext::current().forceResign(bar_->searchField());
  if (d) d->searchDisplayControllerDidEndSearch(*this);
}

void SearchDisplayController::showResults(bool show) {
  auto contents = contents_.lock();
  if (show == resultsShown() || !contents) return;
  auto d = delegate.lock();
  if (show) {
    // Both are handed over at each showing, so a source or delegate assigned since the last one
    // takes effect.
    results_->setDataSource(searchResultsDataSource);
    if (auto rd = searchResultsDelegate.lock()) results_->setDelegate(rd);
    auto host = contents->view();
    // The table fills the content view below the bar. A bar ending at y = 64 in a 320 by 480 view
    // gives a table at (0, 64), 320 by 416.
    const Rect bar = bar_->convertRectTo(bar_->bounds(), host.get());
    results_->setFrame(Rect(0, bar.maxY(), host->bounds().width(), host->bounds().height() - bar.maxY()));
    results_->setAutoresizingMask(kFlexibleSize);
    host->addSubview(results_);
    if (d) d->didShowSearchResultsTableView(*this, *results_);
  } else {
    // The delegate is told before the removal, so the table is still in its view during the call.
    if (d) d->willHideSearchResultsTableView(*this, *results_);
    results_->removeFromSuperview();
  }
}

bool SearchDisplayController::searchBarShouldBeginEditing(SearchBar& b) {
  auto d = barDelegate.lock();
  return !d || d->searchBarShouldBeginEditing(b);
}

void SearchDisplayController::searchBarTextDidBeginEditing(SearchBar& b) {
  setActive(true, true);
  if (auto d = barDelegate.lock()) d->searchBarTextDidBeginEditing(b);
}

// Losing focus does not end the search: the results stay up until cancel or setActive(false).
void SearchDisplayController::searchBarTextDidEndEditing(SearchBar& b) {
  if (auto d = barDelegate.lock()) d->searchBarTextDidEndEditing(b);
}

void SearchDisplayController::searchBarTextDidChange(SearchBar& b, const std::string& text) {
  // The bar's own delegate hears the change first, and also while no search is active.
  if (auto d = barDelegate.lock()) d->searchBarTextDidChange(b, text);
  if (!active_) return;
  showResults(!text.empty());
  auto d = delegate.lock();
  // Empty text has just hidden the table, so the delegate is not asked. If it refuses a reload,
  // the table stays up with the rows it had.
  if (text.empty() || (d && !d->shouldReloadTableForSearchString(*this, text))) return;
  results_->reloadData();
}

void SearchDisplayController::searchBarSearchButtonClicked(SearchBar& b) {
  if (auto d = barDelegate.lock()) d->searchBarSearchButtonClicked(b);
}

void SearchDisplayController::searchBarCancelButtonClicked(SearchBar& b) {
  // Told before the search ends, so this delegate can still read the typed text.
  if (auto d = barDelegate.lock()) d->searchBarCancelButtonClicked(b);
  setActive(false, true);
}

}  // namespace orv::platform::ui
