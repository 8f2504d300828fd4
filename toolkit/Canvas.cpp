/*
 * Turns drawing calls in canvas units into pixels of the target bitmap. Coordinates go through
 * DeviceX, DeviceY or DeviceRect, which add the origin, apply the scale and then add the surface
 * offset. From there Shape paints outlined figures from an inside test, FillDevice paints plain
 * boxes, and StretchPixels and CopyRect bring in other bitmaps. The pixel writes made here are cut
 * to FClip, which SetClip and ResetClip keep within the bitmap, so the clip has to be set anew
 * whenever the bitmap changes size.
 */
#include "Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WidgetSet.h"

namespace tk {

namespace {

// Lengths in canvas units (pen widths, dashes, corner sizes) as whole pixels, at least one.
int DeviceLength(double Units, double Scale) { return std::max(1, static_cast<int>(std::lround(Units * Scale))); }

// Where each destination column (or row) samples the source: the pixel left of its centre and
// the weight, out of 256, of the pixel after it.
struct TSample {
  int Index;
  int Next;
  int Weight;
};

// Maps the centre of a destination pixel back to the source. With 2 source pixels over 4,
// destination 1 lands at 1.5 * 2 / 4 - 0.5 = 0.25, which gives index 0 and weight 64. Destination
// 0 lands at -0.25 and is held to 0, so the borders repeat the outermost pixel instead of reading
// beyond it.
TSample SampleAt(int Dest, int SourceStart, int SourceCount, int DestCount) {
  double At = (Dest + 0.5) * SourceCount / DestCount - 0.5;
  At = std::clamp(At, 0.0, static_cast<double>(SourceCount - 1));
  const int Index = static_cast<int>(At);
  return TSample{SourceStart + Index, SourceStart + std::min(Index + 1, SourceCount - 1),
                 static_cast<int>(std::lround((At - Index) * 256))};
}

// Blends each colour byte by itself and sets the fourth byte to 0xFF whatever the inputs held.
// Adding 128 rounds to nearest: 0 and 255 at weight 64 give (16320 + 128) >> 8 = 64. A weight of
// 256, which rounding in SampleAt can produce, yields exactly B.
TPixel Mix(TPixel A, TPixel B, int Weight) {
  TPixel Out = 0xFF000000u;
  for (int Shift = 0; Shift < 24; Shift += 8) {
    const int Ca = static_cast<int>((A >> Shift) & 0xFF), Cb = static_cast<int>((B >> Shift) & 0xFF);
    Out |= static_cast<TPixel>((Ca * (256 - Weight) + Cb * Weight + 128) >> 8) << Shift;
  }
  return Out;
}

}  // namespace

// Origin, surface offset and clip belong to the old target and are dropped, so a caller that moved
// them sets them again afterwards. Pen, brush, font and pen position stay.
void TCanvas::SetTarget(TBitmap* ATarget) {
  FTarget = ATarget;
  FOrigin = TPoint{};
  FSurfaceAt = TPoint{};
  ResetClip();
}

void TCanvas::SetClip(const TRect& TargetRect) {
  TRect Whole{0, 0, FTarget ? FTarget->Width() : 0, FTarget ? FTarget->Height() : 0};
  FClip = TRect{std::max(Whole.Left, TargetRect.Left), std::max(Whole.Top, TargetRect.Top),
                std::min(Whole.Right, TargetRect.Right), std::min(Whole.Bottom, TargetRect.Bottom)};
  // A box wholly outside the bitmap comes out inverted: 120 to 150 on a width of 100 gives left
  // 120, right 100. It is made empty, so that no width is negative.
  if (FClip.Right < FClip.Left) FClip.Right = FClip.Left;
  if (FClip.Bottom < FClip.Top) FClip.Bottom = FClip.Top;
}

void TCanvas::ResetClip() { FClip = TRect{0, 0, FTarget ? FTarget->Width() : 0, FTarget ? FTarget->Height() : 0}; }

double TCanvas::Scale() const { return FTarget ? FTarget->Scale() : 1.0; }

void TCanvas::FillDevice(const TRect& Pixels, TPixel P) {
  if (!FTarget) return;
  const int Y0 = std::max(Pixels.Top, FClip.Top), Y1 = std::min(Pixels.Bottom, FClip.Bottom);
  const int X0 = std::max(Pixels.Left, FClip.Left), X1 = std::min(Pixels.Right, FClip.Right);
  // An empty range of rows ends the loop by itself, but std::fill with its end before its start
  // would run out of the row.
  if (X1 <= X0) return;
  for (int Y = Y0; Y < Y1; ++Y) std::fill(FTarget->ScanLine(Y) + X0, FTarget->ScanLine(Y) + X1, P);
}

// Fills the pixels of the box (bitmap pixels) for which In(x, y) holds with the brush, then
// draws the outline (pixels of the shape with a neighbour outside it) with the pen. The shape is
// worked out on the bitmap's pixels, so that on a dense bitmap it is as smooth as the pixels
// allow.
template <typename Inside>
void TCanvas::Shape(const TRect& Box, Inside In, bool Dashed) {
  if (!FTarget) return;
  const int L = Box.Left, T = Box.Top, R = Box.Right, B = Box.Bottom;
  const bool Fill = Brush.Style != bsClear;
  const bool Outline = Pen.Style != psClear;
  const TPixel BrushPixel = ColorToPixel(Brush.Color);
  const TPixel PenPixel = ColorToPixel(Pen.Color);
  const double S = Scale();
  const int PenWidth = DeviceLength(std::max(1, Pen.Width), S);
  // 18 units on, 6 off.
  const int DashOn = DeviceLength(18, S), DashPeriod = DeviceLength(24, S);
  // A pixel is on the outline when a step of up to PenWidth pixels left, right, up or down leaves
  // the shape. For a box starting at x = 10 and a pen of 2, columns 10 and 11 qualify and 12 does
  // not, so the outline grows inwards.
  auto Edge = [&](int X, int Y) {
    for (int D = 1; D <= PenWidth; ++D)
      if (!In(X - D, Y) || !In(X + D, Y) || !In(X, Y - D) || !In(X, Y + D)) return true;
    return false;
  };
  // Only the pixels inside the clip are visited; the shape itself (its edges, the dashes) is
  // still worked out on the whole box.
  const int Y0 = std::max(T, FClip.Top), Y1 = std::min(B, FClip.Bottom);
  const int X0 = std::max(L, FClip.Left), X1 = std::min(R, FClip.Right);
  for (int Y = Y0; Y < Y1; ++Y) {
    for (int X = X0; X < X1; ++X) {
      if (!In(X, Y)) continue;
      if (Outline && Edge(X, Y)) {
        if (Dashed) {
          // Counted along the box's edge clockwise from its top-left.
          int W = R - L, H = B - T, Pos;
          if (Y == T) Pos = X - L;
          else if (X == R - 1) Pos = W + (Y - T);
          else if (Y == B - 1) Pos = W + H + (R - 1 - X);
          else Pos = 2 * W + H + (B - 1 - Y);
          // At scale 1 a pixel 20 along the top edge is in a gap, as 20 % 24 is not below 18. Gaps
          // show the brush, or what was there before when the brush is clear.
          if (Pos % DashPeriod >= DashOn) {
            if (Fill) PutTargetPixel(X, Y, BrushPixel);
            continue;
          }
        }
        PutTargetPixel(X, Y, PenPixel);
      } else if (Fill) {
        PutTargetPixel(X, Y, BrushPixel);
      }
    }
  }
}

void TCanvas::Rectangle(int L, int T, int R, int B) {
  // Corners may come in either order; they are sorted first because the inside test needs left
  // below right and top below bottom.
  if (R < L) std::swap(L, R);
  if (B < T) std::swap(T, B);
  const TRect D = DeviceRect(TRect{L, T, R, B});
  Shape(D, [D](int X, int Y) { return X >= D.Left && X < D.Right && Y >= D.Top && Y < D.Bottom; },
        Pen.Style == psDash);
}

void TCanvas::RoundRect(int L, int T, int R, int B, int EllipseWidth, int EllipseHeight) {
  if (R < L) std::swap(L, R);
  if (B < T) std::swap(T, B);
  const TRect D = DeviceRect(TRect{L, T, R, B});
  const double S = Scale();
  // The ellipse sizes are full diameters, so they are halved to radii after being held to the box:
  // a width of 20 on a box 12 pixels wide gives a radius of 6.
  const double Rx = std::min(std::abs(EllipseWidth) * S, static_cast<double>(D.Width())) / 2.0;
  const double Ry = std::min(std::abs(EllipseHeight) * S, static_cast<double>(D.Height())) / 2.0;
  auto In = [=](int X, int Y) {
    if (X < D.Left || X >= D.Right || Y < D.Top || Y >= D.Bottom) return false;
    // No radius means square corners, and the division further down would be by zero.
    if (Rx <= 0 || Ry <= 0) return true;
    const double Px = X + 0.5, Py = Y + 0.5;
    double Cx, Cy;
    // Only a pixel within a radius of both a side and a top or bottom edge lies in a corner and is
    // measured against that corner's ellipse; the others are inside at once.
    if (Px < D.Left + Rx) Cx = D.Left + Rx;
    else if (Px > D.Right - Rx) Cx = D.Right - Rx;
    else return true;
    if (Py < D.Top + Ry) Cy = D.Top + Ry;
    else if (Py > D.Bottom - Ry) Cy = D.Bottom - Ry;
    else return true;
    const double Dx = (Px - Cx) / Rx, Dy = (Py - Cy) / Ry;
    return Dx * Dx + Dy * Dy <= 1.0;
  };
  Shape(D, In, false);
}

void TCanvas::Ellipse(int L, int T, int R, int B) {
  if (R < L) std::swap(L, R);
  if (B < T) std::swap(T, B);
  const TRect D = DeviceRect(TRect{L, T, R, B});
  const double Cx = (D.Left + D.Right) / 2.0, Cy = (D.Top + D.Bottom) / 2.0;
  const double Rx = D.Width() / 2.0, Ry = D.Height() / 2.0;
  auto In = [=](int X, int Y) {
    if (X < D.Left || X >= D.Right || Y < D.Top || Y >= D.Bottom || Rx <= 0 || Ry <= 0) return false;
    // Measured from pixel centres. In a 4 by 4 box at 0, pixel (0, 0) gives 0.5625 + 0.5625 =
    // 1.125 and is outside, while (1, 0) gives 0.0625 + 0.5625 = 0.625 and is inside.
    const double Dx = (X + 0.5 - Cx) / Rx, Dy = (Y + 0.5 - Cy) / Ry;
    return Dx * Dx + Dy * Dy <= 1.0;
  };
  Shape(D, In, false);
}

void TCanvas::FillRect(const TRect& Box) {
  if (Brush.Style != bsClear) FillDevice(DeviceRect(Box), ColorToPixel(Brush.Color));
}

// Steps from unit to unit; each unit the line passes covers the pixels it falls on, so that a
// line on a dense bitmap is as thick as it looks on an ordinary one.
void TCanvas::LineTo(int X, int Y) {
  if (FTarget && Pen.Style != psClear) {
    const TPixel P = ColorToPixel(Pen.Color);
    int X0 = FPen.X, Y0 = FPen.Y;
    const int Dx = std::abs(X - X0), Dy = -std::abs(Y - Y0);
    const int Sx = X0 < X ? 1 : -1, Sy = Y0 < Y ? 1 : -1;
    // Bresenham's line: Err tracks the drift from the true line and decides which axis steps next.
    // From (0, 0) to (3, 1) it starts at 3 - 1 = 2 and paints (0, 0), (1, 0) and (2, 1), leaving
    // out the end point.
    int Err = Dx + Dy;
    while (X0 != X || Y0 != Y) {
      if (Scale() == 1.0) PutTargetPixel(DeviceX(X0), DeviceY(Y0), P);
      else FillDevice(DeviceRect(TRect{X0, Y0, X0 + 1, Y0 + 1}), P);
      const int E2 = 2 * Err;
      if (E2 >= Dy) {
        Err += Dy;
        X0 += Sx;
      }
      if (E2 <= Dx) {
        Err += Dx;
        Y0 += Sy;
      }
    }
  }
  // Moved even when nothing was drawn, so that the next LineTo starts in the right place.
  FPen = TPoint{X, Y};
}

TColor TCanvas::Pixel(int X, int Y) const {
  if (!FTarget) return clNone;
  return FTarget->Pixel(DeviceX(X), DeviceY(Y));
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
  // One unit can cover several pixels, and not equally many: at scale 1.5 with no offsets, unit 0
  // covers column 0 and unit 1 covers columns 1 and 2.
  FillDevice(DeviceRect(TRect{X, Y, X + 1, Y + 1}), ColorToPixel(Color));
}

void TCanvas::Draw(int X, int Y, const TGraphic& Graphic) {
  StretchDraw(Bounds(X, Y, Graphic.Width(), Graphic.Height()), Graphic);
}

void TCanvas::StretchDraw(const TRect& Box, const TGraphic& Graphic) {
  // The graphic chooses how to draw itself; a TBitmap comes back to this canvas through DrawScaled
  // and StretchPixels.
  if (FTarget && !Graphic.Empty()) Graphic.Draw(*this, Box);
}

void TCanvas::StretchPixels(const TRect& Dest, const TBitmap& Source, const TRect& SourcePixels, bool Smooth,
                            bool SkipKey, TPixel Key) {
  const TRect Part = Intersection(SourcePixels, TRect{0, 0, Source.Width(), Source.Height()});
  const int W = Dest.Width(), H = Dest.Height();
  if (!FTarget || W <= 0 || H <= 0 || Part.Empty()) return;
  // Only the rows and columns that land inside the clip.
  const int Y0 = std::max(0, FClip.Top - Dest.Top), Y1 = std::min(H, FClip.Bottom - Dest.Top);
  // Counted from the edge of Dest, not of the clip, so that a partial repaint samples the same
  // source pixels as a full one.
  const int X0 = std::max(0, FClip.Left - Dest.Left), X1 = std::min(W, FClip.Right - Dest.Left);
  if (X1 <= X0 || Y1 <= Y0) return;
  const int SW = Part.Width(), SH = Part.Height();
  if (!Smooth || SkipKey) {
    for (int Y = Y0; Y < Y1; ++Y) {
      // Rounds down, so 2 source rows over 5 give 0, 0, 0, 1, 1 and the last row stays in range.
      // The product is 64-bit because it can exceed an int.
      const TPixel* Row = Source.ScanLine(Part.Top + static_cast<int>(static_cast<int64_t>(Y) * SH / H));
      TPixel* Out = FTarget->ScanLine(Dest.Top + Y) + Dest.Left;
      for (int X = X0; X < X1; ++X) {
        const TPixel P = Row[Part.Left + static_cast<int64_t>(X) * SW / W];
        // The fourth byte is left out of the comparison, so Key must have its own at zero to
        // match.
        if (SkipKey && (P & 0xFFFFFF) == Key) continue;
        Out[X] = P;
      }
    }
    return;
  }
  // The column samples are the same for every row, so they are worked out once.
  std::vector<TSample> Columns;
  Columns.reserve(static_cast<size_t>(X1 - X0));
  for (int X = X0; X < X1; ++X) Columns.push_back(SampleAt(X, Part.Left, SW, W));
  for (int Y = Y0; Y < Y1; ++Y) {
    const TSample Row = SampleAt(Y, Part.Top, SH, H);
    const TPixel* Upper = Source.ScanLine(Row.Index);
    const TPixel* Lower = Source.ScanLine(Row.Next);
    TPixel* Out = FTarget->ScanLine(Dest.Top + Y) + Dest.Left;
    for (int X = X0; X < X1; ++X) {
      const TSample& C = Columns[static_cast<size_t>(X - X0)];
      // Blends along the upper and the lower source row first, then between the two results.
      Out[X] = Mix(Mix(Upper[C.Index], Upper[C.Next], C.Weight), Mix(Lower[C.Index], Lower[C.Next], C.Weight),
                   Row.Weight);
    }
  }
}

void TCanvas::CopyRect(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) {
  if (!FTarget) return;
  const TRect D = DeviceRect(Dest);
  const TRect From = ToDevice(SourceRect, Source.Scale());
  // Between different scales the pixels have to be resampled. At equal scales nothing is
  // stretched: the smaller of the two sizes is copied.
  if (Source.Scale() != Scale()) {
    StretchPixels(D, Source, From, true);
    return;
  }
  const int W = std::min(D.Width(), From.Width()), H = std::min(D.Height(), From.Height());
  // Whole rows at a time, cut to the clip and to the source.
  for (int Y = 0; Y < H; ++Y) {
    const int Sy = From.Top + Y, Ty = D.Top + Y;
    if (Sy < 0 || Sy >= Source.Height() || Ty < FClip.Top || Ty >= FClip.Bottom) continue;
    int X0 = 0, X1 = W;
    // Columns before the source's left edge or the clip's are skipped: with From.Left at -3, the
    // first three columns of the destination stay as they were.
    X0 = std::max({X0, -From.Left, FClip.Left - D.Left});
    X1 = std::min({X1, Source.Width() - From.Left, FClip.Right - D.Left});
    if (X1 <= X0) continue;
    std::memcpy(FTarget->ScanLine(Ty) + D.Left + X0, Source.ScanLine(Sy) + From.Left + X0,
                static_cast<size_t>(X1 - X0) * sizeof(TPixel));
  }
}

void TCanvas::ReadRect(TBitmap& Into, const TRect& Area) const {
  const TRect D = DeviceRect(Area);
  // Set before the size, so that the change SetSize reports already finds the right scale.
  Into.SetScale(Scale());
  Into.SetSize(D.Width(), D.Height());
  if (!FTarget) return;
  for (int Y = 0; Y < D.Height(); ++Y) {
    const int Sy = D.Top + Y;
    // Bounded by the bitmap and not by the clip, so pixels that may not be drawn on can still be
    // read.
    if (Sy < 0 || Sy >= FTarget->Height()) continue;
    const TPixel* Row = FTarget->ScanLine(Sy);
    TPixel* Out = Into.ScanLine(Y);
    for (int X = 0; X < D.Width(); ++X) {
      const int Sx = D.Left + X;
      if (Sx >= 0 && Sx < FTarget->Width()) Out[X] = Row[Sx];
    }
  }
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
  // The back end writes to the bitmap directly, so the clip and the position go along in bitmap
  // pixels.
  if (FTarget && HasWidgetSet()) WidgetSet().DrawText(*FTarget, FClip, DeviceX(X), DeviceY(Y), Text, Font);
}

TSize TCanvas::TextExtent(const std::string& Text) const {
  return HasWidgetSet() ? WidgetSet().TextExtent(Text, Font) : TSize{};
}

}  // namespace tk
