// The record of the login flow's forward calls (pending.cpp): what they were
// called with, for the tests of the screen that calls them.
#pragma once

#include "app/login/login_view_controller.h"
#include "app/shell/ports.h"

namespace orv::app {

shell::ports::Recorder& pendingLoginCalls();

}  // namespace orv::app
