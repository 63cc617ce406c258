/*
 * Holds the device tree. Nodes own their children through vectors of unique_ptr, and the model
 * maps each node to a Qt index by storing the node pointer as the index's internal pointer. Every
 * change goes through the model's methods, so the begin/end insert, remove and reset calls bracket
 * it. A node whose only child is a placeholder reports zero rows, and any index lookup below it
 * returns invalid. The first real child added to such a node replaces its placeholder.
 */
#include "ui/main/LyDeviceTreeView.h"

#include <QHeaderView>
#include <algorithm>

TLyDeviceTreeViewNode::TLyDeviceTreeViewNode(TLyDeviceTreeViewNode* AParent, QString AText, int AImageIndex,
                                             std::unique_ptr<TTreeViewItemCustomLyDeviceData> AData)
    : fParent(AParent), fText(std::move(AText)), fImageIndex(AImageIndex), fData(std::move(AData)) {}

// Searches the parent's children one by one. A node with no parent counts as row 0, and -1 means
// the parent does not list this node.
int TLyDeviceTreeViewNode::Index() const {
  if (!fParent) return 0;
  const auto& siblings = fParent->fChildren;
  for (std::size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return static_cast<int>(i);
  return -1;
}

bool TLyDeviceTreeViewNode::NotYetFilled() const {
  return fChildren.size() == 1 && fChildren[0]->DataAs<TTreeViewItemLyDataPlaceholder>() != nullptr;
}

// --- TLyDeviceTreeModel ---

TLyDeviceTreeModel::TLyDeviceTreeModel(QObject* AParent)
    : QAbstractItemModel(AParent),
      fRoot(std::make_unique<TLyDeviceTreeViewNode>(nullptr, QString(), -1, nullptr)) {}

TLyDeviceTreeModel::~TLyDeviceTreeModel() = default;

// A stand-by node hides its placeholder: with children {placeholder} this gives 0, while Count()
// gives 1, which hasChildren uses to keep the expand arrow.
int TLyDeviceTreeModel::VisibleRows(const TLyDeviceTreeViewNode* ANode) {
  return ANode->NotYetFilled() ? 0 : ANode->Count();
}

TLyDeviceTreeViewNode* TLyDeviceTreeModel::AddChild(TLyDeviceTreeViewNode* AParent, const QString& AText,
                                                    int AImageIndex,
                                                    std::unique_ptr<TTreeViewItemCustomLyDeviceData> AData) {
  if (!AParent) AParent = fRoot.get();
  // The payload's kind is tested here, before the payload is moved into the new node.
  const bool placeholder = dynamic_cast<TTreeViewItemLyDataPlaceholder*>(AData.get()) != nullptr;
  auto node = std::make_unique<TLyDeviceTreeViewNode>(AParent, AText, AImageIndex, std::move(AData));
  TLyDeviceTreeViewNode* raw = node.get();
  // Only the first child of an empty parent becomes the stand-by child without a row; any other
  // addition takes the row-insertion path below.
  if (placeholder && AParent->fChildren.empty()) {
    // No row: the parent only learns that it has children now.
    AParent->fChildren.push_back(std::move(node));
    if (AParent != fRoot.get()) {
      const QModelIndex parentIndex = IndexOf(AParent);
      // Reporting a change on the parent makes the view ask hasChildren again. The root has no
      // index, so nothing is reported for it.
      emit dataChanged(parentIndex, parentIndex);
    }
    return raw;
  }
  // The first real child replaces the placeholder. DeleteChildren drops the placeholder without
  // row signals because it was never a row, so the new row is 0.
  if (AParent->NotYetFilled()) DeleteChildren(AParent);
  const int row = AParent->Count();
  beginInsertRows(IndexOf(AParent), row, row);
  AParent->fChildren.push_back(std::move(node));
  endInsertRows();
  return raw;
}

TLyDeviceTreeViewNode* TLyDeviceTreeModel::AddPlaceholder(TLyDeviceTreeViewNode* AParent,
                                                          const QString& AText) {
  TLyDevice* device = AParent->Data() ? AParent->Data()->Device() : nullptr;
  return AddChild(AParent, AText, -1, std::make_unique<TTreeViewItemLyDataPlaceholder>(device));
}

void TLyDeviceTreeModel::DeleteChildren(TLyDeviceTreeViewNode* ANode) {
  if (ANode->fChildren.empty()) return;
  // A filled node loses rows 0 to rows-1 in one removal. A stand-by node has zero visible rows, so
  // its placeholder is dropped without signals.
  const int rows = VisibleRows(ANode);
  if (rows == 0) {
    ANode->fChildren.clear();
    return;
  }
  beginRemoveRows(IndexOf(ANode), 0, rows - 1);
  // Taken out first, so nothing reaches a half-destroyed node through the model meanwhile.
  std::vector<std::unique_ptr<TLyDeviceTreeViewNode>> gone;
  gone.swap(ANode->fChildren);
  // The removed children are destroyed when gone leaves scope, after endRemoveRows.
  endRemoveRows();
}

void TLyDeviceTreeModel::SetText(TLyDeviceTreeViewNode* ANode, const QString& AText) {
  // Unchanged text emits nothing. A node with no index, such as the root or a placeholder, changes
  // without any signal, and otherwise only DisplayRole is reported.
  if (ANode->fText == AText) return;
  ANode->fText = AText;
  const QModelIndex index = IndexOf(ANode);
  if (index.isValid()) emit dataChanged(index, index, {Qt::DisplayRole});
}

void TLyDeviceTreeModel::SetBusy(TLyDeviceTreeViewNode* ANode, bool ABusy) {
  // Busy only changes the shown text, which gets the kReading suffix, so DisplayRole is the role
  // reported.
  if (ANode->fBusy == ABusy) return;
  ANode->fBusy = ABusy;
  const QModelIndex index = IndexOf(ANode);
  if (index.isValid()) emit dataChanged(index, index, {Qt::DisplayRole});
}

void TLyDeviceTreeModel::DeleteNode(TLyDeviceTreeViewNode* ANode) {
  TLyDeviceTreeViewNode* parent = ANode->fParent;
  if (!parent) return;
  const int row = ANode->Index();
  if (row < 0) return;
  std::unique_ptr<TLyDeviceTreeViewNode> gone;
  // The placeholder of a stand-by node was never a visible row, so it is cleared without row
  // signals.
  if (dynamic_cast<TTreeViewItemLyDataPlaceholder*>(ANode->Data()) && parent->NotYetFilled()) {
    gone = std::move(parent->fChildren[0]);
    parent->fChildren.clear();
    return;
  }
  beginRemoveRows(IndexOf(parent), row, row);
  // The node is moved out before erase, so it dies at the end of the method, after endRemoveRows.
  gone = std::move(parent->fChildren[static_cast<std::size_t>(row)]);
  parent->fChildren.erase(parent->fChildren.begin() + row);
  endRemoveRows();
}

void TLyDeviceTreeModel::Clear() {
  // Clear uses a full reset rather than row removal. The old top-level nodes and their subtrees
  // die when gone leaves scope, after endResetModel.
  beginResetModel();
  std::vector<std::unique_ptr<TLyDeviceTreeViewNode>> gone;
  gone.swap(fRoot->fChildren);
  endResetModel();
}

QModelIndex TLyDeviceTreeModel::IndexOf(const TLyDeviceTreeViewNode* ANode) const {
  if (!ANode || ANode == fRoot.get() || !ANode->fParent) return {};
  // Children of a stand-by node get no index, which matches rowCount being 0 there.
  if (ANode->fParent->NotYetFilled()) return {};
  // The row comes from Index(), and the node pointer itself becomes the internal pointer that
  // NodeOf reads back.
  return createIndex(ANode->Index(), 0, const_cast<TLyDeviceTreeViewNode*>(ANode));
}

TLyDeviceTreeViewNode* TLyDeviceTreeModel::NodeOf(const QModelIndex& AIndex) const {
  // An invalid index, or one from another model, yields null rather than a cast of a foreign
  // pointer.
  if (!AIndex.isValid() || AIndex.model() != this) return nullptr;
  return static_cast<TLyDeviceTreeViewNode*>(AIndex.internalPointer());
}

QModelIndex TLyDeviceTreeModel::index(int ARow, int AColumn, const QModelIndex& AParent) const {
  if (AColumn != 0 || ARow < 0) return {};
  const TLyDeviceTreeViewNode* parent = AParent.isValid() ? NodeOf(AParent) : fRoot.get();
  // Rows at or beyond VisibleRows are refused, so the placeholder at row 0 of a stand-by node is
  // never handed out.
  if (!parent || ARow >= VisibleRows(parent)) return {};
  return createIndex(ARow, 0, parent->Item(ARow));
}

QModelIndex TLyDeviceTreeModel::parent(const QModelIndex& AIndex) const {
  const TLyDeviceTreeViewNode* node = NodeOf(AIndex);
  // Top-level nodes have the invisible root as parent, which Qt represents with an invalid index.
  if (!node || !node->fParent || node->fParent == fRoot.get()) return {};
  return IndexOf(node->fParent);
}

int TLyDeviceTreeModel::rowCount(const QModelIndex& AParent) const {
  if (AParent.column() > 0) return 0;
  const TLyDeviceTreeViewNode* node = AParent.isValid() ? NodeOf(AParent) : fRoot.get();
  return node ? VisibleRows(node) : 0;
}

int TLyDeviceTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TLyDeviceTreeModel::hasChildren(const QModelIndex& AParent) const {
  const TLyDeviceTreeViewNode* node = AParent.isValid() ? NodeOf(AParent) : fRoot.get();
  // This uses Count, not VisibleRows, so a stand-by node with 0 rows still reports children and
  // the view shows it as expandable.
  return node && node->Count() > 0;
}

QVariant TLyDeviceTreeModel::data(const QModelIndex& AIndex, int ARole) const {
  const TLyDeviceTreeViewNode* node = NodeOf(AIndex);
  if (!node) return {};
  if (ARole == Qt::DisplayRole)
    return node->Busy() ? node->Text() + QString::fromUtf8(kReading) : node->Text();
  // Icons come from the callback set by SetImages. With no callback, or an image index below 0,
  // there is no decoration.
  if (ARole == Qt::DecorationRole && fImages && node->ImageIndex() >= 0) return fImages(node->ImageIndex());
  return {};
}

// --- TLyDeviceTreeView ---

TLyDeviceTreeView::TLyDeviceTreeView(QWidget* AParent) : QTreeView(AParent) {
  // The model is a member, so it lives exactly as long as the view.
  setModel(&fModel);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setIndentation(19);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
  setIconSize(QSize(16, 16));
}

TLyDeviceTreeViewNode* TLyDeviceTreeView::Selected() const { return fModel.NodeOf(currentIndex()); }

void TLyDeviceTreeView::Select(TLyDeviceTreeViewNode* ANode) {
  const QModelIndex index = fModel.IndexOf(ANode);
  // A null node, or one with no index (the root or a placeholder), clears the selection instead.
  if (!index.isValid()) {
    selectionModel()->clear();
    return;
  }
  setCurrentIndex(index);
  scrollTo(index);
}
