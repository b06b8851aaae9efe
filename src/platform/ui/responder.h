// The responder chain: touches a responder does not handle go to its next
// responder, and actions sent with no target go to the first responder along
// the chain that knows them by name.
//
// Owner: main.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/event.h"

namespace orv::platform::ui {

class Control;

class Responder : public std::enable_shared_from_this<Responder> {
 public:
  virtual ~Responder() = default;

  virtual Responder* nextResponder() const { return nullptr; }

  using Touches = std::vector<std::shared_ptr<Touch>>;
  virtual void touchesBegan(const Touches& t, const Event& e);
  virtual void touchesMoved(const Touches& t, const Event& e);
  virtual void touchesEnded(const Touches& t, const Event& e);
  virtual void touchesCancelled(const Touches& t, const Event& e);

  // Actions by name ("popTheViewController:"): a control's action with no
  // target is delivered to the first responder of its chain that has one.
  using Action = std::function<void(Control* sender, const Event* event)>;
  void setAction(const std::string& name, Action fn) { actions_[name] = std::move(fn); }
  // Runs the named action when this responder has it.
  bool performAction(const std::string& name, Control* sender, const Event* event);

  virtual bool canBecomeFirstResponder() const { return false; }
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const;

 private:
  std::map<std::string, Action> actions_;
};

}  // namespace orv::platform::ui
