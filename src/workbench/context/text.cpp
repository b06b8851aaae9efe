// Text functions of the workspace core's request handlers.
#include "workbench/context/text.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/tools/string_tools.h"
#include "workbench/public/core_log.h"

// __VA_OPT__ drops the comma when a message has no further arguments, so a call with a format
// alone still expands to a well-formed argument list.
#define TEXT_LOG(level, format, ...) ORV_CORE_LOG("MAVLEN", (level), format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// There is no escape for this mark: a value that contains it ends at its first occurrence.
constexpr std::string_view kSeparator = "&nxsp";

// Hands out malloc'ed memory that the caller must release with free; null means the allocation
// failed.
char* CopyOf(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Mavlen get request content, failed to malloc memory %lu!",
             static_cast<unsigned long>(text.size() + 1));
    return nullptr;
  }
  // An empty view may carry a null data pointer, as the one from CopyOf({}) does, and memcpy must
  // not be given null even for zero bytes.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Where the entry of `key` begins: at the start of the text or right after a
// separator, with "=" after the key. A key text met inside a value, or as the
// tail of a longer key, is not that key.
size_t FindEntry(std::string_view text, std::string_view key) {
  // Jumps from separator to separator rather than searching for the key itself. With key "id" in
  // "a=1&nxspid=2" the start does not match, the separator is found at 3, and the next try at 3 +
  // 5 = 8 matches because "=" stands at 10. The result is 8, and the value begins at 8 + 2 + 1 =
  // 11.
  for (size_t at = 0; at <= text.size();) {
    if (text.substr(at).starts_with(key) && at + key.size() < text.size() && text[at + key.size()] == '=') {
      return at;
    }
    const size_t next = text.find(kSeparator, at);
    if (next == std::string_view::npos) break;
    at = next + kSeparator.size();
  }
  return std::string_view::npos;
}

bool KeepsAsIs(unsigned char c) {
  // The C locale's letters and digits: plain ASCII.
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // strchr also finds the terminator of its string, so without the first test a zero byte would
  // count as a character to keep.
  return c != '\0' && std::strchr("'()*-._~", c) != nullptr;
}

}  // namespace

char* Mavlen_GetReqContent(const char* request, const char* key) {
  if (request == nullptr || key == nullptr) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Mavlen get request content, parameter is invalid!");
    return nullptr;
  }
  const std::string_view text(request);
  // The empty key is refused here because FindEntry would accept it for a text that begins with
  // "=".
  const size_t entry = *key == '\0' ? std::string_view::npos : FindEntry(text, key);
  if (entry == std::string_view::npos) {
    TEXT_LOG(ORVANTA_LOG_NOTICE, "[%lu,%d] =>Mavlen get request content, %s does not exist!", key);
    return nullptr;
  }
  const size_t start = entry + std::strlen(key) + 1;
  // FindEntry has made sure that "=" exists, so this holds only when "=" is the last byte of the
  // request. An empty last value therefore gives null, unlike an empty value before a separator,
  // which gives an empty text below.
  if (start >= text.size()) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Mavlen get request content, can not get %s value!", key);
    return nullptr;
  }
  const size_t end = text.find(kSeparator, start);
  if (end == start) {
    TEXT_LOG(ORVANTA_LOG_DEBUG, "[%lu,%d] =>ulContLen =====%d", 0);
    return CopyOf({});
  }
  // A value closed by a separator is shortened rather than refused: 20000 bytes come back as the
  // first 16384. The cut counts bytes, so it can fall inside a multi-byte character. A length of
  // exactly 16384 is logged too, but loses nothing.
  if (end != std::string_view::npos) {
    size_t length = end - start;
    if (length >= MAVLEN_REQ_CONTENT_MAX) {
      TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Mavlen get request content is longer than %d, content length is %lu!",
               static_cast<int>(MAVLEN_REQ_CONTENT_MAX), static_cast<unsigned long>(length));
      length = MAVLEN_REQ_CONTENT_MAX;
    }
    return CopyOf(text.substr(start, length));
  }
  const size_t length = text.size() - start;
  // With no separator after it the value runs to the end of the request, and here a length of
  // 16384 or more is refused with null. The longest last value returned has 16383 bytes.
  if (length >= MAVLEN_REQ_CONTENT_MAX) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Mavlen get request content, content length is %lu!",
             static_cast<unsigned long>(length));
    return nullptr;
  }
  return CopyOf(text.substr(start));
}

// Unlike Mavlen_GetReqContent this has no length limit and logs nothing, and the result tells an
// absent key from an empty value. On false, *out keeps its earlier content.
bool Mavlen_GetReqContentWhole(const char* request, const char* key, std::string* out) {
  if (request == nullptr || key == nullptr || out == nullptr || *key == '\0') return false;
  const std::string_view text(request);
  const size_t entry = FindEntry(text, key);
  if (entry == std::string_view::npos) return false;
  const size_t start = std::min(entry + std::strlen(key) + 1, text.size());
  const size_t end = text.find(kSeparator, start);
  out->assign(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  return true;
}

uint32_t Orvanta_API_Utf8ToGBK(const char* utf8, uint32_t length, char** out) {
  if (utf8 == nullptr || out == nullptr) return 1;
  // The converters read up to a terminator: hand them exactly `length` bytes.
  const std::string text(utf8, strnlen(utf8, length));
  // The sum is widened to size_t before the addition. One unit per input byte is enough, since a
  // UTF-8 character never needs more UTF-16 units than it has bytes. The same count serves the GBK
  // buffer: one byte for ASCII, and two for characters that take at least two in UTF-8.
  auto* units = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(length) + 1, sizeof(uint16_t)));
  char* gbk = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
  if (units == nullptr || gbk == nullptr) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Failed to malloc!");
    std::free(units);
    std::free(gbk);
    return 1;
  }
  const int endian = Tools_String_GetLocalEndian();
  // The second conversion runs only if the first succeeded, and both must be given the same byte
  // order, or the units would be read swapped.
  const bool ok = Orvanta_StrConv_Utf82Unicode(text.c_str(), units, length + 1, endian) >= 0 &&
                  Orvanta_StrConv_Unicode2Gbk(units, gbk, length + 1, endian) >= 0;
  std::free(units);
  if (!ok) {
    // A character outside GBK (an emoji) or a malformed text.
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_API_Utf8ToGBK failed to convert %lu bytes.",
             static_cast<unsigned long>(length));
    std::free(gbk);
    return 1;
  }
  *out = gbk;
  return 0;
}

uint32_t Orvanta_API_GBKToUtf8(const char* gbk, uint32_t length, char** out) {
  if (gbk == nullptr || out == nullptr) return 1;
  if (Tools_String_GBKToUtf8(gbk, length, out) != 0) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_API_GBKToUtf8 failed to convert %lu bytes.",
             static_cast<unsigned long>(length));
    return 1;
  }
  return 0;
}

uint32_t Orvanta_API_Utf8ToGBKandUrlEncode(const char* utf8, char** out) {
  if (utf8 == nullptr || out == nullptr) return 1;
  const size_t n = std::strlen(utf8);
  char* gbk = nullptr;
  // An empty text has nothing to encode (and no room for the limit).
  if (n == 0 || n > UINT32_MAX / 3 || Orvanta_API_Utf8ToGBK(utf8, static_cast<uint32_t>(n), &gbk) != 0) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>The GBK information is NULL.");
    return 1;
  }
  // Each input byte yields at most one GBK byte and so at most three output bytes; the extra
  // zeroed byte is the terminator, which urlEncode does not write. The limit 3 * n - 2 lets the
  // last escape start at offset 3 * n - 3. For two spaces the limit is 4: escapes start at 0 and
  // 3, six bytes are written, and the seventh stays zero.
  char* encoded = static_cast<char*>(std::calloc(3 * n + 1, 1));
  uint32_t written = 0;
  if (encoded == nullptr ||
      urlEncode(gbk, static_cast<uint32_t>(std::strlen(gbk)), encoded, static_cast<uint32_t>(3 * n - 2), &written) !=
          0) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Failed to encode the origin string !");
    std::free(gbk);
    std::free(encoded);
    return 1;
  }
  std::free(gbk);
  *out = encoded;
  return 0;
}

void Orvanta_API_PrintLongStr(const char* text) {
  if (text == nullptr || *text == '\0') return;
  TEXT_LOG(ORVANTA_LOG_NOTICE, "[%lu,%d] =>Begin print log:");
  TEXT_LOG(ORVANTA_LOG_NOTICE, "[%lu,%d] =>End print log.");
}

uint32_t Orvanta_API_ParseXmlItem(const char* text, const char* name, char* out, uint32_t outSize) {
  if (text == nullptr || name == nullptr || out == nullptr || outSize == 0) return 1;
  if (Tools_String_ParseXmlItem(text, name, out, outSize) != 0) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_API_ParseXmlItem ulValueBufLen %ld. bodyMsgLen %ld.",
             static_cast<long>(outSize), static_cast<long>(std::strlen(text)));
    return 1;
  }
  // An element that was found but is empty counts as a failure, so on 0 the caller has a non-empty
  // value.
  return *out == '\0' ? 1 : 0;
}

uint32_t Orvanta_API_CheckVersionUpdate(const char* offered, const char* own) {
  if (offered == nullptr || *offered == '\0' || std::strcmp(offered, "null") == 0 || own == nullptr) return 0;
  // Compares the first eight bytes only: "2.2.1069" and "2.2.10695" are both held back, while
  // "2.2.1070" goes on to the comparison with the own version.
  if (std::strncmp(offered, "2.2.10", 6) == 0 && std::strncmp(offered, "2.2.1069", 8) <= 0) {
    TEXT_LOG(ORVANTA_LOG_NOTICE, "[%lu,%d] =>Orvanta_API_CheckVersionUpdate()->version below return false ");
    return 0;
  }
  return std::strcmp(offered, own) > 0 ? 1 : 0;
}

char** mSplit(char* text, const char* separators, int maxPieces, int* count, char escape) {
  if (count == nullptr) return nullptr;
  *count = 0;
  if (text == nullptr || separators == nullptr || maxPieces < 1) return nullptr;
  size_t length = std::strlen(text);
  while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) text[--length] = '\0';
  auto** pieces = static_cast<char**>(std::calloc(static_cast<size_t>(maxPieces), sizeof(char*)));
  if (pieces == nullptr) return nullptr;
  // Counts the finished pieces; both helpers below work on it, so a failure part-way frees exactly
  // the texts made so far.
  int made = 0;
  auto add = [&](std::string_view piece) {
    char* copy = static_cast<char*>(std::malloc(piece.size() + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, piece.data(), piece.size());
    copy[piece.size()] = '\0';
    pieces[made++] = copy;
    return true;
  };
  auto fail = [&]() -> char** {
    mSplitFree(&pieces, made);
    return nullptr;
  };
  const std::string_view all(text, length);
  size_t start = 0;
  size_t i = 0;
  for (;;) {
    // Tested before each character, so the array never gets more than maxPieces entries. With
    // "a,b,c", separator "," and maxPieces 2, "a" is cut first and then "b,c" is taken whole. With
    // maxPieces 1 the whole text is one piece.
    if (made == maxPieces - 1) {
      // The last piece takes the rest after leading white space.
      while (start < all.size() && std::isspace(static_cast<unsigned char>(all[start]))) ++start;
      if (start < all.size() && !add(all.substr(start))) return fail();
      break;
    }
    if (i == all.size()) {
      if (i > start && !add(all.substr(start, i - start))) return fail();
      break;
    }
    // Looks only at the one character before, and the escape character stays in the piece. An
    // escape of '\0' turns escaping off, as the text holds no zero byte.
    const bool escaped = i > 0 && all[i - 1] == escape;
    if (std::strchr(separators, all[i]) != nullptr && !escaped) {
      const size_t end = i++;
      // Two separators in a row, or one at the start, leave end equal to start and add nothing.
      if (end > start && !add(all.substr(start, end - start))) return fail();
      start = i;
      continue;
    }
    ++i;
  }
  *count = made;
  return pieces;
}

void mSplitFree(char*** pieces, int count) {
  if (pieces == nullptr || *pieces == nullptr) return;
  for (int i = 0; i < count; ++i) std::free((*pieces)[i]);
  std::free(*pieces);
  *pieces = nullptr;
}

char* Orvanta_Util_ReadThirdAppFile(FSM_FileHandle* file, uint32_t* count) {
  if (file == nullptr || count == nullptr) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_Util_ReadThirdAppFile: parameter is invalid");
    return nullptr;
  }
  // The size is found by seeking to the end and asking for the position, so the file must be
  // seekable; it is then rewound before reading. The handle stays open and remains the caller's.
  if (kvy_fseek(file, 0, SEEK_END) != 0) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_Util_ReadThirdAppFile: length is error");
    return nullptr;
  }
  const long size = kvy_ftell(file);
  if (size < 0 || kvy_fseek(file, 0, SEEK_SET) != 0) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_Util_ReadThirdAppFile: length is error");
    return nullptr;
  }
  char* data = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
  if (data == nullptr) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_Util_ReadThirdAppFile: failed to malloc %ld", size + 1);
    return nullptr;
  }
  // An empty file skips the read and returns an empty text with a count of 0, not null.
  const size_t read = size == 0 ? 0 : kvy_fread(data, 1, static_cast<size_t>(size), file);
  if (read != static_cast<size_t>(size)) {
    TEXT_LOG(ORVANTA_LOG_ERR, "[%lu,%d] =>Orvanta_Util_ReadThirdAppFile: length is error");
    std::free(data);
    return nullptr;
  }
  *count = static_cast<uint32_t>(read);
  return data;
}

uint32_t urlEncode(const char* text, uint32_t length, char* dest, uint32_t limit, uint32_t* written) {
  if (text == nullptr || dest == nullptr || written == nullptr) return 1;
  // Not the base's bounded encoder: this one checks the limit before each
  // byte, not the room for it, and callers size their buffers for that.
  static constexpr char kHex[] = "0123456789ABCDEF";
  uint32_t o = 0;
  for (uint32_t i = 0; i < length && text[i] != '\0' && o < limit; ++i) {
    // The byte must be unsigned: with a signed char, values from 0x80 up would give a negative
    // index into the hex digits.
    const auto c = static_cast<unsigned char>(text[i]);
    if (KeepsAsIs(c)) {
      dest[o++] = static_cast<char>(c);
    } else {
      // A space, 0x20, becomes "%20": the high half 2 picks the first digit and the low half 0 the
      // second.
      dest[o++] = '%';
      dest[o++] = kHex[c >> 4];
      dest[o++] = kHex[c & 15];
    }
  }
  *written = o;
  return 0;
}

std::string Mavlen_FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up its argument list, so the second pass needs a copy taken
  // beforehand.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // n leaves out the terminator, hence the + 1; the zero byte lands on the string's own
  // terminator. A format error gives a negative n and so an empty string.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}
