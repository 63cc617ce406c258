#pragma once
// The alert window: shows the messages of a TAlertList one at a time over their colour gradient,
// with paging, Delete (asked first) and clickable links. Bottom right, on top, slightly translucent.

#include <QIcon>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "checker/AlertList.h"

class TAlertWindow : public QWidget {
 public:
  explicit TAlertWindow(checker::TAlertList& AList);
  std::function<bool(int AIndex)> OnCanDeleteMessage;
  std::function<void(const QString& AHref)> OnAnchorClick;
  const QList<QIcon>* Images = nullptr;  // the pictures messages name by index
  void SetMaximumArea(int AWidth, int AHeight);
  // Refreshes from the list and shows the window at the bottom right of the screen.
  void ShowMessages();
  void Refresh();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  checker::TAlertList& fList;
  QLabel* fText;
  QLabel* fPicture;
  QLabel* fCounter;
};
