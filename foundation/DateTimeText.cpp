#include "foundation/DateTimeText.h"

#include <langinfo.h>
#include <locale.h>

#include <ctime>

namespace {

// The user's time formats, read once per call: the environment decides, as for any program.
class TTimeLocale {
 public:
  TTimeLocale() : fLocale(newlocale(LC_TIME_MASK, "", nullptr)) {
    if (!fLocale) fLocale = newlocale(LC_TIME_MASK, "C", nullptr);
  }
  ~TTimeLocale() {
    if (fLocale) freelocale(fLocale);
  }
  TTimeLocale(const TTimeLocale&) = delete;
  TTimeLocale& operator=(const TTimeLocale&) = delete;

  std::string Format(nl_item AFormat, const std::tm& ATime) const {
    if (!fLocale) return {};
    char text[256];
    const size_t length = strftime_l(text, sizeof text, nl_langinfo_l(AFormat, fLocale), &ATime, fLocale);
    return std::string(text, length);
  }

 private:
  locale_t fLocale;
};

}  // namespace

std::string DateTimeToLocaleText(TDateTime AValue) {
  const auto parts = platform::DateTime::Decode(AValue);
  std::tm time{};
  time.tm_year = parts.Year - 1900;
  time.tm_mon = parts.Month - 1;
  time.tm_mday = parts.Day;
  time.tm_hour = parts.Hour;
  time.tm_min = parts.Minute;
  time.tm_sec = parts.Second;
  time.tm_isdst = -1;
  // Fills the day of the week and of the year, which some formats show.
  std::tm normalised = time;
  timegm(&normalised);
  time.tm_wday = normalised.tm_wday;
  time.tm_yday = normalised.tm_yday;
  const TTimeLocale locale;
  std::string text = locale.Format(D_FMT, time);
  if (parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0 || parts.Millisecond != 0)
    text += " " + locale.Format(T_FMT, time);
  return text;
}
