// The tablet's message centre: the conversation list on the left two
// fifths, the open conversation's message page on the right, a one-point
// light grey line between them.
//
// Owner: main.
#pragma once

#include <memory>

#include "app/kit/base_screens.h"
#include "app/msgcenter/msg_detail_view_controller.h"
#include "app/msgcenter/msg_list_view_controller.h"

namespace orv::app {

class UIMsgViewController_iPad : public BaseViewController {
 public:
  std::shared_ptr<UIMsgNavigationRootViewController> left;
  std::shared_ptr<UIMsgDetailViewController> right;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // Tells the list it is no longer in front, then pops or dismisses.
  void popTheViewController(const void* sender) override;
};

}  // namespace orv::app
