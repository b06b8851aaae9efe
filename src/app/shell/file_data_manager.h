// The document centre's facade over the encrypted store, as far as the
// screens use it: one text written to one store file (the registration
// screens), and the whole of one store file read back (the workspace icons'
// pictures, which the engine downloads into the store).
//
// Owner: any thread (no state of its own; the store locks per file).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace orv::app::shell {

class FileDataManager {
 public:
  // The runtime's one facade, made on first use (thread-safe).
  static FileDataManager& sharedInstance();

  // Writes the UTF-8 bytes of `text` to the store file at `path` (opened
  // for writing, written, closed). Failures are logged, not reported.
  void writeToFileWithPath(const std::string& path, const std::string& text);
  // Every plain byte of the store file at `path`; nullopt when the path is
  // not in the home folder the store keeps, or the store has no such file.
  // Any thread, also while the runtime ends (it keeps nothing of it).
  static std::optional<std::string> contentsOfFileWithPath(const std::string& path);
  // The file on disk that holds the store file at `path` (its name coded as
  // the store codes it); nullopt where contentsOfFileWithPath would not ask
  // the store. Any thread.
  static std::optional<std::string> diskPathOfFileWithPath(const std::string& path);
};

}  // namespace orv::app::shell
