// The small 3 × 3 preview of the first gesture on the set screen: nine
// preview circles without triangles.
//
// Owner: main.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/view.h"
#include "sdk/ui/pc_circle.h"

namespace orv::sdk {

class OrvantaPCCircleInfoView : public ui::View {
 public:
  OrvantaPCCircleInfoView();
  const std::vector<std::shared_ptr<OrvantaPCCircle>>& circles() const { return circles_; }
  void layoutSubviews() override;
  std::string kindName() const override { return "OrvantaPCCircleInfoView"; }

 private:
  std::vector<std::shared_ptr<OrvantaPCCircle>> circles_;
};

}  // namespace orv::sdk
