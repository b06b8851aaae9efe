// The workspace home's self-defined information and its advertisement
// pictures: zip extraction into a folder of plain files, the in-place GBK to
// UTF-8 conversion of the gateway's answer, the decision whether the picture
// package must be fetched again, its download, and the request that ties them
// together.
#pragma once

#include <cstdint>

struct json_object;

// Size of the text buffer Mavlen_GBK_To_UTF8 converts in place.
inline constexpr uint32_t MAVLEN_ADV_TEXT_SIZE = 4096;

// ---- Archives (the zip is read through the encrypted store) ----
// Bounds of a package: a zip with more entries, an entry larger, or entries
// larger together (as its directory says or as they unpack) is refused.
inline constexpr uint64_t MAVLEN_ADV_MAX_ENTRIES = 1024;
inline constexpr uint64_t MAVLEN_ADV_MAX_ENTRY_BYTES = 32ull << 20;
inline constexpr uint64_t MAVLEN_ADV_MAX_TOTAL_BYTES = 128ull << 20;

// 1 when the name is one plain file name that stays in its folder: not
// empty, no "/" or "\", not starting with "." (so neither "." nor ".."
// nor a hidden file); else 0. The rule of package entries and of the
// picture names the gateway lists.
uint32_t Mavlen_API_IsFlatName(const char* name);
// Extracts every entry of the zip into the folder (null: the zip's own
// folder) as plain files of mode 0600; entries whose name is not flat fail
// the extraction, and a zip over a bound above fails before any entry is
// written (or, when its directory understates, as soon as it passes one).
// removeZip 1 removes the zip through the store afterwards, whatever the
// result. 0 when every entry was extracted, else 1.
uint32_t Mavlen_API_UncompressZip(const char* zipPath, const char* folder, const char* password, uint32_t removeZip);
// Opens the zip and extracts entry after entry: 0, or 1 at the first failure.
uint32_t Mavlen_Tool_UncompressZip(const char* zipPath, const char* folder, const char* password);
// The open archive's current entry into the folder (within the entry bound):
// 0 or 1.
uint32_t Mavlen_API_ExtractCurrentFile(void* archive, const char* folder, const char* password);
// The open entry's data into a plain file at the target path (within the
// entry bound): 0 or 1.
uint32_t Mavlen_API_ExtractUncompressTo(void* archive, const char* target);

// Converts the GBK text in place to UTF-8. The text lies in a buffer of
// MAVLEN_ADV_TEXT_SIZE bytes; a longer result is cut at a character
// boundary. A text that is no GBK stays as it was.
void Mavlen_GBK_To_UTF8(char* text);

// Whether the picture package must be fetched for the gateway's answer: 0
// fetch, 1 not, or the "isShow" number when no earlier answer is stored. A
// listed picture name that is not flat (Mavlen_API_IsFlatName) is left out.
uint32_t Mavlen_IsNeed_Download_Advertise(json_object* answer, const char* isShow);
// Fetches the package into the store file at the path through the MDM
// engine's download hook: 0 only when it arrived whole with status 200; 1
// otherwise, with no file left at the path.
uint32_t Mavlen_Download_Advertise(const char* packagePath);

// Fetches the self-defined information, stores the raw answer, tells the
// screens, and refreshes the pictures when needed. Runs on its own thread.
void Mavlen_API_GetSelfDefinedInfo(void);
