// The tag-request bridge: every request of the screens to the workspace core
// or the MDM engine. A request is a tag ("module/function") and string
// parameters, sent as one text "tag/1?k=v&nxsp..." to the label dispatcher;
// its reply comes back on the main queue (channel.h) to the block parked
// under its request id, or as a notification named by that id.
//
// Owner: any thread sends. One mutex guards the table of parked blocks
// (senders insert, the main-queue delivery takes out); the id generator has
// its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notification_center.h"
#include "platform/value.h"

namespace orv::app::shell {

// Parameters in the order they are written; keys and values are sent as
// they are, nothing escaped.
using Params = std::vector<std::pair<std::string, std::string>>;
// Ends each pair of the request text. Nothing can escape it, so a key or
// value holding it would add or override pairs of the request.
inline constexpr const char* kPairSeparator = "&nxsp";
// Receives the reply dictionary {"ret", "outputdata"} on the main thread.
using ReplyBlock = std::function<void(const platform::Value& reply)>;

class AdptBridge {
 public:
  // Reply-block form: the id is the tag followed by a random number; the
  // block (when given) is parked under it before the request goes out. A
  // request nobody will answer (malformed, a key or value holding the pair
  // separator, or the dispatcher not running) is answered {"ret": "0"} on
  // main, never before the call returns.
  static void calltag(const std::string& tag, const Params& params, ReplyBlock callBack);
  // Observer form: the id is the tag; `selector` is registered for
  // notifications named by the tag (until the observer removes itself with
  // NotificationCenter::removeObserver(observer, tag)). A request nobody
  // will answer gets {"ret": "0"} on main, and its registration ends right
  // after that delivery. An empty `selector` registers nothing: the reply
  // is posted unheard. Always true.
  static bool calltag(const std::string& tag, const Params& params, const void* observer,
                      platform::NotificationCenter::Callback selector);
};

// The request text of a tag and its parameters; nullopt when a key or value
// holds the pair separator: such a request is never sent. The log line names
// the tag and the key (not a key holding the separator), never the value.
std::optional<std::string> requestText(const std::string& tag, const Params& params);

// Queues the delivery of a reply on the main queue: to the block parked
// under the id (taken out of the table first), else as a notification named
// by the id. Deliveries run in the order of these calls.
void deliverReply(std::string requestId, platform::Value reply);
// Blocks parked and still waiting for their reply.
std::size_t parkedBlockCount();
// The requests those blocks wait for (tag and number), in order: what a
// bounded wait names when it expires.
std::vector<std::string> parkedRequests();

namespace testing {
// Restarts the request-id generator from `seed`.
void seedRequestIds(std::uint32_t seed);
// The next request ids draw these numbers, in order, before the generator.
void forceRequestNumbers(std::vector<std::int32_t> numbers);
}  // namespace testing

}  // namespace orv::app::shell

// Splits the request text into tag, sequence number and parameter text and
// hands them to the label dispatcher: 0 accepted, 1 refused. `extra1` and
// `extra2` must be non-null; nothing is written to them.
uint32_t OrvantaJsTransferTag(const char* text, const char* requestId, void* extra1, void* extra2);
