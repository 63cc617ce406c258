// Bug reports: the attachment zip, the body, and the submission at the web-service peer.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "checker/BugSubmission.h"
#include "services/WebPeer.h"

using namespace checker;

namespace {

std::vector<std::string> ZipNames(const std::string& APath) {
  int error = 0;
  zip_t* archive = zip_open(APath.c_str(), ZIP_RDONLY, &error);
  std::vector<std::string> names;
  if (!archive) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) names.push_back(zip_get_name(archive, i, 0));
  zip_close(archive);
  return names;
}

TEST(CheckerBugSubmission, PlaceholderIsReplacedIgnoringCaseAndNeverFormatted) {
  EXPECT_EQ(ReplaceIgnoringCase("a %%attachments%% b %%ATTACHMENTS%%", kAttachmentsPlaceholder, "%s%d"),
            "a %s%d b %s%d");
  EXPECT_EQ(ReplaceIgnoringCase("no placeholder %s", kAttachmentsPlaceholder, "x"), "no placeholder %s");
}

TEST(CheckerBugSubmission, ZipHoldsTheLogsThenTheAttachmentsAndTheBodyListsThem) {
  const std::string home = platform::Temp::CreateTempFolder("chkbug");
  {
    TDebugLog log(home + "logs", "Kestrun", "test", 4194304, -1);
    std::ofstream(home + "logs/archive_Kestrun.log") << "old";
    std::ofstream(home + "b.txt") << "b";
    std::ofstream(home + "A.txt") << "a";
    std::string zip;
    {
      TBugSubmissionManager manager(log);
      manager.AddAttachment(home + "b.txt");
      manager.AddAttachment(home + "A.txt");
      manager.AddAttachment(home + "a.TXT");  // the same name in other letters
      EXPECT_TRUE(manager.AttachmentExists(home + "B.TXT"));
      const auto prepared = manager.Prepare();
      zip = prepared.ZipFile;
      ASSERT_FALSE(zip.empty());
      EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"Kestrun.log", "archive_Kestrun.log", "A.txt", "b.txt"}));
      EXPECT_EQ(prepared.Body, "Bug report submission authorized by user.\r\nAdditional attachments:\r\n\r\n" + home +
                                   "logs/Kestrun.log\r\n" + home + "logs/archive_Kestrun.log\r\n" + home +
                                   "A.txt\r\n" + home + "b.txt\r\n");
      // The log goes on after the zip was made.
      log.LogMessage("after", "C");
      EXPECT_GT(std::filesystem::file_size(home + "logs/Kestrun.log"), 2u);

      // A file that cannot be packed leaves no zip and says so in the body.
      manager.SetBody("Files: %%Attachments%%");
      manager.AddAttachment(home + "missing.txt");
      EXPECT_EQ(manager.Prepare().Body, "Files: No additional attachments.");
    }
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
    EXPECT_TRUE(manager.SendBugReport("", "", [&] {
      return TWebServiceSettings{peer.BaseUrl() + "ztlservice2.asmx", TWebPeer::kNamespace, peer.CertFile};
    }));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
  }
  const std::string requests = peer.Requests();
  EXPECT_NE(requests.find("SubmitBugReport"), std::string::npos);
  EXPECT_NE(requests.find("zipFile>UEsDB"), std::string::npos) << requests.substr(0, 2000);  // "PK\3\4"
  EXPECT_NE(requests.find("productID>-1<"), std::string::npos);
  std::filesystem::remove_all(home);
}

}  // namespace
