/*
 * Checks how TBoardImage places, sizes and centres its picture, when it counts as opaque, and how
 * it passes on a first visit or a palette change. The fixture puts an image without a picture on a
 * form, and Give supplies a generated one of a chosen size. Properties and opacity can be read
 * straight after a setter, but design-mode scaling and centring happen during painting, so those
 * tests call PaintControl before they look at the bounds. AutoSize starts on, so a test that needs
 * a fixed control size turns it off first.
 */
#include <gtest/gtest.h>

#include "SetupFixture.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Picture.h"

namespace {

using namespace testsupport;

struct ImageFixture : SetupFixture {
  TBoardImage* Image = nullptr;
  // The base SetUp must run first because it provides Form. This image is separate from the base
  // fixture's Board, which only the visit test uses.
  void SetUp() override {
    SetupFixture::SetUp();
    Image = new TBoardImage(Form);
    Image->SetParent(Form);
  }
  // Transparent here marks the bitmap itself, not the control's own Transparent property. P ends
  // with this call, so tests reach the graphic through Image->Picture().
  void Give(int W, int H, bool Transparent = false) {
    TPicture P;
    auto B = Photo(W, H);
    B->SetTransparent(Transparent);
    P.SetGraphic(std::move(B));
    Image->SetPicture(P);
  }
};

// The size stays 105 x 105 although AutoSize is on and there is no picture to take a size from.
TEST_F(ImageFixture, ConstructionDefaults) {
  TBoardImage I(nullptr);
  EXPECT_EQ(I.Width(), 105);
  EXPECT_EQ(I.Height(), 105);
  EXPECT_DOUBLE_EQ(I.AspectRatio(), 1.0);
  EXPECT_TRUE(I.AutoSize());
  EXPECT_TRUE(I.Scale());
  EXPECT_TRUE(I.CenterOnForm());
  EXPECT_FALSE(I.Stretch());
  EXPECT_FALSE(I.Center());
  EXPECT_FALSE(I.DesignPosKnown());
  EXPECT_EQ(I.First(), nullptr);
  EXPECT_EQ(I.Color(), clBtnFace);
}

struct DrawRectCase {
  const char* Name;
  bool Stretch, Center;
  int PictureWidth;
  TRect Expected;
};

void PrintTo(const DrawRectCase& C, std::ostream* Os) { *Os << C.Name; }

class DrawRectTest : public ImageFixture, public ::testing::WithParamInterface<DrawRectCase> {};

// The control is 300 x 200 and the picture 100 high. With AutoSize left on, the control would take
// the picture's size and there would be no space to place it in.
TEST_P(DrawRectTest, PlacesThePicture) {
  Image->SetAutoSize(false);
  Give(GetParam().PictureWidth, 100);
  Image->SetBounds(0, 0, 300, 200);
  Image->SetStretch(GetParam().Stretch);
  Image->SetCenter(GetParam().Center);
  EXPECT_EQ(Image->DrawRect(), GetParam().Expected);
}

// Centring halves the difference and drops the fraction towards zero: a width of 299 gives (300 -
// 299) / 2 = 0, and 401 gives -101 / 2 = -50, not -51. The top is (200 - 100) / 2 = 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawRectTest,
    ::testing::Values(DrawRectCase{"StretchWinsOverCenter", true, true, 120, TRect{0, 0, 300, 200}},
                      DrawRectCase{"Stretch", true, false, 120, TRect{0, 0, 300, 200}},
                      DrawRectCase{"CenterOneNarrower", false, true, 299, Bounds(0, 50, 299, 100)},
                      DrawRectCase{"Center101Wider", false, true, 401, Bounds(-50, 50, 401, 100)},
                      DrawRectCase{"OwnSizeTopLeft", false, false, 120, TRect{0, 0, 120, 100}}));

// The ratio is height over width, 426 / 600 = 0.71. In design mode a paint derives the height from
// the width, so each new width is followed by a paint before the height is read.
TEST_F(ImageFixture, AspectRatioAndDesignModeScale) {
  Image->SetDesigning(true);
  Image->SetAutoSize(false);
  Image->SetBounds(0, 0, 120, 40);
  Backend.PaintControl(Image);
  EXPECT_EQ(Image->Height(), 120) << "square before any picture";
  Give(600, 426);
  EXPECT_NEAR(Image->AspectRatio(), 0.71, 1e-12);
  Image->SetWidth(600);
  Backend.PaintControl(Image);
  EXPECT_EQ(Image->Height(), 426);
  Image->SetWidth(300);
  Backend.PaintControl(Image);
  EXPECT_EQ(Image->Height(), 213);
  // Two ties are needed to pin the rounding: 150 x 0.71 = 106.5 goes down and 50 x 0.71 = 35.5
  // goes up. Rounding halves upwards would give 107 here.
  Image->SetWidth(150);
  Backend.PaintControl(Image);
  EXPECT_EQ(Image->Height(), 106) << "106.5: a tie goes to the even neighbour";
  Image->SetWidth(50);
  Backend.PaintControl(Image);
  EXPECT_EQ(Image->Height(), 36) << "35.5: a tie goes to the even neighbour";
}

TEST_F(ImageFixture, DesignModeDrawsADashedOutline) {
  Image->SetDesigning(true);
  Image->SetAutoSize(false);
  // With Scale on, the paint would make the control square, as it has no picture, and the height
  // of 60 would be lost.
  Image->SetScale(false);
  Image->SetBounds(0, 0, 100, 60);
  const TBitmap& B = Backend.PaintControl(Image);
  EXPECT_EQ(B.Pixel(0, 0), clBlack);
  EXPECT_EQ(B.Pixel(17, 0), clBlack);
  EXPECT_EQ(B.Pixel(18, 0), ColorToRGB(clBtnFace)) << "a gap of the dash";
  EXPECT_EQ(B.Pixel(50, 30), ColorToRGB(clBtnFace)) << "no fill";
}

// Left and Top change with each centring, while DesignLeft and DesignTop keep the place from
// before the first paint. The second paint, after the form is resized, tells the two apart.
TEST_F(ImageFixture, FirstPaintRecordsTheLayoutPlaceThenCentresByTheParentsOuterSize) {
  Give(200, 100);
  Image->SetBounds(150, 74, 200, 100);
  Backend.PaintControl(Image);
  EXPECT_EQ(Image->DesignLeft(), 150);
  EXPECT_EQ(Image->DesignTop(), 74);
  EXPECT_EQ(Image->Left(), (Form->Width() - 200) / 2);
  EXPECT_EQ(Image->Top(), (Form->Height() - 100) / 2);
  // If both widths were equal, the checks above would also pass for centring by the client area.
  EXPECT_NE(Form->Width(), Form->ClientWidth()) << "the outer size, frame included";
  Form->PeerResized(900, 700);
  Backend.PaintControl(Image);
  EXPECT_EQ(Image->DesignLeft(), 150) << "recorded once";
  EXPECT_EQ(Image->Left(), (Form->Width() - 200) / 2);
}

// The parent need not be the form. The image takes the picture's width of 600, and (500 - 600) / 2
// = -50 is kept rather than cut off at zero.
TEST_F(ImageFixture, ANarrowerParentGivesANegativeLeft) {
  auto* Holder = new TCustomPanel(Form);
  Holder->SetBounds(0, 0, 500, 400);
  Holder->SetParent(Form);
  Give(600, 100);
  Image->SetParent(Holder);
  Backend.PaintControl(Image);
  EXPECT_EQ(Image->Left(), -50);
}

TEST_F(ImageFixture, PaintShowsThePictureAtItsPlace) {
  // With centring on the form and AutoSize off, the 20 x 10 picture sits inside a 60 x 40 control
  // at (60 - 20) / 2 = 20 and (40 - 10) / 2 = 15, so its last pixel is 39, 24.
  Image->SetCenterOnForm(false);
  Image->SetAutoSize(false);
  Image->SetBounds(0, 0, 60, 40);
  Give(20, 10);
  Image->SetCenter(true);
  const TBitmap& B = Backend.PaintControl(Image);
  // A second photo of the same size serves as the reference, so Photo must give the same pixels
  // for the same size.
  auto P = Photo(20, 10);
  EXPECT_EQ(B.Pixel(20, 15), P->Pixel(0, 0));
  EXPECT_EQ(B.Pixel(39, 24), P->Pixel(19, 9));
  EXPECT_EQ(B.Pixel(19, 15), ColorToRGB(clBtnFace)) << "the face colour where the picture is not";
  EXPECT_FALSE(Image->InPaint());
}

struct OpaqueCase {
  const char* Name;
  int PictureWidth, PictureHeight;
  bool Stretch, Transparent;
  bool Opaque;
};

void PrintTo(const OpaqueCase& C, std::ostream* Os) { *Os << C.Name; }

class OpaqueTest : public ImageFixture, public ::testing::WithParamInterface<OpaqueCase> {};

// The picture is given last, after the size and both flags, so the style is read with the whole
// row in force.
TEST_P(OpaqueTest, OpaqueOnlyWhenAnOpaquePictureCoversTheControl) {
  Image->SetAutoSize(false);
  Image->SetBounds(0, 0, 100, 80);
  Image->SetStretch(GetParam().Stretch);
  Image->SetTransparent(GetParam().Transparent);
  Give(GetParam().PictureWidth, GetParam().PictureHeight);
  EXPECT_EQ(Image->ControlStyle().Contains(csOpaque), GetParam().Opaque);
}

// A picture 99 wide leaves one column uncovered, which is enough to lose the style. The last row
// covers the control twice over, so only transparency can decide it.
INSTANTIATE_TEST_SUITE_P(Cases, OpaqueTest,
                         ::testing::Values(OpaqueCase{"Covers", 100, 80, false, false, true},
                                           OpaqueCase{"Smaller", 99, 80, false, false, false},
                                           OpaqueCase{"SmallerStretched", 10, 10, true, false, true},
                                           OpaqueCase{"Transparent", 200, 200, true, true, false}));

TEST_F(ImageFixture, NoGraphicIsNotOpaqueAndIconsKeepTheirTransparency) {
  Image->SetAutoSize(false);
  Image->SetStretch(true);
  Give(10, 10);
  // Confirms that the style was set, so that the next check shows it being taken away with the
  // picture.
  ASSERT_TRUE(Image->ControlStyle().Contains(csOpaque));
  TPicture Empty;
  Image->SetPicture(Empty);
  EXPECT_FALSE(Image->ControlStyle().Contains(csOpaque));
  auto Meta = std::make_unique<TMetafile>();
  Meta->SetSize(50, 50);
  Meta->SetTransparent(true);
  TPicture P;
  P.SetGraphic(std::move(Meta));
  Image->SetPicture(P);
  ASSERT_NE(Image->Picture().Graphic(), nullptr);
  EXPECT_TRUE(Image->Picture().Graphic()->Transparent()) << "Transparent = False does not reach a metafile";
}

TEST_F(ImageFixture, AutoSizeTakesThePicturesSizeAndAnEmptyPictureProposesZero) {
  Give(321, 123);
  EXPECT_EQ(Image->Width(), 321);
  EXPECT_EQ(Image->Height(), 123);
  TBoardImage Empty(nullptr);
  int W = 50, H = 60;
  // The two arguments are both input and result: the call overwrites them with the proposed size,
  // which is why they are filled again before the aligned case.
  EXPECT_TRUE(Empty.CanAutoSize(W, H));
  EXPECT_EQ(W, 0);
  EXPECT_EQ(H, 0);
  Empty.SetAlign(alTop);
  W = 50;
  H = 60;
  Empty.CanAutoSize(W, H);
  EXPECT_EQ(W, 50) << "alTop keeps the width";
  EXPECT_EQ(H, 0);
}

TEST_F(ImageFixture, WritingTheCurrentValueDoesNothing) {
  Give(10, 10);
  Backend.PaintControl(Image);
  // Empties the list of what Give and the paint invalidated, so that whatever is found later comes
  // from the setters.
  Backend.TakeInvalidated();
  Image->SetStretch(false);
  Image->SetCenter(false);
  Image->SetScale(true);
  Image->SetTransparent(false);
  EXPECT_TRUE(Backend.TakeInvalidated().empty());
  // A real change must show up in the list; otherwise the empty result above would prove nothing.
  Image->SetStretch(true);
  EXPECT_FALSE(Backend.TakeInvalidated().empty());
}

TEST_F(ImageFixture, VisitFirstEntersClicksAndLeavesTheFirstHighlight) {
  EXPECT_EQ(Image->Perform(WM_VISITFIRST, 0, 0), 0) << "without First nothing happens";
  TBoardHighlight* H = AddHighlight("&Tour", htSettings, Bounds(10, 10, 40, 40));
  Board->SetFirst(H);
  PaintBoard();
  Board->Perform(WM_VISITFIRST, 0, 0);
  EXPECT_TRUE(H->Lit());
  EXPECT_TRUE(H->Pinned());
  ASSERT_NE(H->Popup(), nullptr);
  EXPECT_TRUE(H->Popup()->Visible()) << "the popup stays after the visit";
}

// A window that counts the palette messages it gets.
class TPaletteForm : public TForm {
 public:
  using TForm::TForm;
  int Queries = 0;

 protected:
  // Counts the message and still hands it to TForm, so the window behaves as usual.
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_QUERYNEWPALETTE) ++Queries;
    TForm::WndProc(M);
  }
};

// The conditions are met one at a time: a palette, then a window, then an active window. The
// modified flag is dropped when there is no palette to announce or when the notice goes out, and
// is kept while the window is inactive.
TEST_F(ImageFixture, NotifyPaletteTellsTheActiveFormOnly) {
  TPaletteForm* F = nullptr;
  App.CreateForm(F);
  auto* I = new TBoardImage(F);
  I->SetParent(F);
  TPicture P;
  P.SetGraphic(Photo(10, 10));
  I->SetPicture(P);
  TGraphic* G = I->Picture().Graphic();
  G->SetPaletteModified(true);
  EXPECT_FALSE(I->NotifyPalette()) << "no palette";
  EXPECT_FALSE(G->PaletteModified());
  G->SetPalette(42);
  ASSERT_TRUE(G->PaletteModified());
  EXPECT_FALSE(I->NotifyPalette()) << "its window does not exist yet";
  F->Show();
  // Gives the activation to the fixture's form, so that F is shown but not active.
  Backend.ActivateForm(Form);
  EXPECT_FALSE(I->NotifyPalette()) << "its window is not the active one";
  EXPECT_TRUE(G->PaletteModified()) << "kept for the next try";
  Backend.ActivateForm(F);
  EXPECT_TRUE(I->NotifyPalette());
  EXPECT_FALSE(G->PaletteModified());
  EXPECT_EQ(F->Queries, 0) << "posted outside painting, not sent";
  // Delivers the posted message; until then the form has counted none.
  Backend.ProcessMessages();
  EXPECT_EQ(F->Queries, 1);
  EXPECT_EQ(I->GetPalette(), 42u);
}

}  // namespace
