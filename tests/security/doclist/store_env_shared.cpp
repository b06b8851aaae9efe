// The store set-up of the store's own tests, compiled into this program too.
#include "security/fsm/store_env.cpp"
