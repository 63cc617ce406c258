// News files, the news request, product checks and the alerts they leave.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "checker/Checks.h"
#include "checker/NewsFile.h"
#include "checker/WebServiceClient.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"

using namespace checker;
namespace dt = platform::DateTime;

namespace {

TDateTime Day(int AYear, int AMonth, int ADay, int AHour = 0) {
  dt::TDateTimeParts parts;
  parts.Year = AYear;
  parts.Month = AMonth;
  parts.Day = ADay;
  parts.Hour = AHour;
  return dt::Encode(parts);
}

struct TFakeService : ICheckerService {
  std::vector<TZTLWebServiceProductNews> News;
  bool NewsFails = false;
  std::vector<TZTLWebServiceProductArray> NewsRequests;
  std::map<std::int32_t, TUpdateAnswer> Answers;
  bool UpdateThrows = false;
  std::vector<std::int32_t> UpdateRequests;
  // The program began to end while the request waited.
  bool NewsEnds = false;
  bool UpdateEnds = false;

  TZTLWebServiceProductNewsArray GetProductNews(const TZTLWebServiceProductArray& AProducts,
                                                TDateTime) override {
    NewsRequests.push_back(AProducts);
    if (NewsEnds) throw ECallsEnded();
    if (NewsFails) throw EServiceUnreachable("EchoTest failed - ECurlError:refused\"");
    return News;
  }
  TUpdateAnswer CheckForUpdates(std::int32_t AProductID, const std::string&) override {
    UpdateRequests.push_back(AProductID);
    if (UpdateEnds) throw ECallsEnded();
    if (UpdateThrows) throw std::runtime_error("boom");
    return Answers[AProductID];
  }
};

class CheckerChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = platform::Temp::CreateTempFolder("chk");
    setenv("LY_REGISTRY_ROOT", (Home + "registry").c_str(), 1);
    setenv("LY_COMMON_APPDATA", (Home + "common").c_str(), 1);
    Settings = std::make_unique<TAppSettings>();
    TChecksEnvironment& env = Env;
    env.Now = [this] { return Now; };
    env.LongDate = [](TDateTime ADate) { return "D" + FormatIsoDate(ADate); };
    env.Log = [this](const std::string& AMessage, const std::string& AContext) {
      Logged.push_back(AContext + "|" + AMessage);
    };
    env.ShowAlertWindow = [this] { ++Shown; };
    env.VersionOf = [](const std::string&) { return TBuildNumbers{}; };
    Checks = std::make_unique<TChecks>(Apps, *Settings, Alerts, Service, env);
  }
  void TearDown() override {
    unsetenv("LY_REGISTRY_ROOT");
    unsetenv("LY_COMMON_APPDATA");
    std::filesystem::remove_all(Home);
  }
  TRegisteredApp& AddProduct(std::int32_t AID, const std::string& AName) {
    TRegisteredApp& app = Apps.Add();
    app.ProductID = AID;
    app.AppName = AName;
    app.IconIndex = AID;
    return app;
  }
  std::string WriteNews(const std::string& AText) {
    const std::string path = Home + "news.dat";
    std::ofstream(path, std::ios::binary) << AText;
    return path;
  }
  static std::string ReadAll(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string Home;
  TDateTime Now = Day(2026, 3, 1, 10);
  TRegisteredApps Apps;
  std::unique_ptr<TAppSettings> Settings;
  TAlertList Alerts;
  TFakeService Service;
  std::vector<std::string> Logged;
  int Shown = 0;
  TChecksEnvironment Env;
  std::unique_ptr<TChecks> Checks;
};

TEST_F(CheckerChecks, DayOffsetBecomesAFixedDateAndShowsFromThatDay) {
  const std::string path = WriteNews(
      "[later]\r\npostingdate=3\r\nnewsid=7\r\nheadline=Soon\r\n"
      "[now]\r\n; kept comment\r\nheadline=At once\r\nshorttext=<i>x</i>\r\n");
  Checks->LoadNewsFile(path);
  EXPECT_EQ(ReadAll(path),
            "[later]\r\npostingdate=2026-03-04\r\nnewsid=7\r\nheadline=Soon\r\n"
            "[now]\r\n; kept comment\r\nheadline=At once\r\nshorttext=<i>x</i>\r\n");
  ASSERT_EQ(Alerts.Count(), 1);
  EXPECT_EQ(Alerts.Messages[0].Tag, -1);
  EXPECT_EQ(Alerts.Messages[0].Text,
            (std::vector<std::string>{"D1899-12-30<BR><BR>", "<b>At once</b><BR>", "<BR><i>x</i>"}));
  EXPECT_EQ(Shown, 1);

  // The date no longer moves: three days later, at midnight, the item is due.
  Now = Day(2026, 3, 3, 23);
  Checks->LoadNewsFile(path);
  EXPECT_EQ(Alerts.IndexOfTag(7), -1);
  Now = Day(2026, 3, 4);
  Checks->LoadNewsFile(path);
  ASSERT_NE(Alerts.IndexOfTag(7), -1);
  EXPECT_EQ(Alerts.Messages[static_cast<std::size_t>(Alerts.IndexOfTag(7))].Text[0], "D2026-03-04<BR><BR>");
  EXPECT_NE(ReadAll(path).find("postingdate=2026-03-04"), std::string::npos);
}

TEST_F(CheckerChecks, MissingNewsFileStillShowsListedAlertsAndBadSectionsAreSkipped) {
  Checks->LoadNewsFile(Home + "none.dat");
  EXPECT_EQ(Shown, 0);
  const std::string path =
      WriteNews("[bad]\npostingdate=soon-ish\nheadline=x\n[good]\nnewsid=3\nheadline=y\n");
  Checks->LoadNewsFile(path);
  // An unreadable date reads as 0 (long past), so both are due.
  EXPECT_EQ(Alerts.Count(), 2);
  EXPECT_NE(ReadAll(path).find("postingdate=soon-ish\n"), std::string::npos);
}

TEST_F(CheckerChecks, NewsAlertTexts) {
  AddProduct(13, "Lyrabox");
  struct TCase {
    TZTLWebServiceProductNews News;
    std::vector<std::string> Lines;
    int Image;
  } cases[] = {
      {{1, 13, "Big news", "https://x.test/a?b=1&c=%20", "", Day(2026, 1, 2)},
       {"D2026-01-02<BR><BR>", "<b><a href=\"https://x.test/a?b=1&amp;c=%20\">Big news</a></b><BR>"},
       13},
      {{2, 99, "  ", "https://x.test", "short", 0}, {"D1899-12-30<BR><BR>", "<BR>short"}, 0},
      {{3, -1, "<script>\"q\"", " ", "", 0},
       {"D1899-12-30<BR><BR>", "<b>&lt;script&gt;&quot;q&quot;</b><BR>"},
       0},
  };
  for (const TCase& c : cases) {
    Alerts.Messages.clear();
    Checks->ShowNewsAlert(c.News);
    ASSERT_EQ(Alerts.Count(), 1);
    EXPECT_EQ(Alerts.Messages[0].Text, c.Lines);
    EXPECT_EQ(Alerts.Messages[0].ImageIndex, c.Image);
    EXPECT_EQ(Alerts.Messages[0].Color, kNewsColor);
    EXPECT_EQ(Alerts.Messages[0].ColorTo, kNewsColorTo);
  }
}

TEST_F(CheckerChecks, DismissedNewsStaysAwayAcrossRestartsButUnnumberedNewsComesBack) {
  const std::string path = WriteNews("[a]\nnewsid=5\nheadline=A\n[b]\nheadline=B\n");
  Checks->LoadNewsFile(path);
  ASSERT_EQ(Alerts.Count(), 2);
  // The same due items are not listed twice.
  Checks->LoadNewsFile(path);
  ASSERT_EQ(Alerts.Count(), 2);
  for (int i = Alerts.Count() - 1; i >= 0; --i) {
    EXPECT_TRUE(Checks->CanDeleteMessage(i));
    Alerts.Remove(i);
  }
  Checks->SaveOldNews(TChecks::GetOldNewsFileName());
  EXPECT_EQ(ReadAll(Home + "common/ZTL/Kestrun/OldNews.dat"), "-1\r\n5\r\n");

  TChecks restarted(Apps, *Settings, Alerts, Service,
                    {[this] { return Now; }, [](TDateTime) { return std::string("d"); },
                     [](const std::string&, const std::string&) {}, [] {},
                     [](const std::string&) { return TBuildNumbers{}; }});
  restarted.LoadOldNews(TChecks::GetOldNewsFileName());
  restarted.LoadNewsFile(path);
  ASSERT_EQ(Alerts.Count(), 1);
  EXPECT_EQ(Alerts.Messages[0].Tag, -1);
}

// A dismissed list that cannot be read (too large, not a file, not readable) is never replaced by
// what little this run knows: it stays as it is, and the log says why.
TEST_F(CheckerChecks, ADismissedListThatCannotBeReadIsLeftAsItIs) {
  std::string large;
  for (int tag = 0; tag < 60000; ++tag) large += std::to_string(1000000 + tag) + "\r\n";
  ASSERT_GT(large.size(), kMaxNewsFileBytes);
  const std::string folder = Home + "folder.dat";
  std::filesystem::create_directories(folder);
  const struct {
    const char* Name;
    std::string Path;
  } cases[] = {{"too large", WriteNews(large)}, {"a folder", folder}};
  for (const auto& c : cases) {
    Logged.clear();
    Checks->LoadOldNews(c.Path);
    EXPECT_TRUE(Checks->OldNews.empty()) << c.Name;
    ASSERT_EQ(Logged.size(), 1u) << c.Name;
    EXPECT_NE(Logged[0].find(c.Path), std::string::npos) << Logged[0];
    EXPECT_NE(Logged[0].find("left as it is"), std::string::npos) << Logged[0];
    Checks->OldNews.insert("5");  // dismissed in this run
    Checks->SaveOldNews(c.Path);
    EXPECT_EQ(Logged.size(), 2u) << c.Name;
  }
  EXPECT_EQ(ReadAll(cases[0].Path), large);
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // Once read, the list is written again as usual; a missing file is no failure.
  std::filesystem::remove(cases[0].Path);
  Logged.clear();
  Checks->LoadOldNews(cases[0].Path);
  Checks->OldNews.insert("5");
  Checks->SaveOldNews(cases[0].Path);
  EXPECT_EQ(ReadAll(cases[0].Path), "5\r\n");
  EXPECT_TRUE(Logged.empty());
}

// The written list stays within what the next start reads: the oldest news (the lowest numbers)
// make room, after the tags no news item can have.
TEST_F(CheckerChecks, TheDismissedListIsWrittenWithinTheReadLimit) {
  std::set<std::string> tags;
  for (int tag = 0; tag < 60000; ++tag) tags.insert(std::to_string(1000000 + tag));
  tags.insert({"-13", "x", "7", "99"});
  Checks->OldNews = tags;
  const std::string path = Home + "OldNews.dat";
  Checks->SaveOldNews(path);
  const std::string written = ReadAll(path);
  EXPECT_LE(written.size(), kMaxNewsFileBytes);
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_NE(Logged[0].find("left out"), std::string::npos) << Logged[0];

  TChecks restarted(Apps, *Settings, Alerts, Service, Env);
  restarted.LoadOldNews(path);
  ASSERT_FALSE(restarted.OldNews.empty());
  // Kept: the newest, every one of them from the lowest kept on; left out: the others.
  int lowest = 1060000;
  for (const std::string& tag : restarted.OldNews) lowest = std::min(lowest, std::stoi(tag));
  EXPECT_EQ(restarted.OldNews.size(), static_cast<std::size_t>(1060000 - lowest));
  for (const char* gone : {"-13", "x", "7", "99"}) EXPECT_EQ(restarted.OldNews.count(gone), 0u) << gone;
  EXPECT_EQ(restarted.OldNews.count("1059999"), 1u);
  // In sorted order, one a line, as always.
  std::string expected;
  for (const std::string& tag : restarted.OldNews) expected += tag + "\r\n";
  EXPECT_EQ(written, expected);
}

TEST_F(CheckerChecks, ProductCheckResultsAndAlerts) {
  TRegisteredApp& app = AddProduct(13, "Lyrabox");
  struct TCase {
    TUpdateResult Result;
    bool Automatic;
    bool Returned;
    bool Stamped;
    std::string Text;  // empty: no alert
  } cases[] = {
      {TUpdateResult::urUpToDate, false, false, true,
       "Congratulations, you have the most current version of Lyrabox!"},
      {TUpdateResult::urUpToDate, true, false, true, ""},
      {TUpdateResult::urUpdateAvailable, true, true, true,
       "A new version of <b>Lyrabox</b> is available.<BR><BR><a href=\"https://dl.test/%d%s.deb\">"
       "Click to download v2.10.0.7.</a><BR>"},
      {TUpdateResult::urError, false, false, false,
       "There was an error with the update server, please try again later."},
      {TUpdateResult::urError, true, false, false, ""},
      {TUpdateResult::urServerUnreachable, false, false, false, ""},
      {TUpdateResult::urUnknown, false, false, false, ""},
  };
  for (const TCase& c : cases) {
    Alerts.Messages.clear();
    Settings->LastUpdateCheck = 0;
    Service.Answers[13] = {c.Result, "https://dl.test/%d%s.deb", 2, 10, 0, 7};
    EXPECT_EQ(Checks->CheckForProductUpdate(app, c.Automatic), c.Returned);
    EXPECT_EQ(Settings->LastUpdateCheck, c.Stamped ? Now : 0);
    if (c.Text.empty()) {
      EXPECT_EQ(Alerts.Count(), 0);
    } else {
      ASSERT_EQ(Alerts.Count(), 1);
      EXPECT_EQ(Alerts.Messages[0].Text, (std::vector<std::string>{"D2026-03-01<BR><BR>", c.Text}));
      EXPECT_EQ(Alerts.Messages[0].Tag, -13);
      EXPECT_EQ(Alerts.Messages[0].Color, kUpdateColor);
    }
  }
  Service.UpdateThrows = true;
  EXPECT_FALSE(Checks->CheckForProductUpdate(app, false));
  EXPECT_EQ(Logged,
            std::vector<std::string>{"TMainForm.CheckForProductUpdate|CheckForProductUpdate failed: boom"});
}

TEST_F(CheckerChecks, RepeatedUpdateAlertMovesToTheTop) {
  TRegisteredApp& app = AddProduct(4, "Four");
  Service.Answers[4].Result = TUpdateResult::urUpToDate;
  Checks->CheckForProductUpdate(app, false);
  Checks->ShowNewsAlert({9, -1, "N", "", "", 0});
  Now += 1;
  Checks->CheckForProductUpdate(app, false);
  ASSERT_EQ(Alerts.Count(), 2);
  EXPECT_EQ(Alerts.Messages[0].Tag, -4);
  EXPECT_EQ(Alerts.Messages[0].Text[0], "D2026-03-02<BR><BR>");
  EXPECT_EQ(Alerts.Messages[1].Tag, 9);
}

TEST_F(CheckerChecks, FailingNewsRequestIsLoggedAndProductChecksStillRun) {
  AddProduct(1, "One");
  AddProduct(2, "Two");
  Service.NewsFails = true;
  Checks->RunAllChecks(true);
  EXPECT_EQ(Logged,
            std::vector<std::string>{
                "TMainForm.CheckForNews|GetProductNews failed: EchoTest failed - ECurlError:refused\""});
  EXPECT_EQ(Service.UpdateRequests, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(Settings->LastUpdateCheck, 0);
  EXPECT_TRUE(Checks->AutomaticCheckDue());

  Service.NewsFails = false;
  Service.News = {{11, 2, "Fresh", "", "", 0}};
  Checks->CheckForNews();
  ASSERT_EQ(Service.NewsRequests.size(), 2u);
  EXPECT_EQ(Service.NewsRequests[1].size(), 2u);
  EXPECT_EQ(Service.NewsRequests[1][1].ProductID, 2);
  EXPECT_EQ(Alerts.Messages.back().ImageIndex, 2);
  EXPECT_EQ(Settings->LastUpdateCheck, Now);
  EXPECT_FALSE(Checks->AutomaticCheckDue());
  Now += 1.99;
  EXPECT_FALSE(Checks->AutomaticCheckDue());
  Now += 0.02;
  EXPECT_TRUE(Checks->AutomaticCheckDue());
}

// A request given up as the program ends ends the run: nothing more is asked, logged or noted,
// and what it would have answered counts for nothing.
TEST_F(CheckerChecks, ARequestGivenUpAtTheEndEndsTheRunNotingNothing) {
  AddProduct(1, "One");
  AddProduct(2, "Two");
  Service.News = {{11, 1, "Fresh", "", "", 0}};
  Service.Answers[1].Result = TUpdateResult::urUpToDate;
  const struct {
    bool NewsEnds;  // else the first product's update request
    std::size_t UpdateRequests;
    int Listed;  // the news answered before the end began
  } cases[] = {{true, 0, 0}, {false, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.NewsEnds ? "the news request" : "the first product's");
    Service.NewsEnds = c.NewsEnds;
    Service.UpdateEnds = !c.NewsEnds;
    Service.UpdateRequests.clear();
    Alerts.Messages.clear();
    Settings->LastUpdateCheck = 0;
    Checks->RunAllChecks(false);
    EXPECT_EQ(Service.UpdateRequests.size(), c.UpdateRequests);
    EXPECT_TRUE(Logged.empty()) << Logged.front();
    EXPECT_EQ(Checks->LastRunProblem(), "");
    EXPECT_EQ(Alerts.Count(), c.Listed);
    EXPECT_EQ(Settings->LastUpdateCheck, c.Listed ? Now : 0);
  }
}

// After checks the user asked for, the tray says how they ended: why the first request that got
// no answer failed.
TEST_F(CheckerChecks, ARunTellsWhyItGotNoAnswer) {
  AddProduct(13, "Lyrabox");
  const struct {
    bool NewsFails, UpdateThrows;
    TUpdateResult Result;
    std::string Problem;
  } cases[] = {
      {false, false, TUpdateResult::urUpToDate, ""},
      {true, false, TUpdateResult::urUpToDate, "The update service could not be reached."},
      {false, true, TUpdateResult::urUpToDate, "boom"},
      {false, false, TUpdateResult::urServerUnreachable, "The update service could not be reached."},
      {true, true, TUpdateResult::urUpToDate, "The update service could not be reached."},  // the first one
  };
  for (const auto& c : cases) {
    Service.NewsFails = c.NewsFails;
    Service.UpdateThrows = c.UpdateThrows;
    Service.Answers[13].Result = c.Result;
    Checks->RunAllChecks(false);
    EXPECT_EQ(Checks->LastRunProblem(), c.Problem);
  }
}

// The tray's words when the machine settings lack the service: what is missing, in a sentence,
// while the log keeps the client's own message.
TEST_F(CheckerChecks, ManualCheckWithoutServiceSettingsSaysWhatIsMissing) {
  AddProduct(13, "Lyrabox");
  TCheckerService service;
  TChecks checks(Apps, *Settings, Alerts, service, Env);
  checks.RunAllChecks(false);
  EXPECT_EQ(
      TChecks::ManualCheckOutcome(checks.LastRunProblem(), !Alerts.Messages.empty()),
      "The check for updates could not be completed. The update service is not set up on this computer: its setting \"WebServiceEndpoint\" is missing from the machine settings.");
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_EQ(
      Logged[0],
      "TMainForm.CheckForNews|GetProductNews failed: EchoTest failed - ENotConfigured:The web service is not configured (\"WebServiceEndpoint\")\"");
}

TEST_F(CheckerChecks, WithoutProductsOnlyTheNewsFileIsRead) {
  Checks->RunAllChecks(false);
  EXPECT_TRUE(Service.NewsRequests.empty());
  EXPECT_TRUE(Service.UpdateRequests.empty());
  EXPECT_TRUE(std::filesystem::is_directory(Home + "common/ZTL/Kestrun"));
}

TEST(CheckerNewsFiles, DatesLinksAndSafeReplacement) {
  EXPECT_EQ(ParseNewsDate("2026-03-04"), Day(2026, 3, 4));
  EXPECT_EQ(ParseNewsDate("2026-02-30"), std::nullopt);
  EXPECT_EQ(ParseNewsDate("3"), std::nullopt);
  for (const char* ok : {"http://a.test", "HTTPS://a.test/x"}) EXPECT_TRUE(IsOpenableLink(ok)) << ok;
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "", "ftp://a", "/tmp/x"}) {
    EXPECT_FALSE(IsOpenableLink(refused)) << refused;
  }

  const std::string home = platform::Temp::CreateTempFolder("chk");
  std::ofstream(home + "target") << "keep";
  std::filesystem::create_symlink(home + "target", home + "link");
  EXPECT_FALSE(ReplaceFileSafely(home + "link", "new"));
  std::ifstream target(home + "target");
  std::string kept;
  target >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_TRUE(ReplaceFileSafely(home + "plain", "new"));
  std::filesystem::remove_all(home);
}

// Only a regular file is read: a pipe or a device in the news file's place gives nothing, at once.
TEST(CheckerNewsFiles, OnlyARegularFileIsRead) {
  const std::string home = platform::Temp::CreateTempFolder("chk");
  ASSERT_EQ(::mkfifo((home + "pipe").c_str(), 0600), 0);
  EXPECT_EQ(ReadRegularFile(home + "pipe"), std::nullopt);
  EXPECT_EQ(ReadRegularFile("/dev/null"), std::nullopt);
  EXPECT_TRUE(TIniFile::Load(home + "pipe").SectionNames().empty());
  std::ofstream(home + "plain") << "[a]\r\nheadline=h\r\n";
  EXPECT_EQ(ReadRegularFile(home + "plain"), "[a]\r\nheadline=h\r\n");
  std::filesystem::remove_all(home);
}

// The read cap and the section bound: a file past either is not read, one at them is.
TEST(CheckerNewsFiles, FilesPastTheLimitsAreNotRead) {
  const std::string home = platform::Temp::CreateTempFolder("chk");
  std::string sections;
  for (std::size_t i = 0; i < kMaxNewsSections; ++i) sections += "[" + std::to_string(i) + "]\n";
  std::ofstream(home + "most") << sections;
  EXPECT_EQ(TIniFile::Load(home + "most").SectionNames().size(), kMaxNewsSections);
  std::ofstream(home + "more") << sections << "[one more]\n";
  EXPECT_TRUE(TIniFile::Load(home + "more").SectionNames().empty());
  std::ofstream(home + "large") << "[a]\n" << std::string(kMaxNewsFileBytes, ';');
  EXPECT_EQ(ReadRegularFile(home + "large"), std::nullopt);
  std::filesystem::remove_all(home);
}

TEST(CheckerAlertList, PagingAndRemoval) {
  TAlertList list;
  EXPECT_EQ(list.PositionText(), "0 of 0");
  list.Messages.resize(3);
  list.Next();
  list.Next();
  list.Next();
  EXPECT_EQ(list.PositionText(), "3 of 3");
  list.Remove(2);
  EXPECT_EQ(list.PositionText(), "2 of 2");
  list.Previous();
  list.Previous();
  EXPECT_EQ(list.PositionText(), "1 of 2");
  const TRgb blue = ColorToRgb(16765615);
  EXPECT_EQ(blue.Red, 175);
  EXPECT_EQ(blue.Green, 210);
  EXPECT_EQ(blue.Blue, 255);
}

// CPU seconds this thread has used: unlike wall time, not stretched by waiting for a core.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A news file of ASections sections, every other one without a news id (its tag is -1).
std::string NewsOfSections(int ASections) {
  std::string text;
  for (int i = 0; i < ASections; ++i) {
    text += "[news" + std::to_string(i) + "]\r\npostingdate=0\r\n";
    if (i % 2 == 0) text += "newsid=" + std::to_string(i) + "\r\n";
    text += "headline=H" + std::to_string(i) + "\r\n";
  }
  return text;
}

// A news file of 10,000 sections, read twice: every item is listed once, every day offset becomes
// a date, and the cost grows with the file, not with its square.
TEST_F(CheckerChecks, TenThousandSectionsAreReadInLinearTime) {
  constexpr int kSections = 10000;
  // CPU seconds for two reads of a fresh news file of ASections sections by AChecks.
  const auto twoReads = [&](TChecks& AChecks, const std::string& APath, int ASections) {
    std::ofstream(APath, std::ios::binary | std::ios::trunc) << NewsOfSections(ASections);
    const double start = ThreadCpuSeconds();
    AChecks.LoadNewsFile(APath);
    AChecks.LoadNewsFile(APath);
    return ThreadCpuSeconds() - start;
  };
  const std::string path = Home + "news.dat";
  double large = twoReads(*Checks, path, kSections);
  ASSERT_EQ(Alerts.Count(), kSections);
  EXPECT_EQ(Alerts.Messages[1].Tag, -1);
  EXPECT_EQ(Alerts.Messages[1].Text[1], "<b>H1</b><BR>");
  EXPECT_EQ(Alerts.Messages[kSections - 2].Tag, kSections - 2);
  const std::string rewritten = ReadAll(path);
  std::size_t dates = 0;
  for (auto at = rewritten.find("postingdate=2026-03-01\r\n"); at != std::string::npos;
       at = rewritten.find("postingdate=2026-03-01\r\n", at + 1))
    ++dates;
  // Each item the file keeps has its date; the file stays within what its reader takes, so the
  // dates made it lengthen leave out the oldest items (here the first, all being due today).
  EXPECT_EQ(dates, TIniFile::Load(path).SectionNames().size());
  EXPECT_GT(dates, static_cast<std::size_t>(kSections) / 2);
  EXPECT_LE(rewritten.size(), kMaxNewsFileBytes);

  // The growth, measured against the cost of a file a sixteenth the size: the ratio of the two is
  // about 16 when the reading grows with the file, about 256 when it grows with its square,
  // whatever pace the build and the machine have. Each is the least of a few tries by a fresh
  // checker, so a moment of a busy machine does not count.
  const auto leastOfTries = [&](int ASections, int ATries, double ALeast) {
    for (int attempt = 0; attempt < ATries; ++attempt) {
      TAlertList alerts;
      TChecks checks(Apps, *Settings, alerts, Service, Env);
      ALeast = std::min(ALeast, twoReads(checks, Home + "growth.dat", ASections));
      EXPECT_EQ(alerts.Count(), ASections);
    }
    return ALeast;
  };
  large = leastOfTries(kSections, 1, large);
  const double small = leastOfTries(kSections / 16, 3, 1e9);
  EXPECT_LT(large, 3 * 16 * small) << "CPU seconds for two reads: " << small << " at " << kSections / 16
                                   << " sections, " << large << " at " << kSections;
}

// A news file at the read limit whose day counts become dates would grow past the limit, and the
// next reading would refuse all of it: the oldest items are left out of the rewritten file, with a
// line in the log, and every item is still shown this time. Which items are oldest is by posting
// date, not by place in the file.
TEST_F(CheckerChecks, ARewrittenNewsFileStaysReadable) {
  std::string text;
  int sections = 0;
  for (;; ++sections) {
    const std::string id = std::to_string(sections);
    // Days back from today, scattered through the file: 0 to 999 days.
    const std::string section = "[n" + id + "]\r\npostingdate=-" + std::to_string(sections * 7 % 1000) +
                                "\r\nnewsid=" + id + "\r\nheadline=" + std::string(60, 'H') + "\r\n";
    if (text.size() + section.size() > kMaxNewsFileBytes) break;
    text += section;
  }
  const std::string path = WriteNews(text);
  Checks->LoadNewsFile(path);
  EXPECT_EQ(Alerts.Count(), sections);

  const std::string rewritten = ReadAll(path);
  EXPECT_LE(rewritten.size(), kMaxNewsFileBytes);
  const TIniFile reread = TIniFile::Load(path);
  const std::vector<std::string> kept = reread.SectionNames();
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(kept.size(), static_cast<std::size_t>(sections));
  // Every item left out was posted no later than any item kept.
  std::set<std::string> keptNames(kept.begin(), kept.end());
  TDateTime oldestKept = 1e9, newestDropped = -1e9;
  for (int i = 0; i < sections; ++i) {
    const TDateTime posted = std::floor(Now) - (i * 7 % 1000);
    if (keptNames.count("n" + std::to_string(i)))
      oldestKept = std::min(oldestKept, posted);
    else
      newestDropped = std::max(newestDropped, posted);
  }
  EXPECT_LE(newestDropped, oldestKept);
  for (const std::string& name : kept) EXPECT_EQ(reread.Read(name, "postingdate")->size(), 10u) << name;
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_NE(Logged[0].find(std::to_string(sections - static_cast<int>(kept.size())) + " oldest items"),
            std::string::npos)
      << Logged[0];

  // The next reading takes the file and shows what it kept; nothing is left out again.
  Alerts.Messages.clear();
  Checks->LoadNewsFile(path);
  EXPECT_EQ(Alerts.Count(), static_cast<int>(kept.size()));
  EXPECT_EQ(ReadAll(path), rewritten);
  EXPECT_EQ(Logged.size(), 1u);
}

// A link in place of the shared data folder is not followed, even to a folder the user may
// write: the news files go to the user's own folder.
TEST_F(CheckerChecks, ALinkInPlaceOfTheSharedFolderIsNotFollowed) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_DATA_HOME", (Home + "data").c_str(), 1);
  std::filesystem::create_directories(Home + "common/ZTL");
  std::filesystem::create_directories(Home + "elsewhere");
  std::filesystem::create_directory_symlink(Home + "elsewhere", Home + "common/ZTL/Kestrun");
  const std::string oldNews = TChecks::GetOldNewsFileName();
  const std::string news = TChecks::GetNewsFileName();
  if (saved)
    setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(oldNews, Home + "data/ZTL/Kestrun/OldNews.dat");
  EXPECT_EQ(news, Home + "data/ZTL/Kestrun/ZTLNews.dat");
  EXPECT_TRUE(std::filesystem::is_empty(Home + "elsewhere"));
}

// In the shared folder (set-group-ID, as the install step makes it) a file written stays
// writable by the group, so the next user may replace it; elsewhere it is the user's.
TEST_F(CheckerChecks, FilesWrittenInTheSharedFolderStayTheGroups) {
  const std::string shared = Home + "shared/", own = Home + "own/";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(own);
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  Checks->OldNews = {"7"};
  Checks->SaveOldNews(shared + "OldNews.dat");
  Checks->SaveOldNews(own + "OldNews.dat");
  struct stat info {};
  ASSERT_EQ(::stat((shared + "OldNews.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0664u);
  ASSERT_EQ(::stat((own + "OldNews.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // A link planted in its place is neither followed nor replaced.
  std::filesystem::remove(shared + "OldNews.dat");
  std::filesystem::create_symlink(own + "OldNews.dat", shared + "OldNews.dat");
  Checks->OldNews = {"8"};
  EXPECT_FALSE(ReplaceFileSafely(shared + "OldNews.dat", "8\r\n"));
  Checks->LoadOldNews(shared + "OldNews.dat");
  EXPECT_TRUE(Checks->OldNews.empty());
  EXPECT_EQ(ReadAll(own + "OldNews.dat"), "7\r\n");
}

}  // namespace
