// Hash stream: the stored text form of a hash table. One line per entry,
// "<Base64 key>@<Base64 value>\r\n", in the table's iteration order, both
// blobs encoded with their stored lengths (terminators included). Stored
// files and keychain items use it, and they usually hold decrypted secrets:
// every work buffer is wiped before it is freed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/diagnose/log.h"
#include "base/securestr/securec.h"
#include "base/tools/hash_table.h"
#include "base/tools/string_tools.h"

namespace {

// Largest text the writer makes; keeps every length in an int32 blob.
constexpr uint64_t kMaxStreamSize = 0x7FFFFFF0;

void Wipe(void* data, size_t len) {
  if (data != nullptr && len > 0) memset_s(data, len, 0, len);
}

void WipeFree(void* data, size_t len) {
  Wipe(data, len);
  free(data);
}

// Length of the text a blob holds: up to its first NUL, within its length.
uint64_t TextLength(const void* data, int32_t len) {
  return len > 0 ? strnlen(static_cast<const char*>(data), static_cast<size_t>(len)) : 0;
}

// The documented size: 2 x the sum of strlen(key) + strlen(value) + 10 over
// the entries whose key and value are set.
uint64_t StreamSize(const TOOLS_HASH_S* table) {
  uint64_t sum = 0;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table); n != nullptr;
       n = Tools_API_Hash_Next(table, n)) {
    if (n->key.data == nullptr || n->value == nullptr) continue;
    sum += TextLength(n->key.data, n->key.len) + TextLength(n->value, n->valueLen) + 10;
  }
  return 2 * sum;
}

bool IsNonEmptyText(const void* data, int32_t len) {
  return data != nullptr && len > 0 && *static_cast<const char*>(data) != '\0';
}

uint64_t Base64Length(int32_t len) { return (static_cast<uint64_t>(len) + 2) / 3 * 4; }

// Bytes the lines take. Never above StreamSize for a table of texts stored
// with their single terminator; a blob with an inner NUL can need more, and
// then gets the room rather than a cut text.
uint64_t LinesSize(const TOOLS_HASH_S* table) {
  uint64_t sum = 0;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table); n != nullptr;
       n = Tools_API_Hash_Next(table, n)) {
    if (!IsNonEmptyText(n->key.data, n->key.len) || !IsNonEmptyText(n->value, n->valueLen)) {
      continue;
    }
    sum += Base64Length(n->key.len) + 1 + Base64Length(n->valueLen) + 2;
  }
  return sum;
}

// Appends "<b64 key>@<b64 value>\r\n" at *used; false when it does not fit or
// an encoding fails.
bool AppendLine(char* buffer, size_t size, size_t* used, const TOOLS_HASH_NODE_S* n) {
  char* key = Tools_String_Code_Base64(static_cast<const unsigned char*>(n->key.data),
                                       static_cast<unsigned int>(n->key.len));
  char* value = Tools_String_Code_Base64(static_cast<const unsigned char*>(n->value),
                                         static_cast<unsigned int>(n->valueLen));
  bool ok = false;
  if (key != nullptr && value != nullptr) {
    const size_t keyLen = strlen(key);
    const size_t valueLen = strlen(value);
    const size_t lineLen = keyLen + 1 + valueLen + 2;
    if (lineLen < size - *used) {  // room for the line and the final terminator
      char* p = buffer + *used;
      memcpy_s(p, size - *used, key, keyLen);
      p[keyLen] = '@';
      memcpy_s(p + keyLen + 1, size - *used - keyLen - 1, value, valueLen);
      p[keyLen + 1 + valueLen] = '\r';
      p[keyLen + 2 + valueLen] = '\n';
      *used += lineLen;
      ok = true;
    }
  }
  if (key != nullptr) WipeFree(key, strlen(key));
  if (value != nullptr) WipeFree(value, strlen(value));
  return ok;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && orv::tools::IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && orv::tools::IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A decoded half: the decoder's buffer (terminated) and the blob length to
// store. Only canonical padded Base64 decodes: anything else would be garbage
// or drop bytes, so it fails the read, stricter than the format asks.
struct Decoded {
  unsigned char* data = nullptr;
  size_t count = 0;  // decoded bytes

  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  ~Decoded() { WipeFree(data, count + 1); }

  bool Decode(std::string_view b64) {
    data = Tools_String_Base64DecodeStrict(b64.data(), b64.size(), &count, false);
    return data != nullptr;
  }
  int32_t BlobLength() const {
    if (count == 0) return 0;
    return static_cast<int32_t>(data[count - 1] == '\0' ? count : count + 1);
  }
};

enum class LineResult { kStored, kSkipped, kBad, kNoMemory };

// `line` is a writable copy of one line, NUL-terminated.
LineResult ReadLine(char* line, TOOLS_HASH_S* table) {
  Tools_String_Trim(line);
  std::string_view text(line);
  const size_t at = text.find('@');
  if (text.empty() || at == std::string_view::npos) return LineResult::kSkipped;
  const std::string_view keyB64 = TrimBlanks(text.substr(0, at));
  const std::string_view valueB64 = TrimBlanks(text.substr(at + 1));
  Decoded key;
  Decoded value;
  if (!key.Decode(keyB64) || !value.Decode(valueB64)) return LineResult::kBad;
  // An empty half would be refused by the table (length 0): the line is dropped.
  if (key.count == 0 || value.count == 0) return LineResult::kSkipped;
  // An insertion can only fail for want of memory, and a lost entry must not
  // pass for success.
  const TOOLS_HASH_DATA_S k{key.data, key.BlobLength()};
  const TOOLS_HASH_DATA_S v{value.data, value.BlobLength()};
  return Tools_API_Hash_Set(table, &k, &v, nullptr) == 0 ? LineResult::kStored
                                                        : LineResult::kNoMemory;
}

}  // namespace

uint32_t Tools_HashStream_EstimateStreamLength(const TOOLS_HASH_S* table) {
  if (table == nullptr) return 0;
  const uint64_t size = StreamSize(table);
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

int Tools_HashStream_FromHash(const TOOLS_HASH_S* table, char** out) {
  if (table == nullptr || out == nullptr) return 1;
  const uint64_t estimate = StreamSize(table);
  if (estimate == 0) return 0;
  const uint64_t size = std::max(estimate, LinesSize(table));
  if (size > kMaxStreamSize) return 1;
  const size_t bufferSize = static_cast<size_t>(size) + 1;
  char* buffer = static_cast<char*>(calloc(bufferSize, 1));
  if (buffer == nullptr) return 1;
  size_t used = 0;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table); n != nullptr;
       n = Tools_API_Hash_Next(table, n)) {
    if (!IsNonEmptyText(n->key.data, n->key.len) || !IsNonEmptyText(n->value, n->valueLen)) {
      continue;
    }
    // A line that does not fit is an error: a cut text would lose entries.
    if (!AppendLine(buffer, bufferSize, &used, n)) {
      WipeFree(buffer, bufferSize);
      return 1;
    }
  }
  buffer[used] = '\0';
  *out = buffer;
  return 0;
}

int Tools_HashStream_ToHash(const char* text, TOOLS_HASH_S** out) {
  if (out == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "HashStream_ToHash : invalid parameter");
    return 1;
  }
  if (text == nullptr || text[0] == '\0') {
    TLOG(DIAG_LEVEL_NOTICE, "HashStream_ToHash : empty stream");
    return 0;
  }
  const std::string_view all(text);
  const size_t workSize = all.size() + 1;
  char* work = static_cast<char*>(malloc(workSize));
  if (work == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "HashStream_ToHash : out of memory");
    return 1;
  }
  TOOLS_HASH_S* table =
      Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS, TOOLS_HASH_FLAG_COPY_KEYS | TOOLS_HASH_FLAG_COPY_VALUES);
  if (table == nullptr) {
    TLOG(DIAG_LEVEL_ERR, "HashStream_ToHash : failed to create hash");
    free(work);
    return 1;
  }
  size_t pos = 0;
  while (pos < all.size()) {
    if (all.compare(pos, 2, "\r\n") == 0) {
      pos += 2;
      continue;
    }
    size_t end = all.find("\r\n", pos);
    if (end == std::string_view::npos) end = all.size();
    const size_t len = end - pos;
    memcpy_s(work, workSize, text + pos, len);
    work[len] = '\0';
    pos = end;
    const LineResult result = ReadLine(work, table);
    if (result == LineResult::kBad || result == LineResult::kNoMemory) {
      if (result == LineResult::kBad) {
        TLOG(DIAG_LEVEL_ERR, "HashStream_ToHash : bad line");
      } else {
        TLOG(DIAG_LEVEL_ERR, "HashStream_ToHash : out of memory");
      }
      WipeFree(work, workSize);
      Tools_API_Hash_FreeSafe(table);
      return 1;
    }
  }
  WipeFree(work, workSize);
  if (table->count == 0) {
    Tools_API_Hash_FreeSafe(table);
    *out = nullptr;
  } else {
    *out = table;
  }
  return 0;
}
