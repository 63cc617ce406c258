#pragma once
// The photo albums view: one album's photos and videos as a thumbnail gallery, filled in the
// background as each item's local copy becomes available; copies the selected items or the
// whole album to a folder and plays a video in the player view.

#include <QAbstractListModel>
#include <QAction>
#include <QCache>
#include <QImage>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "media/ILyMediaPlayer.h"
#include "model/LyDeviceTreeViewData.h"
#include "model/LyPhotoDatabase.h"
#include "ui/framework/FormContentBase.h"

// The local copies the gallery has made, over every album it showed: at most a bounded number of
// files and bytes, so a large library never fills the temporary folder. One record per copy, kept
// by its caching state (which every photo of the same file shares), so a photo shown by two
// albums is one copy. Used by one loader at a time; a record whose photo is gone is forgotten.
class TGalleryCopies {
 public:
  struct TBound {
    std::size_t Copies = 1024;
    uint64_t Bytes = uint64_t(1) << 30;
  };
  TGalleryCopies();
  explicit TGalleryCopies(TBound ABound);

  const TBound& Bound() const { return fBound; }
  // The copies and bytes held now.
  std::size_t Count() const;
  uint64_t Bytes() const;

 private:
  friend class TImageGalleryLoader;
  struct TRecord {
    std::weak_ptr<TLyPhotoCache> Cache;
    TLyPhotoAlbum* Album = nullptr;  // where it was last wanted (never dereferenced)
    int32_t Index = 0;
    uint64_t Bytes = 0;
    uint64_t Touched = 0;  // when it was last wanted, for copies of other albums
  };
  TBound fBound;
  mutable std::mutex fLock;
  // The device the records belong to: copies of another device's photos are left to their
  // photos (deleted with them), never dropped from here.
  const void* fDevice = nullptr;
  std::unordered_map<const TLyPhotoCache*, TRecord> fRecords;
  uint64_t fBytes = 0;
  uint64_t fClock = 0;
};

// Caches the entries of one album that the gallery shows or is about to show: the rows in view
// first, then a few screens ahead and one behind, each part in album order, skipping entries
// whose caching has ended already; then waits for the view to move. Each copy is counted in the
// gallery's copies; past their bound the copies farthest from the view are dropped (and reported
// with no file), and the loader caches no further ahead while only what the view wants is left.
// A HEIC photo is reported twice: when its own copy, which its cell is drawn from, is made, and
// when its JPEG is; the copies of a run of entries come before their conversions. Reports are
// queued onto the main thread, so the loader never waits for it; each names its album.
class TImageGalleryLoader {
 public:
  // Runs on the main thread: the album, the entry index, the local file (empty on failure, and
  // when the copy was dropped), the error text and whether caching failed.
  using TImageLoadEvent =
      std::function<void(TLyPhotoAlbum* AAlbum, int32_t AIndex, const std::string& AFilename,
                         const std::string& AErrorMessage, bool AError)>;

  // Screens cached ahead of the view and behind it.
  static constexpr int kScreensAhead = 3;
  static constexpr int kScreensBehind = 1;
  // Rows taken as the view until the gallery tells.
  static constexpr int kFirstScreen = 64;

  // Not started yet; nothing is owned. ACopies: the gallery's copies (a bound of its own when
  // null). ADevice: whose photos the album shows.
  TImageGalleryLoader(TLyPhotoAlbum* AAlbum, std::shared_ptr<IDebugLog> ADebugLog,
                      std::shared_ptr<TGalleryCopies> ACopies = nullptr, const void* ADevice = nullptr);
  // Stops and waits (Stop).
  ~TImageGalleryLoader();
  TImageGalleryLoader(const TImageGalleryLoader&) = delete;
  TImageGalleryLoader& operator=(const TImageGalleryLoader&) = delete;

  void Start();
  // Asks the thread to stop before its next entry and waits for the entry being cached; the
  // main thread keeps running queued calls meanwhile.
  void Stop();
  // The rows in view (inclusive); any thread. The loader goes on from there.
  void SetView(int32_t AFirst, int32_t ALast);
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }
  // True once the thread has stopped; its reports are queued by then.
  bool Finished() const { return fFinished.load(std::memory_order_acquire); }
  // True while the thread has done all the view asks for (or has stopped); its reports are
  // queued by then.
  bool Idle() const;
  TLyPhotoAlbum* Album() const { return fAlbum; }
  const std::shared_ptr<TGalleryCopies>& Copies() const { return fCopies; }

  // Set before Start.
  TImageLoadEvent fOnImageLoad;

 private:
  struct TView {
    int32_t First = 0;
    int32_t Last = kFirstScreen - 1;
  };
  void Execute();
  // Caches what the view wants; false when the view moved (or a stop came) meanwhile.
  bool CacheView(const TView& AView, uint64_t AGeneration);
  bool ViewMoved(uint64_t AGeneration) const;
  // Counts the photo's copies once cached, then drops copies far from the view while over the
  // bound. False when the bound is reached with nothing left to drop but what the view wants.
  bool Account(int32_t AIndex, TLyPhoto& APhoto, int32_t AWantedFirst, int32_t AWantedLast);
  // Drops the copies farthest from the rows wanted until the copies are within their bound (with
  // room for one more when asked); false when only what the view wants is left.
  bool MakeRoom(int32_t AWantedFirst, int32_t AWantedLast, bool AForOneMore);
  // Marks the photo's copy as wanted by this album's row, when the gallery made it.
  void Touch(int32_t AIndex, TLyPhoto& APhoto);
  // Queues the report of entry AIndex: its file, or with none the error AError.
  void ReportCurrent(int32_t AIndex, const std::string& AFilename, const std::string& AError);
  // The report of a photo whose caching was attempted.
  void ReportCached(int32_t AIndex, TLyPhoto& APhoto);

  TLyPhotoAlbum* fAlbum;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::shared_ptr<TGalleryCopies> fCopies;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  mutable std::mutex fViewLock;
  std::condition_variable fViewChanged;
  TView fView;
  uint64_t fGeneration = 1;  // bumped by every view change
  uint64_t fDone = 0;        // the generation whose work is done
  std::thread fThread;
  // The entry being reported (worker only).
  int32_t fCurrentIndex = -1;
  bool fCurrentItemError = false;
  std::string fCurrentErrorMessage;
  std::string fCurrentFilename;
};

// Gallery item i stands for album entry i: its picture file (empty: none yet), hint and caption.
// Pictures are decoded when a cell first asks for them, on worker threads (the newest request
// first), scaled while read, and kept in a bounded cache; until then the cell shows the
// placeholder.
class TPhotoGalleryModel : public QAbstractListModel {
  Q_OBJECT
 public:
  struct TItem {
    QString Picture;
    QString Hint;
    QString Caption;
    // Decoded instead when Picture does not decode (a HEIC photo's JPEG copy beside its own).
    QString Fallback;
  };
  // The thumbnail of the item, a null image when it has no picture or it cannot be decoded.
  static constexpr int ThumbnailRole = Qt::UserRole + 1;

  explicit TPhotoGalleryModel(QObject* AParent);
  // Waits for the decoding in progress; requests not started yet are dropped.
  ~TPhotoGalleryModel() override;
  // Makes the item of a row when it is first asked for.
  using TItemSource = std::function<TItem(int ARow)>;

  // All items at once (one reset).
  void SetItems(std::vector<TItem> AItems);
  // ACount items (one reset), each made by ASource when first asked for: showing a large album
  // then costs what is on the screen.
  void SetItems(int ACount, TItemSource ASource);
  void SetItem(int ARow, TItem AItem);
  const TItem& Item(int ARow) const;
  // Pictures asked for and not decoded yet.
  int PendingThumbnails() const { return static_cast<int>(fPending.size()); }

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole) const override;

 signals:
  // A picture was decoded; the cells that show it want a repaint.
  void ThumbnailDecoded();

 private:
  QImage Thumbnail(const TItem& AItem) const;
  void StoreThumbnail(const QString& APicture, const QImage& AImage);
  // A decoder's run (on a pool thread): the newest request first, until none is left.
  void DecodeRequests();

  // Decoders at work at most, and requests waiting at most: a few screens' worth. A scroll
  // through a large album asks for far more pictures than can be decoded meanwhile; the oldest
  // requests, long off the screen, are dropped (and asked for again if their cells come back).
  // The decoders: one per core, less the main thread's, within bounds.
  static int DecoderCount();
  static constexpr std::size_t kMaxWaiting = 256;

  mutable std::vector<TItem> fItems;
  mutable std::vector<bool> fMade;  // per row: its item is there (else ask fSource)
  TItemSource fSource;
  QSize fThumbnailSize{120, 96};
  mutable QCache<QString, QImage> fThumbnails;
  mutable QSet<QString> fPending;  // asked for, not stored yet (main thread only)
  mutable std::mutex fRequestLock;
  struct TRequest {
    QString Picture;
    QString Fallback;
  };
  mutable std::deque<TRequest> fRequests;  // waiting for a decoder, newest last
  mutable int fRunningDecoders = 0;
  const int fDecoderCount = DecoderCount();
  mutable QThreadPool fDecoders;
  // Gone with the model: a decoded thumbnail queued meanwhile is dropped.
  std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};

// Paints a gallery cell: the thumbnail (or the placeholder) above the caption.
class TPhotoGalleryDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static QSize CellSize() { return {136, 128}; }
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;
  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;

 private:
  static void PaintPlaceholder(QPainter* APainter, const QRect& ABox, const QPalette& APalette);
};

class TForm_PhotoAlbums : public TForm_ContentWithDeviceBase {
  Q_OBJECT
 public:
  explicit TForm_PhotoAlbums(QWidget* AOwner);
  TForm_PhotoAlbums(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                    std::shared_ptr<IOptionsPersist> AOptionsPersist,
                    std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory);
  ~TForm_PhotoAlbums() override;

  // Shows the album of the payload, or nothing with null.
  void SetCurrentPhotoAlbumData(TTreeViewItemLyPhotoAlbumData* AData);
  TTreeViewItemLyPhotoAlbumData* CurrentPhotoAlbumData() const { return fCurrentPhotoAlbumData; }
  TLyDevice* GetDevice() override;
  void ClearData() override { SetCurrentPhotoAlbumData(nullptr); }

  // Set by the main window; the player is not owned.
  ILyMediaPlayer* fMediaPlayer = nullptr;
  std::string fErrorImageFilename;
  std::string fVideoImageFilename;

  QListView* ImageListBox;
  TPhotoGalleryModel* Model() const { return fModel; }
  QAction* Action_DownloadImages;
  QAction* Action_DownloadAlbum;
  QAction* Action_Play;
  QPushButton* Button_DownloadImages;
  QPushButton* Button_DownloadAlbum;
  QPushButton* Button_Play;

  // The loader of the shown album, or null.
  TImageGalleryLoader* ImageLoader() const { return fImageLoader.get(); }
  // The selected gallery items, in gallery order.
  std::vector<int> SelectedIndexes() const;
  // The selected gallery item when exactly one is selected, else -1; found without listing the
  // whole selection.
  int SingleSelectedIndex() const;
  void UpdateActions();
  void DownloadSelected();
  void DownloadAlbum();
  void PlaySelected();
  // A double click: plays the clip of row ARow, or opens its picture with the desktop's viewer.
  void OpenItem(int ARow);

  static constexpr char kUntitled[] = "Untitled";
  static constexpr char kUnableToLoadImage[] = "Unable to load image: %s";

 private:
  // Copies the given entries to a folder the user picks.
  void DownloadImages(TLyPhotoAlbumItemList& AItems);
  void ImageLoaded(uint64_t ASerial, TLyPhotoAlbum* AAlbum, int32_t AIndex, const std::string& AFilename,
                   const std::string& AErrorMessage, bool AError);
  // Stops the running loader and waits for it; its reports still queued are dropped.
  void StopImageLoader();
  // Tells the loader which rows are in view.
  void TellLoaderTheView();
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  TLyPhotoAlbum* Album() const {
    return fCurrentPhotoAlbumData ? fCurrentPhotoAlbumData->PhotoAlbum() : nullptr;
  }

  TTreeViewItemLyPhotoAlbumData* fCurrentPhotoAlbumData = nullptr;
  std::unique_ptr<TImageGalleryLoader> fImageLoader;
  // The copies the gallery made, over the albums it showed, within their bound.
  std::shared_ptr<TGalleryCopies> fCopies = std::make_shared<TGalleryCopies>();
  // Which loader's reports are wanted: bumped whenever the shown album changes.
  uint64_t fLoaderSerial = 0;
  // Expires with the view, so reports queued before its end are dropped.
  std::shared_ptr<int> fAlive = std::make_shared<int>(0);
  TPhotoGalleryModel* fModel;
};
