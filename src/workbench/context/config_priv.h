// Internals shared by the configuration records' files.
#pragma once

#include <cstdint>
#include <string>

#include "workbench/context/config.h"
#include "workbench/context/record.h"

namespace orv::mavlen {

// The files, under the home path.
std::string PolicySavePath();    // <home>/Orvanta/config/policysave
std::string GatewayPath();       // <home>/Orvanta/config/gateway
std::string LoginPath();         // <home>/Orvanta/encodeconfig/login
std::string AccountPath();       // <home>/Orvanta/encodeconfig/account
std::string IdentityPath();      // <home>/Orvanta/config/identity
std::string SDCardAccountPath(); // <home>/Orvanta/sdcardAccount
std::string HomeJoin(const char* tail);  // <home><tail>

// True when the path exists in the store or as a plain file.
bool FileExists(const char* path);

// Wipes and frees a password text and clears the pointer.
void FreePassword(char*& password);
// A new copy of a password text, or null for null.
char* CopyPassword(const char* password);
// Zeroes a text in place.
void WipeText(char* text);

// The reading pattern: runs visit on every record of the file in order and
// frees the set. 0; the reader's code when reading fails; 1 when a reader
// pointer is missing (logged with the caller's name).
template <typename Visit>
uint32_t ReadRecords(const char* path, const char* reader, Visit&& visit);

// Decoded clear password of an app-wide encrypted text: "" for null or empty,
// nullopt-like null when decoding fails. The caller wipes and frees it.
char* DecodePassword(const char* text, bool* failed);

}  // namespace orv::mavlen

#include "workbench/context/log.h"

template <typename Visit>
uint32_t orv::mavlen::ReadRecords(const char* path, const char* reader, Visit&& visit) {
  if (Orvanta_etpan_read_encrypted_config == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "After %s, the Orvanta_etpan_read_encrypted_config is NULL", reader);
    return 1;
  }
  etpan_db* db = nullptr;
  const int rc = Orvanta_etpan_read_encrypted_config(path, &db);
  if (rc != 0) return static_cast<uint32_t>(rc);
  if (Orvanta_etpan_db_entry_get_value == nullptr) {
    MAVLEN_LOG(ORVANTA_LOG_ERR, "After %s, the Orvanta_etpan_db_entry_get_value is NULL", reader);
    if (Orvanta_etpan_db_free != nullptr) Orvanta_etpan_db_free(db);
    return 1;
  }
  const uint32_t count = etpan_db_get_count(db);
  for (uint32_t i = 0; i < count; ++i) {
    if (!visit(etpan_db_get_record(db, i))) break;
  }
  if (Orvanta_etpan_db_free != nullptr) Orvanta_etpan_db_free(db);
  return 0;
}
