// The store's recommended apps screen, opened by the workspace home's
// recommend button. For now an empty screen under its own title.
//
// Owner: main.
#pragma once

#include <memory>

#include "app/kit/base_screens.h"

namespace orv::app {

class RecommendAppViewController : public BaseViewController {
 public:
  static std::shared_ptr<RecommendAppViewController> init();
};

}  // namespace orv::app
