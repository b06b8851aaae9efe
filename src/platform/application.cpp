// The application's own state and the keep-alive handler (owner: main).
#include "platform/application.h"

#include <chrono>

#include "platform/notification_center.h"
#include "platform/runtime.h"

namespace orv::platform {

Application::Application(MainQueue& main, NotificationCenter& center) : main_(main), center_(center) {}

// The repeating timer was added with `this`, so it is cancelled before the object goes away.
Application::~Application() { clearKeepAliveTimeout(); }

Application& Application::sharedApplication() { return Runtime::current().application(); }

bool Application::setKeepAliveTimeout(double timeout, std::function<void()> handler) {
  // Written as a negated >= so that NaN is refused too; exactly 600.0 passes. A refusal returns
  // before the clear below, which keeps the earlier handler running.
  if (!(timeout >= kMinimumKeepAliveTimeout) || !handler) return false;
  clearKeepAliveTimeout();
  const auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout));
  keepAlive_ = main_.addTimer(period, true, std::move(handler), this, "keep-alive handler");
  return true;
}

// Zero means no timer, so a call with none set does nothing.
void Application::clearKeepAliveTimeout() {
  if (keepAlive_ != 0) main_.cancel(keepAlive_);
  keepAlive_ = 0;
}

void Application::post(const char* name) { center_.post(name, this); }

Application::Testing& Application::testing() {
  if (!testing_) testing_ = std::make_unique<Testing>(*this);
  return *testing_;
}

}  // namespace orv::platform
