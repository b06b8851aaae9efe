// The one way the store sends its tagged requests: the bridge's block form.
// A key or value holding the bridge's pair separator ("&nxsp") would add or
// override keys of the engine's request, and gateway texts (names, package
// URLs, schemes) reach these parameters: such a request is not sent, it is
// logged with the tag and the key (never the value) and answered
// {"ret": "0"} on a later main-queue turn.
//
// Owner: any thread sends; the reply runs on main.
#pragma once

#include <string>

#include "app/shell/bridge.h"

namespace orv::app {

void sendStoreRequest(const std::string& tag, const shell::Params& params, shell::ReplyBlock reply);

}  // namespace orv::app
