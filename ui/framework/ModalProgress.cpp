/*
 * Scope-bound busy states. TWaitCursor pushes the wait cursor and pops it on destruction, and
 * TModalProgress begins its window's modal showing when made and ends it when destroyed.
 */
#include "ui/framework/ModalProgress.h"

#include <QGuiApplication>

TWaitCursor::TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

TWaitCursor::~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }

TModalProgress::TModalProgress(QWidget* AOwner) : fWindow(std::make_unique<TForm_GenericProgress>(AOwner)) {
  fWindow->BeginShowModal();
}

TModalProgress::TModalProgress(QWidget* AOwner, const std::string& ATask) : TModalProgress(AOwner) {
  fWindow->SetProgressIndeterminate();
  fWindow->SetCurrentTask(ATask);
  fWindow->SetCurrentItem("");
}

TModalProgress::~TModalProgress() { fWindow->EndShowModal(); }

std::shared_ptr<ILyProgress> TModalProgress::Progress() const {
  // The owner is empty, so copies never free the window and must not outlive this object.
  return std::shared_ptr<ILyProgress>(std::shared_ptr<void>(), static_cast<ILyProgress*>(fWindow.get()));
}
