// Pens, brushes and colour helpers of the raster drawing layer.
#pragma once

#include <cstdint>

#include "Types.h"

namespace tk {

enum class TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
using enum TPenStyle;
enum class TBrushStyle : uint8_t { bsSolid, bsClear };
using enum TBrushStyle;

struct TPen {
  TColor Color = clBlack;
  TPenStyle Style = psSolid;
  int Width = 1;
  bool operator==(const TPen&) const = default;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
  bool operator==(const TBrush&) const = default;
};

// A pixel of our bitmaps: bytes blue, green, red and a fourth byte, read as one 32-bit word.
// The fourth byte is written as 0xFF, which lets the back ends show the rows as they are.
using TPixel = uint32_t;

// The plain colour a TColor stands for, with system colours looked up.
TColor ColorToRGB(TColor Color);
inline TPixel ColorToPixel(TColor Color) {
  TColor C = ColorToRGB(Color);
  return static_cast<TPixel>(0xFF000000u | ((C & 0xFF) << 16) | (C & 0xFF00) | ((C >> 16) & 0xFF));
}
inline TColor PixelToColor(TPixel P) {
  return static_cast<TColor>(((P >> 16) & 0xFF) | (P & 0xFF00) | ((P & 0xFF) << 16));
}
inline TColor RGB(int R, int G, int B) { return static_cast<TColor>(R | (G << 8) | (B << 16)); }

// The system colours the back end reports, by index; a built-in classic table until then.
void SetSystemColor(int Index, TColor Value);

}  // namespace tk
