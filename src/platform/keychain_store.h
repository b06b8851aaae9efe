// Private to the keychain: group files on disk (format in keychain.h).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain.h"

namespace orv::platform::kcstore {

struct Record {
  ItemClass itemClass = ItemClass::kGenericPassword;
  Accessibility accessible = Accessibility::kWhenUnlocked;
  std::uint64_t uid = 0;
  std::string account;
  std::string service;
  std::string label;
  std::vector<std::uint8_t> generic;
  std::vector<std::uint8_t> value;
  std::vector<std::uint8_t> certificate;
};

struct GroupFile {
  std::string group;
  std::vector<Record> records;  // in the order they were added
};

std::vector<std::uint8_t> encode(const GroupFile& file);
// kSuccess, or kDecode for anything but one whole, intact group file.
int decode(std::span<const std::uint8_t> bytes, GroupFile* out);

// File name stem of a group (see keychain.h).
std::string fileStem(std::string_view group);
std::string defaultRoot();

// The group as stored; an empty group when it has no file yet.
int readGroup(const std::string& root, const std::string& group, GroupFile* out);

// Read-modify-write under the group's exclusive lock. `change` returns a
// status and sets `changed` when the file must be rewritten; nothing is
// written unless it returns kSuccess with `changed` set.
using Change = std::function<int(GroupFile& file, bool& changed)>;
int modifyGroup(const std::string& root, const std::string& group, const Change& change);

// A fresh uid, unique in `file`.
std::uint64_t newUid(const GroupFile& file);

// Persistent references: "kcref1:" + 16 hex digits of the uid + ":" + group.
std::string persistentRef(const std::string& group, std::uint64_t uid);
bool parsePersistentRef(std::string_view ref, std::string* group, std::uint64_t* uid);

// Test seam: called once the temporary file holds part of a new group file,
// before it is complete, synced or renamed (a crash test stops the process there).
using MidWriteHook = void (*)();
void setMidWriteHook(MidWriteHook hook);

}  // namespace orv::platform::kcstore
