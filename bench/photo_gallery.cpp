// The photo albums view with a camera roll of 50,000 photos, all cached already (the common case
// once an album has been looked at), in a view of 895 x 712 on an offscreen application. Timed,
// each with its repaint: showing the album (one item per photo, the loader started and finding
// nothing to copy) and scrolling one page. Goals: a show within 100 ms, a page within a 16 ms
// frame. Each runs at the size given and a tenth of it; the report prints each goal beside its
// figure and the ratio of the two sizes' times (10: linear). LY_BENCH_PHOTOS sets another size
// (e.g. 1000 for a quick run).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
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

// Every copy is made already; each photo names one of a few local pictures.
class TCachedCopy : public ILyPhotoCacher {
 public:
  explicit TCachedCopy(std::string AFilename) : fFilename(std::move(AFilename)) {}
  void CacheImage() override {}
  std::string GetCacheFilename() override { return fFilename; }

 private:
  std::string fFilename;
};

struct TFixture {
  explicit TFixture(int ACount) {
    EnsureApplication();
    const std::string folder = platform::Temp::CreateTempFolder("gallery");
    std::vector<std::string> pictures;
    for (int i = 0; i < 32; ++i) {
      QImage image(1024, 768, QImage::Format_RGB32);
      image.fill(QColor::fromHsv(i * 11, 160, 200));
      pictures.push_back(folder + "p" + std::to_string(i) + ".jpg");
      image.save(QString::fromStdString(pictures.back()), "JPG");
    }
    for (int i = 0; i < ACount; ++i) {
      auto photo = std::make_unique<TLyPhoto>(i + 1, "IMG_" + std::to_string(1000 + i),
                                              std::make_shared<TCachedCopy>(pictures[i % pictures.size()]));
      photo->CacheImage();
      Album.AddItem(photo.get());
      Photos.push_back(std::move(photo));
    }
    Payload = std::make_unique<TTreeViewItemLyPhotoAlbumData>(nullptr, &Album);
    View = std::make_unique<TForm_PhotoAlbums>(nullptr);
    View->resize(895, 712);
    View->show();
    QApplication::processEvents();
  }

  std::vector<std::unique_ptr<TLyPhoto>> Photos;
  TLyPhotoAlbum Album{1, "Camera Roll"};
  std::unique_ptr<TTreeViewItemLyPhotoAlbumData> Payload;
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
  ABenchmark->Arg(std::max(1, PhotoCount() / 10))->Arg(PhotoCount())->Unit(benchmark::kMillisecond);
}

void BM_ShowAlbum(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  for (auto _ : AState) {
    f.View->SetCurrentPhotoAlbumData(f.Payload.get());
    f.View->ImageListBox->viewport()->repaint();
    QApplication::processEvents();
    AState.PauseTiming();
    f.View->ClearData();
    QApplication::processEvents();
    AState.ResumeTiming();
  }
  AState.counters["photos"] = static_cast<double>(f.Album.Items().Count());
}
BENCHMARK(BM_ShowAlbum)->Apply(TwoSizes);

void BM_ScrollOnePage(benchmark::State& AState) {
  TFixture& f = Fixture(AState);
  f.View->SetCurrentPhotoAlbumData(f.Payload.get());
  QApplication::processEvents();
  QScrollBar* bar = f.View->ImageListBox->verticalScrollBar();
  for (auto _ : AState) {
    const int next = bar->value() + bar->pageStep();
    bar->setValue(next > bar->maximum() ? 0 : next);
    f.View->ImageListBox->viewport()->repaint();
  }
  f.View->ClearData();
}
BENCHMARK(BM_ScrollOnePage)->Apply(TwoSizes);

const bool kGoals = [] {
  LyBenchGoal("BM_ShowAlbum", "< 100 ms");
  LyBenchGoal("BM_ScrollOnePage", "< 16 ms");
  return true;
}();

}  // namespace

LY_BENCH_MAIN()
