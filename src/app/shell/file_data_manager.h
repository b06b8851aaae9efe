// The document centre's facade over the encrypted store, as far as the
// registration screens use it: one text written to one store file.
//
// Owner: any thread (no state of its own; the store locks per file).
#pragma once

#include <memory>
#include <string>

namespace orv::app::shell {

class FileDataManager {
 public:
  // The runtime's one facade, made on first use (thread-safe).
  static FileDataManager& sharedInstance();

  // Writes the UTF-8 bytes of `text` to the store file at `path` (opened
  // for writing, written, closed). Failures are logged, not reported.
  void writeToFileWithPath(const std::string& path, const std::string& text);
};

}  // namespace orv::app::shell
