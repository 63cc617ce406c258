#pragma once
// The messages view: the conversations of a device in a drop-down list (long ones split into
// parts of 200 messages), the selected part as chat bubbles with the sender, the date, the
// sender's contact picture and the picture attachments, a preview of a clicked attachment or
// sender, the main window's search applied to every conversation, and exports of one or all
// conversations as text files.
//
// Device data is shown as plain text: the bubble caption is built from escaped values only.

#include <QAbstractListModel>
#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/MultiCastEvents.h"
#include "model/LyDeviceTreeViewData.h"
#include "ui/framework/FormContentBase.h"
#include "ui/framework/ILySearchableView.h"
#include "ui/framework/PictureDecoder.h"
#include "ui/views/LyReportList.h"

class TLyChat;
class TLyChatList;
class TLyChatMessage;
class TLyChatMessageAttachment;
class TLyContact;

// One entry of the drop-down list: one part of one conversation.
class TConversationView {
 public:
  TConversationView(TLyChat* AChat, int32_t AStartIndex, int32_t AEndIndex, std::string ATitle,
                    int32_t ANumber, int32_t ATotal, int32_t AGroupNumber)
      : fChat(AChat),
        fStartIndex(AStartIndex),
        fEndIndex(AEndIndex),
        fTitle(std::move(ATitle)),
        fNumber(ANumber),
        fTotal(ATotal),
        fGroupNumber(AGroupNumber) {}

  TLyChat* Chat() const { return fChat; }
  // Indexes among the conversation's filtered messages, both inclusive.
  int32_t StartIndex() const { return fStartIndex; }
  int32_t EndIndex() const { return fEndIndex; }
  const std::string& Title() const { return fTitle; }
  int32_t Number() const { return fNumber; }
  int32_t Total() const { return fTotal; }
  // Position of the conversation in the conversation list, from 1.
  int32_t GroupNumber() const { return fGroupNumber; }
  // "(n of m) title" for a conversation of several parts, the title alone otherwise.
  std::string Label() const;

 private:
  TLyChat* fChat;  // not owned
  int32_t fStartIndex;
  int32_t fEndIndex;
  std::string fTitle;
  int32_t fNumber;
  int32_t fTotal;
  int32_t fGroupNumber;
};

// Titles without regard to A-Z case, then part numbers.
class TConversationViewComparer {
 public:
  int Compare(const TConversationView& ALeft, const TConversationView& ARight) const;
  bool operator()(const std::unique_ptr<TConversationView>& ALeft,
                  const std::unique_ptr<TConversationView>& ARight) const {
    return Compare(*ALeft, *ARight) < 0;
  }
};

// The drop-down's lines: entry i is row i; the entries belong to the view.
class TConversationsModel : public TLyReportListModel {
  Q_OBJECT
 public:
  explicit TConversationsModel(const std::vector<std::unique_ptr<TConversationView>>* AEntries,
                               QObject* AParent = nullptr);
  int RowCount() const override;
  QString CellText(int ARow, int AColumn) const override;

 private:
  const std::vector<std::unique_ptr<TConversationView>>* fEntries;
};

// The bubbles of the shown part. A row holds what it paints (texts copied, pictures decoded
// and scaled once), so painting never reaches into the device's data; the message or
// attachment pointer is only for clicks while the device is shown.
class TChatBubblesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum TRole {
    CaptionRole = Qt::UserRole + 1,  // rich text: "<b>sender</b> - date", values escaped
    NotesRole,                       // the message text, plain
    FromMeRole,                      // bool: right side
    ContactPictureRole,              // QImage, null when the sender has no contact picture
    AttachmentPictureRole,           // QImage, null for a message or a file that is no picture
    AttachmentNameRole,              // file name of an attachment bubble
    IsAttachmentRole                 // bool
  };
  struct TBubble {
    QString Caption;
    QString Notes;
    bool FromMe = false;
    QImage ContactPicture;
    QImage AttachmentPicture;
    QString AttachmentName;
    TLyChatMessage* Message = nullptr;               // not owned
    TLyChatMessageAttachment* Attachment = nullptr;  // not owned; set on attachment bubbles
    const TLyContact* Contact = nullptr;             // not owned; the sender's contact, if known
  };

  using QAbstractListModel::QAbstractListModel;
  void SetBubbles(std::vector<TBubble> ABubbles);
  // A picture decoded after its bubbles were shown: the contact's in every bubble of that
  // contact; an attachment's in its bubble, or, for a picture that does not decode, the bubble
  // goes.
  void SetContactPicture(const TLyContact* AContact, const QImage& APicture);
  void SetAttachmentPicture(const TLyChatMessageAttachment* AAttachment, const QImage& APicture,
                            bool AFailed);
  const std::vector<TBubble>& Bubbles() const { return fBubbles; }
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;

 private:
  std::vector<TBubble> fBubbles;
  std::unordered_map<const TLyChatMessageAttachment*, int> fAttachmentRows;
};

// Paints a bubble in the theme's colours: button colours on the left for the other side, the
// selection colours on the right for this device; caption on top, the text or the attachment picture below,
// the contact picture beside it.
class TChatBubbleDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;
  QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;

  static constexpr int kContactPictureSize = 40;
  static constexpr int kAttachmentPictureSize = 160;
};

// A picture drawn centred and proportionally stretched into the label's area.
class TLyFittedPicture : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  void SetPicture(const QImage& APicture);
  const QImage& Picture() const { return fPicture; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  QImage fPicture;
};

class TForm_Messages : public TForm_ContentWithDeviceBase, public ILySearchableView {
  Q_OBJECT
 public:
  explicit TForm_Messages(QWidget* AOwner);
  TForm_Messages(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                 std::shared_ptr<IOptionsPersist> AOptionsPersist,
                 std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory = nullptr);
  ~TForm_Messages() override;

  void SetCurrentChatsData(TTreeViewItemLyChatsData* AData);
  void ClearData() override { SetCurrentChatsData(nullptr); }
  TLyDevice* GetDevice() override;
  void ApplyFilter(const std::string& AText) override;
  std::string GetFilter() override;

  // The entries of the drop-down list, in their sorted order.
  const std::vector<std::unique_ptr<TConversationView>>& ConversationViews() const {
    return fConversationViews;
  }
  TConversationView* SelectedConversationView() const;
  // Selects entry AIndex of the drop-down list as a user would.
  void SelectConversationView(int AIndex);
  // A click on bubble ARow.
  void BubbleClick(int ARow);
  void UpdateActions();
  // Exports the conversations of AChats as text files to a folder the user picks.
  void ExportRecordsAsTextFiles(TLyChatList& AChats);

  TChatBubblesModel* Bubbles() const { return fBubbles; }
  TConversationsModel* Conversations() const { return fConversations; }

  QWidget* Panel_Top;
  QLabel* Label_Chats;
  QComboBox* ComboBox_Conversations;
  TLyFittedPicture* Image_Sender;
  QSplitter* Splitter_Preview;
  QListView* ListBox_Conversation;
  TLyFittedPicture* Image_AttachmentPreview;
  // Whether a picture of the shown part or of the preview is still being decoded.
  bool PicturesPending() const { return fPictures.Busy() || fPreviewPictures.Busy(); }
  QAction* Action_ExportChat;
  QAction* Action_ExportAllChats;
  QPushButton* Button_ExportChat;
  QPushButton* Button_ExportAllChats;

  static constexpr int kMessagesPerPart = 200;
  static constexpr char kLoadingConversations[] = "Loading conversations";
  static constexpr char kLoadingContacts[] = "Loading contacts";

 private:
  void CreateControls();
  void UpdateMessagesView();
  void LoadContactsIfNeeded();
  void LoadConversations();
  void ConversationSelectionChanged();
  void LoadSelectedConversationText();
  void ExportChat();
  void ExportAllChats();
  TLyContact* FindContact(const TLyChatMessage* AMessage) const;
  // The contact's display name for the message's remote id, or the remote id itself.
  std::string SenderNameOf(const TLyChatMessage* AMessage) const;

  TTreeViewItemLyChatsData* fCurrentChatsData = nullptr;
  std::vector<std::unique_ptr<TConversationView>> fConversationViews;
  TMultiCastEvent<>::THandle fOnFilterAppliedHandler = nullptr;
  // A contact load is tried once per payload: a failed one is not retried on every keystroke.
  bool fContactsLoadTried = false;
  TConversationsModel* fConversations;
  TChatBubblesModel* fBubbles;
  std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
  // The shown part's pictures, and the preview's; last, so their results stop before anything
  // they touch goes.
  TPictureDecoder fPictures;
  TPictureDecoder fPreviewPictures;
};
