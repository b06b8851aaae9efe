// The threads of the session keeping (session.h): one registry whose
// stop ends every sleep at once and joins the threads, and the notices the
// detector sends.
//
// Owner: any thread. Threads::mu (threads.cpp) guards the
// registry, the stop flag and the keep-alive started flag.
#pragma once

#include <cstdint>
#include <functional>

#include <json-c/json.h>

#include "workbench/gateway/conn.h"

namespace orv::mavlen::session {

// The shell's net state when the device has no network.
inline constexpr int32_t kNoNetwork = 3;

// Starts `body` on a tracked thread of the platform clock: true, or false
// when the thread could not be made or the threads are being stopped.
bool StartThread(std::function<void()> body);
// Sleeps on the platform clock; false when the stop ended the sleep (or had
// come before).
bool Sleep(uint32_t seconds);
// Marks the keep-alive thread as started: true the first time since the
// last stop. A start that failed gives the claim back.
bool ClaimKeepAlive();
void ReleaseKeepAlive();

// Empties the detector's recorded connection notice.
void ForgetNetState();

// Sends the object as one compact JSON notice to the screens and releases it.
void SendNotice(json_object* notice);

}  // namespace orv::mavlen::session
