/*
 * Converts text between UTF-8, Windows-1252 and the system's code page. One table serves both
 * directions for bytes 0x80 to 0x9F, and the other bytes equal their code points. Towards
 * Windows-1252, malformed input and characters without a byte there become '?', so no conversion
 * reports an error. Outside Windows the system's code page is taken to be 1252.
 */
#include "CodePages.h"

#include <array>

#include "Utf8.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tk {

namespace {

// Code points of 0x80..0x9F in Windows-1252; 0 where the code page leaves a byte undefined.
constexpr std::array<char32_t, 32> HighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t Cp1252Char(unsigned char B) {
  if (B >= 0x80 && B < 0xA0) {
    char32_t C = HighControls[B - 0x80];
    // Undefined bytes are kept as the C1 control of the same number, as Windows does.
    return C != 0 ? C : B;
  }
  return B;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (char Ch : Text) AppendUtf8(Out, Cp1252Char(static_cast<unsigned char>(Ch)));
  return Out;
}

// Decodes one sequence at a time and maps its code point to a byte: E2 82 AC gives 2, then 0x82,
// then 0x20AC, which the table holds at index 0, so the result is 0x80.
std::string Utf8ToCp1252(std::string_view Text) {
  std::string Out;
  size_t I = 0;
  while (I < Text.size()) {
    unsigned char B = static_cast<unsigned char>(Text[I]);
    char32_t C;
    size_t Len;
    if (B < 0x80) { C = B; Len = 1; }
    else if ((B & 0xE0) == 0xC0) { C = B & 0x1F; Len = 2; }
    else if ((B & 0xF0) == 0xE0) { C = B & 0x0F; Len = 3; }
    else if ((B & 0xF8) == 0xF0) { C = B & 0x07; Len = 4; }
    else { Out += '?'; ++I; continue; }
    // Keeps the loop below from reading past the end of Text.
    if (I + Len > Text.size()) { Out += '?'; break; }
    bool Valid = true;
    for (size_t K = 1; K < Len; ++K) {
      unsigned char Cont = static_cast<unsigned char>(Text[I + K]);
      if ((Cont & 0xC0) != 0x80) { Valid = false; break; }
      C = (C << 6) | (Cont & 0x3F);
    }
    // Only the lead byte is given up, so the next one is read afresh: C3 41 becomes "?A".
    if (!Valid) { Out += '?'; ++I; continue; }
    I += Len;
    char Mapped = '?';
    if (C < 0x80 || (C >= 0xA0 && C < 0x100)) {
      Mapped = static_cast<char>(C);
    } else {
      // Searching through Cp1252Char, not the bare table, also brings undefined bytes back: U+0081
      // returns to 0x81.
      for (unsigned K = 0; K < HighControls.size(); ++K)
        if (Cp1252Char(static_cast<unsigned char>(0x80 + K)) == C) Mapped = static_cast<char>(0x80 + K);
    }
    Out += Mapped;
  }
  return Out;
}

std::string SystemCodePageToUtf8(std::string_view Text) {
#if defined(_WIN32)
  if (Text.empty()) return {};
  const int Size = static_cast<int>(Text.size());
  // The first call only measures. As the length is passed explicitly, no terminating null is
  // counted, and the buffer fits the text exactly.
  const int Wide = MultiByteToWideChar(CP_ACP, 0, Text.data(), Size, nullptr, 0);
  // A result of 0 means failure; the text is then read as Windows-1252.
  if (Wide <= 0) return Cp1252ToUtf8(Text);
  std::wstring W(static_cast<size_t>(Wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, Text.data(), Size, W.data(), Wide);
  const int Bytes = WideCharToMultiByte(CP_UTF8, 0, W.data(), Wide, nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<size_t>(Bytes > 0 ? Bytes : 0), '\0');
  if (Bytes > 0) WideCharToMultiByte(CP_UTF8, 0, W.data(), Wide, Out.data(), Bytes, nullptr, nullptr);
  return Out;
#else
  return Cp1252ToUtf8(Text);
#endif
}

unsigned SystemCodePage() {
#if defined(_WIN32)
  return GetACP();
#else
  return 1252;
#endif
}

}  // namespace tk
