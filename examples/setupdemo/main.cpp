// A small window that shows the board-setup components at work: the jumper drawings in all
// four orientations, open and closed, a radio panel whose jumpers act as a radio group, and a
// board image with rings of all three kinds (one pair of twins) and their menu entries.
#include <cmath>

#include "setupctrls/SetupCtrls.h"
#include "toolkit/Application.h"
#include "toolkit/Label.h"
#include "toolkit/Menus.h"
#include "toolkit/PlatformWidgetSet.h"

using namespace tk;
using namespace setup;

namespace {

// A made-up board: green solder mask, a few chips and headers.
std::unique_ptr<TBitmap> DrawBoard(int W, int H) {
  auto B = std::make_unique<TBitmap>(W, H);
  TCanvas& C = B->Canvas();
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X)
      B->SetPixel(X, Y, RGB(20 + (X * 7 + Y * 3) % 23, 90 + (X + Y) % 30, 40 + (X * 5) % 17));
  C.Pen.Color = RGB(200, 170, 60);
  C.Brush.Color = RGB(30, 30, 30);
  C.Rectangle(40, 40, 150, 90);
  C.Rectangle(200, 150, 260, 210);
  C.Brush.Color = RGB(220, 220, 220);
  for (int I = 0; I < 8; ++I) C.Ellipse(300 + I * 10, 40, 306 + I * 10, 46);
  return B;
}

TLabel* Caption(TWinControl* Parent, int X, int Y, const std::string& Text) {
  auto* L = new TLabel(Parent->Owner() ? Parent->Owner() : Parent);
  L->SetCaption(Text);
  L->SetLeft(X);
  L->SetTop(Y);
  L->SetParent(Parent);
  return L;
}

TMainMenu* AddMenu(TForm* Form) {
  auto* Menu = new TMainMenu(Form);
  auto* File = new TMenuItem(Form);
  File->SetCaption("&File");
  Menu->Items()->Add(File);
  auto* Help = new TMenuItem(Form);
  Help->SetCaption("&Help");
  Menu->Items()->Add(Help);
  Form->SetMenu(Menu);
  return Menu;
}

// Each orientation, open and closed, in a row of its own.
void AddJumpers(TForm* Form) {
  const TOrientationType Orientations[] = {otUp, otDown, otLeft, otRight};
  const char* Names[] = {"otUp", "otDown", "otLeft", "otRight"};
  for (int I = 0; I < 4; ++I) {
    Caption(Form, 10, 10 + I * 44, Names[I]);
    for (int Closed = 0; Closed < 2; ++Closed) {
      auto* J = new TTwoJumper(Form);
      J->SetOrientation(Orientations[I]);
      if (Orientations[I] == otLeft || Orientations[I] == otRight) J->SetBounds(0, 0, 18, 34);
      J->SetLeft(70 + Closed * 50);
      J->SetTop(6 + I * 44);
      J->SetClosed(Closed == 1);
      J->SetParent(Form);
    }
  }
}

// Three jumpers acting as a radio group: one closed.
void AddRadioGroup(TForm* Form) {
  auto* Radio = new TRadioPanel(Form);
  Radio->SetName("FeaturePanel");
  Radio->SetRadioEnabled(true);
  Radio->SetBounds(10, 190, 194, 70);
  Radio->SetColor(RGB(230, 230, 210));
  Radio->SetVisible(true);
  Radio->SetParent(Form);
  Caption(Radio, 8, 6, "Radio group: one closed");
  for (int I = 0; I < 3; ++I) {
    auto* J = new TTwoJumper(Form);
    J->SetBounds(10 + I * 60, 30, 34, 18);
    J->SetClosed(I == 1);
    J->SetParent(Radio);
  }
}

// The board with a ring of each kind, two of them twins sharing one explanatory panel.
void AddBoard(TForm* Form, TMainMenu* Menu) {
  auto* Board = new TBoardImage(Form);
  Board->SetName("BoardImage1");
  Board->SetCenterOnForm(false);
  Board->SetBounds(260, 10, 480, 260);
  Board->SetMenu(Menu);
  Board->SetParent(Form);
  TPicture Photo;
  Photo.SetGraphic(DrawBoard(480, 260));
  Board->SetPicture(Photo);

  auto* Panel = new TRadioPanel(Form);
  Panel->SetName("ChipPanel");
  Panel->SetBounds(260, 280, 194, 40);
  Panel->Lines().Add("The controller chip. Both rings mark it.");
  Panel->SetParent(Form);
  Caption(Panel, 8, 12, "Controller");

  struct Ring {
    const char* Title;
    THighlightType Kind;
    TRect Box;
    TRadioPanel* Panel;
  };
  const Ring Rings[] = {{"&Controller", htSettings, Bounds(30, 30, 130, 70), Panel},
                        {"&Controller", htSettings, Bounds(185, 135, 90, 90), Panel},
                        {"&Header", htOptions, Bounds(290, 25, 90, 36), nullptr},
                        {"&Trim", htCalibration, Bounds(400, 170, 60, 60), nullptr}};
  TBoardHighlight* First = nullptr;
  for (const Ring& R : Rings) {
    auto* H = new TBoardHighlight(Form);
    H->SetTitle(R.Title);
    H->SetHighlightType(R.Kind);
    H->SetBounds(R.Box.Left, R.Box.Top, R.Box.Width(), R.Box.Height());
    H->SetParent(Board);
    H->SetRadioPanel(R.Panel);
    if (!First) First = H;
  }
  Board->SetFirst(First);
}

}  // namespace

int main(int Argc, char** Argv) {
  TPlatformWidgetSet Backend(Argc, Argv);
  TApplication App;
  App.SetTitle("SetupCtrls demo");
  App.Initialize();
  RegisterSetupCtrls();

  TForm* Form = nullptr;
  App.CreateForm(Form);
  Form->SetCaption("SetupCtrls demo");
  Form->SetClientWidth(760);
  Form->SetClientHeight(420);
  TMainMenu* Menu = AddMenu(Form);
  AddJumpers(Form);
  AddRadioGroup(Form);
  AddBoard(Form, Menu);

  App.Run();
  return 0;
}
