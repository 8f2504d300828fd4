// One card of the owner's: its eight lines, held in one request for as long as the chip is
// there, with the register model the simulated card has. Register 16 reads the latch where a
// line is an output and the line's level where it is an input; register 17's bit 0 makes lines
// 0-3 outputs, bit 1 lines 4-7. What the card answers is what the kernel says the lines are: a
// direction is read back from the lines' info after it is set, never assumed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gpio/CardsConfig.h"
#include "gpio/Chips.h"
#include "gpio/Protocol.h"

namespace velodrvd {

// How each of a card's lines is configured when register 17 holds Direction.
// Edges: both edges of each input reported.
std::vector<LineConfig> LineConfigs(const CardConfig& Card, uint8_t Direction, bool Edges = false);
// The lines that register 17's Direction makes outputs, fixed lines as they are fixed.
uint8_t OutputsFor(const CardConfig& Card, uint8_t Direction);
// Register 16: the latch on outputs, the levels on inputs.
inline uint8_t LineRegisterValue(uint8_t Latch, uint8_t Outputs, uint8_t Levels) {
  return static_cast<uint8_t>((Latch & Outputs) | (Levels & ~Outputs));
}
// Register 17 as read: a group's bit stays set only while the lines it decides are outputs.
uint8_t DirectionRegisterValue(const CardConfig& Card, uint8_t Asked, uint8_t Outputs);

// Where a card's lines are: the chip and an offset per card bit, or why they cannot be found.
struct Placement {
  ChipInfo OnChip;
  std::vector<uint32_t> Offsets;
  std::vector<LineInfo> Info;  // the chip's lines, as they were when it was placed
};
bool Place(const CardConfig& Card, const std::vector<ChipInfo>& Chips, Placement& Out, std::string& Why);

class Card {
 public:
  using Logger = std::function<void(const std::string&)>;
  Card(CardConfig Config, Logger Log);

  const CardConfig& Config() const { return Conf; }
  bool Present() const { return Lines.IsHeld(); }
  // Why the card is absent, for the library to say.
  const std::string& Why() const { return Absence; }
  const std::string& ChipPath() const { return Path; }

  // Takes the lines when they can be found on Chips and had, and puts them in the safe state.
  bool Acquire(const std::vector<ChipInfo>& Chips);
  // Lets the lines go (the chip went away, or the owner stops).
  void Release(const std::string& Why);
  // Whether the held chip still answers; a chip that is gone is let go at once.
  bool StillThere();

  Status Read(int32_t Offset, uint32_t Width, uint32_t& Value, std::string& Message);
  Status Write(int32_t Offset, uint32_t Width, uint32_t Value, std::string& Message);
  Status MaskedWrite(int32_t Offset, uint8_t Mask, uint8_t Value, std::string& Message);

  // The changes of register 16, kept for watchers: an input's from the kernel's edges, stamped
  // by the kernel; an output's and a direction's when the owner makes them. Where the chip gives
  // no edges (or the card's configuration says edges = false), the inputs are read by PollInputs
  // while someone watches, and a change is stamped when it is seen.
  //
  // Readable when edges wait for TakeEdges; -1 when there are none to wait for.
  int EdgeDescriptor() const { return Present() && EdgesOn ? Lines.Descriptor() : -1; }
  // Whether the inputs are only seen by PollInputs.
  bool Polled() const { return Present() && !EdgesOn; }
  void TakeEdges();
  void PollInputs();
  // Edges are checked against the lines' levels a moment after they come (CheckDue, by the steady
  // clock in ns; 0 when none is due): an interrupt that took two edges as one leaves no other trace.
  uint64_t CheckDue() const { return Present() ? Due : 0; }
  void Check();
  // The card's latest Sequence (0 before its first change): counted since the owner began, on
  // across a chip that goes and comes back.
  uint64_t Latest() const { return Sequence; }
  // Up to Max of the changes after After into Out, oldest first, the first one carrying in Lost
  // those that are not kept (or were dropped by the kernel). -1 when After is past Latest (a
  // watcher of an owner that has since restarted): its numbers mean nothing here.
  int Changes(uint64_t After, VelodrvChange* Out, int Max) const;
  // How many changes are kept for watchers that fall behind.
  static constexpr size_t KeptChanges = 1024;

 private:
  Status SetDirection(uint8_t Direction, std::string& Message);
  Status SetLatch(uint8_t Latch, uint8_t Changed, std::string& Message);
  // An error of the kernel's on a held request: a chip that is gone makes the card absent.
  Status Fault(int Error, const char* Doing, std::string& Message);
  // The card bits that have lines.
  uint64_t LineMask() const { return (uint64_t{1} << Conf.LineCount) - 1; }
  // The outputs as the lines' info says, after a change of direction.
  int ReadBackOutputs(uint8_t& Out);
  // Requests the lines: with edges where the configuration and the chip allow, without where not.
  int RequestLines(const Placement& P);
  // Reads the inputs' levels into Levels: what the edges then go on from.
  int SyncLevels();
  // Keeps register 16 as a change stamped TimeNs (ns since 1970) when it differs from the last kept.
  void Note(uint64_t TimeNs);
  uint64_t Realtime(uint64_t EdgeNs) const;


  CardConfig Conf;
  Logger Log;
  Chip ChipFd;
  LineRequest Lines;
  std::string Path;
  std::vector<uint32_t> Offsets;  // card bit i's line on the chip
  std::string Absence = "not looked for yet";
  uint8_t Latch = 0;
  uint8_t Asked = 0;    // register 17 as last written
  uint8_t Outputs = 0;  // the lines that are outputs, as the kernel says

  bool EdgesOn = false;
  uint8_t Levels = 0;         // the inputs' levels as the edges have taken them
  // When Levels were last read, by the edges' clock: edges before SyncedFrom are in them, edges
  // from SyncedTo on are not, and those between may be.
  uint64_t SyncedFrom = 0, SyncedTo = 0;
  uint32_t LastSeqno[CardLines] = {};  // each line's count of the last edge taken (0: none yet)
  uint64_t Due = 0;
  uint32_t Dropped = 0;       // edges the kernel dropped, to be said on the next change kept
  bool Recorded = false;      // whether Value holds register 16 as last kept (or as it was when held)
  uint8_t Value = 0;
  uint64_t Sequence = 0;
  std::deque<VelodrvChange> Kept;
};

}  // namespace velodrvd
