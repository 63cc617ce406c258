#include "ui/views/Form_PhotoAlbums.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "foundation/PathUtils.h"
#include "media/LyPlayablePhotoAlbumFile.h"
#include "model/LyMusicDatabase.h"
#include "platform/Abort.h"
#include "platform/HandOver.h"
#include "platform/MainThread.h"
#include "transfer/IMediaTransferFactory.h"
#include "ui/framework/GraphicLoaders.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/ModalProgress.h"

namespace {

bool LocalFileExists(const std::string& AFilename) {
  std::error_code error;
  return !AFilename.empty() && std::filesystem::is_regular_file(AFilename, error);
}

// The text of a caching error; "Unknown problem" when none was recorded.
std::string ErrorMessageOf(const std::exception_ptr& AError) {
  if (AError) {
    try {
      std::rethrow_exception(AError);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
    }
  }
  return "Unknown problem";
}

QString UnableToLoad(const std::string& AMessage) {
  return QString::fromUtf8(TForm_PhotoAlbums::kUnableToLoadImage)
      .replace(QStringLiteral("%s"), QString::fromStdString(AMessage));
}

// Hint and caption of an item that shows its photo's name.
void NameTexts(TLyPhoto& APhoto, TPhotoGalleryModel::TItem& AItem) {
  AItem.Hint = QString::fromStdString(APhoto.Name());
  AItem.Caption = AItem.Hint;
}

void UntitledWhenBlank(TPhotoGalleryModel::TItem& AItem) {
  if (AItem.Hint.trimmed().isEmpty()) {
    AItem.Hint = QString::fromUtf8(TForm_PhotoAlbums::kUntitled);
    AItem.Caption = AItem.Hint;
  }
}

}  // namespace

// --- TGalleryCopies ---

TGalleryCopies::TGalleryCopies() : fBound(TBound{}) {}

TGalleryCopies::TGalleryCopies(TBound ABound) : fBound(ABound) {}

std::size_t TGalleryCopies::Count() const {
  std::lock_guard lock(fLock);
  return fRecords.size();
}

uint64_t TGalleryCopies::Bytes() const {
  std::lock_guard lock(fLock);
  return fBytes;
}

// --- TImageGalleryLoader ---

namespace {

uint64_t SizeOf(const std::string& AFilename) {
  std::error_code error;
  const auto size = std::filesystem::file_size(AFilename, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

TImageGalleryLoader::TImageGalleryLoader(TLyPhotoAlbum* AAlbum, std::shared_ptr<IDebugLog> ADebugLog,
                                         std::shared_ptr<TGalleryCopies> ACopies, const void* ADevice)
    : fAlbum(AAlbum),
      fDebugLog(std::move(ADebugLog)),
      fCopies(ACopies ? std::move(ACopies) : std::make_shared<TGalleryCopies>()) {
  std::lock_guard lock(fCopies->fLock);
  if (fCopies->fDevice != ADevice) {
    // Another device's copies go with its photos.
    fCopies->fRecords.clear();
    fCopies->fBytes = 0;
    fCopies->fDevice = ADevice;
  }
}

TImageGalleryLoader::~TImageGalleryLoader() { Stop(); }

void TImageGalleryLoader::Start() {
  if (fThread.joinable() || Terminated()) return;
  fThread = std::thread([this] { Execute(); });
}

void TImageGalleryLoader::Stop() {
  {
    std::lock_guard lock(fViewLock);
    fTerminated.store(true, std::memory_order_release);
  }
  fViewChanged.notify_all();
  if (fThread.joinable()) platform::MainThread::JoinPumping(fThread);
}

void TImageGalleryLoader::SetView(int32_t AFirst, int32_t ALast) {
  {
    std::lock_guard lock(fViewLock);
    const int32_t first = std::max<int32_t>(0, AFirst);
    const int32_t last = std::max(first, ALast);
    if (first == fView.First && last == fView.Last) return;
    fView = {first, last};
    ++fGeneration;
  }
  fViewChanged.notify_all();
}

bool TImageGalleryLoader::Idle() const {
  std::lock_guard lock(fViewLock);
  return Finished() || fDone == fGeneration;
}

bool TImageGalleryLoader::ViewMoved(uint64_t AGeneration) const {
  std::lock_guard lock(fViewLock);
  return Terminated() || fGeneration != AGeneration;
}

void TImageGalleryLoader::Execute() {
  try {
    while (true) {
      TView view;
      uint64_t generation;
      {
        std::unique_lock lock(fViewLock);
        fViewChanged.wait(lock, [this] { return Terminated() || fDone != fGeneration; });
        if (Terminated()) break;
        view = fView;
        generation = fGeneration;
      }
      if (!CacheView(view, generation)) continue;
      std::lock_guard lock(fViewLock);
      fDone = generation;
    }
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  } catch (...) {
    if (fDebugLog) fDebugLog->WriteLine("The photo gallery loader ended on an unknown error");
  }
  fFinished.store(true, std::memory_order_release);
}

bool TImageGalleryLoader::CacheView(const TView& AView, uint64_t AGeneration) {
  const TLyPhotoAlbumItemList& items = fAlbum->Items();
  const int32_t count = items.Count();
  if (count == 0) return true;
  const int32_t first = std::min(AView.First, count - 1);
  const int32_t last = std::min(AView.Last, count - 1);
  const int32_t screen = AView.Last - AView.First + 1;
  const int32_t wantedFirst = std::max(0, first - screen * kScreensBehind);
  const int32_t wantedLast =
      static_cast<int32_t>(std::min<int64_t>(count - 1, last + static_cast<int64_t>(screen) * kScreensAhead));
  auto photoAt = [&items](int32_t AIndex) -> TLyPhoto& {
    return *items[static_cast<std::size_t>(AIndex)]->Image();
  };
  // What the view wants is kept from being dropped, whichever album made its copy.
  for (int32_t i = wantedFirst; i <= wantedLast; ++i) Touch(i, photoAt(i));

  // The rows in view, then ahead, then behind; each in album order.
  const std::pair<int32_t, int32_t> parts[] = {
      {first, last}, {last + 1, wantedLast}, {wantedFirst, first - 1}};
  for (const auto& [from, to] : parts) {
    const bool inView = &from == &parts[0].first;
    // A run of a few screens at a time: first what each cell is drawn from (for a HEIC photo its
    // own copy, whose thumbnail is shown), then the rest of the caching (its conversion, which
    // takes far longer), so a screen of HEIC photos is not held up by their conversions.
    constexpr int32_t kRun = 64;
    for (int32_t runFirst = from; runFirst <= to; runFirst += kRun) {
      const int32_t runLast = std::min(to, runFirst + kRun - 1);
      for (int32_t i = runFirst; i <= runLast; ++i) {
        if (ViewMoved(AGeneration)) return false;
        TLyPhoto& photo = photoAt(i);
        // Shown already when the gallery was filled (a failed copy with its error). Only the
        // attempt counts: the cache file's name is taken (made empty) before its copy.
        if (photo.Cached() || photo.PreviewCached()) continue;
        // Beyond the view, nothing is copied once only the view's wanted copies are left.
        if (!inView && !MakeRoom(wantedFirst, wantedLast, true)) return true;
        if (photo.CachePreview() && photo.PreviewCached()) {
          ReportCurrent(i, photo.GetPreviewFilename(), {});
        } else {
          ReportCached(i, photo);
        }
        if (!Account(i, photo, wantedFirst, wantedLast) && !inView) return true;
      }
      for (int32_t i = runFirst; i <= runLast; ++i) {
        if (ViewMoved(AGeneration)) return false;
        TLyPhoto& photo = photoAt(i);
        if (photo.Cached() || !photo.PreviewCached()) continue;
        photo.CacheImage();
        ReportCached(i, photo);
        Account(i, photo, wantedFirst, wantedLast);
      }
    }
  }
  return true;
}

void TImageGalleryLoader::Touch(int32_t AIndex, TLyPhoto& APhoto) {
  std::lock_guard lock(fCopies->fLock);
  const auto found = fCopies->fRecords.find(APhoto.Cache().get());
  if (found == fCopies->fRecords.end()) return;
  found->second.Album = fAlbum;
  found->second.Index = AIndex;
  found->second.Touched = ++fCopies->fClock;
}

bool TImageGalleryLoader::Account(int32_t AIndex, TLyPhoto& APhoto, int32_t AWantedFirst,
                                  int32_t AWantedLast) {
  const std::shared_ptr<TLyPhotoCache>& cache = APhoto.Cache();
  // A failed copy keeps its error and is not fetched again: nothing of it is counted.
  if (!cache->CacheError() && (cache->Cached() || cache->PreviewCached())) {
    uint64_t bytes = 0;
    if (cache->PreviewCached()) bytes += SizeOf(cache->GetPreviewFilename());
    if (cache->Cached() && !(cache->PreviewCached() && cache->GetPreviewFilename() == cache->GetFilename()))
      bytes += SizeOf(cache->GetFilename());
    std::lock_guard lock(fCopies->fLock);
    TGalleryCopies::TRecord& record = fCopies->fRecords[cache.get()];
    fCopies->fBytes = fCopies->fBytes - record.Bytes + bytes;
    record = {cache, fAlbum, AIndex, bytes, ++fCopies->fClock};
  }
  return MakeRoom(AWantedFirst, AWantedLast, false);
}

bool TImageGalleryLoader::MakeRoom(int32_t AWantedFirst, int32_t AWantedLast, bool AForOneMore) {
  TGalleryCopies& copies = *fCopies;
  std::vector<std::pair<std::shared_ptr<TLyPhotoCache>, TGalleryCopies::TRecord>> dropping;
  bool room = true;
  {
    std::lock_guard lock(copies.fLock);
    const std::size_t more = AForOneMore ? 1 : 0;
    auto over = [&] {
      return copies.fRecords.size() + more > copies.fBound.Copies ||
             (AForOneMore ? copies.fBytes >= copies.fBound.Bytes : copies.fBytes > copies.fBound.Bytes);
    };
    // Farthest from the view first: copies whose photo is gone, copies of other albums (the
    // longest unwanted first), then this album's by their distance from the rows wanted; never
    // what the view wants.
    auto distance = [&](const TGalleryCopies::TRecord& ARecord) -> uint64_t {
      if (ARecord.Cache.expired()) return UINT64_MAX;
      if (ARecord.Album != fAlbum) return (uint64_t(1) << 62) - ARecord.Touched;
      if (ARecord.Index < AWantedFirst) return static_cast<uint64_t>(AWantedFirst - ARecord.Index);
      if (ARecord.Index > AWantedLast) return static_cast<uint64_t>(ARecord.Index - AWantedLast);
      return 0;
    };
    while (over()) {
      auto farthest = copies.fRecords.end();
      uint64_t farthestDistance = 0;
      for (auto it = copies.fRecords.begin(); it != copies.fRecords.end(); ++it) {
        const uint64_t d = distance(it->second);
        if (d > farthestDistance) {
          farthest = it;
          farthestDistance = d;
        }
      }
      if (farthest == copies.fRecords.end()) {
        room = false;
        break;
      }
      copies.fBytes -= farthest->second.Bytes;
      if (std::shared_ptr<TLyPhotoCache> held = farthest->second.Cache.lock())
        dropping.emplace_back(std::move(held), farthest->second);
      copies.fRecords.erase(farthest);
    }
  }
  // Dropped outside the records' lock: a copy waits for the device's file-system lock, which a
  // transfer reading it holds.
  for (auto& [held, record] : dropping)
    if (held->ReleaseCopy() && record.Album == fAlbum) ReportCurrent(record.Index, {}, {});
  return room;
}

void TImageGalleryLoader::ReportCached(int32_t AIndex, TLyPhoto& APhoto) {
  if (APhoto.CacheError())
    ReportCurrent(AIndex, {}, ErrorMessageOf(APhoto.CacheError()));
  else
    ReportCurrent(AIndex, APhoto.GetFilename(), {});
}

void TImageGalleryLoader::ReportCurrent(int32_t AIndex, const std::string& AFilename,
                                        const std::string& AError) {
  fCurrentIndex = AIndex;
  fCurrentFilename = AFilename;
  // No file and no error: the copy was dropped.
  fCurrentItemError = AFilename.empty() && !AError.empty();
  fCurrentErrorMessage = fCurrentItemError ? AError : std::string();
  if (fOnImageLoad)
    platform::MainThread::Queue([event = fOnImageLoad, album = fAlbum, index = fCurrentIndex,
                                 file = fCurrentFilename, message = fCurrentErrorMessage,
                                 error = fCurrentItemError] { event(album, index, file, message, error); });
}

// --- TPhotoGalleryModel ---

TPhotoGalleryModel::TPhotoGalleryModel(QObject* AParent) : QAbstractListModel(AParent) {
  // Cost in KiB: some 64 MiB of thumbnails, a few screens' worth.
  fThumbnails.setMaxCost(64 * 1024);
  fDecoders.setMaxThreadCount(fDecoderCount);
}

int TPhotoGalleryModel::DecoderCount() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 2, 8);
}

TPhotoGalleryModel::~TPhotoGalleryModel() {
  {
    std::lock_guard lock(fRequestLock);
    fRequests.clear();
  }
  fDecoders.waitForDone();
  // The pool says that its tasks ended through locks of its own: what the decoders did last
  // (their request lock's release) comes before what goes here (that lock itself).
  LY_HAND_OVER_ACQUIRE(this);
}

void TPhotoGalleryModel::SetItems(std::vector<TItem> AItems) {
  beginResetModel();
  fSource = nullptr;
  fItems = std::move(AItems);
  fMade.assign(fItems.size(), true);
  endResetModel();
}

void TPhotoGalleryModel::SetItems(int ACount, TItemSource ASource) {
  beginResetModel();
  fSource = std::move(ASource);
  const std::size_t count = fSource ? static_cast<std::size_t>(std::max(0, ACount)) : 0;
  fItems.assign(count, TItem());
  fMade.assign(count, false);
  endResetModel();
}

const TPhotoGalleryModel::TItem& TPhotoGalleryModel::Item(int ARow) const {
  const std::size_t row = static_cast<std::size_t>(ARow);
  if (!fMade[row]) {
    fItems[row] = fSource(ARow);
    fMade[row] = true;
  }
  return fItems[row];
}

void TPhotoGalleryModel::SetItem(int ARow, TItem AItem) {
  if (ARow < 0 || ARow >= rowCount()) return;
  const std::size_t row = static_cast<std::size_t>(ARow);
  // A picture that decoded keeps its thumbnail when only a fallback comes to it (a HEIC photo's
  // conversion); otherwise the file may have been decoded before it was complete, or failed to
  // decode and has a fallback now.
  const QImage* decoded = fThumbnails.object(AItem.Picture);
  const bool keep = fMade[row] && fItems[row].Picture == AItem.Picture &&
                    fItems[row].Fallback != AItem.Fallback && decoded && !decoded->isNull();
  if (!keep) fThumbnails.remove(AItem.Picture);
  if (fPending.remove(AItem.Picture)) {
    std::lock_guard lock(fRequestLock);
    const auto waiting = std::find_if(fRequests.begin(), fRequests.end(), [&](const TRequest& ARequest) {
      return ARequest.Picture == AItem.Picture;
    });
    if (waiting != fRequests.end()) fRequests.erase(waiting);
  }
  fItems[row] = std::move(AItem);
  fMade[row] = true;
  const QModelIndex changed = index(ARow);
  emit dataChanged(changed, changed);
}

int TPhotoGalleryModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(fItems.size());
}

QVariant TPhotoGalleryModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= rowCount()) return {};
  const TItem& item = Item(AIndex.row());
  switch (ARole) {
    case Qt::DisplayRole:
      return item.Caption;
    // Device texts are shown as they are, never as markup.
    case Qt::ToolTipRole:
      return item.Hint.isEmpty()
                 ? QString()
                 : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(item.Hint.toHtmlEscaped());
    case ThumbnailRole:
      return Thumbnail(item);
    default:
      return {};
  }
}

QImage TPhotoGalleryModel::Thumbnail(const TItem& AItem) const {
  const QString& picture = AItem.Picture;
  if (picture.isEmpty()) return {};
  if (const QImage* cached = fThumbnails.object(picture)) return *cached;
  if (fPending.contains(picture)) return {};
  fPending.insert(picture);
  QString dropped;
  bool startDecoder = false;
  {
    std::lock_guard lock(fRequestLock);
    // The cells shown last are wanted first: decoders take the newest request.
    fRequests.push_back({picture, AItem.Fallback});
    if (fRequests.size() > kMaxWaiting) {
      dropped = std::move(fRequests.front().Picture);
      fRequests.pop_front();
    }
    if (fRunningDecoders < fDecoderCount) {
      ++fRunningDecoders;
      startDecoder = true;
    }
  }
  if (!dropped.isNull()) fPending.remove(dropped);
  if (startDecoder) {
    auto* self = const_cast<TPhotoGalleryModel*>(this);
    // The model waits for its decoders before it goes, so the queued hand-over always finds it.
    // The pool hands the task over under a lock of its own: marked through a fixed address,
    // as the task's captures cannot be read before it.
    static char handOver;
    std::function<void()> decode = [self] {
      LY_HAND_OVER_ACQUIRE(&handOver);
      self->DecodeRequests();
      LY_HAND_OVER_RELEASE(self);
    };
    LY_HAND_OVER_RELEASE(&handOver);
    fDecoders.start(std::move(decode));
  }
  return {};
}

void TPhotoGalleryModel::DecodeRequests() {
  const QSize bounds = fThumbnailSize;
  for (;;) {
    TRequest request;
    {
      std::lock_guard lock(fRequestLock);
      if (fRequests.empty()) {
        --fRunningDecoders;
        return;
      }
      request = std::move(fRequests.back());
      fRequests.pop_back();
    }
    // Decoded by the format its signature names, never by the file's name: device files
    // are not trusted to be named right.
    QImage image = LoadGraphicFromFile(request.Picture.toStdString(), bounds);
    if (image.isNull() && !request.Fallback.isEmpty())
      image = LoadGraphicFromFile(request.Fallback.toStdString(), bounds);
    // Through the main thread's queue, whose lock orders the thumbnail's making before its use
    // there; a call that comes after the model went finds it gone.
    platform::MainThread::Queue([this, alive = std::weak_ptr<int>(fAlive), picture = request.Picture, image] {
      if (alive.lock()) StoreThumbnail(picture, image);
    });
  }
}

void TPhotoGalleryModel::StoreThumbnail(const QString& APicture, const QImage& AImage) {
  if (!fPending.remove(APicture)) return;  // dropped meanwhile (SetItem)
  // A picture that cannot be decoded is remembered too, as a null image: the placeholder stays.
  const int cost = std::max<int>(1, static_cast<int>(AImage.sizeInBytes() / 1024));
  fThumbnails.insert(APicture, new QImage(AImage), cost);
  // The same picture may stand in many cells (the video and error pictures): the view repaints
  // what it shows, without going over every row.
  emit ThumbnailDecoded();
}

// --- TPhotoGalleryDelegate ---

QSize TPhotoGalleryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return CellSize();
}

void TPhotoGalleryDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                  const QModelIndex& AIndex) const {
  QStyleOptionViewItem option = AOption;
  initStyleOption(&option, AIndex);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  option.text.clear();
  option.icon = QIcon();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, APainter, widget);

  APainter->save();
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    // A tinted cell with a frame, so the picture stays visible under the selection.
    QColor tint = option.palette.color(QPalette::Active, QPalette::Highlight);
    APainter->setRenderHint(QPainter::Antialiasing);
    APainter->setPen(QPen(tint, 1));
    tint.setAlpha(60);
    APainter->setBrush(tint);
    APainter->drawRoundedRect(QRectF(option.rect).adjusted(2.5, 2.5, -2.5, -2.5), 4, 4);
  }
  const QRect cell = option.rect.adjusted(6, 6, -6, -4);
  const int captionHeight = option.fontMetrics.height() + 4;
  const QRect box(cell.left(), cell.top(), cell.width(), cell.height() - captionHeight);
  const QImage picture = AIndex.data(TPhotoGalleryModel::ThumbnailRole).value<QImage>();
  if (picture.isNull()) {
    PaintPlaceholder(APainter, box, option.palette);
  } else {
    const QSize size = picture.size().boundedTo(box.size()) == picture.size()
                           ? picture.size()
                           : picture.size().scaled(box.size(), Qt::KeepAspectRatio);
    const QRect target(box.left() + (box.width() - size.width()) / 2,
                       box.top() + (box.height() - size.height()) / 2, size.width(), size.height());
    APainter->setRenderHint(QPainter::SmoothPixmapTransform);
    APainter->drawImage(target, picture);
  }
  const QRect captionRect(cell.left(), box.bottom() + 3, cell.width(), captionHeight);
  const QString caption = option.fontMetrics.elidedText(AIndex.data(Qt::DisplayRole).toString(),
                                                        Qt::ElideRight, captionRect.width());
  APainter->setPen(option.palette.color(QPalette::Normal, QPalette::Text));
  APainter->drawText(captionRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, caption);
  APainter->restore();
}

void TPhotoGalleryDelegate::PaintPlaceholder(QPainter* APainter, const QRect& ABox,
                                             const QPalette& APalette) {
  // A frame with a landscape in it, in the theme's own shades.
  const int side = std::min(ABox.width(), ABox.height()) - 8;
  const QRect frame(ABox.center().x() - side / 2, ABox.center().y() - side * 3 / 8, side, side * 3 / 4);
  APainter->setRenderHint(QPainter::Antialiasing);
  APainter->setPen(QPen(APalette.color(QPalette::Active, QPalette::Mid), 1));
  APainter->setBrush(APalette.color(QPalette::Active, QPalette::AlternateBase));
  APainter->drawRoundedRect(frame, 4, 4);
  APainter->setPen(Qt::NoPen);
  APainter->setBrush(APalette.color(QPalette::Active, QPalette::Midlight));
  const int w = frame.width(), h = frame.height();
  QPolygon hills;
  hills << QPoint(frame.left() + w / 10, frame.bottom() - h / 8)
        << QPoint(frame.left() + w * 4 / 10, frame.top() + h * 4 / 10)
        << QPoint(frame.left() + w * 6 / 10, frame.top() + h * 6 / 10)
        << QPoint(frame.left() + w * 7 / 10, frame.top() + h / 2)
        << QPoint(frame.right() - w / 10, frame.bottom() - h / 8);
  APainter->drawPolygon(hills);
  APainter->drawEllipse(QPoint(frame.left() + w * 3 / 4, frame.top() + h / 4), w / 12, w / 12);
}

// --- TForm_PhotoAlbums ---

TForm_PhotoAlbums::TForm_PhotoAlbums(QWidget* AOwner)
    : TForm_PhotoAlbums(AOwner, nullptr, nullptr, nullptr) {}

TForm_PhotoAlbums::TForm_PhotoAlbums(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                                     std::shared_ptr<IOptionsPersist> AOptionsPersist,
                                     std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), nullptr) {
  fModel = new TPhotoGalleryModel(this);
  ImageListBox = new QListView(this);
  ImageListBox->setViewMode(QListView::IconMode);
  ImageListBox->setFlow(QListView::LeftToRight);
  ImageListBox->setWrapping(true);
  ImageListBox->setResizeMode(QListView::Adjust);
  ImageListBox->setMovement(QListView::Static);
  ImageListBox->setUniformItemSizes(true);
  ImageListBox->setGridSize(TPhotoGalleryDelegate::CellSize());
  ImageListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ImageListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ImageListBox->setItemDelegate(new TPhotoGalleryDelegate(ImageListBox));
  ImageListBox->setModel(fModel);
  connect(ImageListBox->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateActions(); });
  connect(ImageListBox, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& AIndex) { OpenItem(AIndex.row()); });
  connect(fModel, &TPhotoGalleryModel::ThumbnailDecoded, ImageListBox->viewport(),
          [this] { ImageListBox->viewport()->update(); });
  // The loader copies what is in view and a little around it: it is told where the view is.
  connect(ImageListBox->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { TellLoaderTheView(); });
  connect(ImageListBox->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          [this] { TellLoaderTheView(); });
  ImageListBox->viewport()->installEventFilter(this);

  Action_DownloadAlbum = new QAction(QStringLiteral("Download Album"), this);
  Action_DownloadImages = new QAction(QStringLiteral("Download Selected"), this);
  Action_Play = new QAction(QStringLiteral("Play"), this);
  connect(Action_DownloadImages, &QAction::triggered, this, [this] { DownloadSelected(); });
  connect(Action_DownloadAlbum, &QAction::triggered, this, [this] { DownloadAlbum(); });
  connect(Action_Play, &QAction::triggered, this, [this] { PlaySelected(); });

  Button_DownloadImages = NewActionButton(Action_DownloadImages);
  Button_DownloadAlbum = NewActionButton(Action_DownloadAlbum);
  Button_Play = NewActionButton(Action_Play);

  auto* footer = new QWidget(this);
  footer->setFixedHeight(40);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(8, 6, 8, 6);
  row->addWidget(Button_DownloadImages);
  row->addWidget(Button_DownloadAlbum);
  row->addStretch(1);
  row->addWidget(Button_Play);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ImageListBox, 1);
  layout->addWidget(footer);
  UpdateActions();
}

void TForm_PhotoAlbums::TellLoaderTheView() {
  if (!fImageLoader) return;
  const int count = fModel->rowCount();
  const QSize grid = TPhotoGalleryDelegate::CellSize();
  const QRect area = ImageListBox->viewport()->rect();
  const int columns = std::max(1, area.width() / std::max(1, grid.width()));
  const int lines = std::max(1, (area.height() + grid.height() - 1) / std::max(1, grid.height()) + 1);
  int first = 0;
  int last = std::max(columns * lines, TImageGalleryLoader::kFirstScreen) - 1;
  // Where the view shows the rows (laid out once shown); until then its first screen.
  const QModelIndex top = ImageListBox->isVisible()
                              ? ImageListBox->indexAt(QPoint(grid.width() / 2, grid.height() / 2))
                              : QModelIndex();
  if (top.isValid()) {
    const QRect cell = ImageListBox->visualRect(top);
    const QModelIndex above = ImageListBox->indexAt(QPoint(grid.width() / 2, 1));
    first = above.isValid() ? above.row() : top.row();
    // The first row of the line at the bottom edge, and that line's last cell.
    const QModelIndex bottom =
        ImageListBox->indexAt(QPoint(cell.center().x(), std::max(0, area.height() - 1)));
    last = bottom.isValid() ? bottom.row() + columns - 1 : count - 1;
  }
  fImageLoader->SetView(first, std::max(first, std::min(last, std::max(0, count - 1))));
}

bool TForm_PhotoAlbums::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == ImageListBox->viewport() &&
      (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::Show))
    QMetaObject::invokeMethod(
        this, [this] { TellLoaderTheView(); }, Qt::QueuedConnection);
  return TForm_ContentWithDeviceBase::eventFilter(AWatched, AEvent);
}

TForm_PhotoAlbums::~TForm_PhotoAlbums() {
  fMediaPlayer = nullptr;
  fAlive.reset();
  StopImageLoader();
}

TLyDevice* TForm_PhotoAlbums::GetDevice() {
  return fCurrentPhotoAlbumData ? fCurrentPhotoAlbumData->Device() : nullptr;
}

void TForm_PhotoAlbums::StopImageLoader() {
  ++fLoaderSerial;
  std::unique_ptr<TImageGalleryLoader> loader = std::move(fImageLoader);
  if (loader) loader->Stop();
}

void TForm_PhotoAlbums::SetCurrentPhotoAlbumData(TTreeViewItemLyPhotoAlbumData* AData) {
  TWaitCursor cursor;
  // The copy in progress ends first; what the old loader still reports is dropped.
  StopImageLoader();
  fCurrentPhotoAlbumData = AData;

  if (TLyPhotoAlbum* album = Album()) {
    // Each cell's item is made when the view first asks for it (what a large album's first
    // screen shows, not all of it); the loader's reports replace them as copies arrive.
    const QString video = QString::fromStdString(fVideoImageFilename);
    const QString error = QString::fromStdString(fErrorImageFilename);
    fModel->SetItems(album->Items().Count(), [album, video, error](int ARow) {
      TPhotoGalleryModel::TItem item;
      if (ARow >= album->Items().Count()) return item;
      TLyPhoto& photo = *album->Items()[static_cast<std::size_t>(ARow)]->Image();
      if (photo.GetImageType() == itVideo) {
        item.Picture = video;
        NameTexts(photo, item);
      } else if (std::exception_ptr cacheError = photo.CacheError()) {
        item.Picture = error;
        item.Hint = UnableToLoad(ErrorMessageOf(cacheError));
        item.Caption = QString::fromUtf8(kUntitled);
      } else if (photo.Cached() || photo.PreviewCached()) {
        // A HEIC photo is drawn from its own copy, with its JPEG copy (once made) to fall back on.
        const std::string preview = photo.GetPreviewFilename();
        if (LocalFileExists(preview)) {
          item.Picture = QString::fromStdString(preview);
          if (photo.Cached() && photo.PreviewCached())
            item.Fallback = QString::fromStdString(photo.GetFilename());
          NameTexts(photo, item);
        }
      }
      UntitledWhenBlank(item);
      return item;
    });
  } else {
    fModel->SetItems({});
  }

  if (TLyPhotoAlbum* album = Album()) {
    fImageLoader = std::make_unique<TImageGalleryLoader>(album, fDebugLog, fCopies, GetDevice());
    fImageLoader->fOnImageLoad = [this, alive = std::weak_ptr<int>(fAlive), serial = fLoaderSerial](
                                     TLyPhotoAlbum* AAlbum, int32_t AIndex, const std::string& AFilename,
                                     const std::string& AErrorMessage, bool AError) {
      if (alive.lock()) ImageLoaded(serial, AAlbum, AIndex, AFilename, AErrorMessage, AError);
    };
    TellLoaderTheView();
    fImageLoader->Start();
  }
  UpdateActions();
}

void TForm_PhotoAlbums::ImageLoaded(uint64_t ASerial, TLyPhotoAlbum* AAlbum, int32_t AIndex,
                                    const std::string& AFilename, const std::string& AErrorMessage,
                                    bool AError) {
  // A report of a loader that was stopped, or for an album no longer shown.
  TLyPhotoAlbum* album = Album();
  if (ASerial != fLoaderSerial || !album || AAlbum != album) return;
  if (AIndex < 0 || AIndex >= album->Items().Count() || AIndex >= fModel->rowCount()) return;
  TLyPhoto& photo = *album->Items()[static_cast<std::size_t>(AIndex)]->Image();
  TPhotoGalleryModel::TItem item;
  if (!AError && AFilename.empty()) {
    // The copy was dropped, far from the view: the placeholder until it is made again.
    NameTexts(photo, item);
    UntitledWhenBlank(item);
  } else if (AError) {
    item.Hint = UnableToLoad(AErrorMessage);
    item.Picture = QString::fromStdString(fErrorImageFilename);
    item.Caption = QString::fromUtf8(kUntitled);
  } else {
    NameTexts(photo, item);
    UntitledWhenBlank(item);
    if (photo.GetImageType() == itVideo) {
      item.Picture = QString::fromStdString(fVideoImageFilename);
    } else {
      // A HEIC photo is drawn from its own copy, reported first; the JPEG made from it next is
      // its fallback.
      const std::string preview = photo.PreviewCached() ? photo.GetPreviewFilename() : AFilename;
      item.Picture = QString::fromStdString(preview);
      if (preview != AFilename) item.Fallback = QString::fromStdString(AFilename);
    }
  }
  fModel->SetItem(AIndex, std::move(item));
  UpdateActions();
}

std::vector<int> TForm_PhotoAlbums::SelectedIndexes() const {
  std::vector<int> rows;
  for (const QModelIndex& index : ImageListBox->selectionModel()->selectedIndexes())
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

int TForm_PhotoAlbums::SingleSelectedIndex() const {
  int found = -1;
  for (const QItemSelectionRange& range : ImageListBox->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) {
      if (found >= 0 && row != found) return -1;
      found = row;
    }
  return found;
}

void TForm_PhotoAlbums::UpdateActions() {
  // Runs on every loader report: it never lists the whole selection.
  TLyPhotoAlbum* album = Album();
  Action_DownloadImages->setEnabled(fMediaTransferFactory && album &&
                                    ImageListBox->selectionModel()->hasSelection());
  Action_DownloadAlbum->setEnabled(fMediaTransferFactory && album && album->Items().Count() > 0);
  bool play = false;
  const int selected = SingleSelectedIndex();
  if (album && fMediaPlayer && selected >= 0 && selected < album->Items().Count()) {
    TLyPhoto& photo = *album->Items()[static_cast<std::size_t>(selected)]->Image();
    play = photo.Cached() && photo.GetImageType() == itVideo;
  }
  Action_Play->setEnabled(play);
}

void TForm_PhotoAlbums::DownloadSelected() {
  TLyPhotoAlbum* album = Album();
  if (!album || !fMediaTransferFactory) return;
  // Entries of their own that refer to the album's photos; the album's list stays untouched.
  TLyPhotoAlbumItemList items;
  for (int row : SelectedIndexes())
    if (row < album->Items().Count())
      items.Add(
          std::make_unique<TLyPhotoAlbumItem>(album, album->Items()[static_cast<std::size_t>(row)]->Image()));
  if (items.Count() > 0) DownloadImages(items);
}

void TForm_PhotoAlbums::DownloadAlbum() {
  TLyPhotoAlbum* album = Album();
  if (!album || !fMediaTransferFactory) return;
  TLyPhotoAlbumItemList items;
  for (TLyPhotoAlbumItem* entry : album->Items())
    items.Add(std::make_unique<TLyPhotoAlbumItem>(album, entry->Image()));
  if (items.Count() > 0) DownloadImages(items);
}

void TForm_PhotoAlbums::DownloadImages(TLyPhotoAlbumItemList& AItems) {
  TLyDevice* device = GetDevice();
  TLyTrackRefList tracks;
  // No folder for all kinds: the album's videos go to the photos folder with the pictures.
  RunCopyToPc(GetPicturesPath(), [this, device, &tracks, &AItems](const std::string& AFolder) {
    return fMediaTransferFactory->CreateTransferMediaToPcTask(device, fDebugLog, fOptionsPersist,
                                                              TMediaTypes{mtMovie, mtPhoto}, std::string(),
                                                              AFolder, &tracks, &AItems);
  });
}

void TForm_PhotoAlbums::OpenItem(int ARow) {
  TLyPhotoAlbum* album = Album();
  if (!album || ARow < 0 || ARow >= album->Items().Count()) return;
  // A clip plays here; a picture opens in the desktop's viewer from its local copy, once made.
  UpdateActions();
  if (Action_Play->isEnabled()) {
    PlaySelected();
    return;
  }
  TLyPhoto& photo = *album->Items()[static_cast<std::size_t>(ARow)]->Image();
  if (photo.GetImageType() == itVideo || !photo.Cached() || photo.CacheError()) return;
  const std::string local = photo.GetFilename();
  if (LocalFileExists(local)) OpenWithDesktopOrSay(local, fDebugLog);
}

void TForm_PhotoAlbums::PlaySelected() {
  UpdateActions();
  if (!Action_Play->isEnabled()) return;
  try {
    auto file = std::make_shared<TLyPlayablePhotoAlbumFile>(fMediaPlayer, GetDevice(), Album(),
                                                            SingleSelectedIndex());
    fMediaPlayer->PlayFile(file, true);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
  }
}
