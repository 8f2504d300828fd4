// A headless window with a main menu and a board image showing a known photograph, for the
// board-setup component tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "setupctrls/SetupCtrls.h"
#include "toolkit/Application.h"
#include "toolkit/Canvas.h"
#include "toolkit/Menus.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

namespace testsupport {

using namespace tk;
using namespace setup;

// A photograph whose pixels are all different, so that a copy can be told from a ring.
inline std::unique_ptr<TBitmap> Photo(int W, int H) {
  auto B = std::make_unique<TBitmap>(W, H);
  // The colour depends on the position alone, so a second call with the same size gives an
  // untouched copy to compare with. Each channel wraps at 256: pixel (100, 60) is (44, 44, 160),
  // since 300 wraps to 44.
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) B->SetPixel(X, Y, RGB((X * 3) & 0xFF, (Y * 5) & 0xFF, (X + Y) & 0xFF));
  return B;
}

struct SetupFixture : ::testing::Test {
  // Declared before the application, so it is built first and destroyed last.
  THeadlessWidgetSet Backend;
  TApplication App;
  TForm* Form = nullptr;
  TMainMenu* Menu = nullptr;
  TBoardImage* Board = nullptr;

  void SetUp() override {
    App.SetTitle("Settings");
    App.Initialize();
    RegisterSetupCtrls();
    App.CreateForm(Form);
    Form->SetName("MainForm");
    Form->SetClientWidth(800);
    Form->SetClientHeight(600);
    Menu = new TMainMenu(Form);
    Menu->SetName("MainMenu1");
    AddTopItem("&File", "File1");
    AddTopItem("&Help", "Help1");
    Form->SetMenu(Menu);
    Board = new TBoardImage(Form);
    Board->SetName("BoardImage1");
    // With centring off the board keeps the bounds it is given, and the tests work out pixel and
    // popup places from them.
    Board->SetCenterOnForm(false);
    Board->SetBounds(100, 50, 400, 300);
    Board->SetMenu(Menu);
    Board->SetParent(Form);
    TPicture P;
    P.SetGraphic(Photo(400, 300));
    Board->SetPicture(P);
    Form->Show();
  }

  TMenuItem* AddTopItem(const std::string& Caption, const std::string& Name) {
    auto* I = new TMenuItem(Form);
    I->SetCaption(Caption);
    I->SetName(Name);
    Menu->Items()->Add(I);
    return I;
  }

  // The panel is handed over last. A panel that is already assigned may be taken by a twin of its
  // holder and is refused to others, so what makes the highlight a twin, such as its title, has to
  // be set first.
  TBoardHighlight* AddHighlight(const std::string& Title, THighlightType Kind, TRect Box, TRadioPanel* Panel = nullptr) {
    auto* H = new TBoardHighlight(Form);
    H->SetTitle(Title);
    H->SetHighlightType(Kind);
    H->SetBounds(Box.Left, Box.Top, Box.Width(), Box.Height());
    H->SetParent(Board);
    H->SetRadioPanel(Panel);
    return H;
  }

  // The panel starts out on the form; a highlight's popup becomes its parent once it opens.
  TRadioPanel* AddPanel(const std::string& Name, TRect Box) {
    auto* P = new TRadioPanel(Form);
    P->SetName(Name);
    P->SetBounds(Box.Left, Box.Top, Box.Width(), Box.Height());
    P->SetParent(Form);
    return P;
  }

  // The board image's paint, as its window shows it.
  const TBitmap& PaintBoard() { return Backend.PaintControl(Board); }

  std::vector<std::string> TopCaptions() const {
    std::vector<std::string> L;
    for (int I = 0; I < Menu->Items()->Count(); ++I) L.push_back(Menu->Items()->Items(I)->Caption());
    return L;
  }
};

}  // namespace testsupport
