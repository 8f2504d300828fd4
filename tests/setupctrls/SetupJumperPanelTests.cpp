/*
 * These tests check the jumper control and the radio panel against a simulated backend: they set
 * properties, paint or click through the backend, then read pixels, sizes and events back. A
 * jumper keeps two pictures, the unturned drawing (DrawBitmap) and the turned one that appears on
 * the window (ShownBitmap), so the tests of turned jumpers compare coordinates between them.
 * Painting is a step in its own right: the bitmaps are read after a paint, and a pending exchange
 * of width and height is carried out there. The later tests cover how a panel keeps one of its
 * jumpers closed, and when it reports that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SetupFixture.h"
#include "toolkit/LayoutReader.h"

namespace {

using namespace testsupport;

// The jumpers get Form as owner whatever their parent is, so the tests do not delete them.
struct JumperFixture : SetupFixture {
  // The orientation is set before the bounds and before any paint, so Box is the size on the
  // window as it stands. For a jumper turned left, pass the turned size, such as 18 x 34.
  TTwoJumper* NewJumper(TWinControl* Parent, TRect Box, TOrientationType O = otUp) {
    auto* J = new TTwoJumper(Form);
    J->SetOrientation(O);
    J->SetBounds(Box.Left, Box.Top, Box.Width(), Box.Height());
    J->SetParent(Parent);
    return J;
  }
  // The result is a reference to the backend's bitmap. A test that paints again and still needs
  // the old pixels has to copy them first, as the dense screen test does.
  const TBitmap& PaintForm() { return Backend.PaintControl(Form); }
};

TEST_F(JumperFixture, ANewJumperIsOpenUpright34By18) {
  TTwoJumper J(nullptr);
  EXPECT_EQ(J.Width(), 34);
  EXPECT_EQ(J.Height(), 18);
  EXPECT_FALSE(J.Closed());
  EXPECT_EQ(J.Orientation(), otUp);
  EXPECT_EQ(J.BaseColor(), clGray);
  EXPECT_EQ(J.PinColor(), clYellow);
  EXPECT_EQ(J.JumperColor(), clMaroon);
  EXPECT_EQ(J.BorderStyle(), bsSingle);
  EXPECT_FALSE(J.SizeSwapPending());
  EXPECT_FALSE(J.PaintedOnce());
  EXPECT_TRUE(J.ControlStyle().Contains(csReplicatable));
}

TEST_F(JumperFixture, A34By18JumperHasItsPinsBaseAndOutlineAtTheirPixels) {
  // The place (20, 30) differs from zero and has unequal parts, so swapped or forgotten offsets
  // show up in the comparison with the screen below.
  TTwoJumper* J = NewJumper(Form, Bounds(20, 30, 34, 18));
  const TBitmap& Screen = PaintForm();
  const TBitmap& D = J->DrawBitmap();
  ASSERT_EQ(D.Width(), 34);
  // Pins: boxes (8, 6)-(14, 12) and (20, 6)-(26, 12), on the middle row 9.
  for (int X = 8; X < 14; ++X) EXPECT_EQ(D.Pixel(X, 9), clYellow) << X;
  for (int X = 20; X < 26; ++X) EXPECT_EQ(D.Pixel(X, 9), clYellow) << X;
  // Right and bottom edges are exclusive: the box (8, 6)-(14, 12) covers columns 8 to 13 and rows
  // 6 to 11, so column 14 and row 12 are already outside.
  EXPECT_NE(D.Pixel(7, 9), clYellow);
  EXPECT_NE(D.Pixel(14, 9), clYellow);
  EXPECT_EQ(D.Pixel(11, 6), clYellow);
  EXPECT_NE(D.Pixel(11, 5), clYellow);
  EXPECT_NE(D.Pixel(11, 12), clYellow);
  // Base: rounded rectangle (1, 1)-(33, 17) with a black outline inside it.
  EXPECT_EQ(D.Pixel(1, 9), clBlack);
  EXPECT_EQ(D.Pixel(32, 9), clBlack);
  EXPECT_EQ(D.Pixel(17, 1), clBlack);
  EXPECT_EQ(D.Pixel(17, 16), clBlack);
  EXPECT_EQ(D.Pixel(17, 3), clGray);
  // The base leaves a margin of one pixel, where the background shows. clBtnFace is a system
  // colour, so it is resolved to RGB before it is compared with a pixel.
  EXPECT_EQ(D.Pixel(0, 9), ColorToRGB(clBtnFace));
  EXPECT_EQ(D.Pixel(33, 9), ColorToRGB(clBtnFace));
  EXPECT_EQ(D.Pixel(1, 1), ColorToRGB(clBtnFace)) << "rounded corner";
  EXPECT_EQ(D.Pixel(17, 17), ColorToRGB(clBtnFace));
  // The same picture on the window's surface, at the jumper's place.
  for (int Y = 0; Y < 18; ++Y)
    for (int X = 0; X < 34; ++X) ASSERT_EQ(Screen.Pixel(20 + X, 30 + Y), D.Pixel(X, Y)) << X << "," << Y;
}

TEST_F(JumperFixture, ClosedShuntCoversTheWholeImageAndBorderStyleNoneDropsTheOutline) {
  TTwoJumper* J = NewJumper(Form, Bounds(0, 0, 34, 18));
  J->SetClosed(true);
  PaintForm();
  // The closed shunt's outline lies on the image edge itself, (0, 0) to (33, 17), while the open
  // base is inset by one pixel. Maroon therefore starts at (1, 1), which is still background on an
  // open jumper.
  EXPECT_EQ(J->DrawBitmap().Pixel(0, 0), clBlack);
  EXPECT_EQ(J->DrawBitmap().Pixel(33, 17), clBlack);
  EXPECT_EQ(J->DrawBitmap().Pixel(1, 1), clMaroon);
  J->SetBorderStyle(bsNone);
  PaintForm();
  for (int Y = 0; Y < 18; ++Y)
    for (int X = 0; X < 34; ++X) ASSERT_NE(J->DrawBitmap().Pixel(X, Y), clBlack) << X << "," << Y;
  J->SetClosed(false);
  PaintForm();
  // With the outline on, this pixel is black; without it the fill reaches the edge of the base.
  EXPECT_EQ(J->DrawBitmap().Pixel(1, 9), clGray) << "open base without outline";
}

// The Settings filter jumper: 16 x 32 turned to the left, pins one above the other.
TEST_F(JumperFixture, FilterJumperFromALayoutKeepsItsSizeAndStandsUpright) {
  // Both property orders must give the same result. If setting the orientation after the size
  // counted as a turn, the second pass would end at 32 x 16.
  for (bool OrientationFirst : {true, false}) {
    SCOPED_TRACE(OrientationFirst);
    std::string Props = OrientationFirst ? "    Orientation = otLeft\n    Width = 16\n    Height = 32\n"
                                         : "    Width = 16\n    Height = 32\n    Orientation = otLeft\n";
    std::string Text = "object JumperForm: TForm\n  object J: TTwoJumper\n" + Props + "  end\nend\n";
    // Read as a child of a window, as the Settings layout has it.
    struct TJumperForm : TForm {
      // The resource holds only a pointer into L and a length, so L must stay alive until
      // ReadLayout is done. Text in the test does.
      TJumperForm(TComponent* O, const std::string& L) : TForm(O) {
        TLayoutResource R{"Jumper.layout", L.data(), L.size()};
        ReadLayout(R);
      }
    };
    auto* F = new TJumperForm(&App, Text);
    auto* J = static_cast<TTwoJumper*>(F->FindComponent("J"));
    ASSERT_NE(J, nullptr);
    // A size exchange would happen at a paint, so the size is checked after one.
    F->Show();
    Backend.PaintControl(F);
    EXPECT_EQ(J->Width(), 16);
    EXPECT_EQ(J->Height(), 32);
    // The drawing lies flat at 32 x 16 although the control stands at 16 x 32.
    EXPECT_EQ(J->DrawBitmap().Width(), 32);
    EXPECT_EQ(J->DrawBitmap().Height(), 16);
    // Drawing pins (7, 5)-(13, 11) and (19, 5)-(25, 11); a quarter turn counter-clockwise puts
    // drawing (x, y) at (y, 31 - x).
    EXPECT_EQ(J->DrawBitmap().Pixel(10, 8), clYellow);
    EXPECT_EQ(J->DrawBitmap().Pixel(22, 8), clYellow);
    // By that rule drawing (10, 8) lands on (8, 31 - 10) = (8, 21) and drawing (22, 8) on (8, 9).
    // Shown (8, 15) comes from drawing column 16, between the pins, which end at 13 and start at
    // 19.
    EXPECT_EQ(J->ShownBitmap().Pixel(8, 21), clYellow);
    EXPECT_EQ(J->ShownBitmap().Pixel(8, 9), clYellow);
    EXPECT_NE(J->ShownBitmap().Pixel(8, 15), clYellow) << "the gap between the pins";
    EXPECT_EQ(J->DrawBitmap().Pixel(1, 8), clBlack) << "base (1, 1)-(31, 15)";
    EXPECT_EQ(J->DrawBitmap().Pixel(30, 8), clBlack);
    delete F;
  }
}

// On a dense screen the jumper is drawn at the screen's resolution and turned there: round pins
// and a rounded base, not the 34 x 18 drawing enlarged.
TEST_F(JumperFixture, OnADenseScreenTheDrawingHasTheScreensResolution) {
  // The second jumper has its turned size, 18 x 34, so both have the same 34 x 18 drawing and can
  // be compared pixel by pixel.
  TTwoJumper* Up = NewJumper(Form, Bounds(20, 30, 34, 18));
  TTwoJumper* Left = NewJumper(Form, Bounds(80, 30, 18, 34), otLeft);
  const TBitmap& Small = Backend.PaintControl(Form);
  TBitmap Before;
  // Copied, because the form and the jumper are painted again below at another scale.
  Before.Assign(Small);
  TBitmap SmallDrawing;
  SmallDrawing.Assign(Up->DrawBitmap());
  const TBitmap& Screen = Backend.PaintControl(Form, 2.0);
  const TBitmap& D = Up->DrawBitmap();
  ASSERT_EQ(D.Width(), 68);
  ASSERT_EQ(D.Height(), 36);
  EXPECT_EQ(D.Scale(), 2.0);
  // Agree counts dense pixels equal to the one-to-one pixel they cover; more than 2080 of 2448
  // must match. Blocks counts 2 x 2 squares of one colour. A plain enlargement would make all 612
  // uniform, so at least one must be mixed.
  int Agree = 0, Blocks = 0;
  for (int Y = 0; Y < 36; ++Y)
    for (int X = 0; X < 68; ++X) Agree += D.Pixel(X, Y) == SmallDrawing.Pixel(X / 2, Y / 2);
  for (int Y = 0; Y < 36; Y += 2)
    for (int X = 0; X < 68; X += 2)
      Blocks += D.Pixel(X, Y) == D.Pixel(X + 1, Y) && D.Pixel(X, Y) == D.Pixel(X, Y + 1) &&
                D.Pixel(X, Y) == D.Pixel(X + 1, Y + 1);
  EXPECT_GT(Agree, 68 * 36 * 85 / 100) << "the same drawing";
  EXPECT_LT(Blocks, 34 * 18) << "not an enlargement";
  // Shown where the jumper is, turned as at one to one.
  for (int Y = 0; Y < 36; ++Y)
    for (int X = 0; X < 68; ++X) ASSERT_EQ(Screen.Pixel(40 + X, 60 + Y), Up->ShownBitmap().Pixel(X, Y)) << X << "," << Y;
  // A sample of the pixels. The left turn sends drawing (x, y) to (y, 67 - x) at this width of 68,
  // so shown (0, 7) is compared with upright (60, 0).
  for (int Y = 0; Y < 68; Y += 7)
    for (int X = 0; X < 36; X += 5)
      EXPECT_EQ(Left->ShownBitmap().Pixel(X, Y), Up->ShownBitmap().Pixel(67 - Y, X)) << X << "," << Y;
  // And at one to one again, the pixels of before.
  const TBitmap& Again = Backend.PaintControl(Form);
  // Painting at scale 2 must leave nothing behind in the jumpers that changes a later paint at
  // scale 1.
  for (int Y = 0; Y < Again.Height(); ++Y)
    for (int X = 0; X < Again.Width(); ++X) ASSERT_EQ(Again.Pixel(X, Y), Before.Pixel(X, Y)) << X << "," << Y;
}

TEST_F(JumperFixture, QuarterTurnClockwiseMirrorsTheLeftTurn) {
  TTwoJumper* J = NewJumper(Form, Bounds(0, 0, 16, 32), otRight);
  J->SetClosed(true);
  PaintForm();
  // Drawing (x, y) goes to (15 - y, x): the drawing's top edge becomes the right edge.
  EXPECT_EQ(J->ShownBitmap().Pixel(15, 10), clBlack);
  // Shown (14, 10) comes from drawing (10, 1), just inside the outline. Shown (7, 10) and (7, 22)
  // come from (10, 8) and (22, 8), so the pins stay visible on a closed jumper.
  EXPECT_EQ(J->ShownBitmap().Pixel(14, 10), clMaroon);
  EXPECT_EQ(J->ShownBitmap().Pixel(7, 10), clYellow);
  EXPECT_EQ(J->ShownBitmap().Pixel(7, 22), clYellow);
}

// Width and Height are the size expected after the final paint; each case starts at 34 x 18,
// whatever From is.
struct SwapCase {
  TOrientationType From, To;
  bool PaintFirst;
  int Width, Height;
};

// GoogleTest finds this by argument type and uses it to describe the parameter in its output.
void PrintTo(const SwapCase& C, std::ostream* Os) {
  *Os << int(C.From) << "to" << int(C.To) << (C.PaintFirst ? "painted" : "new");
}

class JumperSwapTest : public JumperFixture, public ::testing::WithParamInterface<SwapCase> {};

// Up and down form one pair, left and right the other. Up to left after a paint gives 18 x 34, but
// only at the next paint. Before the first paint the same change leaves 34 x 18, as does a change
// within a pair.
TEST_P(JumperSwapTest, SizeIsExchangedAtTheNextPaintOnlyAcrossPairsAndAfterAPaint) {
  TTwoJumper* J = NewJumper(Form, Bounds(0, 0, 34, 18), GetParam().From);
  if (GetParam().PaintFirst) PaintForm();
  J->SetOrientation(GetParam().To);
  EXPECT_EQ(J->Width(), 34) << "not at the change itself";
  PaintForm();
  EXPECT_EQ(J->Width(), GetParam().Width);
  EXPECT_EQ(J->Height(), GetParam().Height);
  EXPECT_FALSE(J->SizeSwapPending());
}

INSTANTIATE_TEST_SUITE_P(Cases, JumperSwapTest,
                         ::testing::Values(SwapCase{otUp, otLeft, true, 18, 34}, SwapCase{otUp, otDown, true, 34, 18},
                                           SwapCase{otUp, otLeft, false, 34, 18},
                                           SwapCase{otLeft, otRight, true, 34, 18}));

TEST_F(JumperFixture, HalfTurnKeepsTheSizeAndTurnsThePicture) {
  TTwoJumper* Up = NewJumper(Form, Bounds(0, 0, 34, 18), otUp);
  TTwoJumper* Down = NewJumper(Form, Bounds(100, 0, 34, 18), otDown);
  PaintForm();
  // A half turn sends (x, y) to (33 - x, 17 - y), so (0, 0) lands on (33, 17).
  for (int Y = 0; Y < 18; ++Y)
    for (int X = 0; X < 34; ++X)
      ASSERT_EQ(Down->ShownBitmap().Pixel(33 - X, 17 - Y), Up->ShownBitmap().Pixel(X, Y)) << X << "," << Y;
}

TEST_F(JumperFixture, SettersCompareFirstAndNeverClick) {
  TTwoJumper* J = NewJumper(Form, Bounds(0, 0, 34, 18));
  int Clicks = 0;
  J->OnClick = TNotifyEvent([&](TComponent*) { ++Clicks; });
  // Takes away what creating and placing the jumper invalidated, so the check below sees the
  // setters alone. The values set next are the defaults of a new jumper.
  Backend.TakeInvalidated();
  J->SetClosed(false);
  J->SetBaseColor(clGray);
  J->SetPinColor(clYellow);
  J->SetJumperColor(clMaroon);
  J->SetBorderStyle(bsSingle);
  J->SetOrientation(otUp);
  EXPECT_TRUE(Backend.TakeInvalidated().empty()) << "an equal value repaints nothing";
  J->SetClosed(true);
  EXPECT_EQ(Backend.TakeInvalidated().size(), 1u);
  EXPECT_EQ(Clicks, 0);
}

TEST_F(JumperFixture, BackgroundIsThePanelColourInsideARadioPanel) {
  TRadioPanel* Panel = AddPanel("P", Bounds(10, 10, 194, 100));
  Panel->SetColor(RGB(10, 200, 30));
  // A new radio panel is not visible, so the tests that paint or click it show it first.
  Panel->SetVisible(true);
  TTwoJumper* Inside = NewJumper(Panel, Bounds(5, 5, 34, 18));
  TTwoJumper* Outside = NewJumper(Form, Bounds(300, 300, 34, 18));
  Backend.PaintControl(Panel);
  PaintForm();
  // Pixel (0, 0) lies outside the base and so shows the background taken from the parent.
  EXPECT_EQ(Inside->DrawBitmap().Pixel(0, 0), RGB(10, 200, 30));
  EXPECT_EQ(Outside->DrawBitmap().Pixel(0, 0), ColorToRGB(clBtnFace));
}

// Radio panels: the state of three jumpers before a click on one, and after.
struct RadioCase {
  const char* Name;
  std::vector<bool> Before;
  int Clicked;
  std::vector<bool> After;
  // Whether OnRadioChange is expected ahead of OnClick.
  bool RadioChange;
};

void PrintTo(const RadioCase& C, std::ostream* Os) { *Os << C.Name; }

class RadioGroupTest : public JumperFixture, public ::testing::WithParamInterface<RadioCase> {};

// A click first toggles the jumper, then the panel makes it the only closed one and reports if
// that changed anything. The jumper's own OnClick comes last.
TEST_P(RadioGroupTest, ClickTogglesSelectsThenRaisesOnClick) {
  TRadioPanel* Panel = AddPanel("P", Bounds(0, 0, 194, 100));
  Panel->SetRadioEnabled(true);
  std::vector<TTwoJumper*> J;
  std::vector<std::string> Events;
  // J is captured by reference and still empty here; it is read when the click comes. The sender
  // is the clicked jumper, not the panel.
  Panel->OnRadioChange = TNotifyEvent([&](TComponent* Sender) {
    EXPECT_EQ(Sender, J[GetParam().Clicked]);
    Events.push_back("radio");
  });
  for (int I = 0; I < 3; ++I) {
    J.push_back(NewJumper(Panel, Bounds(10 + 40 * I, 10, 34, 18)));
    J[I]->SetClosed(GetParam().Before[I]);
    J[I]->OnClick = TNotifyEvent([&, I](TComponent*) { Events.push_back("click " + std::to_string(I)); });
  }
  Panel->SetVisible(true);
  Backend.ClickAt(J[GetParam().Clicked]);
  std::vector<bool> After;
  for (auto* X : J) After.push_back(X->Closed());
  EXPECT_EQ(After, GetParam().After);
  std::vector<std::string> Expected;
  if (GetParam().RadioChange) Expected.push_back("radio");
  Expected.push_back("click " + std::to_string(GetParam().Clicked));
  EXPECT_EQ(Events, Expected);
}

// Toggling explains the last column. Clicking the sole closed jumper opens it and the selection
// closes it again, which counts as a change. Clicking one while all are open already leaves it the
// only closed one, so nothing is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, RadioGroupTest,
    ::testing::Values(RadioCase{"ClosedOneStaysClosed", {false, true, false}, 1, {false, true, false}, true},
                      RadioCase{"OpenWhileAllOpen", {false, false, false}, 2, {false, false, true}, false},
                      RadioCase{"SelectionMoves", {true, false, false}, 1, {false, true, false}, true},
                      RadioCase{"SeveralClosedBecomeOne", {true, false, true}, 0, {true, false, false}, true}));

// RadioEnabled is off by default, so both jumpers may end up closed.
TEST_F(JumperFixture, WithoutRadioOnlyTheClickedJumperToggles) {
  TRadioPanel* Panel = AddPanel("P", Bounds(0, 0, 194, 100));
  TTwoJumper* A = NewJumper(Panel, Bounds(10, 10, 34, 18));
  TTwoJumper* B = NewJumper(Panel, Bounds(60, 10, 34, 18));
  B->SetClosed(true);
  Panel->SetVisible(true);
  Backend.ClickAt(A);
  EXPECT_TRUE(A->Closed());
  EXPECT_TRUE(B->Closed());
}

TEST_F(JumperFixture, SelectJumperIgnoresNestedJumpersAndReportsOnlyChanges) {
  TRadioPanel* Panel = AddPanel("P", Bounds(0, 0, 194, 100));
  TTwoJumper* A = NewJumper(Panel, Bounds(10, 10, 34, 18));
  auto* Inner = new TCustomPanel(Form);
  Inner->SetParent(Panel);
  // The group is made of the panel's direct children. This jumper shares the owner Form but sits
  // one panel deeper, so selecting A leaves it closed.
  TTwoJumper* Nested = NewJumper(Inner, Bounds(0, 0, 34, 18));
  Nested->SetClosed(true);
  int Changes = 0;
  Panel->OnRadioChange = TNotifyEvent([&](TComponent*) { ++Changes; });
  Panel->SelectJumper(A);
  EXPECT_TRUE(A->Closed());
  EXPECT_TRUE(Nested->Closed()) << "not part of the group";
  EXPECT_EQ(Changes, 1);
  Panel->SelectJumper(A);
  EXPECT_EQ(Changes, 1) << "already the only closed one";
}

TEST_F(JumperFixture, NewRadioPanelDefaults) {
  TRadioPanel P(nullptr);
  EXPECT_EQ(P.Width(), 194);
  EXPECT_EQ(P.Height(), 100);
  EXPECT_FALSE(P.Visible());
  EXPECT_EQ(P.BevelOuter(), bvNone);
  EXPECT_EQ(P.MemoHeight(), 58);
  EXPECT_EQ(P.Lines().Count(), 0);
  EXPECT_FALSE(P.RadioEnabled());
  EXPECT_EQ(P.Anchors(), (TAnchors{akLeft, akTop}));
  EXPECT_EQ(P.FinalAnchors(), (TAnchors{akLeft, akTop}));
  EXPECT_FALSE(P.ControlStyle().Contains(csSetCaption));
}

// Final anchors are only stored until MarkReparented puts them into effect. After that call,
// setting them changes Anchors at once.
TEST_F(JumperFixture, FinalAnchorsTakeEffectOnlyInThePopup) {
  TRadioPanel* P = AddPanel("P", Bounds(0, 0, 194, 100));
  P->SetFinalAnchors(TAnchors{akLeft, akTop, akRight});
  EXPECT_EQ(P->Anchors(), (TAnchors{akLeft, akTop}));
  P->MarkReparented();
  EXPECT_EQ(P->Anchors(), (TAnchors{akLeft, akTop, akRight}));
  P->SetFinalAnchors(TAnchors{akLeft, akBottom});
  EXPECT_EQ(P->Anchors(), (TAnchors{akLeft, akBottom}));
}

// The hiding is done once: DesignHidden records it, so a panel shown again afterwards stays
// visible through later paints.
TEST_F(JumperFixture, InADesignerAPanelHidesItselfAtItsFirstPaintOnly) {
  TRadioPanel* P = AddPanel("P", Bounds(0, 0, 194, 100));
  P->SetDesigning(true);
  P->SetVisible(true);
  Backend.PaintControl(P);
  EXPECT_FALSE(P->Visible());
  EXPECT_TRUE(P->DesignHidden());
  P->SetVisible(true);
  Backend.PaintControl(P);
  EXPECT_TRUE(P->Visible());
}

}  // namespace
