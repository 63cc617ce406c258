// The product updater against the web peer: checks, downloads that must fail safely, and a
// package that runs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "WebPeer.h"
#include "platform/MainThread.h"
#include "platform/Registry.h"
#include "platform/TempFiles.h"
#include "services/ZtlProductUpdater.h"
#include "services/ZtlWebServiceClientWrapper.h"
#include "support/TestDoubles.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary home. The registry, the data folder that holds the update
// folder and the marker file are all redirected into it through environment variables, so no test
// sees another test's package or recorded value.
class ProductUpdater : public TWebPeerTest {
 protected:
  void SetUp() override {
    Home = platform::Temp::CreateTempFolder("home");
    setenv("LY_REGISTRY_ROOT", (Home + "registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home + "data").c_str(), 1);
    Marker = Home + "marker";
    setenv("LY_UPDATE_MARKER", Marker.c_str(), 1);
    // The settings come from a callback rather than being fixed. They point the service client at
    // the peer's service path and certificate file, and the downloader gets the same certificate
    // file as its authority.
    auto client = std::make_shared<TZTLWebServiceClientWrapper>([this]() -> TWebServiceSettings {
      return {Peer.BaseUrl() + "service.asmx", TWebPeer::kNamespace, Peer.CertFile};
    });
    TZtlProductUpdater::TOptions options;
    // Counts requests to close the main window. Tests expect one after a package has been started
    // and none after a failed download.
    options.CloseMainWindow = [this] { ++Closes; };
    options.CertificateAuthorityFile = Peer.CertFile;
    Updater = std::make_unique<TZtlProductUpdater>(Log, client, options);
  }

  // Serves AContent (or the probe program padded to ASize) at /pkg.
  std::string Serve(const std::string& AFile, bool ANoLength = false) {
    // Rebinds /pkg on the peer to serve AFile. With ANoLength the response carries no length,
    // which the WithoutLength test relies on. The returned https URL always names /pkg, so each
    // call replaces the previous route.
    Peer.Command(R"({"cmd": "route", "path": "/pkg", "mode": "file", "file": ")" + AFile +
                 "\", \"no_length\": " + (ANoLength ? "true" : "false") + "}");
    return Peer.BaseUrl() + "pkg";
  }
  std::string PaddedProbe(std::size_t ASize) {
    const std::string file = Home + "probe";
    // resize_file pads the copied probe with zero bytes or cuts it short. The "short" case cuts it
    // to 1000 bytes, which is below the minimum and no longer the whole program.
    fs::copy_file(LY_UPDATE_PROBE, file, fs::copy_options::overwrite_existing);
    fs::resize_file(file, ASize);
    return file;
  }
  std::string FileOf(std::size_t ASize, char AFill, const std::string& AHead = {}) {
    const std::string file = Home + "content";
    std::string data = AHead;
    // The head is kept and the rest is filled with AFill up to ASize bytes. A head longer than
    // ASize would be cut.
    data.resize(ASize, AFill);
    std::ofstream(file, std::ios::binary) << data;
    return file;
  }
  std::vector<std::string> UpdateFolderFiles() {
    std::vector<std::string> names;
    const std::string folder = TZtlProductUpdater::GetUpdateFolder();
    // directory_iterator throws when the folder does not exist, so every empty-folder check also
    // requires the updater to have left the update folder in place.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }
  std::string RecordedPackage() {
    auto key = platform::Registry::OpenKey(platform::Registry::THive::CurrentUser, "SOFTWARE\\ZTL\\Updates");
    // An empty string stands for both a missing key and a missing value, so tests compare with ""
    // to mean that nothing is recorded.
    return key && key->ValueExists("UpdatePackage13") ? key->ReadString("UpdatePackage13") : std::string();
  }

  std::string Home, Marker;
  std::shared_ptr<TRecordingDebugLog> Log = std::make_shared<TRecordingDebugLog>();
  std::unique_ptr<TZtlProductUpdater> Updater;
  int Closes = 0;
};

TEST_F(ProductUpdater, ChecksMapTheServiceAnswer) {
  struct TCase {
    const char* Service;
    TUpdateResult Expected;
  };
  const TCase cases[] = {
      {R"({"cmd": "service", "mode": "normal", "code": "UpdateAvailable", "version": [8, 70000, 3, 4], "url": "https://u/p"})",
       TUpdateResult::urUpdateAvailable},
      {R"({"cmd": "service", "mode": "normal", "code": "UpToDate"})", TUpdateResult::urUpToDate},
      {R"({"cmd": "service", "mode": "normal", "code": "Error"})", TUpdateResult::urError},
      {R"({"cmd": "service", "mode": "normal", "code": "SomethingNew"})", TUpdateResult::urUnknown},
      {R"({"cmd": "service", "mode": "echo_case"})", TUpdateResult::urServerUnreachable},
      {R"({"cmd": "service", "mode": "fault", "text": "broken"})", TUpdateResult::urUnknown},
  };
  for (const TCase& c : cases) {
    Peer.Command(c.Service);
    // Preset so the test can see that an available update overwrites the out-parameter. The URL is
    // checked only in that case.
    std::string url = "stale";
    EXPECT_EQ(Updater->CheckForUpdates(TBuildNumbers{8, 1, 0, 0}, url), c.Expected) << c.Service;
    if (c.Expected == TUpdateResult::urUpdateAvailable) {
      EXPECT_EQ(url, "https://u/p");
      // Each version part is kept to 16 bits: 70000 & 0xFFFF is 4464, because 70000 − 65536 =
      // 4464.
      EXPECT_EQ(Updater->GetNewVersion(), (TBuildNumbers{8, 70000 & 0xFFFF, 3, 4}));
    }
  }
  // Only the "fault" case logs an exception, and it carries the fault text. The unreachable and
  // unknown answers add nothing to the exception log.
  EXPECT_EQ(Log->Exceptions(), std::vector<std::string>{"broken"});
  const auto lines = Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GetProductUpdateURL result: ecUpdateAvailable"),
            lines.end());
}

TEST_F(ProductUpdater, DownloadsChecksRecordsAndStartsThePackage) {
  const std::string url = Serve(PaddedProbe(300000));
  std::vector<std::string> events;
  int32_t lastTotal = 0, lastRead = 0;
  Updater->BeforeDownloadSubscribe([&](void*) { events.push_back("before"); });
  Updater->AfterDownloadSubscribe([&](void*) { events.push_back("after"); });
  // Consecutive progress calls collapse into one "progress" entry, so the order of events can be
  // compared however many chunks arrive. Every call must come on the main thread.
  Updater->DownloadProgressSubscribe([&](void*, int32_t ATotal, int32_t ARead, bool&) {
    EXPECT_TRUE(platform::MainThread::IsMainThread());
    if (events.back() != "progress") events.push_back("progress");
    lastTotal = ATotal;
    lastRead = ARead;
  });
  Updater->DownloadAndProcessUpdate(url, 300000);  // exactly the minimum is enough
  EXPECT_EQ(events, (std::vector<std::string>{"before", "progress", "after"}));
  EXPECT_EQ(lastTotal, 300000);
  EXPECT_EQ(lastRead, 300000);

  const std::string package = TZtlProductUpdater::GetUpdateFolder() + "ZtlProductUpdatePackage13.exe";
  EXPECT_EQ(RecordedPackage(), package);
  // The update folder holds nothing but the package under its fixed name after a successful
  // download.
  EXPECT_EQ(UpdateFolderFiles(), std::vector<std::string>{"ZtlProductUpdatePackage13.exe"});
  struct stat st {};
  ASSERT_EQ(stat(TZtlProductUpdater::GetUpdateFolder().c_str(), &st), 0);
  // The update folder must be private to its owner, with read, write and search rights only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The package that was started is the probe program. It writes a line into the marker once it
  // runs, so the test polls for up to 10 seconds for that line to appear.
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return fs::exists(Marker) && fs::file_size(Marker) > 0; },
                                              std::chrono::seconds(10)));
  std::string ran;
  std::getline(std::ifstream(Marker), ran);
  EXPECT_EQ(ran, "ran " + package + " 1");
  platform::MainThread::WaitUntil([&] { return Closes == 1; }, std::chrono::seconds(5));
  EXPECT_EQ(Closes, 1);

  // The next start removes it.
  Updater->RemoveUpdatePackageIfPresent();
  // Removal deletes both the package file and its registry record.
  EXPECT_FALSE(fs::exists(package));
  EXPECT_EQ(RecordedPackage(), "");
}

TEST_F(ProductUpdater, PackagesThatFailAreDeletedUnrun) {
  // These routes are set once, before the cases. /missing answers 404 with a size above the 200000
  // minimum, so the rejection comes from the status and not from the size.
  Peer.Command(R"({"cmd": "route", "path": "/missing", "mode": "status", "status": 404, "size": 400000})");
  // The redirect leads to a plain http address, which must be refused for its scheme.
  Peer.Command(R"({"cmd": "route", "path": "/to-http", "mode": "redirect", "to": "http://127.0.0.1:1/pkg"})");
  struct TCase {
    const char* Name;
    std::function<std::string()> Url;
    const char* Message;
  };
  // URLs are built lazily, so each Serve call rebinds /pkg just before its own download. The HTML
  // page is larger than the minimum, so it must fail on its content. The closed-port case must
  // fail while connecting.
  const TCase cases[] = {
      {"HTML page", [&] { return Serve(FileOf(400000, ' ', "<html><body>Sorry</body></html>")); },
       "not a program for this computer"},
      {"short", [&] { return Serve(PaddedProbe(1000)); }, "Failed to download the update package"},
      {"404", [&] { return Peer.BaseUrl() + "missing"; }, "HTTP status 404"},
      {"redirect to http", [&] { return Peer.BaseUrl() + "to-http"; }, "non-https"},
      {"http address", [&] { return "http://127.0.0.1:" + std::to_string(Peer.Port) + "/pkg"; },
       "Only https"},
      {"closed port", [&] { return std::string("https://127.0.0.1:1/pkg"); }, "Error connecting"},
  };
  for (const TCase& c : cases) {
    try {
      // Only EFailedToDownloadUpdate is caught. Any other exception escapes the loop and fails the
      // test.
      Updater->DownloadAndProcessUpdate(c.Url(), 200000);
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const EFailedToDownloadUpdate& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
    }
    // Checked after each case, so that a leftover from one case cannot be blamed on the next.
    EXPECT_TRUE(UpdateFolderFiles().empty()) << c.Name;
  }
  // None of the failed packages ran, was recorded or closed the window.
  EXPECT_FALSE(fs::exists(Marker));
  EXPECT_EQ(RecordedPackage(), "");
  EXPECT_EQ(Closes, 0);
}

TEST_F(ProductUpdater, WithoutLengthTheMinimumIsTheTotal) {
  // 4194304 bytes (4 MiB) are served without a length against a minimum of 5242880 (5 MiB). The
  // received count alone must make the download fail.
  const std::string url = Serve(FileOf(4194304, 'x',
                                       "\x7f"
                                       "ELF"),
                                true);
  int32_t firstTotal = -1;
  // Only the first total is kept. Without a length, the updater reports the minimum as the total
  // from its first progress call.
  Updater->DownloadProgressSubscribe([&](void*, int32_t ATotal, int32_t, bool&) {
    if (firstTotal < 0) firstTotal = ATotal;
  });
  EXPECT_THROW(Updater->DownloadAndProcessUpdate(url, 5242880), EFailedToDownloadUpdate);
  EXPECT_EQ(firstTotal, 5242880);
  const auto lines = Log->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Received bytes (4194304) is lower than minimum (5242880)"),
            lines.end());
  EXPECT_TRUE(UpdateFolderFiles().empty());
}

TEST_F(ProductUpdater, AbortEndsQuietlyAlsoWhileTheServerIsSilent) {
  // In "file" mode the handler aborts at the first progress call of a normal download. In "stall"
  // mode the server sends nothing, so the abort can only come from progress calls made while no
  // data arrives.
  for (const char* mode : {"file", "stall"}) {
    if (std::string(mode) == "file")
      Serve(PaddedProbe(3000000));
    else
      Peer.Command(R"({"cmd": "route", "path": "/pkg", "mode": "stall"})");
    bool after = false;
    const auto started = std::chrono::steady_clock::now();
    auto progress = Updater->DownloadProgressSubscribe([&](void*, int32_t, int32_t, bool& AAbort) {
      // "file": at the first call; "stall": once the server has been silent for a while.
      AAbort = std::string(mode) == "file" ||
               std::chrono::steady_clock::now() - started > std::chrono::milliseconds(500);
    });
    auto end = Updater->AfterDownloadSubscribe([&](void*) { after = true; });
    // An abort is not an error. There is no exception, the after-download event still fires, and
    // nothing is left in the update folder.
    EXPECT_NO_THROW(Updater->DownloadAndProcessUpdate(Peer.BaseUrl() + "pkg", 200000)) << mode;
    EXPECT_TRUE(after) << mode;
    // Bounds how long the stalled download may take to notice the abort.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << mode;
    EXPECT_TRUE(UpdateFolderFiles().empty()) << mode;
    // Subscribing returns a handle. Unsubscribing keeps the first mode's handlers from also
    // running in the second iteration.
    Updater->DownloadProgressUnsubscribe(progress);
    Updater->AfterDownloadUnsubscribe(end);
  }
  const auto lines = Log->Lines();
  // The abort message must be logged once for each of the two modes.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "User aborted download."), 2);
  EXPECT_FALSE(fs::exists(Marker));
}

TEST_F(ProductUpdater, RemovalDeletesOnlyItsOwnPackage) {
  Updater->RemoveUpdatePackageIfPresent();  // no key: nothing happens
  // The recorded path lies outside the update folder, so removal must leave the file alone and
  // only clear the record.
  const std::string elsewhere = FileOf(10, 'x');
  platform::Registry::OpenKey(platform::Registry::THive::CurrentUser, "SOFTWARE\\ZTL\\Updates",
                              platform::Registry::TAccess::ReadWrite, true)
      ->WriteString("UpdatePackage13", elsewhere);
  Updater->RemoveUpdatePackageIfPresent();
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_EQ(RecordedPackage(), "");
}

TEST_F(ProductUpdater, RemovalFailureNamesTheExceptionClassReadably) {
  platform::Registry::OpenKey(platform::Registry::THive::CurrentUser, "SOFTWARE\\ZTL\\Updates",
                              platform::Registry::TAccess::ReadWrite, true)
      ->WriteString("UpdatePackage13", Home + "package");
  // A file where the update folder belongs: the package's place cannot be found.
  fs::create_directories(Home + "data/ZTL/Lyrabox");
  // A plain file at the update folder's path makes it impossible to locate the folder, so removal
  // fails.
  std::ofstream(Home + "data/ZTL/Lyrabox/Updates") << "x";
  Updater->RemoveUpdatePackageIfPresent();
  const auto lines = Log->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The only log line must start with the exception's
  // class name, a colon and its message.
  EXPECT_EQ(lines[0].rfind("Exception - EFailedToDownloadUpdate:Failed to download the update package", 0),
            0u)
      << lines[0];
  // The record is cleared even though removal failed.
  EXPECT_EQ(RecordedPackage(), "");
}

}  // namespace
