// A store file back end over the stream one that stops working after its
// N-th write or seek: everything after it fails, as if the process died
// there. Shared by the store's crash tests and the tests of the store's
// users.
#pragma once

#include "security/fsm/fsm.h"

namespace fsmtest {

// Writes and seeks left; -1 unlimited.
extern int g_budget;
// Set when an operation was refused.
extern bool g_tripped;
// Only the one operation fails; later ones work again.
extern bool g_transient;

// The stream back end with failing writes and seeks.
FSM_FileDriver Faulty();

}  // namespace fsmtest
