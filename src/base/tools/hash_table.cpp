// Chained hash table of byte blobs. The C records in hash_table.h are the
// interface; nodes, keys and owned values are malloc'ed so C callers may take
// and free what the table hands back.
//
// Invariants:
//  1. bucketCount >= TOOLS_HASH_MIN_BUCKETS and buckets holds that many heads.
//  2. Every node sits in bucket (hash % bucketCount); count is the node total.
//  3. New nodes, and nodes re-linked by a resize, go to the head of a chain:
//     iteration order, and so the hash-stream text, depends on it.
//  4. In a key-copying table the key bytes live in the node's own block,
//     right behind it (a copied key never changes): one allocation less per
//     entry, and a match needs no extra pointer chase.
#include "base/tools/hash_table.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/securestr/securec.h"

namespace {

bool ValidBlob(const TOOLS_HASH_DATA_S* blob) {
  return blob != nullptr && blob->data != nullptr && blob->len >= 0;
}

void* CopyBytes(const void* data, int32_t len) {
  void* copy = malloc(static_cast<size_t>(len));
  if (copy != nullptr) {
    memcpy_s(copy, static_cast<size_t>(len), data, static_cast<size_t>(len));
  }
  return copy;
}

void WipeAndFree(void* data, int32_t len) {
  if (data != nullptr && len > 0) {
    memset_s(data, static_cast<size_t>(len), 0, static_cast<size_t>(len));
  }
  free(data);
}

TOOLS_HASH_NODE_S* Find(const TOOLS_HASH_S* table, const void* key, int32_t len, uint32_t hash,
                        TOOLS_HASH_NODE_S** prev) {
  TOOLS_HASH_NODE_S* before = nullptr;
  for (TOOLS_HASH_NODE_S* n = table->buckets[hash % table->bucketCount]; n != nullptr;
       n = n->next) {
    if (n->hash == hash && n->key.len == len &&
        (len == 0 || memcmp(n->key.data, key, static_cast<size_t>(len)) == 0)) {
      if (prev != nullptr) *prev = before;
      return n;
    }
    before = n;
  }
  return nullptr;
}

void FreeTable(TOOLS_HASH_S* table, bool wipe) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    TOOLS_HASH_NODE_S* n = table->buckets[i];
    while (n != nullptr) {
      TOOLS_HASH_NODE_S* next = n->next;
      if (table->copyValues) {
        if (wipe) {
          WipeAndFree(n->value, n->valueLen);
        } else {
          free(n->value);
        }
      }
      free(n);
      n = next;
    }
  }
  free(table->buckets);
  free(table);
}

// Growth target when the table holds more than three entries per bucket.
uint32_t GrowthTarget(uint32_t count) {
  const uint64_t target = (static_cast<uint64_t>(count) * 2 / 3) | 1u;
  return target > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(target);
}

}  // namespace

uint32_t Tools_Hash_Bytes(const void* data, int32_t len) {
  if (data == nullptr) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Sign-extend explicitly: stored texts were written by builds whose char is signed.
  const auto at = [bytes](int32_t i) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
  };
  uint32_t h = 5381;
  int32_t i = 0;
  // Four steps of h = h * 33 + byte at once (same result modulo 2^32), so the
  // multiplications do not wait on each other.
  for (; i + 4 <= len; i += 4) {
    h = h * (33u * 33 * 33 * 33) + at(i) * (33u * 33 * 33) + at(i + 1) * (33u * 33) + at(i + 2) * 33u +
        at(i + 3);
  }
  for (; i < len; ++i) h = h * 33u + at(i);
  return h;
}

TOOLS_HASH_S* Tools_API_Hash_New(uint32_t bucketCount, uint32_t flags) {
  if (bucketCount < TOOLS_HASH_MIN_BUCKETS) bucketCount = TOOLS_HASH_MIN_BUCKETS;
  auto* table = static_cast<TOOLS_HASH_S*>(calloc(1, sizeof(TOOLS_HASH_S)));
  if (table == nullptr) return nullptr;
  table->buckets = static_cast<TOOLS_HASH_NODE_S**>(calloc(bucketCount, sizeof(TOOLS_HASH_NODE_S*)));
  if (table->buckets == nullptr) {
    free(table);
    return nullptr;
  }
  table->bucketCount = bucketCount;
  table->copyKeys = (flags & TOOLS_HASH_FLAG_COPY_KEYS) ? 1 : 0;
  table->copyValues = (flags & TOOLS_HASH_FLAG_COPY_VALUES) ? 1 : 0;
  return table;
}

int Tools_API_Hash_Resize(TOOLS_HASH_S* table, uint32_t newBucketCount) {
  if (table == nullptr) return -1;
  if (newBucketCount < TOOLS_HASH_MIN_BUCKETS) newBucketCount = TOOLS_HASH_MIN_BUCKETS;
  if (newBucketCount == table->bucketCount) return 0;
  auto* fresh = static_cast<TOOLS_HASH_NODE_S**>(calloc(newBucketCount, sizeof(TOOLS_HASH_NODE_S*)));
  if (fresh == nullptr) return -1;
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    TOOLS_HASH_NODE_S* n = table->buckets[i];
    while (n != nullptr) {
      TOOLS_HASH_NODE_S* next = n->next;
      TOOLS_HASH_NODE_S*& head = fresh[n->hash % newBucketCount];
      n->next = head;
      head = n;
      n = next;
    }
  }
  free(table->buckets);
  table->buckets = fresh;
  table->bucketCount = newBucketCount;
  return 0;
}

int Tools_API_Hash_Get(const TOOLS_HASH_S* table, const TOOLS_HASH_DATA_S* key,
                       TOOLS_HASH_DATA_S* value) {
  if (table == nullptr || !ValidBlob(key) || value == nullptr) return -1;
  const TOOLS_HASH_NODE_S* n =
      Find(table, key->data, key->len, Tools_Hash_Bytes(key->data, key->len), nullptr);
  if (n == nullptr) return -1;
  value->data = n->value;
  value->len = n->valueLen;
  return 0;
}

int Tools_API_Hash_Set(TOOLS_HASH_S* table, const TOOLS_HASH_DATA_S* key,
                       const TOOLS_HASH_DATA_S* value, TOOLS_HASH_DATA_S* old) {
  if (table == nullptr || !ValidBlob(key) || !ValidBlob(value)) return -1;
  // Growth comes first, even when the key turns out to be present.
  if (table->count > 3ull * table->bucketCount &&
      Tools_API_Hash_Resize(table, GrowthTarget(table->count)) != 0) {
    return -1;
  }
  const uint32_t hash = Tools_Hash_Bytes(key->data, key->len);
  if (TOOLS_HASH_NODE_S* n = Find(table, key->data, key->len, hash, nullptr)) {
    void* previous = n->value;
    if (table->copyValues) {
      if (value->len == 0) return -1;
      void* copy = CopyBytes(value->data, value->len);
      if (copy == nullptr) return -1;
      WipeAndFree(previous, n->valueLen);  // values are often decrypted secrets
      n->value = copy;
      if (old != nullptr) *old = *value;
    } else {
      n->value = value->data;
      if (old != nullptr) *old = {previous, n->valueLen};
    }
    n->valueLen = value->len;
    if (!table->copyKeys) n->key.data = key->data;
    return 0;
  }
  if (table->copyKeys && key->len == 0) return -1;
  if (table->copyValues && value->len == 0) return -1;
  const size_t inlineKey = table->copyKeys ? static_cast<size_t>(key->len) : 0;
  auto* n = static_cast<TOOLS_HASH_NODE_S*>(malloc(sizeof(TOOLS_HASH_NODE_S) + inlineKey));
  if (n == nullptr) return -1;
  n->hash = hash;
  n->key = *key;
  n->value = value->data;
  n->valueLen = value->len;
  n->next = nullptr;
  if (table->copyKeys) {
    n->key.data = n + 1;
    memcpy_s(n->key.data, inlineKey, key->data, inlineKey);
  }
  if (table->copyValues && (n->value = CopyBytes(value->data, value->len)) == nullptr) {
    free(n);
    return -1;
  }
  TOOLS_HASH_NODE_S*& head = table->buckets[hash % table->bucketCount];
  n->next = head;
  head = n;
  ++table->count;
  if (old != nullptr) *old = {nullptr, 0};
  return 0;
}

int Tools_API_Hash_Delete(TOOLS_HASH_S* table, const TOOLS_HASH_DATA_S* key,
                          TOOLS_HASH_DATA_S* value) {
  if (table == nullptr || !ValidBlob(key)) return -1;
  const uint32_t hash = Tools_Hash_Bytes(key->data, key->len);
  TOOLS_HASH_NODE_S* prev = nullptr;
  TOOLS_HASH_NODE_S* n = Find(table, key->data, key->len, hash, &prev);
  if (n == nullptr) return -1;
  if (prev != nullptr) {
    prev->next = n->next;
  } else {
    table->buckets[hash % table->bucketCount] = n->next;
  }
  --table->count;
  if (table->copyValues) {
    WipeAndFree(n->value, n->valueLen);
  } else if (value != nullptr) {
    *value = {n->value, n->valueLen};
  }
  free(n);
  return 0;
}

void Tools_API_Hash_Free(TOOLS_HASH_S* table) { FreeTable(table, false); }

void Tools_API_Hash_FreeSafe(TOOLS_HASH_S* table) { FreeTable(table, true); }

TOOLS_HASH_NODE_S* Tools_API_Hash_Begin(const TOOLS_HASH_S* table) {
  if (table == nullptr) return nullptr;
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    if (table->buckets[i] != nullptr) return table->buckets[i];
  }
  return nullptr;
}

TOOLS_HASH_NODE_S* Tools_API_Hash_Next(const TOOLS_HASH_S* table, const TOOLS_HASH_NODE_S* node) {
  if (table == nullptr || node == nullptr) return nullptr;
  if (node->next != nullptr) return node->next;
  for (uint32_t i = node->hash % table->bucketCount + 1; i < table->bucketCount; ++i) {
    if (table->buckets[i] != nullptr) return table->buckets[i];
  }
  return nullptr;
}

int Tools_API_Hash_AddKeyValue(TOOLS_HASH_S* table, const char* key, const char* value) {
  if (table == nullptr || key == nullptr || value == nullptr) return -1;
  const size_t keyLen = strlen(key) + 1;
  const size_t valueLen = strlen(value) + 1;
  if (keyLen > INT32_MAX || valueLen > INT32_MAX) return -1;
  // Private duplicates, as callers may pass texts that alias the table's own.
  char* keyDup = static_cast<char*>(CopyBytes(key, static_cast<int32_t>(keyLen)));
  char* valueDup = static_cast<char*>(CopyBytes(value, static_cast<int32_t>(valueLen)));
  if (keyDup == nullptr || valueDup == nullptr) {
    free(keyDup);
    free(valueDup);
    return -1;
  }
  const TOOLS_HASH_DATA_S k{keyDup, static_cast<int32_t>(keyLen)};
  const TOOLS_HASH_DATA_S v{valueDup, static_cast<int32_t>(valueLen)};
  const int rc = Tools_API_Hash_Set(table, &k, &v, nullptr);
  // A duplicate the table did not copy now belongs to the table, unless the
  // insertion failed.
  if (table->copyKeys || rc != 0) free(keyDup);
  if (table->copyValues || rc != 0) free(valueDup);
  return rc == 0 ? 0 : -1;
}

int Tools_API_Hash_AddKeyNum(TOOLS_HASH_S* table, const char* key, uint32_t number) {
  if (table == nullptr || key == nullptr) return -1;
  if (key[0] == '\0') return 0;
  char digits[12];
  if (sprintf_s(digits, sizeof digits, "%lu", static_cast<unsigned long>(number)) <= 0) return -1;
  return Tools_API_Hash_AddKeyValue(table, key, digits);
}

int Tools_API_Hash_IsExist(const TOOLS_HASH_S* table, const void* key, int32_t len) {
  if (table == nullptr || key == nullptr || len < 0) return 0;
  return Find(table, key, len, Tools_Hash_Bytes(key, len), nullptr) != nullptr ? 1 : 0;
}

int Tools_API_Hash_DeleteKey(TOOLS_HASH_S* table, const char* key) {
  if (key == nullptr) return -1;
  const size_t len = strlen(key) + 1;
  if (len > INT32_MAX) return -1;
  const TOOLS_HASH_DATA_S k{const_cast<char*>(key), static_cast<int32_t>(len)};
  return Tools_API_Hash_Delete(table, &k, nullptr);
}

TOOLS_HASH_S* Tools_API_Hash_Dump(const TOOLS_HASH_S* table) {
  if (table == nullptr) return nullptr;
  TOOLS_HASH_S* copy =
      Tools_API_Hash_New(TOOLS_HASH_MIN_BUCKETS, TOOLS_HASH_FLAG_COPY_KEYS | TOOLS_HASH_FLAG_COPY_VALUES);
  if (copy == nullptr) return nullptr;
  for (const TOOLS_HASH_NODE_S* n = Tools_API_Hash_Begin(table); n != nullptr;
       n = Tools_API_Hash_Next(table, n)) {
    if (n->key.data == nullptr || n->value == nullptr) continue;
    // Entries are texts, but a blob without its terminator must not be read
    // past its stored length: take at most that many bytes and terminate.
    const auto keyText = static_cast<const char*>(n->key.data);
    const auto valueText = static_cast<const char*>(n->value);
    const size_t keyLen = strnlen(keyText, static_cast<size_t>(n->key.len > 0 ? n->key.len : 0));
    const size_t valueLen = strnlen(valueText, static_cast<size_t>(n->valueLen > 0 ? n->valueLen : 0));
    char* k = static_cast<char*>(malloc(keyLen + 1));
    char* v = static_cast<char*>(malloc(valueLen + 1));
    int rc = -1;
    if (k != nullptr && v != nullptr) {
      memcpy_s(k, keyLen + 1, keyText, keyLen);
      k[keyLen] = '\0';
      memcpy_s(v, valueLen + 1, valueText, valueLen);
      v[valueLen] = '\0';
      rc = Tools_API_Hash_AddKeyValue(copy, k, v);
    }
    free(k);
    WipeAndFree(v, static_cast<int32_t>(valueLen + 1));
    if (rc != 0) {
      Tools_API_Hash_FreeSafe(copy);
      return nullptr;
    }
  }
  return copy;
}
