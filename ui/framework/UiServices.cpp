#include "ui/framework/UiServices.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>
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

namespace {

// The window's frame as the window system draws it; before a window was first shown the frame is
// not known yet, so that of the main window (shown already) stands in, else a title bar and thin
// borders.
QMargins ExpectedFrameMargins(QWidget* AWindow) {
  if (QWindow* handle = AWindow->windowHandle(); handle && handle->isVisible()) return handle->frameMargins();
  if (AWindow->windowFlags() & Qt::FramelessWindowHint) return {};
  QWidget* main = GetApplicationMainForm();
  if (main && main != AWindow && main->windowHandle() && main->isVisible()) {
    const QMargins margins = main->windowHandle()->frameMargins();
    if (!margins.isNull()) return margins;
  }
  constexpr int kBorder = 4;
  return QMargins(kBorder, AWindow->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, AWindow),
                  kBorder, kBorder);
}

// The size the window will show with: a window never sized gets its size hint when shown.
QSize ShownSize(QWidget* AWindow) {
  if (AWindow->testAttribute(Qt::WA_Resized) || AWindow->isVisible()) return AWindow->size();
  return AWindow->sizeHint().expandedTo(AWindow->minimumSize());
}

// Fits the window into AScreen's available area; with ACentre, centred on that point.
void PlaceOnScreen(QWidget* AWindow, QScreen* AScreen, const QPoint* ACentre) {
  const QRect area = AScreen->availableGeometry();
  const QMargins frame = ExpectedFrameMargins(AWindow);
  const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
  QSize size = ShownSize(AWindow);
  if (size.width() > room.width() || size.height() > room.height()) {
    AWindow->resize(size.boundedTo(room));
    size = AWindow->size();  // no smaller than its least size
  }
  const QSize outer(size.width() + frame.left() + frame.right(),
                    size.height() + frame.top() + frame.bottom());
  // A top-level window's position is that of its frame.
  QPoint topLeft = ACentre ? *ACentre - QPoint(outer.width() / 2, outer.height() / 2) : AWindow->pos();
  // Past the right or bottom edge: moved in; then past the left or top edge (a window larger than
  // the area): its top left corner, title bar and menus, stays on the screen.
  topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.left() + area.width() - outer.width())));
  topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.top() + area.height() - outer.height())));
  if (topLeft != AWindow->pos()) AWindow->move(topLeft);
}

}  // namespace

void CenterWindowOn(QWidget* AWidget, QWidget* AReference) {
  if (!AWidget) return;
  if (!AReference) AReference = GetApplicationMainForm();
  if (AReference == AWidget) AReference = nullptr;
  QPoint centre;
  QScreen* screen = nullptr;
  if (AReference) {
    QWidget* window = AReference->window();
    centre = window->frameGeometry().center();
    screen = QGuiApplication::screenAt(centre);
    if (!screen) screen = window->screen();
  } else {
    screen = QGuiApplication::primaryScreen();
    if (screen) centre = screen->availableGeometry().center();
  }
  if (!screen) return;
  PlaceOnScreen(AWidget, screen, &centre);
}

void FitWindowOnScreen(QWidget* AWindow) {
  if (!AWindow || !AWindow->isWindow()) return;
  QScreen* screen = QGuiApplication::screenAt(AWindow->frameGeometry().center());
  if (!screen) screen = AWindow->screen();
  if (!screen) return;
  PlaceOnScreen(AWindow, screen, nullptr);
}
