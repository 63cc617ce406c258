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
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/ILyMediaPlayer.h"
#include "model/LyDeviceTreeViewData.h"
#include "model/LyPhotoDatabase.h"
#include "ui/framework/FormContentBase.h"

// Caches the entries of one album, one at a time and in order, skipping those whose caching has
// ended or whose local copy exists already (the gallery shows them when it is filled), and
// reports each one. A HEIC photo is reported twice: when its own copy, which its cell is drawn
// from, is made, and when its JPEG is; the copies of a run of entries come before their
// conversions. Reports are queued onto the main thread, so the loader never waits for it; each
// names the album it belongs to.
class TImageGalleryLoader {
 public:
  // Runs on the main thread: the album, the entry index, the local file (empty on failure), the
  // error text and whether caching failed.
  using TImageLoadEvent =
      std::function<void(TLyPhotoAlbum* AAlbum, int32_t AIndex, const std::string& AFilename,
                         const std::string& AErrorMessage, bool AError)>;

  // Not started yet; nothing is owned.
  TImageGalleryLoader(TLyPhotoAlbum* AAlbum, std::shared_ptr<IDebugLog> ADebugLog);
  // Stops and waits (Stop).
  ~TImageGalleryLoader();
  TImageGalleryLoader(const TImageGalleryLoader&) = delete;
  TImageGalleryLoader& operator=(const TImageGalleryLoader&) = delete;

  void Start();
  // Asks the thread to stop before its next entry and waits for the entry being cached; the
  // main thread keeps running queued calls meanwhile.
  void Stop();
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }
  // True once the thread has gone through the album or stopped; its reports are queued by then.
  bool Finished() const { return fFinished.load(std::memory_order_acquire); }
  TLyPhotoAlbum* Album() const { return fAlbum; }

  // Set before Start.
  TImageLoadEvent fOnImageLoad;

 private:
  void Execute();
  // Queues the report of entry AIndex: its file, or with none the error AError.
  void ReportCurrent(int32_t AIndex, const std::string& AFilename, const std::string& AError);
  // The report of a photo whose caching was attempted.
  void ReportCached(int32_t AIndex, TLyPhoto& APhoto);

  TLyPhotoAlbum* fAlbum;
  std::shared_ptr<IDebugLog> fDebugLog;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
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
  TLyPhotoAlbum* Album() const {
    return fCurrentPhotoAlbumData ? fCurrentPhotoAlbumData->PhotoAlbum() : nullptr;
  }

  TTreeViewItemLyPhotoAlbumData* fCurrentPhotoAlbumData = nullptr;
  std::unique_ptr<TImageGalleryLoader> fImageLoader;
  // Which loader's reports are wanted: bumped whenever the shown album changes.
  uint64_t fLoaderSerial = 0;
  // Expires with the view, so reports queued before its end are dropped.
  std::shared_ptr<int> fAlive = std::make_shared<int>(0);
  TPhotoGalleryModel* fModel;
};
