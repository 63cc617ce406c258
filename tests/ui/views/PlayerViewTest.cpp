// The player view over a recording media controller: what PlayFile sets, the times, the scan
// and position bars, neighbours, end of file and the fading controls.

#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>

#include "platform/Abort.h"
#include "support/TestDoubles.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/views/Form_Player.h"

namespace {

// A playable item whose neighbours the test decides.
class TFakePlayable : public ILyPlayableFile {
 public:
  TFakePlayable(std::string AName) : fName(std::move(AName)) {}
  std::string GetFilename() override { return "/tmp/" + fName + ".mp3"; }
  std::string GetTitle() override { return fName; }
  std::shared_ptr<ILyPlayableFile> Next() override {
    if (fAbort) throw EAbort();
    return fNext;
  }
  std::shared_ptr<ILyPlayableFile> Previous() override { return fNext; }

  std::shared_ptr<ILyPlayableFile> fNext;
  bool fAbort = false;

 private:
  std::string fName;
};

class PlayerView : public ::testing::Test {
 protected:
  void SetUp() override {
    fPlayer = std::make_unique<TForm_Player>(nullptr, fController, nullptr, fLog);
    fPlayer->resize(895, 700);
  }
  std::shared_ptr<TFakePlayable> Play(const std::string& AName, int64_t ALength = 185000) {
    auto file = std::make_shared<TFakePlayable>(AName);
    fController->Length = ALength;
    fController->Position = 0;
    fPlayer->PlayFile(file, false);
    return file;
  }

  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  std::shared_ptr<TFakeMediaController> fController = std::make_shared<TFakeMediaController>();
  std::unique_ptr<TForm_Player> fPlayer;
};

TEST_F(PlayerView, TimeTexts) {
  struct TCase {
    int64_t Position, Length;
    const char* Text;
  };
  for (const TCase& c : {TCase{62000, 185000, "01:02 / 03:05"}, TCase{0, 59999, "00:00 / 00:59"},
                         TCase{3599999, 3600000, "59:59 / 60:00"}, TCase{-1, -1, "00:00 / 00:00"}})
    EXPECT_EQ(TForm_Player::FormatTrackTime(c.Position, c.Length).toStdString(), c.Text);
}

TEST_F(PlayerView, EachItemStartsAtAThirdOfTheVolumeWithItsLengthOnTheBar) {
  EXPECT_EQ(fController->Handle, fPlayer->PlayerWindowHandle());
  fPlayer->TrackBar_Volume->setValue(80);
  EXPECT_EQ(fController->Volume, 80);
  Play("Low Hum");
  EXPECT_TRUE(fPlayer->isVisible());
  EXPECT_EQ(fController->Filename, "/tmp/Low Hum.mp3");
  EXPECT_EQ(fController->Volume, 33);
  EXPECT_EQ(fPlayer->TrackBar_Volume->value(), 33);
  EXPECT_EQ(fPlayer->TrackBar_TrackPosition->maximum(), 185000);
  EXPECT_EQ(fPlayer->Label_TrackTitle->text().toStdString(), "Low Hum");
  EXPECT_TRUE(fPlayer->Image_Pause->isVisibleTo(fPlayer.get()));
  EXPECT_FALSE(fPlayer->Image_Play->isVisibleTo(fPlayer.get()));
  EXPECT_TRUE(fPlayer->Timer_Update->isActive());
  EXPECT_TRUE(fController->Seeks.empty());  // the bar's reset is no seek
  Play("Second");
  EXPECT_EQ(fController->Volume, 33);
}

TEST_F(PlayerView, ScansStayWithinTheTrackAndAHeldBarIsNotMoved) {
  Play("x", 10000);
  fPlayer->TrackBar_TrackPosition->setValue(9900);
  fPlayer->ScanForwardClick();
  EXPECT_EQ(fPlayer->TrackBar_TrackPosition->value(), 10000);
  EXPECT_EQ(fController->Seeks.back(), 10000);
  fPlayer->TrackBar_TrackPosition->setValue(100);
  fPlayer->ScanBackwardClick();
  EXPECT_EQ(fController->Seeks.back(), 0);

  fPlayer->TrackBar_TrackPosition->setSliderDown(true);
  fPlayer->TrackBar_TrackPosition->setValue(4000);
  fController->Position = 7000;
  fPlayer->UpdatePlayerUi();
  EXPECT_EQ(fPlayer->TrackBar_TrackPosition->value(), 4000);
  EXPECT_EQ(fPlayer->Label_TrackTime->text().toStdString(), "00:07 / 00:10");
  fPlayer->TrackBar_TrackPosition->setSliderDown(false);
  fPlayer->UpdatePlayerUi();
  EXPECT_EQ(fPlayer->TrackBar_TrackPosition->value(), 7000);
}

TEST_F(PlayerView, EndOfFileShowsPlayAndTheFinalPosition) {
  Play("x", 5000);
  // The engine rewinds at the end, as the real ones do: the view still shows the length reached.
  fController->Position = 0;
  fController->EndOfFile(nullptr);
  EXPECT_TRUE(fPlayer->Image_Play->isVisibleTo(fPlayer.get()));
  EXPECT_FALSE(fPlayer->Image_Pause->isVisibleTo(fPlayer.get()));
  EXPECT_FALSE(fPlayer->Timer_Update->isActive());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fPlayer->Label_TrackTime->text() == "00:05 / 00:05"; }, 2000));
  EXPECT_EQ(fPlayer->TrackBar_TrackPosition->value(), 5000);
  EXPECT_FALSE(fPlayer->Timer_Update->isActive());
  EXPECT_TRUE(fController->Seeks.empty());  // showing the end moves nothing
  // The item stays loaded: play starts it again, from where the engine is.
  fPlayer->PlayClick();
  EXPECT_EQ(fController->Calls.back(), "Play");
  EXPECT_TRUE(fPlayer->Timer_Update->isActive());
  fPlayer->UpdatePlayerUi();
  EXPECT_EQ(fPlayer->Label_TrackTime->text().toStdString(), "00:00 / 00:05");
  EXPECT_EQ(fPlayer->TrackBar_TrackPosition->value(), 0);
}

TEST_F(PlayerView, NeighboursReplaceTheItemOnlyWhenThereIsOne) {
  auto first = Play("first");
  fPlayer->NextClick();  // no neighbour
  EXPECT_EQ(fPlayer->PlayableFile(), first.get());
  first->fAbort = true;  // cancelled copy
  fPlayer->NextClick();
  EXPECT_EQ(fPlayer->PlayableFile(), first.get());
  first->fAbort = false;
  first->fNext = std::make_shared<TFakePlayable>("second");
  fController->ShowVideo = true;
  fPlayer->NextClick();
  EXPECT_EQ(fPlayer->Label_TrackTitle->text().toStdString(), "second");
  EXPECT_TRUE(fPlayer->AdvOfficeCheckBox_ShowVideo->isChecked());

  fPlayer->CloseClick();
  EXPECT_FALSE(fPlayer->isVisible());
  EXPECT_EQ(fPlayer->PlayableFile(), nullptr);
  EXPECT_EQ(fController->Calls.back(), "Stop");
}

// A clip is played with its picture; a later item that asks for none (a voicemail) gets none,
// unless the user ticked "Show Video", which holds across items until unticked.
TEST_F(PlayerView, AClipsPictureDoesNotCarryOverButTheUsersTickDoes) {
  const auto play = [&](const char* AName, bool AVideo) {
    fPlayer->PlayFile(std::make_shared<TFakePlayable>(AName), AVideo);
    EXPECT_EQ(fPlayer->AdvOfficeCheckBox_ShowVideo->isChecked(), fController->ShowVideo) << AName;
    return fController->ShowVideo;
  };
  EXPECT_TRUE(play("clip", true));
  EXPECT_FALSE(play("voicemail", false));
  fPlayer->AdvOfficeCheckBox_ShowVideo->click();
  EXPECT_TRUE(fController->ShowVideo);
  EXPECT_TRUE(play("second voicemail", false));
  EXPECT_TRUE(play("clip", true));
  EXPECT_TRUE(play("third voicemail", false));
  fPlayer->AdvOfficeCheckBox_ShowVideo->click();
  EXPECT_FALSE(fController->ShowVideo);
  EXPECT_FALSE(play("fourth voicemail", false));
}

TEST_F(PlayerView, ControlsFadeWhenTheMouseRestsAwayFromThem) {
  Play("x");
  fPlayer->show();
  fPlayer->HidePlayerControlsTimer();
  EXPECT_FALSE(fPlayer->ControlsShown());
  fPlayer->PlayerMouseMove(QPoint(10, 10));
  EXPECT_TRUE(fPlayer->ControlsShown());
  EXPECT_TRUE(fPlayer->Timer_HidePlayerControls->isActive());
  // Resting over the control panel keeps it.
  QCursor::setPos(fPlayer->AdvSmoothPanel_PlayerControls->mapToGlobal(QPoint(20, 20)));
  if (fPlayer->mapFromGlobal(QCursor::pos()) ==
      fPlayer->AdvSmoothPanel_PlayerControls->mapTo(fPlayer.get(), QPoint(20, 20))) {
    fPlayer->HidePlayerControlsTimer();
    EXPECT_TRUE(fPlayer->ControlsShown());
  }
  QCursor::setPos(fPlayer->mapToGlobal(QPoint(5, 5)));
  fPlayer->HidePlayerControlsTimer();
  EXPECT_FALSE(fPlayer->ControlsShown());
  // The same position again is no move.
  fPlayer->PlayerMouseMove(QPoint(10, 10));
  EXPECT_FALSE(fPlayer->ControlsShown());
}

// An item that shows nothing (audio without a cover picture) still shows that it plays: the
// panels, also when they had faded after the item before, and the placeholder in the pane.
TEST_F(PlayerView, AnItemWithoutPicturesShowsThePanelsAndThePlaceholder) {
  fPlayer->show();
  Play("first");
  QCursor::setPos(fPlayer->mapToGlobal(QPoint(5, 5)));
  fPlayer->HidePlayerControlsTimer();
  ASSERT_FALSE(fPlayer->ControlsShown());
  Play("voicemail");
  EXPECT_TRUE(fPlayer->ControlsShown());
  EXPECT_TRUE(fPlayer->Timer_HidePlayerControls->isActive());
  fPlayer->HidePlayerControlsTimer();
  const QImage pane = fPlayer->grab().toImage();
  const QRect middle(fPlayer->width() / 3, fPlayer->height() / 5, fPlayer->width() / 3,
                     fPlayer->height() / 3);
  bool drawn = false;
  for (int y = middle.top(); y < middle.bottom() && !drawn; y += 2)
    for (int x = middle.left(); x < middle.right() && !drawn; x += 2) drawn = qGray(pane.pixel(x, y)) > 40;
  EXPECT_TRUE(drawn) << "the pane is black";
}

TEST_F(PlayerView, WithoutAControllerNothingPlays) {
  TForm_Player player(nullptr, nullptr, nullptr, fLog);
  EXPECT_FALSE(player.IsPlayableFileType(".mp3"));
  player.PlayFile(std::make_shared<TFakePlayable>("x"), true);
  EXPECT_FALSE(player.isVisible());
  EXPECT_EQ(player.CurrentFilename(), "");
}

}  // namespace
