#pragma once
// The options dialog: the five options of the program, and "Reset Confirmations", which makes
// the backup consent ask again. The caller hands in loaded options, shows the dialog and saves
// them when the result is mrOk; the dialog writes the controls back into them on every close.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "device/IUserConsentManager.h"
#include "foundation/Options.h"
#include "ui/framework/FormBase.h"

class TForm_Options : public TForm_Base {
  Q_OBJECT
 public:
  // Resolves the consent manager from the program's container.
  explicit TForm_Options(QWidget* AOwner);
  // AUserConsentManager may be null; the dialog does not keep it alive, and forgets it when it
  // is destroyed.
  TForm_Options(QWidget* AOwner, IUserConsentManager* AUserConsentManager);
  ~TForm_Options() override;

  TOptions* fOptions = nullptr;  // set by the caller before showing; not owned

  QLabel* Label_DebugLoggingLevel;
  QComboBox* ComboBox_DebugLoggingLevel;
  QLabel* Label_DebugLoggingLevelRequiresRestart;
  QCheckBox* CheckBox_DetailedTransferLogging;
  QLabel* Label_DetailedTransferLogging;
  QCheckBox* CheckBox_EnableDebugViewer;
  QLabel* Label_EnableDebugViewer;
  QLabel* Label_TrackTransferFileTypeFilter;
  QLineEdit* Edit_TrackTransferFileTypeFilter;
  QLabel* Label_TrackTransferFileTypeExcludeFilter;
  QLineEdit* Edit_TrackTransferFileTypeExcludeFilter;
  QPushButton* ButtonResetConfirmations;
  QPushButton* Button_Ok;
  QPushButton* Button_Cancel;

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void done(int AResult) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  IUserConsentManager* fUCM = nullptr;
  TMultiCastEvent<>::THandle fUCMDestroying = nullptr;
};
