#pragma once
// Additions to the process environment at start-up.

#include <string>
#include <vector>

class TEnvironmentManagement {
 public:
  // The list separator of PATH-like variables on this system.
  static constexpr char kPathDelimiter = ':';

  // Sets AVarName to its current value, ADelimiter and AValues. Nothing is added for an empty
  // AValues, and no delimiter leads when the variable was empty: an empty PATH entry would mean
  // the current folder.
  static void AddToEnvironmentVar(const std::string& AVarName, const std::string& AValues, char ADelimiter);
  static void AddToEnvironmentVar(const std::string& AVarName, const std::vector<std::string>& AValues,
                                  char ADelimiter);
  static void AddToPathEnvironmentVar(const std::string& AValues);
  static void AddToPathEnvironmentVar(const std::vector<std::string>& AValues);

  // The QuickTime Player folder from the machine's registry, or empty.
  static std::string GetQuicktimePlayerPath();

  // Adds the QuickTime system folder and the Apple support folders under the common program
  // files folders to PATH; on this system those folders do not exist, so nothing is added.
  static void AddAppleSoftwareSupportPaths();
  // The same for given folders (each with or without a trailing "/"; empty means absent).
  static std::vector<std::string> AppleSoftwareSupportPaths(const std::string& AQuicktimePath,
                                                            const std::string& ACommonFolder,
                                                            const std::string& ACommonFolderX86);
};
