/*
 * Shows a device's chats as conversation bubbles: a combo box lists every chat with messages,
 * split into parts of kMessagesPerPart messages and sorted by title, then part number, and the
 * chosen part fills a bubble model. That model has one bubble per message and one per attachment
 * whose file exists. Contact and attachment pictures are decoded asynchronously and written back
 * into the bubbles, or into the preview panes, as each result arrives. The delegate computes the
 * same layout for sizing and painting, so a row's reserved height matches what is drawn. The form
 * subscribes to the chat list's filter event, so every filter change rebuilds the conversations,
 * and SetCurrentChatsData must drop the old subscription before taking new data.
 */
#include "ui/views/Form_Messages.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "foundation/PathUtils.h"
#include "model/LyChat.h"
#include "model/LyContact.h"
#include "model/LyDevice.h"
#include "platform/DateTimeUtils.h"
#include "platform/MainThread.h"
#include "platform/TextUtils.h"
#include "transfer/IMediaTransferFactory.h"
#include "ui/framework/DatabaseLoad.h"
#include "ui/framework/GraphicLoaders.h"
#include "ui/framework/MainThreadHandler.h"
#include "ui/framework/ModalProgress.h"

namespace {

// A bubble's fill and text come from the theme in force, so a dark theme keeps its text
// readable: the user's own messages in the selection colours, the others in the button colours.
QColor BubbleFill(const QPalette& APalette, bool AFromMe) {
  return APalette.color(QPalette::Active, AFromMe ? QPalette::Highlight : QPalette::Button);
}

// Each text colour pairs with its own fill: HighlightedText sits on Highlight, ButtonText on
// Button, so the contrast follows the theme.
QColor BubbleText(const QPalette& APalette, bool AFromMe) {
  return APalette.color(QPalette::Active, AFromMe ? QPalette::HighlightedText : QPalette::ButtonText);
}

// A null message, or one without a participant, yields a reference to a function-local static
// empty string, so callers can always hold the result by reference without checks.
const std::string& RemoteIdOf(const TLyChatMessage* AMessage) {
  static const std::string kNone;
  return AMessage && AMessage->Participant() ? AMessage->Participant()->RemoteId() : kNone;
}

// Where the parts of a bubble go in a row of width AWidth.
struct TBubbleLayout {
  // All rectangles are relative to the row's top-left corner. A part a bubble lacks stays an empty
  // QRect: Notes for attachments, Attachment and Name for text, and Contact when there is no
  // picture. Height is the whole row, including the margin above and below the bubble.
  QRect Bubble, Caption, Notes, Contact, Attachment, Name;
  int Height = 0;
  // The caption laid out at Caption's width, for painting.
  std::unique_ptr<QTextDocument> CaptionText;
};

// kMargin separates the bubble from the row edges; kPadding lies inside the bubble around its
// content and between the text and the contact picture.
constexpr int kMargin = 6;
constexpr int kPadding = 8;

// A zero document margin makes the document size exactly the text size. Wrapping anywhere lets a
// long unbroken word still fit, and setting the width last makes the layout use AWidth.
std::unique_ptr<QTextDocument> CaptionDocument(const QString& AHtml, const QFont& AFont, bool ARight,
                                               int AWidth) {
  auto document = std::make_unique<QTextDocument>();
  document->setDefaultFont(AFont);
  document->setDocumentMargin(0);
  QTextOption option = document->defaultTextOption();
  option.setAlignment(ARight ? Qt::AlignRight : Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document->setDefaultTextOption(option);
  document->setHtml(AHtml);
  document->setTextWidth(AWidth);
  return document;
}

// Computes every rectangle from the view width alone. For example, AWidth 600 without a contact
// picture gives bubble width 438, text column 422, and a right-hand bubble starting at x 156.
TBubbleLayout LayOut(const QModelIndex& AIndex, const QFont& AFont, int AWidth) {
  TBubbleLayout layout;
  const bool right = AIndex.data(TChatBubblesModel::FromMeRole).toBool();
  const bool attachment = AIndex.data(TChatBubblesModel::IsAttachmentRole).toBool();
  const bool contact = !AIndex.data(TChatBubblesModel::ContactPictureRole).value<QImage>().isNull();
  // Three quarters of the view less both margins, at least 120 px: 600 * 3 / 4 - 12 = 438.
  const int bubbleWidth = std::max(120, AWidth * 3 / 4 - 2 * kMargin);
  const int pictureWidth = contact ? TChatBubbleDelegate::kContactPictureSize + kPadding : 0;
  // The text column is the bubble less padding on both sides and less the contact-picture column,
  // at least 40 px: 438 - 16 = 422.
  const int inner = std::max(40, bubbleWidth - 2 * kPadding - pictureWidth);
  const QFontMetrics metrics(AFont);

  layout.CaptionText =
      CaptionDocument(AIndex.data(TChatBubblesModel::CaptionRole).toString(), AFont, right, inner);
  const int captionHeight = static_cast<int>(std::ceil(layout.CaptionText->size().height()));
  int bodyHeight = 0;
  QRect picture, name, notes;
  if (attachment) {
    const QImage image = AIndex.data(TChatBubblesModel::AttachmentPictureRole).value<QImage>();
    // The picture is fitted into a box no wider than the text column and no larger than
    // kAttachmentPictureSize, with its aspect ratio kept; until decoding ends the image is null
    // and takes no space.
    QSize size = image.isNull()
                     ? QSize(0, 0)
                     : image.size().scaled(QSize(std::min(inner, TChatBubbleDelegate::kAttachmentPictureSize),
                                                 TChatBubbleDelegate::kAttachmentPictureSize),
                                           Qt::KeepAspectRatio);
    // scaled() also enlarges, so a picture that already fits keeps its own size instead of being
    // blown up.
    if (!image.isNull() && image.width() <= size.width() && image.height() <= size.height())
      size = image.size();
    picture = QRect(0, 0, size.width(), size.height());
    // The name line sits 4 px under the picture, or at the top when no picture is shown yet.
    name = QRect(0, size.height() + (size.isEmpty() ? 0 : 4), inner, metrics.height());
    // QRect::bottom() is one less than the exclusive edge, so adding 1 gives picture, gap and one
    // text line.
    bodyHeight = name.bottom() + 1;
  } else {
    const QString text = AIndex.data(TChatBubblesModel::NotesRole).toString();
    // The near-unbounded height lets only the width constrain wrapping. Empty notes take no height
    // at all.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, text);
    notes = QRect(0, 0, inner, text.isEmpty() ? 0 : bounds.height());
    bodyHeight = notes.height();
  }
  // The content is at least as tall as the contact picture, so the picture stays inside the
  // bubble. The 4 is the caption-to-body gap that bodyTop also uses.
  const int contentHeight =
      std::max(captionHeight + 4 + bodyHeight, contact ? TChatBubbleDelegate::kContactPictureSize : 0);
  const int bubbleHeight = contentHeight + 2 * kPadding;
  // Messages from the user hug the right edge of the row and the others hug the left.
  const int left = right ? AWidth - kMargin - bubbleWidth : kMargin;
  layout.Bubble = QRect(left, kMargin, bubbleWidth, bubbleHeight);
  const int textLeft = left + kPadding;
  layout.Caption = QRect(textLeft, kMargin + kPadding, inner, captionHeight);
  const int bodyTop = layout.Caption.bottom() + 1 + 4;
  if (attachment) {
    // The body rectangles were built at the origin and are shifted here under the caption.
    layout.Attachment = picture.translated(textLeft, bodyTop);
    layout.Name = name.translated(textLeft, bodyTop);
  } else {
    layout.Notes = notes.translated(textLeft, bodyTop);
  }
  // The contact picture goes in the top-right corner, in the column already subtracted from the
  // text width.
  if (contact)
    layout.Contact =
        QRect(left + bubbleWidth - kPadding - TChatBubbleDelegate::kContactPictureSize, kMargin + kPadding,
              TChatBubbleDelegate::kContactPictureSize, TChatBubbleDelegate::kContactPictureSize);
  layout.Height = bubbleHeight + 2 * kMargin;
  return layout;
}

// Measuring the view's viewport lets each bubble follow the view width, not the item rect. With no
// view, the option rect is used.
int ViewWidth(const QStyleOptionViewItem& AOption) {
  if (const auto* view = qobject_cast<const QAbstractItemView*>(AOption.widget))
    return view->viewport()->width();
  return AOption.rect.width();
}

// Scales to fit while keeping the aspect ratio and centres the result. A 100x50 image in an 80x80
// area draws 80x40 at y offset 20. A null image or empty area draws nothing, which is how bubbles
// without a contact skip that picture.
void DrawFitted(QPainter& APainter, const QImage& AImage, const QRect& AArea) {
  if (AImage.isNull() || AArea.isEmpty()) return;
  const QSize size = AImage.size().scaled(AArea.size(), Qt::KeepAspectRatio);
  const QRect target(AArea.x() + (AArea.width() - size.width()) / 2,
                     AArea.y() + (AArea.height() - size.height()) / 2, size.width(), size.height());
  APainter.drawImage(target, AImage);
}

}  // namespace

// --- TConversationView ---

std::string TConversationView::Label() const {
  // Only a chat split into two or more parts is numbered, as "(2 of 3) title"; a single part shows
  // just its title.
  if (fTotal >= 2) return "(" + std::to_string(fNumber) + " of " + std::to_string(fTotal) + ") " + fTitle;
  return fTitle;
}

// Titles compare case-insensitively. Equal titles order by ascending part number, and parts of
// different chats with the same title compare equal.
int TConversationViewComparer::Compare(const TConversationView& ALeft,
                                       const TConversationView& ARight) const {
  const int result = platform::Text::CompareTextIgnoreCase(ALeft.Title(), ARight.Title());
  if (result != 0) return result;
  return ALeft.Number() - ARight.Number();
}

// --- TConversationsModel ---

TConversationsModel::TConversationsModel(const std::vector<std::unique_ptr<TConversationView>>* AEntries,
                                         QObject* AParent)
    : TLyReportListModel({{QStringLiteral("Conversation"), 400}}, AParent), fEntries(AEntries) {}

// Reads the form's vector through a pointer, so the form must call Refresh after changing that
// vector.
int TConversationsModel::RowCount() const { return static_cast<int>(fEntries->size()); }

// There is a single column, so the column argument is ignored.
QString TConversationsModel::CellText(int ARow, int) const {
  return QString::fromStdString((*fEntries)[static_cast<std::size_t>(ARow)]->Label());
}

// --- TChatBubblesModel ---

void TChatBubblesModel::SetBubbles(std::vector<TBubble> ABubbles) {
  // Resets the whole model and rebuilds the attachment-to-row map. Only bubbles with an attachment
  // are indexed, so picture results can find their row by attachment.
  beginResetModel();
  fBubbles = std::move(ABubbles);
  fAttachmentRows.clear();
  for (std::size_t i = 0; i < fBubbles.size(); ++i)
    if (fBubbles[i].Attachment) fAttachmentRows[fBubbles[i].Attachment] = static_cast<int>(i);
  endResetModel();
}

// Every bubble of that contact is updated, since one contact may have sent many messages. A null
// contact or null picture changes nothing.
void TChatBubblesModel::SetContactPicture(const TLyContact* AContact, const QImage& APicture) {
  if (!AContact || APicture.isNull()) return;
  for (std::size_t i = 0; i < fBubbles.size(); ++i) {
    if (fBubbles[i].Contact != AContact) continue;
    fBubbles[i].ContactPicture = APicture;
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at, {ContactPictureRole});
  }
}

void TChatBubblesModel::SetAttachmentPicture(const TLyChatMessageAttachment* AAttachment,
                                             const QImage& APicture, bool AFailed) {
  // A result for an attachment not in the current bubbles, for instance after SetBubbles replaced
  // them, is ignored.
  const auto found = fAttachmentRows.find(AAttachment);
  if (found == fAttachmentRows.end()) return;
  const int row = found->second;
  if (!AFailed) {
    fBubbles[static_cast<std::size_t>(row)].AttachmentPicture = APicture;
    emit dataChanged(index(row), index(row), {AttachmentPictureRole});
    return;
  }
  // A failed decode removes the bubble. Later rows move up by one, so their map entries are
  // decremented: with attachments at rows 3, 5 and 7, removing 5 turns 7 into 6.
  beginRemoveRows(QModelIndex(), row, row);
  fBubbles.erase(fBubbles.begin() + row);
  fAttachmentRows.erase(found);
  for (auto& [attachment, at] : fAttachmentRows)
    if (at > row) --at;
  endRemoveRows();
}

// A flat list: a valid parent has no children.
int TChatBubblesModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : static_cast<int>(fBubbles.size());
}

QVariant TChatBubblesModel::data(const QModelIndex& AIndex, int ARole) const {
  // An invalid or out-of-range index yields an empty QVariant.
  if (!AIndex.isValid() || AIndex.row() < 0 || AIndex.row() >= rowCount()) return {};
  const TBubble& bubble = fBubbles[static_cast<std::size_t>(AIndex.row())];
  switch (ARole) {
    // DisplayRole returns the notes, so the plain text of a bubble is available to generic
    // consumers.
    case Qt::DisplayRole:
    case NotesRole:
      return bubble.Notes;
    case CaptionRole:
      return bubble.Caption;
    case FromMeRole:
      return bubble.FromMe;
    case ContactPictureRole:
      return bubble.ContactPicture;
    case AttachmentPictureRole:
      return bubble.AttachmentPicture;
    case AttachmentNameRole:
      return bubble.AttachmentName;
    case IsAttachmentRole:
      // IsAttachmentRole is derived from the attachment pointer, so it is true only for attachment
      // bubbles.
      return bubble.Attachment != nullptr;
    default:
      return {};
  }
}

// --- TChatBubbleDelegate ---

QSize TChatBubbleDelegate::sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const {
  // sizeHint and paint both call LayOut with the same font and width, so the painted bubble fills
  // exactly the height reserved for it.
  const int width = ViewWidth(AOption);
  return QSize(width, LayOut(AIndex, AOption.font, width).Height);
}

void TChatBubbleDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                const QModelIndex& AIndex) const {
  const int width = ViewWidth(AOption);
  const TBubbleLayout layout = LayOut(AIndex, AOption.font, width);
  const bool right = AIndex.data(TChatBubblesModel::FromMeRole).toBool();
  APainter->save();
  // The layout rectangles are row-relative, so the painter is moved to the row's origin first.
  APainter->translate(AOption.rect.topLeft());
  APainter->setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  // The half-pixel inset puts the one-pixel antialiased outline on pixel centres inside the
  // bubble.
  path.addRoundedRect(QRectF(layout.Bubble).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  APainter->fillPath(path, BubbleFill(AOption.palette, right));
  APainter->setPen(QPen(AOption.palette.color(QPalette::Active, QPalette::Mid), 1));
  APainter->drawPath(path);

  APainter->save();
  // The caption document draws from its own origin, so the painter moves to the caption rectangle
  // and is restored afterwards.
  APainter->translate(layout.Caption.topLeft());
  QAbstractTextDocumentLayout::PaintContext context;
  // Text without an explicit colour in the caption is drawn with the Text role of this context, so
  // it gets the bubble's text colour.
  context.palette.setColor(QPalette::Text, BubbleText(AOption.palette, right));
  layout.CaptionText->documentLayout()->draw(APainter, context);
  APainter->restore();

  APainter->setPen(BubbleText(AOption.palette, right));
  // The alignment side applies only to notes; attachment names are always left-aligned.
  const Qt::Alignment side = right ? Qt::AlignRight : Qt::AlignLeft;
  if (AIndex.data(TChatBubblesModel::IsAttachmentRole).toBool()) {
    DrawFitted(*APainter, AIndex.data(TChatBubblesModel::AttachmentPictureRole).value<QImage>(),
               layout.Attachment);
    // Eliding in the middle keeps both the start and the extension of a long file name visible.
    APainter->drawText(layout.Name, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(AOption.font)
                           .elidedText(AIndex.data(TChatBubblesModel::AttachmentNameRole).toString(),
                                       Qt::ElideMiddle, layout.Name.width()));
  } else {
    APainter->drawText(layout.Notes, side | Qt::AlignTop | Qt::TextWordWrap,
                       AIndex.data(TChatBubblesModel::NotesRole).toString());
  }
  DrawFitted(*APainter, AIndex.data(TChatBubblesModel::ContactPictureRole).value<QImage>(), layout.Contact);
  APainter->restore();
}

// --- TLyFittedPicture ---

void TLyFittedPicture::SetPicture(const QImage& APicture) {
  // update() schedules a repaint, so the new picture shows on the next paint event.
  fPicture = APicture;
  update();
}

void TLyFittedPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // contentsRect excludes the frame, so a framed pane draws its picture inside the border.
  DrawFitted(painter, fPicture, contentsRect());
}

// --- TForm_Messages ---

TForm_Messages::TForm_Messages(QWidget* AOwner) : TForm_ContentWithDeviceBase(AOwner) { CreateControls(); }

// Without a media transfer factory, UpdateActions keeps both export actions disabled.
TForm_Messages::TForm_Messages(QWidget* AOwner, std::shared_ptr<IDebugLog> ADebugLog,
                               std::shared_ptr<IOptionsPersist> AOptionsPersist,
                               std::shared_ptr<IMediaTransferFactory> AMediaTransferFactory)
    : TForm_ContentWithDeviceBase(AOwner, std::move(ADebugLog), std::move(AOptionsPersist),
                                  std::move(AMediaTransferFactory), nullptr) {
  CreateControls();
}

// Clears the shared flag the filter handler was wrapped with before anything else, then
// unsubscribes from the chat list so its event no longer reaches this form.
TForm_Messages::~TForm_Messages() {
  *fAlive = false;
  if (fCurrentChatsData && fOnFilterAppliedHandler)
    fCurrentChatsData->Chats()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
}

void TForm_Messages::CreateControls() {
  // The conversation model reads fConversationViews through a pointer, so it depends on that
  // member vector.
  fConversations = new TConversationsModel(&fConversationViews, this);
  fBubbles = new TChatBubblesModel(this);

  Panel_Top = new QWidget(this);
  Panel_Top->setFixedHeight(81);
  Label_Chats = new QLabel(QStringLiteral("Chats"), Panel_Top);
  QFont bold = Label_Chats->font();
  bold.setBold(true);
  Label_Chats->setFont(bold);
  ComboBox_Conversations = new QComboBox(Panel_Top);
  ComboBox_Conversations->setEditable(false);
  ComboBox_Conversations->setModel(fConversations);
  ComboBox_Conversations->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ComboBox_Conversations->setMinimumContentsLength(20);
  Label_Chats->setBuddy(ComboBox_Conversations);  // its name for screen readers
  // Every index change reloads the bubbles, including programmatic ones. Bulk changes therefore
  // run under a QSignalBlocker.
  connect(ComboBox_Conversations, &QComboBox::currentIndexChanged, this,
          [this] { ConversationSelectionChanged(); });
  Image_Sender = new TLyFittedPicture(Panel_Top);
  Image_Sender->setFixedSize(63, 62);
  auto* top = new QHBoxLayout(Panel_Top);
  top->setContentsMargins(10, 8, 10, 8);
  auto* chooser = new QVBoxLayout;
  chooser->addWidget(Label_Chats);
  chooser->addWidget(ComboBox_Conversations);
  chooser->addStretch(1);
  top->addLayout(chooser, 1);
  top->addWidget(Image_Sender);

  Splitter_Preview = new QSplitter(Qt::Horizontal, this);
  // Item sizes vary with each bubble's content. Adjust re-lays out the items on resize, so
  // sizeHint is recomputed for the new width, and per-pixel scrolling handles tall bubbles.
  ListBox_Conversation = new QListView(Splitter_Preview);
  ListBox_Conversation->setModel(fBubbles);
  ListBox_Conversation->setItemDelegate(new TChatBubbleDelegate(ListBox_Conversation));
  ListBox_Conversation->setUniformItemSizes(false);
  ListBox_Conversation->setResizeMode(QListView::Adjust);
  ListBox_Conversation->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  ListBox_Conversation->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ListBox_Conversation->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox_Conversation->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListBox_Conversation->setStyleSheet(QStringLiteral("QListView { border: 1px solid palette(mid); }"));
  connect(ListBox_Conversation, &QAbstractItemView::clicked, this,
          [this](const QModelIndex& AIndex) { BubbleClick(AIndex.row()); });
  Image_AttachmentPreview = new TLyFittedPicture(Splitter_Preview);
  Image_AttachmentPreview->setMinimumWidth(80);
  Image_AttachmentPreview->setFrameShape(QFrame::StyledPanel);
  Image_AttachmentPreview->setAutoFillBackground(true);
  Splitter_Preview->addWidget(ListBox_Conversation);
  Splitter_Preview->addWidget(Image_AttachmentPreview);
  // Extra width goes to the conversation list; the preview keeps its size unless the user drags
  // the splitter.
  Splitter_Preview->setStretchFactor(0, 1);
  Splitter_Preview->setStretchFactor(1, 0);
  Splitter_Preview->setSizes({600, 232});

  Action_ExportChat = new QAction(QStringLiteral("Export Chat"), this);
  Action_ExportAllChats = new QAction(QStringLiteral("Export All Chats"), this);
  connect(Action_ExportChat, &QAction::triggered, this, [this] { ExportChat(); });
  connect(Action_ExportAllChats, &QAction::triggered, this, [this] { ExportAllChats(); });
  Button_ExportChat = NewActionButton(Action_ExportChat);
  Button_ExportAllChats = NewActionButton(Action_ExportAllChats);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(8, 6, 8, 6);
  footer->addWidget(Button_ExportChat);
  footer->addWidget(Button_ExportAllChats);
  footer->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel_Top);
  layout->addWidget(Splitter_Preview, 1);
  layout->addLayout(footer);
  // With no data yet, both export actions start disabled.
  UpdateActions();
}

TLyDevice* TForm_Messages::GetDevice() { return fCurrentChatsData ? fCurrentChatsData->Device() : nullptr; }

// The old list is unsubscribed before the pointer changes, so its handler is never removed from
// the wrong list. fContactsLoadTried is reset so the new device gets one contact-load attempt.
void TForm_Messages::SetCurrentChatsData(TTreeViewItemLyChatsData* AData) {
  if (fCurrentChatsData && fOnFilterAppliedHandler)
    fCurrentChatsData->Chats()->OnFilterApplied().RemoveHandler(fOnFilterAppliedHandler);
  fOnFilterAppliedHandler = nullptr;
  fCurrentChatsData = AData;
  fContactsLoadTried = false;
  // Nothing of another payload is kept: the entries and bubbles point into its device's data.
  {
    // Blocking the combo box keeps the clearing from running ConversationSelectionChanged against
    // stale entries.
    const QSignalBlocker block(ComboBox_Conversations);
    fConversationViews.clear();
    fConversations->Refresh();
  }
  fBubbles->SetBubbles({});
  Image_Sender->SetPicture({});
  Image_AttachmentPreview->SetPicture({});
  if (AData) {
    fOnFilterAppliedHandler =
        AData->Chats()->OnFilterApplied().AddHandler(OnMainThread(fAlive, [this] { UpdateMessagesView(); }));
  }
  UpdateMessagesView();
}

// Without data the text is dropped. Otherwise the view is rebuilt through the OnFilterApplied
// handler, not here.
void TForm_Messages::ApplyFilter(const std::string& AText) {
  if (!fCurrentChatsData) return;
  fCurrentChatsData->Chats()->SetFilter(AText);
}

std::string TForm_Messages::GetFilter() {
  return fCurrentChatsData ? fCurrentChatsData->Chats()->Filter() : std::string();
}

void TForm_Messages::UpdateMessagesView() {
  // Contacts load before conversations because conversation titles and sender names depend on
  // them.
  if (fCurrentChatsData && fCurrentChatsData->Device()) {
    LoadContactsIfNeeded();
    LoadConversations();
    LoadSelectedConversationText();
  }
  UpdateActions();
}

void TForm_Messages::LoadContactsIfNeeded() {
  TLyContactDatabase* contacts = fCurrentChatsData->Device()->GetContactDatabase();
  // One load attempt per payload, so a failed load is not retried on every filter change.
  if (!contacts || contacts->GetStatus() == dsLoaded || fContactsLoadTried) return;
  fContactsLoadTried = true;
  TModalProgress progress(this, kLoadingContacts);
  // A failed or cancelled load is logged and leaves the database cleared: the senders show
  // their remote ids.
  LoadDatabasePumping(contacts, progress.Progress(), fDebugLog.get(), progress.Window());
}

// Rebuilds every conversation entry and restores the previous selection by chat and part number.
void TForm_Messages::LoadConversations() {
  TModalProgress progress(this, kLoadingConversations);
  TLyChat* selectedChat = nullptr;
  int32_t selectedNumber = 0;
  if (const TConversationView* selected = SelectedConversationView()) {
    selectedChat = selected->Chat();
    selectedNumber = selected->Number();
  }
  // The blocker lasts to the end of the function, so the setCurrentIndex below emits no signal.
  // That is why UpdateMessagesView calls LoadSelectedConversationText itself.
  const QSignalBlocker block(ComboBox_Conversations);
  fConversationViews.clear();
  fConversations->Refresh();

  TLyChatList* chats = fCurrentChatsData->Chats();
  progress.Window()->SetProgressDeterminate(chats->GetCount());
  for (int c = 0; c < chats->GetCount(); ++c) {
    TLyChat* chat = chats->GetItems(c);
    const TLyChatMessageList* messages = chat->Messages();
    const int count = messages->GetCount();
    // Chats without messages get no entry.
    if (count > 0) {
      // Names of the participants of the matching messages, each participant looked up once.
      std::set<std::string, platform::Text::TLessIgnoreCase> names;
      std::unordered_set<const TLyChatParticipant*> seen;
      for (int i = 0; i < count; ++i) {
        const TLyChatMessage* message = messages->GetItems(i);
        // Participants are deduplicated by pointer. The name set ignores case, so names that
        // differ only in case merge, and the title lists names in sorted order.
        if (seen.insert(message->Participant()).second) names.insert(SenderNameOf(message));
      }
      std::string title;
      bool first = true;
      for (const std::string& name : names) {
        if (!first) title += ',';
        first = false;
        title += name;
      }
      title.erase(std::remove(title.begin(), title.end(), '"'), title.end());
      // Rounds up: 2 * kMessagesPerPart + 1 messages give 3 parts, and the last part holds one
      // message.
      const int total = count / kMessagesPerPart + (count % kMessagesPerPart != 0 ? 1 : 0);
      for (int part = 1; part <= total; ++part) {
        const int start = kMessagesPerPart * (part - 1);
        // The end index is inclusive and clamped to the last message.
        const int end = std::min(start + kMessagesPerPart - 1, count - 1);
        fConversationViews.push_back(
            std::make_unique<TConversationView>(chat, start, end, title, part, total, c + 1));
      }
    }
    progress.Window()->StepProgress();
  }
  progress.Window()->SetProgressIndeterminate();
  // stable_sort keeps chats with equal titles in their list order.
  std::stable_sort(fConversationViews.begin(), fConversationViews.end(), TConversationViewComparer());
  fConversations->Refresh();

  int select = -1;
  // If the earlier part no longer exists, for instance because the filter left fewer parts, select
  // stays -1 and the combo box shows nothing. With no earlier selection, the first entry is
  // chosen.
  if (selectedChat) {
    for (std::size_t i = 0; i < fConversationViews.size(); ++i)
      if (fConversationViews[i]->Chat() == selectedChat &&
          fConversationViews[i]->Number() == selectedNumber) {
        select = static_cast<int>(i);
        break;
      }
  } else if (!fConversationViews.empty()) {
    select = 0;
  }
  ComboBox_Conversations->setCurrentIndex(select);
  // On a first load the pictures of the earlier payload are cleared and focus goes to the bubbles.
  if (!selectedChat && select == 0) {
    Image_Sender->SetPicture({});
    Image_AttachmentPreview->SetPicture({});
    ListBox_Conversation->setFocus();
  }
}

TConversationView* TForm_Messages::SelectedConversationView() const {
  const int index = ComboBox_Conversations->currentIndex();
  // No selection or a stale index gives nullptr.
  if (index < 0 || index >= static_cast<int>(fConversationViews.size())) return nullptr;
  return fConversationViews[static_cast<std::size_t>(index)].get();
}

void TForm_Messages::SelectConversationView(int AIndex) { ComboBox_Conversations->setCurrentIndex(AIndex); }

void TForm_Messages::ConversationSelectionChanged() {
  // Actions update before the data check so that they also reflect a cleared view.
  UpdateActions();
  if (!fCurrentChatsData) return;
  Image_Sender->SetPicture({});
  Image_AttachmentPreview->SetPicture({});
  ListBox_Conversation->setFocus();
  LoadSelectedConversationText();
}

// Looks up a contact only once the contact database is loaded, otherwise returns nullptr. This
// expects the payload's device to exist.
TLyContact* TForm_Messages::FindContact(const TLyChatMessage* AMessage) const {
  TLyContactDatabase* contacts =
      fCurrentChatsData ? fCurrentChatsData->Device()->GetContactDatabase() : nullptr;
  if (!contacts || contacts->GetStatus() != dsLoaded) return nullptr;
  return contacts->Contacts()->FindContactByRemoteId(RemoteIdOf(AMessage));
}

std::string TForm_Messages::SenderNameOf(const TLyChatMessage* AMessage) const {
  TLyContactDatabase* contacts =
      fCurrentChatsData ? fCurrentChatsData->Device()->GetContactDatabase() : nullptr;
  // Without loaded contacts the sender shows as its remote id.
  if (!contacts || contacts->GetStatus() != dsLoaded) return RemoteIdOf(AMessage);
  return contacts->Contacts()->ContactDisplayNameFromRemoteId(RemoteIdOf(AMessage));
}

void TForm_Messages::LoadSelectedConversationText() {
  const TWaitCursor cursor;
  // The pictures are decoded off the main thread and shown as they come; those of a part shown
  // before are not wanted any more.
  fPictures.DropPending();
  std::vector<TChatBubblesModel::TBubble> bubbles;
  std::vector<const TLyContact*> contacts;
  std::unordered_set<const TLyContact*> listed;
  // Builds one bubble per message of the chosen part, followed by one per existing attachment
  // file, then starts the picture decodes.
  const TConversationView* entry = fCurrentChatsData ? SelectedConversationView() : nullptr;
  if (entry) {
    const TLyChatMessageList* messages = entry->Chat()->Messages();
    // The end is clamped to the current message count, since the list may have shrunk after the
    // entry was built.
    const int end = std::min(entry->EndIndex(), messages->GetCount() - 1);
    for (int i = entry->StartIndex(); i <= end; ++i) {
      TLyChatMessage* message = messages->GetItems(i);
      std::string date = platform::DateTime::ToLocaleText(message->Timestamp());
      if (!date.empty()) date = " - " + date;
      const std::string sender = message->IsFromMe() ? std::string("You") : SenderNameOf(message);
      const TLyContact* contact = FindContact(message);
      // Only contacts with a picture are collected, each once, so each is decoded once.
      if (contact && !contact->Image().Empty() && listed.insert(contact).second) contacts.push_back(contact);
      TChatBubblesModel::TBubble bubble;
      // The caption is rich text, so the sender and date are HTML-escaped and the sender is shown
      // in bold.
      bubble.Caption = QStringLiteral("<b>%1</b>%2")
                           .arg(QString::fromStdString(sender).toHtmlEscaped(),
                                QString::fromStdString(date).toHtmlEscaped());
      const std::string_view text = message->Text();
      bubble.Notes = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
      bubble.FromMe = message->IsFromMe();
      bubble.Contact = contact;
      bubble.Message = message;
      bubbles.push_back(bubble);
      for (int a = 0; a < message->AttachmentCount(); ++a) {
        // An exception from one attachment is logged and skips only that attachment.
        try {
          TLyChatMessageAttachment* attachment = message->GetAttachment(a);
          std::error_code error;
          // Attachments without a local file, or whose path is not a regular file, get no bubble.
          if (attachment->LocalFilename().empty() ||
              !std::filesystem::is_regular_file(attachment->LocalFilename(), error))
            continue;
          // Shown with its name until its picture is decoded.
          TChatBubblesModel::TBubble item;
          item.Caption = bubble.Caption;
          item.FromMe = bubble.FromMe;
          item.Contact = contact;
          item.AttachmentName = QString::fromStdString(attachment->DeviceFilenameNoPath());
          item.Message = message;
          item.Attachment = attachment;
          bubbles.push_back(std::move(item));
        } catch (const std::exception& e) {
          if (fDebugLog) fDebugLog->WriteException(e, false, false);
        }
      }
    }
  }
  // The attachments are gathered before the bubbles are moved into the model.
  std::vector<TLyChatMessageAttachment*> attachments;
  for (const TChatBubblesModel::TBubble& bubble : bubbles)
    if (bubble.Attachment) attachments.push_back(bubble.Attachment);
  fBubbles->SetBubbles(std::move(bubbles));

  // Each contact's picture once per part; then the attachments, in the order they stand. A
  // picture that does not decode drops its bubble; a file that is no picture keeps it with its
  // name.
  const QSize contactSize(2 * TChatBubbleDelegate::kContactPictureSize,
                          2 * TChatBubbleDelegate::kContactPictureSize);
  for (const TLyContact* contact : contacts)
    fPictures.DecodeData(
        QByteArray::fromStdString(contact->Image().Data()), contactSize,
        [this, contact](const QImage& APicture, bool) { fBubbles->SetContactPicture(contact, APicture); });
  const QSize attachmentSize(2 * TChatBubbleDelegate::kAttachmentPictureSize,
                             2 * TChatBubbleDelegate::kAttachmentPictureSize);
  for (TLyChatMessageAttachment* attachment : attachments)
    fPictures.DecodeFile(attachment->LocalFilename(), attachmentSize,
                         [this, attachment](const QImage& APicture, bool AFailed) {
                           fBubbles->SetAttachmentPicture(attachment, APicture, AFailed);
                         });
}

// Clears the preview, then decodes the clicked attachment into the preview pane, or the sender's
// contact picture into the top picture. An out-of-range row only clears the preview.
void TForm_Messages::BubbleClick(int ARow) {
  if (!fCurrentChatsData) return;
  Image_AttachmentPreview->SetPicture({});
  if (ARow < 0 || ARow >= static_cast<int>(fBubbles->Bubbles().size())) return;
  const TChatBubblesModel::TBubble& bubble = fBubbles->Bubbles()[static_cast<std::size_t>(ARow)];
  // Pending preview decodes are dropped so a slower result from an earlier click cannot overwrite
  // this one.
  fPreviewPictures.DropPending();
  if (bubble.Attachment) {
    // The decode size is at least 232 px per side, doubled: a 150x400 pane gives 464x800.
    const QSize fit = Image_AttachmentPreview->size().expandedTo(QSize(232, 232)) * 2;
    fPreviewPictures.DecodeFile(
        bubble.Attachment->LocalFilename(), fit,
        [this](const QImage& APicture, bool) { Image_AttachmentPreview->SetPicture(APicture); });
    return;
  }
  if (!bubble.Message) return;
  const TLyContact* contact = FindContact(bubble.Message);
  if (contact && !contact->Image().Empty())
    fPreviewPictures.DecodeData(QByteArray::fromStdString(contact->Image().Data()), Image_Sender->size() * 2,
                                [this](const QImage& APicture, bool) { Image_Sender->SetPicture(APicture); });
}

void TForm_Messages::UpdateActions() {
  // Exporting needs both a chats payload and a transfer factory; exporting one chat also needs a
  // selected entry.
  const bool shown = fCurrentChatsData && fMediaTransferFactory;
  Action_ExportChat->setEnabled(shown && SelectedConversationView());
  Action_ExportAllChats->setEnabled(shown && !fConversationViews.empty());
}

void TForm_Messages::ExportRecordsAsTextFiles(TLyChatList& AChats) {
  TLyDevice* device = GetDevice();
  if (!device || !fMediaTransferFactory) return;
  CopyToPc(device, GetChatsPath(), [&AChats]() -> TLyChatList& { return AChats; });
}

void TForm_Messages::ExportAllChats() {
  if (!fCurrentChatsData) return;
  ExportRecordsAsTextFiles(*fCurrentChatsData->Chats());
}

// The one-chat list takes ownership through a unique_ptr of a chat it does not own. TGiveBack's
// destructor extracts and releases it on every exit, including an exception, so the list's
// destruction never deletes the chat.
void TForm_Messages::ExportChat() {
  const TConversationView* entry = fCurrentChatsData ? SelectedConversationView() : nullptr;
  if (!entry) return;
  // A list of the one conversation that only borrows it: it takes the shown filter first, so
  // adding the conversation leaves the conversation's messages as they are.
  TLyChatList single;
  single.SetFilter(fCurrentChatsData->Chats()->Filter());
  TLyChat* chat = entry->Chat();
  single.Add(std::unique_ptr<TLyChat>(chat));
  struct TGiveBack {
    TLyChatList& List;
    TLyChat* Chat;
    ~TGiveBack() { (void)List.Extract(Chat).release(); }
  } giveBack{single, chat};
  ExportRecordsAsTextFiles(single);
}
