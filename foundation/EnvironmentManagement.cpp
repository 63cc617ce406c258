/*
 * Extends PATH-like environment variables and builds the Apple support folder list for PATH. The
 * list overload joins its non-empty items and hands them to the string overload, which appends
 * them to the variable's current value through setenv. AddAppleSoftwareSupportPaths passes the
 * registry's QuickTime path and the two common program files folders through
 * AppleSoftwareSupportPaths, and the result goes into PATH.
 */
#include "foundation/EnvironmentManagement.h"

#include <cstdlib>

#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"

namespace {

// Appended, in this order, to each common program files folder once that folder ends in a
// delimiter.
const char* const kAppleFolders[] = {"Apple/Apple Application Support", "Apple/Mobile Device Support",
                                     "Apple/Mobile Device Support/bin", "Apple/CoreFP"};

}  // namespace

void TEnvironmentManagement::AddToEnvironmentVar(const std::string& AVarName, const std::string& AValues,
                                                 char ADelimiter) {
  if (AValues.empty()) return;
  // An unset variable and an empty one are treated alike: with PATH unset, adding "/a" gives "/a";
  // with PATH "/usr/bin", it gives "/usr/bin:/a".
  const char* current = std::getenv(AVarName.c_str());
  std::string value = current ? current : "";
  if (!value.empty()) value += ADelimiter;
  value += AValues;
  // Overwrite flag 1 replaces the old value, which the new value already begins with.
  setenv(AVarName.c_str(), value.c_str(), 1);
}

void TEnvironmentManagement::AddToEnvironmentVar(const std::string& AVarName,
                                                 const std::vector<std::string>& AValues, char ADelimiter) {
  std::string joined;
  for (const auto& value : AValues) {
    // Empty items are skipped so the joined text holds no empty entry: {"", "/a", "", "/b"} with
    // ':' becomes "/a:/b".
    if (value.empty()) continue;
    if (!joined.empty()) joined += ADelimiter;
    joined += value;
  }
  // A list with only empty items joins to "", and the string overload then changes nothing.
  AddToEnvironmentVar(AVarName, joined, ADelimiter);
}

void TEnvironmentManagement::AddToPathEnvironmentVar(const std::string& AValues) {
  AddToEnvironmentVar("PATH", AValues, kPathDelimiter);
}

void TEnvironmentManagement::AddToPathEnvironmentVar(const std::vector<std::string>& AValues) {
  AddToEnvironmentVar("PATH", AValues, kPathDelimiter);
}

std::string TEnvironmentManagement::GetQuicktimePlayerPath() {
  using namespace platform::Registry;
  try {
    auto key = OpenKey(THive::LocalMachine,
                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\QuickTimePlayer.exe",
                       TAccess::Read);
    // Without the key or its "Path" value, control falls through to the empty result.
    if (key && key->ValueExists("Path")) return key->ReadString("Path");
  } catch (const ERegistryError&) {
    // A value of another type counts as no registration.
  }
  return {};
}

std::vector<std::string> TEnvironmentManagement::AppleSoftwareSupportPaths(
    const std::string& AQuicktimePath, const std::string& ACommonFolder,
    const std::string& ACommonFolderX86) {
  using platform::Folders::IncludeTrailingPathDelimiter;
  std::vector<std::string> paths;
  if (!AQuicktimePath.empty()) paths.push_back(IncludeTrailingPathDelimiter(AQuicktimePath) + "QTSystem");
  const std::string first = IncludeTrailingPathDelimiter(ACommonFolder);
  const std::string second = IncludeTrailingPathDelimiter(ACommonFolderX86);
  if (!first.empty())
    for (const char* folder : kAppleFolders) paths.push_back(first + folder);
  // The x86 folder is skipped when it matches the first one, compared without case, so the same
  // folders are not listed twice.
  if (!second.empty() && !platform::Text::SameTextIgnoreCase(first, second))
    for (const char* folder : kAppleFolders) paths.push_back(second + folder);
  return paths;
}

void TEnvironmentManagement::AddAppleSoftwareSupportPaths() {
  using platform::Folders::GetSpecialFolder;
  using platform::Folders::TSpecialFolder;
  AddToPathEnvironmentVar(AppleSoftwareSupportPaths(
      GetQuicktimePlayerPath(), GetSpecialFolder(TSpecialFolder::ProgramFilesCommon, false),
      GetSpecialFolder(TSpecialFolder::ProgramFilesCommonX86, false)));
}
