// The font of a control: name, height in pixels (negative: character height), style, colour.
#pragma once

#include <string>

#include "Types.h"

namespace tk {

enum class TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using enum TFontStyle;
using TFontStyles = TSet<TFontStyle>;

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;
  TFontStyles Style;
  TColor Color = clWindowText;
  int Charset = 1;  // DEFAULT_CHARSET
  // Points at 96 dots per inch, from the character height.
  int Size() const { return Height < 0 ? (-Height * 72 + 48) / 96 : (Height * 72 + 48) / 96; }
  void SetSize(int Points) { Height = -(Points * 96 + 36) / 72; }
  bool operator==(const TFont&) const = default;
};

}  // namespace tk
