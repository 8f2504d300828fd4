#include "Graphics.h"

#include <array>

namespace tk {

namespace {
// The classic desktop colours, so that drawing is the same on every back end until one
// reports the desktop's own.
std::array<TColor, 31> SystemColors = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(0, 120, 215),
    RGB(240, 240, 240)};
}  // namespace

void SetSystemColor(int Index, TColor Value) {
  if (Index >= 0 && Index < static_cast<int>(SystemColors.size())) SystemColors[Index] = Value & 0xFFFFFF;
}

TColor ColorToRGB(TColor Color) {
  if (Color & clSystemColor) {
    int Index = Color & 0xFF;
    return Index < static_cast<int>(SystemColors.size()) ? SystemColors[Index] : clBlack;
  }
  return Color & 0xFFFFFF;
}

}  // namespace tk
