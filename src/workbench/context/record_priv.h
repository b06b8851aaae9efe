// Internals of the record files shared by the configuration readers and
// writers, and the seams their tests use.
#pragma once

#include <cstdint>
#include <string>

#include "security/fsm/fsm.h"
#include "workbench/context/record.h"

namespace orv::mavlen {

// Builds the text of one record: "key = value" lines with CR LF. CR and LF
// are removed from every value, so no value can add a line of its own.
class RecordText {
 public:
  // Room for every record but a long saved policy, so a text holding a clear
  // password is not moved (and left behind) while it grows.
  RecordText() { text_.reserve(4096); }
  RecordText& Add(const char* key, const char* value);
  RecordText& AddInt(const char* key, int64_t value);     // "%d"
  RecordText& AddUlong(const char* key, uint64_t value);  // "%lu"
  // The last line without its CR LF (a file that ends in its only line).
  RecordText& AddUnterminated(const char* key, int64_t value);
  const std::string& Text() const { return text_; }
  // Zeroes the text (it may hold a clear password).
  void Wipe();
  ~RecordText() { Wipe(); }

 private:
  std::string text_;
};

// Replaces the file at path in the encrypted store with the text: written to
// a sibling, closed, then renamed over the old file, so that any failure
// leaves the old file as it was. 0, or 1 on failure (the sibling removed).
uint32_t ReplaceStoreFile(const char* path, const std::string& text);
// The same for a plain file (mode 0600), synced before the rename: 0, or 1.
uint32_t ReplacePlainFile(const char* path, const std::string& text);

// The file back end ReplaceStoreFile writes through; null restores the
// store's own. Tests put a failing back end here.
void SetRecordFileDriver(const FSM_FileDriver* driver);
// Clears the installed reader pointers (tests only).
void ResetRecordReaders();

// Bounded copies used by every reader.
// Cut: at most size - 1 characters.
void CopyCut(char* field, uint32_t size, const char* text);
// Whole: the text when it fits, else the field is left empty.
void CopyWhole(char* field, uint32_t size, const char* text);
// Decimal conversion of the base runtime; a text without digits gives 0.
uint32_t ToNumber(const char* text);

}  // namespace orv::mavlen
