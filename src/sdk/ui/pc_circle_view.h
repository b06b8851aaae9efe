// The 3 × 3 grid on which a gesture is drawn: it joins circles under the
// finger, draws the connecting line, judges the gesture by its type (set,
// unlock, verify) and tells its delegate; a wrong gesture shows red for a
// second. The decisions are gesture::Grid's.
//
// Owner: main.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/view.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/pc_circle.h"
#include "sdk/ui/pc_gesture.h"

namespace orv::sdk {

class OrvantaPCCircleView;

// Every method is optional: the defaults do nothing.
class OrvantaPCCircleViewDelegate {
 public:
  virtual ~OrvantaPCCircleViewDelegate() = default;
  virtual void circleViewConnectCirclesLessThanNeedWithGesture(OrvantaPCCircleView&, int /*type*/,
                                                               const std::string& /*gesture*/) {}
  virtual void circleViewDidCompleteSetFirstGesture(OrvantaPCCircleView&, int /*type*/, const std::string&) {}
  virtual void circleViewDidCompleteSetSecondGesture(OrvantaPCCircleView&, int /*type*/, const std::string&,
                                                     bool /*result*/) {}
  virtual void circleViewDidCompleteLoginGesture(OrvantaPCCircleView&, int /*type*/, const std::string&,
                                                 bool /*result*/) {}
};

class OrvantaPCCircleView : public ui::View {
 public:
  // Prepared for the main screen (frame, clip and arrow on, nine circles).
  OrvantaPCCircleView();
  ~OrvantaPCCircleView() override;
  static std::shared_ptr<OrvantaPCCircleView> initWithType(int type, bool clip, bool arrow);

  int type() const { return grid_.type(); }
  void setType(int type) { grid_.setType(type); }
  bool clip() const { return clip_; }
  void setClip(bool on) { clip_ = on; }
  bool arrow() const { return arrow_; }
  void setArrow(bool on);
  std::weak_ptr<OrvantaPCCircleViewDelegate> delegate;
  std::optional<std::string> getFirstGesture() const { return grid_.firstGesture(); }
  void setFirstGesture(std::optional<std::string> g) { grid_.setFirstGesture(std::move(g)); }
  bool success() const { return grid_.success(); }
  bool hasClean() const { return grid_.hasClean(); }
  const std::vector<std::shared_ptr<OrvantaPCCircle>>& circles() const { return circles_; }
  const gesture::Grid& grid() const { return grid_; }
  std::shared_ptr<OrvantaGestureLockConfigurationAgent> agent() const { return agent_; }

  // Clears the drawing once.
  void gestureEndResetMembers();

  void layoutSubviews() override;
  void draw(const ui::Rect& rect) override;
  void touchesBegan(const Touches& t, const ui::Event& e) override;
  void touchesMoved(const Touches& t, const ui::Event& e) override;
  void touchesEnded(const Touches& t, const ui::Event& e) override;
  void touchesCancelled(const Touches&, const ui::Event&) override {}
  std::string kindName() const override { return "OrvantaPCCircleView"; }

 private:
  void syncCircles();
  void errorToDisplay();

  gesture::Grid grid_;
  std::shared_ptr<OrvantaGestureLockConfigurationAgent> agent_;
  std::vector<std::shared_ptr<OrvantaPCCircle>> circles_;
  std::recursive_mutex cleanMu_;
  bool clip_ = true;
  bool arrow_ = true;
};

}  // namespace orv::sdk
