#pragma once
// The pictures the forms share: the main image list (sort arrows of the report lists) and the
// pictures of the device tree's node kinds and device models. Listed once at start-up, before the
// main window, and reachable from every form while it exists; each picture is drawn the first
// time it is asked for.

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <vector>

class TDataModule_Shared : public QObject {
  Q_OBJECT
 public:
  // Number of pictures of the device tree's image list at start.
  static constexpr int kMediaTypeImageCount = 33;

  explicit TDataModule_Shared(QObject* AOwner = nullptr);
  ~TDataModule_Shared() override;

  // Image 0: ascending sort arrow; image 1: descending sort arrow.
  const std::vector<QIcon>& ImageList_Main() const { return fImageListMain; }
  QIcon MainImage(int AIndex) const;
  // The tree's pictures by index (index 3 is unused and empty).
  const std::vector<QIcon>& ImageList_MediaTypes() const { return fImageListMediaTypes; }

  // The module made last, or null while none exists.
  static TDataModule_Shared* Instance();

  // The product's picture, ASide pixels square: a disc with a note. The header, the splash and
  // the about window all show this one.
  static QPixmap ProductLogo(int ASide);

 private:
  std::vector<QIcon> fImageListMain;
  std::vector<QIcon> fImageListMediaTypes;
};
