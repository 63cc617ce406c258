#pragma once
// What a screen reader hears: the controls of a window that it would announce without a name.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>
#include <string>
#include <vector>

// The controls a user acts on or reads (buttons, check boxes, sliders, edits and text views, combo
// boxes, tool buttons) under AWindow, hidden ones included, whose name over the accessibility
// interface is empty: the name a screen reader announces is the accessible name, the control's
// own text or its label's. Each is given as its class, its object name and the chain of its
// parents' classes.
inline std::vector<std::string> UnnamedControls(QWidget* AWindow) {
  std::vector<std::string> unnamed;
  QList<QWidget*> widgets = AWindow->findChildren<QWidget*>();
  widgets.prepend(AWindow);
  for (QWidget* widget : widgets) {
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                         qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
                         qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                         (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget));
    if (!control) continue;
    // The edit inside an editable combo box or a spin box is announced as that control.
    if (qobject_cast<QLineEdit*>(widget) && (qobject_cast<QComboBox*>(widget->parentWidget()) ||
                                             qobject_cast<QAbstractSpinBox*>(widget->parentWidget())))
      continue;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face && !face->text(QAccessible::Name).trimmed().isEmpty()) continue;
    std::string where = widget->metaObject()->className();
    if (!widget->objectName().isEmpty()) where += " \"" + widget->objectName().toStdString() + "\"";
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
      where += std::string(" in ") + parent->metaObject()->className();
    unnamed.push_back(std::move(where));
  }
  return unnamed;
}
