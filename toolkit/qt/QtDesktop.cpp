// The desktop as the program sees it: the platform asked for, whether a window manager runs, the
// windows that belong to the main one, the pointer (tracked by the windows' own events on
// Wayland), frames, the screen.
#include "QtPrivate.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#ifdef TK_HAVE_XCB
#include <xcb/xcb.h>
#endif
#include <cstdlib>
#include <cstring>

namespace tk {

using namespace qt;

bool TQtPointerTracker::eventFilter(QObject* Receiver, QEvent* E) {
  if (E->type() == QEvent::KeyPress && Receiver->isWidgetType()) {
    auto* K = static_cast<QKeyEvent*>(E);
    int Key = K->key() == Qt::Key_Escape ? 27 : (K->key() == Qt::Key_Return || K->key() == Qt::Key_Enter) ? 13 : 0;
    auto* Frame = Key ? dynamic_cast<TQtForm*>(static_cast<QWidget*>(Receiver)->window()) : nullptr;
    if (Frame) {
      bool Handled = false;
      Guarded([&] { Handled = Frame->Core()->PeerKey(Key); });
      if (Handled) return true;
    }
  }
  switch (E->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverMove:
      if (Receiver->isWidgetType()) {
        if (TQtWidgetSet::PositionsKnown()) {
          Track();
        } else if (Follow(static_cast<QWidget*>(Receiver), E)) {
          Track();
        } else {
          // A window is left before the next one is entered: the pointer moving from the main
          // window into a popup must not count as leaving both.
          QTimer::singleShot(LeaveGraceMs, this, [this] { Track(); });
        }
      }
      break;
    default:
      break;
  }
  return false;
}

bool TQtPointerTracker::Follow(QWidget* W, QEvent* E) {
  QPointF At;
  switch (E->type()) {
    case QEvent::Leave:
      // Leaving a child for its window is no leave; leaving the window is.
      if (!W->isWindow()) return true;
      if (Window == W) Window = nullptr;
      return false;
    case QEvent::Enter: At = static_cast<QEnterEvent*>(E)->position(); break;
    case QEvent::HoverMove: At = static_cast<QHoverEvent*>(E)->position(); break;
    default: At = static_cast<QMouseEvent*>(E)->position(); break;
  }
  Window = W->window();
  Local = W->mapTo(Window, At.toPoint());
  return true;
}

void TQtPointerTracker::Track() {
  if (!Application) return;
  TControl* Target = nullptr;
  QWidget* Over = nullptr;
  QPoint InWindow;
  if (TQtWidgetSet::PositionsKnown()) {
    const QPoint G = QCursor::pos();
    Over = QApplication::topLevelAt(G);
    if (Over) InWindow = Over->mapFromGlobal(G);
  } else if (Window && Window->isVisible() && Window->rect().contains(Local)) {
    Over = Window;
    InWindow = Local;
  }
  if (auto* Frame = dynamic_cast<TQtForm*>(Over)) {
    TCustomForm* F = Frame->Core();
    QPoint C = Frame->ClientArea()->mapFrom(Frame, InWindow);
    Target = Frame->ClientArea()->rect().contains(C) ? F->ControlAtPosDeep(TPoint{C.x(), C.y()}) : F;
  }
  Application->PointerAt(Target);
}

namespace qt {

// A program that places its own windows (the popups go where the board shows them) uses the
// desktop's X server where a Wayland session offers one, as such programs do; a platform the
// user chose himself stands.
void PreferXWayland() {
  const bool Chosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  if (!Chosen && qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && qEnvironmentVariableIsSet("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace qt

namespace {

#ifdef TK_HAVE_XCB
xcb_atom_t Atom(xcb_connection_t* C, const char* Name) {
  xcb_intern_atom_reply_t* R =
      xcb_intern_atom_reply(C, xcb_intern_atom(C, 1, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr);
  const xcb_atom_t A = R ? R->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(R);
  return A;
}

// The window a property names, or none.
xcb_window_t WindowProperty(xcb_connection_t* C, xcb_window_t On, xcb_atom_t Property) {
  xcb_get_property_reply_t* R =
      xcb_get_property_reply(C, xcb_get_property(C, 0, On, Property, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t W = XCB_WINDOW_NONE;
  if (R && R->type == XCB_ATOM_WINDOW && R->format == 32 && xcb_get_property_value_length(R) == 4)
    W = *static_cast<xcb_window_t*>(xcb_get_property_value(R));
  std::free(R);
  return W;
}
#endif

}  // namespace

bool TQtWidgetSet::PositionsKnown() { return !QGuiApplication::platformName().startsWith("wayland"); }

// A window manager says so on the root window, and again on a window of its own (a manager that
// has ended leaves the first behind).
bool TQtWidgetSet::WindowManagerRuns() {
  if (!PositionsKnown()) return true;
  if (QGuiApplication::platformName() != "xcb") return false;
#ifdef TK_HAVE_XCB
  auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* C = X11 ? X11->connection() : nullptr;
  if (!C) return false;
  const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(C)).data;
  const xcb_atom_t Check = Atom(C, "_NET_SUPPORTING_WM_CHECK");
  if (!Screen || Check == XCB_ATOM_NONE) return false;
  const xcb_window_t Manager = WindowProperty(C, Screen->root, Check);
  return Manager != XCB_WINDOW_NONE && WindowProperty(C, Manager, Check) == Manager;
#else
  return true;
#endif
}

void TQtWidgetSet::AttachToMainWindow(TCustomForm* Form, QWidget* W) {
  TCustomForm* Main = Form->OwnerForm();
  if (!Main) return;
  QWidget* Owner = Widget(Main);
  if (!Owner || Owner == W) return;
  W->winId();
  Owner->winId();
  if (QWindow* Handle = W->windowHandle(); Handle && Handle->transientParent() != Owner->windowHandle())
    Handle->setTransientParent(Owner->windowHandle());
}

bool TQtWidgetSet::PointerOver(const TCustomForm& Form) const {
  if (PositionsKnown()) return TWidgetSet::PointerOver(Form);
  const QWidget* W = Form.HandleAllocated() ? Widget(&Form) : nullptr;
  return W && FTracker && FTracker->Window == W && W->rect().contains(FTracker->Local);
}

TSize TQtWidgetSet::EstimateNonClient(TFormBorderStyle Style, bool HasMenu) {
  TSize Frame;
  QStyle* S = QApplication::style();
  const int Title = S->pixelMetric(QStyle::PM_TitleBarHeight);
  const int Border = S->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
  if (Style != bsNone) Frame = TSize{2 * Border, Title + 2 * Border};
  if (HasMenu) Frame.cy += QMenuBar().sizeHint().height();
  return Frame;
}

TPoint TQtWidgetSet::FormClientOrigin(const TCustomForm& Form) {
  auto* W = static_cast<TQtForm*>(Widget(&Form));
  QPoint P = W->ClientArea()->mapToGlobal(QPoint(0, 0));
  return TPoint{P.x(), P.y()};
}

TPoint TQtWidgetSet::CursorPos() const {
  if (!PositionsKnown()) {
    // Known only over one of the program's windows, and only relative to it.
    if (!FTracker || !FTracker->Window) return TPoint{TQtPointerTracker::Nowhere, TQtPointerTracker::Nowhere};
    const QPoint P = FTracker->Window->mapToGlobal(FTracker->Local);
    return TPoint{P.x(), P.y()};
  }
  QPoint P = QCursor::pos();
  return TPoint{P.x(), P.y()};
}

TSize TQtWidgetSet::ScreenSize() const {
  QScreen* S = QGuiApplication::primaryScreen();
  if (!S) return TSize{};
  return TSize{S->geometry().width(), S->geometry().height()};
}

}  // namespace tk
