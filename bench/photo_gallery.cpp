// The photo albums view with a camera roll of 50,000 photos, each with a local copy of its own
// made already (the common case once an album has been looked at), in a view of 895 x 712 on an
// offscreen application. The copies are camera photos: 4032 x 3024 JPEGs of about 4.5 MB with
// detail to decode (ImageMagick's plasma) and the 160 x 120 EXIF thumbnail phones write. A few
// distinct pictures are made (making each takes ImageMagick several seconds); each photo of the
// first screen is a file of its own, a copy of one of them (never a link: the gallery reads and
// decodes distinct files, as from a camera roll); photos past the first screen are never decoded
// and share those files (50,000 copies would not fit a disk).
//
// Timed: showing the album (one item per photo, the loader started and finding nothing to copy)
// until the pictures of the first screen are all painted, each time in a fresh process, as the
// first thing a user does after opening the album ("first_frame_ms": the first paint, with
// placeholders); and scrolling one page with its repaint in a warm process, the decoded pictures
// handed over between pages (untimed) as the event loop does. Goals: the pictures shown within
// 150 ms, a page within a 16 ms frame. Each runs at the size given and a tenth of it; the report
// prints each goal beside its figure and the ratio of the two sizes' times (10: linear).
//
// The same for a phone that writes HEIC: 4032 x 3024 photos of plasma with the 320 x 240 thumbnail
// item phones store, written by the tests' HEIC writer. BM_ShowHeicAlbum: each photo's copies
// made already (its HEIC copy, drawn from its thumbnail, and the JPEG the image converter made of
// it); BM_ShowHeicAlbumFromJpegs the same album drawn from the converted JPEGs alone, as the
// gallery drew HEIC photos before. BM_FirstLookAtHeicAlbum: nothing copied yet, the photos on a
// (fake) device whose cacher copies and converts them as a device's does, timed until every cell
// on the screen shows its picture; "/own_copy_first:0" is the earlier order, each photo converted
// before its cell is drawn (about a second a photo: one run, at one size).
//
// LY_BENCH_PHOTOS sets another size (e.g. 1000 for a quick run); LY_BENCH_PICTURES names a folder
// that keeps the generated pictures for later runs. Run with --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>
#include <wand/MagickWand.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchApplication.h"
#include "BenchReport.h"
#include "BenchSupport.h"
#include "media/ImageMagickProvider.h"
#include "platform/TempFiles.h"
#include "readers/fixtures/HeicFiles.h"
#include "readers/fixtures/ImageFiles.h"
#include "readers/photos/PhotoCachers.h"
#include "support/FakeLyDevice.h"
#include "ui/framework/QtMainThreadBackend.h"
#include "ui/views/Form_PhotoAlbums.h"

namespace fs = std::filesystem;

namespace {

int PhotoCount() { return LyBenchSizeFromEnvironment("LY_BENCH_PHOTOS", LyBenchSmokeOr(50000, 128)); }

// A camera's photo; a smoke run makes small ones, which take ImageMagick no time to make.
int PhotoWidth() { return LyBenchSmokeOr(4032, 400); }
int PhotoHeight() { return LyBenchSmokeOr(3024, 300); }

// The view, like the application, is kept to the end of the process, never destroyed at exit.
// The decoders' pictures and the loader's reports reach the view through the main thread's
// queue, served by the event loop as in the program.
void EnsureApplication() {
  LyBenchEnsureApplication("bench_photo_gallery");
  static TQtMainThreadBackend* mainThread = new TQtMainThreadBackend;
  (void)mainThread;
}

// Every copy is made already; each photo names a picture file of its own.
class TCachedCopy : public ILyPhotoCacher {
 public:
  explicit TCachedCopy(std::string AFilename) : fFilename(std::move(AFilename)) {}
  void CacheImage() override {}
  std::string GetCacheFilename() override { return fFilename; }

 private:
  std::string fFilename;
};

constexpr int kDistinct = 4;
constexpr int kScreen = 64;  // more than a screen's cells (6 x 6 at this size)

// The folder of the pictures: LY_BENCH_PICTURES, kept, or a temporary one (always in a smoke run,
// whose small pictures a later run must not take for its own).
std::string PictureFolder() {
  static const std::string folder = [] {
    if (const char* kept = std::getenv("LY_BENCH_PICTURES"); kept && *kept && !LyBenchSmoke()) {
      fs::create_directories(kept);
      return std::string(kept) + "/";
    }
    return platform::Temp::CreateTempFolder("gallery");
  }();
  return folder;
}

// A camera photo: 4032 x 3024 of plasma at quality 93, with its 160 x 120 thumbnail in an EXIF
// block as phones write it.
void MakeCameraPhoto(const std::string& AFile) {
  MagickWand* wand = NewMagickWand();
  MagickSetSize(wand, PhotoWidth(), PhotoHeight());
  if (MagickReadImage(wand, "plasma:fractal") != MagickTrue) throw std::runtime_error("no plasma");
  MagickSetImageFormat(wand, "JPEG");
  MagickSetImageCompressionQuality(wand, 93);
  std::size_t length = 0;
  unsigned char* blob = MagickGetImageBlob(wand, &length);
  const std::string photo(reinterpret_cast<char*>(blob), length);
  MagickRelinquishMemory(blob);
  MagickResizeImage(wand, 160, 120, LanczosFilter, 1.0);
  MagickSetImageCompressionQuality(wand, 80);
  blob = MagickGetImageBlob(wand, &length);
  const std::string thumbnail(reinterpret_cast<char*>(blob), length);
  MagickRelinquishMemory(blob);
  DestroyMagickWand(wand);
  const std::string temp = AFile + ".part";
  {
    std::ofstream out(temp, std::ios::binary);
    out << fixtures::WithExif(photo, 1, thumbnail);
  }
  fs::rename(temp, AFile);
}

// Whether AName is there as a file of its own (a kept folder of an earlier run may hold links).
bool IsOwnFile(const std::string& AName) {
  std::error_code failed;
  return fs::exists(AName, failed) && fs::hard_link_count(AName, failed) == 1;
}

// A file of its own with ASource's bytes at ATarget, written aside and renamed into place (a run
// stopped half way leaves no short copy behind).
void CopyAside(const std::string& ASource, const std::string& ATarget) {
  const std::string part = ATarget + ".part";
  fs::copy_file(ASource, part, fs::copy_options::overwrite_existing);
  fs::rename(part, ATarget);
}

// The distinct pictures, made when missing; then the first screen's files (each a copy of one
// of them). Returns the names of the first screen's files.
const std::vector<std::string>& ScreenFiles() {
  static const std::vector<std::string> files = [] {
    const std::string folder = PictureFolder();
    MagickWandGenesis();
    for (int i = 0; i < kDistinct; ++i) {
      const std::string name = folder + "camera" + std::to_string(i) + ".jpg";
      if (!fs::exists(name)) MakeCameraPhoto(name);
    }
    std::vector<std::string> names;
    for (int i = 0; i < kScreen; ++i) {
      const std::string name = folder + "IMG_" + std::to_string(1000 + i) + ".jpg";
      if (!IsOwnFile(name)) {
        const std::string source = folder + "camera" + std::to_string(i % kDistinct) + ".jpg";
        CopyAside(source, name);
      }
      names.push_back(name);
    }
    return names;
  }();
  return files;
}

// ---- HEIC photos ----

// AWidth x AHeight of plasma, as RGB pixels.
fixtures::TRgbPicture Plasma(MagickWand* AWand) {
  fixtures::TRgbPicture picture;
  picture.Width = static_cast<int>(MagickGetImageWidth(AWand));
  picture.Height = static_cast<int>(MagickGetImageHeight(AWand));
  picture.Pixels.resize(std::size_t(picture.Width) * picture.Height * 3);
  MagickExportImagePixels(AWand, 0, 0, picture.Width, picture.Height, "RGB", CharPixel,
                          picture.Pixels.data());
  return picture;
}

// A phone's HEIC photo: 4032 x 3024 of plasma with its 320 x 240 thumbnail item, colour
// information as phones write it.
void MakeHeicPhoto(const std::string& AFile) {
  MagickWand* wand = NewMagickWand();
  MagickSetSize(wand, PhotoWidth(), PhotoHeight());
  if (MagickReadImage(wand, "plasma:fractal") != MagickTrue) throw std::runtime_error("no plasma");
  const fixtures::TRgbPicture photo = Plasma(wand);
  MagickResizeImage(wand, 320, 240, LanczosFilter, 1.0);
  fixtures::THeicOptions options;
  options.Thumbnail = Plasma(wand);
  // About the size a phone writes (2 to 3 MB for the photo, 10 to 30 KB for the thumbnail).
  options.Quality = 50;
  DestroyMagickWand(wand);
  const std::string temp = AFile + ".part";
  {
    std::ofstream out(temp, std::ios::binary);
    out << fixtures::EncodeHeic(photo, options);
  }
  fs::rename(temp, AFile);
}

// The distinct HEIC photos and the JPEGs the image converter makes of them, made when missing;
// then the first screen's files of each kind (copies of their own).
struct THeicScreen {
  std::vector<std::string> Heic, Jpeg;
};
const THeicScreen& HeicScreenFiles() {
  static const THeicScreen files = [] {
    const std::string folder = PictureFolder();
    MagickWandGenesis();
    TImageMagickProvider converter;
    for (int i = 0; i < kDistinct; ++i) {
      const std::string heic = folder + "phone" + std::to_string(i) + ".heic";
      const std::string jpeg = folder + "phone" + std::to_string(i) + ".jpg";
      if (!fs::exists(heic)) MakeHeicPhoto(heic);
      if (!fs::exists(jpeg)) converter.ConvertHeicToJpeg(heic, jpeg);
    }
    THeicScreen screen;
    for (int i = 0; i < kScreen; ++i)
      for (const char* extension : {".heic", ".jpg"}) {
        const std::string name = folder + "IMG_" + std::to_string(2000 + i) + extension;
        if (!IsOwnFile(name)) {
          const std::string source = folder + "phone" + std::to_string(i % kDistinct) + extension;
          CopyAside(source, name);
        }
        (std::string(extension) == ".heic" ? screen.Heic : screen.Jpeg).push_back(name);
      }
    return screen;
  }();
  return files;
}

// Both copies of a HEIC photo made already: its own, drawn from, and its JPEG.
class TCachedHeic : public ILyPhotoCacher {
 public:
  TCachedHeic(std::string AHeic, std::string AJpeg) : fHeic(std::move(AHeic)), fJpeg(std::move(AJpeg)) {}
  bool CachePreview() override { return true; }
  std::string GetPreviewFilename() override { return fHeic; }
  void CacheImage() override {}
  std::string GetCacheFilename() override { return fJpeg; }

 private:
  std::string fHeic, fJpeg;
};

// The device's cacher with its own-copy-first step hidden: each photo is copied and converted
// before its cell can be drawn, from the JPEG, as the gallery did before.
class TConvertedFirst : public ILyPhotoCacher {
 public:
  explicit TConvertedFirst(std::shared_ptr<ILyPhotoCacher> ACacher) : fCacher(std::move(ACacher)) {}
  void CacheImage() override { fCacher->CacheImage(); }
  std::string GetCacheFilename() override { return fCacher->GetCacheFilename(); }
  std::string GetCacheFileExtension() override { return fCacher->GetCacheFileExtension(); }
  ILyDeviceFilesystem* GetDeviceFilesystem() override { return fCacher->GetDeviceFilesystem(); }

 private:
  std::shared_ptr<ILyPhotoCacher> fCacher;
};

// What the album's photos are and how much of them is copied.
enum class TSource { Jpeg, Heic, HeicFromJpegs, HeicOnDevice, HeicOnDeviceConvertedFirst };

struct TFixture {
  explicit TFixture(int ACount, TSource ASource = TSource::Jpeg) {
    EnsureApplication();
    Album = std::make_unique<TLyPhotoAlbum>(1, "Camera Roll");
    const bool onDevice = ASource == TSource::HeicOnDevice || ASource == TSource::HeicOnDeviceConvertedFirst;
    if (onDevice) {
      Device = std::make_unique<TFakeLyDevice>("bench-phone", "Phone", 1, nullptr,
                                               std::make_shared<TImageMagickProvider>());
      const std::vector<std::string>& heic = HeicScreenFiles().Heic;
      for (int i = 0; i < kScreen; ++i) {
        const std::string target = Device->LocalPathOf(DeviceFile(i));
        fs::create_directories(fs::path(target).parent_path());
        CopyAside(heic[static_cast<std::size_t>(i)], target);
      }
    }
    for (int i = 0; i < ACount; ++i) {
      // Photos past the first screen are never decoded: they may share names.
      const std::size_t slot = static_cast<std::size_t>(i % kScreen);
      std::shared_ptr<ILyPhotoCacher> cacher;
      switch (ASource) {
        case TSource::Jpeg:
          cacher = std::make_shared<TCachedCopy>(ScreenFiles()[slot]);
          break;
        case TSource::Heic:
          cacher = std::make_shared<TCachedHeic>(HeicScreenFiles().Heic[slot], HeicScreenFiles().Jpeg[slot]);
          break;
        case TSource::HeicFromJpegs:
          cacher = std::make_shared<TCachedCopy>(HeicScreenFiles().Jpeg[slot]);
          break;
        case TSource::HeicOnDevice:
          cacher = std::make_shared<TCameraRollImageCacher>(DeviceFile(i % kScreen), Device.get());
          break;
        case TSource::HeicOnDeviceConvertedFirst:
          cacher = std::make_shared<TConvertedFirst>(
              std::make_shared<TCameraRollImageCacher>(DeviceFile(i % kScreen), Device.get()));
          break;
      }
      auto photo = std::make_unique<TLyPhoto>(i + 1, "IMG_" + std::to_string(1000 + i), cacher);
      if (!onDevice) {
        photo->CachePreview();
        photo->CacheImage();
      }
      Album->AddItem(photo.get());
      Photos.push_back(std::move(photo));
    }
    Payload = std::make_unique<TTreeViewItemLyPhotoAlbumData>(nullptr, Album.get());
    View = std::make_unique<TForm_PhotoAlbums>(nullptr);
    View->resize(895, 712);
    View->show();
    QApplication::processEvents();
  }

  // The cells on the screen that show their picture.
  int VisiblePainted() const {
    QListView* list = View->ImageListBox;
    int painted = 0;
    for (int row = 0; row < View->Model()->rowCount(); ++row) {
      const QModelIndex index = View->Model()->index(row);
      if (!list->viewport()->rect().intersects(list->visualRect(index))) {
        if (painted > 0) break;
        continue;
      }
      painted += !View->Model()->data(index, TPhotoGalleryModel::ThumbnailRole).value<QImage>().isNull();
    }
    return painted;
  }

  // The cells on the screen.
  int VisibleCells() const {
    QListView* list = View->ImageListBox;
    int visible = 0;
    for (int row = 0; row < View->Model()->rowCount(); ++row) {
      if (list->viewport()->rect().intersects(list->visualRect(View->Model()->index(row))))
        ++visible;
      else if (visible > 0)
        break;
    }
    return visible;
  }
  static std::string DeviceFile(int ASlot) {
    return "/DCIM/100APPLE/IMG_" + std::to_string(2000 + ASlot) + ".HEIC";
  }

  std::unique_ptr<TFakeLyDevice> Device;
  std::vector<std::unique_ptr<TLyPhoto>> Photos;
  std::unique_ptr<TLyPhotoAlbum> Album;
  std::unique_ptr<TTreeViewItemLyPhotoAlbumData> Payload;
  std::unique_ptr<TForm_PhotoAlbums> View;
};

void TwoSizes(benchmark::internal::Benchmark* ABenchmark) {
  ABenchmark->Arg(std::max(kScreen, PhotoCount() / 10))->Arg(PhotoCount())->Unit(benchmark::kMillisecond);
}

// Lets the decoders finish what they were asked for and hands their pictures to the view, so
// no work of one benchmark runs on into the next or past the end of the process.
void Settle(TFixture& AFixture) {
  while (AFixture.View->Model()->PendingThumbnails() > 0)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  QApplication::processEvents();
}

// In a fresh process: showing the album until every picture on the screen is painted. The first
// paint asks for the pictures it shows, the decoders deliver them, and the paints after each
// delivery draw them.
// AArgument: the photo count, then ":" and the TSource's number (the JPEG album without).
TFixture FixtureFor(const std::string& AArgument) {
  const std::size_t colon = AArgument.find(':');
  const TSource source = colon == std::string::npos
                             ? TSource::Jpeg
                             : static_cast<TSource>(std::atoi(AArgument.c_str() + colon + 1));
  return TFixture(std::atoi(AArgument.c_str()), source);
}

// Shows the album and paints the view once; the time from AStart to that first frame, in ms.
double ShowAlbumFirstFrame(TFixture& AFixture, std::chrono::steady_clock::time_point AStart) {
  AFixture.View->SetCurrentPhotoAlbumData(AFixture.Payload.get());
  AFixture.View->ImageListBox->viewport()->repaint();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - AStart).count();
}

TLyBenchFigures ShowInFreshProcess(const std::string& AArgument) {
  TFixture f = FixtureFor(AArgument);
  const auto start = std::chrono::steady_clock::now();
  const double firstFrame = ShowAlbumFirstFrame(f, start);
  // A fresh view lays its items out on a later turn of the event loop; the paint after that asks
  // for the pictures.
  const auto deadline = start + std::chrono::seconds(10);
  while (f.View->Model()->PendingThumbnails() == 0 && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 10);
  while (f.View->Model()->PendingThumbnails() > 0)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  // The paint the last delivery asked for.
  QApplication::processEvents();
  const double shown =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const int visible = f.VisiblePainted();
  f.View->ClearData();
  Settle(f);
  return {{"shown_ms", shown}, {"first_frame_ms", firstFrame}, {"visible_painted", visible}};
}

// In a fresh process, the album's photos not copied yet: showing the album until every cell on
// the screen shows its picture, as the loader copies the photos and the decoders draw them.
TLyBenchFigures FirstLookInFreshProcess(const std::string& AArgument) {
  TFixture f = FixtureFor(AArgument);
  const auto start = std::chrono::steady_clock::now();
  const double firstFrame = ShowAlbumFirstFrame(f, start);
  const auto deadline = start + std::chrono::seconds(300);
  int visible = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 10);
    visible = f.VisibleCells();
    if (visible > 0 && f.View->Model()->PendingThumbnails() == 0 && f.VisiblePainted() == visible) break;
  }
  // The paint the last delivery asked for.
  QApplication::processEvents();
  const double shown =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const int painted = f.VisiblePainted();
  // Stops the loader (after the photo it is copying or converting).
  f.View->ClearData();
  Settle(f);
  return {{"shown_ms", shown},
          {"first_frame_ms", firstFrame},
          {"visible_painted", painted},
          {"visible_cells", visible}};
}

const bool kChildren =
    LyBenchChild("show", ShowInFreshProcess) && LyBenchChild("first_look", FirstLookInFreshProcess);

// Each iteration a fresh process running AChild for the album of AState.range(0) photos of ASource.
void ShowInFreshProcesses(benchmark::State& AState, const char* AChild, TSource ASource) {
  double firstFrameMs = 0, visible = 0;
  int shows = 0;
  for (auto _ : AState) {
    const TLyBenchFigures figures = LyBenchInFreshProcess(
        AChild, std::to_string(AState.range(0)) + ":" + std::to_string(static_cast<int>(ASource)));
    AState.SetIterationTime(figures.at("shown_ms") / 1000.0);
    firstFrameMs += figures.at("first_frame_ms");
    visible = figures.at("visible_painted");
    ++shows;
  }
  AState.counters["photos"] = static_cast<double>(AState.range(0));
  AState.counters["visible_painted"] = visible;
  AState.counters["first_frame_ms"] = firstFrameMs / std::max(1, shows);
}

void BM_ShowHeicAlbum(benchmark::State& AState) {
  HeicScreenFiles();  // made before any timing
  ShowInFreshProcesses(AState, "show", TSource::Heic);
}
BENCHMARK(BM_ShowHeicAlbum)->Apply(TwoSizes)->Iterations(LyBenchIterations(3))->UseManualTime();

void BM_ShowHeicAlbumFromJpegs(benchmark::State& AState) {
  HeicScreenFiles();
  ShowInFreshProcesses(AState, "show", TSource::HeicFromJpegs);
}
BENCHMARK(BM_ShowHeicAlbumFromJpegs)->Apply(TwoSizes)->Iterations(LyBenchIterations(3))->UseManualTime();

// range(1): 1 the photos' own copies first (as the gallery loads them now), 0 each converted first.
void BM_FirstLookAtHeicAlbum(benchmark::State& AState) {
  HeicScreenFiles();
  ShowInFreshProcesses(AState, "first_look",
                       AState.range(1) ? TSource::HeicOnDevice : TSource::HeicOnDeviceConvertedFirst);
}
BENCHMARK(BM_FirstLookAtHeicAlbum)
    ->ArgNames({"photos", "own_copy_first"})
    ->Args({PhotoCount(), 1})
    ->Iterations(LyBenchIterations(3))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_FirstLookAtHeicAlbum)
    ->ArgNames({"photos", "own_copy_first"})
    ->Args({PhotoCount(), 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_ShowAlbum(benchmark::State& AState) {
  ScreenFiles();  // made before any timing
  double firstFrameMs = 0, visible = 0;
  int shows = 0;
  for (auto _ : AState) {
    const TLyBenchFigures figures = LyBenchInFreshProcess("show", std::to_string(AState.range(0)));
    AState.SetIterationTime(figures.at("shown_ms") / 1000.0);
    firstFrameMs += figures.at("first_frame_ms");
    visible = figures.at("visible_painted");
    ++shows;
  }
  AState.counters["photos"] = static_cast<double>(AState.range(0));
  AState.counters["visible_painted"] = visible;
  AState.counters["first_frame_ms"] = firstFrameMs / std::max(1, shows);
}
BENCHMARK(BM_ShowAlbum)->Apply(TwoSizes)->Iterations(LyBenchIterations(3))->UseManualTime();

// One fixture per size for the warm benchmark, kept to the end of the process.
TFixture& Fixture(const benchmark::State& AState) {
  static std::map<int64_t, TFixture*> fixtures;
  TFixture*& fixture = fixtures[AState.range(0)];
  if (!fixture) fixture = std::make_unique<TFixture>(static_cast<int>(AState.range(0))).release();
  return *fixture;
}

void BM_ScrollOnePage(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  f.View->SetCurrentPhotoAlbumData(f.Payload.get());
  QApplication::processEvents();
  QScrollBar* bar = f.View->ImageListBox->verticalScrollBar();
  for (auto _ : AState) {
    const int next = bar->value() + bar->pageStep();
    bar->setValue(next > bar->maximum() ? 0 : next);
    f.View->ImageListBox->viewport()->repaint();
    // Between frames the application hands the decoded pictures to the view, as its event loop
    // does; untimed here, so only the scroll and its paint are measured.
    AState.PauseTiming();
    QApplication::processEvents();
    AState.ResumeTiming();
  }
  Settle(f);
  f.View->ClearData();
}
BENCHMARK(BM_ScrollOnePage)->Apply(TwoSizes);

const bool kGoals = [] {
  LyBenchGoal("BM_ShowAlbum", "< 150 ms until the pictures on the screen are painted, in a fresh process");
  LyBenchGoal("BM_ShowHeicAlbum",
              "< 150 ms until the pictures on the screen are painted, in a fresh process");
  LyBenchGoal("BM_ScrollOnePage", "< 16 ms");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
