#pragma once
// Date-time values are the day count since 1899-12-30 with the time of day as
// the fraction, the form the suite's clients and database texts are built on.
#include <cstdint>
#include <string>

namespace ov {

struct DateTime {
  double value = 0.0;
  constexpr DateTime() = default;
  constexpr explicit DateTime(double v) : value(v) {}
  auto operator<=>(const DateTime&) const = default;
};

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// Days between 1899-12-30 and 1970-01-01.
inline constexpr double kUnixDateDelta = 25569.0;

bool isValidDate(int year, int month, int day);
bool isLeapYear(int year);
int daysInMonth(int year, int month);
// Throws std::invalid_argument for an impossible date or time.
DateTime encodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int msec = 0);
DateTime encodeTime(int hour, int minute, int second = 0, int msec = 0);
DateParts decodeDateTime(DateTime dt);
// 1 = Sunday ... 7 = Saturday.
int dayOfWeek(DateTime dt);
DateTime dateOf(DateTime dt);
DateTime timeOf(DateTime dt);
DateTime nowLocal();
DateTime nowUtc();
DateTime fromUnixSeconds(int64_t seconds);  // taken as UTC
int64_t toUnixSeconds(DateTime dt);

// "dd/mm/yyyy" and "hh:nn:ss", the process formats.
std::string formatDate(DateTime dt);
std::string formatTime(DateTime dt);
// "dd/mm/yyyy hh:nn:ss"; the time is left out when it is midnight.
std::string formatDateTime(DateTime dt);
// ISO 8601 "yyyy-mm-ddThh:nn:ss.zzz" (no zone).
std::string formatIso(DateTime dt);

}  // namespace ov
