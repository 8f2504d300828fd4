// Our own 32-bit bitmap: rows of pixels in memory (blue, green, red, fourth byte), the same on
// every back end, so that drawing can be checked pixel by pixel.
#pragma once

#include <memory>
#include <vector>

#include "Graphic.h"
#include "Graphics.h"

namespace tk {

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
  // Keeps the memory when shrinking, so that a bitmap resized at every paint is not remade.
  void SetSize(int AWidth, int AHeight);

  TPixel* ScanLine(int Y) { return FPixels.data() + static_cast<size_t>(Y) * FWidth; }
  const TPixel* ScanLine(int Y) const { return FPixels.data() + static_cast<size_t>(Y) * FWidth; }
  TPixel* Bits() { return FPixels.data(); }
  // Colour of a pixel; clNone outside the bitmap.
  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);
  void Fill(TColor Color);

  TCanvas& Canvas();

  void Draw(TCanvas& Canvas, const TRect& Rect) const override { DrawScaled(Canvas, Rect, Transparent()); }
  // Nearest-pixel scaling; with SkipKey, pixels of the bottom-left pixel's colour are left out,
  // as transparent bitmaps are drawn.
  void DrawScaled(TCanvas& Canvas, const TRect& Rect, bool SkipKey) const;
  bool LoadFromData(const uint8_t* Data, size_t Size) override;
  std::unique_ptr<TGraphic> Clone() const override;
  // The pixels of another bitmap, size included.
  void Assign(const TBitmap& Other);
  // Tells the bitmap's owner that its pixels changed.
  void Modified() { Changed(); }

 private:
  int FWidth = 0, FHeight = 0;
  std::vector<TPixel> FPixels;
  std::unique_ptr<TCanvas> FCanvas;
};

}  // namespace tk
