// The detail screen's introduction cell: a strip of the application's
// screenshots (placeholders with a spinner until the store service answers
// for each), a separator, the title and the description text.
//
// Owner: main. Answers for another application than the one shown are
// dropped: a tablet's detail pane refills the same cell with another app
// while the first one's screenshots may still be on their way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/store/app_list_model.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/value.h"

namespace orv::app {

namespace ui = platform::ui;

class AppIntroduceCell : public ui::TableViewCell {
 public:
  AppIntroduceCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier);

  // Rebuilds the strip for the record's screenshots, shows its
  // description and asks for every screenshot again.
  void updateWithModel(const AppListModelPtr& model);
  // One request per name, all at once.
  void downLoadImageByImages(const std::vector<std::string>& names, const std::string& packageName);
  // Lines the screenshots up from 9 points in, with their borders.
  void resetImgViewFrames();
  void layoutSubviews() override;

  const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<ui::View>& lineView() const { return lineView_; }
  const std::shared_ptr<ui::Label>& appIntroduceLabel() const { return appIntroduceLabel_; }
  const std::shared_ptr<ui::Label>& infoLabel() const { return infoLabel_; }
  const std::vector<std::shared_ptr<ui::ImageView>>& descriptionImages() const { return descriptionImages_; }

 private:
  // One answer for screenshot `index` of `packageName`'s request.
  void applyAnswer(std::size_t index, const std::string& packageName, const platform::Value& answer);

  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::View> lineView_;
  std::shared_ptr<ui::Label> appIntroduceLabel_;
  std::shared_ptr<ui::Label> infoLabel_;
  std::vector<std::shared_ptr<ui::ImageView>> descriptionImages_;
  // The package name of the record shown.
  std::string identifier_;
};

}  // namespace orv::app
