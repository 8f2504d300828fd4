/*
 * Keeps an image as one block of pixels, row after row, to be resized, read, written, copied and
 * drawn on a canvas. Resizing, loading and assigning call Changed(), as do real changes of the
 * transparent flag or the palette, while SetPixel and Fill write without it. The bitmap's own
 * canvas is made on first use and given the bitmap again as its target after a resize or an
 * assignment.
 */
#include "Bitmap.h"

#include "Canvas.h"
#include "Prefault.h"
#include "WidgetSet.h"

namespace tk {

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }

// Defined here because the unique_ptr to the canvas can only delete a complete TCanvas.
TBitmap::~TBitmap() = default;

void TBitmap::SetSize(int AWidth, int AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  // An unchanged size keeps the pixels; any other size, even a smaller one, turns them all white.
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  const size_t Count = static_cast<size_t>(FWidth) * FHeight;
  // Every pixel is written at once: new memory is made present in one go. Emptied first, so that
  // a buffer that has to grow is not copied on the way.
  FPixels.clear();
  FPixels.reserve(Count);
  PrefaultForWriting(FPixels.data(), Count * sizeof(TPixel));
  FPixels.assign(Count, ColorToPixel(clWhite));
  if (FCanvas) FCanvas->SetTarget(this);
  Changed();
}

TColor TBitmap::Pixel(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return clNone;
  return PixelToColor(ScanLine(Y)[X] & 0xFFFFFF);
}

void TBitmap::SetPixel(int X, int Y, TColor Color) {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return;
  ScanLine(Y)[X] = ColorToPixel(Color);
}

void TBitmap::Fill(TColor Color) { std::fill(FPixels.begin(), FPixels.end(), ColorToPixel(Color)); }

TCanvas& TBitmap::Canvas() {
  if (!FCanvas) FCanvas = std::make_unique<TCanvas>(this);
  return *FCanvas;
}

void TBitmap::DrawScaled(TCanvas& Canvas, const TRect& Rect, bool SkipKey) const {
  if (Empty()) return;
  const TPixel Key = ScanLine(FHeight - 1)[0] & 0xFFFFFF;
  const TRect Pixels = Canvas.DeviceRect(Rect);
  // With no offsets, a 16 by 16 image in a 16-unit box on a canvas of scale 1.5 covers 24 by 24
  // pixels and is smoothed; one that fits its pixels exactly is copied unblended.
  const bool Smooth = Canvas.Scale() != 1.0 && (Pixels.Width() != FWidth || Pixels.Height() != FHeight);
  Canvas.StretchPixels(Pixels, *this, TRect{0, 0, FWidth, FHeight}, Smooth, SkipKey, Key);
}

bool TBitmap::LoadFromData(const uint8_t* Data, size_t Size) {
  bool Ok = HasWidgetSet() && WidgetSet().DecodeImage(Data, Size, *this);
  // A failed decode, or having no back end, empties the bitmap, so the earlier image is gone.
  if (!Ok) SetSize(0, 0);
  Changed();
  return Ok;
}

std::unique_ptr<TGraphic> TBitmap::Clone() const {
  auto Copy = std::make_unique<TBitmap>();
  Copy->Assign(*this);
  CopyStateTo(*Copy);
  return Copy;
}

void TBitmap::Assign(const TBitmap& Other) {
  FWidth = Other.FWidth;
  FHeight = Other.FHeight;
  FScale = Other.FScale;
  FPixels = Other.FPixels;
  if (FCanvas) FCanvas->SetTarget(this);
  Changed();
}

void TGraphic::SetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Changed();
}

void TGraphic::SetPalette(uintptr_t Value) {
  if (Value == FPalette) return;
  FPalette = Value;
  FPaletteModified = true;
  Changed();
}

}  // namespace tk
