#include "CardEntry.h"

#include <cstring>

#include "toolkit/SysUtils.h"

namespace velodrv {

std::string CardName(const char* Buffer, size_t BufferSize, uint32_t ReportedLength) {
  const uint32_t Length = ReportedLength > 0 ? ReportedLength - 1 : 0;
  size_t Usable = Length < BufferSize ? Length : BufferSize;
  Usable = strnlen(Buffer, Usable);
  return tk::SystemCodePageToUtf8(std::string_view(Buffer, Usable));
}

std::string CardEntry(const std::string& Name, uint32_t DeviceId, int32_t Card) {
  return Name + "[" + tk::IntToHex(DeviceId, 4) + "] @" + std::to_string(Card);
}

}  // namespace velodrv
