// Chained hash table of byte blobs and its text form, the hash stream.
//
// Keys and values are (pointer, length) blobs; texts are stored with their
// terminating NUL (length strlen + 1). Iteration order (buckets ascending,
// each chain from its head) is part of the stored hash-stream format, so the
// hash, the head insertion and the growth rule must never change.
//
// A table is not thread-safe: its owner guards it.
#pragma once

#include <cstdint>

struct TOOLS_HASH_DATA_S {
  void* data;
  int32_t len;  // bytes; never negative in a valid blob
};

struct TOOLS_HASH_NODE_S {
  uint32_t hash;
  TOOLS_HASH_DATA_S key;
  void* value;
  int32_t valueLen;
  TOOLS_HASH_NODE_S* next;  // next node of the same bucket
};

struct TOOLS_HASH_S {
  uint32_t bucketCount;  // at least TOOLS_HASH_MIN_BUCKETS
  uint32_t count;
  uint32_t copyValues;  // non-zero: values are copied and owned
  uint32_t copyKeys;    // non-zero: keys are copied and owned
  TOOLS_HASH_NODE_S** buckets;
};

inline constexpr uint32_t TOOLS_HASH_MIN_BUCKETS = 13;
inline constexpr uint32_t TOOLS_HASH_FLAG_COPY_KEYS = 1;
inline constexpr uint32_t TOOLS_HASH_FLAG_COPY_VALUES = 2;

// djb2 over the bytes taken as signed characters; 0 for a null pointer.
uint32_t Tools_Hash_Bytes(const void* data, int32_t len);

TOOLS_HASH_S* Tools_API_Hash_New(uint32_t bucketCount, uint32_t flags);
int Tools_API_Hash_Get(const TOOLS_HASH_S* table, const TOOLS_HASH_DATA_S* key,
                       TOOLS_HASH_DATA_S* value);
// On replacement `old` receives the caller's value blob when the table copies
// values (the old copy is freed), else the previous value pointer, which is the
// caller's to free. On insertion `old` is {NULL, 0}.
int Tools_API_Hash_Set(TOOLS_HASH_S* table, const TOOLS_HASH_DATA_S* key,
                       const TOOLS_HASH_DATA_S* value, TOOLS_HASH_DATA_S* old);
int Tools_API_Hash_Resize(TOOLS_HASH_S* table, uint32_t newBucketCount);
int Tools_API_Hash_Delete(TOOLS_HASH_S* table, const TOOLS_HASH_DATA_S* key,
                          TOOLS_HASH_DATA_S* value);
void Tools_API_Hash_Free(TOOLS_HASH_S* table);
void Tools_API_Hash_FreeSafe(TOOLS_HASH_S* table);  // zeroes owned values first
TOOLS_HASH_NODE_S* Tools_API_Hash_Begin(const TOOLS_HASH_S* table);
TOOLS_HASH_NODE_S* Tools_API_Hash_Next(const TOOLS_HASH_S* table, const TOOLS_HASH_NODE_S* node);
int Tools_API_Hash_AddKeyValue(TOOLS_HASH_S* table, const char* key, const char* value);
int Tools_API_Hash_AddKeyNum(TOOLS_HASH_S* table, const char* key, uint32_t number);
int Tools_API_Hash_IsExist(const TOOLS_HASH_S* table, const void* key, int32_t len);
int Tools_API_Hash_DeleteKey(TOOLS_HASH_S* table, const char* key);
TOOLS_HASH_S* Tools_API_Hash_Dump(const TOOLS_HASH_S* table);

// Hash stream: one line "<Base64 key>@<Base64 value>\r\n" per entry, in
// iteration order. 0 on success, 1 on failure.
// The text size the writer works with: 2 x the sum over entries with key and
// value set of (strlen(key) + strlen(value) + 10); the writer allocates one
// byte more. A table of texts (each stored with its one terminator) never
// writes more; a blob with an inner NUL gets the room its line needs.
uint32_t Tools_HashStream_EstimateStreamLength(const TOOLS_HASH_S* table);
int Tools_HashStream_FromHash(const TOOLS_HASH_S* table, char** out);  // *out: free()
int Tools_HashStream_ToHash(const char* text, TOOLS_HASH_S** out);
