#include "Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "WidgetSet.h"

namespace tk {

void TCanvas::SetTarget(TBitmap* ATarget) {
  FTarget = ATarget;
  FOrigin = TPoint{};
  ResetClip();
}

void TCanvas::SetClip(const TRect& TargetRect) {
  TRect Whole{0, 0, FTarget ? FTarget->Width() : 0, FTarget ? FTarget->Height() : 0};
  FClip = TRect{std::max(Whole.Left, TargetRect.Left), std::max(Whole.Top, TargetRect.Top),
                std::min(Whole.Right, TargetRect.Right), std::min(Whole.Bottom, TargetRect.Bottom)};
  if (FClip.Right < FClip.Left) FClip.Right = FClip.Left;
  if (FClip.Bottom < FClip.Top) FClip.Bottom = FClip.Top;
}

void TCanvas::ResetClip() { FClip = TRect{0, 0, FTarget ? FTarget->Width() : 0, FTarget ? FTarget->Height() : 0}; }

// Fills the pixels of the box for which In(x, y) holds with the brush, then draws the outline
// (pixels of the shape with a neighbour outside it) with the pen.
template <typename Inside>
void TCanvas::Shape(int L, int T, int R, int B, Inside In, bool Dashed) {
  if (!FTarget) return;
  if (R < L) std::swap(L, R);
  if (B < T) std::swap(T, B);
  const bool Fill = Brush.Style != bsClear;
  const bool Outline = Pen.Style != psClear;
  const TPixel BrushPixel = ColorToPixel(Brush.Color);
  const TPixel PenPixel = ColorToPixel(Pen.Color);
  const int PenWidth = std::max(1, Pen.Width);
  auto Edge = [&](int X, int Y) {
    for (int D = 1; D <= PenWidth; ++D)
      if (!In(X - D, Y) || !In(X + D, Y) || !In(X, Y - D) || !In(X, Y + D)) return true;
    return false;
  };
  // Only the pixels inside the clip are visited; the shape itself (its edges, the dashes) is
  // still worked out on the whole box.
  const int Y0 = std::max(T, FClip.Top - FOrigin.Y), Y1 = std::min(B, FClip.Bottom - FOrigin.Y);
  const int X0 = std::max(L, FClip.Left - FOrigin.X), X1 = std::min(R, FClip.Right - FOrigin.X);
  for (int Y = Y0; Y < Y1; ++Y) {
    for (int X = X0; X < X1; ++X) {
      if (!In(X, Y)) continue;
      if (Outline && Edge(X, Y)) {
        if (Dashed) {
          // 18 pixels on, 6 off, counted along the box's edge clockwise from its top-left.
          int W = R - L, H = B - T, Pos;
          if (Y == T) Pos = X - L;
          else if (X == R - 1) Pos = W + (Y - T);
          else if (Y == B - 1) Pos = W + H + (R - 1 - X);
          else Pos = 2 * W + H + (B - 1 - Y);
          if (Pos % 24 >= 18) {
            if (Fill) PutTargetPixel(X + FOrigin.X, Y + FOrigin.Y, BrushPixel);
            continue;
          }
        }
        PutTargetPixel(X + FOrigin.X, Y + FOrigin.Y, PenPixel);
      } else if (Fill) {
        PutTargetPixel(X + FOrigin.X, Y + FOrigin.Y, BrushPixel);
      }
    }
  }
}

void TCanvas::Rectangle(int L, int T, int R, int B) {
  if (R < L) std::swap(L, R);
  if (B < T) std::swap(T, B);
  Shape(L, T, R, B, [=](int X, int Y) { return X >= L && X < R && Y >= T && Y < B; }, Pen.Style == psDash);
}

void TCanvas::RoundRect(int L, int T, int R, int B, int EllipseWidth, int EllipseHeight) {
  if (R < L) std::swap(L, R);
  if (B < T) std::swap(T, B);
  const double Rx = std::min(std::abs(EllipseWidth), R - L) / 2.0;
  const double Ry = std::min(std::abs(EllipseHeight), B - T) / 2.0;
  auto In = [=](int X, int Y) {
    if (X < L || X >= R || Y < T || Y >= B) return false;
    if (Rx <= 0 || Ry <= 0) return true;
    const double Px = X + 0.5, Py = Y + 0.5;
    double Cx, Cy;
    if (Px < L + Rx) Cx = L + Rx;
    else if (Px > R - Rx) Cx = R - Rx;
    else return true;
    if (Py < T + Ry) Cy = T + Ry;
    else if (Py > B - Ry) Cy = B - Ry;
    else return true;
    const double Dx = (Px - Cx) / Rx, Dy = (Py - Cy) / Ry;
    return Dx * Dx + Dy * Dy <= 1.0;
  };
  Shape(L, T, R, B, In, false);
}

void TCanvas::Ellipse(int L, int T, int R, int B) {
  if (R < L) std::swap(L, R);
  if (B < T) std::swap(T, B);
  const double Cx = (L + R) / 2.0, Cy = (T + B) / 2.0, Rx = (R - L) / 2.0, Ry = (B - T) / 2.0;
  auto In = [=](int X, int Y) {
    if (X < L || X >= R || Y < T || Y >= B || Rx <= 0 || Ry <= 0) return false;
    const double Dx = (X + 0.5 - Cx) / Rx, Dy = (Y + 0.5 - Cy) / Ry;
    return Dx * Dx + Dy * Dy <= 1.0;
  };
  Shape(L, T, R, B, In, false);
}

void TCanvas::FillRect(const TRect& Box) {
  if (!FTarget || Brush.Style == bsClear) return;
  const TPixel P = ColorToPixel(Brush.Color);
  const int Y0 = std::max(Box.Top + FOrigin.Y, FClip.Top), Y1 = std::min(Box.Bottom + FOrigin.Y, FClip.Bottom);
  const int X0 = std::max(Box.Left + FOrigin.X, FClip.Left), X1 = std::min(Box.Right + FOrigin.X, FClip.Right);
  if (X1 <= X0) return;
  for (int Y = Y0; Y < Y1; ++Y) std::fill(FTarget->ScanLine(Y) + X0, FTarget->ScanLine(Y) + X1, P);
}

void TCanvas::LineTo(int X, int Y) {
  if (FTarget && Pen.Style != psClear) {
    const TPixel P = ColorToPixel(Pen.Color);
    int X0 = FPen.X, Y0 = FPen.Y;
    const int Dx = std::abs(X - X0), Dy = -std::abs(Y - Y0);
    const int Sx = X0 < X ? 1 : -1, Sy = Y0 < Y ? 1 : -1;
    int Err = Dx + Dy;
    while (X0 != X || Y0 != Y) {
      PutTargetPixel(X0 + FOrigin.X, Y0 + FOrigin.Y, P);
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
  FPen = TPoint{X, Y};
}

TColor TCanvas::Pixel(int X, int Y) const {
  if (!FTarget) return clNone;
  return FTarget->Pixel(X + FOrigin.X, Y + FOrigin.Y);
}

void TCanvas::SetPixel(int X, int Y, TColor Color) {
  if (FTarget) PutTargetPixel(X + FOrigin.X, Y + FOrigin.Y, ColorToPixel(Color));
}

void TCanvas::Draw(int X, int Y, const TGraphic& Graphic) {
  StretchDraw(Bounds(X, Y, Graphic.Width(), Graphic.Height()), Graphic);
}

void TCanvas::StretchDraw(const TRect& Box, const TGraphic& Graphic) {
  if (FTarget && !Graphic.Empty()) Graphic.Draw(*this, Box);
}

void TCanvas::CopyRect(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) {
  if (!FTarget) return;
  const int W = std::min(Dest.Width(), SourceRect.Width()), H = std::min(Dest.Height(), SourceRect.Height());
  // Whole rows at a time, cut to the clip and to the source.
  for (int Y = 0; Y < H; ++Y) {
    const int Sy = SourceRect.Top + Y, Ty = Dest.Top + Y + FOrigin.Y;
    if (Sy < 0 || Sy >= Source.Height() || Ty < FClip.Top || Ty >= FClip.Bottom) continue;
    int X0 = 0, X1 = W;
    X0 = std::max({X0, -SourceRect.Left, FClip.Left - (Dest.Left + FOrigin.X)});
    X1 = std::min({X1, Source.Width() - SourceRect.Left, FClip.Right - (Dest.Left + FOrigin.X)});
    if (X1 <= X0) continue;
    std::memcpy(FTarget->ScanLine(Ty) + Dest.Left + FOrigin.X + X0, Source.ScanLine(Sy) + SourceRect.Left + X0,
                static_cast<size_t>(X1 - X0) * sizeof(TPixel));
  }
}

void TCanvas::ReadRect(TBitmap& Into, const TRect& Area) const {
  Into.SetSize(Area.Width(), Area.Height());
  if (!FTarget) return;
  for (int Y = 0; Y < Area.Height(); ++Y) {
    const int Sy = Area.Top + Y + FOrigin.Y;
    if (Sy < 0 || Sy >= FTarget->Height()) continue;
    const TPixel* Row = FTarget->ScanLine(Sy);
    TPixel* Out = Into.ScanLine(Y);
    for (int X = 0; X < Area.Width(); ++X) {
      const int Sx = Area.Left + X + FOrigin.X;
      if (Sx >= 0 && Sx < FTarget->Width()) Out[X] = Row[Sx];
    }
  }
}

void TCanvas::TextOut(int X, int Y, const std::string& Text) {
  if (FTarget && HasWidgetSet())
    WidgetSet().DrawText(*FTarget, FClip, X + FOrigin.X, Y + FOrigin.Y, Text, Font);
}

TSize TCanvas::TextExtent(const std::string& Text) const {
  return HasWidgetSet() ? WidgetSet().TextExtent(Text, Font) : TSize{};
}

}  // namespace tk
