#pragma once
// The application's visual themes: applying one, keeping the chosen name in the registry, and
// the manager over both that start-up and the theme dialog use.
//
// "Windows" is Qt's Windows style, the program's built-in look; every other theme is the Fusion
// style with a palette of its own. A theme is applied once, at start-up, before any window
// exists; a change made in the theme dialog is stored and takes effect at the next start.

#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"

inline constexpr char IID_ILyApplicationTheme[] = "{54183DCA-37A9-4DE0-BC7D-40E27F2DBD4E}";
inline constexpr char IID_ILyApplicationThemePersist[] = "{E1294336-518B-4AA4-A9CD-5392FF4D68E3}";
inline constexpr char IID_ILyApplicationThemeManager[] = "{47EBA8B4-AC09-404E-9F4D-7C11AC1FA43A}";

class ILyApplicationTheme {
 public:
  virtual ~ILyApplicationTheme() = default;
  // Switches to the theme of that name (A-Z case ignored); an unknown or empty name changes
  // nothing. Main thread.
  virtual void ApplyTheme(const std::string& AName) = 0;
  // "Windows", then the themes the program carries.
  virtual std::vector<std::string> AvailableThemes() = 0;
  // The active theme's name, or "" when the look is none of ours.
  virtual std::string CurrentTheme() = 0;
};

class ILyApplicationThemePersist {
 public:
  virtual ~ILyApplicationThemePersist() = default;
  // The stored name, or "" when there is none.
  virtual std::string GetTheme() = 0;
  // Stores the name, creating the key when missing. Raises when it cannot be stored.
  virtual void SetTheme(const std::string& AValue) = 0;
};

class ILyApplicationThemeManager {
 public:
  virtual ~ILyApplicationThemeManager() = default;
  // The name at AIndex of the theme list (fetched anew each time); raises std::out_of_range
  // past its end.
  virtual std::string GetAvailableThemes(int AIndex) = 0;
  virtual int GetAvailableThemeCount() = 0;
  // Applies the stored theme.
  virtual void LoadAndApplyConfiguredTheme() = 0;
  // Stores the name for the next start; the running program keeps its look. Raises when it
  // cannot be stored.
  virtual void ChangeConfiguredTheme(const std::string& AName) = 0;
  virtual std::string GetConfiguredTheme() = 0;
  virtual std::string GetAppliedTheme() = 0;
};

class TLyApplicationTheme : public ILyApplicationTheme {
 public:
  void ApplyTheme(const std::string& AName) override;
  std::vector<std::string> AvailableThemes() override;
  std::string CurrentTheme() override;
};

// One string value of one registry key.
class TLyApplicationThemePersist : public ILyApplicationThemePersist {
 public:
  TLyApplicationThemePersist(platform::Registry::THive AHive, std::string AKeyName, std::string AValueName);

  // A value of another type reads as "".
  std::string GetTheme() override;
  void SetTheme(const std::string& AValue) override;

 private:
  platform::Registry::THive fHive;
  std::string fKeyName;
  std::string fValueName;
};

class TLyApplicationThemeManager : public ILyApplicationThemeManager {
 public:
  TLyApplicationThemeManager(std::shared_ptr<ILyApplicationTheme> ATheme,
                             std::shared_ptr<ILyApplicationThemePersist> APersist);

  std::string GetAvailableThemes(int AIndex) override;
  int GetAvailableThemeCount() override;
  void LoadAndApplyConfiguredTheme() override;
  void ChangeConfiguredTheme(const std::string& AName) override;
  std::string GetConfiguredTheme() override;
  std::string GetAppliedTheme() override;

 private:
  std::shared_ptr<ILyApplicationTheme> fTheme;
  std::shared_ptr<ILyApplicationThemePersist> fPersist;
};
