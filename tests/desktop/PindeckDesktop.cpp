// Pindeck's main path on a desktop as users run it (tests/desktop/session starts one), through the
// server's real pointer and keys: the window shows at its client size, the second card is chosen
// from the list and "Go" pressed, the boxes follow the card's inputs, and a click on a line box
// whose lines are outputs writes the line register.
// (Under weston's XWayland, from the keyboard: see FromTheKeyboard.)
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "Desk.h"
#include "driver/Velodrv.h"
#include "linecontrol/MainUnit.h"
#include "simdriver/SimState.h"
#include "toolkit/Application.h"
#include "toolkit/Hex.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/qt/QtWidgetSet.h"

using namespace tk;
using desk::TDesk;
using monkey::TMonkey;

namespace {

std::string Str(QSize S) { return std::to_string(S.width()) + "x" + std::to_string(S.height()); }

class TPindeckDesktop {
 public:
  TPindeckDesktop(TMonkey& M, TDesk& D, velosim::Sim& Card) : M(M), D(D), Card(Card) {}

  int Run(const QImage& Empty) {
    QWidget* Main = TQtWidgetSet::Widget(MainForm);
    M.Settle(1500);
    const QSize Client = TQtWidgetSet::Container(MainForm)->size();
    D.Expect(Client == QSize(MainForm->ClientWidth(), MainForm->ClientHeight()) && Client == QSize(336, 244),
             "the window shows its client area at its laid-out 336x244 (" + Str(Client) + ")");
    D.Cell("client", Str(Client));
    if (D.Name() == "weston-xwayland") return FromTheKeyboard(TDesk::NewArea(Empty, D.Grab(), {}));
    if (!D.PositionsKnown()) {
      // Wherever the compositor put it: what changed on the empty screen.
      const QRect Area = TDesk::NewArea(Empty, D.Grab(), {});
      D.Expect(!Area.isEmpty(), "the window shows on the screen");
      if (!Area.isEmpty() && !D.Find(Main, Area.center()))
        return D.Unreachable("the compositor gave the window no pointer event where it shows it (" + std::to_string(Area.x()) + "," +
                             std::to_string(Area.y()) + " " + Str(Area.size()) + ")");
    }
    if (!D.Found(Main)) return D.Finish();

    // The second card, from the list, and "Go".
    auto* Combo = static_cast<QComboBox*>(TQtWidgetSet::Widget(MainForm->CardCombo));
    auto ListOpen = [Combo] { return Combo->view()->window()->isVisible(); };
    M.Click(D.Centre(Combo));
    Until(ListOpen, 5000);
    M.Settle(300);
    M.Key("Down");
    M.Key("Return");
    Until([&] { return !ListOpen(); }, 5000);
    M.Click(D.Centre(TQtWidgetSet::Widget(MainForm->GoButton)));
    Until([] { return MainForm->ReadTime->Enabled(); }, 5000);
    const bool Going = MainForm->ReadTime->Enabled() && MainForm->CardNum == 1;
    D.Expect(Going, "card 1 chosen from the list and \"Go\" pressed: polling card " + std::to_string(MainForm->CardNum));
    if (!Going) return D.Finish();

    return Lines([&](int Box) {
      M.Click(D.Centre(TQtWidgetSet::Widget(Box < 0 ? MainForm->CheckBoxOUT03 : MainForm->TTLCheck[static_cast<size_t>(Box)])));
    });
  }

 private:
  // Runs the loop until the condition holds, for at most that long (a busy machine is slow).
  bool Until(const std::function<bool()>& Done, int Milliseconds) {
    for (int Waited = 0; !Done() && Waited < Milliseconds; Waited += 50) M.Settle(50);
    return Done();
  }

  // Weston's XWayland here gives X11 windows the keys but, at times, no pointer events at all (the
  // X server sees the pointer over the window; the window hears nothing): the same path from the
  // keyboard, in the window's tab order (the card list, "Go", the eight line boxes, the two
  // direction boxes).
  int FromTheKeyboard(const QRect& Area) {
    D.Expect(QGuiApplication::platformName() == "xcb", "on a Wayland session with XWayland the program chose XWayland");
    // A click on its caption gives the window the keyboard (the compositor's doing).
    M.Click(Area.topLeft() + QPoint(Area.width() / 2, 12));
    M.Settle(300);
    // The window opens with "Go" focused.
    M.Key("shift+Tab Down Tab space");
    Until([] { return MainForm->ReadTime->Enabled(); }, 5000);
    const bool Going = MainForm->ReadTime->Enabled() && MainForm->CardNum == 1;
    D.Expect(Going, "card 1 chosen from the list and \"Go\" pressed: polling card " + std::to_string(MainForm->CardNum));
    if (!Going) return D.Finish();
    return Lines([&](int Box) {
      QWidget* Target = TQtWidgetSet::Widget(Box < 0 ? MainForm->CheckBoxOUT03 : MainForm->TTLCheck[static_cast<size_t>(Box)]);
      for (int Step = 0; Step < 12 && QApplication::focusWidget() != Target; ++Step) {
        M.Key("Tab");
        M.Settle(50);
      }
      M.Key("space");
    });
  }

  // The card's inputs show in the boxes; lines 0-3 made outputs (Press(-1)), line 1's box
  // clicked (Press(1)) writes the line register.
  template <class TPress>
  int Lines(TPress Press) {
    Card.SetInput(1, 0xA5);
    Until([] { return Boxes() == 0xA5; }, 5000);
    D.Expect(Boxes() == 0xA5, "the boxes show the card's inputs A5 (" + IntToHex(Boxes(), 2) + ")");
    Press(-1);
    Until([] { return MainForm->CheckBoxOUT03->Checked(); }, 5000);
    Card.ClearWrites();
    const unsigned Before = RelInPortB(1, LineRegister) & 0xFF;
    Press(1);
    Until([&] { return ((RelInPortB(1, LineRegister) & 0xFF) ^ Before) & 0x02; }, 5000);
    M.Settle(100);  // a poll or two
    const unsigned After = RelInPortB(1, LineRegister) & 0xFF;
    bool Written = false;
    for (const auto& W : Card.Writes()) Written = Written || (W.Card == 1 && W.Offset == LineRegister);
    const bool Ok = Written && ((Before ^ After) & 0x02) && Boxes() == After;
    D.Expect(Written && ((Before ^ After) & 0x02), "a click on line 1's box writes the line register (" + IntToHex(Before, 2) + " -> " +
                                                       IntToHex(After, 2) + ")");
    D.Expect(Boxes() == After, "the boxes show the register " + IntToHex(After, 2) + " (" + IntToHex(Boxes(), 2) + ")");
    D.Cell("card 1: inputs, Go, a line written", Ok ? "yes" : "NO");
    if (const char* Dir = std::getenv("DESKTOP_SHOTS"); Dir && *Dir) D.Save(std::string(Dir) + "/pindeck-" + D.Name() + ".png");
    return D.Finish();
  }

  static unsigned Boxes() {
    unsigned Value = 0;
    for (int N = 0; N < 8; ++N)
      if (MainForm->TTLCheck[static_cast<size_t>(N)]->Checked()) Value |= 1u << N;
    return Value;
  }

  TMonkey& M;
  TDesk& D;
  velosim::Sim& Card;
};

}  // namespace

int main(int Argc, char** Argv) {
  const char* Path = std::getenv("VELODRV_SIM_STATE");
  std::string Error;
  std::unique_ptr<velosim::Sim> Card(Path ? velosim::Sim::Open(Path, Error) : nullptr);
  if (!Card) {
    std::fprintf(stderr, "pindeck_desktop: set VELODRV_SIM_STATE to a simulator state file of its own (%s)\n", Error.c_str());
    return 2;
  }
  Card->Reset(2);
  TQtWidgetSet Backend(Argc, Argv);
  monkey::TOptions Options;
  TMonkey M(Options);
  TDesk D(M);
  Backend.SetMessageBoxHook([&](const std::string& Text, const std::string&, unsigned) {
    std::printf("desktop: message box: %s\n", Text.c_str());
    return std::optional<int>(IDOK);
  });
  // The desktop before the window comes, once the compositor has drawn it.
  QImage Empty;
  for (int Look = 0; Look < 20 && !D.PositionsKnown(); ++Look) {
    QImage Now = D.Grab();
    if (!Empty.isNull() && Now == Empty) break;
    Empty = Now;
    M.Settle(500);
  }
  // As the program starts.
  TApplication App;
  App.SetTitle("Pindeck");
  App.Initialize();
  App.CreateForm(MainForm);
  MainForm->Show();
  return TPindeckDesktop(M, D, *Card).Run(Empty);
}
