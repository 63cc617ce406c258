#pragma once
// The device tree's control: a tree view over a model of nodes that own their payload and their
// children.
//
// A node that is filled on expansion carries one stand-by child (a placeholder payload) until
// then; the model reports no rows for such a node but says it has children, so the view offers
// to expand it and the placeholder itself is never a visible row.

#include <QAbstractItemModel>
#include <QIcon>
#include <QTreeView>
#include <functional>
#include <memory>
#include <vector>

#include "model/LyDeviceTreeViewData.h"

class TLyDeviceTreeViewNode {
 public:
  TLyDeviceTreeViewNode(TLyDeviceTreeViewNode* AParent, QString AText, int AImageIndex,
                        std::unique_ptr<TTreeViewItemCustomLyDeviceData> AData);
  TLyDeviceTreeViewNode(const TLyDeviceTreeViewNode&) = delete;
  TLyDeviceTreeViewNode& operator=(const TLyDeviceTreeViewNode&) = delete;

  const QString& Text() const { return fText; }
  int ImageIndex() const { return fImageIndex; }
  // The payload, owned by the node; null for the tree's invisible root.
  TTreeViewItemCustomLyDeviceData* Data() const { return fData.get(); }
  TLyDeviceTreeViewNode* Parent() const { return fParent; }
  int Count() const { return static_cast<int>(fChildren.size()); }
  TLyDeviceTreeViewNode* Item(int AIndex) const { return fChildren[static_cast<std::size_t>(AIndex)].get(); }
  int Index() const;
  // Exactly one child, and that child's payload is a placeholder.
  bool NotYetFilled() const;
  // Its content is being read (the tree says so beside its text).
  bool Busy() const { return fBusy; }
  // The payload as a T, or null.
  template <class T>
  T* DataAs() const {
    return dynamic_cast<T*>(fData.get());
  }

 private:
  friend class TLyDeviceTreeModel;
  TLyDeviceTreeViewNode* fParent;
  QString fText;
  int fImageIndex;
  bool fBusy = false;
  std::unique_ptr<TTreeViewItemCustomLyDeviceData> fData;
  std::vector<std::unique_ptr<TLyDeviceTreeViewNode>> fChildren;
};

class TLyDeviceTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TLyDeviceTreeModel(QObject* AParent = nullptr);
  ~TLyDeviceTreeModel() override;

  // The pictures by image index (-1: none); asked each time a node is painted.
  void SetImages(std::function<QIcon(int)> AImages) { fImages = std::move(AImages); }

  TLyDeviceTreeViewNode* Root() const { return fRoot.get(); }
  // Appends a node below AParent (the root for a top-level node) and returns it.
  TLyDeviceTreeViewNode* AddChild(TLyDeviceTreeViewNode* AParent, const QString& AText, int AImageIndex,
                                  std::unique_ptr<TTreeViewItemCustomLyDeviceData> AData);
  // Adds the stand-by child of a node filled on expansion.
  TLyDeviceTreeViewNode* AddPlaceholder(TLyDeviceTreeViewNode* AParent, const QString& AText);
  void DeleteChildren(TLyDeviceTreeViewNode* ANode);
  void SetText(TLyDeviceTreeViewNode* ANode, const QString& AText);
  void SetBusy(TLyDeviceTreeViewNode* ANode, bool ABusy);
  // What a busy node shows after its text.
  static constexpr char kReading[] = " (reading\u2026)";
  void DeleteNode(TLyDeviceTreeViewNode* ANode);
  void Clear();

  QModelIndex IndexOf(const TLyDeviceTreeViewNode* ANode) const;
  TLyDeviceTreeViewNode* NodeOf(const QModelIndex& AIndex) const;

  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& AIndex) const override;
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;

 private:
  static int VisibleRows(const TLyDeviceTreeViewNode* ANode);

  std::unique_ptr<TLyDeviceTreeViewNode> fRoot;
  std::function<QIcon(int)> fImages;
};

class TLyDeviceTreeView : public QTreeView {
  Q_OBJECT
 public:
  explicit TLyDeviceTreeView(QWidget* AParent = nullptr);

  TLyDeviceTreeModel& Nodes() { return fModel; }
  TLyDeviceTreeViewNode* Selected() const;
  // Makes ANode (or nothing) the selected node and scrolls it into view.
  void Select(TLyDeviceTreeViewNode* ANode);
  void ExpandNode(TLyDeviceTreeViewNode* ANode) { expand(fModel.IndexOf(ANode)); }
  void CollapseNode(TLyDeviceTreeViewNode* ANode) { collapse(fModel.IndexOf(ANode)); }

 private:
  TLyDeviceTreeModel fModel;
};
