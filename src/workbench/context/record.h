// Record files: the "key = value" text files inside the encrypted store in
// which the workspace core keeps its small configurations.
//
// A line ends with CR LF (the last one may lack it). A data line holds a key,
// "=", and a value running to the end of the line; blanks and tabs around
// both do not count, keys are case-insensitive. A line holding only blanks or
// tabs closes the current record and opens the next; an empty line does not.
// Lines of 2048 characters or more read as empty.
//
// Readers do not call these functions directly: the start-up installs them as
// pointers by name (Mavlen_SetCallFunction) and every reader goes through the
// pointers. The pointers are written once at start-up, before any reader runs.
#pragma once

#include <cstdint>

inline constexpr uint32_t ETPAN_LINE_BUFFER_LEN = 2048;

// One record: lower-cased key to value.
struct chash;
// An ordered set of records; it owns every key and value.
struct etpan_db;

// 0 and a new set in *out; 5 for a null argument, 1 when the file cannot be
// opened, 2 when memory runs out (nothing returned). Free with etpan_db_free.
int etpan_read_encrypted_config(const char* path, etpan_db** out);
// An empty set, or null when memory runs out.
etpan_db* etpan_db_new(void);
// Null is ignored.
void etpan_db_free(etpan_db* db);
// The value of the key (any case) in one record, valid until the set is
// freed; null when absent or for a null key or record.
char* etpan_db_entry_get_value(chash* record, const char* key);
// Trims a line held in a buffer of ETPAN_LINE_BUFFER_LEN bytes in place: cut
// at the first CR, then the first LF, blanks and tabs removed at both ends.
void etpan_Strip_String(char* line);
// Walking the set in order.
uint32_t etpan_db_get_count(const etpan_db* db);
chash* etpan_db_get_record(etpan_db* db, uint32_t index);

using ORVANTA_ETPAN_READ_FUNC = int (*)(const char* path, etpan_db** out);
using ORVANTA_ETPAN_FREE_FUNC = void (*)(etpan_db* db);
using ORVANTA_ETPAN_GET_VALUE_FUNC = char* (*)(chash* record, const char* key);
using TAVRIN_GET_NET_STATE_FUNC = int32_t (*)(void);

extern ORVANTA_ETPAN_READ_FUNC Orvanta_etpan_read_encrypted_config;
extern ORVANTA_ETPAN_FREE_FUNC Orvanta_etpan_db_free;
extern ORVANTA_ETPAN_GET_VALUE_FUNC Orvanta_etpan_db_entry_get_value;
extern TAVRIN_GET_NET_STATE_FUNC Tavrin_GetNetState;

// Installs a function under one of the names "etpan_read_encrypted_config",
// "etpan_db_free", "etpan_db_entry_get_value", "Tavrin_API_GetNetState"
// (exact case): 0, or 1 for a null argument or another name.
uint32_t Mavlen_SetCallFunction(void* function, const char* name);
