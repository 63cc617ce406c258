// The update and diagnostic-upload commands with the real web-service client, updater and storage
// upload, against the web peer and (when installed) moto's storage server.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMainWindow>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "platform/MainThread.h"
#include "services/AmazonS3UploadProvider.h"
#include "services/WebPeer.h"
#include "services/ZipFileBasedTelemetryPackBuilder.h"
#include "services/ZtlProductUpdater.h"
#include "services/ZtlWebServiceClientWrapper.h"
#include "support/FakeLyDevice.h"
#include "support/TestDoubles.h"
#include "ui/framework/UpdaterWaitHook.h"
#include "ui/main/MainFormCommands.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a private registry, its own temporary home for user data, a web-service client
// and a shown main window. The client's settings lambda reads fPeer every time it is called, so
// the peer's address and certificate are taken from the member that lives as long as the fixture.
class WebServicesEndToEnd : public TPrivateRegistry {
 protected:
  void SetUp() override {
    TPrivateRegistry::SetUp();
    fHome = platform::Temp::CreateTempFolder("e2e");
    // Points XDG_DATA_HOME into this test's temporary folder, so data the code under test writes
    // there does not mix with other runs.
    setenv("XDG_DATA_HOME", (fHome + "data").c_str(), 1);
    InstallUpdaterWaitHook();
    fClient = std::make_shared<TZTLWebServiceClientWrapper>([this]() -> TWebServiceSettings {
      return {fPeer.BaseUrl() + "service.asmx", TWebPeer::kNamespace, fPeer.CertFile};
    });
    fWindow = std::make_unique<QMainWindow>();
    fWindow->show();
  }
  void TearDown() override {
    // Removes the wait hook that SetUp installed, so it does not carry over into later tests. The
    // window goes before the registry root is unset.
    TZtlProductUpdater::SetWaitHook({});
    fWindow.reset();
    TPrivateRegistry::TearDown();
  }
  // Answers each message box with AButton until the test ends.
  void AnswerEveryBox(const QString& AButton) {
    // The timer belongs to the window, so it is deleted with the window in TearDown and the
    // answering stops there. Every 10 ms it clicks each button whose text matches. A box without
    // such a button is left open.
    auto* timer = new QTimer(fWindow.get());
    QObject::connect(timer, &QTimer::timeout, [AButton] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        for (QAbstractButton* b : box->buttons())
          if (b->text() == AButton) b->click();
    });
    timer->start(10);
  }

  TWebPeer fPeer;
  std::string fHome;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TZTLWebServiceClientWrapper> fClient;
  std::unique_ptr<QMainWindow> fWindow;
};

TEST_F(WebServicesEndToEnd, CheckYesRunsThePackageClosesTheWindowAndTheNextStartRemovesIt) {
  const std::string marker = fHome + "marker";
  setenv("LY_UPDATE_MARKER", marker.c_str(), 1);
  const std::string package = fHome + "package";
  // The probe program stands in for the update package. Resizing it to exactly kMinimumPackageSize
  // pads or truncates it to that size.
  fs::copy_file(LY_UPDATE_PROBE, package);
  fs::resize_file(package, TMainFormCommands::kMinimumPackageSize);
  fPeer.Command(R"({"cmd": "route", "path": "/pkg", "mode": "file", "file": ")" + package + "\"}");
  fPeer.Command(
      R"({"cmd": "service", "mode": "normal", "code": "UpdateAvailable", "version": [8, 2, 0, 0], "url": ")" +
      fPeer.BaseUrl() + "pkg\"}");

  TZtlProductUpdater::TOptions options;
  options.CertificateAuthorityFile = fPeer.CertFile;
  QMainWindow* window = fWindow.get();
  // Closing the test's window is the sign that the third wait below looks for.
  options.CloseMainWindow = [window] { window->close(); };
  auto updater = std::make_shared<TZtlProductUpdater>(fLog, fClient, options);
  auto* commands =
      new TMainFormCommands(fWindow.get(), {fLog, updater, fClient, nullptr}, TBuildNumbers{8, 1, 0, 0});
  AnswerEveryBox("Yes");
  QSignalSpy finished(commands, &TMainFormCommands::UpdateCheckFinished);
  commands->DoCheckForUpdates(false);
  // The steps follow one another: the check finishes once, then the marker named in
  // LY_UPDATE_MARKER gets content, then the window is hidden.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fWindow->isVisible(); }, 5000));  // the program closes

  const std::string installed = TZtlProductUpdater::GetUpdateFolder() + "ZtlProductUpdatePackage13.exe";
  EXPECT_TRUE(fs::exists(installed));
  // A fresh updater acts as the next start of the program. Its cleanup must delete the package
  // left in the update folder.
  TZtlProductUpdater(fLog, fClient, options).RemoveUpdatePackageIfPresent();  // the next start
  EXPECT_FALSE(fs::exists(installed));
}

TEST_F(WebServicesEndToEnd, SubmitDebugInformationUploadsAndTellsTheService) {
  const std::string folder = platform::Temp::CreateTempFolder("storage");
  const auto [cert, key] = MakePeerCertificate(folder);
  TPeerProcess storage("storage_peer.py", {cert, key, "zu-e2e-bucket"});
  const std::string hello = storage.ReadLine(std::chrono::seconds(60));
  // The storage peer's first line carries a "skip" field when it cannot serve. The test is then
  // skipped with that reason instead of failing.
  if (!JsonField(hello, "skip").empty()) GTEST_SKIP() << JsonField(hello, "skip");
  TStorageSettings settings;
  settings.Endpoint = "https://127.0.0.1:" + JsonField(hello, "port");
  settings.Region = "us-east-1";
  settings.Bucket = "zu-e2e-bucket";
  settings.AccessKeyId = JsonField(hello, "key_id");
  settings.SecretAccessKey = JsonField(hello, "secret");
  // Path-style addressing keeps the bucket in the path, because the endpoint is a bare address
  // with no bucket host name.
  settings.PathStyle = true;
  settings.CertificateAuthorityFile = cert;
  auto upload = std::make_shared<TAmazonS3UploadProvider>([settings] { return settings; });
  auto* commands =
      new TMainFormCommands(fWindow.get(), {fLog, nullptr, fClient, upload}, TBuildNumbers{8, 1, 0, 0});

  TFakeLyDevice device("d1", "Sample", 1, std::make_shared<TZipFileBasedTelemetryPackBuilder>());
  commands->SubmitDebugInfo(&device, false);  // the user's yes is the commands' test
  // Waits until the upload has finished, then joins it, so the storage listing below sees the
  // stored object.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !commands->UploadRunning(); }, 60000));
  commands->WaitForUpload();

  const std::string keys = storage.Command(R"({"cmd": "list"})");
  // Takes the text between the first [" and the first "] of the listing. With one object stored,
  // that text is its key.
  const std::string name = keys.substr(keys.find("[\"") + 2, keys.find("\"]") - keys.find("[\"") - 2);
  EXPECT_TRUE(name.ends_with(".lytp")) << keys;
  // The upload counts only if the service peer was also told the object's name.
  EXPECT_NE(fPeer.Requests().find("Debug package submitted: " + name), std::string::npos);
}

}  // namespace
