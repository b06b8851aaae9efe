// The shell's View port on real views: the window, the side container, the
// splash, the login navigation and the presentations, the background cover,
// alerts and lock hints. Handles name the views and controllers this port
// made or was asked about, held weakly.
//
// Owner: main.
#pragma once

#include "app/logintime/logintime_ports.h"

namespace orv::app {

// Grows from the login-time screens' partial View until it binds every
// member but the root navigation's.
class AppView : public LoginTimeView {};

}  // namespace orv::app
