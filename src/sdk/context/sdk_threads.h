// The SDK's background threads: tracked threads of the platform runtime in
// one group, so that the clean-up waits for them and ends with none of
// them running, whatever the application does with the runtime's others.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orv::sdk {

// Starts `fn` on an SDK thread named `name`. False, with an error line, when
// the system gives no thread: `fn` does not run and its captures are
// released; the caller undoes what it set up for it and returns its error.
[[nodiscard]] bool StartThread(const char* name, std::function<void()> fn);

// Waits, at most `bound` of real time, for the SDK's threads (but the
// calling one) to end, those started meanwhile included; joins them.
// Returns the names of those still running.
std::vector<std::string> JoinThreads(std::chrono::milliseconds bound);

// SDK threads running now.
std::size_t RunningThreads();

}  // namespace orv::sdk
