#include "app/shell/bridge.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "base/log/log_engine.h"
#include "base/log/log_service.h"
#include "platform/main_queue.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::app::shell {
namespace {

// Tag and sequence buffers of the split, each with its terminator.
constexpr std::size_t kPartBuffer = 64;

#define BRIDGE_LOG(format, ...) \
  Orvanta_API_Service_WriteLog("IOS", ORVANTA_LOG_NOTICE, format, orv::log::ThreadId(), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

struct Parked {
  std::mutex mu;
  // Created by the first reply-block request and never destroyed: replies
  // may still be delivered while the process ends.
  std::map<std::string, ReplyBlock>* table = nullptr;
};
Parked& parked() {
  static Parked& p = *new Parked;
  return p;
}

struct Ids {
  std::mutex mu;
  std::minstd_rand gen{std::random_device{}()};  // 31 bits, never negative
  std::deque<std::int32_t> forced;
};
Ids& ids() {
  static Ids& i = *new Ids;
  return i;
}

std::int32_t nextNumber() {
  Ids& i = ids();
  std::lock_guard lk(i.mu);
  if (!i.forced.empty()) {
    const std::int32_t n = i.forced.front();
    i.forced.pop_front();
    return n;
  }
  return static_cast<std::int32_t>(i.gen());
}

// Like atoi, without its undefined overflow.
std::int32_t sequenceNumber(const char* text) {
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(v);
}

enum class Transfer { kHandedOver, kRefused };

// The split of the request text; `handed` tells whether the dispatcher will
// answer the request (it answers what it accepted, and what it could not
// start; not what it refused, as when it is not running).
uint32_t transfer(const char* text, const char* requestId, void* extra1, void* extra2, Transfer* handed) {
  *handed = Transfer::kRefused;
  BRIDGE_LOG("[%lu %d] => I am here,i am OrvantaJsTransferTag.\n");
  if (text == nullptr || extra1 == nullptr || extra2 == nullptr) {
    BRIDGE_LOG("[%lu %d] => jsTranferTag's parameters are error!");
    return 1;
  }
  const std::size_t length = std::strlen(text);
  char tag[kPartBuffer] = {};
  // The module name with its "/", within positions 0 to 62.
  std::size_t at = 0;
  for (;; ++at) {
    if (at >= kPartBuffer - 1 || text[at] == '\0') {
      BRIDGE_LOG("[%lu %d] => The pcInputURL is error!");
      return 1;
    }
    tag[at] = text[at];
    if (text[at] == '/') break;
  }
  BRIDGE_LOG("[%lu %d] => pcModulName is %s.\n", tag);
  // The function name, ended by "/" (a sequence part follows) or "?" by
  // position 62.
  for (++at;; ++at) {
    if (at > kPartBuffer - 2 || text[at] == '\0') {
      BRIDGE_LOG("[%lu %d] => The pcInputURL is error!\n");
      return 1;
    }
    if (text[at] == '/' || text[at] == '?') break;
    tag[at] = text[at];
  }
  const std::size_t tagEnd = at;  // the ending byte
  char sequence[kPartBuffer] = {};
  std::size_t sequenceLength = 0;  // with its "?"
  if (text[tagEnd] == '/') {
    std::size_t k = 0;
    for (;; ++k) {
      const char c = text[tagEnd + 1 + k];
      if (k >= kPartBuffer - 1 || c == '\0') {
        BRIDGE_LOG("[%lu %d] => The pcInputURL is error!\n");
        return 1;
      }
      if (c == '?') break;
      sequence[k] = c;
    }
    sequenceLength = k + 1;
  }
  const std::int32_t seq = sequenceNumber(sequence);
  BRIDGE_LOG("[%lu %d] => lSeqNo is %d.\n", seq);
  const long long paramLength =
      static_cast<long long>(length) - static_cast<long long>(tagEnd + 1) - static_cast<long long>(sequenceLength);
  if (paramLength < 0) {
    BRIDGE_LOG("[%lu %d] => The lParameterLen is error!\n");
    return 1;
  }
  char* param = static_cast<char*>(std::calloc(static_cast<std::size_t>(paramLength) + 1, 1));
  if (param == nullptr) {
    BRIDGE_LOG("[%lu %d] => JsTransferTag-->%d:malloce is error!", __LINE__);
    return 1;
  }
  std::memcpy(param, text + tagEnd + 1 + sequenceLength, static_cast<std::size_t>(paramLength));
  BRIDGE_LOG("[%lu %d] => strcmp begin!\n");
  bool answered = false;
  const uint32_t rc =
      WUIKM_API_CWebserverSendRequestAnswered(tag, requestId, param, static_cast<uint32_t>(seq), &answered);
  std::free(param);
  if (answered) *handed = Transfer::kHandedOver;
  return rc;
}

platform::Value refusedReply() { return platform::Value::dict({{"ret", "0"}}); }

}  // namespace

std::optional<std::string> requestText(const std::string& tag, const Params& params) {
  std::string text = tag + "/1?";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& [key, value] = params[i];
    const bool inKey = key.find(kPairSeparator) != std::string::npos;
    if (inKey || value.find(kPairSeparator) != std::string::npos) {
      // The value is never logged: it may be a secret. The key is named
      // unless it holds the separator itself (then it carries a value).
      const std::string named = inKey ? std::string() : " (" + key + ")";
      BRIDGE_LOG("[%lu %d] => %s: parameter %u%s holds the pair separator, the request is not sent.", tag.c_str(),
                 static_cast<unsigned>(i), named.c_str());
      return std::nullopt;
    }
    text += key;
    text += '=';
    text += value;
    text += kPairSeparator;
  }
  return text;
}

void deliverReply(std::string requestId, platform::Value reply) {
  platform::MainQueue::shared().post([id = std::move(requestId), reply = std::move(reply)] {
    ReplyBlock block;
    {
      Parked& p = parked();
      std::lock_guard lk(p.mu);
      if (p.table != nullptr) {
        if (auto it = p.table->find(id); it != p.table->end()) {
          block = std::move(it->second);
          p.table->erase(it);
        }
      }
    }
    if (block) {
      block(reply);
    } else {
      platform::NotificationCenter::defaultCenter().post(id, nullptr, reply);
    }
  });
}

std::size_t parkedBlockCount() {
  Parked& p = parked();
  std::lock_guard lk(p.mu);
  return p.table == nullptr ? 0 : p.table->size();
}

std::vector<std::string> parkedRequests() {
  Parked& p = parked();
  std::lock_guard lk(p.mu);
  std::vector<std::string> out;
  if (p.table != nullptr) {
    for (const auto& [id, block] : *p.table) out.push_back(id);
  }
  return out;
}

void AdptBridge::calltag(const std::string& tag, const Params& params, ReplyBlock callBack) {
  const std::optional<std::string> text = requestText(tag, params);
  std::string id = tag + std::to_string(nextNumber());
  {
    Parked& p = parked();
    std::lock_guard lk(p.mu);
    if (p.table == nullptr) p.table = new std::map<std::string, ReplyBlock>;
    if (callBack) (*p.table)[id] = std::move(callBack);
  }
  int extra = 0;
  Transfer handed = Transfer::kRefused;
  if (text) transfer(text->c_str(), id.c_str(), &extra, &extra, &handed);
  // A request nobody will answer (refused by the split or by the
  // dispatcher) would otherwise leave its caller waiting for ever.
  if (handed == Transfer::kRefused) deliverReply(std::move(id), refusedReply());
}

bool AdptBridge::calltag(const std::string& tag, const Params& params, const void* observer,
                         platform::NotificationCenter::Callback selector) {
  const std::optional<std::string> text = requestText(tag, params);
  // Without a selector nobody hears the reply: a registration would call an
  // empty function on it and, with no observer to remove it, stay for ever.
  auto registration = std::make_shared<platform::Registration>();
  if (selector) {
    *registration =
        platform::NotificationCenter::defaultCenter().addObserver(tag, nullptr, std::move(selector), observer);
  }
  int extra = 0;
  Transfer handed = Transfer::kRefused;
  if (text) transfer(text->c_str(), tag.c_str(), &extra, &extra, &handed);
  if (handed == Transfer::kHandedOver) {
    // The observer removes itself when the reply comes.
    registration->release();
    return true;
  }
  // Nobody will answer: the failed answer goes out, and then this request's
  // registration ends whether or not the observer removed itself.
  deliverReply(tag, refusedReply());
  platform::MainQueue::shared().post([registration] { registration->reset(); });
  return true;
}

namespace testing {
void seedRequestIds(std::uint32_t seed) {
  Ids& i = ids();
  std::lock_guard lk(i.mu);
  i.gen.seed(seed);
}
void forceRequestNumbers(std::vector<std::int32_t> numbers) {
  Ids& i = ids();
  std::lock_guard lk(i.mu);
  i.forced.assign(numbers.begin(), numbers.end());
}
}  // namespace testing

}  // namespace orv::app::shell

uint32_t OrvantaJsTransferTag(const char* text, const char* requestId, void* extra1, void* extra2) {
  orv::app::shell::Transfer handed;
  return orv::app::shell::transfer(text, requestId, extra1, extra2, &handed);
}

#undef BRIDGE_LOG
