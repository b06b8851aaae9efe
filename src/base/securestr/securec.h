// Bounded memory, string, printing and scanning functions. Every C-level
// module copies, joins and formats memory only through these.
#pragma once

#include <cstdarg>
#include <cstddef>

// Result codes; callers compare against the numbers.
enum : int {
  SECUREC_EOK = 0,
  SECUREC_EINVAL = 22,               // destination null; destination untouched
  SECUREC_ERANGE = 34,               // destination size 0 or above SECUREC_MAX_SIZE; untouched
  SECUREC_EINVAL_AND_RESET = 150,    // source null (or no terminator to append to); reset
  SECUREC_ERANGE_AND_RESET = 162,    // result does not fit, or count out of range; reset
  SECUREC_EOVERLAP_AND_RESET = 182,  // forbidden overlap; reset
};

inline constexpr size_t SECUREC_MAX_SIZE = 0x7FFFFFFF;

// Counted-string record printed by %Z: `length` characters of `buffer` (in
// bytes; with the "l" or "w" prefix the buffer holds wchar_t and `length`
// still counts bytes).
struct SECUREC_COUNTED_STRING_S {
  unsigned short length;
  unsigned short maximumLength;
  char* buffer;
};

// C linkage: C-level modules and tools call these by their plain names.
extern "C" {

int memcpy_s(void* dest, size_t destMax, const void* src, size_t count);
int memmove_s(void* dest, size_t destMax, const void* src, size_t count);
int memset_s(void* dest, size_t destMax, int c, size_t count);

int strcpy_s(char* dest, size_t destMax, const char* src);
int strncpy_s(char* dest, size_t destMax, const char* src, size_t count);
int strcat_s(char* dest, size_t destMax, const char* src);
int strncat_s(char* dest, size_t destMax, const char* src, size_t count);

// Printing: characters written (without the terminator), or -1.
// No printf format attribute: the compiler's checker would reject our own
// conversions (%Z, %I64d).
int sprintf_s(char* dest, size_t destMax, const char* format, ...);
int vsprintf_s(char* dest, size_t destMax, const char* format, va_list ap);
int vsnprintf_s(char* dest, size_t destMax, size_t count, const char* format, va_list ap);

// Scanning: fields assigned, or -1. Every assigning %c, %s and %[ is followed
// in the arguments by the destination's size in characters (unsigned int).
int sscanf_s(const char* buffer, const char* format, ...);
int vsscanf_s(const char* buffer, const char* format, va_list ap);

}  // extern "C"
