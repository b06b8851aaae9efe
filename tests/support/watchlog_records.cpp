// Reading the watch log's and the tracker's record files, key-space items
// and the test gateway's inflated uploads.
#include "support/watchlog_records.h"

#include <algorithm>
#include <cstdlib>

#include "platform/json.h"
#include "security/fsm/fsm.h"
#include "security/keyspace/keyspace.h"
#include "support/gateway.h"

namespace orv::test {

// Names come back with the folder in front, ready for StoreRead. Directory order is not fixed,
// hence the sort. A folder that cannot be opened gives an empty list.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> out;
  FSM_DirHandle* dir = FSM_LinuxOpendir(folder.c_str());
  if (dir == nullptr) return out;
  while (FSM_DirEntry* e = FSM_LinuxReaddir(dir))
    if (e->type == FSM_DIRENT_FILE) out.push_back(folder + "/" + e->name);
  FSM_CloseLinuxDir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

std::string StoreRead(const std::string& path) {
  // Exactly the plain size: a read at the end counts as a store failure
  // (a usage record of its own).
  const long size = kvy_getsize(path.c_str());
  // The marker is ordinary text, so through AllRecords an unreadable file shows up in the joined
  // records instead of vanishing.
  if (size < 0) return "<unreadable>";
  if (size == 0) return "";
  FSM_FileHandle* f = kvy_fopen(path.c_str(), "rb");
  if (f == nullptr) return "<unreadable>";
  std::string out(static_cast<size_t>(size), '\0');
  // A short read shrinks the text to the bytes delivered, so no zero padding passes for content.
  out.resize(kvy_fread(out.data(), 1, out.size(), f));
  kvy_fclose(f);
  return out;
}

// Every record in the folder's files, in file order.
std::string AllRecords(const std::string& folder) {
  std::string out;
  for (const auto& f : Files(folder)) out += StoreRead(f);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Joining the pieces gives the text back: "a\nb" yields "a\n" and "b". A final line feed adds
    // no empty line.
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> out;
  const std::string end = "</dict>\n";
  size_t at = 0;
  while (at < text.size()) {
    const size_t stop = text.find(end, at);
    // A tail without the closing tag is kept as the last entry rather than dropped.
    const size_t next = stop == std::string::npos ? text.size() : stop + end.size();
    out.push_back(text.substr(at, next - at));
    at = next;
  }
  return out;
}

std::vector<std::string> SortedLines(const std::string& text) {
  auto lines = Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string OperationEntry(const std::string& operation, const std::string& key) {
  const std::string head = "\"" + key + "\": \"";
  const auto at = operation.find(head);
  if (at == std::string::npos) return "<none>";
  const auto from = at + head.size();
  return operation.substr(from, operation.find('"', from) - from);
}

std::string Between(const std::string& line, const std::string& key) {
  const std::string open = "<key>" + key + "</key><value>";
  const size_t at = line.find(open);
  if (at == std::string::npos) return "?";
  const size_t from = at + open.size();
  // Without a closing tag the count exceeds what is left, and substr returns the rest of the line.
  return line.substr(from, line.find("</value>", from) - from);
}


// The uploads the gateway's page took, with the texts it inflated.
std::vector<Upload> Uploads(Gateway& gw) {
  std::vector<Upload> out;
  const auto reply = orv::platform::readJson(gw.Command(R"({"cmd":"page_requests"})"));
  if (!reply) return out;
  for (const auto& r : reply->asDict().at("requests").asArray()) {
    const auto& d = r.asDict();
    Upload u;
    u.path = d.at("path").asString();
    u.query = d.at("query").asString();
    if (auto it = d.find("inflated"); it != d.end()) u.inflated = it->second.asString();
    if (auto it = d.find("inflate_ok"); it != d.end()) u.inflateOk = it->second.asBool();
    out.push_back(u);
  }
  return out;
}

std::string Stored(const char* group, const char* item) {
  char* text = nullptr;
  if (Orvanta_KeySpace_API_ReadItem(group, item, &text) != 0 || text == nullptr) return "<none>";
  std::string out(text);
  // The text read is owned here and released once out holds its own copy.
  free(text);
  return out;
}

bool StoreWrite(const std::string& path, const std::string& bytes, const char* mode) {
  FSM_FileHandle* f = kvy_fopen(path.c_str(), mode);
  if (f == nullptr) return false;
  const bool ok = kvy_fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close stands first so that it also runs after a short write; with ok first, && would skip
  // it and leave the handle open.
  return kvy_fclose(f) == 0 && ok;
}

}  // namespace orv::test
