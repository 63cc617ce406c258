#pragma once
// The object name of a diagnostic package: "<installation id>~<computer id>~<yyyymmdd-hh-mm-ss>.lytp".
//
// The installation id is a random UUID made once and kept in the user's settings
// ("Software\ZTL\Lyrabox\8", "InstallationId"); the computer id is the machine id hashed for this
// program (never the raw id, the host name or a hardware address).

#include <string>

#include "platform/DateTimeUtils.h"

std::string GetInstallationId();
std::string GetComputerId();
std::string BuildDiagnosticRemoteName(TDateTime ALocalTime);
