// Stands in for the app shell's reply and notice channel during one test:
// installs itself in the shell's table (reply, notice, gateway-message and
// refresh entries; the other entries stay as they were) and records, in call
// order, everything the cores hand over. Like the real channel it reads the
// task on the calling thread and delivers on the platform main queue, so a
// test pumps main (Pump) to see what the screens would.
//
// One recorder at a time; it puts the previous table back when destroyed.
#pragma once

#include <iconv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "platform/main_queue.h"
#include "platform/text.h"
#include "workbench/shell/shell.h"
#include "workbench/wuikm/wuikm.h"

namespace orv::test {

struct ShellEvent {
  enum class Kind { kReply, kNotice, kGatewayMessage, kRefresh };
  Kind kind = Kind::kReply;
  // Reply: the request id, `ret` as "%lu", the reply text (UTF-8, or decoded
  // from GB 18030), whether it parses as strict JSON, and the calling thread.
  std::string requestId;
  std::string ret;
  std::string text;  // reply, notice or gateway message text
  bool hasText = false;
  bool strictJson = false;
  std::thread::id thread;
  uint32_t count = 0;  // gateway message count
};

class ShellRecorder {
 public:
  ShellRecorder() : previous_(Orvanta_Shell_Installed()) {
    ORVANTA_SHELL_FUNCS_S table = previous_;
    table.pfnSetResponse = OnResponse;
    table.pfnSetMessage = OnMessage;
    table.pfnSetMsg = OnMsg;
    table.pfnRefreshMsg = OnRefresh;
    Current().store(store_.get());
    Orvanta_Shell_Install(&table);
  }
  ~ShellRecorder() {
    Orvanta_Shell_Install(&previous_);
    Current().store(nullptr);
  }
  ShellRecorder(const ShellRecorder&) = delete;
  ShellRecorder& operator=(const ShellRecorder&) = delete;

  // What main has delivered so far, in call order.
  std::vector<ShellEvent> Events() const {
    std::lock_guard lk(store_->mu);
    return store_->delivered;
  }
  std::vector<ShellEvent> Replies() const { return Only(ShellEvent::Kind::kReply); }
  std::vector<ShellEvent> Notices() const { return Only(ShellEvent::Kind::kNotice); }
  // Calls made by the cores so far (delivered or not yet).
  size_t Calls() const { return store_->calls.load(); }

  // Events main delivered so far.
  size_t Delivered() const {
    std::lock_guard lk(store_->mu);
    return store_->delivered.size();
  }

  // Pumps main until `count` events were delivered or `limit` passed.
  bool PumpUntil(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return platform::MainQueue::shared().runUntil([&] { return Delivered() >= count; }, limit);
  }
  // The reply to request `id`, once main delivered it.
  std::optional<ShellEvent> ReplyTo(const std::string& id) const {
    for (const ShellEvent& e : Replies()) {
      if (e.requestId == id) return e;
    }
    return std::nullopt;
  }
  // Pumps main until the reply to `id` was delivered or `limit` passed
  // (notices delivered meanwhile do not count).
  bool PumpUntilReply(const std::string& id, std::chrono::milliseconds limit) {
    return platform::MainQueue::shared().runUntil([&] { return ReplyTo(id).has_value(); }, limit);
  }
  // Pumps what is due on main now.
  void Pump() { platform::MainQueue::shared().runUntilIdle(); }

  // UTF-8 when valid, else the text read as GB 18030 (empty when neither).
  static std::string Decode(const std::string& bytes) {
    if (platform::isValidUtf8(bytes)) return bytes;
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* at = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &at, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  struct Store : std::enable_shared_from_this<Store> {
    mutable std::mutex mu;
    std::vector<ShellEvent> delivered;
    std::atomic<size_t> calls{0};
  };

  static std::atomic<Store*>& Current() {
    static std::atomic<Store*> current{nullptr};
    return current;
  }

  std::vector<ShellEvent> Only(ShellEvent::Kind kind) const {
    std::vector<ShellEvent> out;
    for (auto& e : Events()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  // Records on the caller's thread, delivers on main.
  static void Deliver(ShellEvent event) {
    Store* store = Current().load();
    if (store == nullptr) return;
    store->calls.fetch_add(1);
    platform::MainQueue::shared().post([store = store->shared_from_this(), event = std::move(event)] {
      std::lock_guard lk(store->mu);
      store->delivered.push_back(event);
    });
  }

  static void OnResponse(WUIKM_TASK_S* task, uint32_t result) {
    ShellEvent e;
    e.kind = ShellEvent::Kind::kReply;
    e.thread = std::this_thread::get_id();
    char ret[24];
    std::snprintf(ret, sizeof ret, "%lu", static_cast<unsigned long>(result));
    e.ret = ret;
    if (task != nullptr) {
      e.requestId = task->acRequestId;
      if (task->pstRequest != nullptr && task->pstRequest->pcReply != nullptr) {
        e.hasText = true;
        e.text = Decode(task->pstRequest->pcReply);
        e.strictJson = platform::readJson(e.text).has_value();
      }
    }
    Deliver(std::move(e));
  }
  static void OnMessage(const char* text) {
    ShellEvent e;
    e.kind = ShellEvent::Kind::kNotice;
    e.thread = std::this_thread::get_id();
    e.hasText = text != nullptr;
    if (text != nullptr) e.text = text;
    e.strictJson = platform::readJson(e.text).has_value();
    Deliver(std::move(e));
  }
  static void OnMsg(const char* text, uint32_t count) {
    ShellEvent e;
    e.kind = ShellEvent::Kind::kGatewayMessage;
    e.thread = std::this_thread::get_id();
    e.hasText = text != nullptr;
    if (text != nullptr) e.text = Decode(text);
    e.count = count;
    Deliver(std::move(e));
  }
  static void OnRefresh() {
    ShellEvent e;
    e.kind = ShellEvent::Kind::kRefresh;
    e.thread = std::this_thread::get_id();
    Deliver(std::move(e));
  }

  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  ORVANTA_SHELL_FUNCS_S previous_;
};

}  // namespace orv::test
