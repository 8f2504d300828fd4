// Where a card's registers are among the absolute ports of the port entries (InPortB and kin),
// as a driver library of ours gives them out through QueryBARBase: each card decodes 32 bytes
// from its base, and a port below the first card's answers as no card does.
#pragma once

#include <cstdint>

namespace velodrv {

constexpr uint32_t PortBase = 0xE000;
constexpr uint32_t PortSpan = 0x20;

inline uint32_t CardBase(int32_t Card) { return PortBase + static_cast<uint32_t>(Card) * PortSpan; }

// Port reads and writes as the card-relative ones they are: Read(card, offset, width) and
// Write(card, offset, value, width).
template <class ReadFn>
uint32_t PortRead(uint32_t Port, int Width, ReadFn&& Read) {
  if (Port < PortBase) return Width == 4 ? 0xFFFFFFFFu : 0xFFFF;
  return Read(static_cast<int32_t>((Port - PortBase) / PortSpan), static_cast<int32_t>((Port - PortBase) % PortSpan), Width);
}
template <class WriteFn>
int32_t PortWrite(uint32_t Port, uint32_t Value, int Width, WriteFn&& Write) {
  if (Port < PortBase) return 0;
  return Write(static_cast<int32_t>((Port - PortBase) / PortSpan), static_cast<int32_t>((Port - PortBase) % PortSpan), Value, Width);
}

}  // namespace velodrv
