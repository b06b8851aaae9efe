// Pasteboards: the general one and named ones. A pasteboard holds one item
// as values by type ("public.utf8-plain-text" for text) and a change count
// raised by every write. The general pasteboard and persistent named ones
// live as files under the sandbox's machine folder ("pasteboards/<name>",
// an XML property list {changeCount, items}), so every process of the
// machine reads what another wrote; a named pasteboard that is not
// persistent lives in this runtime only, as the platform drops it with the
// app that made it.
//
// Owner: any thread. mu_ guards the in-memory contents and the persistent
// flag; a file change is a read-modify-write under flock on "<name>.lock",
// written to a temporary file and renamed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/value.h"

namespace orv::platform {

inline constexpr const char* kPasteboardTypeText = "public.utf8-plain-text";
inline constexpr const char* kPasteboardNameGeneral = "com.apple.UIKit.pboard.general";

class Pasteboard {
 public:
  Pasteboard(std::string name, std::string folder, bool persistent);

  // The installed runtime's pasteboards.
  static Pasteboard& general();
  // Null when it does not exist and `create` is false.
  static std::shared_ptr<Pasteboard> named(const std::string& name, bool create);
  static void removePasteboardWithName(const std::string& name);

  const std::string& name() const { return name_; }
  bool persistent() const;
  // Making it persistent writes what it holds to its file.
  void setPersistent(bool persistent);

  std::string string() const;  // empty when it holds no text
  void setString(const std::string& text);
  Value valueForPasteboardType(const std::string& type) const;  // null when absent
  void setValue(const Value& value, const std::string& type);
  std::int64_t changeCount() const;

 private:
  struct Contents {
    std::int64_t changeCount = 0;
    std::map<std::string, Value> items;
  };
  Contents load() const;
  void write(const std::function<void(Contents&)>& edit);
  std::string path() const { return folder_ + "/" + name_; }

  const std::string name_;
  const std::string folder_;
  mutable std::mutex mu_;
  bool persistent_;
  Contents memory_;  // when not persistent
};

// The runtime's table of pasteboards (owner: any thread; mu_ guards it).
class PasteboardServer {
 public:
  explicit PasteboardServer(std::string machineFolder);
  Pasteboard& general() { return *general_; }
  std::shared_ptr<Pasteboard> named(const std::string& name, bool create);
  void remove(const std::string& name);

 private:
  std::string folder_;
  std::unique_ptr<Pasteboard> general_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pasteboard>> named_;
};

}  // namespace orv::platform
