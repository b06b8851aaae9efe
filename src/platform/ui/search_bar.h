// The search bar (a text field with a cancel button and background
// images) and the search display controller, which turns a bar and a
// content controller into a search: it begins when the bar's field begins
// editing (the cancel button shows), puts its results table over the
// content while the text is not empty, reloads it when its delegate agrees
// for each new search string, and ends on cancel (text cleared, focus
// resigned, the table taken away).
//
// Owner: main. Delegates and data sources are held weakly.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

namespace orv::platform::ui {

class SearchBar;

class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual bool searchBarShouldBeginEditing(SearchBar&) { return true; }
  virtual void searchBarTextDidBeginEditing(SearchBar&) {}
  virtual void searchBarTextDidEndEditing(SearchBar&) {}
  virtual void searchBarTextDidChange(SearchBar&, const std::string& /*text*/) {}
  virtual void searchBarSearchButtonClicked(SearchBar&) {}
  virtual void searchBarCancelButtonClicked(SearchBar&) {}
};

class SearchBar : public View {
 public:
  static constexpr double kHeight = 44;
  explicit SearchBar(const Rect& frame = Rect(0, 0, 320, kHeight));
  ~SearchBar() override;

  std::string text() const { return field_->text(); }
  void setText(const std::string& t);
  std::string placeholder() const { return field_->placeholder(); }
  void setPlaceholder(std::string p) { field_->setPlaceholder(std::move(p)); }
  bool showsCancelButton() const { return showsCancel_; }
  void setShowsCancelButton(bool s, bool animated = false);
  std::shared_ptr<Image> backgroundImage;
  std::shared_ptr<Image> scopeBarBackgroundImage;
  void setSearchFieldBackgroundImage(std::shared_ptr<Image> image, unsigned state) { fieldBackgrounds_[state] = image; }
  std::shared_ptr<Image> searchFieldBackgroundImage(unsigned state) const;
  std::weak_ptr<SearchBarDelegate> delegate() const { return delegate_; }
  void setDelegate(std::weak_ptr<SearchBarDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<TextField> searchField() const { return field_; }
  std::shared_ptr<Button> cancelButton() const { return showsCancel_ ? cancel_ : nullptr; }

  void layoutSubviews() override;

 private:
  class Bridge;
  std::shared_ptr<TextField> field_;
  std::shared_ptr<Button> cancel_;
  std::shared_ptr<Bridge> bridge_;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);  // owns the bar's own targets
  bool showsCancel_ = false;
  std::map<unsigned, std::shared_ptr<Image>> fieldBackgrounds_;
  std::weak_ptr<SearchBarDelegate> delegate_;
};

class SearchDisplayController;

class SearchDisplayDelegate {
 public:
  virtual ~SearchDisplayDelegate() = default;
  virtual void searchDisplayControllerWillBeginSearch(SearchDisplayController&) {}
  virtual void searchDisplayControllerDidBeginSearch(SearchDisplayController&) {}
  virtual void searchDisplayControllerWillEndSearch(SearchDisplayController&) {}
  virtual void searchDisplayControllerDidEndSearch(SearchDisplayController&) {}
  virtual void didShowSearchResultsTableView(SearchDisplayController&, TableView&) {}
  virtual void willHideSearchResultsTableView(SearchDisplayController&, TableView&) {}
  virtual bool shouldReloadTableForSearchString(SearchDisplayController&, const std::string&) { return true; }
};

class SearchDisplayController : public SearchBarDelegate, public std::enable_shared_from_this<SearchDisplayController> {
 public:
  // Becomes the bar's delegate; the bar's own delegate keeps hearing it.
  static std::shared_ptr<SearchDisplayController> make(std::shared_ptr<SearchBar> bar,
                                                       std::shared_ptr<ViewController> contents);

  std::shared_ptr<SearchBar> searchBar() const { return bar_; }
  std::shared_ptr<ViewController> searchContentsController() const { return contents_.lock(); }
  std::shared_ptr<TableView> searchResultsTableView() const { return results_; }
  std::weak_ptr<TableViewDataSource> searchResultsDataSource;
  std::weak_ptr<TableViewDelegate> searchResultsDelegate;
  std::weak_ptr<SearchDisplayDelegate> delegate;
  // The delegate the bar had before (it hears the bar's calls too).
  std::weak_ptr<SearchBarDelegate> barDelegate;

  bool isActive() const { return active_; }
  void setActive(bool active, bool animated);
  bool resultsShown() const { return results_->superview() != nullptr; }

  bool searchBarShouldBeginEditing(SearchBar&) override;
  void searchBarTextDidBeginEditing(SearchBar&) override;
  void searchBarTextDidEndEditing(SearchBar&) override;
  void searchBarTextDidChange(SearchBar&, const std::string&) override;
  void searchBarSearchButtonClicked(SearchBar&) override;
  void searchBarCancelButtonClicked(SearchBar&) override;

 private:
  SearchDisplayController() = default;
  void showResults(bool show);

  std::shared_ptr<SearchBar> bar_;
  std::weak_ptr<ViewController> contents_;
  std::shared_ptr<TableView> results_;
  bool active_ = false;
};

}  // namespace orv::platform::ui
