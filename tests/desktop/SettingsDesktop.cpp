// Settings on a desktop as users run it (tests/desktop/session starts one), driven through the
// server's real pointer and keys: the maximised main window keeps its size and the board its
// place; each popup opens where it is laid out (where windows can be placed) with its client
// size, at every show; pointing, moving into a popup, leaving, pinning, "Done" and the menu
// entries do what they should; a pinned popup stays above the main window without taking the
// activation back; the popup takes the focus; nothing asks for attention.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <cstdio>
#include <cctype>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "Desk.h"
#include "bench/monkey/SettingsWindow.h"
#include "settings/template.h"
#include "setupctrls/SetupCtrls.h"
#include "toolkit/Application.h"
#include "toolkit/Button.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/qt/QtWidgetSet.h"

using namespace tk;
using desk::TDesk;
using monkey::TMonkey;
using monkey::EntryOf;
using monkey::Highlights;
using monkey::Shown;

namespace {

std::string Str(QPoint P) { return std::to_string(P.x()) + "," + std::to_string(P.y()); }
std::string Str(QSize S) { return std::to_string(S.width()) + "x" + std::to_string(S.height()); }

QWidget* Window(TCustomForm* F) { return TQtWidgetSet::Widget(F); }

// A windowless control's place in the nearest window that has a widget.
QPoint InWidget(TControl* C, QWidget*& Widget) {
  QPoint At(0, 0);
  while (!C->IsWindowed()) {
    At += QPoint(C->Left(), C->Top());
    C = C->Parent();
  }
  Widget = TQtWidgetSet::Container(static_cast<TWinControl*>(C));
  return At;
}

class TSettingsDesktop {
 public:
  TSettingsDesktop(TMonkey& M, TDesk& D) : M(M), D(D) {}

  int Run() {
    if (D.Name() == "weston-xwayland") return UnderWestonsXWayland();
    // Before any popup takes its panel in.
    for (auto* H : Highlights()) LaidOut.push_back(QPoint(H->RadioPanel()->Left(), H->RadioPanel()->Top()));
    MainWindow();
    if (!D.Found(Window(MainForm)) && !D.PositionsKnown())
      return D.Unreachable("the compositor gave the maximised main window no pointer event");
    if (!D.Found(Window(MainForm))) return D.Finish();
    for (size_t I = 0; I < Highlights().size(); ++I) PointMoveInLeave(I);
    MainWindowStayed();
    PinClickMainAndDone();
    MenuEntries();
    NothingAsksForAttention();
    Screenshots();
    return D.Finish();
  }

 private:
  // Weston's own X11 window manager tells X11 programs wrong places for their windows at times
  // (its frame is its drawn frame and a margin for a shadow, and a moved window hears of its place
  // in that frame, not on the screen), so nothing here goes by places: the program chose the X
  // server by itself, shows maximised, and a popup comes from the keyboard's menu at its size.
  int UnderWestonsXWayland() {
    QWidget* Main = Window(MainForm);
    D.Expect(QGuiApplication::platformName() == "xcb", "on a Wayland session with XWayland the program chose XWayland");
    for (int Wait = 0; Wait < 20 && !Main->isMaximized(); ++Wait) M.Settle(250);
    M.Settle(1000);
    D.Expect(Main->isMaximized() && !Main->isFullScreen(), "the main window is maximised, not full screen");
    if (TCustomForm* Help = MainForm->SetSup->HelpForm(); Help && Help->Visible()) Help->Close();
    M.Settle(500);
    // One popup: once a popup has been shown, weston's window manager gives the keyboard back to
    // the main window at no click (seen; its own rule for a window's last child).
    std::string Cell;
    for (auto* H : {Highlights()[0]}) {
      const std::string Keys = std::string("alt+") + AcceleratorOf(EntryOf(H)->Parent()->Caption()) + " " + AcceleratorOf(H->Title());
      // The keys go to the main window: it is given the focus with a click where it alone is.
      const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
      const QPoint OnMain = Work.bottomLeft() + QPoint(20, -20);
      M.Click(OnMain);
      M.Settle(400);
      M.Key(Keys);
      M.Settle(800);
      const bool Opened = Shown(H) && EntryOf(H)->Checked();
      D.Expect(Opened, H->Title() + ": its menu entry (" + Keys + ") shows the popup, ticked");
      const QSize Client(H->RadioPanel()->Width(), H->RadioPanel()->Height() + H->RadioPanel()->MemoHeight() + 51);
      if (Opened) D.Expect(TQtWidgetSet::Container(H->Popup())->size() == Client, H->Title() + ": client " + Str(Client));
      if (const char* Dir = std::getenv("DESKTOP_SHOTS"); Dir && *Dir && Opened)
        D.Save(std::string(Dir) + "/settings-" + D.Name() + ".png");
      // Weston gives a click on a window that has a shown popup to the popup (its last child):
      // the popup is closed from its own "Done".
      if (Opened) {
        M.Key("alt+d");
        M.Settle(800);
        if (Shown(H)) H->Popup()->Close();
        M.Settle(400);
      }
      Cell += (Cell.empty() ? "" : " ") + Str(Opened ? TQtWidgetSet::Container(H->Popup())->size() : QSize());
    }
    D.Cell("popups from the menu", Cell);
    return D.Finish();
  }

  static std::string AcceleratorOf(const std::string& Caption) {
    const size_t At = Caption.find('&');
    return At + 1 < Caption.size() ? std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(Caption[At + 1])))) : "";
  }

  QPoint Ring(setup::TBoardHighlight* H) {
    QWidget* W = nullptr;
    const QPoint At = InWidget(H, W);
    return D.ToScreen(W, At + QPoint(H->Width() / 2, H->Height() / 2));
  }

  QRect BoardOnScreen() {
    QWidget* W = nullptr;
    const QPoint At = InWidget(MainForm->BoardImage1, W);
    return QRect(D.ToScreen(W, At), QSize(MainForm->BoardImage1->Width(), MainForm->BoardImage1->Height()));
  }

  // A spot of the main window away from the rings and the popups.
  QPoint Neutral() {
    QWidget* Client = TQtWidgetSet::Container(MainForm);
    const QRect Area = D.ScreenRect(Client);
    const std::vector<QPoint> Candidates = {Area.bottomLeft() + QPoint(12, -12), Area.bottomRight() + QPoint(-12, -12),
                                            Area.topLeft() + QPoint(12, 12), Area.topRight() + QPoint(-12, 12)};
    for (const QPoint& P : Candidates) {
      bool Covered = false;
      for (auto* H : Highlights())
        if (Shown(H) && D.Found(Window(H->Popup())) && D.ScreenRect(Window(H->Popup())).adjusted(-40, -60, 40, 40).contains(P))
          Covered = true;
      if (!Covered) return P;
    }
    return Candidates.front();
  }

  void MainWindow() {
    QWidget* Main = Window(MainForm);
    M.Settle(1000);
    // Until the desktop has done with it: maximised, and the same size for half a second.
    QRect Last;
    for (int Wait = 0; Wait < 40; ++Wait) {
      Last = Main->frameGeometry();
      M.Settle(500);
      if (Main->isMaximized() && Main->frameGeometry() == Last) break;
    }
    // Maximised, at the top left of the work area where there is no panel: found there.
    const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
    // Where positions are not known, Run skips the rest when the window is not found.
    const bool Found = D.Find(Main, QPoint(Work.width() / 2, Work.height() * 3 / 4));
    if (D.PositionsKnown() || Found) D.Expect(Found, "the main window is found on the screen");
    D.Expect(Main->isMaximized() && !Main->isFullScreen(), "the main window is maximised, not full screen");
    if (D.PositionsKnown()) D.Expect(Main->frameGeometry() == Work, "the maximised window fills the work area " + Str(Work.size()) +
                                                                      " (frame " + Str(Main->frameGeometry().size()) + ")");
    StartGeometry = Main->geometry();
    StartBoard = BoardOnScreen();
    // The board centres itself on the window's outer size, which must be the real one.
    QWidget* Client = TQtWidgetSet::Container(MainForm);
    auto* Board = MainForm->BoardImage1;
    const QPoint Want((MainForm->Width() - Board->Width()) / 2, (MainForm->Height() - Board->Height()) / 2);
    D.Expect(QPoint(Board->Left(), Board->Top()) == Want && D.ToScreen(Client, Want) == StartBoard.topLeft(),
             "the board is where it centres itself, " + Str(Want) + " in the client area");
    D.Expect(QSize(MainForm->Width(), MainForm->Height()) == Work.size(),
             "the window's size as the program knows it is the work area's (" + std::to_string(MainForm->Width()) + "x" +
                 std::to_string(MainForm->Height()) + ")");
    // The instructions window that Settings opens at its start is closed, as a user would.
    if (TCustomForm* Help = MainForm->SetSup->HelpForm(); Help && Help->Visible()) {
      M.Settle(300);
      Help->Close();
      M.Settle(1000);  // a compositor fades a closed window out
    }
    D.Cell("main client", Str(Client->size()));
    D.Cell("board at", Str(StartBoard.topLeft()));
  }

  // How the screen looks before a popup comes up, where the desktop does not say where windows are.
  QImage Look() {
    if (D.PositionsKnown()) return {};
    M.Settle(600);  // a compositor fades a closed window out
    return D.Grab();
  }

  // Where a popup that has just come up is, when the desktop does not say (each show may put it
  // somewhere new): the part of the screen that changed, less the rings, the main window's caption
  // and the pointer; found, the pointer is over it.
  bool Locate(setup::TBoardHighlight* H, const QImage& Before, QPoint PointerBefore) {
    if (!Shown(H)) return false;
    QWidget* P = Window(H->Popup());
    if (D.PositionsKnown()) {
      M.MoveTo(D.Centre(TQtWidgetSet::Container(H->Popup())));
      return true;
    }
    M.Settle(800);  // and a new one in
    const QImage After = D.Grab();
    const QRect Client = D.ScreenRect(TQtWidgetSet::Container(MainForm));
    std::vector<QRect> Besides = {QRect(0, 0, After.width(), Client.top() + Window(MainForm)->findChild<QMenuBar*>()->height())};
    for (auto* Other : Highlights()) {
      QWidget* W = nullptr;
      const QPoint At = InWidget(Other, W);
      Besides.push_back(QRect(D.ToScreen(W, At), QSize(Other->Width(), Other->Height())));
    }
    for (QPoint Pointer : {PointerBefore, LastPointer}) Besides.push_back(QRect(Pointer - QPoint(8, 8), QSize(40, 40)));
    const QRect Area = TDesk::NewArea(Before, After, Besides);
    D.Forget(P);
    const bool Found = !Area.isEmpty() && D.Find(P, Area.center());
    if (!Found) D.Expect(false, H->Title() + "'s popup is found on the screen (changed: " + Str(Area.topLeft()) + " " + Str(Area.size()) + ")");
    return Found;
  }

  void MoveTo(QPoint P) {
    LastPointer = P;
    M.MoveTo(P);
  }

  void Click(QPoint P) {
    LastPointer = P;
    M.Click(P);
  }

  // The place the popup's building computes: the panel's laid-out place, moved as the board was.
  QPoint ExpectedPlace(size_t I) {
    auto* Board = MainForm->BoardImage1;
    QWidget* P = Window(Highlights()[I]->Popup());
    QPoint At(Board->Left() - (Board->DesignLeft() - LaidOut[I].x()), Board->Top() - (Board->DesignTop() - LaidOut[I].y()));
    const QSize Screen = QGuiApplication::primaryScreen()->size(), Outer = P->frameGeometry().size();
    if (At.x() < 0) At.setX(0);
    else if (At.x() + Outer.width() > Screen.width()) At.setX(Screen.width() - Outer.width());
    if (At.y() < 0) At.setY(0);
    else if (At.y() + Outer.height() > Screen.height()) At.setY(Screen.height() - Outer.height());
    return At;
  }

  // Three times: point at the ring (the popup comes up where it belongs, its size, with the
  // focus), move into the popup (it stays), leave it for the main window (it goes).
  void PointMoveInLeave(size_t I) {
    auto* H = Highlights()[I];
    const QSize Client(H->RadioPanel()->Width(), H->RadioPanel()->Height() + H->RadioPanel()->MemoHeight() + 51);
    std::string Places, Sizes;
    bool Focus = true, Kept = true, Closed = true;
    for (int Show = 0; Show < 3; ++Show) {
      const QPoint Rest = Neutral();
      MoveTo(Rest);
      M.Settle(300);
      const QImage Before = Look();
      MoveTo(Ring(H));
      Until([&] { return Shown(H) && QApplication::activeWindow() == Window(H->Popup()); }, 5000);
      M.Settle(200);
      D.Expect(Shown(H) && H->Lit(), H->Title() + ": pointing at the ring at " + Str(Ring(H)) + " shows the popup (show " +
                                         std::to_string(Show + 1) + "; lit " + std::to_string(H->Lit()) + ", popup " +
                                         (H->Popup() ? (H->Popup()->Visible() ? "shown" : "hidden") : "none") + ")");
      if (!Shown(H)) return;
      QWidget* P = Window(H->Popup());
      Focus = Focus && QApplication::activeWindow() == P && P->isAncestorOf(QApplication::focusWidget());
      const QSize Size = TQtWidgetSet::Container(H->Popup())->size();
      Sizes += (Show ? " " : "") + Str(Size);
      D.Expect(Size == Client, H->Title() + ": client " + Str(Size) + ", laid out " + Str(Client));
      if (D.PositionsKnown()) {
        const QPoint At = P->frameGeometry().topLeft(), Want = ExpectedPlace(I);
        Places += (Show ? " " : "") + Str(At);
        D.Expect(At == Want, H->Title() + ": at " + Str(At) + ", laid out at " + Str(Want));
      }
      // Into the popup, straight from the ring.
      if (!Locate(H, Before, Rest)) return;
      M.Settle(400);
      Kept = Kept && Shown(H);
      MoveTo(Neutral());
      Until([&] { return !Shown(H) && !H->Lit(); }, 5000);
      Closed = Closed && !Shown(H) && !H->Lit();
      if (Shown(H)) {  // for the next round
        H->Popup()->Close();
        M.Settle(200);
      }
    }
    D.Expect(Focus, H->Title() + ": the popup takes the activation and the focus at each show");
    D.Expect(Kept, H->Title() + ": moving from the ring into the popup keeps it");
    D.Expect(Closed, H->Title() + ": leaving the popup for the main window closes it");
    D.Cell(H->Title() + " client", Sizes);
    if (D.PositionsKnown()) D.Cell(H->Title() + " at", Places);
  }

  void MainWindowStayed() {
    QWidget* Main = Window(MainForm);
    D.Expect(Main->geometry() == StartGeometry && Main->isMaximized() && !Main->isFullScreen(),
             "the main window kept its geometry " + Str(StartGeometry.size()) + " (now " + Str(Main->geometry().size()) + ")");
    D.Expect(BoardOnScreen() == StartBoard, "the board stayed at " + Str(StartBoard.topLeft()) + " (now " + Str(BoardOnScreen().topLeft()) + ")");
  }

  // A click pins; a click on the main window activates it and leaves the popup above it; "Done"
  // closes it.
  void PinClickMainAndDone() {
    auto* H = Highlights()[0];
    const QPoint Rest = Neutral();
    MoveTo(Rest);
    const QImage Before = Look();
    Click(Ring(H));
    Until([&] { return Shown(H); }, 5000);
    M.Settle(300);
    D.Expect(Shown(H), "a click on the ring shows its popup");
    if (!Shown(H) || !Locate(H, Before, Rest)) return;
    QWidget* P = Window(H->Popup());
    Click(Neutral());
    // Activated, and still so a moment later (a window manager could hand it back).
    Until([&] { return QApplication::activeWindow() == Window(MainForm); }, 5000);
    M.Settle(600);
    const bool MainActive = QApplication::activeWindow() == Window(MainForm);
    D.Expect(Shown(H), "a pinned popup stays when the main window is clicked");
    QWidget* Active = QApplication::activeWindow();
    // On Wayland the compositor decides which window the keyboard goes to (weston leaves it
    // with the popup that belongs to the clicked window): measured, not required.
    if (D.PositionsKnown() || MainActive) D.Expect(MainActive, "a click on the main window at " + Str(LastPointer) + " activates it and it stays active (active: " +
                             (Active ? Active->objectName().toStdString() : "none") + ")");
    // Above the main window: the pointer moved onto it reaches the popup, not the main window.
    const int EnteredBefore = D.Entered(P);
    MoveTo(D.Centre(TQtWidgetSet::Container(H->Popup())));
    Until([&] { return D.Entered(P) > EnteredBefore && D.Over() == P; }, 5000);
    const bool Above = D.Entered(P) > EnteredBefore && D.Over() == P;
    D.Expect(Above, "the popup is still above the main window after the click (pointer at " + Str(LastPointer) + " over " +
                        (D.Over() ? D.Over()->objectName().toStdString() : "none") + ")");
    D.Cell("click on main", std::string(MainActive ? "main active" : D.PositionsKnown() ? "ACTIVATION TAKEN BACK" : "popup keeps the keyboard") +
                                (Above ? ", popup above" : ", POPUP BEHIND"));
    Click(D.Centre(TQtWidgetSet::Widget(FindButton(H->Popup(), "DoneButton"))));
    Until([&] { return !Shown(H) && !H->Lit() && !EntryOf(H)->Checked(); }, 5000);
    D.Expect(!Shown(H) && !H->Lit() && !EntryOf(H)->Checked(), "\"Done\" closes the popup, unlights the ring, unticks the entry");
  }

  TButton* FindButton(TCustomForm* F, const std::string& Name) {
    for (int I = 0; I < F->ControlCount(); ++I)
      if (F->Controls(I)->Name() == Name) return static_cast<TButton*>(F->Controls(I));
    return nullptr;
  }

  // Runs the loop until the condition holds, for at most that long: what a desktop does for a
  // click may take a while on a busy machine (a check that passes waits no longer than that).
  bool Until(const std::function<bool()>& Done, int Milliseconds) {
    for (int Waited = 0; !Done() && Waited < Milliseconds; Waited += 50) M.Settle(50);
    return Done();
  }

  // The open menu of the bar's top-level entry so captioned, found by name each time (the menus
  // are made again whenever a tick changes).
  static QMenu* OpenMenu(QMenuBar* Bar, const QString& Top) {
    for (QAction* A : Bar->actions())
      if (A->text() == Top && A->menu() && A->menu()->isVisible()) return A->menu();
    return nullptr;
  }

  // Chooses the highlight's menu entry with the pointer; empty once the popup is shown or hidden
  // as wanted, else the step that did not happen.
  std::string ChooseEntry(setup::TBoardHighlight* H, bool Shows) {
    QMenuBar* Bar = Window(MainForm)->findChild<QMenuBar*>();
    TMenuItem* Entry = EntryOf(H);
    const QString Top = QString::fromStdString(Entry->Parent()->Caption()), Text = QString::fromStdString(Entry->Caption());
    QRect At;
    for (QAction* A : Bar->actions())
      if (A->text() == Top) At = Bar->actionGeometry(A);
    if (At.isEmpty()) return "no entry " + Top.toStdString() + " on the bar";
    Click(D.ToScreen(Bar, At.center()));
    if (!Until([&] { return OpenMenu(Bar, Top) != nullptr; }, 5000)) return "the bar's click at " + Str(LastPointer) + " opened no menu (active: " + ActiveName() + ")";
    M.Settle(300);  // shown by Qt; on the screen a moment later
    QMenu* Menu = OpenMenu(Bar, Top);
    if (!Menu) return "the menu closed by itself (active: " + ActiveName() + ")";
    std::string Why = "no entry " + Text.toStdString() + " in the menu";
    for (QAction* E : Menu->actions())
      if (E->text() == Text) {
        Click(D.ToScreen(Menu, Menu->actionGeometry(E).center()));
        if (Until([&] { return Shown(H) == Shows && EntryOf(H)->Checked() == Shows; }, 5000)) return "";
        Why = "the entry's click at " + Str(LastPointer) + " did nothing (menu " + (OpenMenu(Bar, Top) ? "still open" : "closed") +
              ", popup " + (Shown(H) ? "shown" : "hidden") + ", active: " + ActiveName() + ")";
        break;
      }
    // A menu left open would take the next clicks.
    if (OpenMenu(Bar, Top)) M.Key("Escape");
    return Why;
  }

  // The active window and any open menu, for a finding that says why.
  std::string ActiveName() {
    auto Name = [](QWidget* W) {
      if (!W) return std::string("none");
      const std::string Named = W->objectName().toStdString();
      const QRect G = W->frameGeometry();
      return (Named.empty() ? std::string(W->metaObject()->className()) : Named) + " '" + W->windowTitle().toStdString() + "' at " +
             Str(G.topLeft()) + " " + Str(G.size()) + (W->isVisible() ? "" : " (hidden)");
    };
    std::string S = Name(QApplication::activeWindow());
    if (QWidget* Menu = QApplication::activePopupWidget()) S += ", open menu " + Name(Menu) + " '" + Menu->windowTitle().toStdString() + "'";
    for (QAction* A : Window(MainForm)->findChild<QMenuBar*>()->actions())
      if (A->menu() && A->menu()->isVisible()) S += ", shown menu '" + A->text().toStdString() + "'";
    return S + ", pointer over " + Name(D.Over());
  }

  void MenuEntries() {
    bool Ok = true;
    for (size_t I = 0; I < Highlights().size(); ++I) {
      auto* H = Highlights()[I];
      MoveTo(Neutral());
      M.Settle(300);
      const std::string NotOpened = ChooseEntry(H, true);
      const bool Opened = NotOpened.empty();
      D.Expect(Opened, H->Title() + ": its menu entry shows the popup, ticked" + (Opened ? "" : " (" + NotOpened + ")"));
      // Where the board shows it, as when pointed at: a place the system reported for a moment
      // while the window manager framed the window must not stick.
      if (Opened && D.PositionsKnown()) {
        QWidget* P = Window(H->Popup());
        const QPoint Want = ExpectedPlace(I);
        Until([&] { return P->frameGeometry().topLeft() == Want; }, 2000);
        M.Settle(300);
        D.Expect(P->frameGeometry().topLeft() == Want, H->Title() + ": a popup from the menu opens at " + Str(P->frameGeometry().topLeft()) +
                                                           ", laid out at " + Str(Want));
      }
      MoveTo(Neutral());
      M.Settle(300);
      D.Expect(Shown(H), H->Title() + ": a popup from the menu stays when the pointer passes by");
      const std::string NotClosed = ChooseEntry(H, false);
      const bool ClosedAgain = NotClosed.empty();
      D.Expect(ClosedAgain, H->Title() + ": the ticked entry closes it, unticked" + (ClosedAgain ? "" : " (" + NotClosed + ")"));
      Ok = Ok && Opened && ClosedAgain;
    }
    D.Cell("menu entries", Ok ? "open, close" : "FAILED");
  }

  void NothingAsksForAttention() {
    if (!D.PositionsKnown()) return D.Cell("attention", "n/a");
    const std::string Command = monkey::InputDisplay() + "xprop -id " + std::to_string(Window(MainForm)->winId()) +
                                " _NET_WM_STATE 2>/dev/null | grep -q DEMANDS_ATTENTION";
    const bool Urgent = std::system(Command.c_str()) == 0;
    D.Expect(!Urgent, "the main window asks for no attention");
    D.Cell("attention", Urgent ? "URGENT" : "none");
  }

  void Screenshots() {
    const char* Dir = std::getenv("DESKTOP_SHOTS");
    if (!Dir || !*Dir) return;
    auto* H = Highlights()[0];
    Click(Ring(H));
    MoveTo(Neutral());
    M.Settle(800);
    D.Save(std::string(Dir) + "/settings-" + D.Name() + ".png");
    if (Shown(H)) H->Popup()->Close();
    M.Settle(200);
  }

  TMonkey& M;
  TDesk& D;
  std::vector<QPoint> LaidOut;
  QPoint LastPointer;
  QRect StartGeometry, StartBoard;
};

}  // namespace

int main(int Argc, char** Argv) {
  TQtWidgetSet Backend(Argc, Argv);
  monkey::TOptions Options;
  Options.Seconds = 0;
  TMonkey M(Options);
  TDesk D(M);
  Backend.SetMessageBoxHook([&](const std::string& Text, const std::string&, unsigned) {
    std::printf("desktop: message box: %s\n", Text.c_str());
    return std::optional<int>(IDOK);
  });
  TApplication App;
  monkey::StartSettings(App);
  return TSettingsDesktop(M, D).Run();
}
