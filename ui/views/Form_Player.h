#pragma once
// The player view: covers the content area while an item plays, shows its title, times and
// cover picture (or the video the engine draws into the view), and offers play, pause, scan,
// position, volume, previous and next; the controls fade when the mouse rests.

#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <utility>
#include <vector>

#include "media/ILyMediaPlayer.h"
#include "model/IMediaController.h"
#include "model/IMediaFileExtractors.h"
#include "ui/framework/FormContentBase.h"

class IVideoFrameSink;

class TForm_Player : public TForm_ContentWithDeviceBase, public ILyMediaPlayer {
  Q_OBJECT
 public:
  // Resolves the media controller, the artwork extractor and the log from the container.
  explicit TForm_Player(QWidget* AOwner);
  // Any service may be null: without a controller every control does nothing.
  TForm_Player(QWidget* AOwner, std::shared_ptr<IMediaController> AController,
               std::shared_ptr<IMediaFileArtworkExtractor> AArtworkExtractor,
               std::shared_ptr<IDebugLog> ADebugLog);
  ~TForm_Player() override;

  // ILyMediaPlayer
  bool IsPlayableFileType(const std::string& AExtension) override;
  void PlayFile(std::shared_ptr<ILyPlayableFile> AFile, bool AShowVideo) override;

  TLyDevice* GetDevice() override { return nullptr; }
  // Stops the controller and drops the current item.
  void ClearData() override;
  std::string CurrentFilename() const;
  ILyPlayableFile* PlayableFile() const { return fPlayableFile.get(); }

  // The handle the engines draw into; the view's own, registered with a frame sink.
  int32_t PlayerWindowHandle() const { return fWindowHandle; }
  // The last picture delivered, or a null image.
  QImage CurrentFrame() const;
  bool HasArtwork() const { return !fArtwork.isNull(); }
  bool ControlsShown() const;

  // Controls, in the order of the panel.
  QWidget* Panel_ClosePlayerHost;
  QToolButton* Image_ClosePlayer;
  QFrame* AdvSmoothPanel_PlayerControls = nullptr;
  QLabel* Label_TrackTitle;
  QLabel* Label_TrackTime;
  QToolButton* Image_Previous;
  QToolButton* Image_ScanBackward;
  QToolButton* Image_Play;
  QToolButton* Image_Pause;
  QToolButton* Image_ScanForward;
  QToolButton* Image_Next;
  QSlider* TrackBar_TrackPosition;
  QToolButton* Image_MinVolume;
  QSlider* TrackBar_Volume;
  QToolButton* Image_MaxVolume;
  QCheckBox* AdvOfficeCheckBox_ShowVideo;
  QLabel* Label_ShowVideo;
  QTimer* Timer_HidePlayerControls;
  QTimer* Timer_Update;

  // The steps behind the controls (also what tests drive).
  void PlayClick();
  void PauseClick();
  void ScanBackwardClick();
  void ScanForwardClick();
  void NextClick();
  void PreviousClick();
  void ShowVideoClick();
  void CloseClick();
  void UpdatePlayerUi();
  void HidePlayerControlsTimer();
  void PlayerMouseMove(const QPoint& APos);
  // Shows the close and control panels until the mouse rests away from them for a while.
  void ShowPlayerControls();
  // Whether the left button holds the position bar.
  bool PositionBarHeld() const { return TrackBar_TrackPosition->isSliderDown(); }

  static QString FormatTrackTime(int64_t APositionMs, int64_t ALengthMs);

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

 private:
  void HandleEndOfFile();
  void TryLoadArtwork(const std::string& AFilename);
  void Step(bool AForward);
  void SetPositionQuietly(int AValue);
  // The control panel's shading and text, from the palette in force.
  void StylePlayerControls();
  // The buttons' glyphs in the palette's button-text colour, and its disabled form.
  void ColourGlyphs();

  std::shared_ptr<IMediaController> fMediaController;
  std::shared_ptr<IMediaFileArtworkExtractor> fArtworkExtractor;
  // Each button with the style's glyph it shows.
  std::vector<std::pair<QToolButton*, QStyle::StandardPixmap>> fGlyphs;
  std::shared_ptr<ILyPlayableFile> fPlayableFile;
  QImage fArtwork;
  int fLastPlayerPosX = -1;
  int fLastPlayerPosY = -1;
  int32_t fWindowHandle = -1;
  std::shared_ptr<IVideoFrameSink> fFrameSink;
  bool fQuietPosition = false;
  // The item played to its end: the engine has rewound it, but the view keeps showing the length
  // reached until the next play or seek.
  bool fEndReached = false;
  // What the user last chose with "Show Video"; a clip's own request does not change it.
  bool fUserShowVideo = false;
};
