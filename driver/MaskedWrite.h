// The masked write: an entry that the simulated library and the GPIO lines' library export and a
// card maker's library does not. Programs never link it; they ask for it at run time, so that
// they start against any library, and fall back to reading the register and writing it back.
#pragma once

#include <cstdint>

#include "Velodrv.h"

extern "C" {

// Sets the bits of Mask in the byte register at Offset to those of Value and leaves the others,
// in one step: a program changing some lines can no longer write back another program's lines as
// it read them a moment before. Nonzero when made; 0 when not (no such card, the library cannot
// reach the card, or an offset the card does not decode: only the line latch, 16, and the
// direction register, 17, are taken). For 16 it is the output latch that changes.
int32_t VELODRV_API RelMaskOutPortB(int32_t CardNum, int32_t Offset, uint8_t Mask, uint8_t Value);
}

using TRelMaskOutPortB = int32_t(VELODRV_API*)(int32_t, int32_t, uint8_t, uint8_t);

namespace velodrv {

// The masked write of the driver library this process already uses, or null when it has none
// (a card maker's library): Linux looks among the loaded libraries, Windows in the loaded
// Velodrv.dll. Looked up at each call, as cheap as the call itself.
TRelMaskOutPortB FindRelMaskOutPortB();

}  // namespace velodrv
