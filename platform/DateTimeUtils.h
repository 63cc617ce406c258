#pragma once
// Date-times of the model: days since 1899-12-30 with the time of day as the fraction, no time
// zone. Converters from the device databases' time bases.

#include <cstdint>
#include <ctime>
#include <string>

using TDateTime = double;

namespace platform::DateTime {

constexpr double kSecondsPerDay = 86400.0;
constexpr TDateTime kUnixEpoch = 25569.0;      // 1970-01-01
constexpr TDateTime kAppleEpoch = 36892.0;     // 2001-01-01
constexpr TDateTime kMacEpoch = 1462.0;        // 1904-01-01
constexpr TDateTime kMinDateTime = -657434.0;  // 0100-01-01, the lowest value a date-time holds

TDateTime FromUnixSeconds(double ASeconds);
TDateTime FromAppleSeconds(double ASeconds);           // seconds since 2001-01-01
TDateTime FromAppleNanoseconds(int64_t ANanoseconds);  // nanoseconds since 2001-01-01
TDateTime FromMacSeconds(double ASeconds);             // seconds since 1904-01-01
double ToUnixSeconds(TDateTime AValue);

// Whole milliseconds since 1899-12-30, rounded to the nearest: the unit that date sorting compares.
int64_t ToMilliseconds(TDateTime AValue);

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
TDateTime Encode(const TDateTimeParts& AParts);
TDateTimeParts Decode(TDateTime AValue);
// The date and time of day as the C library's broken-down time, to the second, with the days of
// the week and of the year; daylight saving time is left for the C library to find (tm_isdst -1).
std::tm ToTm(TDateTime AValue);

// The current time as UTC or local wall-clock time.
TDateTime NowUtc();
TDateTime NowLocal();
// Wall-clock conversions through the machine's time zone.
TDateTime UtcToLocal(TDateTime AUtc);

// UtcToLocal for many times in a row, mostly close together (the messages of a store, in date
// order), with the same results: the time zone is asked once for each hour the times fall in
// whose offset is the same at both ends, instead of once for each time.
class TUtcToLocalConverter {
 public:
  TDateTime Convert(TDateTime AUtc);

 private:
  int64_t fHour = 0;    // the hour since 1970 (UTC) of the offset below
  bool fKnown = false;  // the offset is the hour's, the same from its start to its end
  long fOffset = 0;     // seconds east of UTC
  bool fAsked = false;  // fHour has been looked at
};

}  // namespace platform::DateTime

namespace platform::DateTime {

// The date-time as the user reads it, in the views and in exported text alike: the short date, a
// blank and the long time of the user's LC_TIME locale (as "%x %X" give them); the time is left out
// when it is exactly midnight.
std::string ToLocaleText(TDateTime AValue);

}  // namespace platform::DateTime
