// The simulated cards in their state file: the undo journal that keeps the file whole when a
// process dies mid-change, the cards' settings, and the registers as programs read and write them.
// Opening, mapping and locking the file is each platform's (SimStatePosix.cpp, SimStateWindows.cpp).
#include "SimState.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "SimStateFile.h"

namespace velosim {

using namespace statefile;


Sim::Sim(StateFile* Mapped, Platform* P) : State(Mapped), Os(P) {}

Sim* Sim::Open(const std::string& Path, std::string& Error) { return OpenExisting(Path, Error, true); }

Sim* Sim::Create(const std::string& Path, int Cards, std::string& Error) {
  if (!CheckFolder(Path, Error)) return nullptr;
  std::string Ignored;
  std::unique_ptr<Sim> Old(OpenExisting(Path, Ignored, false));
#if defined(_WIN32)
  Old.reset();  // a file we map ourselves could not be replaced
#endif
  if (!Publish(Path, Cards, true, Error)) return nullptr;
  if (Old) Old->MarkReplaced();
  return Open(Path, Error);
}

bool Sim::Intact() const {
  return std::memcmp(State->Magic, Magic, sizeof Magic) == 0 && State->Version == FormatVersion &&
         State->Size == sizeof(StateFile) && std::atomic_ref<uint32_t>(State->Replaced).load(std::memory_order_relaxed) == 0 &&
         !Broken.load(std::memory_order_relaxed);
}

void Sim::Refuse(const char* Why) {
  Broken.store(true, std::memory_order_relaxed);
  throw Damaged(NotAStateFile(Path(), Why));
}

bool Sim::TableSound() const { return State->TableCheck == TableCheck(*State); }

bool Sim::CardSound(int Card) const {
  const CardState& C = State->Cards[Card];
  return C.Check == CardCheck(C);
}

// A change counts its journal entries only while the change count is odd: a journal that is not
// empty between changes was written by something else.
const char* Sim::Damage(int Card) const {
  if (std::atomic_ref<uint32_t>(State->Undo.Count).load(std::memory_order_relaxed) != 0) return "its undo journal is damaged";
  if (!TableSound() || (Card >= 0 && !CardSound(Card))) return "its card table is damaged";
  return nullptr;
}

const char* Sim::LooksDamaged() const {
  std::atomic_ref<uint32_t> Changes(State->ChangeCount);
  const uint32_t Before = Changes.load(std::memory_order_acquire);
  if (Before & 1) return nullptr;
  const char* Why = Damage(-1);
  for (int K = 0; K < MaxCards && !Why; ++K) Why = Damage(K);
  std::atomic_thread_fence(std::memory_order_acquire);
  return Changes.load(std::memory_order_relaxed) == Before ? Why : nullptr;
}

// Puts back what a holder that died left half changed. The journal comes from the file: it is
// followed only when every entry lies inside the file, outside the journal, and matches its
// checksum; one that does not is refused whole.
void Sim::Recover() {
  UndoJournal& U = State->Undo;
  const uint32_t Count = std::atomic_ref<uint32_t>(U.Count).load(std::memory_order_acquire);
  if (Count != 0) {
    if (Count > UndoJournal::MaxEntries) Refuse("its undo journal is damaged");
    uint64_t Ends[UndoJournal::MaxEntries];
    uint64_t At = 0;
    uint32_t Check = 0;
    const auto JournalStart = static_cast<uint64_t>(offsetof(StateFile, Undo));
    const auto JournalEnd = JournalStart + sizeof(UndoJournal);
    for (uint32_t I = 0; I < Count; ++I) {
      const uint64_t Offset = U.Entries[I].Offset, Length = U.Entries[I].Length;
      const bool Inside = Length <= UndoJournal::Capacity - At && Offset + Length <= sizeof(StateFile) &&
                          (Offset + Length <= JournalStart || Offset >= JournalEnd);
      if (!Inside) Refuse("its undo journal is damaged");
      Check = EntryCheck(Check, U.Entries[I].Offset, U.Entries[I].Length, U.Saved + At);
      if (Check != U.Entries[I].Check) Refuse("its undo journal is damaged");
      Ends[I] = At += Length;
    }
    for (uint32_t I = Count; I-- > 0;) {
      const uint32_t Length = U.Entries[I].Length;
      std::memcpy(reinterpret_cast<char*>(State) + U.Entries[I].Offset, U.Saved + (Ends[I] - Length), Length);
    }
    std::atomic_ref<uint32_t>(U.Count).store(0, std::memory_order_release);
  }
  U.Used = 0;  // the journal is empty now, whatever the file said
  std::atomic_ref<uint32_t> Changes(State->ChangeCount);
  if (Changes.load() & 1) Changes.fetch_add(1, std::memory_order_release);
}

void Sim::LockAndRecover() {
  Lock();
  try {
    Recover();
  } catch (...) {
    Unlock();
    throw;
  }
}

// The lock, with whatever a holder that died left undone put right first.
class Sim::Held {
 public:
  explicit Held(Sim& S) : Owner(S) { Owner.LockAndRecover(); }
  ~Held() { Owner.Unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Sim& Owner;
};

Sim::Change::Change(Sim& S) : Owner(S) {
  Owner.LockAndRecover();
  if (!Owner.TableSound()) {
    Owner.Unlock();
    Owner.Refuse("its card table is damaged");
  }
  std::atomic_ref<uint32_t>(Owner.State->ChangeCount).fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// A change never builds on a card that something else wrote into (nor on such a table: that is
// looked at when the change begins): its checksum would bless the damage. What this change
// already did is put back before it is refused.
void Sim::Change::Vouch(size_t Offset, size_t Length) {
  constexpr size_t Table = offsetof(StateFile, CardCount), TableEnd = offsetof(StateFile, TableCheck) + sizeof(uint32_t);
  constexpr size_t First = offsetof(StateFile, Cards), Last = First + sizeof(StateFile::Cards);
  bool Sound = true;
  if (Offset < TableEnd && Offset + Length > Table) TableTouched = true;  // vouched for when the change began
  if (Offset < Last && Offset + Length > First) {
    const size_t From = (std::max(Offset, First) - First) / sizeof(CardState);
    const size_t To = (std::min(Offset + Length, Last) - First - 1) / sizeof(CardState);
    for (size_t K = From; K <= To && Sound; ++K) {
      if (Touched & (1u << K)) continue;
      Touched |= 1u << K;
      Sound = Owner.CardSound(static_cast<int>(K));
    }
  }
  if (Sound) return;
  Owner.Recover();
  Owner.Unlock();
  Owner.Broken.store(true, std::memory_order_relaxed);
  Refused = true;
  throw Damaged(NotAStateFile(Owner.Path(), "its card table is damaged"));
}

// The journal entry is complete before it counts, and counts before the field changes: a holder
// that dies at any point leaves either nothing or something that can be undone.
void Sim::Change::SaveBytes(const void* Field, size_t Length) {
  UndoJournal& U = Owner.State->Undo;
  const size_t Offset = static_cast<const char*>(Field) - reinterpret_cast<const char*>(Owner.State);
  const uint32_t Count = U.Count;
  if (Count >= UndoJournal::MaxEntries || U.Used > UndoJournal::Capacity || Length > UndoJournal::Capacity - U.Used ||
      Offset + Length > sizeof(StateFile)) {
    std::fputs("velodrv (simulated): a change too large for the undo journal\n", stderr);
    std::abort();
  }
  Vouch(Offset, Length);
  unsigned char* Saved = U.Saved + U.Used;
  std::memcpy(Saved, Field, Length);
  U.Entries[Count].Offset = static_cast<uint32_t>(Offset);
  U.Entries[Count].Length = static_cast<uint32_t>(Length);
  U.Entries[Count].Check = EntryCheck(Count ? U.Entries[Count - 1].Check : 0, static_cast<uint32_t>(Offset),
                                      static_cast<uint32_t>(Length), Saved);
  U.Used += static_cast<uint32_t>(Length);
  std::atomic_ref<uint32_t>(U.Count).store(Count + 1, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void Sim::Change::Seal() {
  StateFile& S = *Owner.State;
  for (int K = 0; K < MaxCards; ++K) {
    if (!(Touched & (1u << K))) continue;
    if (const uint32_t New = CardCheck(S.Cards[K]); New != S.Cards[K].Check) Save(S.Cards[K].Check) = New;
  }
  if (TableTouched) {
    if (const uint32_t New = TableCheck(S); New != S.TableCheck) Save(S.TableCheck) = New;
  }
}

// Only the cards this change saved can read otherwise now, and those the table's count brought in
// or took away. Each record goes through the journal like any field: a holder that dies before
// the change is complete leaves neither the record nor the card's new number.
void Sim::Change::Record() {
  StateFile& S = *Owner.State;
  const int Present = Owner.Count();
  bool HeadsSaved = false;
  for (int K = 0; K < MaxCards; ++K) {
    if (!TableTouched && !(Touched & (1u << K))) continue;
    const uint16_t Now = K < Present ? LineLevels(S.Cards[K]) : AbsentCardValue;
    const WatchHead& Head = S.Watch[K];
    if (Now == Head.Visible) continue;
    if (!HeadsSaved) {
      Save(S.Watch);
      HeadsSaved = true;
    }
    const uint64_t Sequence = std::max<uint64_t>(Head.Next, 1);
    const auto Changed = static_cast<uint8_t>((Now ^ Head.Visible) & 0xFF);
    const auto Direction = static_cast<uint8_t>(K < Present ? S.Cards[K].Direction : AbsentCardValue & 0xFF);
    Save(S.Changes[K][Sequence % WatchCapacity]) = VelodrvChange{Sequence, NowNs(), Now, Changed, Direction, 0};
    S.Watch[K].Next = Sequence + 1;
    S.Watch[K].Visible = Now;
    Recorded = true;
  }
}

Sim::Change::~Change() {
  if (Refused) return;
  Record();
  Seal();
  UndoJournal& U = Owner.State->Undo;
  std::atomic_ref<uint32_t>(U.Count).store(0, std::memory_order_release);
  U.Used = 0;
  std::atomic_ref<uint32_t>(Owner.State->ChangeCount).fetch_add(1, std::memory_order_release);
  if (Recorded) Owner.Announce();
  Owner.Unlock();
}

// Reads without the lock while no change is under way; a reader that meets one, or sees one
// happen while it reads, reads again under the lock, so that nobody spins on a holder.
template <class Fn>
auto Sim::Look(Fn&& Read) {
  std::atomic_ref<uint32_t> Changes(State->ChangeCount);
  const uint32_t Before = Changes.load(std::memory_order_acquire);
  if ((Before & 1) == 0) {
    auto Result = Read();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (Changes.load(std::memory_order_relaxed) == Before) return Result;
  }
  Held H(*this);
  return Read();
}

template <class T>
bool Sim::SetCardField(int Card, T CardState::*Field, T Value) {
  Change C(*this);
  if (!Exists(Card)) return false;
  C.Save(State->Cards[Card].*Field) = Value;
  return true;
}

// One word, seen by the other processes at their next call: no journal, and no look at the
// checksums, since the old file is left whatever it holds. Its watchers are woken to find it
// replaced (only Linux replaces a mapped file, and there the announcement needs no lock).
void Sim::MarkReplaced() {
  std::atomic_ref<uint32_t>(State->Replaced).store(1, std::memory_order_release);
  Announce();
}

void Sim::Reset(int Cards) {
  Change C(*this);
  C.Save(State->CardCount);
  C.Save(State->ReportedCount);
  C.Save(State->CountOverridden);
  C.Save(State->Cards);
  InitCards(*State, Cards);
  // The log starts over; sequence numbers go on, so that no two records ever share one.
  C.Save(State->LogStart) = State->NextSequence;
}

// What counts the cards vouches for each of them: a program lists no card that is not sound.
const char* Sim::ListDamage() const {
  const char* Why = Damage(-1);
  for (int K = 0, N = Count(); K < N && !Why; ++K) Why = Damage(K);
  return Why;
}

int Sim::CardCount() {
  const auto [N, Why] = Look([this] { return std::pair(Count(), ListDamage()); });
  if (Why) Refuse(Why);
  return N;
}

int Sim::ReportedCount() {
  const auto [N, Why] = Look([this] { return std::pair(State->CountOverridden ? State->ReportedCount : Count(), ListDamage()); });
  if (Why) Refuse(Why);
  return N;
}

int Sim::AddCard(const std::string& Name, uint32_t DeviceId) {
  Change C(*this);
  const int Index = Count();
  if (Index >= MaxCards) return -1;
  C.Save(State->CardCount) = Index + 1;
  CardState& Card = C.Save(State->Cards[Index]);
  InitCard(Card, Index);
  Card.DeviceId = DeviceId;
  Card.NameLength = static_cast<uint32_t>(std::min<size_t>(Name.size(), NameCapacity));
  std::memcpy(Card.Name, Name.data(), Card.NameLength);
  return Index;
}

bool Sim::SetName(int Card, const std::string& Name) {
  Change C(*this);
  if (!Exists(Card)) return false;
  CardState& S = State->Cards[Card];
  std::memset(C.Save(S.Name), 0, sizeof S.Name);
  C.Save(S.NameLength) = static_cast<uint32_t>(std::min<size_t>(Name.size(), NameCapacity));
  std::memcpy(S.Name, Name.data(), S.NameLength);
  return true;
}

bool Sim::SetDeviceId(int Card, uint32_t DeviceId) { return SetCardField(Card, &CardState::DeviceId, DeviceId); }
bool Sim::SetInput(int Card, uint8_t Levels) { return SetCardField(Card, &CardState::Input, Levels); }
bool Sim::SetQueryFails(int Card, bool Fails) {
  return SetCardField(Card, &CardState::QueryFails, static_cast<uint8_t>(Fails ? 1 : 0));
}
bool Sim::SetReportedNameLength(int Card, int32_t Length) {
  return SetCardField(Card, &CardState::ReportedNameLength, Length);
}

void Sim::SetReportedCount(bool Overridden, int32_t Count) {
  Change C(*this);
  C.Save(State->CountOverridden) = Overridden ? 1 : 0;
  C.Save(State->ReportedCount) = Count;
}

std::vector<CardInfo> Sim::Cards() {
  Held H(*this);
  if (const char* Why = ListDamage()) Refuse(Why);
  std::vector<CardInfo> List;
  for (int I = 0, N = Count(); I < N; ++I) {
    const CardState& C = State->Cards[I];
    List.push_back(CardInfo{I, C.DeviceId, std::string(C.Name, std::min<uint32_t>(C.NameLength, NameCapacity)),
                            ReadByte(I, 16), C.Direction, C.Input, C.Latch, C.QueryFails != 0,
                            C.ReportedNameLength, C.ReadCount});
  }
  return List;
}

int32_t Sim::QueryCardInfo(int32_t Card, uint32_t* DeviceId, uint32_t* NameLength, char* Name) {
  Held H(*this);
  if (const char* Why = Damage(Exists(Card) ? Card : -1)) Refuse(Why);
  if (!Exists(Card) || !NameLength) return 0;
  const CardState& C = State->Cards[Card];
  if (C.QueryFails) return 0;
  if (DeviceId) *DeviceId = C.DeviceId;
  // Never more than the caller's buffer holds; the zero goes in only where it fits.
  const uint32_t Length = std::min<uint32_t>(C.NameLength, NameCapacity);
  const uint32_t Room = *NameLength;
  const uint32_t Copy = std::min(Length, Room);
  if (Name && Copy > 0) std::memcpy(Name, C.Name, Copy);
  if (Name && Copy < Room) Name[Copy] = '\0';
  *NameLength = C.ReportedNameLength >= 0 ? static_cast<uint32_t>(C.ReportedNameLength) : Length + 1;
  return 1;
}

uint8_t Sim::ReadByte(int32_t Card, int64_t Offset) const {
  const CardState& C = State->Cards[Card];
  switch (Offset) {
    case 16:
      return LineLevels(C);
    case 17:
      return C.Direction;
    default:
      return static_cast<uint8_t>(UnusedRegisterValue);
  }
}

uint32_t Sim::Read(int32_t Card, int32_t Offset, int Width) {
  const uint32_t Absent = Width == 1 ? AbsentCardValue : 0xFFFFFFFFu >> (32 - 8 * Width);
  if (!Exists(Card)) return Absent;
  std::atomic_ref<uint64_t>(State->Cards[Card].ReadCount).fetch_add(1, std::memory_order_relaxed);
  const auto [Value, Why] = Look([&] {
    if (!Exists(Card)) return std::pair(Absent, Damage(-1));
    uint32_t Value = 0;
    for (int I = 0; I < Width; ++I) Value |= static_cast<uint32_t>(ReadByte(Card, int64_t{Offset} + I)) << (8 * I);
    return std::pair(Value, Damage(Card));
  });
  if (Why) Refuse(Why);
  return Value;
}

bool Sim::Write(int32_t Card, int32_t Offset, uint32_t Value, int Width) {
  {
    Change C(*this);
    Apply(C, Card, Offset, Value, Width);
  }
  // A file cut short under the change loses what went past its end: the write did not happen.
  return Intact() && StillUsable();
}

bool Sim::WriteMasked(int32_t Card, int32_t Offset, uint8_t Mask, uint8_t Value) {
  bool Made = false;
  {
    Change C(*this);
    Made = Exists(Card) && (Offset == 16 || Offset == 17);
    const auto Into = [Mask, Value](uint8_t Old) { return static_cast<uint8_t>((Old & ~Mask) | (Value & Mask)); };
    // The log holds the byte that a read and a write back would have written, so that it reads
    // the same whichever way a program changed its lines.
    Log(C, Card, Offset, Into(Made ? ReadByte(Card, Offset) : 0), 1);
    if (Made) {
      CardState& S = State->Cards[Card];
      uint8_t& Register = Offset == 16 ? S.Latch : S.Direction;
      C.Save(Register) = Into(Register);
    }
  }
  return Made && Intact() && StillUsable();
}

// Every write is logged, also one to a card that does not exist, so that it can be seen.
void Sim::Log(Change& C, int32_t Card, int32_t Offset, uint32_t Value, int Width) {
  const uint64_t Seq = C.Save(State->NextSequence)++;
  C.Save(State->Log[Seq % LogCapacity]) = WriteRecord{Seq, NowNs(), Card, Offset, Value, static_cast<uint32_t>(Width)};
}

void Sim::Apply(Change& C, int32_t Card, int32_t Offset, uint32_t Value, int Width) {
  Log(C, Card, Offset, Value, Width);
  if (!Exists(Card)) return;
  CardState& S = State->Cards[Card];
  for (int I = 0; I < Width; ++I) {
    const int64_t At = int64_t{Offset} + I;
    const auto Byte = static_cast<uint8_t>(Value >> (8 * I));
    if (At == 16) C.Save(S.Latch) = Byte;
    else if (At == 17) C.Save(S.Direction) = Byte;
  }
}

std::vector<WriteRecord> Sim::Writes() {
  Held H(*this);
  std::vector<WriteRecord> List;
  const uint64_t End = State->NextSequence;
  const uint64_t Begin = std::max<uint64_t>({End > LogCapacity ? End - LogCapacity : 1, State->LogStart, 1});
  for (uint64_t S = Begin; S < End; ++S) {
    const WriteRecord& R = State->Log[S % LogCapacity];
    if (R.Sequence == S) List.push_back(R);
  }
  return List;
}

void Sim::ClearWrites() {
  Change C(*this);
  C.Save(State->LogStart) = State->NextSequence;
}

// The numbers come from the file: a ring slot is picked by the remainder alone, and a slot whose
// record is not the one numbered counts as lost, so that nothing the file says reaches outside
// it or hides a gap.
Sim::Taken Sim::Take(int32_t Card, uint64_t After, VelodrvChange* Changes, int32_t Max) const {
  if (!Exists(Card)) return {-1, After, Damage(-1)};
  const uint64_t Next = State->Watch[Card].Next;
  const uint64_t Last = Next ? Next - 1 : 0;
  if (After == UINT64_MAX) After = Last;
  if (After > Last) return {-1, After, Damage(Card)};
  int32_t Count = 0;
  if (Changes && Max > 0) {
    const uint64_t Kept = Last > WatchCapacity ? Last - WatchCapacity + 1 : 1;
    const uint64_t First = std::max(After + 1, Kept);
    uint64_t Lost = First - (After + 1);
    for (uint64_t N = First; N <= Last && Count < Max; ++N) {
      const VelodrvChange& R = State->Changes[Card][N % WatchCapacity];
      if (R.Sequence != N) {
        ++Lost;
        continue;
      }
      Changes[Count] = R;
      Changes[Count++].Lost = static_cast<uint32_t>(std::min<uint64_t>(Lost, UINT32_MAX));
      Lost = 0;
    }
  }
  return {Count, After, Damage(Card)};
}

// The count of announcements is taken before each look: a change made between the look and the
// sleep has moved it, and the sleep ends at once.
int32_t Sim::Watch(int32_t Card, uint64_t After, int32_t TimeoutMs, VelodrvChange* Changes, int32_t Max) {
  using Clock = std::chrono::steady_clock;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  std::atomic_ref<uint32_t> Announced(State->LineChanges);
  for (;;) {
    const uint32_t Seen = Announced.load(std::memory_order_acquire);
    if (!Intact() || !StillUsable()) return -1;
    const Taken T = Look([&] { return Take(Card, After, Changes, Max); });
    if (T.Why) Refuse(T.Why);
    if (T.Count != 0 || !Changes || Max <= 0) return T.Count;  // nothing to wait for without room
    After = T.After;
    int Ms = WatchGuardMs;
    if (TimeoutMs >= 0) {
      const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      if (Left <= 0) return 0;
      Ms = static_cast<int>(std::min<long long>(Left, WatchGuardMs));
    }
    AwaitChange(Seen, Ms);
  }
}

}  // namespace velosim

