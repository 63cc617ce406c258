// The photo albums view with a camera roll of 50,000 photos, each with a local copy of its own
// made already (the common case once an album has been looked at), in a view of 895 x 712 on an
// offscreen application. Timed: showing the album (one item per photo, the loader started and
// finding nothing to copy) until the pictures of the first screen, none decoded before, are all
// painted ("first_frame_ms": the first paint, with placeholders), in every repetition from
// pictures the view never decoded; and scrolling one page with its repaint, the decoded pictures
// handed over between pages (untimed) as the event loop does. Goals: the pictures shown within
// 100 ms, a page within a 16 ms frame. Each runs at the size given and a tenth of it; the report
// prints each goal beside its figure and the ratio of the two sizes' times (10: linear).
// LY_BENCH_PHOTOS sets another size (e.g. 1000 for a quick run). Run with
// --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/TempFiles.h"
#include "ui/views/Form_PhotoAlbums.h"
#include "BenchApplication.h"
#include "BenchReport.h"
#include "BenchSupport.h"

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

// Each show times a first screen no picture of which was decoded before: album k starts at
// photo k x kScreen, and the pictures of the first kShows screens are distinct files with
// pictures of their own. Every other photo names a file of its own too, linked to one of those.
constexpr int kShows = 10;
constexpr int kScreen = 64;  // more than a screen's cells (6 x 6 at this size)

// kShows x kScreen distinct pictures of a camera's proportions, with detail to decode, then a
// file for every photo up to ACount; the names of them all.
const std::vector<std::string>& PictureFiles(int ACount) {
  static std::vector<std::string> files;
  static std::string folder;
  if (folder.empty()) folder = platform::Temp::CreateTempFolder("gallery");
  std::mt19937 random(2026);
  while (static_cast<int>(files.size()) < ACount) {
    const int i = static_cast<int>(files.size());
    const std::string name = folder + "p" + std::to_string(i) + ".jpg";
    if (i < kShows * kScreen) {
      QImage image(1024, 768, QImage::Format_RGB32);
      const QColor base = QColor::fromHsv(i * 37 % 360, 160, 200);
      for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          const int noise = static_cast<int>(random() % 48);
          line[x] = qRgb((base.red() + x / 8 + noise) % 256, (base.green() + y / 6 + noise) % 256,
                         (base.blue() + (x + y) / 16) % 256);
        }
      }
      image.save(QString::fromStdString(name), "JPG", 85);
    } else {
      std::error_code ignored;
      std::filesystem::create_hard_link(files[static_cast<std::size_t>(i % (kShows * kScreen))], name, ignored);
      if (ignored) std::filesystem::copy_file(files[static_cast<std::size_t>(i % (kShows * kScreen))], name);
    }
    files.push_back(name);
  }
  return files;
}

struct TFixture {
  explicit TFixture(int ACount) {
    EnsureApplication();
    const std::vector<std::string>& pictures = PictureFiles(std::max(ACount, kShows * kScreen));
    for (int i = 0; i < ACount; ++i) {
      auto photo = std::make_unique<TLyPhoto>(i + 1, "IMG_" + std::to_string(1000 + i),
                                              std::make_shared<TCachedCopy>(pictures[static_cast<std::size_t>(i)]));
      photo->CacheImage();
      Photos.push_back(std::move(photo));
    }
    for (int k = 0; k < kShows; ++k) {
      auto album = std::make_unique<TLyPhotoAlbum>(k + 1, "Camera Roll");
      for (int i = 0; i < ACount; ++i) album->AddItem(Photos[static_cast<std::size_t>((i + k * kScreen) % ACount)].get());
      Payloads.push_back(std::make_unique<TTreeViewItemLyPhotoAlbumData>(nullptr, album.get()));
      Albums.push_back(std::move(album));
    }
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
  std::vector<std::unique_ptr<TLyPhotoAlbum>> Albums;
  std::vector<std::unique_ptr<TTreeViewItemLyPhotoAlbumData>> Payloads;
  std::unique_ptr<TForm_PhotoAlbums> View;
};

// One fixture per size, kept likewise.
TFixture& Fixture(const benchmark::State& AState) {
  static std::map<int64_t, TFixture*> fixtures;
  TFixture*& fixture = fixtures[AState.range(0)];
  if (!fixture) fixture = std::make_unique<TFixture>(static_cast<int>(AState.range(0))).release();
  return *fixture;
}

void TwoSizes(benchmark::internal::Benchmark* ABenchmark) {
  ABenchmark->Arg(std::max(kScreen * kShows, PhotoCount() / 10))->Arg(PhotoCount())->Unit(benchmark::kMillisecond);
}

// An album for a show after the first kShows (a repetition of the benchmark): its first screen's
// photos name new copies, under new names, of the distinct pictures, which the view has
// therefore never decoded; the rest are the fixture's photos.
struct TFreshAlbum {
  TFreshAlbum(TFixture& AFixture, int AShow) {
    const std::vector<std::string>& pictures = PictureFiles(kShows * kScreen);
    const std::string folder = std::filesystem::path(pictures[0]).parent_path().string() + "/";
    const int count = static_cast<int>(AFixture.Photos.size());
    Album = std::make_unique<TLyPhotoAlbum>(AShow + 1, "Camera Roll");
    for (int i = 0; i < count; ++i) {
      if (i < kScreen) {
        const std::string copy = folder + "show" + std::to_string(AShow) + "_" + std::to_string(i) + ".jpg";
        std::filesystem::copy_file(pictures[static_cast<std::size_t>((AShow % kShows) * kScreen + i)], copy,
                                   std::filesystem::copy_options::overwrite_existing);
        Copies.push_back(copy);
        auto photo = std::make_unique<TLyPhoto>(i + 1, "IMG_" + std::to_string(1000 + i), std::make_shared<TCachedCopy>(copy));
        photo->CacheImage();
        Album->AddItem(photo.get());
        Photos.push_back(std::move(photo));
      } else {
        Album->AddItem(AFixture.Photos[static_cast<std::size_t>(i)].get());
      }
    }
    Payload = std::make_unique<TTreeViewItemLyPhotoAlbumData>(nullptr, Album.get());
  }
  ~TFreshAlbum() {
    std::error_code ignored;
    for (const std::string& copy : Copies) std::filesystem::remove(copy, ignored);
  }
  std::vector<std::unique_ptr<TLyPhoto>> Photos;
  std::unique_ptr<TLyPhotoAlbum> Album;
  std::unique_ptr<TTreeViewItemLyPhotoAlbumData> Payload;
  std::vector<std::string> Copies;
};

// Lets the decoders finish what they were asked for and hands their pictures to the view, so
// no work of one benchmark runs on into the next or past the end of the process.
void Settle(TFixture& AFixture) {
  while (AFixture.View->Model()->PendingThumbnails() > 0)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  QApplication::processEvents();
}

// Showing an album until every picture on the screen is painted: the first paint asks for the
// pictures it shows, the decoders deliver them, and the paints after each delivery draw them.
// Every show, in every repetition, starts from pictures the view never decoded.
void BM_ShowAlbum(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  static std::map<int64_t, int> showsOfSize;
  int& show = showsOfSize[AState.range(0)];
  int shows = 0;
  double firstFrameMs = 0;
  int visible = 0;
  for (auto _ : AState) {
    AState.PauseTiming();
    std::unique_ptr<TFreshAlbum> fresh;
    TTreeViewItemLyPhotoAlbumData* payload = nullptr;
    if (show < kShows) {
      payload = f.Payloads[static_cast<std::size_t>(show)].get();
    } else {
      fresh = std::make_unique<TFreshAlbum>(f, show);
      payload = fresh->Payload.get();
    }
    ++show;
    AState.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    f.View->SetCurrentPhotoAlbumData(payload);
    f.View->ImageListBox->viewport()->repaint();
    firstFrameMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++shows;
    while (f.View->Model()->PendingThumbnails() > 0)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    // The paint the last delivery asked for.
    QApplication::processEvents();
    AState.PauseTiming();
    visible = f.VisiblePainted();
    f.View->ClearData();
    QApplication::processEvents();
    fresh.reset();
    AState.ResumeTiming();
  }
  AState.counters["photos"] = static_cast<double>(f.Albums[0]->Items().Count());
  AState.counters["visible_painted"] = visible;
  AState.counters["first_frame_ms"] = firstFrameMs / static_cast<double>(std::max(1, shows));
}
BENCHMARK(BM_ShowAlbum)->Apply(TwoSizes)->Iterations(kShows);

void BM_ScrollOnePage(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  f.View->SetCurrentPhotoAlbumData(f.Payloads[0].get());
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
  LyBenchGoal("BM_ShowAlbum", "< 100 ms until the pictures on the screen are painted");
  LyBenchGoal("BM_ScrollOnePage", "< 16 ms");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
