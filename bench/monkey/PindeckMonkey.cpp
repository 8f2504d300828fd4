// Pindeck under a seeded monkey: choosing a card and "Go", clicking the line and direction
// boxes, keys, the card's inputs changed from outside (as at the card), and (with a window
// manager) minimising and restoring the window. What must hold at every check, once the card
// has been chosen: each box shows its line as the card's line register reads; memory levels off.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Monkey.h"
#include "driver/Velodrv.h"
#include "linecontrol/MainUnit.h"
#include "simdriver/SimState.h"
#include "toolkit/Application.h"
#include "toolkit/Hex.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/qt/QtWidgetSet.h"

using namespace tk;
using monkey::TMonkey;

namespace {

// Turns draws from the monkey's seeded generator into actions on the form and on the simulated
// card, and compares the two in Check. It keeps references only, so the monkey and the card must
// outlive it; main declares both earlier.
class TPindeckMonkey {
 public:
  TPindeckMonkey(TMonkey& M, velosim::Sim& Card) : M(M), Card(Card) {}

  // One draw in 0..13 weights the actions: four chances in 14 for a line box, three for the
  // inputs, two for a direction box. Input is only sent here; the program handles it when Run
  // settles after the step.
  void Step() {
    switch (M.Pick(14)) {
      case 0: case 1: case 2: case 3: return ClickLine();
      case 4: case 5: return ClickDirection();
      case 6: case 7: case 8: return ChangeInputs();
      case 9: return ChooseCardAndGo();
      case 10: return PressKey();
      // Without a window manager nothing could bring the window back, so this draw changes the
      // inputs instead.
      case 11: if (M.Options().WindowManager) return MinimiseAndRestore(); return ChangeInputs();
      default: return MoveAbout();
    }
  }

  // The register is read once and bit N is compared with box N: a reading of 05 requires boxes 0
  // and 2 ticked and the other six clear. Each mismatch counts as its own failure.
  void Check() {
    if (!MainForm->ReadTime->Enabled()) return;
    // The boxes follow the card only while the event loop runs, so a level changed just before
    // would otherwise be reported as a mismatch.
    M.Settle(60);  // a few polls
    const unsigned Lines = RelInPortB(MainForm->CardNum, LineRegister) & 0xFF;
    for (int N = 0; N < 8; ++N)
      if (MainForm->TTLCheck[static_cast<size_t>(N)]->Checked() != (((Lines >> N) & 1) != 0))
        M.Fail("TTL " + std::to_string(N) + " shows " + std::to_string(MainForm->TTLCheck[static_cast<size_t>(N)]->Checked()) +
               " while card " + std::to_string(MainForm->CardNum) + " reads " + tk::IntToHex(Lines, 2));
  }

 private:
  QPoint Centre(TControl* C) { return TMonkey::ScreenRect(C).center(); }

  void ClickLine() {
    const int N = M.Pick(8);
    M.Log("click TTL " + std::to_string(N));
    M.Click(Centre(MainForm->TTLCheck[static_cast<size_t>(N)]));
  }

  void ClickDirection() {
    TCheckBox* Box = M.Chance(0.5) ? MainForm->CheckBoxOUT03 : MainForm->CheckBoxOUT47;
    M.Log("click " + Box->Caption());
    M.Click(Centre(Box));
  }

  // Goes straight to the simulator, not through the X server. Card 0 or 1 is drawn, matching the
  // two set up in main, so the change may fall on a card the form is not showing.
  void ChangeInputs() {
    const int Which = M.Pick(2);
    const auto Levels = static_cast<uint8_t>(M.Pick(256));
    M.Log("card " + std::to_string(Which) + " inputs " + tk::IntToHex(Levels, 2));
    Card.SetInput(Which, Levels);
  }

  // While Go is disabled the step becomes a line click; otherwise it is an even choice between
  // moving in the card list and pressing Go.
  void ChooseCardAndGo() {
    if (!MainForm->GoButton->Enabled()) return ClickLine();
    if (M.Chance(0.5)) {
      const char* Key = M.Chance(0.5) ? "Down" : "Up";
      M.Log(std::string("card list, ") + Key);
      M.Click(Centre(MainForm->CardCombo));
      // The loop must run here for the program to take the click before the keys arrive.
      M.Settle(150);
      M.Key(Key);
      M.Key("Return");
      return;
    }
    M.Log("Go");
    M.Click(Centre(MainForm->GoButton));
  }

  void PressKey() {
    static const char* const Keys[] = {"space", "Tab", "shift+Tab", "Return", "Escape"};
    const char* K = Keys[M.Pick(5)];
    M.Log(std::string("key ") + K);
    M.Key(K);
  }

  void MinimiseAndRestore() {
    QWidget* Window = TQtWidgetSet::Widget(MainForm);
    M.Log("minimise the window, then bring it back");
    M.Minimise(Window);
    M.Settle(200);
    const std::string Command = "xdotool windowactivate " + std::to_string(Window->winId()) + " >/dev/null 2>&1";
    if (std::system(Command.c_str()) != 0) std::printf("       (xdotool windowactivate did not take)\n");
  }

  void MoveAbout() {
    const QRect R = TMonkey::ScreenRect(MainForm);
    M.Log("move over the window");
    // Pick needs at least 1, since its range ends at N - 1; an empty rectangle therefore gives
    // offset 0.
    M.MoveTo(R.topLeft() + QPoint(M.Pick(std::max(1, R.width())), M.Pick(std::max(1, R.height()))));
  }

  TMonkey& M;
  velosim::Sim& Card;
};

}  // namespace

int main(int Argc, char** Argv) {
  const monkey::TOptions Options = monkey::ParseOptions(Argc, Argv, "pindeck_monkey");
  const char* Path = std::getenv("VELODRV_SIM_STATE");
  std::string Error;
  std::unique_ptr<velosim::Sim> Card(Path ? velosim::Sim::Open(Path, Error) : nullptr);
  if (!Card) {
    std::fprintf(stderr, "pindeck_monkey: set VELODRV_SIM_STATE to a simulator state file of its own (%s)\n", Error.c_str());
    return 2;
  }
  // The cards are reset before the form exists, so the program starts from the same card state on
  // each run.
  Card->Reset(2);
  TQtWidgetSet Backend(Argc, Argv);
  TMonkey M(Options);
  // Boxes are answered with IDOK from here, so none waits for a user. Logging one also advances
  // the action count.
  Backend.SetMessageBoxHook([&](const std::string& Text, const std::string&, unsigned) {
    M.Log("message box: " + Text);
    return std::optional<int>(IDOK);
  });
  // As the program starts.
  TApplication App;
  App.SetTitle("Pindeck");
  App.Initialize();
  App.CreateForm(MainForm);
  MainForm->Show();
  M.Settle(500);
  TPindeckMonkey Pindeck(M, *Card);
  const int Status = M.Run([&] { Pindeck.Step(); }, [&] { Pindeck.Check(); });
  // An early end is not among the failures Run counts, so it overrides the status.
  if (App.Terminated()) {
    std::printf("monkey: FAIL the program ended by itself\n");
    return 1;
  }
  return Status;
}
