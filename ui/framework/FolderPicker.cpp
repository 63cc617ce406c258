#include "ui/framework/FolderPicker.h"

#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QWidget>
#include <QWindow>

#include "ui/framework/UiServices.h"

namespace {

QAbstractFileIconProvider* gQtIcons = nullptr;

QFileDialog* FolderDialog() {
  static QFileDialog* const dialog = [] {
    auto* made = new QFileDialog(nullptr);
    made->setFileMode(QFileDialog::Directory);
    // The desktop's own dialog may wait on a disk in this process's main thread.
    made->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    made->setWindowModality(Qt::ApplicationModal);
    gQtIcons = made->iconProvider();
    return made;
  }();
  return dialog;
}

}  // namespace

bool PickFolder(void* AOwner, std::string& ADirectory, const std::string& ATitle) {
  QWidget* owner = static_cast<QWidget*>(AOwner);
  if (!owner) owner = GetApplicationMainForm();
  QFileDialog* dialog = FolderDialog();
  dialog->setWindowTitle(QString::fromStdString(ATitle));
  if (!ADirectory.empty()) dialog->setDirectory(QString::fromStdString(ADirectory));
  // In front of the window it was asked from, without being its child (a child goes with it).
  dialog->winId();
  if (owner && owner->window()->windowHandle())
    dialog->windowHandle()->setTransientParent(owner->window()->windowHandle());
  const bool accepted = dialog->exec() == QDialog::Accepted;
  dialog->windowHandle()->setTransientParent(nullptr);
  if (!accepted || dialog->selectedFiles().isEmpty()) return false;
  const QString folder = dialog->selectedFiles().constFirst();
  if (folder.isEmpty()) return false;
  ADirectory = folder.toStdString();
  return true;
}

void SetFolderPickerIconProvider(QAbstractFileIconProvider* AProvider) {
  QFileDialog* dialog = FolderDialog();
  dialog->setIconProvider(AProvider ? AProvider : gQtIcons);
}
