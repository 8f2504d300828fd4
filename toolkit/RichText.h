// A reader for the rich-text subset that our documents use: groups, \b, \fsN, \cfN, \fN, the
// font and colour tables, \par, \line, \tab, \emdash and its kin, \'hh (code page 1252) and
// \uN. Unknown control words and ignorable destinations are skipped; malformed input keeps
// whatever text could be read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Types.h"

namespace tk {

struct TRichRun {
  std::string Text;  // UTF-8
  bool Bold = false;
  bool Italic = false;
  int HalfPoints = 24;
  TColor Color = clDefault;  // clDefault: the box's text colour
  std::string FontName;
  bool SameFormat(const TRichRun& O) const {
    return Bold == O.Bold && Italic == O.Italic && HalfPoints == O.HalfPoints && Color == O.Color &&
           FontName == O.FontName;
  }
};

struct TRichParagraph {
  std::vector<TRichRun> Runs;
};

struct TRichDocument {
  std::vector<TRichParagraph> Paragraphs;
  // The text without formatting, paragraphs ending in a line break.
  std::string PlainText() const;
};

TRichDocument ParseRichText(std::string_view Data);

}  // namespace tk
