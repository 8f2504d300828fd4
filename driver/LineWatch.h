// The watch: an entry that the simulated library and the GPIO lines' library export and a card
// maker's library does not. A program that has it learns of each change of a card's lines when it
// happens, stamped with the time it happened, instead of reading the register on a schedule and
// seeing changes up to a period late, and pulses shorter than a period never. Programs ask for it
// at run time, as for the masked write, and poll where it is missing.
#pragma once

#include <cstdint>

#include "Velodrv.h"

extern "C" {

// One change of a card's line register (16), as the driver saw it happen. 24 bytes, laid out
// alike by every compiler (no padding), for programs of any language and 32 or 64 bits.
struct VelodrvChange {
  uint64_t Sequence;   // the card's changes counted from 1 since its driver began; only rises
  uint64_t TimeNs;     // when it happened, in ns since 1970 UTC: the kernel's stamp of the edge
                       // for GPIO lines, the simulator's clock for simulated ones
  uint16_t Value;      // register 16 after the change, as a read gives it
  uint8_t Changed;     // the lines (bits of Value) whose level it changed
  uint8_t Direction;   // register 17 after it
  uint32_t Lost;       // changes before this one that the driver could not keep (0 but after an
                       // overflow): a watcher is told of a gap, never shown none
};

// The changes of the card after the one numbered After, oldest first: up to Max of them copied to
// Changes, waiting up to TimeoutMs (0: no wait, -1: no limit) for the first. After = UINT64_MAX
// asks for changes from now on; a watcher then passes the Sequence of the last change it took.
// UINT64_MAX is taken afresh at each call: a watcher that waits in slices learns where it stands
// first, from After = 0 with TimeoutMs = 0 (every change kept, the last with the card's latest
// Sequence; none when the card never changed, and it goes on from 0), and then never misses one.
// When changes after After are no longer kept, the first one copied carries their number in Lost.
// Returns how many were copied (0 when none came in time), or -1 when there is no such card (or it
// went away while waited for: the watch then ends, as a read of FFFF ends a poll).
int32_t VELODRV_API WatchLines(int32_t CardNum, uint64_t After, int32_t TimeoutMs, VelodrvChange* Changes,
                               int32_t Max);
}

static_assert(sizeof(VelodrvChange) == 24, "VelodrvChange is 24 bytes on every build");

using TWatchLines = int32_t(VELODRV_API*)(int32_t, uint64_t, int32_t, VelodrvChange*, int32_t);

namespace velodrv {

// The watch of the driver library this process already uses, or null when it has none (a card
// maker's library). Looked up as FindRelMaskOutPortB is.
TWatchLines FindWatchLines();

}  // namespace velodrv
