/*
 * Converts between calendar dates, Unix time and a day count held in a double, and prints such
 * values as text. Dates pass through a whole number of days relative to 1970, which kEpochDelta
 * shifts to the 1899-12-30 base, and the time of day becomes the fraction. Encoding checks its
 * fields and throws; decoding does no checks, and the formatters print the fields it returns.
 */
#include "platform/core/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace ov {
namespace {

// Days from civil, proleptic Gregorian (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and the result is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down, which keeps
  // yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, or the last day of a leap year would spill
  // into the next. For doe 135080 that is 134991 / 365, so yoe is 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

const int64_t kEpochDelta = daysFromCivil(1899, 12, 30);  // relative to 1970-01-01

}  // namespace

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= daysInMonth(year, month);
}

DateTime encodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    throw std::invalid_argument("Invalid argument to time encode");
  return DateTime((hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0);
}

DateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  if (!isValidDate(year, month, day)) throw std::invalid_argument("Invalid argument to date encode");
  const double days = static_cast<double>(daysFromCivil(year, month, day) - kEpochDelta);
  // The fraction is subtracted for days before the base: 1899-12-29 06:00 is -1.25, which
  // decodeDateTime splits back into day -1 and 0.25.
  const double t = encodeTime(hour, minute, second, msec).value;
  // Before the epoch the fraction still counts forward within the day.
  return DateTime(days >= 0 ? days + t : days - t);
}

DateParts decodeDateTime(DateTime dt) {
  DateParts p;
  double whole = std::trunc(dt.value);
  double frac = std::fabs(dt.value - whole);
  // Rounds to whole milliseconds, since a double seldom holds the fraction exactly. Rounding can
  // reach a full day: 1.9999999999 gives 86400000 ms, which must become day 2 at 00:00 and not
  // hour 24.
  int64_t ms = std::llround(frac * 86400000.0);
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += dt.value >= 0 ? 1 : -1;
  }
  civilFromDays(static_cast<int64_t>(whole) + kEpochDelta, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

int dayOfWeek(DateTime dt) {
  // 1899-12-30 was a Saturday.
  int64_t d = static_cast<int64_t>(std::floor(dt.value));
  // Day 0 gives 6 here and so returns 7, Saturday. Adding 7 keeps the remainder from going
  // negative.
  int r = static_cast<int>(((d % 7) + 7 + 6) % 7);  // 0 = Sunday
  return r + 1;
}

DateTime dateOf(DateTime dt) { return DateTime(std::trunc(dt.value)); }
DateTime timeOf(DateTime dt) { return DateTime(std::fabs(dt.value - std::trunc(dt.value))); }

namespace {
DateTime fromTimePoint(std::chrono::system_clock::time_point tp, bool local) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (local)
    localtime_r(&secs, &tm);
  else
    gmtime_r(&secs, &tm);
  // A leap second can arrive as 60, which encodeTime would reject with an exception, so it is held
  // at 59.
  return encodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec > 59 ? 59 : tm.tm_sec, static_cast<int>(ms % 1000));
}
}  // namespace

DateTime nowLocal() { return fromTimePoint(std::chrono::system_clock::now(), true); }
DateTime nowUtc() { return fromTimePoint(std::chrono::system_clock::now(), false); }

DateTime fromUnixSeconds(int64_t seconds) {
  return DateTime(static_cast<double>(seconds) / 86400.0 + kUnixDateDelta);
}

int64_t toUnixSeconds(DateTime dt) {
  // Rounds because the fraction is inexact and truncation could lose a second.
  return std::llround((dt.value - kUnixDateDelta) * 86400.0);
}

std::string formatDate(DateTime dt) {
  const auto p = decodeDateTime(dt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.day, p.month, p.year);
  return buf;
}

std::string formatTime(DateTime dt) {
  const auto p = decodeDateTime(dt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string formatDateTime(DateTime dt) {
  const auto p = decodeDateTime(dt);
  // msec is tested too, so 00:00:00.500 still prints its time, as 00:00:00.
  if (p.hour == 0 && p.minute == 0 && p.second == 0 && p.msec == 0) return formatDate(dt);
  return formatDate(dt) + " " + formatTime(dt);
}

std::string formatIso(DateTime dt) {
  const auto p = decodeDateTime(dt);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                p.minute, p.second, p.msec);
  return buf;
}

}  // namespace ov
