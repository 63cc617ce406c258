// Message boxes: captions and names of the twelve buttons, the default button, the result of
// each way out, centring on the main window, and calls from a worker.

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "platform/MainThread.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/MessageBoxes.h"
#include "ui/framework/UiServices.h"

namespace {

// Snapshot of a shown box, taken inside the modal hook and read after the box call returns. Names
// and Captions end up sorted, so comparisons do not depend on the order in which the box lays out
// its buttons.
struct TSeenBox {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Names;     // button control names, in button order
  QStringList Captions;  // button captions
  QString DefaultName;
  QPoint Centre;
};

// Records the next message box and leaves it through AAction.
void WhenBoxShows(TSeenBox& ASeen, std::function<void(QMessageBox*)> AAction) {
  OnNextModal([&ASeen, AAction](QWidget* AModal) {
    auto* box = qobject_cast<QMessageBox*>(AModal);
    ASSERT_NE(nullptr, box);
    ASeen.Title = box->windowTitle();
    ASeen.Text = box->text();
    ASeen.Icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
      ASeen.Names << button->objectName();
      ASeen.Captions << button->text();
    }
    // Sorted so that an expected list like {"No", "Yes"} matches however the style orders the
    // buttons.
    ASeen.Names.sort();
    ASeen.Captions.sort();
    // Left empty when the box has no default button, so a missing default shows as a name mismatch
    // rather than a null dereference.
    if (box->defaultButton()) ASeen.DefaultName = box->defaultButton()->objectName();
    // Taken while the box is still shown, before AAction leaves it.
    ASeen.Centre = box->frameGeometry().center();
    AAction(box);
  });
}

// Matches on object name, not caption, so lookups do not depend on caption text. It answers
// nullptr when no button has that name; callers assert on that, or dereference directly where the
// button is certain.
QAbstractButton* ButtonNamed(QMessageBox* ABox, const char* AName) {
  for (QAbstractButton* button : ABox->buttons())
    if (button->objectName() == QLatin1String(AName)) return button;
  return nullptr;
}

}  // namespace

TEST(MessageBoxes, ButtonTable) {
  const char* names[] = {"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                         "Ignore", "All", "NoToAll", "YesToAll", "Help",  "Close"};
  const char* captions[] = {"Yes",    "No",  "OK",        "Cancel",     "Abort", "Retry",
                            "Ignore", "All", "No To All", "Yes To All", "Help",  "Close"};
  const TModalResult results[] = {mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                  mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrHelp,  mrClose};
  // The three tables are indexed by the TMsgDlgBtn value, so their order must follow the enum from
  // 0 to kMsgDlgButtonCount - 1. A two-word button such as NoToAll has an unspaced name but a
  // spaced caption.
  for (int i = 0; i < kMsgDlgButtonCount; ++i) {
    const auto button = static_cast<TMsgDlgBtn>(i);
    EXPECT_STREQ(names[i], MsgDlgButtonName(button));
    EXPECT_STREQ(captions[i], MsgDlgButtonCaption(button));
    EXPECT_EQ(results[i], MsgDlgButtonResult(button));
  }
}

TEST(MessageBoxes, EveryButtonAnswersItsResultWithItsCaptionAndNoAccelerator) {
  for (int i = 0; i < kMsgDlgButtonCount; ++i) {
    const auto button = static_cast<TMsgDlgBtn>(i);
    SCOPED_TRACE(MsgDlgButtonName(button));
    TSeenBox seen;
    WhenBoxShows(seen, [button](QMessageBox* ABox) {
      QAbstractButton* control = ButtonNamed(ABox, MsgDlgButtonName(button));
      ASSERT_NE(nullptr, control);
      EXPECT_EQ(QString::fromLatin1(MsgDlgButtonCaption(button)), control->text());
      EXPECT_EQ(control->text(), control->toolTip());
      control->click();
    });
    // mbHelp is added so the box has another button besides the one clicked, and the answer must
    // be the clicked button's own result.
    EXPECT_EQ(MsgDlgButtonResult(button), MessageBox("Pick one.", mtCustom, {button, mbHelp}, button));
    // No caption may carry an ampersand, so no letter of a caption becomes a keyboard accelerator.
    for (const QString& caption : seen.Captions) EXPECT_FALSE(caption.contains('&')) << caption.toStdString();
  }
}

TEST(MessageBoxes, TheSixFunctions) {
  struct TCase {
    const char* Name;
    std::function<TModalResult()> Show;
    const char* Title;
    QMessageBox::Icon Icon;
    QStringList Names;
    const char* Default;
  };
  // The three OK-only functions answer nothing, so their lambdas return mrNone, and only the
  // Yes/No cases check a result.
  const TCase cases[] = {
      {"MessageBoxErrorOK",
       [] {
         MessageBoxErrorOK("Text");
         return mrNone;
       },
       "Error",
       QMessageBox::Critical,
       {"OK"},
       "OK"},
      {"MessageBoxInfoOK",
       [] {
         MessageBoxInfoOK("Text");
         return mrNone;
       },
       "Information",
       QMessageBox::Information,
       {"OK"},
       "OK"},
      {"MessageBoxWarnOK",
       [] {
         MessageBoxWarnOK("Text");
         return mrNone;
       },
       "Warning",
       QMessageBox::Warning,
       {"OK"},
       "OK"},
      {"MessageBoxConfirmYesNo",
       [] { return MessageBoxConfirmYesNo("Text", mbNo); },
       "Confirm",
       QMessageBox::Question,
       {"No", "Yes"},
       "No"},
      {"MessageBoxWarnYesNo",
       [] { return MessageBoxWarnYesNo("Text", mbYes); },
       "Warning",
       QMessageBox::Warning,
       {"No", "Yes"},
       "Yes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSeenBox seen;
    // Enter presses the default button.
    WhenBoxShows(seen, [](QMessageBox* ABox) { QTest::keyClick(ABox, Qt::Key_Return); });
    const TModalResult result = c.Show();
    EXPECT_EQ(QString::fromLatin1(c.Title), seen.Title);
    EXPECT_EQ(QStringLiteral("Text"), seen.Text);
    EXPECT_EQ(c.Icon, seen.Icon);
    EXPECT_EQ(c.Names, seen.Names);
    EXPECT_EQ(QString::fromLatin1(c.Default), seen.DefaultName);
    // Return pressed the default button, so a box with Yes and No must answer whichever was named
    // the default: mbNo gives mrNo, mbYes gives mrYes.
    if (seen.Names.contains("Yes")) {
      EXPECT_EQ(QString::fromLatin1(c.Default) == "Yes" ? mrYes : mrNo, result);
    }
  }
}

TEST(MessageBoxes, LeavingWithoutAButtonAnswersTheCancelButton) {
  struct TCase {
    TMsgDlgButtons Buttons;
    bool ByEscape;
    TModalResult Expected;
  };
  // Escape and the close box both answer the result of the box's way out: mrCancel when Cancel is
  // offered, mrNo with only Yes and No, mrOk with OK and no Cancel, as in {mbRetry, mbOK}.
  const TCase cases[] = {
      {{mbYes, mbNo, mbCancel}, true, mrCancel},
      {{mbYes, mbNo}, true, mrNo},
      {{mbOK}, true, mrOk},
      {{mbYes, mbNo, mbCancel}, false, mrCancel},
      {{mbYes, mbNo}, false, mrNo},
      {{mbRetry, mbOK}, false, mrOk},
  };
  for (const TCase& c : cases) {
    TSeenBox seen;
    WhenBoxShows(seen, [&c](QMessageBox* ABox) {
      if (c.ByEscape)
        QTest::keyClick(ABox, Qt::Key_Escape);
      else
        ABox->close();
    });
    // mbYes is passed as the default in every case, including those with no Yes button, so a
    // passing answer cannot come from the default.
    EXPECT_EQ(c.Expected, MessageBox("Leave.", mtWarning, c.Buttons, mbYes));
  }
}

// The box holds only the buttons asked for: naming mbYes as the default adds no Yes button, and
// the click on OK answers mrOk.
TEST(MessageBoxes, ADefaultButtonOutsideTheSetIsIgnored) {
  TSeenBox seen;
  WhenBoxShows(seen, [](QMessageBox* ABox) { ButtonNamed(ABox, "OK")->click(); });
  EXPECT_EQ(mrOk, MessageBox("Only OK.", mtInformation, {mbOK}, mbYes));
  EXPECT_EQ(QStringList{"OK"}, seen.Names);
}

TEST(MessageBoxes, CentredOnTheMainWindowAndShownFromAWorker) {
  QMainWindow mainWindow;
  mainWindow.setGeometry(100, 80, 900, 600);
  mainWindow.show();
  // Registered before the box shows and cleared after it, so later boxes are not centred on a
  // window that is gone.
  SetApplicationMainForm(&mainWindow);
  TSeenBox seen;
  WhenBoxShows(seen, [](QMessageBox* ABox) { ButtonNamed(ABox, "Yes")->click(); });
  TModalResult result = mrNone;
  // The call comes from a worker while the main thread pumps in JoinPumping, so the box must be
  // shown on the main thread and its answer carried back to the worker.
  std::thread worker([&] { result = MessageBoxConfirmYesNo("From a worker.", mbNo); });
  platform::MainThread::JoinPumping(worker);
  SetApplicationMainForm(nullptr);
  EXPECT_EQ(mrYes, result);
  const QPoint centre = mainWindow.frameGeometry().center();
  // Allows 4 pixels in the sum of the x and y offsets between the two frame centres: 2 right and 2
  // down passes, 3 right and 2 down fails.
  EXPECT_LE((seen.Centre - centre).manhattanLength(), 4) << seen.Centre.x() << "," << seen.Centre.y();
}

// A box with a hundred reasons (a copy that went wrong in places) fits the screen: its reasons
// scroll inside it and its OK button can be reached. The box's text is still the whole text.
TEST(MessageBoxes, AHundredReasonsScrollInsideABoxThatFitsTheScreen) {
  // Each reason is one long line, and a hundred of them make text taller than either test screen;
  // the box must still fit while keeping the whole text.
  std::string text = "The transfer did not complete: 0 items were copied, 100 items were not.\n\nReasons:";
  for (int i = 0; i < 100; ++i)
    text += "\n- Song " + std::to_string(i) + ": write /media/kim/STICK/Music/Band/Album/Song " +
            std::to_string(i) + ".mp3: No space left on device";
  QRect box, ok, screen;
  QString shown;
  OnNextModal([&](QWidget* AModal) {
    auto* message = qobject_cast<QMessageBox*>(AModal);
    ASSERT_NE(nullptr, message);
    shown = message->text();
    screen = message->screen()->availableGeometry();
    box = message->frameGeometry();
    QAbstractButton* button = ButtonNamed(message, "OK");
    ASSERT_NE(nullptr, button);
    // The button's rectangle in global coordinates, so it can be compared with the screen's
    // available geometry.
    ok = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    QTest::mouseClick(button, Qt::LeftButton);
  });
  MessageBoxWarnOK(text);
  EXPECT_EQ(QString::fromStdString(text), shown);
  ASSERT_TRUE(screen.isValid());
  // The frame height, not just the content, must fit, and the OK button must lie wholly within the
  // screen, or the box could not be left with the mouse.
  EXPECT_LE(box.height(), screen.height()) << box.height() << " px on a screen of " << screen.height();
  EXPECT_TRUE(screen.contains(ok)) << "the OK button at " << ok.y() << ".." << ok.bottom() << " px";
}
