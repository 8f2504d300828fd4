// Raster drawing on one of our bitmaps. A box includes its left and top edge and excludes its
// right and bottom edge; an outline lies inside its box. Text goes through the back end.
#pragma once

#include <string>

#include "Bitmap.h"
#include "Font.h"
#include "Graphics.h"

namespace tk {

class TCanvas {
 public:
  explicit TCanvas(TBitmap* ATarget = nullptr) : FTarget(ATarget) { ResetClip(); }

  TBitmap* Target() const { return FTarget; }
  void SetTarget(TBitmap* ATarget);

  TPen Pen;
  TBrush Brush;
  TFont Font;

  // Where canvas (0, 0) lies in the bitmap, and the part of the bitmap that may be drawn on.
  // A windowless control paints through its parent's canvas with both moved to it.
  TPoint Origin() const { return FOrigin; }
  void SetOrigin(TPoint P) { FOrigin = P; }
  TRect Clip() const { return FClip; }
  void SetClip(const TRect& TargetRect);
  void ResetClip();

  void Rectangle(int L, int T, int R, int B);
  void Rectangle(const TRect& Box) { Rectangle(Box.Left, Box.Top, Box.Right, Box.Bottom); }
  void RoundRect(int L, int T, int R, int B, int EllipseWidth, int EllipseHeight);
  void Ellipse(int L, int T, int R, int B);
  // The brush alone, no outline.
  void FillRect(const TRect& Box);
  // Lines with the pen, including the first point and excluding the last.
  void MoveTo(int X, int Y) { FPen = TPoint{X, Y}; }
  void LineTo(int X, int Y);

  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);

  void Draw(int X, int Y, const TGraphic& Graphic);
  void StretchDraw(const TRect& Box, const TGraphic& Graphic);
  // A plain block copy from a bitmap.
  void CopyRect(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect);

  // Copies an area of this canvas into a bitmap of the area's size (what is drawn beneath a
  // windowless control, read through its parent's canvas).
  void ReadRect(TBitmap& Into, const TRect& Area) const;

  void TextOut(int X, int Y, const std::string& Text);
  TSize TextExtent(const std::string& Text) const;

  // Writes one pixel given in bitmap coordinates, if it is inside the clip.
  void PutTargetPixel(int X, int Y, TPixel P) {
    if (X >= FClip.Left && X < FClip.Right && Y >= FClip.Top && Y < FClip.Bottom) FTarget->ScanLine(Y)[X] = P;
  }

 private:
  template <typename Inside>
  void Shape(int L, int T, int R, int B, Inside In, bool Dashed);
  TBitmap* FTarget;
  TPoint FOrigin;
  TRect FClip;
  TPoint FPen;
};

}  // namespace tk
