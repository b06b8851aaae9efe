// Return codes and destination state of the bounded copy, fill and append
// functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/securestr/securec.h"

namespace {

// The smallest size that is refused as too large.
constexpr size_t kOverMax = SECUREC_MAX_SIZE + 1;

// Takes the length explicitly, so zero bytes left by a reset are compared too.
std::string Bytes(const char* p, size_t n) { return std::string(p, n); }

// The size is checked first, then the destination, the source and the count. A reset zeroes the
// whole declared destination, so it needs a valid size and a non-null pointer; the first three
// cases therefore leave the buffer alone.
TEST(MemcpyS, ChecksInOrderAndLeavesDefinedState) {
  struct Case {
    const char* name;
    size_t destMax;
    bool nullDest, nullSrc;
    size_t count;
    int rc;
    std::string after;  // the 8 destination bytes afterwards
  };
  const std::string untouched = "########";
  const std::string zeros(8, '\0');
  const Case cases[] = {
      {"size 0 wins over null dest", 0, true, false, 1, SECUREC_ERANGE, untouched},
      {"size above max", kOverMax, false, false, 1, SECUREC_ERANGE, untouched},
      {"null dest", 8, true, false, 1, SECUREC_EINVAL, untouched},
      {"null src resets", 8, false, true, 1, SECUREC_EINVAL_AND_RESET, zeros},
      {"count one past size resets", 8, false, false, 9, SECUREC_ERANGE_AND_RESET, zeros},
      {"count 0 copies nothing", 8, false, false, 0, SECUREC_EOK, untouched},
      {"copies count bytes", 8, false, false, 3, SECUREC_EOK, "abc#####"},
      {"count equal to size", 8, false, false, 8, SECUREC_EOK, "abcdefgh"},
  };
  for (const Case& c : cases) {
    char dest[8];
    // A visible filler shows which bytes a call has touched: three copied bytes give "abc#####".
    std::memset(dest, '#', sizeof(dest));
    const char src[] = "abcdefghij";
    const int rc = memcpy_s(c.nullDest ? nullptr : dest, c.destMax, c.nullSrc ? nullptr : src, c.count);
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(Bytes(dest, 8), c.after) << c.name;
  }
}

TEST(MemcpyS, RefusesOverlapButNotSamePointer) {
  char buf[16];
  std::memcpy(buf, "0123456789abcdef", 16);
  EXPECT_EQ(memcpy_s(buf, 16, buf, 16), SECUREC_EOK);
  EXPECT_EQ(Bytes(buf, 16), "0123456789abcdef");

  // Source one byte after dest, and dest one byte after source.
  EXPECT_EQ(memcpy_s(buf, 8, buf + 1, 4), SECUREC_EOVERLAP_AND_RESET);
  // Bytes 0 to 3 and 1 to 4 overlap. The reset covers all 8 bytes of the declared size, source
  // included, not just the 4 to be copied.
  EXPECT_EQ(Bytes(buf, 16), std::string(8, '\0') + "89abcdef");
  std::memcpy(buf, "0123456789abcdef", 16);
  // Source bytes 0 to 4 and target bytes 4 to 8 share byte 4 alone, and that is enough to refuse.
  EXPECT_EQ(memcpy_s(buf + 4, 8, buf, 5), SECUREC_EOVERLAP_AND_RESET);
  EXPECT_EQ(Bytes(buf, 16), "0123" + std::string(8, '\0') + "cdef");
  // Adjacent ranges do not overlap.
  std::memcpy(buf, "0123456789abcdef", 16);
  // The count decides, not the declared size: bytes 0 to 3 go to 4 to 7.
  EXPECT_EQ(memcpy_s(buf + 4, 8, buf, 4), SECUREC_EOK);
  EXPECT_EQ(Bytes(buf, 16), "0123012389abcdef");
}

TEST(MemmoveS, AllowsOverlapInBothDirections) {
  char buf[] = "0123456789";
  // Moves "012345" two places up. A plain forward copy would repeat "01" instead.
  EXPECT_EQ(memmove_s(buf + 2, 8, buf, 6), SECUREC_EOK);
  EXPECT_STREQ(buf, "0101234589");
  // Moves "12345" from offset 3 to the front; the last five bytes stay.
  EXPECT_EQ(memmove_s(buf, 10, buf + 3, 5), SECUREC_EOK);
  EXPECT_STREQ(buf, "1234534589");
  // The count is checked even when source and destination are the same pointer, and the reset
  // stops after the declared 4 bytes.
  EXPECT_EQ(memmove_s(buf, 4, buf, 9), SECUREC_ERANGE_AND_RESET);
  EXPECT_EQ(Bytes(buf, 10), std::string(4, '\0') + "534589");
  EXPECT_EQ(memmove_s(buf, 4, nullptr, 1), SECUREC_EINVAL_AND_RESET);
  EXPECT_EQ(memmove_s(nullptr, 4, buf, 1), SECUREC_EINVAL);
}

// Unlike the copy functions, a count that is too large resets with the fill value and not with
// zeros: 20 is cut to 8, and the four bytes behind stay "#".
TEST(MemsetS, OversizedCountFillsExactlyTheDestination) {
  char buf[12];
  std::memset(buf, '#', sizeof(buf));
  EXPECT_EQ(memset_s(buf, 8, 0x141, 20), SECUREC_ERANGE_AND_RESET);  // low byte 'A'
  EXPECT_EQ(Bytes(buf, 12), "AAAAAAAA####");
  EXPECT_EQ(memset_s(buf, 8, 'b', 3), SECUREC_EOK);
  EXPECT_EQ(Bytes(buf, 12), "bbbAAAAA####");
  EXPECT_EQ(memset_s(buf, 0, 'c', 1), SECUREC_ERANGE);
  EXPECT_EQ(memset_s(nullptr, 8, 'c', 1), SECUREC_EINVAL);
  // Neither refused call has changed the buffer.
  EXPECT_EQ(Bytes(buf, 12), "bbbAAAAA####");
}

TEST(SizeLimit, LargestSignedSizeIsAcceptedAndOneMoreIsRefused) {
  // Only `count` bytes are touched on success, so a small buffer can stand
  // behind the largest declared size.
  char buf[8] = "xxxxxxx";
  // The real buffer has 8 bytes, so these calls must succeed: a reset would run over the declared
  // size.
  EXPECT_EQ(memcpy_s(buf, SECUREC_MAX_SIZE, "ab", 2), SECUREC_EOK);
  EXPECT_EQ(memset_s(buf, SECUREC_MAX_SIZE, 'z', 1), SECUREC_EOK);
  EXPECT_EQ(strcpy_s(buf, SECUREC_MAX_SIZE, "hello"), SECUREC_EOK);
  // The huge count does no harm because copying ends at the source's terminator.
  EXPECT_EQ(strncpy_s(buf, 8, "hi", SECUREC_MAX_SIZE), SECUREC_EOK);
  EXPECT_STREQ(buf, "hi");
  EXPECT_EQ(strncat_s(buf, 8, "!", SECUREC_MAX_SIZE), SECUREC_EOK);
  EXPECT_STREQ(buf, "hi!");
  EXPECT_EQ(sprintf_s(buf, SECUREC_MAX_SIZE, "%d", 42), 2);
  EXPECT_STREQ(buf, "42");

  for (size_t size : {kOverMax, size_t{0xFFFFFFFF}, SIZE_MAX}) {
    std::strcpy(buf, "keep");
    // With an unusable size no reset is possible, since its length would be that very size. The
    // text must survive all seven calls.
    EXPECT_EQ(memcpy_s(buf, size, "ab", 2), SECUREC_ERANGE);
    EXPECT_EQ(memmove_s(buf, size, "ab", 2), SECUREC_ERANGE);
    EXPECT_EQ(memset_s(buf, size, 0, 2), SECUREC_ERANGE);
    EXPECT_EQ(strcpy_s(buf, size, "ab"), SECUREC_ERANGE);
    EXPECT_EQ(strncpy_s(buf, size, "ab", 2), SECUREC_ERANGE);
    EXPECT_EQ(strcat_s(buf, size, "ab"), SECUREC_ERANGE);
    EXPECT_EQ(strncat_s(buf, size, "ab", 2), SECUREC_ERANGE);
    EXPECT_STREQ(buf, "keep");
    // A count past the limit is a range error that resets.
    EXPECT_EQ(strncpy_s(buf, 8, "ab", size), SECUREC_ERANGE_AND_RESET);
    // Here the destination size is valid and only the count is wrong, so the text can be cleared.
    EXPECT_STREQ(buf, "");
    std::strcpy(buf, "keep");
    EXPECT_EQ(strncat_s(buf, 8, "ab", size), SECUREC_ERANGE_AND_RESET);
    EXPECT_STREQ(buf, "");
  }
}

struct StrCase {
  const char* name;
  const char* dest;  // initial text of the 8-byte buffer (nullptr: null dest)
  size_t destMax;
  const char* src;
  size_t count;  // for the n-variants
  int rc;
  const char* after;
};

// Runs one table against one function. The signature is that of the n-variants, which are passed
// directly; functions without a count are wrapped in a lambda that ignores it.
void RunStrCases(const char* fn, int (*call)(char*, size_t, const char*, size_t),
                 std::initializer_list<StrCase> cases) {
  for (const StrCase& c : cases) {
    char buf[8];
    std::memset(buf, '#', sizeof(buf));
    // Copies the text with its terminator, but at most 8 bytes. The filler stays behind it.
    if (c.dest != nullptr) std::memcpy(buf, c.dest, std::strlen(c.dest) + 1 > 8 ? 8 : std::strlen(c.dest) + 1);
    const int rc = call(c.dest ? buf : nullptr, c.destMax, c.src, c.count);
    EXPECT_EQ(rc, c.rc) << fn << ": " << c.name;
    // The bound of 8 is needed for the null destination cases, where the buffer holds filler and
    // no terminator.
    EXPECT_EQ(std::string(buf, strnlen(buf, 8)), c.after) << fn << ": " << c.name;
  }
}

// The terminator counts: "abc" needs 4 bytes, so size 4 succeeds and size 3 resets to an empty
// text.
TEST(StrcpyS, ReturnCodesAndDestination) {
  RunStrCases("strcpy_s", [](char* d, size_t m, const char* s, size_t) { return strcpy_s(d, m, s); },
              {
                  {"copies", "old", 8, "abc", 0, SECUREC_EOK, "abc"},
                  {"exactly fits", "old", 4, "abc", 0, SECUREC_EOK, "abc"},
                  {"one too long", "old", 3, "abc", 0, SECUREC_ERANGE_AND_RESET, ""},
                  {"empty source", "old", 8, "", 0, SECUREC_EOK, ""},
                  {"null source", "old", 8, nullptr, 0, SECUREC_EINVAL_AND_RESET, ""},
                  {"null dest", nullptr, 8, "a", 0, SECUREC_EINVAL, "########"},
                  {"size 0", "old", 0, "a", 0, SECUREC_ERANGE, "old"},
              });
}

// The shorter of count and source length decides how much is copied, plus one byte for the
// terminator. Count 3 therefore fits size 4 but not size 3, and count 100 is fine for "ab".
TEST(StrncpyS, ReturnCodesAndDestination) {
  RunStrCases("strncpy_s", strncpy_s,
              {
                  {"count cuts, fits 4", "old", 4, "abcdef", 3, SECUREC_EOK, "abc"},
                  {"count cuts, no room for terminator", "old", 3, "abcdef", 3,
                   SECUREC_ERANGE_AND_RESET, ""},
                  {"short source under large count", "old", 8, "ab", 100, SECUREC_EOK, "ab"},
                  {"count 0 gives empty", "old", 8, "abc", 0, SECUREC_EOK, ""},
                  {"text longer than dest", "old", 4, "abcdef", 10, SECUREC_ERANGE_AND_RESET, ""},
                  {"null source", "old", 8, nullptr, 3, SECUREC_EINVAL_AND_RESET, ""},
                  {"null dest", nullptr, 8, "a", 1, SECUREC_EINVAL, "########"},
              });
}

// Old text, new text and terminator must fit together: 3 + 4 + 1 = 8 fills the buffer and 3 + 5 +
// 1 = 9 resets it. A destination with no terminator inside its size is an invalid argument, not a
// range error.
TEST(StrcatS, ReturnCodesAndDestination) {
  RunStrCases("strcat_s", [](char* d, size_t m, const char* s, size_t) { return strcat_s(d, m, s); },
              {
                  {"appends", "ab", 8, "cd", 0, SECUREC_EOK, "abcd"},
                  {"fills exactly", "abc", 8, "defg", 0, SECUREC_EOK, "abcdefg"},
                  {"one too long", "abc", 8, "defgh", 0, SECUREC_ERANGE_AND_RESET, ""},
                  {"no terminator within size", "abcdef", 4, "x", 0, SECUREC_EINVAL_AND_RESET, ""},
                  {"null source", "ab", 8, nullptr, 0, SECUREC_EINVAL_AND_RESET, ""},
                  {"null dest", nullptr, 8, "a", 0, SECUREC_EINVAL, "########"},
                  {"size above max", "ab", kOverMax, "c", 0, SECUREC_ERANGE, "ab"},
              });
}

// The count limits what is appended, not the total. In 6 bytes "abc" takes 2 more characters,
// since 3 + 2 + 1 = 6, while 3 more would need 7.
TEST(StrncatS, ReturnCodesAndDestination) {
  RunStrCases("strncat_s", strncat_s,
              {
                  {"appends at most count", "ab", 8, "cdefgh", 2, SECUREC_EOK, "abcd"},
                  {"count larger than text", "ab", 8, "cd", 50, SECUREC_EOK, "abcd"},
                  {"count 0 keeps text", "ab", 8, "cd", 0, SECUREC_EOK, "ab"},
                  {"exactly fills without terminator room", "abc", 6, "defgh", 3,
                   SECUREC_ERANGE_AND_RESET, ""},
                  {"fits with terminator", "abc", 6, "defgh", 2, SECUREC_EOK, "abcde"},
                  {"no terminator within size", "abcdef", 3, "x", 1, SECUREC_EINVAL_AND_RESET, ""},
                  {"null source", "ab", 8, nullptr, 1, SECUREC_EINVAL_AND_RESET, ""},
              });
}

TEST(StringCopies, RefuseOverlappingRanges) {
  char buf[16];
  std::strcpy(buf, "abcdef");
  EXPECT_EQ(strcpy_s(buf, 16, buf), SECUREC_EOK);  // same pointer, fits
  EXPECT_STREQ(buf, "abcdef");
  // The same pointer does not skip the size check: "abcdef" needs 7 bytes.
  EXPECT_EQ(strcpy_s(buf, 4, buf), SECUREC_ERANGE_AND_RESET);  // same pointer, too long

  std::strcpy(buf, "abcdef");
  EXPECT_EQ(strcpy_s(buf + 2, 10, buf), SECUREC_EOVERLAP_AND_RESET);
  // The reset begins at the destination, which is buf + 2 here, so that is where the empty text is
  // seen.
  EXPECT_EQ(buf[2], '\0');
  std::strcpy(buf, "abcdef");
  // "def" and its terminator would fill buf[0] to buf[3], and buf[3] is the first byte of the
  // source.
  EXPECT_EQ(strcpy_s(buf, 16, buf + 3), SECUREC_EOVERLAP_AND_RESET);
  EXPECT_EQ(buf[0], '\0');
  std::strcpy(buf, "abcdef");
  EXPECT_EQ(strncpy_s(buf + 1, 10, buf, 3), SECUREC_EOVERLAP_AND_RESET);

  // Appending a text to itself: the scan of dest reaches src.
  std::strcpy(buf, "abc");
  EXPECT_EQ(strcat_s(buf, 16, buf), SECUREC_EOVERLAP_AND_RESET);
  EXPECT_STREQ(buf, "");
  // The write position reaches src, which lies after the terminator.
  std::strcpy(buf, "ab");
  std::strcpy(buf + 4, "xyz");
  // Appending starts at the terminator in buf[2] and needs 4 bytes, up to buf[5], so it would run
  // into "xyz" at buf[4].
  EXPECT_EQ(strcat_s(buf, 16, buf + 4), SECUREC_EOVERLAP_AND_RESET);
  std::strcpy(buf, "ab");
  std::strcpy(buf + 4, "xyz");
  EXPECT_EQ(strncat_s(buf, 16, buf + 4, 1), SECUREC_EOK);  // writes only buf[2], buf[3]
  EXPECT_STREQ(buf, "abx");
}

TEST(StringCopies, LongTextsTakeTheBulkPath) {
  const std::string text(200, 'q');
  char buf[256];
  EXPECT_EQ(strcpy_s(buf, sizeof(buf), text.c_str()), SECUREC_EOK);
  EXPECT_EQ(std::string(buf), text);
  // 200 + 4 + 1 = 205 bytes fit into 256. Appending the long text again would need 204 + 200 + 1 =
  // 405, so the last call resets.
  EXPECT_EQ(strcat_s(buf, sizeof(buf), "tail"), SECUREC_EOK);
  EXPECT_EQ(std::string(buf), text + "tail");
  EXPECT_EQ(strcat_s(buf, sizeof(buf), text.c_str()), SECUREC_ERANGE_AND_RESET);
  EXPECT_STREQ(buf, "");
}

}  // namespace
