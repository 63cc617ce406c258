// The photo albums view: what the gallery shows before and after the background loader has
// copied each item, the loader's reports once the album has changed or the view is gone, the
// commands' enabling, playing a video, and downloads through the real transfer engine.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <utility>

#include "foundation/PathUtils.h"
#include "media/LyPlayablePhotoAlbumFile.h"
#include "media/MediaFileDataExtractor.h"
#include "platform/Abort.h"
#include "platform/MainThread.h"
#include "platform/SpecialFolders.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/HeicFiles.h"
#include "readers/fixtures/ImageFiles.h"
#include "readers/photos/JpegPreview.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "support/TestFiles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/Form_GenericProgress.h"
#include "ui/framework/GraphicLoaders.h"
#include "ui/framework/PlayableCopyWindows.h"
#include "ui/views/Form_PhotoAlbums.h"

namespace fs = std::filesystem;

// The HEIC encoder that writes this suite's pictures keeps a buffer for the life of the process;
// the program itself never encodes HEIC.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

// Opened once; every waiter goes on then.
class TGate {
 public:
  void Open() {
    {
      std::lock_guard lock(fMutex);
      fOpen = true;
    }
    fOpened.notify_all();
  }
  void Wait() {
    std::unique_lock lock(fMutex);
    fOpened.wait(lock, [this] { return fOpen; });
  }

 private:
  std::mutex fMutex;
  std::condition_variable fOpened;
  bool fOpen = false;
};

// Copies a file of the "device" folder into the cache folder; a missing file fails as a device
// would. With a gate it holds the copy until the gate opens, like a large video.
class TFolderCacher : public ILyPhotoCacher {
 public:
  TFolderCacher(std::string ASource, std::string ACacheFolder, TGate* AGate)
      : fSource(std::move(ASource)),
        fCache(ACacheFolder + fs::path(fSource).filename().string()),
        fGate(AGate) {}
  void CacheImage() override {
    Entered.store(true);
    if (fGate) fGate->Wait();
    if (!fs::exists(fSource)) throw std::runtime_error("The photo is not on the device.");
    fs::copy_file(fSource, fCache, fs::copy_options::overwrite_existing);
  }
  std::string GetCacheFilename() override { return fCache; }
  std::atomic<bool> Entered{false};

 private:
  std::string fSource, fCache;
  TGate* fGate;
};

bool Near(const QColor& AShown, const QColor& AExpected) {
  return std::abs(AShown.red() - AExpected.red()) < 70 && std::abs(AShown.green() - AExpected.green()) < 70 &&
         std::abs(AShown.blue() - AExpected.blue()) < 70;
}

QColor At(const QImage& AImage, double AX, double AY) {
  return AImage.pixelColor(static_cast<int>(AX * AImage.width()), static_cast<int>(AY * AImage.height()));
}

// A HEIC photo as the device cachers treat it: CachePreview copies the HEIC file, CacheImage then
// writes the JPEG made of it (here a given JPEG), held by the gate like a slow conversion.
class THeicCacher : public ILyPhotoCacher {
 public:
  THeicCacher(std::string AHeic, std::string AJpeg, const std::string& ACacheFolder, TGate* AGate)
      : fHeic(std::move(AHeic)),
        fJpeg(std::move(AJpeg)),
        fCopy(ACacheFolder + fs::path(fHeic).filename().string()),
        fCache(fCopy + ".jpg"),
        fGate(AGate) {}
  bool CachePreview() override {
    fs::copy_file(fHeic, fCopy, fs::copy_options::overwrite_existing);
    return true;
  }
  std::string GetPreviewFilename() override { return fCopy; }
  void CacheImage() override {
    Entered.store(true);
    if (fGate) fGate->Wait();
    fs::copy_file(fJpeg, fCache, fs::copy_options::overwrite_existing);
  }
  std::string GetCacheFilename() override { return fCache; }
  std::string GetCacheFileExtension() override { return ".jpg"; }
  std::atomic<bool> Entered{false};

 private:
  std::string fHeic, fJpeg, fCopy, fCache;
  TGate* fGate;
};

// Plays nothing; notes the title and the video flag.
class TRecordingPlayer : public ILyMediaPlayer {
 public:
  bool IsPlayableFileType(const std::string&) override { return true; }
  void PlayFile(std::shared_ptr<ILyPlayableFile> AFile, bool AShowVideo) override {
    Played.push_back(AFile->GetTitle() + (AShowVideo ? " video" : ""));
    std::ifstream copy(AFile->GetFilename(), std::ios::binary);
    PlayedBytes.assign(std::istreambuf_iterator<char>(copy), {});
  }
  std::vector<std::string> Played;
  std::string PlayedBytes;
};

// The program's own pictures, installed beside the test program as beside the program.
const std::string kPictures = platform::Folders::GetProgramFolder();

class PhotoAlbums : public ::testing::Test {
 protected:
  void SetUp() override {
    fContainer.RegisterBuilder<IMediaFileTagExtractor>(
        TServiceLifetime::Singleton, [this](TServiceContainer&) { return fExtractor.GetTagExtractor(); });
    fContainer.Build();
    fView = std::make_unique<TForm_PhotoAlbums>(nullptr, fLog, nullptr, fFactory);
    fView->fVideoImageFilename = kPictures + "Video1.png";
    fView->fErrorImageFilename = kPictures + "Close__Red.png";
    fView->fMediaPlayer = &fPlayer;
    fView->resize(700, 420);
  }
  void TearDown() override { fView.reset(); }

  // A picture on the "device": a colour ramp of the given size, in the given format.
  std::string Picture(const std::string& AFile, QColor AColor, int AWidth = 640, int AHeight = 480,
                      const char* AFormat = "JPG") {
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient ramp(0, 0, AWidth, AHeight);
    ramp.setColorAt(0, AColor.lighter(160));
    ramp.setColorAt(1, AColor.darker(160));
    painter.fillRect(image.rect(), ramp);
    painter.setBrush(AColor.lighter(130));
    painter.drawEllipse(QPoint(AWidth * 2 / 3, AHeight / 3), AHeight / 6, AHeight / 6);
    painter.end();
    const std::string path = fSource + AFile;
    EXPECT_TRUE(image.save(QString::fromStdString(path), AFormat));
    return path;
  }
  std::string Clip(const std::string& AFile) {
    const std::string path = fSource + AFile;
    std::ofstream(path, std::ios::binary) << "clip bytes of " << AFile;
    return path;
  }
  // A photo named AName over a file of the "device" folder.
  TLyPhoto* Photo(const std::string& AName, const std::string& AFile, TGate* AGate = nullptr) {
    auto cacher = std::make_shared<TFolderCacher>(fSource + AFile, fCache, AGate);
    fCachers.push_back(cacher);
    fPhotos.push_back(std::make_unique<TLyPhoto>(static_cast<int64_t>(fPhotos.size() + 1), AName, cacher));
    return fPhotos.back().get();
  }
  TFolderCacher& CacherOf(std::size_t AIndex) { return *fCachers[AIndex]; }
  // A HEIC photo over a file of the "device" folder, converted into the JPEG file AJpeg.
  TLyPhoto* HeicPhoto(const std::string& AName, const std::string& AFile, const std::string& AJpeg,
                      TGate* AGate) {
    auto cacher = std::make_shared<THeicCacher>(fSource + AFile, AJpeg, fCache, AGate);
    fHeicCachers.push_back(cacher);
    fPhotos.push_back(std::make_unique<TLyPhoto>(static_cast<int64_t>(fPhotos.size() + 1), AName, cacher));
    return fPhotos.back().get();
  }
  // The row's thumbnail once decoded (null: the placeholder).
  QImage Thumbnail(int ARow) {
    auto ask = [&] {
      return fView->Model()
          ->data(fView->Model()->index(ARow), TPhotoGalleryModel::ThumbnailRole)
          .value<QImage>();
    };
    const QImage at = ask();
    if (!at.isNull()) return at;
    EXPECT_TRUE(QTest::qWaitFor([&] { return fView->Model()->PendingThumbnails() == 0; }, 5000));
    return ask();
  }
  std::unique_ptr<TTreeViewItemLyPhotoAlbumData> Payload(TLyPhotoAlbum& AAlbum) {
    return std::make_unique<TTreeViewItemLyPhotoAlbumData>(&fDevice, &AAlbum);
  }
  // Waits for the shown album's loader to cache what the view wants and for its reports to be handled.
  void WaitForLoader() {
    TImageGalleryLoader* loader = fView->ImageLoader();
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([loader] { return loader->Idle(); }, 5000));
    platform::MainThread::WaitUntil([] { return true; }, std::chrono::milliseconds(0));
    QCoreApplication::processEvents();
  }
  void Select(std::initializer_list<int> ARows) {
    fView->ImageListBox->clearSelection();
    for (int row : ARows)
      fView->ImageListBox->selectionModel()->select(fView->Model()->index(row), QItemSelectionModel::Select);
  }
  struct TShown {
    std::string Picture, Hint, Caption;
    bool operator==(const TShown&) const = default;
  };
  TShown Shown(int ARow) {
    const TPhotoGalleryModel::TItem& item = fView->Model()->Item(ARow);
    return {item.Picture.toStdString(), item.Hint.toStdString(), item.Caption.toStdString()};
  }
  void ExpectShown(const std::vector<TShown>& AExpected, const char* AWhen) {
    ASSERT_EQ(fView->Model()->rowCount(), static_cast<int>(AExpected.size())) << AWhen;
    for (int row = 0; row < fView->Model()->rowCount(); ++row)
      EXPECT_EQ(Shown(row), AExpected[static_cast<std::size_t>(row)])
          << AWhen << " row " << row << ": " << Shown(row).Picture << " | " << Shown(row).Hint << " | "
          << Shown(row).Caption;
  }
  // The rows whose item changed.
  static std::vector<int> ReportedRows(const QSignalSpy& ASpy) {
    std::vector<int> rows;
    for (const QList<QVariant>& signal : ASpy) rows.push_back(signal[0].value<QModelIndex>().row());
    return rows;
  }
  std::string Cached(const std::string& AFile) const { return fCache + AFile; }
  std::string Video() const { return fView->fVideoImageFilename; }
  std::string Error() const { return fView->fErrorImageFilename; }

  TDataModule_Shared fShared;
  TAudioGenieMediaFileDataExtractor fExtractor;
  TServiceContainer fContainer;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TMediaTransferFactory> fFactory = std::make_shared<TMediaTransferFactory>(fContainer);
  TFakeLyDevice fDevice;
  TRecordingPlayer fPlayer;
  std::string fSource = platform::Temp::CreateTempFolder("camera");
  std::string fCache = platform::Temp::CreateTempFolder("photocache");
  std::vector<std::shared_ptr<TFolderCacher>> fCachers;
  std::vector<std::shared_ptr<THeicCacher>> fHeicCachers;
  std::vector<std::unique_ptr<TLyPhoto>> fPhotos;
  std::unique_ptr<TForm_PhotoAlbums> fView;
};

TEST_F(PhotoAlbums, GalleryShowsWhatIsCachedAtOnceAndTheLoaderFillsTheRest) {
  Picture("beach.jpg", QColor(40, 120, 200));
  // PNG data under a JPEG name: the signature decides how it is decoded.
  Picture("blank.jpg", QColor(60, 160, 80), 200, 300, "PNG");
  Clip("clip.mp4");
  Clip("movie.mov");
  Picture("meadow.jpg", QColor(200, 160, 40));
  TLyPhotoAlbum album(1, "Camera Roll");
  album.AddItem(Photo("Beach", "beach.jpg"));
  album.AddItem(Photo("  ", "blank.jpg"));
  album.AddItem(Photo("Clip", "clip.mp4"));
  album.AddItem(Photo("Lost", "lost.jpg"));
  album.AddItem(Photo("Old error", "gone.jpg"));
  album.AddItem(Photo("Movie", "movie.mov"));
  album.AddItem(Photo("Meadow", "meadow.jpg"));
  for (int cachedBefore : {0, 4, 5}) fPhotos[static_cast<std::size_t>(cachedBefore)]->CacheImage();
  const std::string unable = "Unable to load image: The photo is not on the device.";
  auto payload = Payload(album);
  QSignalSpy reported(fView->Model(), &QAbstractItemModel::dataChanged);
  fView->SetCurrentPhotoAlbumData(payload.get());
  const std::vector<TShown> loaded = {{Cached("beach.jpg"), "Beach", "Beach"},
                                      {Cached("blank.jpg"), "Untitled", "Untitled"},
                                      {Video(), "Clip", "Clip"},
                                      {Error(), unable, "Untitled"},
                                      {Error(), unable, "Untitled"},
                                      {Video(), "Movie", "Movie"},
                                      {Cached("meadow.jpg"), "Meadow", "Meadow"}};
  // Before the loader has reported anything (its reports wait for the event loop): what was
  // cached or failed before shows at once. A cell is made when it is first asked for, so one the
  // loader has already copied by then may show its copy: either is right for those.
  const std::vector<TShown> atOnce = {{Cached("beach.jpg"), "Beach", "Beach"},
                                      {"", "Untitled", "Untitled"},
                                      {"", "Untitled", "Untitled"},
                                      {"", "Untitled", "Untitled"},
                                      {Error(), unable, "Untitled"},
                                      {Video(), "Movie", "Movie"},
                                      {"", "Untitled", "Untitled"}};
  ASSERT_EQ(fView->Model()->rowCount(), static_cast<int>(atOnce.size()));
  for (std::size_t row = 0; row < atOnce.size(); ++row) {
    const TShown shown = Shown(static_cast<int>(row));
    EXPECT_TRUE(shown == atOnce[row] || shown == loaded[row])
        << "at once row " << row << ": " << shown.Picture << " | " << shown.Hint << " | " << shown.Caption;
  }
  EXPECT_TRUE(fView->Model()
                  ->data(fView->Model()->index(1), TPhotoGalleryModel::ThumbnailRole)
                  .value<QImage>()
                  .isNull());
  WaitForLoader();
  ExpectShown(loaded, "loaded");
  // Reports came for the items that were still to copy, and no others.
  EXPECT_EQ(ReportedRows(reported), (std::vector<int>{1, 2, 3, 6}));

  // Thumbnails are decoded aside, scaled while read, keeping the proportions; what is not a
  // picture shows the placeholder.
  auto thumbnail = [&](int ARow) {
    auto ask = [&] {
      return fView->Model()
          ->data(fView->Model()->index(ARow), TPhotoGalleryModel::ThumbnailRole)
          .value<QImage>();
    };
    EXPECT_TRUE(ask().isNull());  // the placeholder until it is decoded
    EXPECT_TRUE(QTest::qWaitFor([&] { return fView->Model()->PendingThumbnails() == 0; }, 5000));
    return ask();
  };
  EXPECT_EQ(thumbnail(0).size(), QSize(120, 90));
  EXPECT_EQ(thumbnail(1).size(), QSize(64, 96));
  EXPECT_EQ(thumbnail(2).size(), QSize(96, 96));  // the video picture fills the box
  EXPECT_FALSE(thumbnail(3).isNull());
  EXPECT_TRUE(LoadGraphicFromFile(Cached("clip.mp4"), QSize(120, 96)).isNull());
  // Device names are shown as text: the tooltip escapes them.
  EXPECT_TRUE(fView->Model()->data(fView->Model()->index(0), Qt::ToolTipRole).toString().contains("Beach"));

  Select({2});
  EXPECT_TRUE(fView->Action_Play->isEnabled());
  fView->show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fView->Model()->PendingThumbnails() == 0; }, 5000));
  QCoreApplication::processEvents();
  SaveScreenshot(fView.get(), "photo_albums");

  // Shown again with everything cached: all at once, and the loader reports nothing.
  reported.clear();
  fView->SetCurrentPhotoAlbumData(payload.get());
  EXPECT_EQ(Shown(2), (TShown{Video(), "Clip", "Clip"}));
  WaitForLoader();
  EXPECT_TRUE(ReportedRows(reported).empty());
  fView->ClearData();
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  EXPECT_EQ(fView->ImageLoader(), nullptr);
}

TEST_F(PhotoAlbums, AHeicPhotoIsDrawnFromItsThumbnailBeforeItsConversionAndFromItsJpegIfItDoesNotDecode) {
  const fixtures::TRgb red{230, 20, 20}, blue{20, 20, 230};
  fixtures::THeicOptions options;
  options.Thumbnail = fixtures::SplitPicture(160, 120, red, red);
  const std::string heic = fixtures::EncodeHeic(fixtures::SplitPicture(640, 480, blue, blue), options);
  WriteFile(fSource + "IMG_0001.HEIC", heic);
  // The signature of a HEIF file and nothing that decodes after it.
  WriteFile(fSource + "IMG_0002.HEIC", heic.substr(0, 200));
  const std::string jpeg = Picture("converted.jpg", QColor(40, 200, 40));
  TGate conversions;
  TLyPhotoAlbum album(1, "Camera Roll");
  album.AddItem(HeicPhoto("IMG_0001", "IMG_0001.HEIC", jpeg, &conversions));
  album.AddItem(HeicPhoto("IMG_0002", "IMG_0002.HEIC", jpeg, &conversions));
  auto payload = Payload(album);
  // Whatever the checks find, the loader is let go and stopped before the gate and album go.
  struct TRelease {
    TGate& Gate;
    TForm_PhotoAlbums& View;
    ~TRelease() {
      Gate.Open();
      View.ClearData();
    }
  } release{conversions, *fView};
  fView->SetCurrentPhotoAlbumData(payload.get());

  // Both copies are reported while the first conversion waits.
  const std::string copy1 = Cached("IMG_0001.HEIC"), copy2 = Cached("IMG_0002.HEIC");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return fHeicCachers[0]->Entered.load() && Shown(0).Picture == copy1 && Shown(1).Picture == copy2;
      },
      5000));
  EXPECT_FALSE(fPhotos[0]->Cached());
  // The copies' reports, queued before the conversion began, are handled first.
  platform::MainThread::WaitUntil([] { return true; }, std::chrono::milliseconds(0));
  QCoreApplication::processEvents();
  const QImage drawn = Thumbnail(0);
  EXPECT_EQ(drawn.size(), QSize(120, 90));
  EXPECT_TRUE(Near(At(drawn, 0.5, 0.5), QColor(230, 20, 20)));  // the thumbnail item, not the photo
  EXPECT_TRUE(Thumbnail(1).isNull());                           // no picture yet: the placeholder

  conversions.Open();
  WaitForLoader();
  EXPECT_EQ(Shown(0), (TShown{copy1, "IMG_0001", "IMG_0001"}));
  EXPECT_EQ(fView->Model()->Item(0).Fallback.toStdString(), copy1 + ".jpg");
  // The picture drawn already is kept, not decoded again.
  EXPECT_FALSE(fView->Model()
                   ->data(fView->Model()->index(0), TPhotoGalleryModel::ThumbnailRole)
                   .value<QImage>()
                   .isNull());
  EXPECT_EQ(fView->Model()->PendingThumbnails(), 0);
  // The copy that does not decode is drawn from its JPEG now.
  EXPECT_TRUE(Near(At(Thumbnail(1), 0.1, 0.9), QColor(40, 200, 40)));

  // Shown again: from the copies at once, with their JPEGs to fall back on.
  fView->SetCurrentPhotoAlbumData(payload.get());
  EXPECT_EQ(Shown(1), (TShown{copy2, "IMG_0002", "IMG_0002"}));
  EXPECT_EQ(fView->Model()->Item(1).Fallback.toStdString(), copy2 + ".jpg");
  WaitForLoader();
}

TEST_F(PhotoAlbums, SwitchingAlbumsDuringASlowCopyWaitsForItAndDropsItsReport) {
  TGate gate;
  Clip("large.mov");
  Picture("home.jpg", QColor(180, 60, 60));
  TLyPhotoAlbum first(1, "Trip");
  first.AddItem(Photo("Large", "large.mov", &gate));
  TLyPhotoAlbum second(2, "Home");
  second.AddItem(Photo("Home", "home.jpg"));
  fPhotos[1]->CacheImage();
  auto firstPayload = Payload(first);
  auto secondPayload = Payload(second);
  fView->SetCurrentPhotoAlbumData(firstPayload.get());
  ASSERT_TRUE(QTest::qWaitFor([&] { return CacherOf(0).Entered.load(); }, 5000));

  // The copy ends while the view waits for the loader; the loader never waits for the main
  // thread, and its report, handled after the switch, belongs to an album no longer shown.
  // Whether it comes while the view waits or after, it changes nothing.
  QSignalSpy changed(fView->Model(), &QAbstractItemModel::dataChanged);
  platform::MainThread::Queue([&] { gate.Open(); });
  fView->SetCurrentPhotoAlbumData(secondPayload.get());
  EXPECT_TRUE(fPhotos[0]->Cached());
  WaitForLoader();
  QTest::qWait(0);
  EXPECT_TRUE(ReportedRows(changed).empty());
  ExpectShown({{Cached("home.jpg"), "Home", "Home"}}, "after the switch");
  EXPECT_EQ(fView->CurrentPhotoAlbumData(), secondPayload.get());
}

TEST_F(PhotoAlbums, ClosingTheViewDuringACopyDropsTheReport) {
  TGate gate;
  Picture("slow.jpg", QColor(90, 90, 200));
  TLyPhotoAlbum album(1, "Slow");
  album.AddItem(Photo("Slow", "slow.jpg", &gate));
  auto payload = Payload(album);
  fView->SetCurrentPhotoAlbumData(payload.get());
  ASSERT_TRUE(QTest::qWaitFor([&] { return CacherOf(0).Entered.load(); }, 5000));
  platform::MainThread::Queue([&] { gate.Open(); });
  fView.reset();
  EXPECT_TRUE(fPhotos[0]->Cached());
  // The report queued after the view went is handled without it.
  QTest::qWait(0);
  QCoreApplication::processEvents();
}

namespace {

// A clip's copy held at a gate, as a device that stopped answering holds a read. Only the photo
// owns its cacher: the test sees through the probe when the cacher has gone.
struct TClipProbe {
  TGate Gate;
  std::atomic<bool> Entered{false};
  std::atomic<bool> Returned{false};
  std::weak_ptr<ILyPhotoCacher> Cacher;
};

class TGatedClipCacher : public ILyPhotoCacher {
 public:
  TGatedClipCacher(std::string ASource, std::string ACache, std::shared_ptr<TClipProbe> AProbe)
      : fSource(std::move(ASource)), fCache(std::move(ACache)), fProbe(std::move(AProbe)) {}
  void CacheImage() override {
    fProbe->Entered = true;
    fProbe->Gate.Wait();
    fs::copy_file(fSource, fCache, fs::copy_options::overwrite_existing);
    fProbe->Returned = true;
  }
  std::string GetCacheFilename() override { return fCache; }

 private:
  std::string fSource, fCache;
  std::shared_ptr<TClipProbe> fProbe;
};

}  // namespace

// A clip not copied yet is played: its copy waits on the device behind the copy window while the
// device's photos are re-read (a refresh), once after the user called the copy off and once
// while the window still waits. Whatever the copy brings back later lands on nothing the lists
// hold now, and nothing freed is touched.
TEST_F(PhotoAlbums, ARefreshDuringAClipsCopyLeavesTheCopyNothingFreedToWriteInto) {
  Clip("clip.mp4");
  InstallPlayableCopyWindows();
  TTreeDevice device(fLog, nullptr, 7, "Phone");
  std::shared_ptr<TClipProbe> probe;
  device.LoadPhotos = [&] {
    TLyPhotoDatabase& photos = *device.GetPhotoDatabase();
    auto cacher = std::make_shared<TGatedClipCacher>(fSource + "clip.mp4", fCache + "clip.mp4", probe);
    probe->Cacher = cacher;
    auto album = std::make_unique<TLyPhotoAlbum>(1, "Camera Roll");
    album->AddItem(photos.Images().Add(std::make_unique<TLyPhoto>(1, "Clip", cacher)));
    photos.Albums().Add(std::move(album));
  };
  auto reload = [&] {
    probe = std::make_shared<TClipProbe>();
    device.ReInitialize();
    device.GetPhotoDatabase()->Load(std::make_shared<TLyProgressPlacebo>());
    return device.GetPhotoDatabase()->Albums().GetItems(0);
  };
  for (const bool calledOff : {true, false}) {
    SCOPED_TRACE(calledOff ? "called off" : "still waited for");
    TLyPhotoAlbum* album = reload();
    std::shared_ptr<TClipProbe> held = probe;
    bool acted = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      const std::vector<TForm_ProgressBase*> windows = TForm_ProgressBase::ModalWindows();
      auto* window = windows.empty() ? nullptr : qobject_cast<TForm_GenericProgress*>(windows.front());
      if (acted || !held->Entered || !window) return;
      acted = true;
      if (calledOff) {
        window->Button_Cancel->click();
        return;
      }
      // The refresh comes in while the window waits; then the device answers.
      reload();
      held->Gate.Open();
    });
    driver.start(5);
    std::shared_ptr<TLyPlayablePhotoAlbumFile> played;
    if (calledOff) {
      EXPECT_THROW(TLyPlayablePhotoAlbumFile(&fPlayer, &device, album, 0), EAbort);
      driver.stop();
      // The copy still waits on the device, which it holds.
      EXPECT_FALSE(held->Returned);
      EXPECT_GT(device.ReferenceCount(), 0);
      reload();
      held->Gate.Open();
    } else {
      ASSERT_NO_THROW(played = std::make_shared<TLyPlayablePhotoAlbumFile>(&fPlayer, &device, album, 0));
      driver.stop();
      // What was asked for is played, from the copy made for it.
      EXPECT_EQ(played->GetTitle(), "Clip");
      EXPECT_EQ(ReadAll(played->GetFilename()), "clip bytes of clip.mp4");
    }
    EXPECT_TRUE(acted);
    // The copy ends and lets go of the device and of the photo it copied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->Returned && held->Cacher.expired(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return device.ReferenceCount() == 0; }, 5000));
    // The clip listed now is another photo, not copied yet.
    TLyPhoto* listed = device.GetPhotoDatabase()->Images().GetItems(0);
    EXPECT_FALSE(listed->Cached());
    EXPECT_EQ(listed->Cacher(), probe->Cacher.lock());
  }
  UninstallPlayableCopyWindows();
}

TEST_F(PhotoAlbums, PlayOnlyForACachedVideoAndDownloadsNeedEntries) {
  TGate gate;
  Picture("first.jpg", QColor(120, 40, 160));
  Clip("waiting.mp4");
  Picture("photo.jpg", QColor(40, 160, 160));
  Clip("ready.mp4");
  TLyPhotoAlbum album(1, "Videos");
  album.AddItem(Photo("First", "first.jpg", &gate));  // holds the loader on entry 0
  album.AddItem(Photo("Waiting", "waiting.mp4"));
  album.AddItem(Photo("Photo", "photo.jpg"));
  album.AddItem(Photo("Ready", "ready.mp4"));
  fPhotos[2]->CacheImage();
  fPhotos[3]->CacheImage();
  auto payload = Payload(album);
  fView->SetCurrentPhotoAlbumData(payload.get());
  EXPECT_TRUE(fView->Action_DownloadAlbum->isEnabled());
  struct TCase {
    std::initializer_list<int> Rows;
    bool DownloadSelected, Play;
  };
  const TCase cases[] = {
      {{}, false, false}, {{1}, true, false}, {{2}, true, false}, {{3}, true, true}, {{2, 3}, true, false}};
  for (const TCase& c : cases) {
    Select(c.Rows);
    EXPECT_EQ(fView->Action_DownloadImages->isEnabled(), c.DownloadSelected) << c.Rows.size();
    EXPECT_EQ(fView->Action_Play->isEnabled(), c.Play) << c.Rows.size();
    EXPECT_EQ(fView->Button_Play->isEnabled(), c.Play);
  }
  // Once the loader has copied the waiting video, Play follows without a new selection.
  Select({1});
  gate.Open();
  WaitForLoader();
  EXPECT_TRUE(fView->Action_Play->isEnabled());
  fView->Action_Play->trigger();
  EXPECT_EQ(fPlayer.Played, std::vector<std::string>{"Waiting video"});
  EXPECT_EQ(fPlayer.PlayedBytes, "clip bytes of waiting.mp4");

  // An empty album disables both downloads; nothing shown disables everything.
  TLyPhotoAlbum empty(2, "Empty");
  auto emptyPayload = Payload(empty);
  fView->SetCurrentPhotoAlbumData(emptyPayload.get());
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  EXPECT_FALSE(fView->Action_DownloadAlbum->isEnabled());
  EXPECT_FALSE(fView->Action_DownloadImages->isEnabled());
  fView->ClearData();
  EXPECT_FALSE(fView->Action_DownloadAlbum->isEnabled());
  EXPECT_FALSE(fView->Action_Play->isEnabled());
  EXPECT_EQ(fView->GetDevice(), nullptr);
}

// A double click opens what it hits, as on a file: a clip plays, a picture opens in the desktop's
// viewer from its local copy.
TEST_F(PhotoAlbums, ADoubleClickPlaysAClipAndOpensAPicture) {
  Picture("photo.jpg", QColor(40, 160, 160));
  Clip("ready.mp4");
  TLyPhotoAlbum album(1, "Trip");
  album.AddItem(Photo("Photo", "photo.jpg"));
  album.AddItem(Photo("Ready", "ready.mp4"));
  auto payload = Payload(album);
  fView->SetCurrentPhotoAlbumData(payload.get());
  fView->show();
  WaitForLoader();
  const std::string bin = platform::Temp::CreateTempFolder("bin");
  const std::string opened = bin + "opened";
  std::ofstream(bin + "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened << ".part' && mv '"
                                  << opened << ".part' '" << opened << "'\n";
  std::filesystem::permissions(bin + "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  const auto doubleClick = [&](int ARow) {
    const QRect cell = fView->ImageListBox->visualRect(fView->Model()->index(ARow));
    QTest::mouseClick(fView->ImageListBox->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(fView->ImageListBox->viewport(), Qt::LeftButton, {}, cell.center());
  };
  doubleClick(1);
  doubleClick(0);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(fPlayer.Played, std::vector<std::string>{"Ready video"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(opened); }, 10000));
  std::string target;
  std::getline(std::ifstream(opened), target);
  EXPECT_EQ(target, fPhotos[0]->GetFilename());
  EXPECT_EQ(target, Cached("photo.jpg"));
}

TEST_F(PhotoAlbums, DownloadsCopyPhotosAndVideosIntoTheChosenFolder) {
  const TTemporaryHome home;
  Picture("a.jpg", QColor(10, 100, 10));
  Clip("b.mov");
  Picture("c.jpg", QColor(100, 10, 10));
  TLyPhotoAlbum album(1, "Holiday");
  album.AddItem(Photo("Alpha", "a.jpg"));
  album.AddItem(Photo("Bravo", "b.mov"));
  album.AddItem(Photo("Charlie", "c.jpg"));
  auto payload = Payload(album);
  fView->SetCurrentPhotoAlbumData(payload.get());
  WaitForLoader();
  auto download = [&](QAction* AAction) {
    const std::string target = platform::Temp::CreateTempFolder("pictures");
    SetDirectoryPicker([target](void*, std::string& ADirectory, const std::string& ATitle) {
      EXPECT_EQ(ATitle, "Select destination folder");
      ADirectory = target;
      return true;
    });
    AAction->trigger();
    SetDirectoryPicker(nullptr);
    return FilesBelow(target);
  };
  // The video goes to the chosen folder with the photos.
  Select({1});
  const std::vector<std::string> selected = download(fView->Action_DownloadImages);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(fs::path(selected[0]).extension(), ".mov");
  const std::vector<std::string> whole = download(fView->Action_DownloadAlbum);
  EXPECT_EQ(whole.size(), 3u);
  EXPECT_EQ(std::count_if(whole.begin(), whole.end(),
                          [](const std::string& A) { return fs::path(A).extension() == ".jpg"; }),
            2);
  // The album's own list is untouched by the downloads.
  EXPECT_EQ(album.Items().Count(), 3);
  EXPECT_TRUE(fLog->Exceptions().empty());
}

// --- the pictures of the cells ---

// Four coloured quarters: red and green above, blue and white below.
std::vector<uint8_t> Quarters(uint32_t AWidth, uint32_t AHeight) {
  std::vector<uint8_t> rgb(std::size_t(AWidth) * AHeight * 3);
  for (uint32_t y = 0; y < AHeight; ++y)
    for (uint32_t x = 0; x < AWidth; ++x) {
      const bool right = x >= AWidth / 2, bottom = y >= AHeight / 2;
      uint8_t* pixel = &rgb[(std::size_t(y) * AWidth + x) * 3];
      pixel[0] = right == bottom ? 255 : 0;
      pixel[1] = right ? 255 : 0;
      pixel[2] = bottom ? 255 : 0;
    }
  return rgb;
}

TEST(PhotoAlbumPictures, ACellTakesTheEmbeddedThumbnailWhenItFillsItAndThePhotoOtherwise) {
  // A blue photo with detail, larger than the head of the file read first, with a red thumbnail.
  std::mt19937 random(7);
  std::vector<uint8_t> row(1024 * 3);
  const std::string photo = fixtures::WithExif(
      fixtures::EncodeJpegRows(1024, 768, 95, false,
                               [&](uint32_t) {
                                 for (std::size_t i = 0; i < row.size(); ++i)
                                   row[i] =
                                       static_cast<uint8_t>(i % 3 == 2 ? 200 + random() % 56 : random() % 56);
                                 return row.data();
                               }),
      0, fixtures::EncodeSolidJpeg(160, 120, 255, 0, 0));
  ASSERT_GT(photo.size(), kJpegHeadBytes);
  const std::string file = platform::Temp::CreateTempFolder("cells") + "camera.jpg";
  WriteFile(file, photo);
  const QColor red(255, 0, 0), blue(28, 28, 228);
  const QImage small = LoadGraphicFromFile(file, QSize(120, 96));
  EXPECT_EQ(small.size(), QSize(120, 90));
  EXPECT_TRUE(Near(At(small, 0.5, 0.5), red));
  EXPECT_TRUE(Near(At(LoadGraphicFromData(QByteArray::fromStdString(photo), QSize(120, 96)), 0.5, 0.5), red));
  // A cell larger than the thumbnail: the photo itself.
  const QImage large = LoadGraphicFromFile(file, QSize(400, 400));
  EXPECT_EQ(large.size(), QSize(400, 300));
  EXPECT_TRUE(Near(At(large, 0.5, 0.5), blue));
}

TEST(PhotoAlbumPictures, AJpegThatDeclaresMoreThanADecodeMayCostIsNoPictureForAnyReader) {
  // A few hundred bytes declaring 20000 x 20000, progressive: every coefficient would be held.
  const std::string file = platform::Temp::CreateTempFolder("declared") + "huge.jpg";
  WriteFile(file, fixtures::WithFrameSize(fixtures::EncodeProgressiveJpeg(16, 16), 20000, 20000));
  for (const QSize box : {QSize(120, 96), QSize()}) {
    bool failed = false;
    EXPECT_TRUE(LoadGraphicFromFile(file, box, &failed).isNull()) << box.width();
    EXPECT_TRUE(failed) << box.width();
  }
  // At the bound, a 48-megapixel photo still shows (grey where its data is missing).
  WriteFile(file, fixtures::WithFrameSize(fixtures::EncodeSolidJpeg(16, 16, 0, 0, 255), 8064, 6048));
  EXPECT_EQ(LoadGraphicFromFile(file, QSize(120, 96)).size(), QSize(120, 90));
}

TEST(PhotoAlbumPictures, AHeicCellIsDrawnUprightFromItsThumbnailItemAndOnlyInABox) {
  // Stored red on the left and blue on the right, turned a quarter clockwise when shown.
  fixtures::THeicOptions options;
  options.Orientation = 6;
  options.Thumbnail = fixtures::SplitPicture(160, 120, {230, 20, 20}, {20, 20, 230});
  const std::string heic =
      fixtures::EncodeHeic(fixtures::SplitPicture(640, 480, {20, 200, 20}, {20, 200, 20}), options);
  const std::string file = platform::Temp::CreateTempFolder("heic") + "IMG_0001.HEIC";
  WriteFile(file, heic);
  for (const QImage& shown : {LoadGraphicFromFile(file, QSize(120, 96)),
                              LoadGraphicFromData(QByteArray::fromStdString(heic), QSize(120, 96))}) {
    EXPECT_EQ(shown.size(), QSize(72, 96));
    EXPECT_TRUE(Near(At(shown, 0.5, 0.2), QColor(230, 20, 20)));
    EXPECT_TRUE(Near(At(shown, 0.5, 0.8), QColor(20, 20, 230)));
  }
  // Outside the gallery a HEIC file is no picture these loaders take.
  bool failed = true;
  EXPECT_TRUE(LoadGraphicFromFile(file, QSize(), &failed).isNull());
  EXPECT_FALSE(failed);
  EXPECT_TRUE(LoadGraphicFromFile(file + ".missing", QSize(120, 96), &failed).isNull());
  WriteFile(file, heic.substr(0, heic.size() / 2));
  EXPECT_TRUE(LoadGraphicFromFile(file, QSize(120, 96), &failed).isNull());
  EXPECT_TRUE(failed);
}

TEST(PhotoAlbumPictures, PhotosAreShownUprightWhicheverPictureTheCellTakes) {
  const std::string folder = platform::Temp::CreateTempFolder("upright");
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string file = folder + "turned" + std::to_string(orientation) + ".jpg";
    WriteFile(file, fixtures::WithExif(fixtures::EncodeJpeg(64, 48, Quarters(64, 48)), orientation,
                                       fixtures::EncodeJpeg(32, 24, Quarters(32, 24))));
    // Qt's own reading of the orientation is the reference.
    QImageReader reader(QString::fromStdString(file));
    reader.setAutoTransform(true);
    const QImage expected = reader.read();
    ASSERT_FALSE(expected.isNull());
    // 24 x 24 is served by the thumbnail, 200 x 200 by the photo scaled up.
    for (const QSize box : {QSize(24, 24), QSize(200, 200)}) {
      const QImage shown = LoadGraphicFromFile(file, box);
      EXPECT_EQ(shown.size(), expected.size().scaled(box, Qt::KeepAspectRatio)) << orientation;
      for (const auto& [x, y] :
           {std::pair(0.25, 0.25), std::pair(0.75, 0.25), std::pair(0.25, 0.75), std::pair(0.75, 0.75)})
        EXPECT_TRUE(Near(At(shown, x, y), At(expected, x, y)))
            << "orientation " << orientation << " in " << box.width() << " at " << x << "," << y;
    }
  }
}

// A photo whose copy is a small file of its own; counts its copies and drops, and notes the order
// in which the copies were made.
class TCountingCacher : public ILyPhotoCacher {
 public:
  TCountingCacher(int AEntry, std::string AFolder, std::atomic<int>* AClock)
      : fEntry(AEntry), fFolder(std::move(AFolder)), fClock(AClock) {}
  void CacheImage() override {
    ++Copies;
    Order = ++*fClock;
    fFile = platform::Temp::CreateTempFile(".jpg", "entry" + std::to_string(fEntry), fFolder);
    std::ofstream(fFile, std::ios::binary) << std::string(100, 'x');
  }
  std::string GetCacheFilename() override { return fFile; }
  std::string GetCacheFileExtension() override { return ".jpg"; }
  bool DeleteCopy() override {
    ++Drops;
    std::error_code error;
    fs::remove(fFile, error);
    fFile.clear();
    return true;
  }
  std::atomic<int> Copies{0}, Drops{0}, Order{0};

 private:
  int fEntry;
  std::string fFolder, fFile;
  std::atomic<int>* fClock;
};

class GalleryLoader : public ::testing::Test {
 protected:
  // An album of ACount new photos, each over a counting cacher.
  TLyPhotoAlbum& NewAlbum(int ACount) {
    fAlbums.push_back(std::make_unique<TLyPhotoAlbum>(static_cast<int64_t>(fAlbums.size() + 1), "Album"));
    for (int i = 0; i < ACount; ++i) fAlbums.back()->AddItem(NewPhoto());
    return *fAlbums.back();
  }
  TLyPhoto* NewPhoto() {
    const int entry = static_cast<int>(fCachers.size());
    fCachers.push_back(std::make_shared<TCountingCacher>(entry, fFolder, &fClock));
    fPhotos.push_back(std::make_unique<TLyPhoto>(entry + 1, "IMG_" + std::to_string(entry), fCachers.back()));
    return fPhotos.back().get();
  }
  static void WaitIdle(TImageGalleryLoader& ALoader) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return ALoader.Idle(); }, 30000));
  }
  // The entries whose copy exists now.
  std::vector<int> CopiedEntries() const {
    std::vector<int> entries;
    for (std::size_t i = 0; i < fCachers.size(); ++i)
      if (fPhotos[i]->Cached()) entries.push_back(static_cast<int>(i));
    return entries;
  }
  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(fFolder), fs::directory_iterator()));
  }
  static std::vector<int> Range(int AFirst, int ALast) {
    std::vector<int> entries;
    for (int i = AFirst; i <= ALast; ++i) entries.push_back(i);
    return entries;
  }
  // The entries of the range in the order their copies were made.
  std::vector<int> CopyOrder(int AFirst, int ALast) const {
    std::vector<int> entries = Range(AFirst, ALast);
    std::sort(entries.begin(), entries.end(), [this](int A, int B) {
      return fCachers[static_cast<std::size_t>(A)]->Order < fCachers[static_cast<std::size_t>(B)]->Order;
    });
    return entries;
  }

  std::string fFolder = platform::Temp::CreateTempFolder("gallerycopies");
  std::atomic<int> fClock{0};
  std::vector<std::shared_ptr<TCountingCacher>> fCachers;
  std::vector<std::unique_ptr<TLyPhoto>> fPhotos;
  std::vector<std::unique_ptr<TLyPhotoAlbum>> fAlbums;
};

TEST_F(GalleryLoader, ALargeAlbumIsCopiedAroundTheViewWithinTheBound) {
  TLyPhotoAlbum& album = NewAlbum(10000);
  auto copies = std::make_shared<TGalleryCopies>(TGalleryCopies::TBound{300, uint64_t(1) << 30});
  std::vector<std::pair<int, bool>> reports;  // (entry, with a file)
  TImageGalleryLoader loader(&album, nullptr, copies);
  loader.fOnImageLoad = [&](TLyPhotoAlbum*, int32_t AIndex, const std::string& AFile, const std::string&,
                            bool) { reports.emplace_back(AIndex, !AFile.empty()); };
  // A screen of 30 cells: it and three screens ahead, nothing behind the first row.
  loader.SetView(0, 29);
  loader.Start();
  WaitIdle(loader);
  EXPECT_EQ(CopiedEntries(), Range(0, 119));
  EXPECT_EQ(CopyOrder(0, 119), Range(0, 119));

  // Scrolled down: the rows in view first, then ahead, then the screen behind, each in order.
  loader.SetView(5000, 5029);
  WaitIdle(loader);
  std::vector<int> expected = Range(5000, 5119);
  const std::vector<int> behind = Range(4970, 4999);
  expected.insert(expected.end(), behind.begin(), behind.end());
  EXPECT_EQ(CopyOrder(4970, 5119), expected);
  EXPECT_EQ(copies->Count(), 270u);

  // Farther still: past the bound the copies farthest from the view go, the first screens'.
  loader.SetView(9000, 9029);
  WaitIdle(loader);
  expected = Range(4970, 5119);
  const std::vector<int> now = Range(8970, 9119);
  expected.insert(expected.end(), now.begin(), now.end());
  EXPECT_EQ(CopiedEntries(), expected);
  EXPECT_EQ(copies->Count(), 300u);
  EXPECT_EQ(copies->Bytes(), 300u * 100u);
  EXPECT_EQ(FilesInFolder(), 300u);
  for (int i : {0, 119}) EXPECT_EQ(fCachers[static_cast<std::size_t>(i)]->Drops.load(), 1) << i;

  // Back at the top: its copies are made again and the farthest ones, at the end, go.
  loader.SetView(0, 29);
  WaitIdle(loader);
  expected = Range(0, 119);
  for (const std::vector<int>& part : {Range(4970, 5119), Range(8970, 8999)})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(CopiedEntries(), expected);
  EXPECT_EQ(copies->Count(), 300u);
  EXPECT_EQ(FilesInFolder(), 300u);
  EXPECT_EQ(fCachers[0]->Copies.load(), 2);
  loader.Stop();

  // Each drop was reported as the entry having no file; each copy with its file.
  platform::MainThread::WaitUntil([] { return true; }, std::chrono::milliseconds(0));
  QCoreApplication::processEvents();
  int copiedReports = 0, droppedReports = 0;
  for (const auto& [entry, withFile] : reports) (withFile ? copiedReports : droppedReports)++;
  int made = 0, dropped = 0;
  for (const auto& cacher : fCachers) {
    made += cacher->Copies.load();
    dropped += cacher->Drops.load();
  }
  EXPECT_EQ(copiedReports, made);
  EXPECT_EQ(droppedReports, dropped);
  EXPECT_EQ(made - dropped, 300);
}

TEST_F(GalleryLoader, AlbumsSharingPhotosCopyEachOnce) {
  // Album B shows half of album A's photos (the same photos, and other photos of the same files,
  // as a camera folder and the photo library list them), then photos of its own.
  TLyPhotoAlbum& first = NewAlbum(100);
  auto second = std::make_unique<TLyPhotoAlbum>(99, "Second");
  std::vector<std::unique_ptr<TLyPhoto>> sameFiles;
  for (int i = 50; i < 100; ++i) {
    TLyPhoto* shown = fPhotos[static_cast<std::size_t>(i)].get();
    if (i % 2) {
      second->AddItem(shown);
    } else {
      sameFiles.push_back(std::make_unique<TLyPhoto>(1000 + i, "other", shown->Cache()));
      second->AddItem(sameFiles.back().get());
    }
  }
  for (int i = 0; i < 50; ++i) second->AddItem(NewPhoto());
  auto copies = std::make_shared<TGalleryCopies>();
  for (TLyPhotoAlbum* album : {&first, second.get(), &first}) {
    TImageGalleryLoader loader(album, nullptr, copies);
    loader.SetView(0, 99);
    loader.Start();
    WaitIdle(loader);
  }
  for (std::size_t i = 0; i < fCachers.size(); ++i) EXPECT_EQ(fCachers[i]->Copies.load(), 1) << i;
  EXPECT_EQ(copies->Count(), 150u);
  EXPECT_EQ(FilesInFolder(), 150u);
}

}  // namespace
