// Raster drawing on one of our bitmaps. A box includes its left and top edge and excludes its
// right and bottom edge; an outline lies inside its box. Text goes through the back end.
// Coordinates are in canvas units; on a bitmap with more than one pixel to the unit (a window
// on a dense screen), every box is placed on the pixels its edges fall on and shapes, lines and
// text are drawn there at full resolution, not drawn at one pixel to the unit and enlarged.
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

  // Where canvas (0, 0) lies on the surface drawn on (a window's client area, in its units),
  // the bitmap pixel at which the surface's own (0, 0) lies (a piece of a window is painted
  // into a bitmap that starts part-way in), and the part of the bitmap, in its pixels, that may
  // be drawn on. A windowless control paints through its parent's canvas with the origin and
  // the clip moved to it.
  void SetOrigin(TPoint P) { FOrigin = P; }
  TPoint SurfaceAt() const { return FSurfaceAt; }
  void SetSurfaceAt(TPoint P) { FSurfaceAt = P; }
  TRect Clip() const { return FClip; }
  void SetClip(const TRect& TargetRect);
  void ResetClip();

  // Bitmap pixels to a canvas unit.
  double Scale() const;
  // The bitmap pixel on which a canvas coordinate falls, and the pixels a box covers.
  int DeviceX(int X) const { return ToDevice(X + FOrigin.X, Scale()) + FSurfaceAt.X; }
  int DeviceY(int Y) const { return ToDevice(Y + FOrigin.Y, Scale()) + FSurfaceAt.Y; }
  TRect DeviceRect(const TRect& Box) const {
    return TRect{DeviceX(Box.Left), DeviceY(Box.Top), DeviceX(Box.Right), DeviceY(Box.Bottom)};
  }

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
  // A plain block copy from a bitmap, SourceRect in the source's units; a source of another
  // scale than this canvas's is scaled smoothly.
  void CopyRect(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect);

  // Part of a bitmap (in its pixels) drawn over bitmap pixels of this canvas, scaled to them
  // nearest-pixel or smoothly; with SkipKey, source pixels of the key colour are left out.
  void StretchPixels(const TRect& Dest, const TBitmap& Source, const TRect& SourcePixels, bool Smooth,
                     bool SkipKey = false, TPixel Key = 0);

  // Copies an area of this canvas into a bitmap of the area's size and of this canvas's scale
  // (what is drawn beneath a windowless control, read through its parent's canvas).
  void ReadRect(TBitmap& Into, const TRect& Area) const;

  void TextOut(int X, int Y, const std::string& Text);
  TSize TextExtent(const std::string& Text) const;

  // Writes one pixel given in bitmap coordinates, if it is inside the clip.
  void PutTargetPixel(int X, int Y, TPixel P) {
    if (X >= FClip.Left && X < FClip.Right && Y >= FClip.Top && Y < FClip.Bottom) FTarget->ScanLine(Y)[X] = P;
  }

 private:
  template <typename Inside>
  void Shape(const TRect& Box, Inside In, bool Dashed);
  // Fills bitmap pixels, cut to the clip.
  void FillDevice(const TRect& Pixels, TPixel P);
  TBitmap* FTarget;
  TPoint FOrigin;
  TPoint FSurfaceAt;
  TRect FClip;
  TPoint FPen;
};

}  // namespace tk
