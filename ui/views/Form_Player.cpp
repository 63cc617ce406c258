/*
 * Plays media files in a view with floating controls over a black picture pane. The engine's
 * pictures come in on its own thread through a frame sink keyed by a numeric window handle; the
 * sink keeps the last frame and posts a repaint that the main thread routes through the map of
 * live views, so a view that is gone is simply not found. PlayFile loads an item, resets volume
 * and position, and starts a half-second timer that refreshes the slider and time label from the
 * controller. The control panels show on mouse movement and hide on a repeating timer once the
 * cursor is off them. Glyphs and panel shading come from the palette and are redone on palette or
 * style changes.
 */
#include "ui/views/Form_Player.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "media/VideoFrameSink.h"
#include "platform/Abort.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/UiServices.h"

namespace {

// Fixed size of the controls panel, used both for its size and for centring it in resizeEvent.
constexpr int kPanelWidth = 425;
constexpr int kPanelHeight = 177;

// Handles of the views' own; the engines know them only as numbers.
std::atomic<int32_t> gNextHandle{0x4C590000};

// The style's glyph, its shape only, filled with AColour.
QPixmap TintedGlyph(const QIcon& AGlyph, const QSize& ASize, const QColor& AColour) {
  // Premultiplied ARGB is the format QPainter composes into directly; SourceIn then keeps each
  // pixel's alpha and replaces its colour with AColour.
  QImage image = AGlyph.pixmap(ASize).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), AColour);
  painter.end();
  return QPixmap::fromImage(image);
}

// The muted glyph: the speaker filled with AColour as the others, and beside it a disc with a cross
// cut through it, so that it tells itself apart from the loud glyph in every theme. The style
// draws that badge in red; a tint of one colour lost it. Where the style has red pixels, the badge
// takes their place; otherwise it goes on the right half. Enabled, the disc is red with a white
// cross, which reads on a light panel as on a dark one; disabled, the disc takes AColour and the
// cross is left open.
QPixmap MutedGlyph(const QIcon& AGlyph, const QSize& ASize, const QColor& AColour, bool AEnabled) {
  // Plain (not premultiplied) ARGB so pixelColor gives the real red, green and blue that the test
  // below compares.
  const QImage style = AGlyph.pixmap(ASize).toImage().convertToFormat(QImage::Format_ARGB32);
  QRect badge;
  for (int y = 0; y < style.height(); ++y)
    for (int x = 0; x < style.width(); ++x) {
      const QColor pixel = style.pixelColor(x, y);
      // A pixel counts as badge red when it is more than half opaque and its red exceeds both
      // green and blue by over 60; the badge is the bounding box of every such pixel.
      if (pixel.alpha() > 128 && pixel.red() > pixel.green() + 60 && pixel.red() > pixel.blue() + 60)
        badge |= QRect(x, y, 1, 1);
    }
  // Fewer than five pixels either way is too small for a disc and cross. For a 16x16 glyph the
  // fallback side is max(5, min(8, 16) - 1) = 7, giving QRect(9, 4, 7, 7): flush right, centred
  // vertically.
  if (badge.width() < 5 || badge.height() < 5) {
    const int side = std::max(5, std::min(style.width() / 2, style.height()) - 1);
    badge = QRect(style.width() - side, (style.height() - side) / 2, side, side);
  }
  const int side = std::min(badge.width(), badge.height());
  // Centred on the badge. For QRect(9, 4, 7, 7), center() is (12, 7), so the disc starts at 12.5 -
  // 3.5 = 9 and 7.5 - 3.5 = 4, covering the badge exactly.
  const QRectF disc(badge.center().x() + 0.5 - side / 2.0, badge.center().y() + 0.5 - side / 2.0, side, side);

  QImage image =
      TintedGlyph(AGlyph, ASize, AColour).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  // Clears the badge plus one pixel around it, so neither the tinted remains of the style's badge
  // nor its antialiased edge shows under the new disc.
  painter.fillRect(badge.adjusted(-1, -1, 1, 1), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(AEnabled ? QColor(0xd0, 0x1c, 0x1c) : AColour);
  painter.drawEllipse(disc);
  // With side 7 the cross is inset 2.1 from each edge, and the pen is max(1.2, 7 / 6) = 1.2 wide,
  // so small glyphs keep a visible stroke.
  const double inset = side * 0.3;
  const QRectF cross = disc.adjusted(inset, inset, -inset, -inset);
  if (AEnabled)
    painter.setPen(QPen(Qt::white, std::max(1.2, side / 6.0), Qt::SolidLine, Qt::RoundCap));
  else {
    // In Clear mode the pen's colour is irrelevant: the strokes erase the disc, leaving a
    // transparent cross.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(QPen(Qt::black, std::max(1.2, side / 6.0), Qt::SolidLine, Qt::RoundCap));
  }
  painter.drawLine(cross.topLeft(), cross.bottomRight());
  painter.drawLine(cross.topRight(), cross.bottomLeft());
  painter.end();
  return QPixmap::fromImage(image);
}

// The player views that exist, by their window handle. Used on the main thread only: the player's
// thread names a view by its handle, and the main thread finds it here, or not once it is gone.
std::unordered_map<int32_t, TForm_Player*>& LiveViews() {
  // A function-local static, built on first use, so the map exists before any view registers.
  static std::unordered_map<int32_t, TForm_Player*> views;
  return views;
}

}  // namespace

// Takes the player's pictures on its thread: copies, keeps the last and asks the view to repaint.
class TPlayerFrameSink final : public IVideoFrameSink {
 public:
  explicit TPlayerFrameSink(int32_t AWindowHandle) : fWindowHandle(AWindowHandle) {}

  void PresentVideoFrame(const TVideoFrame& AFrame) override {
    // A frame with no pixels or no area is dropped and the last good frame stays.
    if (!AFrame.Pixels || AFrame.Width <= 0 || AFrame.Height <= 0) return;
    // A QImage over foreign memory does not copy it; copy() takes the pixels now, before the
    // engine reuses its buffer.
    QImage copy =
        QImage(AFrame.Pixels, AFrame.Width, AFrame.Height, AFrame.Stride, QImage::Format_ARGB32).copy();
    {
      // Only the swap is locked; the copy above is done outside so the paint thread waits as
      // little as possible.
      std::lock_guard lock(fSync);
      fFrame = std::move(copy);
    }
    // Only the number goes into the lambda, never the view pointer, since the view may be
    // destroyed before the queued call runs.
    const int32_t handle = fWindowHandle;
    // Queued onto qApp, which lives on the main thread, so LiveViews is read and update() called
    // there only.
    QMetaObject::invokeMethod(
        qApp,
        [handle] {
          const auto view = LiveViews().find(handle);
          if (view != LiveViews().end()) view->second->update();
        },
        Qt::QueuedConnection);
  }
  // Returns a copy taken under the lock; QImage shares its data, so this is cheap and stays valid
  // after the next frame replaces fFrame.
  QImage Frame() const {
    std::lock_guard lock(fSync);
    return fFrame;
  }
  // Drops the kept frame so paintEvent falls back to artwork or the placeholder until the engine
  // sends a new one.
  void Forget() {
    std::lock_guard lock(fSync);
    fFrame = QImage();
  }

 private:
  const int32_t fWindowHandle;
  mutable std::mutex fSync;
  QImage fFrame;
};

// Takes the controller, artwork extractor and debug log from the UI service container and hands
// them to the full constructor.
TForm_Player::TForm_Player(QWidget* AOwner)
    : TForm_Player(AOwner, GetUiServiceContainer().Resolve<IMediaController>(),
                   GetUiServiceContainer().Resolve<IMediaFileArtworkExtractor>(),
                   GetUiServiceContainer().Resolve<IDebugLog>()) {}

TForm_Player::TForm_Player(QWidget* AOwner, std::shared_ptr<IMediaController> AController,
                           std::shared_ptr<IMediaFileArtworkExtractor> AArtworkExtractor,
                           std::shared_ptr<IDebugLog> ADebugLog)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), nullptr, nullptr, nullptr),
      fMediaController(std::move(AController)),
      fArtworkExtractor(std::move(AArtworkExtractor)) {
  setMouseTracking(true);
  setAutoFillBackground(false);
  // Every button made here is recorded in fGlyphs with its standard pixmap, so ColourGlyphs can
  // redraw it later, and is filtered so mouse moves over it reach PlayerMouseMove.
  auto button = [this](QWidget* AParent, QStyle::StandardPixmap APixmap, const char* AName) {
    auto* result = new QToolButton(AParent);
    result->setAccessibleName(QString::fromLatin1(AName));  // a picture alone says nothing to a screen reader
    fGlyphs.emplace_back(result, APixmap);
    result->setIconSize(QSize(32, 32));
    result->setAutoRaise(true);
    result->setFocusPolicy(Qt::NoFocus);
    result->setMouseTracking(true);
    result->installEventFilter(this);
    return result;
  };

  Panel_ClosePlayerHost = new QWidget(this);
  Panel_ClosePlayerHost->setFixedSize(36, 36);
  Panel_ClosePlayerHost->setMouseTracking(true);
  Image_ClosePlayer = button(Panel_ClosePlayerHost, QStyle::SP_TitleBarCloseButton, "Close");
  Image_ClosePlayer->setIconSize(QSize(24, 24));
  Image_ClosePlayer->setGeometry(0, 0, 36, 36);

  AdvSmoothPanel_PlayerControls = new QFrame(this);
  AdvSmoothPanel_PlayerControls->setObjectName(QStringLiteral("PlayerControls"));
  AdvSmoothPanel_PlayerControls->setFixedSize(kPanelWidth, kPanelHeight);
  AdvSmoothPanel_PlayerControls->setMouseTracking(true);
  AdvSmoothPanel_PlayerControls->installEventFilter(this);
  StylePlayerControls();
  Label_TrackTitle = new QLabel(AdvSmoothPanel_PlayerControls);
  QFont bold = Label_TrackTitle->font();
  bold.setBold(true);
  Label_TrackTitle->setFont(bold);
  Label_TrackTitle->setAlignment(Qt::AlignCenter);
  Label_TrackTime = new QLabel(AdvSmoothPanel_PlayerControls);
  Label_TrackTime->setAlignment(Qt::AlignCenter);
  Image_Previous = button(AdvSmoothPanel_PlayerControls, QStyle::SP_MediaSkipBackward, "Previous");
  Image_ScanBackward = button(AdvSmoothPanel_PlayerControls, QStyle::SP_MediaSeekBackward, "Scan Backward");
  Image_Play = button(AdvSmoothPanel_PlayerControls, QStyle::SP_MediaPlay, "Play");
  Image_Pause = button(AdvSmoothPanel_PlayerControls, QStyle::SP_MediaPause, "Pause");
  Image_ScanForward = button(AdvSmoothPanel_PlayerControls, QStyle::SP_MediaSeekForward, "Scan Forward");
  Image_Next = button(AdvSmoothPanel_PlayerControls, QStyle::SP_MediaSkipForward, "Next");
  TrackBar_TrackPosition = new QSlider(Qt::Horizontal, AdvSmoothPanel_PlayerControls);
  TrackBar_TrackPosition->setTickPosition(QSlider::NoTicks);
  // An empty range until PlayFile sets the track length; the step of 250 matches the scan buttons.
  TrackBar_TrackPosition->setRange(0, 0);
  TrackBar_TrackPosition->setSingleStep(250);
  TrackBar_TrackPosition->setAccessibleName(QStringLiteral("Position"));
  Image_MinVolume = button(AdvSmoothPanel_PlayerControls, QStyle::SP_MediaVolumeMuted, "Minimum Volume");
  Image_MinVolume->setIconSize(QSize(16, 16));
  TrackBar_Volume = new QSlider(Qt::Horizontal, AdvSmoothPanel_PlayerControls);
  TrackBar_Volume->setRange(0, 100);
  TrackBar_Volume->setValue(50);
  TrackBar_Volume->setAccessibleName(QStringLiteral("Volume"));
  Image_MaxVolume = button(AdvSmoothPanel_PlayerControls, QStyle::SP_MediaVolume, "Maximum Volume");
  Image_MaxVolume->setIconSize(QSize(16, 16));
  AdvOfficeCheckBox_ShowVideo = new QCheckBox(AdvSmoothPanel_PlayerControls);
  Label_ShowVideo = new QLabel(QStringLiteral("Show Video"), AdvSmoothPanel_PlayerControls);
  Label_ShowVideo->installEventFilter(this);
  Label_ShowVideo->setBuddy(AdvOfficeCheckBox_ShowVideo);
  // Playback starts as soon as a file is given, so Pause is the button shown and Play is hidden
  // until a pause or the end.
  Image_Play->setVisible(false);
  ColourGlyphs();

  auto* panel = new QVBoxLayout(AdvSmoothPanel_PlayerControls);
  panel->setContentsMargins(14, 10, 14, 8);
  panel->setSpacing(4);
  panel->addWidget(Label_TrackTitle);
  panel->addWidget(Label_TrackTime);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QToolButton* b :
       {Image_Previous, Image_ScanBackward, Image_Play, Image_Pause, Image_ScanForward, Image_Next})
    buttons->addWidget(b);
  buttons->addStretch(1);
  panel->addLayout(buttons);
  panel->addWidget(TrackBar_TrackPosition);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(AdvOfficeCheckBox_ShowVideo);
  bottom->addWidget(Label_ShowVideo);
  bottom->addStretch(1);
  bottom->addWidget(Image_MinVolume);
  TrackBar_Volume->setFixedWidth(140);
  bottom->addWidget(TrackBar_Volume);
  bottom->addWidget(Image_MaxVolume);
  panel->addLayout(bottom);

  Timer_HidePlayerControls = new QTimer(this);
  // Repeating, but HidePlayerControlsTimer stops it on each tick and only ShowPlayerControls
  // starts it again.
  Timer_HidePlayerControls->setInterval(3000);
  Timer_HidePlayerControls->setSingleShot(false);
  Timer_Update = new QTimer(this);
  Timer_Update->setInterval(500);

  connect(Image_Play, &QToolButton::clicked, this, [this] { PlayClick(); });
  connect(Image_Pause, &QToolButton::clicked, this, [this] { PauseClick(); });
  connect(Image_ScanBackward, &QToolButton::clicked, this, [this] { ScanBackwardClick(); });
  connect(Image_ScanForward, &QToolButton::clicked, this, [this] { ScanForwardClick(); });
  connect(Image_Next, &QToolButton::clicked, this, [this] { NextClick(); });
  connect(Image_Previous, &QToolButton::clicked, this, [this] { PreviousClick(); });
  connect(Image_ClosePlayer, &QToolButton::clicked, this, [this] { CloseClick(); });
  connect(Image_MinVolume, &QToolButton::clicked, this,
          [this] { TrackBar_Volume->setValue(TrackBar_Volume->minimum()); });
  connect(Image_MaxVolume, &QToolButton::clicked, this,
          [this] { TrackBar_Volume->setValue(TrackBar_Volume->maximum()); });
  connect(AdvOfficeCheckBox_ShowVideo, &QCheckBox::clicked, this, [this] { ShowVideoClick(); });
  connect(TrackBar_TrackPosition, &QSlider::valueChanged, this, [this](int AValue) {
    // Set while code moves the slider, so only the user's drags and the scan buttons seek the
    // controller.
    if (fQuietPosition) return;
    fEndReached = false;
    if (fMediaController) fMediaController->SetPosition(AValue);
  });
  connect(TrackBar_Volume, &QSlider::valueChanged, this, [this](int AValue) {
    if (fMediaController) fMediaController->SetVolume(AValue);
  });
  connect(Timer_Update, &QTimer::timeout, this, [this] {
    // For a repeating timer isActive() is true inside its own timeout; restarting after the update
    // makes the next half second count from when the update finished, and a timer stopped during
    // the update stays stopped.
    const bool enabled = Timer_Update->isActive();
    Timer_Update->stop();
    UpdatePlayerUi();
    if (enabled) Timer_Update->start();
  });
  connect(Timer_HidePlayerControls, &QTimer::timeout, this, [this] { HidePlayerControlsTimer(); });

  // The engines draw into a handle of the view's own, backed by a frame sink.
  fWindowHandle = gNextHandle++;
  // Registered before the sink exists, so a repaint posted by the sink always finds this view
  // until the destructor removes it.
  LiveViews()[fWindowHandle] = this;
  fFrameSink = std::make_shared<TPlayerFrameSink>(fWindowHandle);
  RegisterVideoFrameSink(fWindowHandle, fFrameSink);
  if (fMediaController) {
    fMediaController->SetPlayerWindowHandle(fWindowHandle);
    QPointer<TForm_Player> self(this);
    // The QPointer turns a notification arriving after the view is gone into nothing.
    fMediaController->SetOnEndOfFileHandler([self](void*) {
      if (self) self->HandleEndOfFile();
    });
  }
}

TForm_Player::~TForm_Player() {
  Timer_Update->stop();
  Timer_HidePlayerControls->stop();
  if (fMediaController) {
    // The handler is detached before Stop, so no end-of-file notification reaches a view being
    // destroyed.
    fMediaController->SetOnEndOfFileHandler(nullptr);
    fMediaController->Stop();
    fMediaController->SetPlayerWindowHandle(-1);
  }
  // Unregistered before the map entry is removed; a repaint already queued then looks up the
  // handle, finds nothing and does nothing.
  UnregisterVideoFrameSink(fWindowHandle);
  LiveViews().erase(fWindowHandle);
  fPlayableFile.reset();
}

bool TForm_Player::IsPlayableFileType(const std::string& AExtension) {
  return fMediaController && fMediaController->IsPlayableFile(AExtension);
}

std::string TForm_Player::CurrentFilename() const {
  return fMediaController ? fMediaController->GetFilename() : std::string();
}

QImage TForm_Player::CurrentFrame() const {
  // The cast holds because the constructor always makes fFrameSink a TPlayerFrameSink.
  return static_cast<TPlayerFrameSink*>(fFrameSink.get())->Frame();
}

bool TForm_Player::ControlsShown() const {
  // True only when both the close button and the controls panel are visible.
  return AdvSmoothPanel_PlayerControls->isVisible() && Panel_ClosePlayerHost->isVisible();
}

void TForm_Player::PlayFile(std::shared_ptr<ILyPlayableFile> AFile, bool AShowVideo) {
  // Stopped first, so an empty file or missing controller leaves the view with no refresh running.
  Timer_Update->stop();
  if (!fMediaController || !AFile) return;
  fArtwork = QImage();
  static_cast<TPlayerFrameSink*>(fFrameSink.get())->Forget();
  show();
  raise();
  // Until a frame or a picture comes (an item without either shows none), the panels say what
  // plays, as after a mouse move.
  ShowPlayerControls();
  update();
  Image_Pause->setVisible(true);
  Image_Play->setVisible(false);
  Label_TrackTitle->setText(QString::fromStdString(AFile->GetTitle()));
  TryLoadArtwork(AFile->GetFilename());
  fMediaController->SetFilename(AFile->GetFilename());
  // Every item starts at a third of the volume, whatever was chosen before.
  const int volume = TrackBar_Volume->maximum() / 3;
  // With the range 0 to 100 the item starts at 33. If the slider already reads 33, setValue emits
  // no valueChanged, so the controller is told directly.
  if (TrackBar_Volume->value() == volume)
    fMediaController->SetVolume(volume);
  else
    TrackBar_Volume->setValue(volume);
  fEndReached = false;
  // The range and zero are set quietly, so loading an item seeks nothing; a negative length gives
  // the range 0 to 0.
  fQuietPosition = true;
  TrackBar_TrackPosition->setRange(
      0, static_cast<int>(std::max<int64_t>(0, fMediaController->GetTrackLength())));
  TrackBar_TrackPosition->setValue(0);
  fQuietPosition = false;
  // A caller's flag asks for a picture for this item only (a clip); the user's tick holds across
  // items.
  fMediaController->SetShowVideo(AShowVideo || fUserShowVideo);
  AdvOfficeCheckBox_ShowVideo->setChecked(fMediaController->GetShowVideo());
  fPlayableFile = std::move(AFile);
  UpdatePlayerUi();
  Timer_Update->start();
  update();
}

// The extractor's result names a picture file, which is loaded and then deleted whether the load
// worked or not. Failures are logged and swallowed, so the item still plays, without artwork.
void TForm_Player::TryLoadArtwork(const std::string& AFilename) {
  try {
    if (!fArtworkExtractor) return;
    const std::string picture = fArtworkExtractor->ExtractAlbumArt(AFilename);
    if (picture.empty()) return;
    QImage image;
    const bool loaded = image.load(QString::fromStdString(picture));
    std::remove(picture.c_str());
    if (!loaded) throw std::runtime_error("The cover picture could not be read: " + picture);
    fArtwork = image;
    update();
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
  }
}

QString TForm_Player::FormatTrackTime(int64_t APositionMs, int64_t ALengthMs) {
  // Negative values count as zero and milliseconds are cut to whole seconds. For 125400 and
  // 3600000 the text is 02:05 / 60:00; minutes are not wrapped into hours.
  const int64_t position = std::max<int64_t>(0, APositionMs) / 1000;
  const int64_t length = std::max<int64_t>(0, ALengthMs) / 1000;
  return QString::asprintf("%.2d:%.2d / %.2d:%.2d", static_cast<int>(position / 60),
                           static_cast<int>(position % 60), static_cast<int>(length / 60),
                           static_cast<int>(length % 60));
}

// Moves the slider without the valueChanged handler seeking the controller.
void TForm_Player::SetPositionQuietly(int AValue) {
  fQuietPosition = true;
  TrackBar_TrackPosition->setValue(AValue);
  fQuietPosition = false;
}

void TForm_Player::UpdatePlayerUi() {
  if (!fMediaController) return;
  const int64_t length = fMediaController->GetTrackLength();
  // After the end the controller's position may not equal the length, so the bar and label are
  // pinned to the full length.
  const int64_t position = fEndReached ? std::max<int64_t>(0, length) : fMediaController->GetPosition();
  // The maximum follows the controller once a length is known, as a length can arrive only after
  // the file is opened.
  if (length > 0 && TrackBar_TrackPosition->maximum() != length) {
    fQuietPosition = true;
    TrackBar_TrackPosition->setMaximum(static_cast<int>(length));
    fQuietPosition = false;
  }
  // While the user holds the bar it is left alone, so a refresh does not snap it back under the
  // mouse.
  if (!PositionBarHeld()) SetPositionQuietly(static_cast<int>(position));
  Label_TrackTime->setText(FormatTrackTime(position, length));
}

void TForm_Player::PlayClick() {
  if (!fMediaController) return;
  fEndReached = false;
  fMediaController->Play();
  Image_Pause->setVisible(true);
  Image_Play->setVisible(false);
  Timer_Update->start();
}

void TForm_Player::PauseClick() {
  if (!fMediaController) return;
  fMediaController->Pause();
  Image_Play->setVisible(true);
  Image_Pause->setVisible(false);
  Timer_Update->stop();
}

void TForm_Player::ScanBackwardClick() {
  // Steps of 250 along the position bar; QSlider clamps to its range, and the valueChanged handler
  // does the seek, which does not happen when the clamped value is unchanged.
  TrackBar_TrackPosition->setValue(TrackBar_TrackPosition->value() - 250);
}

void TForm_Player::ScanForwardClick() {
  TrackBar_TrackPosition->setValue(TrackBar_TrackPosition->value() + 250);
}

void TForm_Player::Step(bool AForward) {
  if (!fPlayableFile || !fMediaController) return;
  // The current item stays when there is no neighbour, the copy is cancelled or fails.
  std::shared_ptr<ILyPlayableFile> file;
  // Next and Previous may throw EAbort for a cancelled copy, which returns silently; any other
  // failure is logged and shown to the user. A null result keeps the current item.
  try {
    file = AForward ? fPlayableFile->Next() : fPlayableFile->Previous();
  } catch (const EAbort&) {
    return;
  } catch (const std::exception& e) {
    if (fDebugLog) fDebugLog->WriteException(e, true, true);
    MessageBoxErrorOK(e.what());
    return;
  }
  // Passes the controller's current video setting, so a picture shown for this item is asked for
  // the next as well.
  if (file) PlayFile(file, fMediaController->GetShowVideo());
}

void TForm_Player::NextClick() { Step(true); }

void TForm_Player::PreviousClick() { Step(false); }

void TForm_Player::ShowVideoClick() {
  if (!fMediaController) return;
  // Only this tick is remembered across items; a caller's per-item flag in PlayFile is not.
  fUserShowVideo = AdvOfficeCheckBox_ShowVideo->isChecked();
  fMediaController->SetShowVideo(fUserShowVideo);
  // When video is turned off the last frame would still be painted, so it is dropped and the
  // item's artwork reloaded in its place.
  if (!AdvOfficeCheckBox_ShowVideo->isChecked() && fPlayableFile) {
    static_cast<TPlayerFrameSink*>(fFrameSink.get())->Forget();
    update();
    TryLoadArtwork(fPlayableFile->GetFilename());
  }
}

void TForm_Player::StylePlayerControls() {
  // Shaded from the palette's button colour, under which its text colour reads in every theme.
  const QPalette& colours = palette();
  const QColor button = colours.color(QPalette::Button);
  // The gradient runs from a darker button colour at the top to a slightly lighter one at the
  // bottom, bordered with the palette's mid colour.
  AdvSmoothPanel_PlayerControls->setStyleSheet(
      QStringLiteral("QFrame#PlayerControls { border-radius: 10px; border: 1px solid %1;"
                     " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %3); }"
                     " QFrame#PlayerControls QLabel { color: %4; }")
          .arg(colours.color(QPalette::Mid).name(), button.darker(125).name(), button.lighter(105).name(),
               colours.color(QPalette::ButtonText).name()));
}

void TForm_Player::ColourGlyphs() {
  // The style's glyphs come in one dark colour whatever the theme; only their shapes are taken.
  // The close button lies on the black picture pane in every theme.
  const QPalette& colours = palette();
  QStyle* style = QApplication::style();
  for (const auto& [button, standard] : fGlyphs) {
    const QIcon glyph = style->standardIcon(standard);
    // The close button is told apart by identity; it alone gets white and gray instead of the
    // palette's button text colours.
    const bool onPicture = button == Image_ClosePlayer;
    const QColor normal =
        onPicture ? QColor(Qt::white) : colours.color(QPalette::Active, QPalette::ButtonText);
    const QColor disabled =
        onPicture ? QColor(Qt::gray) : colours.color(QPalette::Disabled, QPalette::ButtonText);
    QIcon icon;
    // The muted glyph gets its own drawing so its badge survives the tint; every other glyph is
    // tinted whole.
    if (standard == QStyle::SP_MediaVolumeMuted) {
      icon.addPixmap(MutedGlyph(glyph, button->iconSize(), normal, true), QIcon::Normal);
      icon.addPixmap(MutedGlyph(glyph, button->iconSize(), disabled, false), QIcon::Disabled);
    } else {
      icon.addPixmap(TintedGlyph(glyph, button->iconSize(), normal), QIcon::Normal);
      icon.addPixmap(TintedGlyph(glyph, button->iconSize(), disabled), QIcon::Disabled);
    }
    button->setIcon(icon);
  }
}

void TForm_Player::changeEvent(QEvent* AEvent) {
  TForm_ContentWithDeviceBase::changeEvent(AEvent);
  // The null check skips the restyle while the panel has not been built yet.
  if ((AEvent->type() == QEvent::PaletteChange || AEvent->type() == QEvent::StyleChange) &&
      AdvSmoothPanel_PlayerControls) {
    StylePlayerControls();
    ColourGlyphs();
  }
}

void TForm_Player::CloseClick() { close(); }

// Stops playback and drops the item, its artwork and the last frame; the view stays as it is,
// painting the placeholder.
void TForm_Player::ClearData() {
  Timer_Update->stop();
  fEndReached = false;
  if (fMediaController) fMediaController->Stop();
  fPlayableFile.reset();
  fArtwork = QImage();
  static_cast<TPlayerFrameSink*>(fFrameSink.get())->Forget();
}

void TForm_Player::HandleEndOfFile() {
  // Makes UpdatePlayerUi show the full length until a play, seek or new item clears it.
  fEndReached = true;
  Image_Play->setVisible(true);
  Image_Pause->setVisible(false);
  // The end is shown with the controls, so the play button is there to start again.
  ShowPlayerControls();
  Timer_Update->stop();
  // The screen follows once the controller's notification has returned.
  QPointer<TForm_Player> self(this);
  // Queued on the view, so the refresh runs after the controller's notification has returned, on
  // the view's thread.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->UpdatePlayerUi();
      },
      Qt::QueuedConnection);
}

void TForm_Player::PlayerMouseMove(const QPoint& APos) {
  // A move to the position already seen does nothing, so repeated events at one point do not show
  // the panels again.
  if (APos.x() == fLastPlayerPosX && APos.y() == fLastPlayerPosY) return;
  ShowPlayerControls();
  fLastPlayerPosX = APos.x();
  fLastPlayerPosY = APos.y();
}

void TForm_Player::ShowPlayerControls() {
  Panel_ClosePlayerHost->show();
  AdvSmoothPanel_PlayerControls->show();
  // Started only when idle, so further moves do not put the hiding off; the controls can hide
  // three seconds after they first appear.
  if (!Timer_HidePlayerControls->isActive()) Timer_HidePlayerControls->start();
}

void TForm_Player::HidePlayerControlsTimer() {
  Timer_HidePlayerControls->stop();
  const QPoint mouse = mapFromGlobal(QCursor::pos());
  // The controls stay while the cursor is over any visible one of these; the timer is then stopped
  // and only the next mouse move starts it again.
  for (QWidget* keep : std::initializer_list<QWidget*>{Panel_ClosePlayerHost, AdvSmoothPanel_PlayerControls,
                                                       TrackBar_Volume, TrackBar_TrackPosition}) {
    const QRect area(keep->mapTo(this, QPoint(0, 0)), keep->size());
    if (keep->isVisible() && area.contains(mouse)) return;
  }
  Panel_ClosePlayerHost->hide();
  AdvSmoothPanel_PlayerControls->hide();
  update();
}

void TForm_Player::mouseMoveEvent(QMouseEvent* AEvent) {
  PlayerMouseMove(AEvent->position().toPoint());
  TForm_ContentWithDeviceBase::mouseMoveEvent(AEvent);
}

bool TForm_Player::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::MouseMove) {
    // Moves over the panels count as moves over the view.
    auto* widget = static_cast<QWidget*>(AWatched);
    PlayerMouseMove(widget->mapTo(this, static_cast<QMouseEvent*>(AEvent)->position().toPoint()));
  } else if (AWatched == Label_ShowVideo && AEvent->type() == QEvent::MouseButtonPress) {
    // toggle() does not emit clicked, so ShowVideoClick is called directly; returning true keeps
    // the label from handling the press itself.
    AdvOfficeCheckBox_ShowVideo->toggle();
    ShowVideoClick();
    return true;
  }
  return TForm_ContentWithDeviceBase::eventFilter(AWatched, AEvent);
}

void TForm_Player::resizeEvent(QResizeEvent* AEvent) {
  TForm_ContentWithDeviceBase::resizeEvent(AEvent);
  // Centred horizontally, 50 pixels above the bottom edge. In a 1000x700 view the panel sits at
  // (288, 473).
  AdvSmoothPanel_PlayerControls->move(width() / 2 - kPanelWidth / 2, height() - kPanelHeight - 50);
  Panel_ClosePlayerHost->move(width() - Panel_ClosePlayerHost->width() - 12, 12);
}

void TForm_Player::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QImage frame = CurrentFrame();
  // Video frames win when video is on and one has arrived; otherwise the artwork; otherwise
  // whatever frame there is, which may be null.
  const QImage& picture = (fMediaController && fMediaController->GetShowVideo() && !frame.isNull()) ? frame
                          : !fArtwork.isNull()                                                      ? fArtwork
                                                                                                    : frame;
  if (picture.isNull()) {
    // Nothing to show (audio without a cover picture, a video before its first frame): the
    // placeholder, so the pane is not a black hole.
    const int side = std::min({128, width() / 3, height() / 3});
    if (side <= 0) return;
    painter.setOpacity(0.6);
    painter.drawPixmap((width() - side) / 2, (height() - side) / 3, TDataModule_Shared::ProductLogo(side));
    return;
  }
  // Centred, proportional, stretched to the view.
  const QSize size = picture.size().scaled(this->size(), Qt::KeepAspectRatio);
  painter.drawImage(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                    picture);
}
