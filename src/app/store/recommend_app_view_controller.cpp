#include "app/store/recommend_app_view_controller.h"

namespace orv::app {

std::shared_ptr<RecommendAppViewController> RecommendAppViewController::init() {
  auto screen = std::make_shared<RecommendAppViewController>();
  screen->setTitle("RecommendAppViewController");
  return screen;
}

}  // namespace orv::app
