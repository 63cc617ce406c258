/*
 * Converts between the model's day-count date-times and other time bases, calendar parts, UTC and
 * local wall-clock time, and locale-formatted text. Encode and Decode go through the civil-date
 * routines in the unnamed namespace, shifting by kUnixEpoch because those routines count from
 * 1970. ToTm, and through it ToLocaleText, build on Decode. Local time comes from localtime_r's
 * tm_gmtoff: once per call in UtcToLocal, or once per UTC hour in TUtcToLocalConverter, which
 * keeps the last hour's offset between calls. The user's LC_TIME locale is made on first use and
 * kept for the life of the process.
 */
#include "platform/DateTimeUtils.h"

#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <cmath>
#include <ctime>

namespace platform::DateTime {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian), after H. Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February are counted at the end of the previous year, so any leap day falls on the
  // last day of the shifted year.
  y -= m <= 2;
  // Floor division for negative years, so each era starts on a multiple of 400 and yoe stays
  // within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Example: 1970-01-01 gives 0, and 1970-01-02 gives 1.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// This is the inverse of DaysFromCivil: 0 gives 1970-01-01, and -25569 gives 1899-12-30. The year
// is narrowed to int.
void CivilFromDays(int64_t z, int& AYear, int& AMonth, int& ADay) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  ADay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  AMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // In the March-based count, months 1 and 2 belong to the next calendar year, so the year is
  // moved forward for them.
  AYear = static_cast<int>(y + (AMonth <= 2));
}

}  // namespace

TDateTime FromUnixSeconds(double ASeconds) { return kUnixEpoch + ASeconds / kSecondsPerDay; }
TDateTime FromAppleSeconds(double ASeconds) { return kAppleEpoch + ASeconds / kSecondsPerDay; }
TDateTime FromAppleNanoseconds(int64_t ANanoseconds) {
  // Whole seconds first, so large counts keep their millisecond precision.
  const int64_t seconds = ANanoseconds / 1000000000;
  // For a negative count, C++ division truncates toward zero, so both parts are zero or negative
  // and their sum is still exact: -1500000000 gives -1 and -500000000.
  const int64_t rest = ANanoseconds % 1000000000;
  return kAppleEpoch + (static_cast<double>(seconds) + static_cast<double>(rest) / 1e9) / kSecondsPerDay;
}
TDateTime FromMacSeconds(double ASeconds) { return kMacEpoch + ASeconds / kSecondsPerDay; }
double ToUnixSeconds(TDateTime AValue) { return (AValue - kUnixEpoch) * kSecondsPerDay; }

// Works for negative values too; llround rounds a half millisecond away from zero.
int64_t ToMilliseconds(TDateTime AValue) {
  return static_cast<int64_t>(std::llround(AValue * kSecondsPerDay * 1000.0));
}

// Example: 1970-01-01 12:00 gives 25569 + 0.5 = 25569.5, and 1899-12-29 06:00 gives days -1 and -1
// - 0.25 = -1.25.
TDateTime Encode(const TDateTimeParts& AParts) {
  const int64_t days =
      DaysFromCivil(AParts.Year, static_cast<unsigned>(AParts.Month), static_cast<unsigned>(AParts.Day)) +
      static_cast<int64_t>(kUnixEpoch);
  const double fraction =
      ((AParts.Hour * 60.0 + AParts.Minute) * 60.0 + AParts.Second + AParts.Millisecond / 1000.0) /
      kSecondsPerDay;
  // Before 1899-12-30 the fraction counts away from zero, as the day-count format defines.
  return days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
}

TDateTimeParts Decode(TDateTime AValue) {
  TDateTimeParts parts;
  // Works on the absolute value so the time of day is always counted forward. For example, -1.25
  // gives 108000000 ms, which is day 1 (negated to -1) and 21600000 ms, so 1899-12-29 06:00.
  int64_t totalMs = ToMilliseconds(std::fabs(AValue));
  int64_t days = totalMs / 86400000;
  int64_t msOfDay = totalMs % 86400000;
  if (AValue < 0) days = -days;
  CivilFromDays(days - static_cast<int64_t>(kUnixEpoch), parts.Year, parts.Month, parts.Day);
  parts.Hour = static_cast<int>(msOfDay / 3600000);
  parts.Minute = static_cast<int>(msOfDay / 60000 % 60);
  parts.Second = static_cast<int>(msOfDay / 1000 % 60);
  parts.Millisecond = static_cast<int>(msOfDay % 1000);
  return parts;
}

std::tm ToTm(TDateTime AValue) {
  const TDateTimeParts parts = Decode(AValue);
  std::tm time{};
  time.tm_year = parts.Year - 1900;
  time.tm_mon = parts.Month - 1;
  time.tm_mday = parts.Day;
  time.tm_hour = parts.Hour;
  time.tm_min = parts.Minute;
  time.tm_sec = parts.Second;
  time.tm_isdst = -1;
  // timegm fills the days of the week and of the year; the fields it normalises are kept as set.
  std::tm normalised = time;
  timegm(&normalised);
  time.tm_wday = normalised.tm_wday;
  time.tm_yday = normalised.tm_yday;
  return time;
}

TDateTime NowUtc() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return FromUnixSeconds(std::chrono::duration<double>(now).count());
}

TDateTime UtcToLocal(TDateTime AUtc) {
  const double seconds = ToUnixSeconds(AUtc);
  // Flooring gives an instant before 1970 the offset of the second it falls in, not that of the
  // next second toward zero.
  const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm local{};
  // When the zone cannot be looked up, the UTC value is returned unchanged.
  if (!localtime_r(&t, &local)) return AUtc;
  return AUtc + static_cast<double>(local.tm_gmtoff) / kSecondsPerDay;
}

TDateTime NowLocal() { return UtcToLocal(NowUtc()); }

TDateTime TUtcToLocalConverter::Convert(TDateTime AUtc) {
  // Hours far from any real date are left to UtcToLocal (their ends could not be computed).
  constexpr double kFar = 1e15;
  const double seconds = std::floor(ToUnixSeconds(AUtc));
  if (!(seconds > -kFar && seconds < kFar)) return UtcToLocal(AUtc);
  const auto t = static_cast<int64_t>(seconds);
  // Floor division: second -1 belongs to hour -1, not to hour 0.
  const int64_t hour = t >= 0 ? t / 3600 : -((-t + 3599) / 3600);
  // The zone is asked again only when the hour changes, so a run of times within one hour costs
  // one pair of lookups.
  if (!fAsked || hour != fHour) {
    fAsked = true;
    fHour = hour;
    // These are the first and last seconds of the hour; only equal offsets at both ends make
    // fOffset usable for the whole hour.
    const std::time_t start = static_cast<std::time_t>(hour * 3600), end = start + 3599;
    std::tm atStart{}, atEnd{};
    fKnown =
        localtime_r(&start, &atStart) && localtime_r(&end, &atEnd) && atStart.tm_gmtoff == atEnd.tm_gmtoff;
    fOffset = atStart.tm_gmtoff;
  }
  // A change of offset within the hour (zones that change on the half hour): each time its own.
  if (!fKnown) return UtcToLocal(AUtc);
  return AUtc + static_cast<double>(fOffset) / kSecondsPerDay;
}

}  // namespace platform::DateTime

namespace platform::DateTime {
namespace {

// The user's time formats, as the environment gives them (LC_ALL, LC_TIME, LANG), taken once.
locale_t UserTimeLocale() {
  // Made once, on the first call. It falls back to the C locale when the environment's locale
  // cannot be made, and stays null only if both fail.
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_TIME_MASK, "", nullptr);
    return made ? made : newlocale(LC_TIME_MASK, "C", nullptr);
  }();
  return locale;
}

std::string FormatTime(nl_item AFormat, const std::tm& ATime) {
  const locale_t locale = UserTimeLocale();
  if (!locale) return {};
  char text[256];
  // nl_langinfo_l gives the locale's date or time pattern. strftime_l returns 0 when the text does
  // not fit the buffer, which yields an empty string.
  const std::size_t length = strftime_l(text, sizeof text, nl_langinfo_l(AFormat, locale), &ATime, locale);
  return std::string(text, length);
}

}  // namespace

std::string ToLocaleText(TDateTime AValue) {
  const TDateTimeParts parts = Decode(AValue);
  const std::tm time = ToTm(AValue);
  std::string text = FormatTime(D_FMT, time);
  // Decode rounds to the millisecond, so a time within half a millisecond of midnight counts as
  // midnight and shows the date alone.
  if (parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0 || parts.Millisecond != 0)
    text += " " + FormatTime(T_FMT, time);
  return text;
}

}  // namespace platform::DateTime
