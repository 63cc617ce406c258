#pragma once
// The contacts view: the contacts of one contact group in a report list sorted by name and
// searchable from the main window's search box; the picture, e-mail addresses and phone numbers
// of a single selected contact above it; exports of the selected or listed contacts as vCards.

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <memory>
#include <string>

#include "foundation/MultiCastEvents.h"
#include "model/LyContact.h"
#include "model/LyDeviceTreeViewData.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/ILySearchableView.h"
#include "ui/framework/PictureDecoder.h"
#include "ui/views/LyReportList.h"

// The rows of a contact group: filtered contact i is row i; nothing is stored per row.
class TContactsModel : public TLyReportListModel {
  Q_OBJECT
 public:
  using TLyReportListModel::TLyReportListModel;
  void SetList(TLyContactRefList* AList) { fList = AList; }
  TLyContactRefList* List() const { return fList; }

  int RowCount() const override;
  QString CellText(int ARow, int AColumn) const override;

 private:
  TLyContactRefList* fList = nullptr;
};

class TForm_Contacts : public TForm_ContentWithDeviceBase, public ILySearchableView {
  Q_OBJECT
 public:
  explicit TForm_Contacts(QWidget* AOwner);
  TForm_Contacts(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                 std::shared_ptr<IOptionsPersist> AOptionsPersist,
                 std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory = nullptr);
  ~TForm_Contacts() override;

  void SetCurrentGroupData(TTreeViewItemLyContactsGroupData* AData);
  void ClearData() override { SetCurrentGroupData(nullptr); }
  TLyDevice* GetDevice() override;
  void ApplyFilter(const std::string& AText) override;
  std::string GetFilter() override;

  // The picture shown for a contact without one; set by the main window.
  std::string fDefaultContactImageFilename;

  // Where the contact's picture is shown, and the size it is decoded at.
  static constexpr int kPictureLeft = 8;
  static constexpr int kPictureTop = 9;
  static constexpr int kPictureSize = 105;

  QWidget* Panel_Top;
  QLabel* Image_Contact;
  // Whether the selected contact's picture is still being decoded.
  bool PicturePending() const { return fPictures.Busy(); }
  QLabel* Label_EmailAddresses;
  QListWidget* ListBox_EmailAddresses;
  QLabel* Label_PhoneNumbers;
  QListWidget* ListBox_PhoneNumbers;
  TLyReportList* fListView_Contacts;
  TContactsModel* Model() const { return fModel; }
  QAction* Action_ExportSelectedToVCards;
  QAction* Action_ExportAllToVCards;
  QPushButton* Button_ExportSelected;
  QPushButton* Button_ExportAll;

  // Runs the column-click rule for column AColumn.
  void ColumnClick(int AColumn);
  void UpdateActions();
  // Exports the contacts of AContacts (those passing its search, in its order) to a folder the
  // user picks.
  void ExportRecordsAsVCards(TLyContactRefList& AContacts);
  void ExportSelected();
  void ExportAll();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void CreateControls();
  void FilterApplied();
  void SetSortArrow();
  void ClearDetails();
  void SelectionChanged();
  void LayoutTopPanel();

  TTreeViewItemLyContactsGroupData* fCurrentGroupData = nullptr;
  TContactsModel* fModel;
  TMultiCastEvent<>::THandle fOnFilterAppliedHandler = nullptr;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  // The selected contact's picture; last, so its results stop before anything they touch goes.
  TPictureDecoder fPictures;
};
