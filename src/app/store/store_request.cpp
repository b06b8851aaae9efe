#include "app/store/store_request.h"

namespace orv::app {

// The bridge refuses a pair separator in a key or value before anything
// reaches the dispatcher, logs the tag and the key, and answers the failure
// on main after the call returns: the store's rule, in one place.
void sendStoreRequest(const std::string& tag, const shell::Params& params, shell::ReplyBlock reply) {
  shell::AdptBridge::calltag(tag, params, std::move(reply));
}

}  // namespace orv::app
