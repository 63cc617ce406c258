/*
 * The base of the progress windows. A window refuses to close, by the close box or by reject,
 * until EndShowModal sets fClosing. Cancel requests go through the virtual CancelWork, which
 * ProgramEnding also calls, so any window that overrides it gets the same treatment from both. The
 * scan and transfer windows build their shared task rows and Cancel button with the two Create
 * helpers.
 */
#include "ui/framework/FormProgressBase.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/framework/Application.h"
#include "ui/framework/LyProgressWidgets.h"
#include "ui/framework/ProgressRefresh.h"

TForm_ProgressBase::TForm_ProgressBase(QWidget* AOwner) : TForm_Base(AOwner) {}

TModalResult TForm_ProgressBase::EndShowModal() {
  // Set before the base ends the modal state, so any close or reject reached while ending passes
  // closeEvent and reject instead of being ignored.
  fClosing = true;
  return TForm_Base::EndShowModal();
}

void TForm_ProgressBase::ShowLatest() {
  // fRefresh stays null until a subclass makes it; until then this does nothing.
  if (fRefresh) fRefresh->ApplyNow();
}

void TForm_ProgressBase::ProgramEnding() {
  fProgramEnding = true;
  // The flags come first and the cancel last; the call is virtual, so a subclass's own cancel
  // runs.
  TLyApplication::SetTerminating();
  CancelWork();
}

std::vector<TForm_ProgressBase*> TForm_ProgressBase::ModalWindows() {
  std::vector<TForm_ProgressBase*> found;
  // Only visible, modal progress windows count; the vector is empty when there are none.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* progress = qobject_cast<TForm_ProgressBase*>(window);
        progress && progress->isVisible() && progress->IsModal())
      found.push_back(progress);
  return found;
}

void TForm_ProgressBase::closeEvent(QCloseEvent* AEvent) {
  // An ignored close event leaves the window open.
  if (!fClosing) {
    AEvent->ignore();
    return;
  }
  TForm_Base::closeEvent(AEvent);
}

void TForm_ProgressBase::reject() {
  // Before closing, Escape and reject are dropped without a trace.
  if (fClosing) TForm_Base::reject();
}

QGridLayout* TForm_ProgressBase::CreateTaskLines(QLabel*& ATaskCaption, TLyElidedLabel*& ATask,
                                                 QLabel*& AItemCaption, TLyElidedLabel*& AItem,
                                                 TLyBusyIndicator*& ABusy) {
  ATaskCaption = new QLabel(QStringLiteral("Current Task:"), this);
  ATask = new TLyElidedLabel(this);
  AItemCaption = new QLabel(QStringLiteral("Current Item Name:"), this);
  AItem = new TLyElidedLabel(this);
  AItem->SetEllipsis(etPath);
  ABusy = new TLyBusyIndicator(this);
  // The grid is installed on this window, so callers add their own rows from row 5 on.
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setHorizontalSpacing(12);
  layout->setVerticalSpacing(4);
  layout->addWidget(ATaskCaption, 0, 0);
  layout->addWidget(ATask, 1, 0);
  layout->addWidget(AItemCaption, 2, 0);
  layout->addWidget(AItem, 3, 0);
  // The busy indicator spans the four text rows in column 1.
  layout->addWidget(ABusy, 0, 1, 4, 1, Qt::AlignRight | Qt::AlignVCenter);
  layout->setRowMinimumHeight(4, 6);
  return layout;
}

QPushButton* TForm_ProgressBase::CreateCancelButton() {
  auto* button = new QPushButton(QStringLiteral("Cancel"), this);
  // Not auto-default, so Enter does not press Cancel.
  button->setAutoDefault(false);
  // Goes through the virtual CancelWork, so an overriding window's extra steps run on a click.
  connect(button, &QPushButton::clicked, this, [this] { CancelWork(); });
  return button;
}
