// The trace of a watch as a Value Change Dump (IEEE 1364, section 18), the file that waveform
// viewers (GTKWave, PulseView, sigrok-cli) open.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace linectl {

// A card's line register (16) and direction register (17) at one moment.
struct LineState {
  uint8_t Lines;
  uint8_t Direction;
};

// Writes one card's trace to Out: the variables line0..line7 (bit n of the line register) and
// direction0, direction1 (bits 0 and 1 of the direction register: lines 0-3, lines 4-7 are
// outputs), one bit each, in the scope cardN; timescale 1 ns, times in ns after StartNs (ns since
// 1970 UTC, given in $date and in a $comment with Timing, which says where the times come from).
// Every variable is one bit because sigrok's reader (libsigrok 0.5) stops at the first vector
// value or comment after the definitions, and PulseView reads with it: a lost mark is the one
// comment a trace can have. Each call writes whole lines and flushes them, so that a viewer of the
// file while it grows, or a reader after the program was killed, finds the trace whole up to the
// last change. Each returns false when Out failed (the trace is then incomplete).
class VcdWriter {
 public:
  VcdWriter(std::ostream& Out, int32_t Card, uint64_t StartNs, const std::string& Timing);

  // The header and the state at the start (time 0) in $dumpvars. Called once, first.
  bool Begin(LineState At);
  // The variables that differ from the last state written, at TimeNs (nothing when none does);
  // Lost > 0 adds a comment "N changes lost" at that time, before them. A time before the start or before the last one
  // written (a clock set back) is written as the last one, since times in a dump only rise.
  bool Change(uint64_t TimeNs, LineState Now, uint32_t Lost);
  // The time the watch ended, so that a viewer shows the last state as lasting until then.
  bool End(uint64_t TimeNs);

 private:
  // Writes "#T" when TimeNs (after the start) is later than the last time written.
  void Time(uint64_t TimeNs);
  bool Flushed();

  std::ostream& Out;
  int32_t Card;
  uint64_t StartNs;
  std::string Timing;
  LineState Last{};
  uint64_t LastTime = 0;  // ns after the start
};

}  // namespace linectl
