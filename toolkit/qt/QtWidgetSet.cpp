// The Qt back end made and ended: the application object (after the fonts are warmed up), the
// pointer tracker, the system colours from the desktop's palette. Each concern has a file of
// its own (QtPeers, QtWindows, QtLoop, QtMenus, QtText, QtImages, QtDesktop, QtDialogs).
#include "QtPrivate.h"

#include <QApplication>
#include <QPalette>
#include <QTimer>
#include "QtFonts.h"
#ifdef TK_PROBE
#include "Probe.h"
#endif

namespace tk {

using namespace qt;

TQtWidgetSet::TQtWidgetSet(int& Argc, char** Argv)
    : FFontWarmUp(WarmUpFonts()), FApp((PreferXWayland(), std::make_unique<QApplication>(Argc, Argv))) {
  // Ready long since (the application object takes several times as long).
  if (FFontWarmUp.joinable()) FFontWarmUp.join();
  MapWindowsFaces();
  QApplication::setQuitOnLastWindowClosed(false);
  FTracker = std::make_unique<TQtPointerTracker>();
  qApp->installEventFilter(FTracker.get());
  // Windows drawn by the core use the desktop's colours for the system colours.
  const QPalette P = QApplication::palette();
  auto Set = [](int Index, const QColor& C) { SetSystemColor(Index, RGB(C.red(), C.green(), C.blue())); };
  Set(15, P.color(QPalette::Window));  // face
  Set(16, P.color(QPalette::Dark));  // shadow
  Set(20, P.color(QPalette::Light));  // highlight edge
  Set(5, P.color(QPalette::Base));  // window
  Set(8, P.color(QPalette::WindowText));  // window text
  Set(18, P.color(QPalette::ButtonText));
  SetWidgetSet(this);
#ifdef TK_PROBE
  static TFirstFrameProbe Probe([]() -> QWidget* {
    TCustomForm* Main = Application ? Application->MainForm() : nullptr;
    return Main && Main->HandleAllocated() ? Widget(Main)->window() : nullptr;
  });
#endif
}

TQtWidgetSet::~TQtWidgetSet() {
  FIdle.reset();
  if (FTracker) qApp->removeEventFilter(FTracker.get());
  FTracker.reset();
  for (auto& [Id, Timer] : FTimers) delete Timer;
  if (HasWidgetSet() && &WidgetSet() == this) SetWidgetSet(nullptr);
}

QWidget* TQtWidgetSet::Widget(const TWinControl* Control) { return static_cast<QWidget*>(Control->Handle()); }

// Where a control's children go: a form's client area, or the control's own widget.
QWidget* TQtWidgetSet::Container(const TWinControl* Control) {
  QWidget* W = Widget(Control);
  if (W && Control->PeerKind() == TPeerKind::Form) return static_cast<TQtForm*>(W)->ClientArea();
  return W;
}

}  // namespace tk
