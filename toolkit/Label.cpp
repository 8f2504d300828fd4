/*
 * Breaks a caption into lines, sizes the label to them and paints them. WrappedLines feeds both
 * CanAutoSize and Paint, so the measured size and the drawn text rest on the same line breaks. The
 * property setters ignore an unchanged value and otherwise invalidate the label, while text and
 * font changes arrive through Changed.
 */
#include "Label.h"

#include <algorithm>
#include <string_view>

#include "WidgetSet.h"
#include "WinControl.h"

namespace tk {

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 65, 17);
  SetAutoSize(true);
}

void TLabel::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  Invalidate();
}

void TLabel::SetLayout(TTextLayout Value) {
  if (Value == FLayout) return;
  FLayout = Value;
  Invalidate();
}

void TLabel::SetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Invalidate();
}

void TLabel::SetWordWrap(bool Value) {
  if (Value == FWordWrap) return;
  FWordWrap = Value;
  // Wrapping alters the measured size, so the bounds are set again unchanged, as Changed does for
  // a new text or font.
  SetBounds(Left(), Top(), Width(), Height());
  Invalidate();
}

namespace {

// What a stream reading words counts as space between them.
bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r'; }

// The words of a paragraph, as a stream reading strings would give them.
std::vector<std::string_view> WordsOf(std::string_view Paragraph) {
  std::vector<std::string_view> Words;
  size_t I = 0;
  while (I < Paragraph.size()) {
    while (I < Paragraph.size() && IsSpace(Paragraph[I])) ++I;
    const size_t Start = I;
    while (I < Paragraph.size() && !IsSpace(Paragraph[I])) ++I;
    if (I > Start) Words.push_back(Paragraph.substr(Start, I - Start));
  }
  return Words;
}

}  // namespace

std::vector<std::string> TLabel::WrappedLines() const {
  std::vector<std::string> Lines;
  const std::string_view Text = Caption();
  // Paragraphs end at line feeds; a line feed at the very end opens no paragraph of its own.
  for (size_t At = 0; At < Text.size();) {
    // Without a further line feed, find gives npos and min turns it into the end of the text.
    // "A\n\nB" gives "A", an empty paragraph and "B".
    const size_t End = std::min(Text.find('\n', At), Text.size());
    const std::string_view Paragraph = Text.substr(At, End - At);
    At = End + 1;
    if (!FWordWrap || !HasWidgetSet()) {
      Lines.emplace_back(Paragraph);
      continue;
    }
    std::string Line;
    for (std::string_view Word : WordsOf(Paragraph)) {
      std::string Try = Line.empty() ? std::string(Word) : Line + " " + std::string(Word);
      // If "one two" fits the width and "one two six" does not, "one two" is stored and "six"
      // starts the next line.
      if (!Line.empty() && WidgetSet().TextExtent(Try, Font()).cx > Width()) {
        Lines.push_back(Line);
        Line = Word;
      } else {
        Line = std::move(Try);
      }
    }
    // Also runs for a paragraph without words, so a blank line keeps its place.
    Lines.push_back(Line);
  }
  if (Lines.empty()) Lines.emplace_back();
  return Lines;
}

bool TLabel::CanAutoSize(int& NewWidth, int& NewHeight) {
  if (!HasWidgetSet()) return false;
  int W = 0, H = 0;
  for (const auto& L : WrappedLines()) {
    TSize S = WidgetSet().TextExtent(L, Font());
    W = std::max(W, S.cx);
    H += S.cy;
  }
  // An aligned label keeps the size its alignment gives it in that direction.
  const bool KeepWidth = FWordWrap || Align() == alTop || Align() == alBottom || Align() == alClient;
  const bool KeepHeight = Align() == alLeft || Align() == alRight || Align() == alClient;
  // With WordWrap the width decides the line breaks, so only the height may follow the text.
  if (!KeepWidth) NewWidth = W;
  if (!KeepHeight) NewHeight = H;
  return true;
}

void TLabel::Paint() {
  TCanvas& C = Canvas();
  if (!FTransparent && Parent()) {
    C.Brush = TBrush{ParentColor() ? Parent()->Color() : Color(), bsSolid};
    C.FillRect(TRect{0, 0, Width(), Height()});
  }
  C.Font = Font();
  const auto Lines = WrappedLines();
  int TextHeight = 0;
  for (const auto& L : Lines) TextHeight += C.TextExtent(L).cy;
  // In a label 40 high, text 26 high starts at 7 when centred and at 14 at the bottom. Taller text
  // gives a negative Y there and starts above the label.
  int Y = FLayout == tlTop ? 0 : FLayout == tlCenter ? (Height() - TextHeight) / 2 : Height() - TextHeight;
  for (const auto& L : Lines) {
    TSize S = C.TextExtent(L);
    int X = FAlignment == taLeftJustify ? 0 : FAlignment == taCenter ? (Width() - S.cx) / 2 : Width() - S.cx;
    C.TextOut(X, Y, L);
    Y += S.cy;
  }
}

void TLabel::Changed(TPeerChange What) {
  if ((What == TPeerChange::Text || What == TPeerChange::Font) && AutoSize())
    SetBounds(Left(), Top(), Width(), Height());
  TGraphicControl::Changed(What);
}

}  // namespace tk
