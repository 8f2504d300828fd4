// Any bytes given to the rich-text reader: no crash, no read outside the input, and the text
// it keeps is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "toolkit/RichText.h"

namespace {
bool ValidUtf8(const std::string& S) {
  size_t I = 0;
  while (I < S.size()) {
    unsigned char C = static_cast<unsigned char>(S[I]);
    size_t Len = C < 0x80 ? 1 : (C & 0xE0) == 0xC0 ? 2 : (C & 0xF0) == 0xE0 ? 3 : (C & 0xF8) == 0xF0 ? 4 : 0;
    if (Len == 0 || I + Len > S.size()) return false;
    for (size_t K = 1; K < Len; ++K)
      if ((static_cast<unsigned char>(S[I + K]) & 0xC0) != 0x80) return false;
    I += Len;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  tk::TRichDocument D = tk::ParseRichText(std::string_view(reinterpret_cast<const char*>(Data), Size));
  if (!ValidUtf8(D.PlainText())) std::abort();
  return 0;
}
