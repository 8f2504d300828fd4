#include "Hex.h"

namespace tk {

std::string IntToHex(uint64_t Value, int Digits) {
  static const char HexDigits[] = "0123456789ABCDEF";
  std::string Text;
  do {
    Text.insert(Text.begin(), HexDigits[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  if (static_cast<int>(Text.size()) < Digits) Text.insert(0, Digits - Text.size(), '0');
  return Text;
}

}  // namespace tk
