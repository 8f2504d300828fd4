// The state of the simulated cards, kept in a small shared file that every process using the
// simulated driver maps: the programs through the library, velodrv-sim from the command line.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/LineWatch.h"

namespace velosim {

// How long a call waits for the state file's lock before it fails as a missing card does: a
// process that holds the lock (a stopped debugger, another account's flock) must not freeze
// every program of the user's.
constexpr int LockWaitMs = 1000;

// The lock was not had in time. First marks the call whose wait ran out: later calls fail at
// once until the lock is free again, and only the first one is worth a line.
class LockHeld : public std::runtime_error {
 public:
  LockHeld(const std::string& What, bool IsFirst) : std::runtime_error(What), First(IsFirst) {}
  bool First;
};

// The file's undo journal or card table does not match its checksum: something other than the
// library wrote into it. The file is refused, as one of another kind is, until it is reset.
class Damaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int MaxCards = 16;
constexpr int NameCapacity = 320;
constexpr int LogCapacity = 4096;
// Changes of the line register kept for each card: a watcher that takes them within a second
// loses none of a wave at its fastest (a change a millisecond).
constexpr int WatchCapacity = 1024;
constexpr uint32_t FormatVersion = 4;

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
  uint32_t Check;      // checksum of the fields above, kept by every change
  uint64_t ReadCount;  // register reads through the library, for tests and measurements
};

// What the watch of a card knows between changes. Visible is the line register as the last change
// left it, a read's 16 bits (AbsentCardValue while the card is not there), so that the end of a
// change tells what it changed; Next numbers the card's next change and goes on across resets.
struct WatchHead {
  uint64_t Next;
  uint16_t Visible;
  uint16_t Reserved[3];
};

struct WriteRecord {
  uint64_t Sequence;
  uint64_t TimeNs;  // wall clock, so that several processes' records line up
  int32_t Card;
  int32_t Offset;
  uint32_t Value;
  uint32_t Width;  // bytes written
};

// What a change overwrote, kept until the change is complete: a holder of the lock that dies in
// the middle of a change leaves it here, and the next holder puts the old bytes back, so that a
// half-done change is never seen.
struct UndoJournal {
  static constexpr int MaxEntries = 32;
  static constexpr int Capacity = 8192;
  uint32_t Count;  // entries of a change in progress; 0 when none is
  uint32_t Used;   // bytes of Saved in use
  struct {
    uint32_t Offset;  // from the start of the file
    uint32_t Length;
    // Checksum of this entry and the ones before it, with their saved bytes: a count or an
    // entry that no change of ours wrote is refused, never put back.
    uint32_t Check;
  } Entries[MaxEntries];
  unsigned char Saved[Capacity];
};

struct StateFile {
  char Magic[8];
  uint32_t Version;
  uint32_t Size;
  // Odd while a change is being made: readers that see it odd, or see it move, read again under
  // the lock instead.
  uint32_t ChangeCount;
  // Goes up by one after each change that changed a card's line register, and when the file is
  // replaced: watchers sleep on it (a futex on Linux) and wake when it moves. Kept by a reset.
  uint32_t LineChanges;
  // Set by velodrv-sim when it puts a new file in this one's place, so that the processes that
  // still map this one move to the new one at their next call.
  uint32_t Replaced;
  int32_t CardCount;
  int32_t ReportedCount;  // fault: what GetNumCards answers, when CountOverridden
  uint32_t CountOverridden;
  uint32_t TableCheck;  // checksum of CardCount, ReportedCount and CountOverridden
  CardState Cards[MaxCards];
  uint64_t NextSequence;
  uint64_t LogStart;  // records before this sequence number were cleared
  UndoJournal Undo;
  WriteRecord Log[LogCapacity];
  WatchHead Watch[MaxCards];
  // Card K's change numbered N is at Changes[K][N % WatchCapacity], as WatchLines hands it out
  // (its Lost 0): one whose Sequence is not N was overwritten.
  VelodrvChange Changes[MaxCards][WatchCapacity];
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

// The default file: $VELODRV_SIM_STATE, else one per user in the runtime directory, else one in
// a folder of the user's own in the temporary directory.
std::string StatePath();

class Sim {
 public:
  // Maps the state file, creating it with two simulated cards when it does not exist. A file
  // that is not a state file of this version, or that another account could have planted or can
  // change, is refused: Error says why, and null is returned.
  static Sim* Open(const std::string& Path, std::string& Error);
  // Replaces whatever is at Path by a fresh state with Cards simulated cards.
  static Sim* Create(const std::string& Path, int Cards, std::string& Error);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // False once the mapped file is no longer a usable state file: truncated, overwritten, or
  // replaced by velodrv-sim. Cheap enough to ask at every call.
  bool Intact() const;
  // False once the file is no longer one that Open would take: Path names another file or none
  // (it was deleted or moved away), or the file was cut or grown, given to another account or
  // opened to others. Asked at every call, so that a running program refuses a changed file at
  // once, as a program started now would.
  bool StillUsable();
  const std::string& Path() const;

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
  // Throw LockHeld when the lock could not be had, Damaged when the file's checksums say that
  // something else wrote into it.
  uint32_t Read(int32_t Card, int32_t Offset, int Width);
  // False when the write did not reach a usable file (it was cut short or changed under the
  // write): it must not look made.
  bool Write(int32_t Card, int32_t Offset, uint32_t Value, int Width);
  // The bits of Mask in the byte register at Offset (the latch for 16, the direction for 17) set
  // to those of Value, the others kept, within one change. False, and nothing changed, for a
  // card that does not exist, any other offset, or a file the write did not reach; the write is
  // logged all the same.
  bool WriteMasked(int32_t Card, int32_t Offset, uint8_t Mask, uint8_t Value);

  std::vector<WriteRecord> Writes();
  void ClearWrites();

  // The changes of the card's line register after the one numbered After, as WatchLines
  // (driver/LineWatch.h) answers: their number, 0 when none came within TimeoutMs (any negative:
  // no limit), -1 when the card is not there or goes away meanwhile, or when After is a number it
  // never gave (a change of another state file: this one is new). The wait takes no lock; it
  // sleeps until a change is announced, looking again at least every WatchGuardMs for what
  // announces nothing (a file put in place by another program). Throws as Read does.
  int32_t Watch(int32_t Card, uint64_t After, int32_t TimeoutMs, VelodrvChange* Changes, int32_t Max);

  // One change under the lock, taken for as long as the object lives. Each field is handed to
  // Save before it is changed; the change becomes visible as a whole when the object goes.
  class Change {
   public:
    explicit Change(Sim& S);
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    template <class T>
    T& Save(T& Field) {
      SaveBytes(&Field, sizeof Field);
      return Field;
    }
    StateFile& File() { return *Owner.State; }
    // Writes down, in the file's watch, each change of a card's line register that this change
    // has made so far; the change's end does it for the rest. A test calls it to stop a change
    // between its records and its end.
    void Record();

   private:
    void SaveBytes(const void* Field, size_t Length);
    // Looks at the cards and the table a field belongs to before their first change.
    void Vouch(size_t Offset, size_t Length);
    // Gives every card and the table that changed its new checksum.
    void Seal();
    Sim& Owner;
    uint32_t Touched = 0;  // bit n: card n was saved
    bool TableTouched = false;
    bool Refused = false;  // put back and let go already
    bool Recorded = false;  // a line change was written down: watchers are told at the end
  };

  // How long a watcher sleeps at most before it looks again without being told.
  static constexpr int WatchGuardMs = 1000;

 private:
  struct Platform;
  Sim(StateFile* Mapped, Platform* P);
  static Sim* OpenExisting(const std::string& Path, std::string& Error, bool CreateMissing);
  class Held;
  // The file is shared with every other process that maps it: its count is checked when it is
  // opened and again at every use, so that a file changed behind our back cannot send an index
  // outside the table.
  int Count() const { return State->CardCount < 0 ? 0 : State->CardCount > MaxCards ? MaxCards : State->CardCount; }
  bool Exists(int64_t Card) const { return Card >= 0 && Card < Count(); }
  // Throws LockHeld when the lock is not had within LockWaitMs (at once while a wait has run
  // out and the lock is still held).
  void Lock();
  void Unlock();
  // Puts back what a holder that died left half changed; throws Damaged for a journal that no
  // change of ours could have left.
  void Recover();
  // Lock and Recover, with the lock let go again when Recover throws.
  void LockAndRecover();
  // Whether the checksum of the table (the counts), or of one card, holds.
  bool TableSound() const;
  bool CardSound(int Card) const;
  // Why a reader may not trust the file (the journal or the table and, when Card is not -1,
  // that card), or null.
  const char* Damage(int Card) const;
  const char* ListDamage() const;  // for every card counted
  // The same for every card, looked at without the lock when the file is opened, so that a
  // damaged file is refused with its reason before a program lists its cards. A change under way
  // meanwhile leaves the look to the calls, which check again.
  const char* LooksDamaged() const;
  // Logs a write and makes it, within the change C.
  void Apply(Change& C, int32_t Card, int32_t Offset, uint32_t Value, int Width);
  void Log(Change& C, int32_t Card, int32_t Offset, uint32_t Value, int Width);
  [[noreturn]] void Refuse(const char* Why);
  template <class Fn>
  auto Look(Fn&& Read);
  template <class T>
  bool SetCardField(int Card, T CardState::*Field, T Value);
  void MarkReplaced();
  // Tells the watchers of the file that its lines changed (or that it was replaced): moves
  // LineChanges and wakes every process that sleeps on it. Under the lock on Windows, where the
  // events must follow the count in its order.
  void Announce();
  // Sleeps until LineChanges is no longer Seen, at most Ms; the platform's own way.
  void AwaitChange(uint32_t Seen, int Ms);
  struct Taken {
    int32_t Count;  // as Watch answers
    uint64_t After;  // the After asked for, UINT64_MAX resolved to the card's last change
    const char* Why;  // damage found on the way, or null
  };
  // One look at the card's watch: the changes after After copied out (nothing waited for).
  Taken Take(int32_t Card, uint64_t After, VelodrvChange* Changes, int32_t Max) const;
  uint8_t ReadByte(int32_t Card, int64_t Offset) const;
  StateFile* State;
  Platform* Os;
  std::atomic<bool> Broken{false};  // damage was found: the file is used no more
  // Threads of one process share one lock holder's identity with the OS lock; this orders them.
  std::mutex ThreadLock;
};

std::string DefaultCardName(int Index);
uint32_t DefaultDeviceId(int Index);

}  // namespace velosim
