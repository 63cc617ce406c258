#pragma once
// The bulk download dialog: one row per kind of content (label with the item count, check box,
// destination folder, Browse...), OK and Cancel. The device page fills the options, runs the
// dialog and reads the options back; the dialog writes the folders and check marks back into
// them when it closes, whichever button closed it.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <cstdint>
#include <string>

#include "ui/framework/FormBase.h"

struct TDownloadMediaOption {
  bool Enabled = false;   // the kind can be chosen
  int32_t ItemCount = 0;  // items of that kind on the device
  bool Checked = false;   // the kind is chosen
  std::string Path;       // destination folder
};

// The rows, top to bottom.
enum TDownloadKind {
  dkMusic,
  dkVideo,
  dkPodcasts,
  dkAudiobooks,
  dkRingtones,
  dkVoiceMemos,
  dkPhotos,
  dkContacts,
  dkChats,
  dkVoicemails,
  dkNotes,
  dkCount
};

class TForm_DownloadDeviceOptions : public TForm_Base {
  Q_OBJECT
 public:
  explicit TForm_DownloadDeviceOptions(QWidget* AOwner = nullptr);

  // The row's visible kind name ("Music", "Voice Memos", ...).
  static const char* KindName(TDownloadKind AKind);

  const TDownloadMediaOption& Option(TDownloadKind AKind) const { return fRows[AKind].Option; }
  void SetOption(TDownloadKind AKind, const TDownloadMediaOption& AValue) { fRows[AKind].Option = AValue; }

  const TDownloadMediaOption& OptionsMusic() const { return Option(dkMusic); }
  const TDownloadMediaOption& OptionsVideo() const { return Option(dkVideo); }
  const TDownloadMediaOption& OptionsPodcasts() const { return Option(dkPodcasts); }
  const TDownloadMediaOption& OptionsAudiobooks() const { return Option(dkAudiobooks); }
  const TDownloadMediaOption& OptionsRingtones() const { return Option(dkRingtones); }
  const TDownloadMediaOption& OptionsVoiceMemos() const { return Option(dkVoiceMemos); }
  const TDownloadMediaOption& OptionsPhotos() const { return Option(dkPhotos); }
  const TDownloadMediaOption& OptionsContacts() const { return Option(dkContacts); }
  const TDownloadMediaOption& OptionsChats() const { return Option(dkChats); }
  const TDownloadMediaOption& OptionsVoicemails() const { return Option(dkVoicemails); }
  const TDownloadMediaOption& OptionsNotes() const { return Option(dkNotes); }

  // The controls of a row (named Label_<Kind>, CheckBox_<Kind>, Edit_<Kind>, Button_Browse<Kind>).
  QLabel* Label(TDownloadKind AKind) const { return fRows[AKind].Label; }
  QCheckBox* CheckBox(TDownloadKind AKind) const { return fRows[AKind].CheckBox; }
  QLineEdit* Edit(TDownloadKind AKind) const { return fRows[AKind].Edit; }
  QPushButton* BrowseButton(TDownloadKind AKind) const { return fRows[AKind].Browse; }

  // A row's check box was clicked: its folder and Browse button follow it, and so does OK.
  void CheckBoxClick(TDownloadKind AKind);
  // A row's label was clicked: toggles that row's check box.
  void LabelClick(TDownloadKind AKind);
  // Asks for the row's folder, starting at the one in its edit.
  void BrowseClick(TDownloadKind AKind);
  // OK is enabled when at least one kind is checked and every checked kind has a folder.
  void UpdateOkButton();

  QLabel* Label_Instructions;
  QPushButton* Button_OK;
  QPushButton* Button_Cancel;

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  struct TRow {
    TDownloadMediaOption Option;
    QLabel* Label = nullptr;
    QCheckBox* CheckBox = nullptr;
    QLineEdit* Edit = nullptr;
    QPushButton* Browse = nullptr;
  };
  // Options into the controls.
  void LoadControls();
  // Folders and check marks back into the options.
  void StoreControls();
  // Widens the folder fields to show the longest folder whole, as far as the screen allows.
  void FitFolderFields();

  std::array<TRow, dkCount> fRows;
};
