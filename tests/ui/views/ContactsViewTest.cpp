// The contacts view: rows by name with the column-click rule, the details of one selected
// contact (its own picture or the default one), search against the exports, and the vCards the
// real transfer engine writes.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/PathUtils.h"
#include "platform/TempFiles.h"
#include "support/TemporaryHome.h"
#include "support/TestDoubles.h"
#include "transfer/MediaTransferFactory.h"
#include "ui/UiFakes.h"
#include "ui/UiTestSupport.h"
#include "ui/framework/DataModuleShared.h"
#include "ui/views/Form_Contacts.h"

namespace {

std::string Encoded(const QImage& AImage, const char* AFormat) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(AImage.save(&buffer, AFormat));
  return bytes.toStdString();
}

QImage Filled(int AWidth, int AHeight, Qt::GlobalColor AColor) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  image.fill(AColor);
  return image;
}

std::vector<std::string> FilesIn(const std::string& AFolder) {
  std::vector<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder))
    if (entry.is_regular_file()) result.push_back(entry.path().filename().string());
  std::sort(result.begin(), result.end());
  return result;
}

std::string Read(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ContactsView : public ::testing::Test {
 protected:
  void SetUp() override {
    struct TPerson {
      const char* First;
      const char* Middle;
      const char* Last;
      std::vector<std::string> Emails, Phones;
      std::string Picture;
    };
    const std::vector<TPerson> people = {
        {"Grace", "Brewster", "Hopper", {"grace@navy.example"}, {"+1 555 0100"}, ""},
        {"Ada",
         "",
         "Lovelace",
         {"ada@engine.example", "Ada@Engine.example", "countess@engine.example"},
         {"+44 20 7946 0000"},
         Encoded(Filled(40, 20, Qt::red), "JPG")},
        {"Alan", "Mathison", "Turing", {}, {"+44 161 496 0000", "+44 161 496 0001"}, ""},
        {"Broken", "", "Picture", {}, {}, "\xFF\xD8 not really a jpeg"},
    };
    auto editor = fContacts.BeginUpdate();
    auto members = fGroup.Items()->BeginUpdate();
    int64_t id = 1;
    for (const TPerson& person : people) {
      auto contact = std::make_unique<TLyContact>(id++, std::string(person.First) + " " + person.Last);
      contact->SetFirstName(person.First);
      contact->SetMiddleName(person.Middle);
      contact->SetLastName(person.Last);
      for (const std::string& email : person.Emails) contact->AddEmailAddress(email);
      for (const std::string& phone : person.Phones) contact->AddPhoneNumber(phone);
      contact->Image().SetData(person.Picture);
      members->Add(editor->Add(std::move(contact)));
    }
    fGroup.Items()->EndUpdate();
    fContacts.EndUpdate();

    fDefaultPicture = platform::Temp::CreateTempFolder("pictures") + "default.png";
    ASSERT_TRUE(Filled(256, 256, Qt::green).save(QString::fromStdString(fDefaultPicture), "PNG"));
    fContainer.Build();
    fFactory = std::make_shared<TMediaTransferFactory>(fContainer);
    fView = std::make_unique<TForm_Contacts>(nullptr, fLog, nullptr, fFactory);
    fView->fDefaultContactImageFilename = fDefaultPicture;
    fView->resize(760, 420);
  }
  void TearDown() override { fView.reset(); }

  std::vector<std::string> Column(int AColumn) { return ColumnTexts(*fView->Model(), AColumn); }
  int RowOf(const std::string& ALastName) {
    const std::vector<std::string> names = Column(0);
    return static_cast<int>(std::find(names.begin(), names.end(), ALastName) - names.begin());
  }
  void Select(std::initializer_list<const char*> ALastNames) {
    fView->fListView_Contacts->clearSelection();
    for (const char* name : ALastNames)
      fView->fListView_Contacts->selectionModel()->select(
          fView->Model()->index(RowOf(name), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  static std::vector<std::string> Items(QListWidget* ABox) {
    std::vector<std::string> result;
    for (int i = 0; i < ABox->count(); ++i) result.push_back(ABox->item(i)->text().toStdString());
    return result;
  }
  QImage Picture() const { return fView->Image_Contact->pixmap().toImage(); }
  // Selects and waits until the picture of the selection has been decoded (off the main thread).
  void SelectAndWait(std::initializer_list<const char*> ALastNames) {
    Select(ALastNames);
    ASSERT_TRUE(PumpUntil([&] { return !fView->PicturePending(); })) << "the picture was never decoded";
  }
  // Runs AAction with the folder picker answering ATarget; notes the folder it started at.
  void WithPicker(const std::string& ATarget, const std::function<void()>& AAction) {
    fPickerStart = ::WithPicker(ATarget, AAction);
  }

  TDataModule_Shared fShared;
  TServiceContainer fContainer;
  std::shared_ptr<TRecordingDebugLog> fLog = std::make_shared<TRecordingDebugLog>();
  TFakeLyDevice fDevice;
  TLyContactList fContacts;
  TLyContactGroup fGroup{1, "All Contacts"};
  TTreeViewItemLyContactsGroupData fData{&fDevice, &fGroup};
  std::string fDefaultPicture;
  std::string fPickerStart;
  std::shared_ptr<TMediaTransferFactory> fFactory;
  std::unique_ptr<TForm_Contacts> fView;
};

TEST_F(ContactsView, DetailsShowForOneSelectedContactOnly) {
  fView->SetCurrentGroupData(&fData);
  fView->show();

  SelectAndWait({"Lovelace"});
  // The contact's own picture, decoded from its bytes at the shown size, proportions kept.
  ASSERT_FALSE(Picture().isNull());
  EXPECT_EQ(Picture().width(), TForm_Contacts::kPictureSize);
  EXPECT_LT(Picture().height(), TForm_Contacts::kPictureSize);
  EXPECT_GT(qRed(Picture().pixel(10, 10)), 200);
  // Duplicates differing in case were dropped by the contact; the order is the sorted one.
  EXPECT_EQ(Items(fView->ListBox_EmailAddresses),
            (std::vector<std::string>{"ada@engine.example", "countess@engine.example"}));
  EXPECT_EQ(Items(fView->ListBox_PhoneNumbers), std::vector<std::string>{"+44 20 7946 0000"});
  SaveScreenshot(fView.get(), "contacts_view");

  // No picture of its own: the default one, fitted to the frame.
  SelectAndWait({"Turing"});
  ASSERT_FALSE(Picture().isNull());
  EXPECT_EQ(Picture().size(), QSize(TForm_Contacts::kPictureSize, TForm_Contacts::kPictureSize));
  EXPECT_GT(qGreen(Picture().pixel(50, 50)), 200);
  EXPECT_TRUE(Items(fView->ListBox_EmailAddresses).empty());
  EXPECT_EQ(Items(fView->ListBox_PhoneNumbers).size(), 2u);

  // Two rows: nothing in the details.
  SelectAndWait({"Turing", "Hopper"});
  EXPECT_TRUE(fView->Image_Contact->pixmap().isNull());
  EXPECT_TRUE(Items(fView->ListBox_EmailAddresses).empty());
  EXPECT_TRUE(Items(fView->ListBox_PhoneNumbers).empty());
  EXPECT_TRUE(fView->Action_ExportSelectedToVCards->isEnabled());

  // Device bytes that are no picture, and a default picture that is gone, show no picture.
  SelectAndWait({"Picture"});
  EXPECT_TRUE(fView->Image_Contact->pixmap().isNull());
  fView->fDefaultContactImageFilename = fDefaultPicture + ".missing";
  SelectAndWait({"Hopper"});
  EXPECT_TRUE(fView->Image_Contact->pixmap().isNull());
  EXPECT_EQ(Items(fView->ListBox_EmailAddresses), std::vector<std::string>{"grace@navy.example"});

  // The list boxes share the width the picture leaves.
  const int width = (fView->Panel_Top->width() - 113 - 30) / 2;
  EXPECT_EQ(fView->ListBox_EmailAddresses->geometry().left(), 123);
  EXPECT_EQ(fView->ListBox_EmailAddresses->width(), width);
  EXPECT_EQ(fView->ListBox_PhoneNumbers->geometry().left(), 123 + width + 10);
  EXPECT_EQ(fView->Label_PhoneNumbers->geometry().left(), 123 + width + 10);

  fView->ClearData();
  EXPECT_TRUE(Items(fView->ListBox_EmailAddresses).empty());
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  EXPECT_EQ(fView->GetDevice(), nullptr);
}

TEST_F(ContactsView, ClicksSortByNameAndMoveTheArrow) {
  fView->SetCurrentGroupData(&fData);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Hopper", "Lovelace", "Picture", "Turing"}));
  EXPECT_EQ(fView->Model()->SortArrowColumn(), 0);
  EXPECT_EQ(fView->Model()->SortArrow(), TLyReportListModel::saAscending);
  struct TClick {
    int Column;
    TLyReportListModel::TSortArrow Arrow;
    std::vector<std::string> LastNames;
  };
  const std::vector<TClick> clicks = {
      {1, TLyReportListModel::saAscending, {"Lovelace", "Turing", "Picture", "Hopper"}},
      {1, TLyReportListModel::saDescending, {"Hopper", "Picture", "Turing", "Lovelace"}},
      {1, TLyReportListModel::saAscending, {"Lovelace", "Turing", "Picture", "Hopper"}},
      {2, TLyReportListModel::saAscending, {"Lovelace", "Picture", "Hopper", "Turing"}},
      {0, TLyReportListModel::saAscending, {"Hopper", "Lovelace", "Picture", "Turing"}},
      {0, TLyReportListModel::saDescending, {"Turing", "Picture", "Lovelace", "Hopper"}},
  };
  for (const TClick& click : clicks) {
    fView->ColumnClick(click.Column);
    EXPECT_EQ(Column(0), click.LastNames) << click.Column;
    EXPECT_EQ(fView->Model()->SortArrowColumn(), click.Column);
    EXPECT_EQ(fView->Model()->SortArrow(), click.Arrow);
  }
  // Nothing shown: clicks do nothing.
  fView->ClearData();
  fView->ColumnClick(1);
  EXPECT_EQ(fView->Model()->SortArrowColumn(), -1);
}

// A shop kept by its organisation alone is a row of its own, listed by that name where the
// last name goes, and exported under it.
TEST_F(ContactsView, ACardWithoutNamePartsIsListedAndExportedByItsName) {
  const TTemporaryHome home;
  {
    auto editor = fContacts.BeginUpdate();
    auto members = fGroup.Items()->BeginUpdate();
    auto shop = std::make_unique<TLyContact>(9, "Pizza Roma");
    shop->SetOrganization("Pizza Roma");
    shop->AddPhoneNumber("+39 06 1234");
    members->Add(editor->Add(std::move(shop)));
    fGroup.Items()->EndUpdate();
    fContacts.EndUpdate();
  }
  fView->SetCurrentGroupData(&fData);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Hopper", "Lovelace", "Picture", "Pizza Roma", "Turing"}));
  Select({"Pizza Roma"});
  EXPECT_EQ(Items(fView->ListBox_PhoneNumbers), std::vector<std::string>{"+39 06 1234"});
  const std::string folder = platform::Temp::CreateTempFolder("shop");
  WithPicker(folder, [&] { fView->Action_ExportSelectedToVCards->trigger(); });
  ASSERT_EQ(FilesIn(folder), std::vector<std::string>{"Pizza Roma.vcf"});
  EXPECT_NE(Read(folder + "/Pizza Roma.vcf").find("\r\nFN:Pizza Roma\r\n"), std::string::npos);
}

TEST_F(ContactsView, SearchDecidesWhatIsListedAndExported) {
  const TTemporaryHome home;
  fView->SetCurrentGroupData(&fData);
  EXPECT_FALSE(fView->Action_ExportSelectedToVCards->isEnabled());
  EXPECT_TRUE(fView->Action_ExportAllToVCards->isEnabled());

  // Phone numbers and addresses are searched as well as the names.
  fView->ApplyFilter("nobody");
  EXPECT_EQ(fView->Model()->rowCount(), 0);
  EXPECT_FALSE(fView->Action_ExportAllToVCards->isEnabled());
  EXPECT_FALSE(fView->Action_ExportSelectedToVCards->isEnabled());
  fView->ApplyFilter("countess");
  EXPECT_EQ(Column(0), std::vector<std::string>{"Lovelace"});
  fView->ApplyFilter("496");
  EXPECT_EQ(Column(0), std::vector<std::string>{"Turing"});
  EXPECT_EQ(fView->GetFilter(), "496");

  // "Export all" takes the matches only, starting at the vCards folder.
  const std::string all = platform::Temp::CreateTempFolder("all");
  WithPicker(all, [&] { fView->Action_ExportAllToVCards->trigger(); });
  EXPECT_EQ(fPickerStart, GetContactVCardsPath());
  ASSERT_EQ(FilesIn(all), std::vector<std::string>{"Alan Turing.vcf"});
  const std::string card = Read(all + "/Alan Turing.vcf");
  EXPECT_NE(card.find("BEGIN:VCARD"), std::string::npos);
  EXPECT_NE(card.find("Turing"), std::string::npos);
  EXPECT_NE(card.find("+44 161 496 0001"), std::string::npos);

  // "Export selected" takes the selected rows, with the contact's picture in the card.
  fView->ApplyFilter("");
  EXPECT_EQ(fView->Model()->rowCount(), 4);
  Select({"Lovelace", "Hopper"});
  EXPECT_TRUE(fView->Action_ExportSelectedToVCards->isEnabled());
  const std::string selected = platform::Temp::CreateTempFolder("selected");
  WithPicker(selected, [&] { fView->Action_ExportSelectedToVCards->trigger(); });
  ASSERT_EQ(FilesIn(selected), (std::vector<std::string>{"Ada Lovelace.vcf", "Grace Hopper.vcf"}));
  EXPECT_NE(Read(selected + "/Ada Lovelace.vcf").find("PHOTO"), std::string::npos);
  EXPECT_EQ(Read(selected + "/Grace Hopper.vcf").find("PHOTO"), std::string::npos);

  // A cancelled picker writes nothing, whatever folder it last showed.
  const std::string untouched = platform::Temp::CreateTempFolder("cancelled");
  SetDirectoryPicker([untouched](void*, std::string& ADirectory, const std::string&) {
    ADirectory = untouched;
    return false;
  });
  fView->Action_ExportAllToVCards->trigger();
  SetDirectoryPicker(nullptr);
  EXPECT_TRUE(FilesIn(untouched).empty());
  fView->ClearData();
  EXPECT_FALSE(fView->Action_ExportAllToVCards->isEnabled());
}

}  // namespace

// The picture is decoded off the main thread: while a decode is held the view answers, its lists
// show, and the picture comes when the decode ends; a selection that moved on meanwhile never
// gets the old picture.
TEST_F(ContactsView, APictureWhoseDecodeIsHeldLeavesTheViewAnswering) {
  fView->SetCurrentGroupData(&fData);
  fView->show();
  THeldPictureDecodes held;

  Select({"Lovelace"});
  EXPECT_TRUE(fView->PicturePending());
  EXPECT_TRUE(fView->Image_Contact->pixmap().isNull());
  EXPECT_EQ(Items(fView->ListBox_PhoneNumbers), std::vector<std::string>{"+44 20 7946 0000"});
  Select({"Turing"});
  EXPECT_EQ(Items(fView->ListBox_PhoneNumbers).size(), 2u);
  held.Release();
  ASSERT_TRUE(PumpUntil([&] { return !fView->PicturePending(); }));
  // Turing's default picture (green), never Lovelace's (red).
  ASSERT_FALSE(Picture().isNull());
  EXPECT_EQ(Picture().size(), QSize(TForm_Contacts::kPictureSize, TForm_Contacts::kPictureSize));
  EXPECT_GT(qGreen(Picture().pixel(50, 50)), 200);
}
