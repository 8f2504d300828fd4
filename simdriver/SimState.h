// The state of the simulated cards, kept in a small shared file that every process using the
// simulated driver maps: the programs through the library, velodrv-sim from the command line.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velosim {

constexpr int MaxCards = 16;
constexpr int NameCapacity = 320;
constexpr int LogCapacity = 4096;
constexpr uint32_t FormatVersion = 1;

// Reads of a card that does not exist return this, as an unanswered bus read does.
constexpr uint16_t AbsentCardValue = 0xFFFF;
// Reads of an offset the card does not decode.
constexpr uint16_t UnusedRegisterValue = 0x00FF;

struct CardState {
  uint32_t DeviceId;
  uint32_t NameLength;  // bytes of Name, without a terminating zero
  char Name[NameCapacity];
  uint8_t Latch;        // what was last written to the line register
  uint8_t Input;        // the external levels on the lines
  uint8_t Direction;    // bit 0: lines 0-3 are outputs; bit 1: lines 4-7
  uint8_t QueryFails;   // fault: QueryCardInfo answers 0 for this card
  int32_t ReportedNameLength;  // fault: the length QueryCardInfo reports; -1 for the true one
  uint32_t Reserved;
  uint64_t ReadCount;  // register reads through the library, for tests and measurements
};

struct WriteRecord {
  uint64_t Sequence;
  uint64_t TimeNs;  // wall clock, so that several processes' records line up
  int32_t Card;
  int32_t Offset;
  uint32_t Value;
  uint32_t Width;  // bytes written
};

struct StateFile {
  char Magic[8];
  uint32_t Version;
  uint32_t Size;
  std::atomic<uint32_t> Lock;
  int32_t CardCount;
  int32_t ReportedCount;  // fault: what GetNumCards answers, when CountOverridden
  uint32_t CountOverridden;
  CardState Cards[MaxCards];
  uint64_t NextSequence;
  WriteRecord Log[LogCapacity];
};

struct CardInfo {
  int Index;
  uint32_t DeviceId;
  std::string Name;  // bytes as stored (Windows-1252)
  uint8_t LineRegister;
  uint8_t Direction;
  uint8_t Input;
  uint8_t Latch;
  bool QueryFails;
  int32_t ReportedNameLength;
  uint64_t ReadCount;
};

// The default file: $VELODRV_SIM_STATE, else one per user in the runtime directory.
std::string StatePath();

class Sim {
 public:
  // Maps the state file, creating it with two simulated cards when it does not exist. A file
  // that is not a state file of this version is refused: Error says why, and null is returned.
  static Sim* Open(const std::string& Path, std::string& Error);
  // Replaces whatever is at Path by a fresh state with Cards simulated cards.
  static Sim* Create(const std::string& Path, int Cards, std::string& Error);
  ~Sim();

  void Reset(int Cards);
  int CardCount();
  int ReportedCount();
  // Returns the new card's index, or -1 when the file holds the most it can.
  int AddCard(const std::string& Name, uint32_t DeviceId);
  bool SetName(int Card, const std::string& Name);
  bool SetDeviceId(int Card, uint32_t DeviceId);
  bool SetInput(int Card, uint8_t Levels);
  bool SetQueryFails(int Card, bool Fails);
  bool SetReportedNameLength(int Card, int32_t Length);
  void SetReportedCount(bool Overridden, int32_t Count);
  std::vector<CardInfo> Cards();

  // The driver's operations.
  int32_t QueryCardInfo(int32_t Card, uint32_t* DeviceId, uint32_t* NameLength, char* Name);
  uint32_t Read(int32_t Card, int32_t Offset, int Width);
  void Write(int32_t Card, int32_t Offset, uint32_t Value, int Width);

  std::vector<WriteRecord> Writes();
  void ClearWrites();

 private:
  explicit Sim(StateFile* Mapped) : State(Mapped) {}
  // The file is shared with every other process that maps it: its count is checked when it is
  // opened and again at every use, so that a file changed behind our back cannot send an index
  // outside the table.
  int Count() const { return State->CardCount < 0 ? 0 : State->CardCount > MaxCards ? MaxCards : State->CardCount; }
  class Guard;
  uint8_t ReadByte(int32_t Card, int32_t Offset) const;
  void WriteByte(int32_t Card, int32_t Offset, uint8_t Value);
  StateFile* State;
};

std::string DefaultCardName(int Index);
uint32_t DefaultDeviceId(int Index);

}  // namespace velosim
