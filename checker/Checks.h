#pragma once
// The checker's work: reading news files, asking the web service for news and updates, and
// turning the answers into alerts. Runs on the main thread; no widgets.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "checker/AlertList.h"
#include "checker/PersistentStorage.h"
#include "checker/RegisteredApps.h"
#include "foundation/BuildNumbers.h"
#include "platform/DateTimeUtils.h"
#include "services/IZtlWebServiceClient.h"

namespace checker {

enum class TUpdateResult { urServerUnreachable, urUpToDate, urUpdateAvailable, urError, urUnknown };

struct TUpdateAnswer {
  TUpdateResult Result = TUpdateResult::urUnknown;
  std::string UpdateURL;
  std::int32_t Major = 0, Minor = 0, Release = 0, Build = 0;
};

// Raised by a service call that was given up because the program is ending: the run it belongs
// to ends at once, asking and noting nothing more.
class ECallsEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "the program is ending"; }
};

// What the checks need of the web service; each call raises on failure.
class ICheckerService {
 public:
  virtual ~ICheckerService() = default;
  virtual TZTLWebServiceProductNewsArray GetProductNews(const TZTLWebServiceProductArray& AProducts,
                                                        TDateTime APostedSince) = 0;
  virtual TUpdateAnswer CheckForUpdates(std::int32_t AProductID, const std::string& AExecutable) = 0;
};

struct TChecksEnvironment {
  std::function<TDateTime()> Now;                  // local wall-clock time
  std::function<std::string(TDateTime)> LongDate;  // the user's long date
  std::function<void(const std::string& AMessage, const std::string& AContext)> Log;
  std::function<void()> ShowAlertWindow;                       // called when messages are listed
  std::function<TBuildNumbers(const std::string&)> VersionOf;  // of an executable
};

class TIniFile;

class TChecks {
 public:
  TChecks(TRegisteredApps& AApps, TAppSettings& ASettings, TAlertList& AAlerts, ICheckerService& AService,
          TChecksEnvironment AEnvironment);

  // More than one whole day since the last successful check.
  bool AutomaticCheckDue() const;
  void RunAllChecks(bool AAutomatic);
  // Why the last RunAllChecks got no answer from the update service (its first failure); empty
  // when every request was answered.
  const std::string& LastRunProblem() const { return fLastRunProblem; }
  // What the user is told when checks they asked for have ended: the problem of the run, else
  // whether the alert window lists anything.
  static std::string ManualCheckOutcome(const std::string& AProblem, bool AAlertsListed);
  void LoadNewsFile(const std::string& APath);
  void CheckForNews();
  bool CheckForProductUpdate(TRegisteredApp& AProduct, bool AAutomatic);
  void ShowNewsAlert(const TZTLWebServiceProductNews& ANews);
  void ShowUpdateAlert(const TRegisteredApp& AProduct, const std::string& AText);
  // Always allowed; remembers the message's tag as dismissed.
  bool CanDeleteMessage(int AIndex);

  // The dismissed tags, as decimal text in sorted order, and OldNews.dat. A file that is there
  // but cannot be read is left as it is by the save that follows; the save writes no more than
  // the read takes, the oldest news left out.
  std::set<std::string> OldNews;
  void LoadOldNews(const std::string& APath);
  void SaveOldNews(const std::string& APath) const;

  // <common data>/ZTL/Kestrun/ZTLNews.dat and OldNews.dat; the folder is created when missing.
  static std::string GetNewsFileName();
  static std::string GetOldNewsFileName();

 private:
  void ShowWindowWhenListed();
  void NoteProblem(const std::string& AProblem);
  // Holds a rewritten news file to what its reader takes, leaving out its oldest items (ASections
  // with the posting date of each) and saying so in the log; false when even that is not enough.
  bool FitNewsFile(TIniFile& AFile, const std::vector<std::string>& ASections,
                   const std::vector<TDateTime>& APostedOn, const std::string& APath);
  void NoteProblem(const std::exception& AError);
  std::string fLastRunProblem;
  // A dismissed list that was there but could not be read, which the save leaves as it is.
  std::string fUnreadOldNews;
  // While a news file or answer is gone through, the news already listed (by tag and text), so
  // that each item is looked up at once rather than against the whole list.
  class TNewsBatch;
  std::optional<std::unordered_set<std::string>> fListedNews;
  TRegisteredApps& fApps;
  TAppSettings& fSettings;
  TAlertList& fAlerts;
  ICheckerService& fService;
  TChecksEnvironment fEnv;
};

}  // namespace checker
