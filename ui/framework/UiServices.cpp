#include "ui/framework/UiServices.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <mutex>

namespace {

std::mutex gContainerSync;
std::function<TServiceContainer&()> gContainerAccessor;  // guarded by gContainerSync

QPointer<QWidget> gMainForm;

}  // namespace

void SetUiServiceContainer(std::function<TServiceContainer&()> AAccessor) {
  std::lock_guard lock(gContainerSync);
  gContainerAccessor = std::move(AAccessor);
}

TServiceContainer& GetUiServiceContainer() {
  std::function<TServiceContainer&()> accessor;
  {
    std::lock_guard lock(gContainerSync);
    accessor = gContainerAccessor;
  }
  if (!accessor) throw EContainerException("The user interface has no service container");
  return accessor();
}

void SetApplicationMainForm(QWidget* AForm) { gMainForm = AForm; }

QWidget* GetApplicationMainForm() { return gMainForm.data(); }

void CenterWindowOn(QWidget* AWidget, QWidget* AReference) {
  if (!AWidget) return;
  if (!AReference) AReference = GetApplicationMainForm();
  if (AReference == AWidget) AReference = nullptr;
  QRect area;
  if (AReference) {
    QWidget* window = AReference->window();
    area = window->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  const QSize size =
      AWidget->frameGeometry().size().isEmpty() ? AWidget->sizeHint() : AWidget->frameGeometry().size();
  AWidget->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}
