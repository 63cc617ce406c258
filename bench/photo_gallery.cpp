// The photo albums view with a camera roll of 50,000 photos, each with a local copy of its own
// made already (the common case once an album has been looked at), in a view of 895 x 712 on an
// offscreen application. The copies are camera photos: 4032 x 3024 JPEGs of about 4.5 MB with
// detail to decode (ImageMagick's plasma) and the 160 x 120 EXIF thumbnail phones write. A few
// distinct pictures are made (making each takes ImageMagick several seconds) and every photo
// names one of them through a file of its own (hard links: 50,000 copies would not fit a disk).
//
// Timed: showing the album (one item per photo, the loader started and finding nothing to copy)
// until the pictures of the first screen are all painted, each time in a fresh process, as the
// first thing a user does after opening the album ("first_frame_ms": the first paint, with
// placeholders); and scrolling one page with its repaint in a warm process, the decoded pictures
// handed over between pages (untimed) as the event loop does. Goals: the pictures shown within
// 150 ms, a page within a 16 ms frame. Each runs at the size given and a tenth of it; the report
// prints each goal beside its figure and the ratio of the two sizes' times (10: linear).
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

#include "platform/TempFiles.h"
#include "readers/fixtures/ImageFiles.h"
#include "ui/views/Form_PhotoAlbums.h"
#include "BenchApplication.h"
#include "BenchReport.h"
#include "BenchSupport.h"

namespace fs = std::filesystem;

namespace {

int PhotoCount() { return LyBenchSizeFromEnvironment("LY_BENCH_PHOTOS", 50000); }

// The view, like the application, is kept to the end of the process, never destroyed at exit.
void EnsureApplication() { LyBenchEnsureApplication("bench_photo_gallery"); }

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

// The folder of the pictures: LY_BENCH_PICTURES, kept, or a temporary one.
std::string PictureFolder() {
  static const std::string folder = [] {
    if (const char* kept = std::getenv("LY_BENCH_PICTURES"); kept && *kept) {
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
  MagickSetSize(wand, 4032, 3024);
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

// The distinct pictures, made when missing; then the first screen's files (each a name of its
// own for one of them). Returns the names of the first screen's files.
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
      if (!fs::exists(name)) {
        const std::string source = folder + "camera" + std::to_string(i % kDistinct) + ".jpg";
        std::error_code failed;
        fs::create_hard_link(source, name, failed);
        if (failed) fs::copy_file(source, name);
      }
      names.push_back(name);
    }
    return names;
  }();
  return files;
}

struct TFixture {
  explicit TFixture(int ACount) {
    EnsureApplication();
    const std::vector<std::string>& screen = ScreenFiles();
    Album = std::make_unique<TLyPhotoAlbum>(1, "Camera Roll");
    for (int i = 0; i < ACount; ++i) {
      // Photos past the first screen are never decoded: they may share names.
      const std::string& file = screen[static_cast<std::size_t>(i % kScreen)];
      auto photo = std::make_unique<TLyPhoto>(i + 1, "IMG_" + std::to_string(1000 + i), std::make_shared<TCachedCopy>(file));
      photo->CacheImage();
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
TLyBenchFigures ShowInFreshProcess(const std::string& AArgument) {
  TFixture f(std::atoi(AArgument.c_str()));
  const auto start = std::chrono::steady_clock::now();
  f.View->SetCurrentPhotoAlbumData(f.Payload.get());
  f.View->ImageListBox->viewport()->repaint();
  const double firstFrame = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // A fresh view lays its items out on a later turn of the event loop; the paint after that asks
  // for the pictures.
  const auto deadline = start + std::chrono::seconds(10);
  while (f.View->Model()->PendingThumbnails() == 0 && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 10);
  while (f.View->Model()->PendingThumbnails() > 0)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  // The paint the last delivery asked for.
  QApplication::processEvents();
  const double shown = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const int visible = f.VisiblePainted();
  f.View->ClearData();
  Settle(f);
  return {{"shown_ms", shown}, {"first_frame_ms", firstFrame}, {"visible_painted", visible}};
}

const bool kChildren = LyBenchChild("show", ShowInFreshProcess);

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
BENCHMARK(BM_ShowAlbum)->Apply(TwoSizes)->Iterations(3)->UseManualTime();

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
  LyBenchGoal("BM_ScrollOnePage", "< 16 ms");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
