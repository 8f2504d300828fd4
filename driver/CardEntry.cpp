/*
 * Builds the text that names a card, and makes text with control characters fit to show. CardName
 * turns a reported buffer into UTF-8, CardEntry joins a name with its device id and number, and
 * the two control functions share one scan, differing only in what they substitute.
 */
#include "CardEntry.h"

#include <cstdio>
#include <cstring>

#include "toolkit/CodePages.h"
#include "toolkit/Hex.h"

namespace velodrv {

std::string CardName(const char* Buffer, size_t BufferSize, uint32_t ReportedLength) {
  // The last reported byte is not counted; a report of 0 stays 0 instead of wrapping round.
  const uint32_t Length = ReportedLength > 0 ? ReportedLength - 1 : 0;
  size_t Usable = Length < BufferSize ? Length : BufferSize;
  // Stops at an earlier NUL, and never reads past the buffer even if the reported length is
  // larger.
  Usable = strnlen(Buffer, Usable);
  return tk::SystemCodePageToUtf8(std::string_view(Buffer, Usable));
}

std::string CardEntry(const std::string& Name, uint32_t DeviceId, int32_t Card) {
  return Name + "[" + tk::IntToHex(DeviceId, 4) + "] @" + std::to_string(Card);
}

namespace {

// Each control character of Utf8 is handed to Replace with its code point; the rest is kept.
template <typename F>
std::string MapControls(const std::string& Utf8, F Replace) {
  std::string Out;
  Out.reserve(Utf8.size());
  for (size_t I = 0; I < Utf8.size(); ++I) {
    const auto C = static_cast<unsigned char>(Utf8[I]);
    if (C < 0x20 || C == 0x7F) {
      Replace(Out, C);
    } else if (C == 0xC2 && I + 1 < Utf8.size() && static_cast<unsigned char>(Utf8[I + 1]) >= 0x80 &&
               static_cast<unsigned char>(Utf8[I + 1]) <= 0x9F) {
      // U+0080 to U+009F are encoded as C2 and a second byte equal to the code point, so that byte
      // is passed on and skipped.
      Replace(Out, static_cast<unsigned char>(Utf8[++I]));
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

}  // namespace

std::string EscapeControls(const std::string& Utf8) {
  return MapControls(Utf8, [](std::string& Out, unsigned Code) {
    char Buf[8];
    std::snprintf(Buf, sizeof Buf, Code < 0x80 ? "\\x%02x" : "\\u%04x", Code);
    Out += Buf;
  });
}

std::string ReplaceControls(const std::string& Utf8) {
  return MapControls(Utf8, [](std::string& Out, unsigned) { Out += "\xEF\xBF\xBD"; });
}

}  // namespace velodrv
