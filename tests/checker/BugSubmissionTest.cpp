// Bug reports: the attachment zip, the body, and the submission at the web-service peer.

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "checker/BugSubmission.h"
#include "services/WebPeer.h"

using namespace checker;

namespace {

// Gives the entry names in archive order, or an empty list if the zip cannot be opened, so a bad
// archive fails the comparison instead of crashing.
std::vector<std::string> ZipNames(const std::string& APath) {
  int error = 0;
  zip_t* archive = zip_open(APath.c_str(), ZIP_RDONLY, &error);
  std::vector<std::string> names;
  if (!archive) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
    names.push_back(zip_get_name(archive, i, 0));
  zip_close(archive);
  return names;
}

TEST(CheckerBugSubmission, PlaceholderIsReplacedIgnoringCaseAndNeverFormatted) {
  // Both occurrences match regardless of letter case, and the replacement is inserted literally,
  // so its "%s%d" survives unformatted.
  EXPECT_EQ(ReplaceIgnoringCase("a %%attachments%% b %%ATTACHMENTS%%", kAttachmentsPlaceholder, "%s%d"),
            "a %s%d b %s%d");
  EXPECT_EQ(ReplaceIgnoringCase("no placeholder %s", kAttachmentsPlaceholder, "x"), "no placeholder %s");
}

TEST(CheckerBugSubmission, ZipHoldsTheLogsThenTheAttachmentsAndTheBodyListsThem) {
  const std::string home = platform::Temp::CreateTempFolder("chkbug");
  {
    TDebugLog log(home + "logs", "Kestrun", "test", 4194304, -1);
    // An archived log lying beside the current one is packed as well.
    std::ofstream(home + "logs/archive_Kestrun.log") << "old";
    std::ofstream(home + "b.txt") << "b";
    std::ofstream(home + "A.txt") << "a";
    std::string zip;
    {
      TBugSubmissionManager manager(log);
      manager.AddAttachment(home + "b.txt");
      manager.AddAttachment(home + "A.txt");
      // The manager treats this path as the same file as "A.txt", and lookups by path also ignore
      // case.
      manager.AddAttachment(home + "a.TXT");  // the same name in other letters
      EXPECT_TRUE(manager.AttachmentExists(home + "B.TXT"));
      const auto prepared = manager.Prepare();
      zip = prepared.ZipFile;
      ASSERT_FALSE(zip.empty());
      // The current log comes first, then the archived log, then the attachments in name order;
      // the case-only duplicate adds no entry.
      EXPECT_EQ(ZipNames(zip),
                (std::vector<std::string>{"Kestrun.log", "archive_Kestrun.log", "A.txt", "b.txt"}));
      // The body lists the full path of every packed file, in zip order, each ending in CRLF.
      EXPECT_EQ(prepared.Body,
                "Bug report submission authorized by user.\r\nAdditional attachments:\r\n\r\n" + home +
                    "logs/Kestrun.log\r\n" + home + "logs/archive_Kestrun.log\r\n" + home + "A.txt\r\n" +
                    home + "b.txt\r\n");
      // The log goes on after the zip was made.
      log.LogMessage("after", "C");
      // The log stays open and writable after being packed, so it grows past its earlier contents.
      EXPECT_GT(std::filesystem::file_size(home + "logs/Kestrun.log"), 2u);

      // A file that cannot be packed leaves no zip and says so in the body.
      manager.SetBody("Files: %%Attachments%%");
      // A file that does not exist makes packing fail, so Prepare returns no zip and the
      // placeholder in the custom body is given the fallback text.
      manager.AddAttachment(home + "missing.txt");
      EXPECT_EQ(manager.Prepare().Body, "Files: No additional attachments.");
    }
    // Destroying the manager deletes the zip it made.
    EXPECT_FALSE(std::filesystem::exists(zip));
  }
  std::filesystem::remove_all(home);
}

TEST(CheckerBugSubmission, SubmissionArrivesWithItsZip) {
  const std::string home = platform::Temp::CreateTempFolder("chkbug");
  TWebPeer peer;
  {
    TDebugLog log(home + "logs", "Kestrun", "test", 4194304, -1);
    TBugSubmissionManager manager(log);
    int before = 0, after = 0;
    manager.OnBeforeSubmit = [&] { ++before; };
    manager.OnAfterSubmit = [&] { ++after; };
    // The settings callable aims the submission at the local peer, whose certificate is supplied
    // with the endpoint.
    EXPECT_TRUE(manager.SendBugReport("", "", [&] {
      return TWebServiceSettings{peer.BaseUrl() + "ztlservice2.asmx", TWebPeer::kNamespace, peer.CertFile};
    }));
    // Each hook runs exactly once for one submission.
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
  }
  const std::string requests = peer.Requests();
  EXPECT_NE(requests.find("SubmitBugReport"), std::string::npos);
  // The zip travels base64-encoded inside the zipFile element.
  EXPECT_NE(requests.find("zipFile>UEsDB"), std::string::npos) << requests.substr(0, 2000);  // "PK\3\4"
  EXPECT_NE(requests.find("productID>-1<"), std::string::npos);
  std::filesystem::remove_all(home);
}

// The log's own manager shows its submission in the program's window: the status line once, the
// bar following the bytes, the line done at the end, and the window gone afterwards.
TEST(CheckerBugSubmission, TheLogsSubmissionShowsItsProgressWindow) {
  // The record outlives every window, so counts can be checked after a window has been destroyed.
  struct TRecord {
    std::vector<std::string> Calls;
    int Windows = 0;
    int Open = 0;
  } record;
  struct TWindow : ISubmissionProgressWindow {
    TRecord& Record;
    explicit TWindow(TRecord& ARecord) : Record(ARecord) {
      ++Record.Windows;
      ++Record.Open;
    }
    ~TWindow() override { --Record.Open; }
    int AddStatusItem(const std::string& AText) override {
      Record.Calls.push_back("item " + AText);
      return 0;
    }
    void SetStatusItemDone(int AIndex, bool ADone) override {
      Record.Calls.push_back("done " + std::to_string(AIndex) + (ADone ? " yes" : " no"));
    }
    void UpdateProgress(int ADone, int ATotal) override {
      // Consecutive progress updates collapse into one "bar" entry, so the sequence does not
      // depend on how many chunks were sent.
      if (Record.Calls.empty() || Record.Calls.back() != "bar") Record.Calls.push_back("bar");
      // Progress never exceeds the total; a zero total leaves the bound unchecked.
      EXPECT_LE(ADone, ATotal == 0 ? ADone : ATotal);
    }
  };
  const std::string home = platform::Temp::CreateTempFolder("chkbug");
  TWebPeer peer;
  {
    TDebugLog log(home + "logs", "Kestrun", "test", 4194304, -1);
    // The log calls this factory once per submission that reaches the service, and each call makes
    // a new window.
    log.CreateSubmissionProgress = [&]() -> std::unique_ptr<ISubmissionProgressWindow> {
      return std::make_unique<TWindow>(record);
    };
    const auto settings = [&] {
      return TWebServiceSettings{peer.BaseUrl() + "ztlservice2.asmx", TWebPeer::kNamespace, peer.CertFile};
    };
    EXPECT_TRUE(log.BugSubmissionManager().SendBugReport("", "", settings));
    EXPECT_EQ(record.Windows, 1);
    // The single window was destroyed by the time SendBugReport returned.
    EXPECT_EQ(record.Open, 0);
    ASSERT_GE(record.Calls.size(), 3u);
    EXPECT_EQ(record.Calls.front(), "item Communicating with ZTL Datacenter");
    EXPECT_EQ(std::count(record.Calls.begin(), record.Calls.end(), "item Communicating with ZTL Datacenter"),
              1);
    EXPECT_EQ(record.Calls.back(), "done 0 yes");

    // The echo answers and the submission's own exchange breaks off: the window goes all the same.
    peer.Command(R"({"cmd": "service", "mode": "drop"})");
    EXPECT_THROW(log.BugSubmissionManager().SendBugReport("", "", settings), std::exception);
    EXPECT_EQ(record.Windows, 2);
    // The window is destroyed even though the submission threw.
    EXPECT_EQ(record.Open, 0);
    peer.Command(R"({"cmd": "service", "mode": "normal"})");

    // A service that cannot be reached is never asked: no window at all.
    const auto closed = [] {
      // Nothing listens on port 1, so the reachability check fails before any window is requested.
      return TWebServiceSettings{"https://127.0.0.1:1/ztlservice2.asmx", "urn:x", ""};
    };
    EXPECT_THROW(log.BugSubmissionManager().SendBugReport("", "", closed), EServiceUnreachable);
    // The window count is unchanged from the previous case.
    EXPECT_EQ(record.Windows, 2);
  }
  std::filesystem::remove_all(home);
}

}  // namespace
