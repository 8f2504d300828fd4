// A line of text drawn on its parent's surface.
#pragma once

#include "GraphicControl.h"

namespace tk {

enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
using enum TAlignment;
enum class TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };
using enum TTextLayout;

class TLabel : public TGraphicControl {
  TK_CLASS_NAME(TLabel)
 public:
  explicit TLabel(TComponent* AOwner);

  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  // The lines drawn: one for each line of the caption, and with WordWrap on each broken
  // between words to the label's width (a word wider than that keeps a line of its own).
  std::vector<std::string> WrappedLines() const;
  // Sized to its text (one line each) when AutoSize is on.
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  void Paint() override;

 protected:
  void Changed(TPeerChange What) override;

 private:
  TAlignment FAlignment = taLeftJustify;
  TTextLayout FLayout = tlTop;
  bool FTransparent = false;
  bool FWordWrap = false;
};

}  // namespace tk
