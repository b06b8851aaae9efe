// Pasteboards in memory and as shared files (owners in pasteboard.h).
#include "platform/pasteboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/plist.h"
#include "platform/runtime.h"
#include "platform/sandbox.h"

namespace orv::platform {

namespace {

// Takes an exclusive flock on the file, which closing the descriptor releases. Each object opens
// the file anew, so the lock also keeps two threads of one process apart.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

Pasteboard::Pasteboard(std::string name, std::string folder, bool persistent)
    : name_(std::move(name)), folder_(std::move(folder)), persistent_(persistent) {}

Pasteboard& Pasteboard::general() { return Runtime::current().pasteboards().general(); }

std::shared_ptr<Pasteboard> Pasteboard::named(const std::string& name, bool create) {
  return Runtime::current().pasteboards().named(name, create);
}

void Pasteboard::removePasteboardWithName(const std::string& name) { Runtime::current().pasteboards().remove(name); }

bool Pasteboard::persistent() const {
  std::lock_guard lk(mu_);
  return persistent_;
}

// Going persistent copies the memory contents under mu_ and then lets go of it, because write()
// locks mu_ itself. The carried items replace those in the file, and the count takes the larger of
// the two so that it does not go back: 3 in memory and 7 on disk leave 7.
void Pasteboard::setPersistent(bool persistent) {
  Contents carried;
  {
    std::lock_guard lk(mu_);
    if (persistent_ == persistent) return;
    if (!persistent) {
      persistent_ = false;
      return;  // the file stays for other processes until removed
    }
    carried = memory_;
    persistent_ = true;
  }
  write([&](Contents& c) {
    c.items = carried.items;
    c.changeCount = std::max(c.changeCount, carried.changeCount);
  });
}

// Takes no file lock itself: write() renames a finished file into place, so a reader gets the old
// contents or the new. A missing or malformed file reads as an empty board with change count 0.
Pasteboard::Contents Pasteboard::load() const {
  Contents c;
  std::ifstream in(path(), std::ios::binary);
  if (!in) return c;
  std::stringstream bytes;
  bytes << in.rdbuf();
  const auto v = readPlist(bytes.str());
  if (!v) return c;
  c.changeCount = (*v)["changeCount"].asInt();
  for (const auto& [type, value] : (*v)["items"].asDict()) c.items[type] = value;
  return c;
}

// In memory the edit runs under mu_, so it must not call back into this pasteboard. For a file
// board mu_ is released first and the flock orders the writers.
void Pasteboard::write(const std::function<void(Contents&)>& edit) {
  std::unique_lock lk(mu_);
  if (!persistent_) {
    edit(memory_);
    return;
  }
  lk.unlock();
  // The lock comes before load(): two processes that both read count 4 would otherwise both write
  // 5, and one change would be lost.
  FileLock lock(path() + ".lock");
  Contents c = load();
  edit(c);
  Value::Dict items(c.items.begin(), c.items.end());
  const auto text = writeXmlPlist(Value::dict({{"changeCount", c.changeCount}, {"items", Value(std::move(items))}}));
  // A value that a property list cannot hold ends here with the previous file untouched, as does a
  // failed flush below.
  if (!text) return;
  const std::string tmp = path() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out.flush()) return;
  }
  std::rename(tmp.c_str(), path().c_str());
}

std::string Pasteboard::string() const { return valueForPasteboardType(kPasteboardTypeText).asString(); }

void Pasteboard::setString(const std::string& text) { setValue(text, kPasteboardTypeText); }

Value Pasteboard::valueForPasteboardType(const std::string& type) const {
  {
    std::lock_guard lk(mu_);
    if (!persistent_) {
      auto it = memory_.items.find(type);
      return it == memory_.items.end() ? Value() : it->second;
    }
  }
  // Read afresh on each call, so another process's write shows without any notice between the two.
  const Contents c = load();
  auto it = c.items.find(type);
  return it == c.items.end() ? Value() : it->second;
}

// A null value empties the board and still raises the count.
void Pasteboard::setValue(const Value& value, const std::string& type) {
  write([&](Contents& c) {
    // A new value replaces the item: other representations go with it.
    c.items.clear();
    if (!value.isNull()) c.items[type] = value;
    ++c.changeCount;
  });
}

std::int64_t Pasteboard::changeCount() const {
  {
    std::lock_guard lk(mu_);
    if (!persistent_) return memory_.changeCount;
  }
  return load().changeCount;
}

PasteboardServer::PasteboardServer(std::string machineFolder) : folder_(std::move(machineFolder) + "/pasteboards") {
  Sandbox::makeFolders(folder_);
  general_ = std::make_unique<Pasteboard>(kPasteboardNameGeneral, folder_, true);
}

// The name becomes a file name in folder_, so a slash or a dot name is refused. mu_ is held from
// lookup to insertion so that two threads asking for one new name share one board.
std::shared_ptr<Pasteboard> PasteboardServer::named(const std::string& name, bool create) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return nullptr;
  std::lock_guard lk(mu_);
  auto it = named_.find(name);
  if (it != named_.end()) return it->second;
  // Another process may have made it persistent.
  const bool onDisk = std::filesystem::exists(folder_ + "/" + name);
  if (!onDisk && !create) return nullptr;
  auto board = std::make_shared<Pasteboard>(name, folder_, onDisk);
  named_[name] = board;
  return board;
}

// Callers that still hold the board keep a working object through their shared_ptr; if it is
// persistent, its next write makes the file again.
void PasteboardServer::remove(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return;
  std::lock_guard lk(mu_);
  named_.erase(name);
  // The error_code overloads keep a missing file, normal for a board that lived in memory, from
  // throwing.
  std::error_code ec;
  std::filesystem::remove(folder_ + "/" + name, ec);
  std::filesystem::remove(folder_ + "/" + name + ".lock", ec);
}

}  // namespace orv::platform
