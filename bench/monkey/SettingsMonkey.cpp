// Settings under a seeded monkey: pointing at, clicking and leaving rings, moving into popups,
// their jumpers, boxes and buttons, the menus, keys, dragging out of a text box, and (with a
// window manager) minimising, closing and resizing windows. What must hold at every check: each
// ring is lit exactly while its popup is shown and its menu entry ticked (once the pointer rests
// away from the rings); each drawn filter jumper matches its box, and "Filter All" matches the
// eight; a popup that is asked for is on screen; memory levels off.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <cstdio>
#include <string>
#include <vector>

#include "Monkey.h"
#include "SettingsWindow.h"
#include "settings/template.h"
#include "setupctrls/SetupCtrls.h"
#include "toolkit/Application.h"
#include "toolkit/Button.h"
#include "toolkit/Memo.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/Picture.h"
#include "toolkit/qt/QtWidgetSet.h"

using namespace tk;
using monkey::TMonkey;
using monkey::EntryOf;
using monkey::Highlights;
using monkey::Shown;

namespace {

// The run-time windows that are on screen: the shown popups and help windows.
std::vector<TCustomForm*> ShownWindows() {
  std::vector<TCustomForm*> List;
  for (auto* H : Highlights())
    if (Shown(H) && TMonkey::Showing(H->Popup())) List.push_back(H->Popup());
  auto* Sup = MainForm->SetSup;
  for (TCustomForm* F : {static_cast<TCustomForm*>(Sup->HelpForm()), static_cast<TCustomForm*>(Sup->TechForm())})
    if (F && F->Visible() && TMonkey::Showing(F)) List.push_back(F);
  return List;
}

QPoint Inside(TMonkey& M, const QRect& R) {
  return R.topLeft() + QPoint(M.Pick(std::max(1, R.width())), M.Pick(std::max(1, R.height())));
}

QPoint Centre(TControl* C) { return TMonkey::ScreenRect(C).center(); }

std::string WindowOf(TControl* C) {
  while (C->Parent()) C = C->Parent();
  return C->Caption();
}

// Whether a point of the main window lies under another of the program's windows.
bool Covered(QPoint P) {
  QWidget* Main = TQtWidgetSet::Widget(MainForm);
  for (QWidget* Top : QApplication::topLevelWidgets())
    if (Top->isVisible() && !Top->isMinimized() && Top != Main && Top->frameGeometry().contains(P)) return true;
  return false;
}

// A place on the main window away from the rings and from every other window.
QPoint Neutral() {
  QWidget* Client = TQtWidgetSet::Container(MainForm);
  const QRect Area(Client->mapToGlobal(QPoint(0, 0)), Client->size());
  const std::vector<QPoint> Candidates = {Area.topLeft() + QPoint(Area.width() / 2, 8), Area.topLeft() + QPoint(8, 8),
                                          Area.topRight() + QPoint(-8, 8), Area.bottomRight() + QPoint(-8, -8),
                                          Area.bottomLeft() + QPoint(8, -8)};
  for (const QPoint& P : Candidates)
    if (!Covered(P)) return P;
  return Candidates.front();
}

// Every control of a kind on the shown run-time windows.
template <class T>
std::vector<T*> OnShownWindows() {
  std::vector<T*> List;
  for (TCustomForm* F : ShownWindows()) {
    std::vector<TControl*> Stack{F};
    while (!Stack.empty()) {
      TControl* C = Stack.back();
      Stack.pop_back();
      if (auto* Hit = dynamic_cast<T*>(C); Hit && C->Visible()) List.push_back(Hit);
      if (auto* W = dynamic_cast<TWinControl*>(C))
        for (int I = 0; I < W->ControlCount(); ++I) Stack.push_back(W->Controls(I));
    }
  }
  return List;
}

class TSettingsMonkey {
 public:
  explicit TSettingsMonkey(TMonkey& M) : M(M) {}

  void Step() {
    const bool Wm = M.Options().WindowManager;
    switch (M.Pick(16)) {
      case 0: case 1: return PointAtRing();
      case 2: return ClickRing();
      case 3: case 4: return MoveIntoWindow();
      case 5: return MoveOnBoard();
      case 6: case 7: return ClickA<setup::TTwoJumper>("jumper");
      case 8: return ClickA<TCheckBox>("box");
      case 9: return ClickA<TButton>("button");
      case 10: return ChooseMenuEntry();
      case 11: return PressKey();
      case 12: return DragOutOfText();
      case 13: if (Wm) return MinimiseWindow(); return PointAtRing();
      case 14: if (Wm) return CloseWindow(); return MoveOnBoard();
      default: if (Wm) return ResizeWindow(); return ClickA<TButton>("button");
    }
  }

  void Check() {
    if (QApplication::activePopupWidget()) M.Key("Escape");
    M.MoveTo(Neutral());
    M.Settle(250);
    for (auto* H : Highlights()) {
      TMenuItem* Entry = EntryOf(H);
      const bool IsShown = Shown(H);
      if (H->Lit() != IsShown) M.Fail(H->Title() + ": lit " + std::to_string(H->Lit()) + ", popup shown " + std::to_string(IsShown));
      if (Entry && Entry->Checked() != IsShown)
        M.Fail(H->Title() + ": entry ticked " + std::to_string(Entry->Checked()) + ", popup shown " + std::to_string(IsShown));
    }
    int Closed = 0;
    for (size_t I = 0; I < 8; ++I) {
      Closed += FilterJumpers[I]->Closed();
      if (FilterJumpers[I]->Closed() != FilterChecks[I]->Checked())
        M.Fail("filter " + std::to_string(I) + ": jumper closed " + std::to_string(FilterJumpers[I]->Closed()) + ", box " +
               std::to_string(FilterChecks[I]->Checked()));
    }
    const TCheckBoxState All = Closed == 8 ? cbChecked : Closed == 0 ? cbUnchecked : cbGrayed;
    if (MainForm->FilterAllCheck->State() != All)
      M.Fail("Filter All is " + std::to_string(static_cast<int>(MainForm->FilterAllCheck->State())) + " with " +
             std::to_string(Closed) + " filters on");
  }

 private:
  setup::TBoardHighlight* AnyRing() { return Highlights()[static_cast<size_t>(M.Pick(3))]; }

  // A popup asked for by its ring or its menu entry is on screen, not minimised.
  void ExpectOnScreen(setup::TBoardHighlight* H) {
    M.Settle(150);
    if (Shown(H) && TQtWidgetSet::Widget(H->Popup())->isMinimized()) M.Fail(H->Title() + ": asked for, but minimised");
  }

  void PointAtRing() {
    auto* H = AnyRing();
    M.Log("point at " + H->Title());
    M.MoveTo(Centre(H) + QPoint(M.Pick(9) - 4, M.Pick(9) - 4));
  }

  void ClickRing() {
    auto* H = AnyRing();
    // Else the click goes to the window above it, or to no window of ours.
    const bool Reached = !Covered(Centre(H)) && !TQtWidgetSet::Widget(MainForm)->isMinimized();
    M.Log("click " + H->Title());
    M.Click(Centre(H));
    if (Reached) ExpectOnScreen(H);
  }

  void MoveIntoWindow() {
    auto Windows = ShownWindows();
    if (Windows.empty()) return PointAtRing();
    TCustomForm* F = Windows[static_cast<size_t>(M.Pick(static_cast<int>(Windows.size())))];
    M.Log("move into " + F->Caption());
    M.MoveTo(Inside(M, TMonkey::ScreenRect(F)));
  }

  void MoveOnBoard() {
    M.Log("move on the board");
    M.MoveTo(Inside(M, TMonkey::ScreenRect(MainForm->BoardImage1)));
  }

  template <class T>
  void ClickA(const char* What) {
    auto List = OnShownWindows<T>();
    if (List.empty()) return MoveOnBoard();
    T* C = List[static_cast<size_t>(M.Pick(static_cast<int>(List.size())))];
    const std::string Name = C->Name().empty() ? std::string(What) : C->Name();
    M.Log(std::string("click ") + What + " " + Name + " on " + WindowOf(C));
    M.Click(Centre(C));
  }

  void ChooseMenuEntry() {
    QMenuBar* Bar = TQtWidgetSet::Widget(MainForm)->findChild<QMenuBar*>();
    if (!Bar) return MoveOnBoard();
    std::vector<QAction*> Tops;
    for (QAction* A : Bar->actions())
      if (A->menu() && A->text() != "&File") Tops.push_back(A);  // File holds Exit alone
    if (Tops.empty()) return MoveOnBoard();
    QAction* Top = Tops[static_cast<size_t>(M.Pick(static_cast<int>(Tops.size())))];
    // The menus may be rebuilt while the program runs: what was picked is found again by name.
    const QString Name = Top->text();
    M.Log("menu " + Name.toStdString());
    M.Click(Bar->mapToGlobal(Bar->actionGeometry(Top).center()));
    M.Settle(150);
    QMenu* Menu = nullptr;
    for (QAction* A : Bar->actions())
      if (A->text() == Name && A->menu()) Menu = A->menu();
    if (!Menu || !Menu->isVisible() || Menu->actions().isEmpty() || M.Chance(0.1)) {
      M.Log("escape from the menu");
      M.Key("Escape");
      return;
    }
    QAction* Entry = Menu->actions()[M.Pick(static_cast<int>(Menu->actions().size()))];
    // Choosing an entry may rebuild the menus, this entry with them.
    const QString Text = Entry->text();
    M.Log("menu entry " + Text.toStdString());
    M.Click(Menu->mapToGlobal(Menu->actionGeometry(Entry).center()));
    for (auto* H : Highlights())
      if (QString::fromStdString(H->Title()) == Text) ExpectOnScreen(H);
  }

  void PressKey() {
    static const char* const Keys[] = {"Escape", "Return", "Tab", "space", "Up", "Down", "shift+Tab"};
    const char* K = Keys[M.Pick(7)];
    M.Log(std::string("key ") + K);
    M.Key(K);
  }

  void DragOutOfText() {
    auto Memos = OnShownWindows<TMemo>();
    if (Memos.empty()) return MoveOnBoard();
    TMemo* Memo = Memos[static_cast<size_t>(M.Pick(static_cast<int>(Memos.size())))];
    const QRect R = TMonkey::ScreenRect(Memo);
    M.Log("select in " + WindowOf(Memo) + "'s text and drag it onto the board");
    M.Press(R.topLeft() + QPoint(6, 6));
    M.MoveTo(R.topLeft() + QPoint(R.width() / 2, 10));
    M.Release(R.topLeft() + QPoint(R.width() / 2, 10));
    M.Settle(30);
    M.Press(R.topLeft() + QPoint(12, 6));
    M.MoveTo(Centre(MainForm->BoardImage1));
    M.Settle(30);
    M.Release(Centre(MainForm->BoardImage1));
  }

  void MinimiseWindow() {
    auto Windows = ShownWindows();
    if (Windows.empty()) return PointAtRing();
    TCustomForm* F = Windows[static_cast<size_t>(M.Pick(static_cast<int>(Windows.size())))];
    M.Log("minimise " + F->Caption());
    M.Minimise(TQtWidgetSet::Widget(F));
    // The popups and help windows belong to the main window: a window manager may minimise the
    // whole family. The user then brings the program back from the task bar.
    M.Settle(200);
    QWidget* Main = TQtWidgetSet::Widget(MainForm);
    if (Main->isMinimized()) {
      M.Log("the main window went with it: bring it back");
      M.Activate(Main);
    }
  }

  void CloseWindow() {
    auto Windows = ShownWindows();
    if (Windows.empty()) return PointAtRing();
    TCustomForm* F = Windows[static_cast<size_t>(M.Pick(static_cast<int>(Windows.size())))];
    M.Log("close " + F->Caption() + " from its frame");
    M.CloseByWindowManager(TQtWidgetSet::Widget(F));
  }

  void ResizeWindow() {
    auto Windows = ShownWindows();
    if (Windows.empty()) return MoveOnBoard();
    TCustomForm* F = Windows[static_cast<size_t>(M.Pick(static_cast<int>(Windows.size())))];
    const int W = F->ClientWidth() + M.Pick(161) - 80, H = F->ClientHeight() + M.Pick(161) - 80;
    M.Log("resize " + F->Caption() + " to " + std::to_string(W) + " x " + std::to_string(H));
    M.ResizeWindow(TQtWidgetSet::Widget(F), std::max(1, W), std::max(1, H));
  }

  TMonkey& M;
};

}  // namespace

int main(int Argc, char** Argv) {
  const monkey::TOptions Options = monkey::ParseOptions(Argc, Argv, "settings_monkey");
  TQtWidgetSet Backend(Argc, Argv);
  TMonkey M(Options);
  Backend.SetMessageBoxHook([&](const std::string& Text, const std::string&, unsigned) {
    M.Log("message box: " + Text);
    return std::optional<int>(IDOK);
  });
  TApplication App;
  monkey::StartSettings(App);
  M.Settle(1500);
  TSettingsMonkey Settings(M);
  const int Status = M.Run([&] { Settings.Step(); }, [&] { Settings.Check(); });
  if (App.Terminated()) {
    std::printf("monkey: FAIL the program ended by itself\n");
    return 1;
  }
  return Status;
}
