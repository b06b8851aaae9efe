// Reading what the watch log and the tracker leave behind: their record
// files through the store, the record lines and their fields, key-space
// items, and the uploads the test gateway's page inflated.
#pragma once

#include <string>
#include <vector>

namespace orv::test {

class Gateway;

inline constexpr const char* kWatchLogPage = "/mdm/7/s/Mdm/sdkwatchlog.html";

// Regular files of a folder (plain names), sorted.
std::vector<std::string> Files(const std::string& folder);
// A file's plain content through the store.
std::string StoreRead(const std::string& path);
bool StoreWrite(const std::string& path, const std::string& bytes, const char* mode = "w");
// Every file of the folder, concatenated in name order.
std::string AllRecords(const std::string& folder);
// Lines with their line feeds.
std::vector<std::string> Lines(const std::string& text);
// Records ending "</dict>\n" (a record's JSON may span lines).
std::vector<std::string> Records(const std::string& text);
// The lines sorted: record files are walked in folder order.
std::vector<std::string> SortedLines(const std::string& text);
// The value after "<key>KEY</key><value>" in a record line.
std::string Between(const std::string& line, const std::string& key);
// A text entry of a record's operation (its JSON as the app's tracker
// writes it, "key": "value"), "<none>" when missing.
std::string OperationEntry(const std::string& operation, const std::string& key);
// A key-space item, "<none>" when missing.
std::string Stored(const char* group, const char* item);

struct Upload {
  std::string path, query, inflated;
  bool inflateOk = false;
};
// The page requests the gateway recorded, with the texts its page inflated.
std::vector<Upload> Uploads(Gateway& gw);

}  // namespace orv::test
