#pragma once
// Date-times as the user reads them: the formats of the user's LC_TIME locale.

#include <string>

#include "platform/DateTimeUtils.h"

// The short date, a blank and the long time of the user's locale (as "%x %X" give them); the time
// is left out when it is exactly midnight.
std::string DateTimeToLocaleText(TDateTime AValue);
