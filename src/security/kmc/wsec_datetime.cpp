// Calendar date-times of the key-management library (UTC, Gregorian).
#include "security/kmc/wsec.h"
#include "security/kmc/wsec_priv.h"

#include <ctime>

namespace {

// Does UTC calendar arithmetic by turning a date into a count of days since 1970-01-01 and back.
// WSEC_DateTimeAdd checks its base, then either adds seconds to that count, for units up to days,
// or moves the month or year directly and corrects the day. Both paths end with a day number,
// whose distance from the base moves the weekday. No state is kept between calls.
constexpr bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int64_t y, int m) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// Rounds down where C++ division truncates toward zero: -1 second over 86400 gives day -1, and
// FloorMod gives second 86399.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool Valid(const WSEC_SYSTIME_S& t) {
  // The month range is tested first because DaysInMonth uses it as an array index.
  return t.ucMonth >= 1 && t.ucMonth <= 12 && t.ucDate >= 1 &&
         t.ucDate <= DaysInMonth(t.uwYear, t.ucMonth) && t.ucHour < 24 && t.ucMinute < 60 &&
         t.ucSecond < 60;
}

}  // namespace

WSEC_BOOL WSEC_GetUtcDateTime(WSEC_SYSTIME_S* pstNow) {
  if (pstNow == nullptr) return WSEC_FALSE;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &tm) == nullptr) return WSEC_FALSE;
  pstNow->uwYear = static_cast<uint16_t>(tm.tm_year + 1900);
  pstNow->ucMonth = static_cast<uint8_t>(tm.tm_mon + 1);
  pstNow->ucDate = static_cast<uint8_t>(tm.tm_mday);
  pstNow->ucHour = static_cast<uint8_t>(tm.tm_hour);
  pstNow->ucMinute = static_cast<uint8_t>(tm.tm_min);
  // A leap second reported as 60 is stored as 59, since Valid accepts only 0 to 59.
  pstNow->ucSecond = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  pstNow->ucWeek = static_cast<uint8_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
  return WSEC_TRUE;
}

WSEC_BOOL WSEC_DateTimeAdd(const WSEC_SYSTIME_S* pstBase, int32_t iAmount, WSEC_UINT32 eUnit,
                           WSEC_SYSTIME_S* pstResult) {
  if (pstBase == nullptr || pstResult == nullptr || eUnit > DATETIME_ADD_UNIT_YEAR) {
    return WSEC_FALSE;
  }
  const WSEC_SYSTIME_S base = *pstBase;
  // A zero amount copies the base unchecked, so even an invalid date succeeds here.
  if (iAmount == 0) {
    *pstResult = base;
    return WSEC_TRUE;
  }
  if (!Valid(base)) return WSEC_FALSE;

  const int64_t baseDays = DaysFromCivil(base.uwYear, base.ucMonth, base.ucDate);
  int64_t year = base.uwYear;
  int month = base.ucMonth, day = base.ucDate;
  int64_t secOfDay = base.ucHour * 3600 + base.ucMinute * 60 + base.ucSecond;
  int64_t days = baseDays;

  if (eUnit <= DATETIME_ADD_UNIT_DAY) {
    // Seconds, minutes and hours carry (floor division borrows for negative
    // amounts); days walk the calendar.
    constexpr int64_t kUnitSeconds[4] = {1, 60, 3600, 86400};
    // 23:59:30 plus 45 seconds totals 86415, which is one day and second 15. The 64-bit product
    // holds the largest int32_t count of days.
    const int64_t total = secOfDay + static_cast<int64_t>(iAmount) * kUnitSeconds[eUnit];
    days += FloorDiv(total, 86400);
    secOfDay = FloorMod(total, 86400);
    CivilFromDays(days, year, month, day);
  } else {
    if (eUnit == DATETIME_ADD_UNIT_MONTH) {
      // Months are counted from 0 for the division: January minus one gives -1, hence December of
      // the previous year.
      const int64_t m0 = (month - 1) + static_cast<int64_t>(iAmount);
      year += FloorDiv(m0, 12);
      month = static_cast<int>(FloorMod(m0, 12)) + 1;
    } else {
      year += iAmount;
    }
    // A day past the end of the target month (29 February of a common year,
    // 31 April): backwards it stays in that month, forwards it rolls over.
    const int dim = DaysInMonth(year, month);
    if (day > dim) {
      if (iAmount < 0) {
        day = dim;
      } else {
        // 31 January 2025 plus one month becomes 3 March; 29 February 2024 minus one year becomes
        // 28 February 2023.
        day -= dim;
        if (++month > 12) {
          month = 1;
          ++year;
        }
      }
    }
    days = DaysFromCivil(year, month, day);
  }
  // Must precede the cast to 16 bits, which would wrap the year. On failure *pstResult stays
  // untouched.
  if (year < 1 || year > 0xFFFF) return WSEC_FALSE;

  WSEC_SYSTIME_S out{};
  out.uwYear = static_cast<uint16_t>(year);
  out.ucMonth = static_cast<uint8_t>(month);
  out.ucDate = static_cast<uint8_t>(day);
  out.ucHour = static_cast<uint8_t>(secOfDay / 3600);
  out.ucMinute = static_cast<uint8_t>(secOfDay / 60 % 60);
  out.ucSecond = static_cast<uint8_t>(secOfDay % 60);
  if (base.ucWeek >= 1 && base.ucWeek <= 7) {
    // Moves the caller's weekday by the days passed, without checking it against the date: Sunday
    // (7) plus one day gives 1.
    out.ucWeek = static_cast<uint8_t>(FloorMod(base.ucWeek - 1 + (days - baseDays), 7) + 1);
  } else {
    // No weekday to move: take the calendar's (1970-01-01 was a Thursday).
    out.ucWeek = static_cast<uint8_t>(FloorMod(days + 3, 7) + 1);
  }
  *pstResult = out;
  return WSEC_TRUE;
}

void WSEC_CvtByteOrder4DateTime(WSEC_SYSTIME_S* pstDateTime) {
  // Only the year is wider than a byte. It is converted in place, so the struct no longer holds a
  // host-order year afterwards.
  if (pstDateTime != nullptr) pstDateTime->uwYear = orv::kmc::HostToFile16(pstDateTime->uwYear);
}
