/*
 * Turns rich text into paragraphs of formatted runs in a single pass over the bytes. Read
 * dispatches on each byte: braces save and restore the state S, a backslash leads to ControlSymbol
 * and Word_, and other bytes go to Char, which routes them by the current destination. Text stamps
 * what it is given with the formatting in S at that moment, looking up fonts and colours in the
 * tables read so far, so a table has to precede the text that uses it. Nothing here reports an
 * error: odd input is skipped or read as far as it goes.
 */
#include "RichText.h"

#include <cctype>
#include <map>

#include "CodePages.h"
#include "Graphics.h"
#include "Utf8.h"

namespace tk {

std::string TRichDocument::PlainText() const {
  std::string T;
  // Each paragraph gets its break, the last one too: paragraphs "a" and "b" give "a\nb\n".
  for (const auto& P : Paragraphs) {
    for (const auto& R : P.Runs) T += R.Text;
    T += '\n';
  }
  return T;
}

namespace {

// What a group's closing brace undoes. Dest is part of it, so a table or a skipped section ends
// with its group, while the fonts and colours gathered there live in TReader and stay.
struct TState {
  bool Bold = false;
  bool Italic = false;
  int HalfPoints = 24;
  int ColorIndex = -1;
  int FontIndex = -1;
  int SkipAfterUnicode = 1;
  enum class TDest : uint8_t { Text, FontTable, ColorTable, Skip } Dest = TDest::Text;
};

// Groups nest this deep at most; deeper ones are read as part of their parent.
constexpr size_t MaxDepth = 256;

class TReader {
 public:
  // Text and NewParagraph rely on there being a last paragraph, so one exists from the start.
  explicit TReader(std::string_view D) : Data(D) { Doc.Paragraphs.emplace_back(); }

  TRichDocument Read() {
    while (Pos < Data.size()) {
      char C = Data[Pos];
      if (C == '{') {
        ++Pos;
        if (Stack.size() < MaxDepth) Stack.push_back(S);
        else ++Overflow;
      } else if (C == '}') {
        ++Pos;
        EndGroup();
      } else if (C == '\\') {
        ++Pos;
        ControlSymbol();
      } else if (C == '\r' || C == '\n') {
        // Raw line breaks only lay out the source; paragraphs come from \par and \line.
        ++Pos;
      } else {
        ++Pos;
        Char(static_cast<unsigned char>(C));
      }
    }
    // A closing \par opens a paragraph that nothing follows, and it is dropped: "a\par" gives one
    // paragraph, not two. At least one always remains.
    if (Doc.Paragraphs.size() > 1 && Doc.Paragraphs.back().Runs.empty()) Doc.Paragraphs.pop_back();
    // Doc is moved out, so a reader serves for one Read only.
    return std::move(Doc);
  }

 private:
  void EndGroup() {
    // A last font name without its ';' is stored here. This must come before S is restored, while
    // Dest still says FontTable.
    if (S.Dest == TState::TDest::FontTable && !FontName.empty()) FinishFont();
    // Groups past MaxDepth saved no state, so their closing braces only count down; popping for
    // them would restore an outer group's state too early.
    if (Overflow > 0) {
      --Overflow;
      return;
    }
    if (Stack.empty()) return;  // an unbalanced brace
    S = Stack.back();
    Stack.pop_back();
  }

  void ControlSymbol() {
    if (Pos >= Data.size()) return;
    char C = Data[Pos];
    if (std::isalpha(static_cast<unsigned char>(C))) {
      std::string Word;
      while (Pos < Data.size() && std::isalpha(static_cast<unsigned char>(Data[Pos])) && Word.size() < 32)
        Word += Data[Pos++];
      bool HasParam = false;
      long Param = 0;
      bool Negative = false;
      if (Pos < Data.size() && Data[Pos] == '-') {
        Negative = true;
        ++Pos;
      }
      int Digits = 0;
      while (Pos < Data.size() && std::isdigit(static_cast<unsigned char>(Data[Pos]))) {
        // Digits after the ninth are consumed but not added, which keeps Param at 999999999 or
        // less, within a 32-bit long.
        if (Digits++ < 9) Param = Param * 10 + (Data[Pos] - '0');
        HasParam = true;
        ++Pos;
      }
      if (Negative) Param = -Param;
      if (Pos < Data.size() && Data[Pos] == ' ') ++Pos;  // the delimiting space belongs to the word
      Word_(Word, HasParam, Param);
      return;
    }
    ++Pos;
    switch (C) {
      case '\\':
      case '{':
      case '}':
        Char(static_cast<unsigned char>(C));
        break;
      case '~':
        Text("\xC2\xA0");
        break;
      case '-':
        break;
      case '_':
        Text("\xE2\x80\x91");
        break;
      case '*':
        // Marks a destination that readers may ignore; the text after it is dropped until the
        // group's closing brace restores the old Dest, unless a table word in the group sets
        // another.
        S.Dest = TState::TDest::Skip;
        break;
      case '\'': {
        // Up to two hex digits make one byte: \'e9 gives 14 * 16 + 9 = 233, an e with an acute
        // accent in code page 1252.
        int V = 0, N = 0;
        while (N < 2 && Pos < Data.size() && std::isxdigit(static_cast<unsigned char>(Data[Pos]))) {
          char H = static_cast<char>(std::tolower(static_cast<unsigned char>(Data[Pos++])));
          V = V * 16 + (H <= '9' ? H - '0' : H - 'a' + 10);
          ++N;
        }
        if (N > 0) Byte(static_cast<unsigned char>(V));
        break;
      }
      default:
        break;
    }
  }

  // Formatting words change only S, so they last until the group closes. A switch without a number
  // turns on: \b and \b1 set bold, \b0 clears it. Words not listed fall through without effect.
  void Word_(const std::string& W, bool HasParam, long P) {
    if (W == "fonttbl") S.Dest = TState::TDest::FontTable;
    else if (W == "colortbl") {
      S.Dest = TState::TDest::ColorTable;
      Red = Green = Blue = 0;
    } else if (W == "info" || W == "stylesheet" || W == "pict" || W == "object" || W == "header" || W == "footer")
      S.Dest = TState::TDest::Skip;
    else if (W == "b") S.Bold = !HasParam || P != 0;
    else if (W == "i") S.Italic = !HasParam || P != 0;
    else if (W == "plain") {
      S.Bold = S.Italic = false;
      S.HalfPoints = 24;
      S.ColorIndex = -1;
    } else if (W == "fs" && HasParam && P > 0 && P < 2000) S.HalfPoints = static_cast<int>(P);
    else if (W == "cf" && HasParam) S.ColorIndex = static_cast<int>(P);
    else if (W == "f" && HasParam) {
      // Inside the font table \f numbers the entry being defined; elsewhere it selects a font. A
      // name still pending is stored under the old number first.
      if (S.Dest == TState::TDest::FontTable) {
        if (!FontName.empty()) FinishFont();
        FontDefining = static_cast<int>(P);
      } else {
        S.FontIndex = static_cast<int>(P);
      }
    } else if (W == "red" && HasParam) Red = static_cast<int>(P);
    else if (W == "green" && HasParam) Green = static_cast<int>(P);
    else if (W == "blue" && HasParam) Blue = static_cast<int>(P);
    else if (W == "par" || W == "line") NewParagraph();
    else if (W == "pard") {
    } else if (W == "tab") Text("\t");
    else if (W == "emdash") Text("\xE2\x80\x94");
    else if (W == "endash") Text("\xE2\x80\x93");
    else if (W == "bullet") Text("\xE2\x80\xA2");
    else if (W == "lquote") Text("\xE2\x80\x98");
    else if (W == "rquote") Text("\xE2\x80\x99");
    else if (W == "ldblquote") Text("\xE2\x80\x9C");
    else if (W == "rdblquote") Text("\xE2\x80\x9D");
    else if (W == "uc" && HasParam && P >= 0 && P < 10) S.SkipAfterUnicode = static_cast<int>(P);
    else if (W == "u" && HasParam) {
      long Code = P < 0 ? P + 65536 : P;
      if (Code > 0 && Code < 0x110000 && !(Code >= 0xD800 && Code < 0xE000)) CodePoint(static_cast<char32_t>(Code));
      SkipFallback(S.SkipAfterUnicode);
    }
  }

  // The characters standing in for a \u character in readers that lack it.
  void SkipFallback(int Count) {
    while (Count > 0 && Pos < Data.size()) {
      char C = Data[Pos];
      if (C == '{' || C == '}') return;
      if (C == '\\') {
        if (Pos + 1 < Data.size() && Data[Pos + 1] == '\'') Pos = std::min(Data.size(), Pos + 4);
        else return;
      } else {
        ++Pos;
      }
      --Count;
    }
  }

  void FinishFont() {
    std::string Name = FontName;
    while (!Name.empty() && (Name.back() == ';' || Name.back() == ' ')) Name.pop_back();
    // A name met before any \f has no number and is discarded. Clearing FontName afterwards tells
    // EndGroup and Word_ that nothing is pending, so they do not store an empty name over this
    // one.
    if (FontDefining >= 0) Fonts[FontDefining] = Name;
    FontName.clear();
  }

  void Char(unsigned char C) {
    switch (S.Dest) {
      case TState::TDest::FontTable:
        if (C == ';') FinishFont();
        else FontName += static_cast<char>(C);
        return;
      case TState::TDest::ColorTable:
        if (C == ';') {
          // Each ';' closes one entry, even an empty one: "\colortbl;\red255\green0\blue0;" makes
          // two, so \cf1 selects red.
          Colors.push_back(RGB(Red & 0xFF, Green & 0xFF, Blue & 0xFF));
          Red = Green = Blue = 0;
        }
        return;
      case TState::TDest::Skip:
        return;
      case TState::TDest::Text:
        Byte(C);
        return;
    }
  }

  void Byte(unsigned char C) {
    if (S.Dest != TState::TDest::Text) return;
    // Code page 1252 has one byte per character, so each byte can be converted by itself.
    Text(Cp1252ToUtf8(std::string(1, static_cast<char>(C))));
  }

  void CodePoint(char32_t C) {
    std::string U;
    AppendUtf8(U, C);
    Text(U);
  }

  void Text(const std::string& T) {
    if (S.Dest != TState::TDest::Text) return;
    TRichRun Run;
    Run.Bold = S.Bold;
    Run.Italic = S.Italic;
    Run.HalfPoints = S.HalfPoints;
    // An index outside the table, or the initial -1, falls back to the box's own text colour.
    Run.Color = S.ColorIndex >= 0 && S.ColorIndex < static_cast<int>(Colors.size()) ? Colors[S.ColorIndex] : clDefault;
    auto F = Fonts.find(S.FontIndex);
    Run.FontName = F != Fonts.end() ? F->second : std::string();
    auto& Runs = Doc.Paragraphs.back().Runs;
    // Text arrives mostly a character at a time; joining equal formats makes "abc" one run instead
    // of three.
    if (!Runs.empty() && Runs.back().SameFormat(Run)) {
      Runs.back().Text += T;
    } else {
      Run.Text = T;
      Runs.push_back(std::move(Run));
    }
  }

  void NewParagraph() {
    if (S.Dest == TState::TDest::Text) Doc.Paragraphs.emplace_back();
  }

  std::string_view Data;
  size_t Pos = 0;
  TState S;
  std::vector<TState> Stack;
  // Open groups beyond MaxDepth, for which Stack holds no entry.
  size_t Overflow = 0;
  TRichDocument Doc;
  std::map<int, std::string> Fonts;
  int FontDefining = -1;
  std::string FontName;
  std::vector<TColor> Colors;
  int Red = 0, Green = 0, Blue = 0;
};

}  // namespace

// The document holds its own strings, so Data need only last for this call.
TRichDocument ParseRichText(std::string_view Data) { return TReader(Data).Read(); }

}  // namespace tk
