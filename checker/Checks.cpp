#include "checker/Checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "checker/DebugLog.h"
#include "checker/NewsFile.h"
#include "platform/SpecialFolders.h"
#include "platform/TextUtils.h"

namespace checker {

namespace {

constexpr char kUnreachable[] = "The update service could not be reached.";

std::optional<std::int32_t> WholeInteger(const std::string& AText) {
  const std::string_view text = platform::Text::Trim(AText, platform::Text::kBlanksAndLineBreaks);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The news files' folder: the shared one below the common data folder, which the install step
// makes writable for the desktop's users. Where this user still cannot write it (no install step,
// another group), the user's own data folder serves, and the log says so once.
std::string CheckerDataFolder() {
  const std::string common =
      platform::Folders::GetSpecialFolder(platform::Folders::TSpecialFolder::CommonAppData, false) +
      "ZTL/Kestrun/";
  std::error_code ignored;
  std::filesystem::create_directories(common, ignored);
  struct stat info {};
  // A link in place of the folder is not followed: whoever could plant it could redirect us.
  if (::lstat(common.substr(0, common.size() - 1).c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
      ::access(common.c_str(), W_OK | X_OK) == 0)
    return common;
  const std::string own =
      platform::Folders::GetSpecialFolder(platform::Folders::TSpecialFolder::LocalAppData, true) +
      "ZTL/Kestrun/";
  std::filesystem::create_directories(own, ignored);
  static std::mutex lock;
  static std::string loggedFor;
  std::lock_guard<std::mutex> guard(lock);
  if (loggedFor != common) {
    loggedFor = common;
    LogMessage("The shared folder " + common + " cannot be written; the news files are kept in " + own,
               "TMainForm.CheckerDataFolder");
  }
  return own;
}

std::string CheckerDataFile(const char* AName) { return CheckerDataFolder() + AName; }

}  // namespace

std::string TChecks::GetNewsFileName() {
  const std::string path = CheckerDataFile("ZTLNews.dat");
  // Kept in the user's own folder, the shared news file is copied there once, so the dates it
  // gets on its first reading stay in the copy.
  const std::string common =
      platform::Folders::GetSpecialFolder(platform::Folders::TSpecialFolder::CommonAppData, false) +
      "ZTL/Kestrun/ZTLNews.dat";
  std::error_code error;
  if (path != common && !std::filesystem::exists(path, error)) {
    if (const auto text = ReadRegularFile(common)) ReplaceFileSafely(path, *text);
  }
  return path;
}

std::string TChecks::GetOldNewsFileName() { return CheckerDataFile("OldNews.dat"); }

namespace {

// Tag and text lines of a message, each length-prefixed, so different messages never meet.
std::string NewsKey(const TAlertMessage& AMessage) {
  std::string key = std::to_string(AMessage.Tag);
  for (const std::string& line : AMessage.Text) key += "|" + std::to_string(line.size()) + ":" + line;
  return key;
}

}  // namespace

// Nothing but the batch itself changes the alert list while it runs (all of it on the main
// thread), so the set made at its start stays true to the list.
class TChecks::TNewsBatch {
 public:
  explicit TNewsBatch(TChecks& AChecks) : fChecks(AChecks) {
    fChecks.fListedNews.emplace();
    for (const TAlertMessage& listed : fChecks.fAlerts.Messages) fChecks.fListedNews->insert(NewsKey(listed));
  }
  ~TNewsBatch() { fChecks.fListedNews.reset(); }
  TNewsBatch(const TNewsBatch&) = delete;
  TNewsBatch& operator=(const TNewsBatch&) = delete;

 private:
  TChecks& fChecks;
};

TChecks::TChecks(TRegisteredApps& AApps, TAppSettings& ASettings, TAlertList& AAlerts,
                 ICheckerService& AService, TChecksEnvironment AEnvironment)
    : fApps(AApps),
      fSettings(ASettings),
      fAlerts(AAlerts),
      fService(AService),
      fEnv(std::move(AEnvironment)) {}

bool TChecks::AutomaticCheckDue() const {
  return std::trunc(std::fabs(fEnv.Now() - fSettings.LastUpdateCheck)) > 1;
}

std::string TChecks::ManualCheckOutcome(const std::string& AProblem, bool AAlertsListed) {
  if (!AProblem.empty()) return "The check for updates could not be completed. " + AProblem;
  if (AAlertsListed) return "The check for updates is done: the alert window lists what it found.";
  return "The check for updates is done: there is nothing new.";
}

void TChecks::NoteProblem(const std::string& AProblem) {
  if (fLastRunProblem.empty()) fLastRunProblem = AProblem;
}

void TChecks::NoteProblem(const std::exception& AError) {
  // The message of an unreachable service is the log's, in the program's own names; the user is
  // told its reason.
  if (const auto* unreachable = dynamic_cast<const EServiceUnreachable*>(&AError))
    NoteProblem(unreachable->Reason().empty() ? kUnreachable : unreachable->Reason());
  else
    NoteProblem(AError.what());
}

void TChecks::RunAllChecks(bool AAutomatic) {
  fLastRunProblem.clear();
  try {
    LoadNewsFile(GetNewsFileName());
    CheckForNews();
    for (int i = 0; i < fApps.Count(); ++i) CheckForProductUpdate(fApps.GetItem(i), AAutomatic);
  } catch (const ECallsEnded&) {
  }
}

void TChecks::LoadNewsFile(const std::string& APath) {
  std::error_code error;
  if (std::filesystem::exists(APath, error)) {
    const TNewsBatch batch(*this);
    TIniFile file = TIniFile::Load(APath);
    const TDateTime now = fEnv.Now();
    // Posting dates given in days from now become dates; the file is written once for all of them.
    bool rewritten = false;
    const std::vector<std::string> sections = file.SectionNames();
    std::vector<TDateTime> postedOn(sections.size(), 0);
    for (std::size_t index = 0; index < sections.size(); ++index) {
      const std::string& section = sections[index];
      try {
        if (const auto value = file.Read(section, "postingdate")) {
          if (const auto days = WholeInteger(*value)) {
            file.Write(section, "postingdate", FormatIsoDate(std::floor(now) + *days));
            rewritten = true;
          }
        }
      } catch (const std::exception&) {
      }
      try {
        TDateTime posted = 0;
        if (const auto value = file.Read(section, "postingdate")) posted = ParseNewsDate(*value).value_or(0);
        postedOn[index] = posted;
        if (now < posted) continue;
        TZTLWebServiceProductNews news;
        news.NewsID = WholeInteger(file.Read(section, "newsid").value_or("-1")).value_or(-1);
        news.ForProductID = WholeInteger(file.Read(section, "productid").value_or("-1")).value_or(-1);
        news.NewsHeadline = file.Read(section, "headline").value_or("");
        news.NewsFullStoryURL = file.Read(section, "fullstoryurl").value_or("");
        news.NewsShortText = file.Read(section, "shorttext").value_or("");
        news.NewsPostingDate = posted;
        ShowNewsAlert(news);
      } catch (const std::exception&) {
      }
    }
    if (rewritten) {
      try {
        if (FitNewsFile(file, sections, postedOn, APath)) ReplaceFileSafely(APath, file.Text());
      } catch (const std::exception&) {
      }
    }
  }
  ShowWindowWhenListed();
}

bool TChecks::FitNewsFile(TIniFile& AFile, const std::vector<std::string>& ASections,
                          const std::vector<TDateTime>& APostedOn, const std::string& APath) {
  // Dates are longer than the day counts they replace: a file near the read limit would grow past
  // it, and the next reading would refuse the whole file. The oldest items (an unreadable date
  // counts as oldest; among equals, the first in the file) make room.
  std::size_t size = AFile.Text().size();
  if (size <= kMaxNewsFileBytes) return true;
  const std::size_t before = size;
  std::vector<std::size_t> order(ASections.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t A, std::size_t B) { return APostedOn[A] < APostedOn[B]; });
  std::vector<std::string> dropped;
  for (const std::size_t i : order) {
    if (size <= kMaxNewsFileBytes) break;
    size -= std::min(size, AFile.SectionTextSize(ASections[i]));
    dropped.push_back(ASections[i]);
  }
  AFile.RemoveSections(dropped);
  const std::size_t after = AFile.Text().size();
  if (after > kMaxNewsFileBytes) {
    fEnv.Log("The news file " + APath + " would grow to " + std::to_string(before) +
                 " bytes, past the limit of " + std::to_string(kMaxNewsFileBytes) +
                 " bytes, with its posting dates; it is left as it was",
             "TMainForm.LoadNewsFile");
    return false;
  }
  fEnv.Log("The news file " + APath + " would grow to " + std::to_string(before) +
               " bytes, past the limit of " + std::to_string(kMaxNewsFileBytes) +
               " bytes, with its posting dates; its " + std::to_string(dropped.size()) +
               " oldest items are left out of it",
           "TMainForm.LoadNewsFile");
  return true;
}

void TChecks::CheckForNews() {
  if (fApps.Count() == 0) return;
  TZTLWebServiceProductArray products;
  for (int i = 0; i < fApps.Count(); ++i) {
    const TRegisteredApp& app = fApps.GetItem(i);
    const TBuildNumbers version = fEnv.VersionOf(app.AppExe);
    products.push_back({app.ProductID, version.Major, version.Minor, version.Release, version.Build});
  }
  try {
    const TZTLWebServiceProductNewsArray received =
        fService.GetProductNews(products, fSettings.LastUpdateCheck);
    // The alerts may change while the request waits (a message dismissed): the listed ones are
    // taken once it has answered.
    const TNewsBatch batch(*this);
    for (const TZTLWebServiceProductNews& news : received) ShowNewsAlert(news);
    fSettings.LastUpdateCheck = fEnv.Now();
  } catch (const ECallsEnded&) {
    throw;
  } catch (const std::exception& error) {
    fEnv.Log("GetProductNews failed: " + std::string(error.what()), "TMainForm.CheckForNews");
    NoteProblem(error);
  }
  ShowWindowWhenListed();
}

bool TChecks::CheckForProductUpdate(TRegisteredApp& AProduct, bool AAutomatic) {
  try {
    const TUpdateAnswer answer = fService.CheckForUpdates(AProduct.ProductID, AProduct.AppExe);
    switch (answer.Result) {
      case TUpdateResult::urUpToDate:
        fSettings.LastUpdateCheck = fEnv.Now();
        if (!AAutomatic) {
          ShowUpdateAlert(AProduct,
                          "Congratulations, you have the most current version of " + AProduct.AppName + "!");
        }
        return false;
      case TUpdateResult::urUpdateAvailable: {
        fSettings.LastUpdateCheck = fEnv.Now();
        char version[96];
        std::snprintf(version, sizeof version, "Click to download v%d.%d.%d.%d.", answer.Major, answer.Minor,
                      answer.Release, answer.Build);
        ShowUpdateAlert(AProduct, "A new version of <b>" + AProduct.AppName + "</b> is available." +
                                      "<BR><BR><a href=\"" + platform::Text::XmlEscaped(answer.UpdateURL) +
                                      "\">" + version + "</a><BR>");
        return true;
      }
      case TUpdateResult::urError:
        if (!AAutomatic) {
          ShowUpdateAlert(AProduct, "There was an error with the update server, please try again later.");
        }
        return false;
      case TUpdateResult::urServerUnreachable:
        NoteProblem(kUnreachable);
        return false;
      default:
        return false;
    }
  } catch (const ECallsEnded&) {
    throw;
  } catch (const std::exception& error) {
    fEnv.Log("CheckForProductUpdate failed: " + std::string(error.what()), "TMainForm.CheckForProductUpdate");
    NoteProblem(error);
    return false;
  }
}

void TChecks::ShowNewsAlert(const TZTLWebServiceProductNews& ANews) {
  if (ANews.NewsID >= 0 && OldNews.count(std::to_string(ANews.NewsID))) return;
  TAlertMessage message;
  message.Tag = ANews.NewsID;
  const TRegisteredApp* product = fApps.FindAppByProductID(ANews.ForProductID);
  message.ImageIndex = product ? product->IconIndex : 0;
  message.Color = kNewsColor;
  message.ColorTo = kNewsColorTo;
  message.Text.push_back(fEnv.LongDate(ANews.NewsPostingDate) + "<BR><BR>");
  if (!platform::Text::IsBlank(ANews.NewsHeadline, platform::Text::kBlanksAndLineBreaks)) {
    const std::string headline = platform::Text::XmlEscaped(ANews.NewsHeadline);
    if (!platform::Text::IsBlank(ANews.NewsFullStoryURL, platform::Text::kBlanksAndLineBreaks)) {
      message.Text.push_back("<b><a href=\"" + platform::Text::XmlEscaped(ANews.NewsFullStoryURL) + "\">" +
                             headline + "</a></b><BR>");
    } else {
      message.Text.push_back("<b>" + headline + "</b><BR>");
    }
  }
  if (!ANews.NewsShortText.empty()) message.Text.push_back("<BR>" + ANews.NewsShortText);
  // The same news again (an unreachable service re-reads the news file every ten minutes) is
  // not listed twice.
  if (fListedNews) {
    if (!fListedNews->insert(NewsKey(message)).second) return;
  } else {
    for (const TAlertMessage& listed : fAlerts.Messages) {
      if (listed.Tag == message.Tag && listed.Text == message.Text) return;
    }
  }
  fAlerts.Messages.push_back(std::move(message));
}

void TChecks::ShowUpdateAlert(const TRegisteredApp& AProduct, const std::string& AText) {
  const std::int32_t tag = -AProduct.ProductID;
  TAlertMessage message;
  const int found = fAlerts.IndexOfTag(tag);
  if (found >= 0) fAlerts.Messages.erase(fAlerts.Messages.begin() + found);
  message.Tag = tag;
  message.ImageIndex = AProduct.IconIndex;
  message.Color = kUpdateColor;
  message.ColorTo = kUpdateColorTo;
  message.Text = {fEnv.LongDate(std::floor(fEnv.Now())) + "<BR><BR>", AText};
  fAlerts.Messages.insert(fAlerts.Messages.begin(), std::move(message));
}

bool TChecks::CanDeleteMessage(int AIndex) {
  if (AIndex >= 0 && AIndex < fAlerts.Count()) {
    OldNews.insert(std::to_string(fAlerts.Messages[static_cast<std::size_t>(AIndex)].Tag));
  }
  return true;
}

void TChecks::LoadOldNews(const std::string& APath) {
  OldNews.clear();
  fUnreadOldNews.clear();
  std::string why;
  const std::optional<std::string> text = ReadRegularFile(APath, kMaxNewsFileBytes, &why);
  if (!text) {
    // Written over with what this run dismisses, every earlier dismissal would be lost.
    if (!why.empty()) {
      fUnreadOldNews = APath;
      fEnv.Log("The list of dismissed news " + APath + " cannot be read (" + why +
                   "); it is left as it is, and no news is taken as dismissed",
               "TMainForm.FormCreate");
    }
    return;
  }
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) OldNews.insert(line);
  }
}

namespace {

// What a dismissed tag is worth keeping, least first: tags no news item can have (update
// alerts' negative tags, anything not a number), then the news by identifier, the oldest first.
std::pair<bool, std::int64_t> TagWorth(const std::string& ATag) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(ATag.data(), ATag.data() + ATag.size(), number);
  if (error != std::errc() || end != ATag.data() + ATag.size() || number < 0) return {false, 0};
  return {true, number};
}

}  // namespace

void TChecks::SaveOldNews(const std::string& APath) const {
  if (!fUnreadOldNews.empty() && fUnreadOldNews == APath) {
    fEnv.Log("The list of dismissed news " + APath + " could not be read; it is left as it is, and the " +
                 std::to_string(OldNews.size()) + " news dismissed in this run are not kept",
             "TMainForm.FormDestroy");
    return;
  }
  // The next start reads no more than kMaxNewsFileBytes: a longer list would be refused whole.
  std::size_t size = 0;
  for (const std::string& tag : OldNews) size += tag.size() + 2;
  std::vector<const std::string*> leftOut;
  if (size > kMaxNewsFileBytes) {
    std::vector<std::pair<std::pair<bool, std::int64_t>, const std::string*>> byWorth;
    byWorth.reserve(OldNews.size());
    for (const std::string& tag : OldNews) byWorth.emplace_back(TagWorth(tag), &tag);
    // Stable, so among equals the first in sorted order goes first.
    std::stable_sort(byWorth.begin(), byWorth.end(),
                     [](const auto& ALeft, const auto& ARight) { return ALeft.first < ARight.first; });
    for (const auto& [worth, tag] : byWorth) {
      if (size <= kMaxNewsFileBytes) break;
      size -= tag->size() + 2;
      leftOut.push_back(tag);
    }
    std::sort(leftOut.begin(), leftOut.end(),
              [](const std::string* ALeft, const std::string* ARight) { return *ALeft < *ARight; });
    fEnv.Log("The list of dismissed news " + APath + " would hold more than " +
                 std::to_string(kMaxNewsFileBytes) + " bytes; its " + std::to_string(leftOut.size()) +
                 " oldest entries are left out of it",
             "TMainForm.FormDestroy");
  }
  std::string text;
  text.reserve(size);
  auto skip = leftOut.begin();
  for (const std::string& tag : OldNews) {
    if (skip != leftOut.end() && **skip == tag) {
      ++skip;
      continue;
    }
    text += tag;
    text += "\r\n";
  }
  ReplaceFileSafely(APath, text);
}

void TChecks::ShowWindowWhenListed() {
  if (fAlerts.Count() > 0 && fEnv.ShowAlertWindow) fEnv.ShowAlertWindow();
}

}  // namespace checker
