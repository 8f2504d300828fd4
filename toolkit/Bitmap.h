// Our own 32-bit bitmap: rows of pixels in memory (blue, green, red, fourth byte), the same on
// every back end, so that drawing can be checked pixel by pixel.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "Graphic.h"
#include "Graphics.h"

namespace tk {

// The first pixel whose centre lies at or past a coordinate given in canvas units, on a bitmap
// of Scale pixels to the unit. Every edge is placed this way, so that boxes that meet in canvas
// units meet in pixels too, without a gap or an overlap.
inline int ToDevice(int Logical, double Scale) {
  if (Scale == 1.0) return Logical;
  // Held to what an int holds: a far-off coordinate stays far off.
  const double Pixel = std::ceil(Logical * Scale - 0.5);
  return Pixel >= 2147483647.0 ? 2147483647 : Pixel <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(Pixel);
}

// The pixels a box given in canvas units covers, the same rule at each edge.
inline TRect ToDevice(const TRect& Box, double Scale) {
  return TRect{ToDevice(Box.Left, Scale), ToDevice(Box.Top, Scale), ToDevice(Box.Right, Scale),
               ToDevice(Box.Bottom, Scale)};
}

class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int AWidth, int AHeight);
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  std::string ClassName() const override { return "TBitmap"; }
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  // In pixels. Keeps the memory when shrinking, so that a bitmap resized at every paint is not
  // remade.
  void SetSize(int AWidth, int AHeight);
  // Pixels to a unit of the canvas that draws on the bitmap: 1 for images and for windows on an
  // ordinary screen, 1.5 or 2 for a window on a dense screen, whose drawing stays in the
  // window's own units and comes out at the screen's full resolution.
  double Scale() const { return FScale; }
  void SetScale(double Value) { FScale = Value > 0 && std::isfinite(Value) ? Value : 1.0; }

  TPixel* ScanLine(int Y) { return FPixels.data() + static_cast<size_t>(Y) * FWidth; }
  const TPixel* ScanLine(int Y) const { return FPixels.data() + static_cast<size_t>(Y) * FWidth; }
  TPixel* Bits() { return FPixels.data(); }
  // Colour of a pixel; clNone outside the bitmap.
  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);
  void Fill(TColor Color);

  TCanvas& Canvas();

  void Draw(TCanvas& Canvas, const TRect& Rect) const override { DrawScaled(Canvas, Rect, Transparent()); }
  // Nearest-pixel scaling where the canvas has a pixel to the unit, so that what is drawn there
  // stays pixel for pixel; on a denser canvas, smooth (bilinear) scaling, or nearest-pixel with
  // SkipKey, where pixels of the bottom-left pixel's colour are left out, as transparent bitmaps
  // are drawn (a blend would fringe them with the key colour).
  void DrawScaled(TCanvas& Canvas, const TRect& Rect, bool SkipKey) const;
  bool LoadFromData(const uint8_t* Data, size_t Size) override;
  std::unique_ptr<TGraphic> Clone() const override;
  // The pixels of another bitmap, size and scale included.
  void Assign(const TBitmap& Other);

 private:
  int FWidth = 0, FHeight = 0;
  double FScale = 1.0;
  std::vector<TPixel> FPixels;
  std::unique_ptr<TCanvas> FCanvas;
};

}  // namespace tk
