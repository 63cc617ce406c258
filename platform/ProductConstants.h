#pragma once
// The program's own names in the settings and in the user's data folder.

// The registry key of the program's settings, in either hive.
inline constexpr char kProductSettingsKey[] = "Software\\ZTL\\Lyrabox\\8";
// The log folder, below the user's local application data.
inline constexpr char kProductLogsFolder[] = "ZTL/Lyrabox/Logs/";
