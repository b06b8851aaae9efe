// Reading record files into record sets, and the reader pointers.
#include <libetpan/carray.h>
#include <libetpan/chash.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "security/doclist/mavlen.h"
#include "security/fsm/fsm.h"
#include "workbench/context/log.h"
#include "workbench/context/record.h"
#include "workbench/context/record_priv.h"

// Turns the text of an encrypted store file into an ordered array of hash tables, one for each
// record, and looks values up in them. A read loads the whole file, parses it line by line into a
// new set and hands the set over only when all of it succeeded. The set owns its records, and the
// records own copies of their keys and values. Readers elsewhere reach these functions through the
// global pointers, which are null until Mavlen_SetCallFunction fills them.
struct etpan_db {
  carray* records;  // of chash*
};

ORVANTA_ETPAN_READ_FUNC Orvanta_etpan_read_encrypted_config = nullptr;
ORVANTA_ETPAN_FREE_FUNC Orvanta_etpan_db_free = nullptr;
ORVANTA_ETPAN_GET_VALUE_FUNC Orvanta_etpan_db_entry_get_value = nullptr;
TAVRIN_GET_NET_STATE_FUNC Tavrin_GetNetState = nullptr;

namespace {

constexpr unsigned kRecordBuckets = 13;
constexpr unsigned kSetCapacity = 16;

// With CHASH_COPYALL the table copies both key and value, so the parser can reuse its line buffer
// and chash_free releases the copies.
chash* NewRecord() { return chash_new(kRecordBuckets, CHASH_COPYALL); }

// Keys and values are stored with their terminating NUL.
bool SetEntry(chash* record, const char* key, const char* value) {
  // The NUL is part of the key length, so a lookup must count it too or it finds nothing; in the
  // value it lets the stored bytes serve as a C string.
  chashdatum k{const_cast<char*>(key), static_cast<unsigned>(std::strlen(key) + 1)};
  chashdatum v{const_cast<char*>(value), static_cast<unsigned>(std::strlen(value) + 1)};
  return chash_set(record, &k, &v, nullptr) == 0;
}

// On success the set owns the record; on failure it still belongs to the caller, who must free it.
bool AppendRecord(etpan_db* db, chash* record) {
  unsigned index = 0;
  return carray_add(db->records, record, &index) == 0;
}

// The whole plain text of a store file, NUL-terminated; 1 unopened, 2 no
// memory.
int ReadWhole(const char* path, char** text) {
  FSM_FileHandle* h = kvy_fopen(path, "r");
  if (h == nullptr) return 1;
  // Stays -1 when the seek to the end fails, so that case and a failed tell leave by the same
  // error path.
  long size = -1;
  if (kvy_fseek(h, 0, SEEK_END) == 0) size = kvy_ftell(h);
  if (size < 0 || kvy_fseek(h, 0, SEEK_SET) != 0) {
    kvy_fclose(h);
    return 1;
  }
  char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  if (buffer == nullptr) {
    kvy_fclose(h);
    return 2;
  }
  // A short read is not an error: the text ends after the bytes received.
  size_t got = size > 0 ? kvy_fread(buffer, 1, static_cast<size_t>(size), h) : 0;
  buffer[got] = '\0';
  kvy_fclose(h);
  *text = buffer;
  return 0;
}

// Fills db from the text; false when memory runs out.
bool ParseText(const char* text, etpan_db* db) {
  chash* record = NewRecord();
  if (record == nullptr) return false;
  char line[ETPAN_LINE_BUFFER_LEN];
  const char* p = text;
  while (*p != '\0') {
    const char* end = std::strstr(p, "\r\n");
    if (end == p) {  // an empty line keeps the record open
      p += 2;
      continue;
    }
    const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    std::memset(line, 0, sizeof line);
    // A line that does not fit leaves the buffer zeroed, so it goes on to close the record just as
    // a blank line does.
    if (length < sizeof line) std::memcpy(line, p, length);
    etpan_Strip_String(line);
    // The record is appended even when it has no entries, so blank lines count towards the index:
    // "a = 1", two lines of one blank each and "b = 2" give three records, the middle one empty.
    if (line[0] == '\0') {
      if (!AppendRecord(db, record)) {
        chash_free(record);
        return false;
      }
      record = NewRecord();
      if (record == nullptr) return false;
    } else if (char* eq = std::strchr(line, '='); eq != nullptr) {
      *eq = '\0';
      // The line is split at the first "=", so a value may contain more of them: "url = a=b" gives
      // key "url" and value "a=b". A line without "=" is skipped.
      char* key = line;
      char* value = eq + 1;
      etpan_Strip_String(key);
      for (char* c = key; *c != '\0'; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
      etpan_Strip_String(value);
      // A key repeated within a record replaces the earlier value, so the last one counts.
      if (!SetEntry(record, key, value)) {
        chash_free(record);
        return false;
      }
    }
    if (end == nullptr) break;
    p = end + 2;
  }
  // A last record without entries is dropped, so a closing blank line adds nothing, and an empty
  // file gives an empty set and success.
  if (chash_count(record) == 0) {
    chash_free(record);
    return true;
  }
  if (!AppendRecord(db, record)) {
    chash_free(record);
    return false;
  }
  return true;
}

}  // namespace

etpan_db* etpan_db_new(void) {
  auto* db = static_cast<etpan_db*>(std::malloc(sizeof(etpan_db)));
  if (db == nullptr) return nullptr;
  db->records = carray_new(kSetCapacity);
  if (db->records == nullptr) {
    std::free(db);
    return nullptr;
  }
  return db;
}

void etpan_db_free(etpan_db* db) {
  if (db == nullptr) return;
  // carray_free releases only the array, so the records must be freed first.
  for (unsigned i = 0; i < carray_count(db->records); ++i) chash_free(static_cast<chash*>(carray_get(db->records, i)));
  carray_free(db->records);
  std::free(db);
}

uint32_t etpan_db_get_count(const etpan_db* db) { return db == nullptr ? 0 : carray_count(db->records); }

chash* etpan_db_get_record(etpan_db* db, uint32_t index) {
  if (db == nullptr || index >= carray_count(db->records)) return nullptr;
  return static_cast<chash*>(carray_get(db->records, index));
}

char* etpan_db_entry_get_value(chash* record, const char* key) {
  if (record == nullptr || key == nullptr) return nullptr;
  char* lower = strdup(key);
  if (lower == nullptr) return nullptr;
  // Keys were lower-cased when parsed, so the search key is lowered in a copy and the caller's
  // text stays untouched.
  for (char* c = lower; *c != '\0'; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  chashdatum k{lower, static_cast<unsigned>(std::strlen(lower) + 1)};
  chashdatum v{};
  const int found = chash_get(record, &k, &v);
  std::free(lower);
  // Points at the record's own copy of the value; the caller must not free it.
  return found == 0 ? static_cast<char*>(v.data) : nullptr;
}

void etpan_Strip_String(char* line) { Mavlen_Strip_String(line); }

int etpan_read_encrypted_config(const char* path, etpan_db** out) {
  if (path == nullptr || out == nullptr) return 5;
  char* text = nullptr;
  const int rc = ReadWhole(path, &text);
  if (rc != 0) return rc;
  etpan_db* db = etpan_db_new();
  // Records parsed before a failure are freed with the set; when the set itself could not be made,
  // db is null and the free does nothing.
  if (db == nullptr || !ParseText(text, db)) {
    etpan_db_free(db);
    std::free(text);
    return 2;
  }
  std::free(text);
  *out = db;
  return 0;
}

// The casts cannot check the signature: the function must match the pointer type of its name
// exactly.
uint32_t Mavlen_SetCallFunction(void* function, const char* name) {
  if (function == nullptr || name == nullptr) return 1;
  if (std::strcmp(name, "etpan_read_encrypted_config") == 0) {
    Orvanta_etpan_read_encrypted_config = reinterpret_cast<ORVANTA_ETPAN_READ_FUNC>(function);
  } else if (std::strcmp(name, "etpan_db_free") == 0) {
    Orvanta_etpan_db_free = reinterpret_cast<ORVANTA_ETPAN_FREE_FUNC>(function);
  } else if (std::strcmp(name, "etpan_db_entry_get_value") == 0) {
    Orvanta_etpan_db_entry_get_value = reinterpret_cast<ORVANTA_ETPAN_GET_VALUE_FUNC>(function);
  } else if (std::strcmp(name, "Tavrin_API_GetNetState") == 0) {
    Tavrin_GetNetState = reinterpret_cast<TAVRIN_GET_NET_STATE_FUNC>(function);
    MAVLEN_LOG(ORVANTA_LOG_NOTICE, "Mavlen set function Tavrin_API_GetNetState");
  } else {
    return 1;
  }
  return 0;
}

namespace orv::mavlen {

void ResetRecordReaders() {
  Orvanta_etpan_read_encrypted_config = nullptr;
  Orvanta_etpan_db_free = nullptr;
  Orvanta_etpan_db_entry_get_value = nullptr;
  Tavrin_GetNetState = nullptr;
}

void CopyCut(char* field, uint32_t size, const char* text) {
  if (field == nullptr || size == 0) return;
  // strncpy writes no NUL when the text fills the room, hence the line after it. With size 4,
  // "abcdef" becomes "abc".
  std::strncpy(field, text != nullptr ? text : "", size - 1);
  field[size - 1] = '\0';
}

void CopyWhole(char* field, uint32_t size, const char* text) {
  if (field == nullptr || size == 0) return;
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // The NUL needs a place as well: with size 4, "abc" is copied and "abcd" leaves the field empty.
  if (length >= size) {
    field[0] = '\0';
    return;
  }
  std::memcpy(field, text != nullptr ? text : "", length);
  field[length] = '\0';
}

}  // namespace orv::mavlen
