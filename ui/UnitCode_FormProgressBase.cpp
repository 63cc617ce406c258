/*
 * Refuses every close, whether from the close box or from Escape, until EndShowModal sets
 * fClosing, so only the window's owner can end it.
 */
#include "ui/UnitCode_FormProgressBase.h"

#include <QCloseEvent>

TForm_ProgressBase::TForm_ProgressBase(QWidget* AOwner) : TForm_Base(AOwner) {}

TModalResult TForm_ProgressBase::EndShowModal() {
  fClosing = true;
  return TForm_Base::EndShowModal();
}

void TForm_ProgressBase::closeEvent(QCloseEvent* AEvent) {
  if (!fClosing) {
    AEvent->ignore();
    return;
  }
  TForm_Base::closeEvent(AEvent);
}

void TForm_ProgressBase::reject() {
  if (fClosing) TForm_Base::reject();
}
