// The file and backup browsers: rows from the folder's list, the column-click rule on the
// shared list, enabling of the commands, playing with the folder's mount point, and what the
// downloads copy (the backup's folder download walks depth first in each list's order).

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "device/IAppleMobileDeviceBackupFileAccess.h"
#include "foundation/PathUtils.h"
#include "platform/TempFiles.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/views/Form_DeviceBackupFilesList.h"
#include "ui/views/Form_DeviceFilesList.h"

namespace {

// The real factory, noting the sources it is handed.
class TRecordingFactory : public TMediaTransferFactory {
 public:
  using TMediaTransferFactory::TMediaTransferFactory;
  // Records the names it is handed, then defers to the real factory so the copy still happens and
  // tests can check the files on disk.
  std::shared_ptr<ITransferFilesToPcTask> CreateTransferFilesToPcTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, ILyPathList& ASourcePaths,
      const std::string& ATargetPath) override {
    Note(ASourcePaths);
    return TMediaTransferFactory::CreateTransferFilesToPcTask(ADevice, ADebugLog, AOptionsPersist,
                                                              ASourcePaths, ATargetPath);
  }
  // The backup browser's downloads come through here; the real extract task then reads files
  // through the registered backup access.
  std::shared_ptr<IExtractFilesFromBackup> CreateExtractFilesFromBackupTask(
      TLyDevice* ADevice, std::shared_ptr<IDebugLog> ADebugLog,
      std::shared_ptr<IOptionsPersist> AOptionsPersist, ILyPathList& ASourcePaths,
      const std::string& ATargetPath) override {
    Note(ASourcePaths);
    return TMediaTransferFactory::CreateExtractFilesFromBackupTask(ADevice, ADebugLog, AOptionsPersist,
                                                                   ASourcePaths, ATargetPath);
  }
  // Holds the Name of each path from the latest call, in the list's order. Tests clear it
  // themselves so that an empty vector proves the factory was never reached.
  std::vector<std::string> Sources;

 private:
  // Clears first, so each call replaces the previous record. For example, after a file download of
  // {b.mp3, c.mp3}, a folder download leaves only {"Media"}.
  void Note(ILyPathList& APaths) {
    Sources.clear();
    for (int i = 0; i < APaths.GetPathInfoCount(); ++i) Sources.push_back(APaths.GetPathInfo(i).Name);
  }
};

// The backup's files are plain copies already: extracting copies them.
class TPlainBackupAccess : public IAppleMobileDeviceBackupFileAccess {
 public:
  std::string CacheCopyOfBackupFile(const std::string&, const std::string&) override { return ""; }
  bool CacheCopyOfBackupFile(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  // The record's FullPath is a real local file here, so the name in the backup can be copied
  // directly. The error_code overload makes a failed copy return false instead of throwing.
  bool Extract(const std::string&, const std::string& AFilenameInBackup,
               const std::string& ALocalFilename) override {
    std::error_code error;
    return std::filesystem::copy_file(AFilenameInBackup, ALocalFilename,
                                      std::filesystem::copy_options::overwrite_existing, error);
  }
  TMultiCastEvent<>& GetOnDestroying() override { return fOnDestroying; }

 private:
  TMultiCastEvent<> fOnDestroying;
};

// Builds a record whose device path equals its full path and whose dates are derived from its
// size, so date order can be predicted. Larger files get later creation and earlier modified
// dates: sizes 30, 20 and 10 give modified times of 1.6e9-30, 1.6e9-20 and 1.6e9-10, so ascending
// modified order is b.mp3, c.mp3, a.txt.
TLyPathInfo Record(const std::string& AName, int64_t ASize, const std::string& AFullPath,
                   bool AFolder = false) {
  TLyPathInfo record;
  record.Name = AName;
  record.FullPath = AFullPath;
  record.FullDevicePath = AFullPath;
  record.Size = ASize;
  record.IsDirectory = AFolder;
  record.CreationDate = platform::DateTime::FromUnixSeconds(1.6e9 + ASize);
  record.ModifiedDate = platform::DateTime::FromUnixSeconds(1.6e9 - ASize);
  return record;
}

class FileBrowsers : public ::testing::Test {
 protected:
  // The backup access must be registered before Build. The three files are added as b, a, c with
  // sizes 30, 10, 20, so list order, name order and size order all differ. SetListed marks the
  // folder's listing as complete, which Download Folder depends on.
  void SetUp() override {
    fContainer.RegisterBuilder<IAppleMobileDeviceBackupFileAccess>(
        TServiceLifetime::Singleton,
        [](TServiceContainer&) { return std::make_shared<TPlainBackupAccess>(); });
    fContainer.Build();
    TLyPathInfo folder = Record("Media", 0, "/Media", true);
    folder.MountPoint = "/";
    fFolder = std::make_unique<TTreeViewItemLyPathData>(&fDevice, folder);
    const struct {
      const char* Name;
      int64_t Size;
    } files[] = {{"b.mp3", 30}, {"a.txt", 10}, {"c.mp3", 20}};
    for (const auto& file : files) {
      const std::string path = std::string("/Media/") + file.Name;
      // The device file holds exactly Size bytes, so copied files match the sizes shown in the
      // list.
      fDevice.AddFile(path, std::string(static_cast<size_t>(file.Size), 'x'));
      fFolder->Files().Add(Record(file.Name, file.Size, path));
    }
    fFolder->SetListed();
    fFactory = std::make_shared<TRecordingFactory>(fContainer);
    fView = std::make_unique<TForm_DeviceFilesList>(nullptr, fLog, nullptr, fFactory);
    fView->fMediaPlayer = &fPlayer;
    fView->resize(760, 400);
  }
  void TearDown() override { fView.reset(); }

  // Reads the column 0 text of each row in the model's current order.
  std::vector<std::string> Names(TForm_CustomDeviceFilesList& AView) {
    std::vector<std::string> result;
    for (int row = 0; row < AView.Model()->rowCount(); ++row)
      result.push_back(AView.Model()->index(row, 0).data().toString().toStdString());
    return result;
  }
  static void SelectRows(TForm_CustomDeviceFilesList& AView, std::initializer_list<int> ARows) {
    ::SelectRows(AView.fListView_DeviceFiles, *AView.Model(), ARows);
  }
  TDataModule_Shared fShared;
  TServiceContainer fContainer;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TFakeLyDevice fDevice;
  TTitleRecordingPlayer fPlayer{".mp3"};
  std::shared_ptr<TRecordingFactory> fFactory;
  std::unique_ptr<TTreeViewItemLyPathData> fFolder;
  std::unique_ptr<TForm_DeviceFilesList> fView;
};

// The first click on a column sorts it ascending and a repeat click flips it to descending. Column
// 1 is size, so ascending gives a(10), c(20), b(30).
TEST_F(FileBrowsers, HeaderClicksSortTheSharedListAndMoveTheArrow) {
  fView->SetCurrentPathData(fFolder.get());
  EXPECT_EQ(Names(*fView), (std::vector<std::string>{"b.mp3", "a.txt", "c.mp3"}));  // the list's own order
  EXPECT_EQ(fView->Model()->index(1, 1).data().toString().toStdString(),
            TForm_Base::GetByteCountAsDisplayString(10));
  // Column 2 shows a date derived from the record, so it must not be blank.
  EXPECT_FALSE(fView->Model()->index(1, 2).data().toString().isEmpty());
  struct TClick {
    int Column;
    TLyReportListModel::TSortArrow Arrow;
    std::vector<std::string> Names;
  };
  const TClick clicks[] = {
      {1, TLyReportListModel::saAscending, {"a.txt", "c.mp3", "b.mp3"}},
      {1, TLyReportListModel::saDescending, {"b.mp3", "c.mp3", "a.txt"}},
      {0, TLyReportListModel::saAscending, {"a.txt", "b.mp3", "c.mp3"}},
      {0, TLyReportListModel::saDescending, {"c.mp3", "b.mp3", "a.txt"}},
      {3, TLyReportListModel::saAscending, {"b.mp3", "c.mp3", "a.txt"}},  // modified earliest first
  };
  // The streamed column number identifies which click failed.
  for (const TClick& click : clicks) {
    fView->ColumnClick(click.Column);
    EXPECT_EQ(Names(*fView), click.Names) << click.Column;
    EXPECT_EQ(fView->Model()->SortArrowColumn(), click.Column);
    EXPECT_EQ(fView->Model()->SortArrow(), click.Arrow);
  }
  SaveScreenshot(fView.get(), "file_browser");
  // The order lives in the payload: leaving and coming back keeps it.
  fView->ClearData();
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  EXPECT_EQ(fView->Model()->SortArrowColumn(), -1);
  fView->ColumnClick(0);  // nothing shown: nothing happens
  fView->SetCurrentPathData(fFolder.get());
  // The last sort (column 3 ascending) rearranged the folder's own list, so coming back shows that
  // order and its arrow without any click.
  EXPECT_EQ(Names(*fView), (std::vector<std::string>{"b.mp3", "c.mp3", "a.txt"}));
  EXPECT_EQ(fView->Model()->SortArrowColumn(), 3);
}

TEST_F(FileBrowsers, CommandsFollowTheSelectionAndPlayUsesTheFolder) {
  // A folder whose listing has not come is not known whole: Download Folder waits for it.
  TTreeViewItemLyPathData reading(&fDevice, fFolder->PathInfo());
  fView->SetCurrentPathData(&reading);
  EXPECT_FALSE(fView->Action_DownloadFolder->isEnabled());
  EXPECT_FALSE(fView->Button_DownloadFolder->isEnabled());
  // Calling the method directly, not only through the disabled action, must still stop before
  // reaching the factory.
  fView->DownloadFolder();
  EXPECT_TRUE(fFactory->Sources.empty());
  reading.SetListed();
  // Enabling is rechecked only when the payload is set again, not by SetListed alone.
  fView->SetCurrentPathData(&reading);  // the tree shows the folder again when its listing comes
  EXPECT_TRUE(fView->Action_DownloadFolder->isEnabled());

  fView->SetCurrentPathData(fFolder.get());
  struct TCase {
    std::initializer_list<int> Rows;
    bool Download, Play;
  };
  // Play needs exactly one selected row with an extension the ".mp3" player accepts. The rows are
  // b.mp3, a.txt, c.mp3, so {0, 2} is two rows, {1} is a.txt and {2} is c.mp3; any selection
  // enables download.
  const TCase cases[] = {{{}, false, false}, {{0, 2}, true, false}, {{1}, true, false}, {{2}, true, true}};
  for (const TCase& c : cases) {
    SelectRows(*fView, c.Rows);
    EXPECT_EQ(fView->Action_DownloadFiles->isEnabled(), c.Download) << c.Rows.size();
    EXPECT_EQ(fView->Action_PlayFile->isEnabled(), c.Play) << c.Rows.size();
    EXPECT_EQ(fView->Button_PlaySelected->isEnabled(), c.Play);
    EXPECT_TRUE(fView->Action_DownloadFolder->isEnabled());
  }
  // The last case left row 2 (c.mp3) selected, so exactly one file is played.
  fView->Action_PlayFile->trigger();
  ASSERT_EQ(fPlayer.Played.size(), 1u);
  EXPECT_EQ(fPlayer.Played[0].find("video"), std::string::npos);  // never forced to video
  fView->ClearData();
  EXPECT_FALSE(fView->Action_DownloadFiles->isEnabled());
  // Clearing drops the payload and, with it, the device.
  EXPECT_EQ(fView->GetDevice(), nullptr);
}

TEST_F(FileBrowsers, DownloadsCopyTheSelectedFilesOrTheWholeFolder) {
  const TTemporaryHome home;
  fView->SetCurrentPathData(fFolder.get());
  // Selection is given as {2, 0}, yet the sources come out in row order, b.mp3 then c.mp3.
  SelectRows(*fView, {2, 0});
  const std::string selected = platform::Temp::CreateTempFolder("files");
  // WithPicker answers the directory picker with the given folder while the action runs.
  WithPicker(selected, [&] { fView->Action_DownloadFiles->trigger(); });
  EXPECT_EQ(fFactory->Sources, (std::vector<std::string>{"b.mp3", "c.mp3"}));  // row order
  // Files land under the source folder's name inside the chosen folder.
  EXPECT_EQ(FilesBelow(selected), (std::vector<std::string>{"Media/b.mp3", "Media/c.mp3"}));

  const std::string whole = platform::Temp::CreateTempFolder("folder");
  WithPicker(whole, [&] { fView->Action_DownloadFolder->trigger(); });
  // A folder download hands over the folder itself as its single source, and all three files are
  // copied.
  EXPECT_EQ(fFactory->Sources, std::vector<std::string>{"Media"});
  EXPECT_EQ(FilesBelow(whole).size(), 3u);

  // A cancelled picker copies nothing.
  fFactory->Sources.clear();
  fView->Action_DownloadFolder->trigger();
  EXPECT_TRUE(fFactory->Sources.empty());
  fView->ClearData();
}

// The tree is Root (z, y) with children Sub (q, p, then Deeper with d) and Other (o). The walk
// takes a node's own files before its children, in each list's current order. This gives z, y,
// then Sub sorted to p, q, then d, then o.
TEST_F(FileBrowsers, BackupFolderDownloadWalksDepthFirstInEachListsOrder) {
  const TTemporaryHome home;
  // Files live in a fake backup folder under hashed names; the records give their device paths.
  const std::string store = platform::Temp::CreateTempFolder("backup");
  // Writes ASize bytes under a name hashed from the device path. FullPath points at that local
  // file for extraction, while FullDevicePath keeps the device path for display and playability.
  auto file = [&](const std::string& ADevicePath, const std::string& AName, int64_t ASize) {
    const std::string local = store + "/" + std::to_string(std::hash<std::string>{}(ADevicePath));
    std::ofstream(local) << std::string(static_cast<size_t>(ASize), 'y');
    TLyPathInfo record = Record(AName, ASize, local);
    record.FullDevicePath = ADevicePath;
    return record;
  };
  TLyBackupPathInfoNavigatorNode root(TLyBackupPathInfoEnumeratorDelegate{});
  root.SetPathInfo(Record("Root", 0, "", true));
  root.Files().Add(file("Root/z.mp3", "z.mp3", 5));
  root.Files().Add(file("Root/y.txt", "y.txt", 6));
  TLyBackupPathInfoNavigatorNode* sub = root.AddChild(Record("Sub", 0, "", true));
  sub->Files().Add(file("Root/Sub/q.txt", "q.txt", 1));
  sub->Files().Add(file("Root/Sub/p.txt", "p.txt", 2));
  TLyBackupPathInfoNavigatorNode* deeper = sub->AddChild(Record("Deeper", 0, "", true));
  deeper->Files().Add(file("Root/Sub/Deeper/d.txt", "d.txt", 3));
  TLyBackupPathInfoNavigatorNode* other = root.AddChild(Record("Other", 0, "", true));
  other->Files().Add(file("Root/Other/o.txt", "o.txt", 4));
  sub->Files().SortByFilenameAsc();  // the walk takes each list as it is sorted now

  TTreeViewItemLyBackupPathData data(&fDevice, &root);
  TForm_DeviceBackupFilesList view(nullptr, fLog, nullptr, fFactory);
  view.fMediaPlayer = &fPlayer;
  view.SetCurrentPathData(&data);
  // Only Root's own files are shown, in the order they were added; child nodes are not listed as
  // rows.
  EXPECT_EQ(Names(view), (std::vector<std::string>{"z.mp3", "y.txt"}));
  SelectRows(view, {0});
  EXPECT_TRUE(view.Action_PlayFile->isEnabled());  // the device path's extension decides
  SelectRows(view, {1});
  EXPECT_FALSE(view.Action_PlayFile->isEnabled());

  const std::string target = platform::Temp::CreateTempFolder("extract");
  WithPicker(target, [&] { view.Action_DownloadFolder->trigger(); });
  EXPECT_EQ(fFactory->Sources,
            (std::vector<std::string>{"z.mp3", "y.txt", "p.txt", "q.txt", "d.txt", "o.txt"}));
  // Every file in the tree, including those in nested nodes, was extracted into the target.
  EXPECT_EQ(FilesBelow(target).size(), 6u);

  // Without a payload Download Folder does nothing.
  view.ClearData();
  // Cleared so that an empty vector afterwards shows the factory was not called, even though the
  // picker would answer.
  fFactory->Sources.clear();
  WithPicker(target, [&] { view.Action_DownloadFolder->trigger(); });
  EXPECT_TRUE(fFactory->Sources.empty());
}

}  // namespace
