/*
 * Checks how a board highlight draws its ring, fills the main menu, changes state and opens its
 * popup window. The drawing tests paint on a bare bitmap and compare pixels with worked numbers or
 * with the formula written out again. The others put highlights on the fixture's board, simulate
 * pointer moves, clicks and window activation through the headless backend, and read the state
 * back. Tests that look at menu entries or rendered looks paint the board first, because painting
 * is what makes both. Two tables, one of state changes and one of popup places, run the same steps
 * for each of their rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "SetupFixture.h"
#include "toolkit/Button.h"
#include "toolkit/Memo.h"
#include "toolkit/Screen.h"

namespace {

using namespace testsupport;

struct HighlightFixture : SetupFixture {
  // Finds a popup's button by its component name. The popup has to exist already, so point at the
  // ring or click its menu entry first; the cast is unchecked, so the name must be that of a
  // button.
  TButton* Button(TBoardHighlight* H, const char* Name) {
    return static_cast<TButton*>(H->Popup()->FindComponent(Name));
  }
  TMemo* Memo(TBoardHighlight* H) { return static_cast<TMemo*>(H->Popup()->FindComponent("StatusMemo")); }
  // Compares captions with their & marks, so the heading is "&Settings" and not "Settings". Gives
  // null when the heading or the entry is missing; callers that click the result at once rely on
  // an earlier paint having added the entry.
  TMenuItem* Entry(const std::string& Top, const std::string& Caption) {
    for (int I = 0; I < Menu->Items()->Count(); ++I) {
      TMenuItem* T = Menu->Items()->Items(I);
      if (T->Caption() != Top) continue;
      for (int J = 0; J < T->Count(); ++J)
        if (T->Items(J)->Caption() == Caption) return T->Items(J);
    }
    return nullptr;
  }
  // Pointer outside every window of the program.
  void PointAway() { Backend.MovePointer(TPoint{1270, 1010}); }
};

// ---- the ring ---------------------------------------------------------------------------

TEST(PaintRing, CornersKeepThePhotographAndTheCentreIsTinted) {
  for (float Strength : {0.25f, 0.5f, 1.0f}) {
    for (bool Core : {false, true}) {
      auto B = Photo(65, 41);
      auto Original = Photo(65, 41);
      TBoardHighlight::PaintRing(*B, Strength, clYellow, Core);
      // All five points lie outside the ellipse that touches the picture's edges. For (3, 2) the
      // normalised place is (3 / 32 - 1, 2 / 20 - 1) = (-0.906, -0.9), whose squares add up to
      // 1.63, beyond the limit of 1.
      for (auto [X, Y] : {std::pair{0, 0}, {64, 0}, {0, 40}, {64, 40}, {3, 2}})
        EXPECT_EQ(B->Pixel(X, Y), Original->Pixel(X, Y));
      // Centre (32, 20): weight 0.16 times the strength, ring yellow (255, 255, 0).
      const TColor Base = Original->Pixel(32, 20);
      const float A = 0.16f * Strength;
      // Blends one channel and rounds to nearest. The photograph's centre is (96, 100, 52); at
      // strength 0.5 the share A is 0.08, so red becomes 96 * 0.92 + 255 * 0.08 = 108.72, stored
      // as 109, and blue 47.84, stored as 48. The white core changes nothing here, as it belongs
      // to the band.
      auto Mix = [&](int Comp, float Ring) { return static_cast<int>(std::nearbyint(Comp * (1.0f - A) + Ring * A)); };
      EXPECT_EQ(B->Pixel(32, 20), RGB(Mix(Base & 0xFF, 255), Mix((Base >> 8) & 0xFF, 255), Mix((Base >> 16) & 0xFF, 0)));
    }
  }
}

TEST(PaintRing, FocusLookHasAWhiteCentreLineInThePureRingColour) {
  auto B = Photo(65, 65);
  TBoardHighlight::PaintRing(*B, 1.0f, clRed, true);
  // Row 32 is the centre row; column c lies at normalised radius c / 32 - 1.
  EXPECT_EQ(B->Pixel(60, 32), clWhite) << "radius 0.875";
  // Column 4 lies at -0.875, the mirror image of column 60: the distance from the centre counts,
  // not the side.
  EXPECT_EQ(B->Pixel(4, 32), clWhite);
  // With the core the band's weight is doubled. Here it is 2 * (1 - 8 * 0.0625) = 1, so the pixel
  // is the ring colour alone, with no photograph and no white left in it. Nearer to 0.875 white
  // takes over, farther away the photograph shows through.
  EXPECT_EQ(B->Pixel(58, 32), clRed) << "radius 0.8125";
  EXPECT_EQ(B->Pixel(62, 32), clRed) << "radius 0.9375";
  EXPECT_EQ(B->Pixel(32, 60), clWhite);
}

// The formula scales a column by 2 / (width - 1), which has no value for a picture one pixel wide,
// so such a picture must come back unchanged.
TEST(PaintRing, TinyRingsLeaveThePictureAlone) {
  auto B = Photo(1, 30);
  auto Original = Photo(1, 30);
  TBoardHighlight::PaintRing(*B, 1.0f, clRed, true);
  for (int Y = 0; Y < 30; ++Y) EXPECT_EQ(B->Pixel(0, Y), Original->Pixel(0, Y));
}

// Pixels computed from the ring's formula by tests/setupctrls/ring_reference.py, step by step in 32-bit
// floats with ties to even, over the Photo pattern: each is one where double precision or rounding
// half away from zero would give another value, so that every build must compute as specified.
struct RingPixel {
  int W, H;
  float Strength;
  // Red is in the low byte and blue in the third: 0x00FF0000 is blue, 0x000000FF red and
  // 0x0000FFFF yellow.
  TColor Color;
  bool WhiteCore;
  int X, Y;
  TColor Expected;
};

// Google Test finds this through the type of its argument and prints a failing case with it;
// otherwise the struct would appear as raw bytes.
void PrintTo(const RingPixel& P, std::ostream* Os) {
  *Os << P.W << "x" << P.H << " strength " << P.Strength << " at " << P.X << "," << P.Y;
}

class PaintRingPinned : public ::testing::TestWithParam<RingPixel> {};

TEST_P(PaintRingPinned, MatchesTheFormulaInFloat) {
  const RingPixel& P = GetParam();
  auto B = Photo(P.W, P.H);
  TBoardHighlight::PaintRing(*B, P.Strength, P.Color, P.WhiteCore);
  // The message shows colours as plain hexadecimal with blue first, so RGB(0x51, 0x20, 0x3B) reads
  // 3b2051, the reverse of the byte order in the notes beside the table.
  EXPECT_EQ(B->Pixel(P.X, P.Y), P.Expected) << std::hex << "got " << B->Pixel(P.X, P.Y) << ", want " << P.Expected;
}

INSTANTIATE_TEST_SUITE_P(Formula, PaintRingPinned, ::testing::Values(
    RingPixel{61, 71, 0.25f, 0x00FF0000, false, 30, 7, RGB(0x51, 0x20, 0x3B)},  // double gives 511F3B
    RingPixel{61, 71, 0.25f, 0x00FF0000, false, 5, 35, RGB(0x0D, 0x92, 0x4C)},  // double gives 0C924C
    RingPixel{193, 57, 0.25f, 0x00FF0000, false, 160, 14, RGB(0xBB, 0x3A, 0xBC)},  // double gives BB3ABB
    RingPixel{193, 57, 0.25f, 0x00FF0000, false, 8, 28, RGB(0x14, 0x75, 0x48)},  // double gives 147549
    RingPixel{97, 45, 0.25f, 0x00FF0000, false, 5, 22, RGB(0x0C, 0x57, 0x4B)},  // double gives 0C574A
    RingPixel{97, 45, 0.25f, 0x00FF0000, false, 8, 22, RGB(0x14, 0x5C, 0x43)},  // double gives 145C44
    RingPixel{120, 81, 0.25f, 0x00FF0000, true, 112, 40, RGB(0xF7, 0xF7, 0xFF)},  // double gives F8F8FF
    RingPixel{120, 81, 0.25f, 0x0000FFFF, true, 112, 40, RGB(0xFF, 0xFF, 0xF7)},  // double gives FFFFF8
    RingPixel{61, 71, 0.75f, 0x0000FFFF, false, 40, 7, RGB(0xD6, 0xBD, 0x0E)},  // away gives D7BD0E
    RingPixel{61, 71, 0.75f, 0x000000FF, false, 40, 7, RGB(0xD6, 0x0A, 0x0E)},  // away gives D70A0E
    RingPixel{193, 57, 0.25f, 0x00FF0000, false, 177, 22, RGB(0x0E, 0x53, 0xD4)},  // away gives 0E53D5
    RingPixel{193, 57, 0.25f, 0x00FF0000, false, 6, 28, RGB(0x10, 0x7A, 0x3E)},  // away gives 107B3E
    RingPixel{97, 45, 0.25f, 0x00FF0000, false, 6, 22, RGB(0x0E, 0x52, 0x55)},  // away gives 0E5355
    RingPixel{97, 45, 0.25f, 0x00FF0000, false, 90, 22, RGB(0x0A, 0x52, 0x94)},  // away gives 0B5394
    RingPixel{33, 33, 0.25f, 0x00FF0000, false, 16, 3, RGB(0x2A, 0x0D, 0x30)},  // away gives 2A0D31
    RingPixel{33, 33, 0.25f, 0x00FF0000, false, 4, 7, RGB(0x0A, 0x1F, 0x2A)}));  // away gives 0B1F2A

// Every pixel of a look, against the formula written out pixel by pixel in float: the centre,
// the band and the corners, for each kind's strengths and both cores.
TEST(PaintRing, EveryPixelIsWhatTheFormulaGives) {
  auto Channel = [](float Base, float Ring, float Alpha) {
    // The clamp matters at strength 1.5, where the share can go above 1. With a share of 1.5, a
    // channel of 200 under a ring value of 0 comes to -100 and is stored as 0; a channel of 0
    // under 255 comes to 382.5 and is stored as 255.
    return static_cast<uint8_t>(std::clamp(std::nearbyint(Base * (1.0f - Alpha) + Ring * Alpha), 0.0f, 255.0f));
  };
  for (float Strength : {0.25f, 0.5f, 0.75f, 1.0f, 1.5f})
    for (bool Core : {false, true})
      for (TColor Color : {clYellow, clBlue, TColor(0x00336699)}) {
        auto Look = Photo(97, 45);
        auto Before = Photo(97, 45);
        TBoardHighlight::PaintRing(*Look, Strength, Color, Core);
        // Steps per pixel that map columns 0 to 96 and rows 0 to 44 onto -1 to 1. The step is
        // rounded to float once and then multiplied; dividing for each pixel instead could differ
        // in the last bit and so tip a rounding.
        const float Sx = 2.0f / 96.0f, Sy = 2.0f / 44.0f;
        for (int R = 0; R < 45; ++R)
          for (int C = 0; C < 97; ++C) {
            const float X = static_cast<float>(C) * Sx - 1.0f, Y = static_cast<float>(R) * Sy - 1.0f;
            const float Q = X * X + Y * Y;
            TPixel Base = Before->ScanLine(R)[C];
            TPixel Want = Base;
            // Pixels on the ellipse or outside it keep the photograph bit for bit.
            if (Q < 1.0f) {
              float Weight = 0.16f;
              // 0.5929 is 0.77 squared, so the band can be recognised without a square root. At
              // radius 0.77 the band's weight is 1 - 8 * 0.105 = 0.16, equal to that of the
              // centre, so without the core the tint runs into the band with no step.
              if (Q >= 0.5929f) {
                Weight = 1.0f - 8.0f * std::fabs(std::sqrt(Q) - 0.875f);
                // The assignment inside the condition is meant to last: with the core the weight
                // stays doubled even when it is 1 or less. Above 1 the photograph is replaced by
                // white and the weight runs back down. At radius 0.90625 it goes from 0.75 to 1.5
                // and then to 0.5, half ring colour over white; at 0.875 it ends at 0, pure white.
                if (Core && (Weight = 2.0f * Weight) > 1.0f) {
                  Base = (Base & 0xFF000000u) | 0x00FFFFFFu;
                  Weight = 2.0f - Weight;
                }
              }
              const float A = Weight * Strength;
              // A scan line pixel has red in bits 16 to 23 and blue in the low byte, the other way
              // round from a TColor, so the shifts for Base and Color are crossed. The top byte is
              // carried over unblended.
              Want = (Base & 0xFF000000u) |
                     (TPixel{Channel(static_cast<float>((Base >> 16) & 0xFF), static_cast<float>(Color & 0xFF), A)} << 16) |
                     (TPixel{Channel(static_cast<float>((Base >> 8) & 0xFF), static_cast<float>((Color >> 8) & 0xFF), A)} << 8) |
                     Channel(static_cast<float>(Base & 0xFF), static_cast<float>((Color >> 16) & 0xFF), A);
            }
            // Stops at the first wrong pixel; there are 30 looks of 4365 pixels each, and one
            // systematic error would otherwise flood the output.
            ASSERT_EQ(Look->ScanLine(R)[C], Want) << "strength " << Strength << " core " << Core << " at " << C << "," << R;
          }
      }
}

TEST_F(HighlightFixture, KindsSetColourAndStrengths) {
  TBoardHighlight New(nullptr);
  EXPECT_EQ(New.HighlightType(), htSettings);
  EXPECT_EQ(New.RingColor(), clYellow);
  EXPECT_EQ(New.Width(), 65);
  EXPECT_EQ(New.Height(), 65);
  // An options ring at rest blends blue at 0.25: over black at radius 0.875 it is 64 blue.
  auto* Black = new TBoardImage(Form);
  Black->SetParent(Form);
  auto Dark = std::make_unique<TBitmap>(65, 65);
  Dark->Fill(clBlack);
  TPicture P;
  P.SetGraphic(std::move(Dark));
  Black->SetPicture(P);
  auto* H = new TBoardHighlight(Form);
  H->SetHighlightType(htOptions);
  H->SetBounds(0, 0, 65, 65);
  H->SetParent(Black);
  Backend.PaintControl(Black);
  EXPECT_EQ(H->RingColor(), clBlue);
  EXPECT_EQ(H->RestLook().Pixel(60, 32), RGB(0, 0, 64));
  // The band's weight is 1 at this radius, so a lit strength of 0.5 gives 255 * 0.5 = 127.5, a tie
  // that goes to the even 128.
  EXPECT_EQ(H->LitLook().Pixel(60, 32), RGB(0, 0, 128));
  EXPECT_EQ(H->FocusLook().Pixel(60, 32), clWhite);
}

TEST_F(HighlightFixture, LooksAreRenderedOnceFromThePhotographBeneath) {
  TBoardHighlight* H = AddHighlight("&Jumpers", htSettings, Bounds(40, 30, 61, 41));
  PaintBoard();
  auto P = Photo(400, 300);
  // The look has its own coordinates: its (0, 0) is the board's (40, 30), the highlight's top left
  // corner.
  EXPECT_EQ(H->RestLook().Pixel(0, 0), P->Pixel(40, 30)) << "the corner keeps the photograph";
  EXPECT_TRUE(H->Prepared());
  const TBitmap& Screen = PaintBoard();
  EXPECT_EQ(Screen.Pixel(40 + 30, 30 + 20), H->RestLook().Pixel(30, 20)) << "a later paint copies the look";
  Backend.PointAt(H);
  const TBitmap& Lit = PaintBoard();
  EXPECT_TRUE(H->Lit());
  EXPECT_TRUE(H->PopupActive());
  EXPECT_EQ(Lit.Pixel(40 + 30, 30 + 20), H->FocusLook().Pixel(30, 20));
  // Activating the main form takes the activation from the popup but does not close it. The ring
  // stays lit and changes from the focus look to the lit look.
  Backend.ActivateForm(Form);
  EXPECT_EQ(PaintBoard().Pixel(40 + 30, 30 + 20), H->LitLook().Pixel(30, 20));
}

TEST_F(HighlightFixture, LooksAreMadeAgainAtTheResolutionOfANewScreen) {
  TBoardHighlight* H = AddHighlight("&Jumpers", htSettings, Bounds(40, 30, 61, 41));
  PaintBoard();
  ASSERT_EQ(H->RestLook().Width(), 61);
  // The window moves to a screen of twice the density.
  const TBitmap& Screen = Backend.PaintControl(Board, 2.0);
  EXPECT_EQ(H->RestLook().Scale(), 2.0);
  EXPECT_EQ(H->RestLook().Width(), 122);
  EXPECT_EQ(H->LitLook().Height(), 82);
  // Every third pixel in both directions is enough to notice a look that is shifted or stretched.
  for (int Y = 0; Y < 82; Y += 3)
    for (int X = 0; X < 122; X += 3)
      ASSERT_EQ(Screen.Pixel(80 + X, 60 + Y), H->RestLook().Pixel(X, Y)) << X << "," << Y;
  // The ring is worked out on the new pixels: its thin bright band is one pixel finer.
  EXPECT_NE(H->RestLook().Pixel(120, 41), H->RestLook().Pixel(121, 41));
}

TEST_F(HighlightFixture, TitleDerivations) {
  struct {
    const char* Title;
    const char* Caption;
    const char* Ident;
  } Cases[] = {{"Manual &Filter Selection", "Manual Filter Selection", "ManualFilterSelection"},
               {"FET V&BB", "FET VBB", "FETVBB"},
               {"&Connector", "Connector", "Connector"},
               {"A&&B", "AB", "AB"},
               {"Plain_1", "Plain_1", "Plain_1"},
               {"12 &Volts", "12 Volts", "Volts"},
               {"", "", ""}};
  // Both texts lose every & mark, even a doubled one. The identifier also drops spaces and digits
  // at the start, since a component name cannot begin with one: "12 &Volts" gives "Volts", while
  // "Plain_1" keeps its 1. An empty title gives two empty texts.
  for (auto& C : Cases) {
    TBoardHighlight H(nullptr);
    H.SetTitle(C.Title);
    EXPECT_EQ(H.CaptionText(), C.Caption) << C.Title;
    EXPECT_EQ(H.IdentText(), C.Ident) << C.Title;
  }
}

// ---- the menu ---------------------------------------------------------------------------

TEST_F(HighlightFixture, MenuKeepsSettingsCalibrationOptionsHelpOrder) {
  // Added in an order that differs from the menu's, so that the expected headings can come only
  // from the rule for kinds. Within one kind the entries keep the order in which the highlights
  // were added.
  AddHighlight("&Trim", htCalibration, Bounds(0, 0, 30, 30));
  AddHighlight("&Connector", htOptions, Bounds(40, 0, 30, 30));
  AddHighlight("Manual &Filter Selection", htSettings, Bounds(80, 0, 30, 30));
  AddHighlight("FET V&BB", htSettings, Bounds(120, 0, 30, 30));
  PaintBoard();
  EXPECT_EQ(TopCaptions(), (std::vector<std::string>{"&File", "&Settings", "&Calibration", "&Options", "&Help"}));
  TMenuItem* Filter = Entry("&Settings", "Manual &Filter Selection");
  ASSERT_NE(Filter, nullptr);
  // An entry's name is the title's identifier followed by a number, which keeps it a valid
  // component name.
  EXPECT_EQ(Filter->Name(), "ManualFilterSelection1");
  EXPECT_EQ(Filter->Owner(), Form);
  EXPECT_EQ(Menu->Items()->Items(1)->Count(), 2);
  EXPECT_EQ(Menu->Items()->Items(1)->Items(1)->Caption(), "FET V&BB");
  EXPECT_NE(Form->FindComponent("Settings1"), nullptr);
}

TEST_F(HighlightFixture, TopLevelItemTakesTheSmallestFreeNumber) {
  // A button holds the name here, not a menu item: the number has to be free among all the form's
  // components.
  auto* Taken = new TButton(Form);
  Taken->SetName("Settings1");
  AddHighlight("&A", htSettings, Bounds(0, 0, 30, 30));
  PaintBoard();
  EXPECT_EQ(Menu->Items()->Items(1)->Name(), "Settings2");
}

TEST_F(HighlightFixture, AHighlightOutsideABoardImageHasNoMenuAndPreviousNextDoNothing) {
  auto* Panel = new TCustomPanel(Form);
  Panel->SetBounds(600, 400, 100, 100);
  Panel->SetParent(Form);
  auto* H = new TBoardHighlight(Form);
  H->SetTitle("&Lonely");
  H->SetBounds(10, 10, 30, 30);
  H->SetParent(Panel);
  Backend.PaintControl(Panel);
  EXPECT_EQ(H->Menu(), nullptr);
  EXPECT_EQ(TopCaptions().size(), 2u);
  Backend.PointAt(H);
  ASSERT_NE(H->Popup(), nullptr);
  // Without a panel the popup opens under its parent: Left = parent's Left, Top = Top + Height + 38.
  EXPECT_EQ(H->Popup()->Left(), 600);
  EXPECT_EQ(H->Popup()->Top(), 400 + 100 + 38);
  // With no menu there is no list of entries to walk, so both calls must leave the popup as it is.
  // Done still closes it.
  H->NextClick(nullptr);
  H->PreviousClick(nullptr);
  EXPECT_TRUE(H->Popup()->Visible());
  Backend.ClickAt(Button(H, "DoneButton"));
  EXPECT_FALSE(H->Popup()->Visible());
}

// ---- twins ----------------------------------------------------------------------------

TEST_F(HighlightFixture, TwinsLightTogetherShareOnePopupAndOneEntry) {
  TRadioPanel* Panel = AddPanel("SharedPanel", Bounds(0, 400, 194, 30));
  TBoardHighlight* A = AddHighlight("&Filter", htSettings, Bounds(10, 10, 40, 40), Panel);
  TBoardHighlight* B = AddHighlight("&Filter", htSettings, Bounds(200, 100, 40, 40), Panel);
  EXPECT_EQ(B->RadioPanel(), Panel) << "twins may share a panel";
  PaintBoard();
  EXPECT_EQ(Menu->Items()->Items(1)->Count(), 1);
  // B is pointed at although A was added first. The popup belongs to the ring under the pointer,
  // while lighting and activation spread to both.
  Backend.PointAt(B);
  EXPECT_TRUE(A->Lit());
  EXPECT_TRUE(B->Lit());
  EXPECT_NE(B->Popup(), nullptr);
  EXPECT_EQ(A->Popup(), nullptr) << "one popup";
  EXPECT_TRUE(A->PopupActive()) << "activation reaches the twin";
  // The click pins the popup, so that Done has to end the pinned state for both twins and not just
  // the hover.
  Backend.ClickAt(B);
  Backend.ClickAt(Button(B, "DoneButton"));
  EXPECT_FALSE(A->Lit());
  EXPECT_FALSE(B->Lit());
}

// Bringing each twin to the front moves it to the end of the list the walk goes through: with
// three twins and another ring among them, every twin must still be reached.
TEST_F(HighlightFixture, ActivationReachesEveryOneOfThreeTwins) {
  // The list starts as A, Other, B, C. If a walk by plain index moved A to the end, slot 1 would
  // hold B; after moving B, slot 2 would hold A again, and C would be passed over.
  TBoardHighlight* A = AddHighlight("&Filter", htSettings, Bounds(10, 10, 40, 40));
  TBoardHighlight* Other = AddHighlight("&Other", htSettings, Bounds(60, 10, 40, 40));
  TBoardHighlight* B = AddHighlight("&Filter", htSettings, Bounds(110, 10, 40, 40));
  TBoardHighlight* C = AddHighlight("&Filter", htSettings, Bounds(160, 10, 40, 40));
  PaintBoard();
  Backend.PointAt(A);
  ASSERT_NE(A->Popup(), nullptr);
  for (TBoardHighlight* T : {A, B, C}) EXPECT_TRUE(T->PopupActive()) << T->Left();
  EXPECT_FALSE(Other->PopupActive());
  EXPECT_EQ(Board->Controls(0), Other) << "the twins went to the front, the other ring stayed behind";
  // The way back has to reach all three as well: the activation lost by one popup is taken from
  // each twin.
  Backend.ActivateForm(Form);
  for (TBoardHighlight* T : {A, B, C}) EXPECT_FALSE(T->PopupActive()) << T->Left();
}

// The entry belongs to the twin painted first; the popup to the twin pointed at.
TEST_F(HighlightFixture, ATickedEntryOfATwinWithoutAPopupClosesTheTwinsPopup) {
  TBoardHighlight* A = AddHighlight("&Filter", htSettings, Bounds(10, 10, 40, 40));
  TBoardHighlight* B = AddHighlight("&Filter", htSettings, Bounds(200, 100, 40, 40));
  PaintBoard();
  Backend.PointAt(B);
  Backend.ClickAt(B);
  ASSERT_EQ(A->Popup(), nullptr);
  ASSERT_TRUE(B->Popup()->Visible());
  // The click on B ticked the entry that A holds. Clicking that entry now goes through A, which
  // has no popup of its own, so the close has to find its way to B's window.
  TMenuItem* E = Entry("&Settings", "&Filter");
  ASSERT_NE(E, nullptr);
  ASSERT_TRUE(E->Checked());
  E->Click();
  EXPECT_FALSE(B->Popup()->Visible());
  EXPECT_FALSE(E->Checked());
  EXPECT_FALSE(A->Lit());
  EXPECT_FALSE(B->Lit());
}

// Both titles give the caption "Power", and an open window is looked up by caption and kind, so B
// finds A's window and makes none. Menu entries go by the full title, marks included, which is why
// there are two.
TEST_F(HighlightFixture, TitlesDifferingOnlyInMarksShareAWindowButAreNotTwins) {
  TBoardHighlight* A = AddHighlight("&Power", htSettings, Bounds(10, 10, 40, 40));
  TBoardHighlight* B = AddHighlight("P&ower", htSettings, Bounds(200, 100, 40, 40));
  PaintBoard();
  Backend.PointAt(A);
  ASSERT_NE(A->Popup(), nullptr);
  Backend.PointAt(B);
  EXPECT_TRUE(B->Lit());
  EXPECT_EQ(B->Popup(), nullptr) << "the other's window has its caption and kind";
  EXPECT_EQ(Menu->Items()->Items(1)->Count(), 2);
}

TEST_F(HighlightFixture, ANonTwinCannotTakeAPanelThatIsAlreadyAssigned) {
  TRadioPanel* Panel = AddPanel("P", Bounds(0, 400, 194, 30));
  TBoardHighlight* A = AddHighlight("&One", htSettings, Bounds(10, 10, 40, 40), Panel);
  TBoardHighlight* B = AddHighlight("&Two", htSettings, Bounds(60, 10, 40, 40), Panel);
  EXPECT_EQ(A->RadioPanel(), Panel);
  EXPECT_EQ(B->RadioPanel(), nullptr);
  EXPECT_TRUE(Backend.ShownBoxes().empty()) << "reported only in a designer";
  // Until now the refusal was silent and just left B without a panel. In design mode the same call
  // must give exactly one message, and it names the highlight that holds the panel.
  Board->SetDesigning(true);
  B->SetRadioPanel(Panel);
  ASSERT_EQ(Backend.ShownBoxes().size(), 1u);
  EXPECT_EQ(Backend.ShownBoxes()[0].Text, "P has already been assigned to " + A->Name() + ".");
}

// ---- the states of a highlight -------------------------------------------------------

enum class TState { Idle, Hover, HandedOver, Pinned };

// One row of the table: the highlight is brought into From, the event happens once, and To is the
// state it must then be in. The event receives the fixture because the pointer, the menu and the
// board are reached through it.
struct StateCase {
  // Shown through PrintTo when a row fails; the tests themselves are numbered, as the suite is
  // given no name generator.
  const char* Name;
  TState From;
  std::function<void(HighlightFixture&, TBoardHighlight*)> Event;
  TState To;
};

void PrintTo(const StateCase& C, std::ostream* Os) { *Os << C.Name; }

class StateTableTest : public HighlightFixture, public ::testing::WithParamInterface<StateCase> {
 protected:
  TBoardHighlight* H = nullptr;
  TRadioPanel* Panel = nullptr;

  // Builds each state from the one before by simulated input: away is Idle, onto the ring is
  // Hover, from there onto the popup is HandedOver, and a click on the ring is Pinned. Moving away
  // does not release a pinned ring, so this needs a highlight that has not been pinned yet.
  void Reach(TState S) {
    PointAway();
    if (S == TState::Idle) return;
    Backend.PointAt(H);
    if (S == TState::HandedOver) Backend.PointAt(H->Popup());
    if (S == TState::Pinned) Backend.ClickAt(H);
  }
  // Reads the state from three flags. Unlit is Idle; lit but not pinned is Hover; pinned is
  // HandedOver if the popup closes when the pointer leaves it, and Pinned if not. On the way it
  // checks that the popup shows exactly when the ring is lit. The menu entry must exist, so the
  // board has to be painted before.
  TState Now() {
    const bool Shown = H->Popup() && H->Popup()->Visible();
    TMenuItem* E = Entry("&Settings", "&Jumper");
    EXPECT_EQ(E->Checked(), H->Lit() && H->Pinned() && Shown) << "the entry is checked while pinned";
    if (!H->Lit()) {
      EXPECT_FALSE(Shown);
      return TState::Idle;
    }
    EXPECT_TRUE(Shown);
    if (!H->Pinned()) return TState::Hover;
    return H->Popup()->CloseOnLeave ? TState::HandedOver : TState::Pinned;
  }
};

TEST_P(StateTableTest, Row) {
  Panel = AddPanel("JumperPanel", Bounds(0, 400, 194, 40));
  H = AddHighlight("&Jumper", htSettings, Bounds(20, 20, 60, 60), Panel);
  // Makes this highlight the one that the tour message opens; the two tour rows depend on it.
  Board->SetFirst(H);
  PaintBoard();
  Reach(GetParam().From);
  // An assertion that ends the test, so that an event is not judged from the wrong starting state.
  ASSERT_EQ(Now(), GetParam().From);
  GetParam().Event(*this, H);
  EXPECT_EQ(Now(), GetParam().To);
}

using F = HighlightFixture;
// The menu entry works as a switch: it opens an idle highlight pinned and closes one that is
// pinned or handed over, since both show a tick. The tour only opens: it pins an idle highlight
// and leaves a popup that has been handed over as it was. Leaving closes a popup in Hover and
// HandedOver, but not in Pinned.
INSTANTIATE_TEST_SUITE_P(
    Table, StateTableTest,
    ::testing::Values(
        StateCase{"IdleEnter", TState::Idle, [](F& T, TBoardHighlight* H) { T.Backend.PointAt(H); }, TState::Hover},
        StateCase{"HoverEnterAgain", TState::Hover, [](F&, TBoardHighlight* H) { H->Perform(CM_MOUSEENTER, 0, 0); },
                  TState::Hover},
        StateCase{"HoverLeaveIntoPopup", TState::Hover,
                  [](F& T, TBoardHighlight* H) { T.Backend.PointAt(H->Popup()); }, TState::HandedOver},
        StateCase{"HoverLeaveElsewhere", TState::Hover, [](F& T, TBoardHighlight*) { T.PointAway(); }, TState::Idle},
        StateCase{"HandedOverLeavePopup", TState::HandedOver, [](F& T, TBoardHighlight*) { T.PointAway(); },
                  TState::Idle},
        StateCase{"HoverClick", TState::Hover, [](F& T, TBoardHighlight* H) { T.Backend.ClickAt(H); }, TState::Pinned},
        StateCase{"PinnedLeave", TState::Pinned, [](F& T, TBoardHighlight*) { T.PointAway(); }, TState::Pinned},
        StateCase{"IdleMenuEntry", TState::Idle,
                  [](F& T, TBoardHighlight*) { T.Entry("&Settings", "&Jumper")->Click(); }, TState::Pinned},
        StateCase{"PinnedMenuEntry", TState::Pinned,
                  [](F& T, TBoardHighlight*) { T.Entry("&Settings", "&Jumper")->Click(); }, TState::Idle},
        StateCase{"HandedOverMenuEntry", TState::HandedOver,
                  [](F& T, TBoardHighlight*) { T.Entry("&Settings", "&Jumper")->Click(); }, TState::Idle},
        StateCase{"HoverDone", TState::Hover,
                  [](F& T, TBoardHighlight* H) { T.Backend.ClickAt(T.Button(H, "DoneButton")); }, TState::Idle},
        StateCase{"PinnedCloseBox", TState::Pinned, [](F&, TBoardHighlight* H) { H->Popup()->PeerCloseRequested(); },
                  TState::Idle},
        StateCase{"IdleTour", TState::Idle, [](F& T, TBoardHighlight*) { T.Board->Perform(WM_VISITFIRST, 0, 0); },
                  TState::Pinned},
        StateCase{"HandedOverTour", TState::HandedOver,
                  [](F& T, TBoardHighlight*) { T.Board->Perform(WM_VISITFIRST, 0, 0); }, TState::HandedOver}));

TEST_F(HighlightFixture, MovingOntoThePopupsOwnButtonsDoesNotCloseIt) {
  TBoardHighlight* H = AddHighlight("&Jumper", htSettings, Bounds(20, 20, 60, 60));
  PaintBoard();
  Backend.PointAt(H);
  Backend.PointAt(H->Popup());
  ASSERT_TRUE(H->Popup()->CloseOnLeave);
  // The memo and the buttons are controls of their own, so moving onto one takes the pointer off
  // the bare window. That must not count as leaving; only a move outside the whole popup closes
  // it.
  Backend.PointAt(Memo(H));
  Backend.PointAt(Button(H, "NextButton"));
  EXPECT_TRUE(H->Popup()->Visible());
  PointAway();
  EXPECT_FALSE(H->Popup()->Visible());
}

TEST_F(HighlightFixture, ClosingAndPointingAgainShowsTheSameWindowUnpinned) {
  TRadioPanel* Panel = AddPanel("P", Bounds(0, 400, 194, 40));
  Panel->Lines().Add("First line");
  TBoardHighlight* H = AddHighlight("&Jumper", htSettings, Bounds(20, 20, 60, 60), Panel);
  PaintBoard();
  Backend.PointAt(H);
  Backend.ClickAt(H);
  TPopupForm* First = H->Popup();
  ASSERT_TRUE(H->Pinned());
  Backend.ClickAt(Button(H, "DoneButton"));
  // The pointer has to leave the ring first, so that pointing at it again is a new entry.
  PointAway();
  Backend.PointAt(H);
  EXPECT_EQ(H->Popup(), First);
  EXPECT_FALSE(H->Pinned());
  EXPECT_EQ(Panel->Parent(), First);
  EXPECT_TRUE(Panel->Reparented());
  // The popup has now been opened twice, and the panel's text must still appear once and not be
  // added a second time.
  EXPECT_EQ(Memo(H)->Lines().Items(), std::vector<std::string>{"First line"});
}

TEST_F(HighlightFixture, ClickingAnUnlitRingWithAHiddenPopupOpensItPinned) {
  TBoardHighlight* H = AddHighlight("&Jumper", htSettings, Bounds(20, 20, 60, 60));
  PaintBoard();
  Backend.PointAt(H);
  H->Popup()->Close();  // closed from the keyboard while the pointer rests on the ring
  ASSERT_FALSE(H->Lit());
  // The pointer is on the ring already, so the click alone has to light it, show the popup and pin
  // it.
  Backend.ClickAt(H);
  EXPECT_TRUE(H->Lit());
  EXPECT_TRUE(H->Pinned());
  EXPECT_TRUE(H->Popup()->Visible());
}

// ---- Previous and Next --------------------------------------------------------------

TEST_F(HighlightFixture, PreviousAndNextWalkTheKindInMenuOrderAndWrap) {
  TBoardHighlight* A = AddHighlight("&A", htSettings, Bounds(0, 0, 30, 30));
  TBoardHighlight* B = AddHighlight("&B", htSettings, Bounds(40, 0, 30, 30));
  TBoardHighlight* C = AddHighlight("&C", htSettings, Bounds(80, 0, 30, 30));
  // A ring of another kind, which the walk must pass over: after C comes A, not this one.
  AddHighlight("&Other", htOptions, Bounds(120, 0, 30, 30));
  PaintBoard();
  // Opens C pinned without the pointer being on its ring, so the walk is shown not to depend on
  // hovering.
  Entry("&Settings", "&C")->Click();
  ASSERT_TRUE(C->Pinned());
  Backend.ClickAt(Button(C, "NextButton"));
  EXPECT_FALSE(C->Popup()->Visible());
  EXPECT_FALSE(C->Lit());
  EXPECT_TRUE(A->Lit());
  EXPECT_TRUE(A->Pinned()) << "last wraps to first";
  EXPECT_TRUE(Entry("&Settings", "&A")->Checked());
  EXPECT_FALSE(Entry("&Settings", "&C")->Checked());
  Backend.ClickAt(Button(A, "PreviousButton"));
  EXPECT_TRUE(C->Pinned()) << "first wraps to last";
  EXPECT_TRUE(C->Popup()->Visible());
  EXPECT_FALSE(B->Lit());
}

TEST_F(HighlightFixture, NextWithOnlyOneHighlightReopensItPinned) {
  TBoardHighlight* A = AddHighlight("&Only", htCalibration, Bounds(0, 0, 30, 30));
  PaintBoard();
  Backend.PointAt(A);
  // The popup was merely hovered open until now. The walk wraps from the only entry back to
  // itself, closing the window and opening it again as pinned.
  Backend.ClickAt(Button(A, "NextButton"));
  EXPECT_TRUE(A->Popup()->Visible());
  EXPECT_TRUE(A->Pinned());
  EXPECT_TRUE(A->Lit());
}

// ---- the popup window -----------------------------------------------------------------

// Overlapping rings: the one whose popup is active is drawn over the other.
TEST_F(HighlightFixture, TheRingWhosePopupIsActivatedComesToTheFront) {
  TBoardHighlight* Under = AddHighlight("&Under", htSettings, Bounds(10, 10, 60, 60));
  TBoardHighlight* Over = AddHighlight("&Over", htOptions, Bounds(40, 10, 60, 60));
  PaintBoard();
  ASSERT_EQ(Board->Controls(Board->ControlCount() - 1), Over);
  // Over covers Under from Under's column 30 onwards, so the pointer goes to column 10, where only
  // Under can be hit.
  Backend.PointAt(Under, TPoint{10, 30});
  ASSERT_TRUE(Under->PopupActive());
  EXPECT_EQ(Board->Controls(Board->ControlCount() - 1), Under);
  // Where they overlap, the screen shows the activated ring's look.
  EXPECT_EQ(PaintBoard().Pixel(10 + 55, 10 + 30), Under->FocusLook().Pixel(55, 30));
}

TEST_F(HighlightFixture, ThePopupsActivationReachesThePanelsHandlers) {
  TRadioPanel* Panel = AddPanel("Handled", Bounds(0, 400, 194, 30));
  std::vector<std::string> Calls;
  Panel->OnActivate = TNotifyEvent(std::function<void(TComponent*)>([&](TComponent* S) { Calls.push_back("on " + S->Name()); }));
  Panel->OnDeactivate = TNotifyEvent(std::function<void(TComponent*)>([&](TComponent* S) { Calls.push_back("off " + S->Name()); }));
  TBoardHighlight* H = AddHighlight("&Handled", htSettings, Bounds(20, 20, 60, 60), Panel);
  PaintBoard();
  Backend.PointAt(H);
  ASSERT_NE(H->Popup(), nullptr);
  const std::string Popup = H->Popup()->Name();
  Backend.ActivateForm(Form);
  Backend.ActivateForm(H->Popup());
  // The first "on" comes from the popup opening under the pointer, before any explicit activation.
  // The handlers belong to the panel, but the sender they are given is the popup.
  EXPECT_EQ(Calls, (std::vector<std::string>{"on " + Popup, "off " + Popup, "on " + Popup}));
}

// Without a popup of its own or a twin's, a ring lights on entry and nothing unlights it.
TEST_F(HighlightFixture, ARingThatMakesNoPopupLightsAndStaysLit) {
  TBoardHighlight* H = AddHighlight("&Plain", htOptions, Bounds(20, 20, 60, 60));
  H->SetCreatePopup(false);
  PaintBoard();
  Backend.PointAt(H);
  EXPECT_TRUE(H->Lit());
  EXPECT_EQ(H->Popup(), nullptr);
  PointAway();
  Backend.ClickAt(H);
  EXPECT_EQ(H->Popup(), nullptr);
  EXPECT_TRUE(H->Lit());
  // A tick stands for an open popup, so a click that can open none leaves the entry unticked.
  EXPECT_FALSE(Entry("&Options", "&Plain")->Checked());
  EXPECT_EQ(Screen->FormCount(), 1) << "no window was made";
}

TEST_F(HighlightFixture, PopupWithoutAPanel) {
  TBoardHighlight* H = AddHighlight("Ju&mper", htCalibration, Bounds(20, 20, 60, 60));
  PaintBoard();
  Backend.PointAt(H);
  TPopupForm* P = H->Popup();
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->Caption(), "Jumper");
  EXPECT_EQ(P->Tag(), 2);
  EXPECT_EQ(P->Width(), 194);
  EXPECT_EQ(P->Height(), 141);
  EXPECT_EQ(P->BorderStyle(), bsSizeToolWin);
  EXPECT_EQ(P->FormStyle(), fsStayOnTop);
  EXPECT_EQ(P->Owner(), H);
  EXPECT_EQ(Memo(H)->Height(), 58);
  EXPECT_EQ(P->ActiveControl(), Button(H, "DoneButton"));
  EXPECT_EQ(P->Left(), Board->Left());
  // The same rule as for any highlight without a panel: the board's 50 + 300 + 38 puts the popup's
  // top at 388.
  EXPECT_EQ(P->Top(), Board->Top() + Board->Height() + 38);
  // Places are counted up from the bottom edge. The status bar takes the last 19 pixels, the
  // buttons are 25 high and end where it begins, at CH - 44, and the memo stands 6 above them with
  // its 58 pixels. Margins at the sides are 6, so Done starts at CW - 6 - 58.
  const int CW = P->ClientWidth(), CH = P->ClientHeight();
  EXPECT_EQ(P->PopupStatus->BoundsRect(), Bounds(0, CH - 19, CW, 19));
  EXPECT_EQ(Button(H, "PreviousButton")->BoundsRect(), Bounds(6, CH - 44, 58, 25));
  EXPECT_EQ(Button(H, "NextButton")->BoundsRect(), Bounds((CW - 58) / 2, CH - 44, 58, 25));
  EXPECT_EQ(Button(H, "DoneButton")->BoundsRect(), Bounds(CW - 64, CH - 44, 58, 25));
  EXPECT_EQ(Memo(H)->BoundsRect(), Bounds(6, CH - 44 - 6 - 58, CW - 12, 58));
  EXPECT_TRUE(Memo(H)->ReadOnly());
  EXPECT_EQ(Memo(H)->ScrollBars(), ssVertical);
}

TEST_F(HighlightFixture, PopupAroundASmallPanelAndItsMinimumSize) {
  TRadioPanel* Panel = AddPanel("Small", Bounds(0, 450, 194, 9));
  TBoardHighlight* H = AddHighlight("&Small", htSettings, Bounds(20, 20, 60, 60), Panel);
  PaintBoard();
  Backend.PointAt(H);
  TPopupForm* P = H->Popup();
  EXPECT_EQ(P->ClientWidth(), 194);
  // The panel's 9 pixels, a gap of 1, the memo's 58, a gap of 6, the buttons' 25 and the status
  // bar's 19 make 118.
  EXPECT_EQ(P->ClientHeight(), 118);
  EXPECT_EQ(Memo(H)->Top(), 10) << "one pixel below the panel";
  EXPECT_EQ(P->Constraints().MinWidth, P->Width());
  EXPECT_EQ(P->Constraints().MinHeight, P->Height());
  const int W = P->Width(), H0 = P->Height();
  // A request from the window system for a smaller client area; the size at opening is also the
  // minimum, so nothing changes.
  P->PeerResized(100, 50);
  EXPECT_EQ(P->Width(), W) << "cannot shrink";
  EXPECT_EQ(P->Height(), H0);
  const int MemoHeight = Memo(H)->Height();
  // Growing by 40 x 30 gives all the extra height to the memo. The buttons keep their size: Done
  // follows the right edge and Next stays centred.
  P->PeerResized(P->ClientWidth() + 40, P->ClientHeight() + 30);
  EXPECT_EQ(Memo(H)->Height(), MemoHeight + 30) << "the memo grows";
  EXPECT_EQ(Button(H, "DoneButton")->Left(), P->ClientWidth() - 64);
  EXPECT_EQ(Button(H, "NextButton")->Left(), (P->ClientWidth() - 58) / 2);
}

// Where a popup opens: the panel's laid-out place, moved as the board image has moved since it
// was laid out at (150, 74), then kept on the 1280 x 1024 screen.
struct PlaceCase {
  // Also used as the test's name, so it must be unique and made of letters, digits or underscores.
  const char* Name;
  int BoardLeft, BoardTop;  // where the board image is when the popup opens
  int PanelLeft, PanelTop;
  int ExpectLeft, ExpectTop;  // OnTheEdge: flush with the screen's right or bottom edge
};
// A popup is kept on the screen, so no real expected place can be this value. The edge itself is
// compared because the popup's outer size is not written in the table.
constexpr int OnTheEdge = INT_MIN;

void PrintTo(const PlaceCase& C, std::ostream* Os) { *Os << C.Name; }

struct PopupPlace : HighlightFixture, ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PopupPlace, FromThePanelsLaidOutPlace) {
  const PlaceCase& C = GetParam();
  Board->SetBounds(150, 74, 400, 300);
  // The expected places are measured from where the board is painted here, (150, 74), not from the
  // place SetUp gave it.
  PaintBoard();
  // Moved before the panel is added: the place it was laid out at still counts.
  Board->SetBounds(100, 50, 400, 300);
  TRadioPanel* Panel = AddPanel("Placed", Bounds(C.PanelLeft, C.PanelTop, 194, 40));
  TBoardHighlight* H = AddHighlight("&Placed", htSettings, Bounds(20, 20, 60, 60), Panel);
  PaintBoard();
  // This last move decides the shift. With the board at (400, 50) it is 250 to the right and 24
  // up, so a panel at (-184, 100) opens its popup at (66, 76).
  Board->SetBounds(C.BoardLeft, C.BoardTop, 400, 300);
  Backend.PointAt(H);
  TPopupForm* P = H->Popup();
  if (C.ExpectLeft == OnTheEdge) EXPECT_EQ(P->Left() + P->Width(), 1280);
  else EXPECT_EQ(P->Left(), C.ExpectLeft);
  if (C.ExpectTop == OnTheEdge) EXPECT_EQ(P->Top() + P->Height(), 1024);
  else EXPECT_EQ(P->Top(), C.ExpectTop);
}

// The other rows run into a screen edge. A left of -184 with no shift is raised to 0. A board
// moved from 74 up to 20 takes a top of 30 to -24, which also becomes 0. A panel 194 wide at 1200
// would pass 1280, so its popup is pushed back until it touches the right edge, and likewise at
// the bottom.
INSTANTIATE_TEST_SUITE_P(Cases, PopupPlace,
                         ::testing::Values(PlaceCase{"ShiftedWithTheBoard", 400, 50, -184, 100, 400 - 334, 50 + 100 - 74},
                                           PlaceCase{"KeptOffTheLeftEdge", 150, 74, -184, 10, 0, 10},
                                           PlaceCase{"KeptOffTheTopEdge", 150, 20, 10, 30, 10, 0},
                                           PlaceCase{"KeptInsideBottomRight", 150, 74, 1200, 900, OnTheEdge, OnTheEdge}),
                         [](const ::testing::TestParamInfo<PlaceCase>& I) { return std::string(I.param.Name); });

}  // namespace
