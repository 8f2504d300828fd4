// Drawing on a bitmap of more than one pixel to the unit, as a window on a dense screen is
// painted: boxes land on the pixels their edges fall on, and shapes, lines and images are drawn
// at the bitmap's own resolution rather than drawn small and enlarged.
#include <gtest/gtest.h>

#include <set>

#include "toolkit/Bitmap.h"
#include "toolkit/Canvas.h"

using namespace tk;

namespace {

TBitmap& Dense(TBitmap& B, double Scale, int Units) {
  B.SetScale(Scale);
  B.SetSize(ToDevice(Units, Scale), ToDevice(Units, Scale));
  B.Fill(clAqua);
  return B;
}

// Whether every aligned 2 x 2 block of the bitmap is one colour, as an enlarged drawing is.
bool MadeOfBlocks(const TBitmap& B) {
  for (int Y = 0; Y + 1 < B.Height(); Y += 2)
    for (int X = 0; X + 1 < B.Width(); X += 2) {
      const TColor C = B.Pixel(X, Y);
      if (B.Pixel(X + 1, Y) != C || B.Pixel(X, Y + 1) != C || B.Pixel(X + 1, Y + 1) != C) return false;
    }
  return true;
}

TEST(DenseCanvas, ABoxCoversThePixelsItsEdgesFallOnAndItsOutlineIsAUnitWide) {
  TBitmap B;
  TCanvas& C = Dense(B, 2.0, 10).Canvas();
  C.Pen.Color = clBlack;
  C.Brush.Color = clRed;
  C.Rectangle(1, 1, 5, 5);
  EXPECT_EQ(B.Pixel(1, 1), clAqua);
  EXPECT_EQ(B.Pixel(2, 2), clBlack);
  EXPECT_EQ(B.Pixel(3, 5), clBlack) << "the outline is two pixels wide";
  EXPECT_EQ(B.Pixel(4, 5), clRed);
  EXPECT_EQ(B.Pixel(8, 5), clBlack);
  EXPECT_EQ(B.Pixel(9, 9), clBlack);
  EXPECT_EQ(B.Pixel(10, 10), clAqua);
  // Canvas reads and writes by the unit.
  EXPECT_EQ(C.Pixel(4, 4), clBlack);
  C.SetPixel(7, 7, clLime);
  EXPECT_EQ(B.Pixel(14, 14), clLime);
  EXPECT_EQ(B.Pixel(15, 15), clLime);
  EXPECT_EQ(B.Pixel(16, 16), clAqua);
}

TEST(DenseCanvas, AFarOffBoxStillCoversWhatItReaches) {
  TBitmap B;
  TCanvas& C = Dense(B, 2.0, 10).Canvas();
  C.Pen.Style = psClear;
  C.Brush.Color = clRed;
  C.Rectangle(-1500000000, -1500000000, 1500000000, 1500000000);
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) ASSERT_EQ(B.Pixel(X, Y), clRed) << X << "," << Y;
}

TEST(DenseCanvas, AnEllipseIsDrawnAtFullResolution) {
  TBitmap Small, Large;
  for (TBitmap* B : {&Small, &Large}) {
    TCanvas& C = Dense(*B, B == &Small ? 1.0 : 2.0, 12).Canvas();
    C.Pen.Color = clBlack;
    C.Brush.Color = clYellow;
    C.Ellipse(1, 1, 11, 9);
  }
  EXPECT_FALSE(MadeOfBlocks(Large));
  // Yet it is the same ellipse: nearly every pixel has the colour of its unit at one to one.
  int Agree = 0;
  for (int Y = 0; Y < Large.Height(); ++Y)
    for (int X = 0; X < Large.Width(); ++X) Agree += Large.Pixel(X, Y) == Small.Pixel(X / 2, Y / 2);
  EXPECT_GT(Agree, Large.Width() * Large.Height() * 85 / 100);
}

TEST(DenseCanvas, ALineIsAsThickAsItLooks) {
  TBitmap B;
  TCanvas& C = Dense(B, 2.0, 10).Canvas();
  C.Pen.Color = clBlack;
  C.MoveTo(1, 3);
  C.LineTo(6, 3);
  for (int X = 2; X < 12; ++X) {
    EXPECT_EQ(B.Pixel(X, 6), clBlack) << X;
    EXPECT_EQ(B.Pixel(X, 7), clBlack) << X;
    EXPECT_EQ(B.Pixel(X, 8), clAqua) << X;
  }
  EXPECT_EQ(B.Pixel(12, 6), clAqua) << "the last point is left out";
}

// A black and a white pixel drawn over four pixels' width.
struct ImageCase {
  const char* Name;
  double Scale;
  bool Transparent;
  bool Greys;      // blended pixels between the two
  bool KeyShows;   // the background shows where the key colour (black) was
};

// By its name: the case's bytes hold a pointer and padding, and a test's listed name would change
// from one build to the next.
void PrintTo(const ImageCase& C, std::ostream* Out) { *Out << C.Name; }

class DenseImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DenseImage, IsScaledSmoothlyOnlyWhereTheCanvasIsDense) {
  const ImageCase& P = GetParam();
  TBitmap Image(2, 1);
  Image.SetPixel(0, 0, clBlack);
  Image.SetPixel(1, 0, clWhite);
  Image.SetTransparent(P.Transparent);
  TBitmap B;
  TCanvas& C = Dense(B, P.Scale, 4).Canvas();
  C.StretchDraw(TRect{0, 0, static_cast<int>(4 / P.Scale), 1}, Image);
  std::set<TColor> Seen;
  for (int X = 0; X < 4; ++X) Seen.insert(B.Pixel(X, 0));
  bool Greys = false;
  for (TColor Colour : Seen) Greys |= Colour != clBlack && Colour != clWhite && Colour != clAqua;
  EXPECT_EQ(Greys, P.Greys);
  EXPECT_EQ(Seen.count(clAqua) > 0, P.KeyShows);
  EXPECT_EQ(B.Pixel(3, 0), clWhite);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenseImage,
                         ::testing::Values(ImageCase{"PixelForPixelAtOne", 1.0, false, false, false},
                                           ImageCase{"SmoothOnADenseCanvas", 2.0, false, true, false},
                                           ImageCase{"KeyedStaysNearest", 2.0, true, false, true}),
                         [](const auto& I) { return std::string(I.param.Name); });

TEST(DenseCanvas, ACopyFromABitmapOfAnotherScaleFillsItsWholeBox) {
  TBitmap Source(2, 2);
  Source.Fill(clRed);
  TBitmap B;
  TCanvas& C = Dense(B, 2.0, 4).Canvas();
  C.CopyRect(TRect{1, 1, 3, 3}, Source, TRect{0, 0, 2, 2});
  for (int Y = 0; Y < 8; ++Y)
    for (int X = 0; X < 8; ++X)
      EXPECT_EQ(B.Pixel(X, Y), X >= 2 && X < 6 && Y >= 2 && Y < 6 ? clRed : clAqua) << X << "," << Y;
}

TEST(DenseCanvas, WhatIsReadBackKeepsTheResolution) {
  TBitmap B;
  TCanvas& C = Dense(B, 1.5, 8).Canvas();
  C.SetPixel(2, 2, clRed);
  TBitmap Under;
  C.ReadRect(Under, TRect{2, 2, 6, 6});
  EXPECT_EQ(Under.Scale(), 1.5);
  EXPECT_EQ(Under.Width(), 6);
  EXPECT_EQ(Under.Pixel(0, 0), clRed);
  // Copied back over the same place it gives the same pixels.
  TBitmap Again;
  TCanvas& A = Dense(Again, 1.5, 8).Canvas();
  A.CopyRect(TRect{2, 2, 6, 6}, Under, TRect{0, 0, 4, 4});
  for (int Y = 0; Y < B.Height(); ++Y)
    for (int X = 0; X < B.Width(); ++X) ASSERT_EQ(Again.Pixel(X, Y), B.Pixel(X, Y)) << X << "," << Y;
}

}  // namespace
