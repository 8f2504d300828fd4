// Painting a window piece by piece gives the same pixels as painting it whole, also when a
// windowless child reads back what lies beneath it, and also on a dense screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "toolkit/Application.h"
#include "toolkit/Bitmap.h"
#include "toolkit/CustomForm.h"
#include "toolkit/GraphicControl.h"
#include "toolkit/Picture.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

using namespace tk;

namespace {

// Stripes that depend on the absolute position, so that a piece painted at the wrong place
// shows.
class TStripes : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  void Paint() override {
    for (int Y = 0; Y < Height(); ++Y)
      for (int X = 0; X < Width(); ++X)
        Canvas().SetPixel(X, Y, static_cast<TColor>(((X * 7 + Y * 3) % 251) | (((X / 9 + Y / 5) % 2) ? 0x8000 : 0)));
  }
};

// Reads back what is beneath it at its first paint and keeps that, inverted, as its look: as
// a board highlight makes its looks from the photograph.
class TReadBack : public TGraphicControl {
 public:
  TReadBack(TComponent* Owner, bool Whole) : TGraphicControl(Owner) {
    if (Whole) FControlStyle.Include(csPaintsWhole);
  }
  void Paint() override {
    if (Look.Empty()) {
      Canvas().ReadRect(Look, TRect{0, 0, Width(), Height()});
      for (int Y = 0; Y < Look.Height(); ++Y)
        for (int X = 0; X < Look.Width(); ++X) Look.ScanLine(Y)[X] ^= 0x00FFFFFF;
    }
    Canvas().CopyRect(TRect{0, 0, Width(), Height()}, Look, TRect{0, 0, Width(), Height()});
  }
  TBitmap Look;
};

struct PaintFixture : ::testing::Test {
  THeadlessWidgetSet Backend;
  TApplication App;
  TForm* Form = new TForm(&App);
  void SetUp() override {
    Form->SetClientWidth(700);
    Form->SetClientHeight(420);
    auto* S = new TStripes(Form);
    S->SetBounds(40, 30, 600, 350);
    S->SetParent(Form);
  }
  TReadBack* AddReadBack(bool Whole) {
    auto* R = new TReadBack(Form, Whole);
    R->SetBounds(230, 100, 300, 150);  // across several pieces of 256 x 128
    R->SetParent(Form);
    return R;
  }
  // A bitmap of the client area's pixels at Scale pixels to the unit.
  std::unique_ptr<TBitmap> ClientBitmap(double Scale) {
    auto B = std::make_unique<TBitmap>();
    B->SetScale(Scale);
    B->SetSize(static_cast<int>(std::ceil(Form->ClientWidth() * Scale)),
               static_cast<int>(std::ceil(Form->ClientHeight() * Scale)));
    B->Fill(clWhite);
    return B;
  }
  std::unique_ptr<TBitmap> PaintWhole(double Scale = 1.0) {
    auto B = ClientBitmap(Scale);
    Form->PaintWindow(*B);
    return B;
  }
  std::unique_ptr<TBitmap> PaintInPieces(TSize Piece) {
    auto Out = std::make_unique<TBitmap>(Form->ClientWidth(), Form->ClientHeight());
    TBitmap Buffer;
    for (const TRect& A : Form->PaintAreas(TRect{0, 0, Form->ClientWidth(), Form->ClientHeight()}, Piece)) {
      Buffer.SetSize(A.Width(), A.Height());
      Form->PaintWindow(Buffer, TPoint{A.Left, A.Top});
      for (int Y = 0; Y < A.Height(); ++Y)
        for (int X = 0; X < A.Width(); ++X) Out->ScanLine(A.Top + Y)[A.Left + X] = Buffer.ScanLine(Y)[X];
    }
    return Out;
  }
  // The same through the core's own piece-by-piece painting, as the back ends use it, each piece
  // put where its first unit's pixel is.
  std::unique_ptr<TBitmap> PaintThroughCore(double Scale = 1.0) {
    auto Out = ClientBitmap(Scale);
    Form->PaintInPieces(
        TRect{0, 0, Form->ClientWidth(), Form->ClientHeight()},
        [&](const TRect& A, TBitmap& Pixels) {
          const int Left = ToDevice(A.Left, Scale), Top = ToDevice(A.Top, Scale);
          for (int Y = 0; Y < Pixels.Height() && Top + Y < Out->Height(); ++Y)
            for (int X = 0; X < Pixels.Width() && Left + X < Out->Width(); ++X)
              Out->ScanLine(Top + Y)[Left + X] = Pixels.ScanLine(Y)[X];
        },
        Scale);
    return Out;
  }
  static int Differences(const std::unique_ptr<TBitmap>& PA, const std::unique_ptr<TBitmap>& PB) {
    const TBitmap &A = *PA, &B = *PB;
    int N = 0;
    for (int Y = 0; Y < A.Height(); ++Y)
      for (int X = 0; X < A.Width(); ++X) N += A.ScanLine(Y)[X] != B.ScanLine(Y)[X];
    return N;
  }
};

TEST_F(PaintFixture, PiecesGiveTheSamePixelsAsAWholePaint) {
  auto Whole = PaintWhole();
  EXPECT_EQ(Differences(Whole, PaintThroughCore()), 0);
  EXPECT_EQ(Differences(Whole, PaintInPieces(TSize{37, 11})), 0);
}

TEST_F(PaintFixture, AChildThatReadsBackIsPaintedWholeTheFirstTime) {
  TReadBack* R = AddReadBack(true);
  auto Pieces = PaintThroughCore();
  R->Look.SetSize(0, 0);  // so that the whole paint reads back afresh
  auto Whole = PaintWhole();
  EXPECT_EQ(Differences(Whole, Pieces), 0);
  // The piece that first touches it holds it whole; a plain child grows no piece.
  auto Areas = Form->PaintAreas(TRect{0, 0, 700, 420}, TSize{256, 128});
  const TRect Own = R->BoundsRect();
  auto First = std::find_if(Areas.begin(), Areas.end(), [&](const TRect& A) { return A.Intersects(Own); });
  ASSERT_NE(First, Areas.end());
  EXPECT_TRUE(First->Contains(Own));
  for (const TRect& A : Areas) {
    if (!A.Intersects(Own)) {
      EXPECT_TRUE(A.Width() <= 256 && A.Height() <= 128);
    }
  }
}

TEST_F(PaintFixture, WithoutTheStyleAReadBackChildWouldBeTorn) {
  // The same child without csPaintsWhole: its first paint in parts reads back partial pieces,
  // which is why the style exists.
  TReadBack* R = AddReadBack(false);
  auto Pieces = PaintThroughCore();
  R->Look.SetSize(0, 0);
  EXPECT_GT(Differences(PaintWhole(), Pieces), 0);
}

// On a dense screen the pieces start part-way into pixels' worth of units: each must still be
// painted exactly where the whole paint puts it, down to the window's last, partly covered pixel.
class DensePaint : public PaintFixture, public ::testing::WithParamInterface<double> {};

TEST_P(DensePaint, PiecesMeetWithoutSeams) {
  const double Scale = GetParam();
  Form->SetClientWidth(699);  // so that the last unit ends part-way into a pixel at 1.5
  TReadBack* R = AddReadBack(true);
  auto Pieces = PaintThroughCore(Scale);
  R->Look.SetSize(0, 0);
  auto Whole = PaintWhole(Scale);
  EXPECT_EQ(Differences(Whole, Pieces), 0);
  EXPECT_EQ(R->Look.Scale(), Scale) << "what lies beneath is read at the screen's resolution";
  const TColor Face = ColorToRGB(Form->Color());
  EXPECT_EQ(Pieces->Pixel(Pieces->Width() - 1, Pieces->Height() - 1), Face) << "the last pixel";
  EXPECT_EQ(Pieces->Pixel(Pieces->Width() - 1, 0), Face);
}

INSTANTIATE_TEST_SUITE_P(Scales, DensePaint, ::testing::Values(1.25, 1.5, 1.75, 2.0, 1.1));

TEST_F(PaintFixture, AreasCoverADirtyPartAndStayInTheClient) {
  AddReadBack(true);
  const TRect Dirty{100, 50, 900, 300};  // runs past the client's right edge
  auto Areas = Form->PaintAreas(Dirty, TSize{64, 64});
  const TRect Client{0, 0, 700, 420};
  for (const TRect& A : Areas) EXPECT_TRUE(Client.Contains(A));
  for (int Y = Dirty.Top; Y < 300; Y += 7)
    for (int X = Dirty.Left; X < 700; X += 7)
      EXPECT_TRUE(std::any_of(Areas.begin(), Areas.end(), [&](const TRect& A) { return A.Contains(TPoint{X, Y}); }))
          << X << "," << Y;
  EXPECT_TRUE(Form->PaintAreas(TRect{800, 500, 900, 600}, TSize{64, 64}).empty());
}

// A metafile's size comes from the bounds in its header, which come from the file: any bounds give
// a size within a window's range, without overflow on the way.
struct MetaBounds {
  int32_t Left, Top, Right, Bottom;
  int Width, Height;
};

// As the header's box, which names the case where ctest lists it.
void PrintTo(const MetaBounds& B, std::ostream* Out) {
  *Out << B.Left << ' ' << B.Top << ' ' << B.Right << ' ' << B.Bottom;
}

class MetafileBounds : public ::testing::TestWithParam<MetaBounds> {};

TEST_P(MetafileBounds, GiveASizeAWindowCanHold) {
  const MetaBounds& B = GetParam();
  uint8_t Header[44] = {};
  std::memcpy(Header + 8, &B.Left, 4);
  std::memcpy(Header + 12, &B.Top, 4);
  std::memcpy(Header + 16, &B.Right, 4);
  std::memcpy(Header + 20, &B.Bottom, 4);
  TMetafile M;
  EXPECT_TRUE(M.LoadFromData(Header, sizeof Header));
  EXPECT_EQ(M.Width(), B.Width);
  EXPECT_EQ(M.Height(), B.Height);
}

INSTANTIATE_TEST_SUITE_P(Headers, MetafileBounds,
                         ::testing::Values(MetaBounds{0, 0, 99, 49, 100, 50}, MetaBounds{10, 10, 5, 5, 0, 0},
                                           MetaBounds{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 32767, 32767},
                                           MetaBounds{INT32_MAX, 0, INT32_MIN, 0, 0, 1},
                                           MetaBounds{-5, -5, 32761, 5, 32767, 11}));

}  // namespace
