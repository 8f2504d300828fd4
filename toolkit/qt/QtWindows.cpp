// The windows of ours and what they receive: the core's painting shown, the pointer's buttons
// and moves, a form's close, size, place, frame and activation told to the core.
#include "QtPrivate.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include "../Prefault.h"

namespace tk {

using namespace qt;

namespace {

// A window's first paint writes every page of its buffer, each page costing a fault of its own
// (a maximised window's 1,300 pages took 20 ms under a virtual machine); the rows about to be
// painted are made present together first. The buffer is Qt's: it is only read here, as a
// writable access could detach it.
void PrefaultWindowBuffer(QWidget* W, const QRect& Dirty) {
  QBackingStore* Store = W->backingStore();
  QPaintDevice* Device = Store ? Store->paintDevice() : nullptr;
  if (!Device || Device->devType() != QInternal::Image) return;
  const QImage& Buffer = *static_cast<const QImage*>(Device);
  const double Ratio = Buffer.devicePixelRatio();
  const int At = W->mapTo(W->window(), Dirty.topLeft()).y();
  const int Top = std::clamp(static_cast<int>(std::floor(At * Ratio)), 0, Buffer.height());
  const int Bottom = std::clamp(static_cast<int>(std::ceil((At + Dirty.height()) * Ratio)), Top, Buffer.height());
  if (Bottom > Top)
    PrefaultForWriting(const_cast<uchar*>(Buffer.constBits()) + static_cast<size_t>(Top) * Buffer.bytesPerLine(),
                       static_cast<size_t>(Bottom - Top) * Buffer.bytesPerLine());
}

uint32_t MouseMessage(QEvent::Type Type, Qt::MouseButton Button) {
  bool Right = Button == Qt::RightButton;
  switch (Type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      return Right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    case QEvent::MouseButtonRelease:
      return Right ? WM_RBUTTONUP : WM_LBUTTONUP;
    default:
      return WM_MOUSEMOVE;
  }
}

}  // namespace

TQtPainted::TQtPainted(TWinControl* C, QWidget* Parent) : QWidget(Parent), Control(C) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
}

void TQtPainted::paintEvent(QPaintEvent* E) {
  PrefaultWindowBuffer(this, E->rect());
  QPainter P(this);
  const double Scale = devicePixelRatioF();
  auto Show = [&P](const TRect& A, TBitmap& Pixels) {
    // Each piece starts on the pixel that its first unit falls on, as the core placed it.
    const double S = Pixels.Scale();
    if (S == 1.0) P.drawImage(A.Left, A.Top, ImageOf(Pixels));
    else P.drawImage(QPointF(ToDevice(A.Left, S) / S, ToDevice(A.Top, S) / S), ImageOf(Pixels));
  };
  // A window with child windows is given a region (its rectangle less theirs). Drawn through a
  // region, Qt blends each piece span by span, handing the spans to its thread pool and waiting
  // for them; clipped to one rectangle of the region at a time, it copies the rows.
  Guarded([&] {
    for (const QRect& R : E->region()) {
      P.setClipRect(R);
      Control->PaintInPieces(TRect{R.left(), R.top(), R.right() + 1, R.bottom() + 1}, Show, Scale);
    }
  });
}

void TQtPainted::Mouse(QMouseEvent* E) {
  uint32_t Msg = MouseMessage(E->type(), E->button());
  QPoint P = E->position().toPoint();
  Guarded([this, Msg, P] { Control->PeerMouse(Msg, P.x(), P.y()); });
}

int TQtForm::MenuHeight() const { return Bar && !Bar->isHidden() ? Bar->sizeHint().height() : 0; }

void TQtForm::Arrange() {
  const int Mh = MenuHeight();
  if (Bar) Bar->setGeometry(0, 0, width(), Mh);
  Client->setGeometry(0, Mh, width(), height() - Mh);
}

void TQtForm::closeEvent(QCloseEvent* E) {
  // The core decides: hide the window, or end the program when it is the main one.
  E->ignore();
  Guarded([this] { Form->PeerCloseRequested(); });
}

void TQtForm::resizeEvent(QResizeEvent* E) {
  QWidget::resizeEvent(E);
  Arrange();
  Guarded([this] {
    ReportFrame();
    Form->PeerResized(Client->width(), Client->height());
  });
}

void TQtForm::moveEvent(QMoveEvent* E) {
  QWidget::moveEvent(E);
  // The place first: a new frame makes the core push its bounds back, and with the place it
  // had before (say 0,0, which X reports for a moment while a window manager frames a window
  // shown again) the window would be moved there for good.
  Guarded([this] {
    Form->PeerMoved(frameGeometry().x(), frameGeometry().y());
    ReportFrame();
  });
}

void TQtForm::changeEvent(QEvent* E) {
  QWidget::changeEvent(E);
  if (E->type() == QEvent::ActivationChange) {
    bool Active = isActiveWindow();
    if (Active && Form->FormStyle() != fsStayOnTop && !TQtWidgetSet::WindowManagerRuns()) KeepStayOnTopAbove();
    Guarded([this, Active] { Form->PeerActivated(Active); });
  }
}

// Staying on top is the window manager's promise; without one (a bare X server) the windows
// that ask for it are raised again whenever another window of ours comes forward. Under a
// window manager that raise would take the activation back from the window just clicked.
void TQtForm::KeepStayOnTopAbove() {
  for (QWidget* Top : QApplication::topLevelWidgets()) {
    auto* Frame = dynamic_cast<TQtForm*>(Top);
    if (Frame && Frame->isVisible() && Frame->Form->FormStyle() == fsStayOnTop) Frame->raise();
  }
}

// The window manager's frame is known only once the window is shown, and not under every
// window manager; until then the window has none.
// A maximised window's frame fills the work area exactly: a window manager whose frame window
// is larger than what it draws (a margin for a shadow) would otherwise make the window larger
// than the screen, and the board would centre itself on that.
void TQtForm::ReportFrame() {
  QSize Outer = frameGeometry().size();
  if (isMaximized() && screen()) Outer = Outer.boundedTo(screen()->availableGeometry().size());
  Form->PeerNonClient(TSize{Outer.width() - width(), Outer.height() - height() + MenuHeight()});
}

}  // namespace tk
