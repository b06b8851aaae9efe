// Base layer of the key-management library: registration, the sorted array,
// date-times (against GNU date), file copy and safe write, integrity checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/kmc_env.h"
#include "security/kmc/cac.h"
#include "security/kmc/kmc.h"
#include "security/kmc/wsec.h"
#include "support/process.h"

namespace orv::kmc::test {
namespace {

using orv::test::TempDir;

// The threadsafe style starts the test binary again for the child, so callbacks registered by
// earlier tests in the parent are absent there. A plain fork would inherit them and the start
// would fail for another reason, or not at all.
TEST(WsecStartDeathTest, InitializeBeforeRegistrationAnswers155) {
  // A fresh process: registration is process-wide.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The return code travels to the parent as the exit status. That works because 155 fits into the
  // 8 bits a status keeps. The paths need not exist, as the missing registration is reported
  // first.
  auto start = [] {
    std::string a = "/nonexistent/a", b = "/nonexistent/b";
    KMC_KSF_NAME_S names = {{a.data(), b.data()}};
    std::exit(static_cast<int>(WSEC_InitializeEx(1, &names, nullptr, nullptr)));
  };
  EXPECT_EXIT(start(), testing::ExitedWithCode(155), "");
}

// Shared by the whole process. The registration test expects 0 and then 1, so no other test may
// allocate through CountingAlloc before it.
size_t g_allocs = 0;
void* CountingAlloc(size_t n) {
  ++g_allocs;
  return std::malloc(n);
}

TEST(WsecRegistration, PartialCallbackGroupsAreRefusedAndKeepThePreviousOnes) {
  RegisterTestCallbacks();
  WSEC_REG_FUNC_S r{};
  // Returns 1 for success, in contrast to the 0 with which CountingCreate below reports failure.
  auto lock = [](uintptr_t*) { return 1; };
  auto nop = [](uintptr_t) {};
  // Both lock groups are complete in r, so each record derived from it is refused for the one
  // group it spoils and not for a missing lock.
  r.stThreadLockCallbacks = {lock, nop, nop, nop};
  r.stProcLockCallbacks = {lock, nop, nop, nop};

  WSEC_REG_FUNC_S partialFiles = r;
  partialFiles.stFileCallbacks.pfFopen = [](const char*, const char*) -> WSEC_HANDLE {
    return nullptr;
  };
  EXPECT_EQ(WSEC_RegFuncEx(&partialFiles), 151u);

  WSEC_REG_FUNC_S partialMem = r;
  partialMem.stMemCallbacks.pfMemAlloc = CountingAlloc;
  EXPECT_EQ(WSEC_RegFuncEx(&partialMem), 151u);

  WSEC_REG_FUNC_S missingLock = r;
  // The lock groups are required in full: three callbacks out of four are refused just like none.
  missingLock.stProcLockCallbacks.pfUnlock = nullptr;
  EXPECT_EQ(WSEC_RegFuncEx(&missingLock), 151u);
  EXPECT_EQ(WSEC_RegFuncEx(nullptr), 151u);

  // The refused records changed nothing: files still go through the test
  // callbacks (an injected open fault shows it), memory through malloc.
  TempDir dir;
  const std::string from = dir.file("from"), to = dir.file("to");
  WriteFile(from, {1, 2, 3});
  FailOpen(to, EIO);
  EXPECT_FALSE(WSEC_CopyFile(from.c_str(), to.c_str()));
  // The injected fault would otherwise also hit later opens of this path.
  ClearFaults();
  void* p = WSEC_MemAlloc(8);
  WSEC_MemFree(p);
  EXPECT_EQ(g_allocs, 0u);

  // A complete memory group is taken.
  WSEC_REG_FUNC_S mem = r;
  mem.stMemCallbacks = {CountingAlloc, std::free, std::memcmp};
  // A file group that is wholly empty is accepted, unlike the partial one above. A group is either
  // complete or absent.
  mem.stFileCallbacks = {};
  ASSERT_EQ(WSEC_RegFuncEx(&mem), 0u);
  p = WSEC_MemAlloc(8);
  WSEC_MemFree(p);
  EXPECT_EQ(g_allocs, 1u);
  // Registration is process-wide, so the counting allocator and the empty file group would stay in
  // force for the tests that follow.
  RegisterTestCallbacks();
}

// Lock callbacks that count, and fail the n-th creation when asked.
int g_created = 0, g_destroyed = 0, g_failAt = 0;
// Counts the call before deciding, so g_created includes the failed attempt. On failure the handle
// is left unset. A g_failAt of 0 matches no call, because the counter is at least 1 by then.
int CountingCreate(uintptr_t* lock) {
  ++g_created;
  if (g_created == g_failAt) return 0;
  *lock = static_cast<uintptr_t>(g_created);
  return 1;
}
void CountingDestroy(uintptr_t) { ++g_destroyed; }
void CountingNop(uintptr_t) {}

TEST(WsecStart, LocksAreReleasedWhenLockCreationOrTheStartFails) {
  TempDir dir;
  std::string p = dir.file("keyStroy"), b = dir.file("keyStroyBak");
  KMC_KSF_NAME_S names = {{p.data(), b.data()}};
  WSEC_REG_FUNC_S r{};
  r.stThreadLockCallbacks = {CountingCreate, CountingDestroy, CountingNop, CountingNop};
  // Thread and process locks share the same counters, so the numbers checked below are totals over
  // both kinds.
  r.stProcLockCallbacks = r.stThreadLockCallbacks;
  const struct {
    int failAt;
    WSEC_ERR_T rc;
  } cases[] = {{2, 1}, {3, 1}};  // second thread lock, then the process lock
  for (const auto& c : cases) {
    ASSERT_EQ(WSEC_RegFuncEx(&r), 0u);
    // Reset after registration and before the start, so that just the locks of this start are
    // counted.
    g_created = g_destroyed = 0;
    g_failAt = c.failAt;
    EXPECT_EQ(WSEC_InitializeEx(1, &names, nullptr, nullptr), c.rc);
    // The lock whose creation failed must not be destroyed, but the ones before it must: failing
    // at 2 gives back one lock, failing at 3 gives back two.
    EXPECT_EQ(g_destroyed, c.failAt - 1) << c.failAt;
  }
  // A start that fails in the key store gives all three locks back too.
  ASSERT_EQ(WSEC_RegFuncEx(&r), 0u);
  g_created = g_destroyed = 0;
  g_failAt = 0;
  // 600 bytes of 01 are not a valid key store, and there is no backup to fall back on. The start
  // therefore fails after its locks have been created.
  WriteFile(p, std::vector<uint8_t>(600, 1));
  EXPECT_EQ(WSEC_InitializeEx(1, &names, nullptr, nullptr), 257u);
  EXPECT_EQ(g_created, 3);
  EXPECT_EQ(g_destroyed, 3);
  RegisterTestCallbacks();
}

// The array stores pointers and hands the comparator the addresses of its slots, hence the double
// indirection. Comparing instead of subtracting avoids signed overflow for values far apart.
int CompareInts(const void* a, const void* b) {
  const int x = **static_cast<const int*const*>(a), y = **static_cast<const int*const*>(b);
  return (x > y) - (x < y);
}

TEST(WsecSortedArray, KeepsOrderInsertsEqualsLastAndGrows) {
  // Sizes of 0 are accepted. The remover is null because the elements are local variables that the
  // array must not free.
  WSEC_ARRAY arr = WSEC_ARR_Initialize(0, 0, CompareInts, nullptr);
  ASSERT_NE(arr, nullptr);
  // The three equal values can be told apart by address, which is how the checks below see where
  // an equal element went.
  int one = 1, twoA = 2, twoB = 2, twoC = 2, zero = 0;
  // Returns the index the element landed on. The array goes from [2A] to [1, 2A], then [1, 2A, 2B]
  // and [1, 2A, 2B, 2C], which gives 0, 0, 2 and 3.
  EXPECT_EQ(WSEC_ARR_AddOrderly(arr, &twoA), 0);
  EXPECT_EQ(WSEC_ARR_AddOrderly(arr, &one), 0);
  EXPECT_EQ(WSEC_ARR_AddOrderly(arr, &twoB), 2);
  EXPECT_EQ(WSEC_ARR_AddOrderly(arr, &twoC), 3);  // after the equal ones
  EXPECT_EQ(WSEC_ARR_GetAt(arr, 3), &twoC);
  EXPECT_EQ(WSEC_ARR_GetAt(arr, 2), &twoB);
  EXPECT_EQ(WSEC_ARR_GetAt(arr, 4), nullptr);
  EXPECT_EQ(WSEC_ARR_GetAt(arr, -1), nullptr);
  // InsertAt does not sort, so the caller has to keep the order. Zero at the front does, and the
  // binary search below relies on it. Index 7 lies past the 5 elements and is refused.
  EXPECT_EQ(WSEC_ARR_InsertAt(arr, 0, &zero), 0);
  EXPECT_EQ(WSEC_ARR_InsertAt(arr, 7, &zero), -1);
  int key = 1, missing = 5;
  // The result is the stored element, not the key that was passed in.
  EXPECT_EQ(WSEC_ARR_BinarySearch(arr, &key), &one);
  EXPECT_EQ(WSEC_ARR_BinarySearch(arr, &missing), nullptr);

  // Past the growth step of 16, with owned elements freed by the remover.
  WSEC_ARRAY owned = WSEC_ARR_Initialize(2, -3, CompareInts, WSEC_ARR_StdRemoveElement);
  // Going downwards puts each new value in front of those already there, so every insertion has to
  // move the existing elements.
  for (int i = 40; i > 0; --i) {
    // Allocated with the library's own allocator because the array's remover frees the elements.
    auto* v = static_cast<int*>(WSEC_MemAlloc(sizeof(int)));
    *v = i;
    ASSERT_GE(WSEC_ARR_AddOrderly(owned, v), 0);
  }
  ASSERT_EQ(WSEC_ARR_GetCount(owned), 40);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(*static_cast<int*>(WSEC_ARR_GetAt(owned, i)), i + 1);
  // Frees the elements but keeps the array itself, which can still be asked for its count and must
  // still be finalized.
  WSEC_ARR_RemoveAll(owned);
  EXPECT_EQ(WSEC_ARR_GetCount(owned), 0);
  EXPECT_EQ(WSEC_ARR_Finalize(owned), nullptr);
  EXPECT_EQ(WSEC_ARR_Finalize(arr), nullptr);
}

TEST(WsecMemory, ClonesAndXor) {
  EXPECT_EQ(WSEC_StringClone(""), nullptr);
  EXPECT_EQ(WSEC_StringClone(nullptr), nullptr);
  char* s = WSEC_StringClone("abc");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abc");
  WSEC_MemFree(s);
  // A null result therefore does not always mean that memory ran out; size 0 gives it too, as an
  // empty string does for the clone.
  EXPECT_EQ(WSEC_MemAlloc(0), nullptr);
  const uint8_t src[4] = {0xF0, 0x0F, 0xAA, 0x55}, mask[3] = {0xFF, 0xFF, 0x0F};
  uint8_t dst[4] = {9, 9, 9, 9};
  // F0^FF = 0F, 0F^FF = F0 and AA^0F = A5. The mask ends after three bytes, so the fourth byte of
  // dst keeps its 09.
  WSEC_Xor(src, 4, mask, 3, dst, 4);  // stops at the shortest length
  EXPECT_EQ(Hex(dst, 4), "0ff0a509");
}

struct DateCase {
  const char* start;  // "YYYY-MM-DD HH:MM:SS"
  int32_t amount;
  WSEC_UINT32 unit;
};

// The text has no weekday, so the caller supplies it, from 1 for Monday to 7 for Sunday as date
// prints it with %u.
WSEC_SYSTIME_S Parse(const std::string& s, int weekday) {
  WSEC_SYSTIME_S t{};
  // %u needs unsigned int targets, while the fields of the struct are 8 and 16 bits wide. The
  // values are therefore read here first and narrowed afterwards.
  unsigned y, mo, d, h, mi, se;
  EXPECT_EQ(std::sscanf(s.c_str(), "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &se), 6) << s;
  t.uwYear = static_cast<uint16_t>(y);
  t.ucMonth = static_cast<uint8_t>(mo);
  t.ucDate = static_cast<uint8_t>(d);
  t.ucHour = static_cast<uint8_t>(h);
  t.ucMinute = static_cast<uint8_t>(mi);
  t.ucSecond = static_cast<uint8_t>(se);
  t.ucWeek = static_cast<uint8_t>(weekday);
  return t;
}

// Has to match the date format '+%Y-%m-%d %H:%M:%S %u' character for character, because the
// results are compared as strings.
std::string Format(const WSEC_SYSTIME_S& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u %u", t.uwYear, t.ucMonth, t.ucDate,
                t.ucHour, t.ucMinute, t.ucSecond, t.ucWeek);
  return buf;
}

TEST(WsecDateTime, AdditionAgreesWithGnuDate) {
  // Going forward, a day that the target month lacks rolls over: 31 March 2015 plus one month
  // gives 1 May, and 29 February 2016 plus one year gives 1 March 2017. The year 2100 is no leap
  // year, so the day after its 28 February is 1 March.
  const DateCase cases[] = {
      {"2015-09-01 12:00:00", 180, DATETIME_ADD_UNIT_DAY},  // lands on 28 February 2016
      {"2016-02-28 08:00:00", 1, DATETIME_ADD_UNIT_DAY},
      {"2015-02-28 08:00:00", 1, DATETIME_ADD_UNIT_DAY},
      {"2016-03-01 00:00:00", -1, DATETIME_ADD_UNIT_DAY},
      {"2000-01-01 00:00:00", -366, DATETIME_ADD_UNIT_DAY},
      {"2100-02-28 23:00:00", 1, DATETIME_ADD_UNIT_DAY},
      {"2026-12-12 05:00:00", 3650, DATETIME_ADD_UNIT_DAY},
      {"2015-12-31 23:59:30", 45, DATETIME_ADD_UNIT_SECOND},
      {"2016-01-01 00:00:10", -70, DATETIME_ADD_UNIT_SECOND},
      {"2016-03-01 00:00:00", -1, DATETIME_ADD_UNIT_SECOND},
      {"2016-01-01 00:30:00", -90061, DATETIME_ADD_UNIT_MINUTE},
      {"2019-12-31 22:00:00", 26, DATETIME_ADD_UNIT_HOUR},
      {"2020-03-01 01:00:00", -2, DATETIME_ADD_UNIT_HOUR},
      {"2015-01-31 23:59:59", 1, DATETIME_ADD_UNIT_MONTH},
      {"2015-11-15 10:00:00", 14, DATETIME_ADD_UNIT_MONTH},
      {"2015-03-31 10:00:00", 1, DATETIME_ADD_UNIT_MONTH},
      {"2016-02-29 10:00:00", 1, DATETIME_ADD_UNIT_YEAR},
      {"2016-02-29 10:00:00", 4, DATETIME_ADD_UNIT_YEAR},
  };
  // Indexed by the DATETIME_ADD_UNIT constants, so the order of the names must follow their values
  // from 0 for seconds to 5 for years.
  static const char* kUnits[] = {"seconds", "minutes", "hours", "days", "months", "years"};
  for (const DateCase& c : cases) {
    const std::string wd = Tool(std::string("date -u -d '") + c.start + " UTC' +%u");
    const WSEC_SYSTIME_S start = Parse(c.start, std::atoi(wd.c_str()));
    // A negative amount is written as its absolute value with "ago": -70 seconds becomes "70
    // seconds ago".
    const std::string rel = std::to_string(c.amount < 0 ? -c.amount : c.amount) + " " +
                            kUnits[c.unit] + (c.amount < 0 ? " ago" : "");
    std::string want =
        Tool(std::string("date -u -d '") + c.start + " UTC " + rel + "' '+%Y-%m-%d %H:%M:%S %u'");
    // Drops the newline that date prints, which Format does not produce.
    want.erase(want.find_last_not_of('\n') + 1);
    WSEC_SYSTIME_S out{};
    ASSERT_TRUE(WSEC_DateTimeAdd(&start, c.amount, c.unit, &out)) << c.start;
    EXPECT_EQ(Format(out), want) << c.start << " + " << rel;
  }
}

// The expected values are written out here because date cannot supply them. Thirteen months back
// from 29 March 2016 is February 2015, which ends on the 28th, and one month back from 31 March
// 2016 stops at the 29th. An amount of 0 leaves the date as it is.
TEST(WsecDateTime, BackwardsInto29FebruaryOfACommonYearStaysInFebruary) {
  // GNU date rolls these over into March; the library clamps when going back.
  const struct {
    const char* start;
    int weekday;
    int32_t amount;
    WSEC_UINT32 unit;
    const char* want;
  } cases[] = {
      {"2016-02-29 10:00:00", 1, -1, DATETIME_ADD_UNIT_YEAR, "2015-02-28 10:00:00 6"},
      {"2016-03-29 10:00:00", 2, -13, DATETIME_ADD_UNIT_MONTH, "2015-02-28 10:00:00 6"},
      {"2016-03-31 10:00:00", 4, -1, DATETIME_ADD_UNIT_MONTH, "2016-02-29 10:00:00 1"},
      {"2016-02-29 10:00:00", 1, 0, DATETIME_ADD_UNIT_YEAR, "2016-02-29 10:00:00 1"},
  };
  for (const auto& c : cases) {
    const WSEC_SYSTIME_S start = Parse(c.start, c.weekday);
    WSEC_SYSTIME_S out{};
    ASSERT_TRUE(WSEC_DateTimeAdd(&start, c.amount, c.unit, &out));
    EXPECT_EQ(Format(out), c.want) << c.start << " " << c.amount;
  }
  // The start date is checked as well: 29 February 2015 does not exist, so the addition fails
  // whatever the amount.
  WSEC_SYSTIME_S bad = Parse("2015-02-29 00:00:00", 1), out{};
  EXPECT_FALSE(WSEC_DateTimeAdd(&bad, 1, DATETIME_ADD_UNIT_DAY, &out));
}

TEST(WsecDateTime, UtcNowAndByteOrder) {
  // The date is taken before and after the call, since midnight may pass in between. Either value
  // is accepted.
  const std::string before = Tool("date -u '+%Y-%m-%d %u'");
  WSEC_SYSTIME_S now{};
  ASSERT_TRUE(WSEC_GetUtcDateTime(&now));
  const std::string after = Tool("date -u '+%Y-%m-%d %u'");
  char got[32];
  std::snprintf(got, sizeof got, "%04u-%02u-%02u %u\n", now.uwYear, now.ucMonth, now.ucDate,
                now.ucWeek);
  EXPECT_TRUE(got == before || got == after) << got << before;
  WSEC_SYSTIME_S t = now;
  WSEC_CvtByteOrder4DateTime(&t);
  const auto* b = reinterpret_cast<const uint8_t*>(&t);
  // The year comes first in the struct and is stored high byte first after the conversion: 2016 is
  // 0x07E0 and becomes 07 E0.
  EXPECT_EQ(b[0], now.uwYear >> 8);
  EXPECT_EQ(b[1], now.uwYear & 0xFF);
}

WSEC_ERR_T WriteGood(const char* path, void*) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 11;
  std::fputs("new content", f);
  std::fclose(f);
  return 0;
}
// Opening with "wb" has already destroyed the old content when the error is reported, so the file
// is left holding "half". This is the state the safe write has to repair.
WSEC_ERR_T WriteBroken(const char* path, void*) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 11;
  std::fputs("half", f);
  std::fclose(f);
  return 13;
}

TEST(WsecSafeWrite, SuccessMirrorsThePrimaryFailureRestoresItFromTheBackup) {
  RegisterTestCallbacks();
  TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
  const char* files[3] = {a.c_str(), b.c_str(), c.c_str()};
  ASSERT_EQ(WSEC_WriteFileS(nullptr, files, 3, WriteGood, nullptr), 0u);
  const std::vector<uint8_t> good = ReadFile(a);
  EXPECT_EQ(std::string(good.begin(), good.end()), "new content");
  EXPECT_EQ(ReadFile(b), good);
  EXPECT_EQ(ReadFile(c), good);

  // The writer's own code 13 is passed on even though the restore succeeds, so the caller learns
  // that the new content was not stored.
  EXPECT_EQ(WSEC_WriteFileS(nullptr, files, 2, WriteBroken, nullptr), 13u);
  EXPECT_EQ(ReadFile(a), good);  // restored from the backup
}

TEST(WsecSafeWrite, CopyFileCopiesLargeFilesAndReportsReadErrors) {
  RegisterTestCallbacks();
  TempDir dir;
  const std::string from = dir.file("from"), to = dir.file("to");
  // 12305 bytes, which is not a multiple of 4096, so a copy made in such blocks ends with a
  // partial one.
  std::vector<uint8_t> big(4096 * 3 + 17);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  WriteFile(from, big);
  ASSERT_TRUE(WSEC_CopyFile(from.c_str(), to.c_str()));
  EXPECT_EQ(ReadFile(to), big);
  // The file still opens, but reading it fails. The copy must not take that for the end of the
  // file and report success.
  FailReads(from);
  EXPECT_FALSE(WSEC_CopyFile(from.c_str(), to.c_str()));
  ClearFaults();
  EXPECT_FALSE(WSEC_CopyFile(dir.file("absent").c_str(), to.c_str()));
}

TEST(WsecIntegrity, HashAndHmacOverPartsMatchOpensslAndDetectChanges) {
  const std::string text = "part one|part two";
  // The split falls after the '|', into 9 and 8 bytes. The parts point into text without copying
  // it, and the digest must equal the one openssl makes over all 17 bytes at once.
  const WSEC_BUFF parts[2] = {{reinterpret_cast<const uint8_t*>(text.data()), 9},
                              {reinterpret_cast<const uint8_t*>(text.data()) + 9, 8}};
  const std::string line = Tool("openssl dgst -sha256 -r", text);
  std::vector<uint8_t> digest = Unhex(line.substr(0, line.find(' ')));
  EXPECT_EQ(WSEC_ChkIntegrity(WSEC_ALGID_SHA256, parts, 2, digest.data(), 32), 0u);
  // A wrong digest length gives the same code as a wrong digest.
  EXPECT_EQ(WSEC_ChkIntegrity(WSEC_ALGID_SHA256, parts, 2, digest.data(), 31), 103u);
  digest[31] ^= 1;
  EXPECT_EQ(WSEC_ChkIntegrity(WSEC_ALGID_SHA256, parts, 2, digest.data(), 32), 103u);
  // 7 is the number of a cipher, AES-256-CBC, and not of a digest, so there is nothing to compare.
  EXPECT_EQ(WSEC_ChkIntegrity(7, parts, 2, digest.data(), 32), 102u);

  const std::vector<uint8_t> keyBytes = Unhex("0badc0de0badc0de");
  const WSEC_BUFF key = {keyBytes.data(), 8};
  std::vector<uint8_t> mac =
      Unhex(Tool("openssl mac -digest SHA256 -macopt hexkey:0badc0de0badc0de HMAC", text));
  uint8_t out[64];
  WSEC_UINT32 n = sizeof out;
  ASSERT_EQ(WSEC_CreateHmacCode(WSEC_ALGID_HMAC_SHA256, parts, 2, &key, out, &n), 0u);
  EXPECT_EQ(Hex(out, n), Hex(mac));
  // No MAC length is passed, so the buffer must hold the full length of the algorithm, 32 bytes
  // here.
  EXPECT_EQ(WSEC_ChkHmacCode(WSEC_ALGID_HMAC_SHA256, parts, 2, &key, mac.data()), 0u);
  mac[0] ^= 0x80;
  EXPECT_EQ(WSEC_ChkHmacCode(WSEC_ALGID_HMAC_SHA256, parts, 2, &key, mac.data()), 106u);
  EXPECT_EQ(WSEC_CreateHmacCode(WSEC_ALGID_HMAC_SHA256, parts, 2, nullptr, out, &n), 151u);
}

}  // namespace
}  // namespace orv::kmc::test
