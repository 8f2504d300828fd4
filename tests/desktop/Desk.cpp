/*
 * Learns where the program's windows lie on the input screen and gathers a check's findings. An
 * application-wide event filter records the window last under the pointer and the pointer's place
 * in it; Find moves the pointer, waits for that record and turns it into a per-window offset,
 * which ToScreen then adds to local points. Where Qt's own positions hold, both skip the offsets.
 * Screen grabs compared by NewArea can supply the guess Find needs. Expect and Cell collect
 * results until Finish or Unreachable turns them into the exit code.
 */
#include "Desk.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "toolkit/qt/QtWidgetSet.h"

namespace desk {

TDesk::TDesk(monkey::TMonkey& M) : M(M), FKnown(tk::TQtWidgetSet::PositionsKnown()) {
  const char* Env = std::getenv("DESKTOP_ENV");
  FName = Env && *Env ? Env : "bare";
  // Weston's X11 window manager tells windows wrong places at times: they are found as on Wayland.
  if (FName == "weston-xwayland") FKnown = false;
  // Installed on the application, the filter also sees events of windows and menus created later.
  qApp->installEventFilter(this);
  std::printf("desktop: %s, platform %s, window manager %s\n", FName.c_str(),
              QGuiApplication::platformName().toUtf8().constData(), tk::TQtWidgetSet::WindowManagerRuns() ? "yes" : "no");
}

TDesk::~TDesk() { qApp->removeEventFilter(this); }

// Returns false on every path, so watching never keeps an event from its receiver.
bool TDesk::eventFilter(QObject* Receiver, QEvent* E) {
  if (!Receiver->isWidgetType()) return false;
  auto* W = static_cast<QWidget*>(Receiver);
  QPointF At;
  switch (E->type()) {
    case QEvent::Enter:
      At = static_cast<QEnterEvent*>(E)->position();
      if (W->isWindow()) ++FEntered[W];
      break;
    case QEvent::MouseMove: At = static_cast<QMouseEvent*>(E)->position(); break;
    case QEvent::HoverMove: At = static_cast<QHoverEvent*>(E)->position(); break;
    case QEvent::Leave:
      // Cleared only if this window is still the recorded one: a late Leave must not wipe out the
      // window entered since.
      if (W->isWindow() && FOver == W) FOver = nullptr;
      return false;
    default: return false;
  }
  FOver = W->window();
  FLocal = W->mapTo(FOver, At.toPoint());
  return false;
}

int TDesk::Entered(QWidget* Window) const {
  auto It = FEntered.find(Window);
  return It == FEntered.end() ? 0 : It->second;
}

QPoint TDesk::ToScreen(QWidget* W, QPoint Local) const {
  if (FKnown) return W->mapToGlobal(Local);
  QWidget* Top = W->window();
  QPoint InTop = W->mapTo(Top, Local);
  // A menu is placed by the compositor against the window it drops from, as the program asked.
  if (Top->windowType() == Qt::Popup) {
    QWindow* Parent = Top->windowHandle() ? Top->windowHandle()->transientParent() : nullptr;
    // Both global positions share the same unknown origin, so their difference holds. With the
    // parent found at 100,50 and the menu point 10,30 from its corner, the result is 110,80.
    for (auto& [Window, Offset] : FOffsets)
      if (Window->windowHandle() == Parent)
        return Offset + (Top->mapToGlobal(InTop) - Window->mapToGlobal(QPoint(0, 0)));
  }
  auto It = FOffsets.find(Top);
  return It == FOffsets.end() ? InTop : It->second + InTop;
}

bool TDesk::Find(QWidget* Window, QPoint Guess) {
  if (FKnown) return true;
  // One pixel off first, so that the move to Guess is a real motion even if the pointer already
  // rested there.
  M.MoveTo(Guess + QPoint(1, 1));
  M.Settle(100);
  M.MoveTo(Guess);
  // The window's own pointer event, as soon as the compositor sends it (a loaded machine's
  // nested compositor can take a second).
  for (int Waited = 0; FOver != Window && Waited < 2000; Waited += 50) M.Settle(50);
  if (FOver != Window) {
    std::printf("desktop: (at %d,%d the pointer is over %s)\n", Guess.x(), Guess.y(),
                FOver ? FOver->objectName().toUtf8().constData() : "no window of ours");
    return false;
  }
  // A guess of 500,400 reported as 120,90 inside the window puts its origin at 380,310.
  FOffsets[Window] = Guess - FLocal;
  if (std::getenv("DESKTOP_DEBUG"))
    std::printf("desktop: (found %s: %d,%d is %d,%d in it)\n", Window->objectName().toUtf8().constData(), Guess.x(), Guess.y(),
                FLocal.x(), FLocal.y());
  return true;
}

QImage TDesk::Grab() const {
  char Name[] = "/tmp/desk-XXXXXX.png";
  const int Fd = mkstemps(Name, 4);
  if (Fd < 0) return {};
  close(Fd);
  const std::string Command = monkey::InputDisplay() + "import -silent -window root " + Name + " 2>/dev/null";
  QImage Image;
  if (std::system(Command.c_str()) == 0) Image.load(Name);
  unlink(Name);
  // NewArea reads scan lines as QRgb, which needs this 32-bit format; a failed grab stays a null
  // image.
  return Image.convertToFormat(QImage::Format_RGB32);
}

void TDesk::Save(const std::string& Path) {
  const std::string Command = monkey::InputDisplay() + "import -silent -window root '" + Path + "' 2>/dev/null";
  Expect(std::system(Command.c_str()) == 0, "screenshot " + Path);
}

QRect TDesk::NewArea(const QImage& Before, const QImage& After, const std::vector<QRect>& Besides) {
  QRect Area;
  if (Before.size() != After.size()) return Area;
  for (int Y = 0; Y < After.height(); ++Y) {
    auto* A = reinterpret_cast<const QRgb*>(Before.constScanLine(Y));
    auto* B = reinterpret_cast<const QRgb*>(After.constScanLine(Y));
    for (int X = 0; X < After.width(); ++X) {
      if (A[X] == B[X]) continue;
      bool Known = false;
      for (const QRect& R : Besides) Known = Known || R.contains(X, Y);
      // Grows one bounding box: changes at 10,10 and 50,40 alone give a 41x31 area, unchanged
      // pixels between them included.
      if (!Known) Area |= QRect(X, Y, 1, 1);
    }
  }
  return Area;
}

void TDesk::Expect(bool Ok, const std::string& What) {
  std::printf("desktop: %s %s\n", Ok ? "ok  " : "FAIL", What.c_str());
  std::fflush(stdout);
  if (!Ok) ++FFailures;
}

void TDesk::Cell(const std::string& Column, const std::string& Value) {
  std::printf("desktop: %-22s %s\n", (Column + ":").c_str(), Value.c_str());
  FCells.emplace_back(Column, Value);
}

int TDesk::Unreachable(const std::string& Why) {
  std::printf("desktop: SKIP %s\n", Why.c_str());
  Finish();
  // Failures counted earlier outrank the skip.
  return FFailures ? 1 : 77;
}

int TDesk::Finish() {
  std::string Row = "| " + FName + " |";
  for (auto& [Column, Value] : FCells) Row += " " + Value + " |";
  std::printf("desktop: row %s\ndesktop: %d failures\n", Row.c_str(), FFailures);
  std::fflush(stdout);
  return FFailures ? 1 : 0;
}

}  // namespace desk
