// The search bar and the search display controller: a search begins with
// the field, shows its results over the content while there is text,
// reloads when the delegate agrees, and ends on cancel.
#include "platform/ui/search_bar.h"
#include "platform/ui/window.h"
#include "ui_test.h"

namespace orv::platform::ui::test {
namespace {

using platform::testing::Query;

// One object plays data source and both delegates, so the calls from the bar and from the
// controller land in one log and their order can be checked.
struct Results : TableViewDataSource, SearchDisplayDelegate, SearchBarDelegate {
  std::vector<std::string> all{"alpha", "beta", "alphabet"};
  // The text the rows are counted against. It is empty until the first reload question, and an
  // empty text matches each entry.
  std::string query;
  CallLog log;
  bool reload = true;
  long numberOfRowsInSection(TableView&, long) override {
    long n = 0;
    // Adds one for each entry that contains the query anywhere. For "al" that is "alpha" and
    // "alphabet" but not "beta", so 2.
    for (const auto& s : all) n += s.find(query) != std::string::npos;
    return n;
  }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath) override {
    // Yields null when no cell is waiting for reuse, in which case a new one is made under the
    // same identifier.
    auto c = t.dequeueReusableCellWithIdentifier("R");
    return c ? c : make<TableViewCell>(TableViewCellStyle::kDefault, "R");
  }
  void searchDisplayControllerWillBeginSearch(SearchDisplayController&) override { log.add("willBegin"); }
  void searchDisplayControllerDidBeginSearch(SearchDisplayController&) override { log.add("didBegin"); }
  void searchDisplayControllerWillEndSearch(SearchDisplayController&) override { log.add("willEnd"); }
  void searchDisplayControllerDidEndSearch(SearchDisplayController&) override { log.add("didEnd"); }
  void didShowSearchResultsTableView(SearchDisplayController&, TableView&) override { log.add("show"); }
  void willHideSearchResultsTableView(SearchDisplayController&, TableView&) override { log.add("hide"); }
  bool shouldReloadTableForSearchString(SearchDisplayController&, const std::string& s) override {
    // Stored before the answer is given, so that a reload that follows counts its rows with the
    // new text.
    query = s;
    log.add("reload? " + s);
    return reload;
  }
  void searchBarTextDidChange(SearchBar&, const std::string& s) override { log.add("bar changed " + s); }
};

// Walks one search from the tap on the field to cancel, and checks the whole log only at the end.
// Each step depends on the text left by the one before.
TEST_F(UiTest, SearchDisplayShowsResultsWhileThereIsText) {
  auto contents = std::make_shared<ViewController>();
  auto window = make<Window>(Rect(0, 0, 320, 480));
  window->setRootViewController(contents);
  window->makeKeyAndVisible();
  auto bar = make<SearchBar>(Rect(0, 20, 320, 44));
  contents->view()->addSubview(bar);
  auto results = std::make_shared<Results>();
  bar->setDelegate(std::weak_ptr<SearchBarDelegate>(results));
  auto search = SearchDisplayController::make(bar, contents);
  search->delegate = results;
  search->searchResultsDataSource = results;
  driver.advance(0);

  EXPECT_TRUE(driver.tap(Query::id("SearchBar.field")));
  EXPECT_TRUE(search->isActive());
  EXPECT_TRUE(bar->cancelButton());
  // The search is active, but without text there are no results to show yet.
  EXPECT_FALSE(search->resultsShown());
  EXPECT_TRUE(driver.type(Query::id("SearchBar.field"), "al"));
  driver.advance(0);
  EXPECT_TRUE(search->resultsShown());
  // The table starts under the bar, at 20 + 44 = 64, and takes the remaining 480 - 64 = 416 points
  // of height.
  EXPECT_EQ(search->searchResultsTableView()->frame(), Rect(0, 64, 320, 416));
  EXPECT_EQ(search->searchResultsTableView()->visibleCells().size(), 2u);
  results->reload = false;
  EXPECT_TRUE(driver.type(Query::id("SearchBar.field"), "p"));
  driver.advance(0);
  EXPECT_EQ(search->searchResultsTableView()->visibleCells().size(), 2u);  // not reloaded
  // Removes "alp" one character at a time. Two of the deletions still ask about a reload; the last
  // empties the field and hides the results instead.
  EXPECT_TRUE(driver.deleteBackward(3));
  EXPECT_FALSE(search->resultsShown());
  EXPECT_TRUE(driver.type(Query::id("SearchBar.field"), "b"));
  EXPECT_TRUE(driver.tap(Query::id("SearchBar.cancel")));
  // For each change the bar's delegate hears first, then the table is shown if it was hidden, then
  // the reload question comes. Cancelling empties the field without another "bar changed", and
  // hides the table between willEnd and didEnd.
  EXPECT_EQ(results->log.joined(),
            "willBegin, didBegin, bar changed a, show, reload? a, bar changed al, reload? al, bar changed alp, "
            "reload? alp, bar changed al, reload? al, bar changed a, reload? a, bar changed , hide, bar changed b, "
            "show, reload? b, willEnd, hide, didEnd");
  EXPECT_FALSE(search->isActive());
  EXPECT_EQ(bar->text(), "");
  EXPECT_FALSE(bar->searchField()->isFirstResponder());
  EXPECT_FALSE(bar->cancelButton());
  // The window belongs to this test and not to a fixture, so it is hidden here.
  window->setHidden(true);
}

}  // namespace
}  // namespace orv::platform::ui::test
