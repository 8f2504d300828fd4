#include "Card.h"

#include <linux/gpio.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace velodrvd {

namespace {

constexpr const char* Consumer = "velodrvd";
// As many edges as the kernel keeps for one request: a burst of them while the owner answers
// other requests is not dropped.
constexpr uint32_t EdgeBuffer = 1024;

uint64_t ClockNs(clockid_t Clock) {
  timespec T{};
  ::clock_gettime(Clock, &T);
  return uint64_t(T.tv_sec) * 1000000000u + uint64_t(T.tv_nsec);
}
uint64_t NowNs() { return ClockNs(CLOCK_REALTIME); }
// How long after edges the levels are read to check them.
constexpr uint64_t CheckAfterNs = 2000000;

uint64_t BiasFlag(Bias B) {
  switch (B) {
    case Bias::Disabled: return GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    case Bias::PullUp: return GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    case Bias::PullDown: return GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    case Bias::AsIs: break;
  }
  return 0;
}

uint64_t DriveFlag(Drive D) {
  switch (D) {
    case Drive::OpenDrain: return GPIO_V2_LINE_FLAG_OPEN_DRAIN;
    case Drive::OpenSource: return GPIO_V2_LINE_FLAG_OPEN_SOURCE;
    case Drive::PushPull: break;
  }
  return 0;
}

std::string Groups(uint8_t Lines) {
  std::string Out;
  for (int L = 0; L < CardLines; ++L)
    if (Lines & (1u << L)) Out.append(Out.empty() ? "" : ",").append(std::to_string(L));
  return Out;
}

}  // namespace

std::vector<LineConfig> LineConfigs(const CardConfig& Card, uint8_t Direction, bool Edges) {
  const uint8_t Outputs = OutputsFor(Card, Direction);
  std::vector<LineConfig> Out(size_t(Card.LineCount));
  for (int I = 0; I < Card.LineCount; ++I) {
    const LineSettings& S = Card.Settings[size_t(I)];
    Out[size_t(I)] = LineConfig{((Outputs >> I) & 1) != 0, S.ActiveLow, BiasFlag(S.LineBias), DriveFlag(S.LineDrive), Edges};
  }
  return Out;
}

uint8_t OutputsFor(const CardConfig& Card, uint8_t Direction) {
  uint8_t Out = 0;
  for (int I = 0; I < Card.LineCount; ++I) {
    const Fixed F = Card.Settings[size_t(I)].Direction;
    const bool Output = F == Fixed::Output || (F == Fixed::None && (Direction & (I < 4 ? 1 : 2)));
    if (Output) Out |= uint8_t(1u << I);
  }
  return Out;
}

uint8_t DirectionRegisterValue(const CardConfig& Card, uint8_t Asked, uint8_t Outputs) {
  uint8_t Out = 0;
  for (int G = 0; G < 2; ++G) {
    if (!(Asked & (1u << G))) continue;
    bool All = true;
    for (int I = G * 4; I < G * 4 + 4; ++I)
      if (I < Card.LineCount && Card.Settings[size_t(I)].Direction == Fixed::None && !(Outputs & (1u << I))) All = false;
    if (All) Out |= uint8_t(1u << G);
  }
  return Out;
}

bool Place(const CardConfig& Card, const std::vector<ChipInfo>& Chips, Placement& Out, std::string& Why) {
  std::vector<const ChipInfo*> Candidates;
  for (const ChipInfo& C : Chips)
    if (Card.ChipLabel.empty() || C.Label == Card.ChipLabel) Candidates.push_back(&C);
  if (!Card.ChipLabel.empty() && Candidates.empty()) {
    Why = "no chip labelled \"" + Card.ChipLabel + "\"";
    return false;
  }
  std::vector<Placement> Fits;
  std::string Closest;
  for (const ChipInfo* C : Candidates) {
    Chip Open;
    std::vector<LineInfo> Info;
    if (Open.Open(C->Path) != 0 || Open.Lines(C->Lines, Info) != 0) continue;
    std::multimap<std::string, uint32_t> ByName;
    for (const LineInfo& L : Info)
      if (!L.Name.empty()) ByName.emplace(L.Name, L.Offset);
    Placement P{*C, {}, Info};
    std::string Missing;
    for (int Bit = 0; Bit < Card.LineCount; ++Bit) {
      const LineRef& R = Card.Lines[size_t(Bit)];
      if (!R.ByName()) {
        if (uint32_t(R.Offset) >= C->Lines) Missing = "offset " + std::to_string(R.Offset) + " (the chip has " + std::to_string(C->Lines) + " lines)";
        else P.Offsets.push_back(uint32_t(R.Offset));
      } else if (ByName.count(R.Name) == 1) {
        P.Offsets.push_back(ByName.find(R.Name)->second);
      } else if (ByName.count(R.Name) > 1) {
        Missing = "\"" + R.Name + "\", which the chip names " + std::to_string(ByName.count(R.Name)) + " times";
      } else if (Missing.empty()) {
        Missing = "\"" + R.Name + "\"";
      }
      if (!Missing.empty()) break;
    }
    if (Missing.empty()) Fits.push_back(std::move(P));
    else if (!Card.ChipLabel.empty()) Closest = C->Name + " [" + C->Label + "] has no line " + Missing;
  }
  if (Fits.size() == 1) {
    Out = std::move(Fits.front());
    return true;
  }
  if (Fits.size() > 1) {
    Why = std::to_string(Fits.size()) + " chips fit (";
    for (size_t I = 0; I < Fits.size(); ++I) Why += (I ? ", " : "") + Fits[I].OnChip.Name + " [" + Fits[I].OnChip.Label + "]";
    Why += "): name the chip by a label that only one has, or lines that only one has";
    return false;
  }
  Why = !Closest.empty() ? Closest : "no chip has the lines " + Card.Lines[0].Describe() + " to " + Card.Lines[size_t(Card.LineCount - 1)].Describe();
  return false;
}

Card::Card(CardConfig Config, Logger L) : Conf(std::move(Config)), Log(std::move(L)) {}

bool Card::Acquire(const std::vector<ChipInfo>& Chips) {
  if (Present()) return true;
  const std::string Before = Absence;
  Placement P;
  std::string Why;
  if (!Place(Conf, Chips, P, Why)) {
    Absence = Why;
    if (Absence != Before) Log("card " + std::to_string(Conf.Index) + ": " + Absence);
    return false;
  }
  auto Fail = [&](const std::string& What) {
    Release(What);
    if (Absence != Before) Log("card " + std::to_string(Conf.Index) + ": " + Absence);
    return false;
  };
  if (int E = ChipFd.Open(P.OnChip.Path)) return Fail(P.OnChip.Path + ": " + std::strerror(E));
  if (int E = RequestLines(P)) {
    if (E == EBUSY) {
      std::string Holders;
      for (uint32_t O : P.Offsets)
        if (P.Info[O].Used() && Holders.find(P.Info[O].Consumer) == std::string::npos)
          Holders += (Holders.empty() ? "" : ", ") + (P.Info[O].Consumer.empty() ? std::string("the kernel") : "\"" + P.Info[O].Consumer + "\"");
      return Fail("its lines on " + P.OnChip.Name + " [" + P.OnChip.Label + "] are held by " + (Holders.empty() ? "another requester" : Holders));
    }
    return Fail("its lines on " + P.OnChip.Name + " [" + P.OnChip.Label + "] could not be had: " + std::strerror(E));
  }
  Path = P.OnChip.Path;
  Offsets = P.Offsets;
  Latch = Conf.SafeLines;
  Asked = Conf.SafeDirection;
  const uint8_t Wanted = OutputsFor(Conf, Asked);
  if (int E = ReadBackOutputs(Outputs)) return Fail(P.OnChip.Path + ": the lines' info cannot be read: " + std::strerror(E));
  if (int E = SyncLevels()) return Fail(P.OnChip.Path + ": the lines cannot be read: " + std::strerror(E));
  // What the card reads now is where its next change starts from; being held is no change.
  Value = LineRegisterValue(Latch, Outputs, Levels);
  Recorded = true;
  Absence.clear();
  std::string Held;
  for (uint32_t O : P.Offsets) Held.append(Held.empty() ? "" : ",").append(std::to_string(O));
  Log("card " + std::to_string(Conf.Index) + " \"" + Conf.Name + "\": lines " + Held + " of " + P.OnChip.Name + " [" +
      P.OnChip.Label + "] held, safe state applied (direction " + std::to_string(Asked) + ", latch " + std::to_string(Latch) + ")");
  if (Outputs != Wanted)
    Log("card " + std::to_string(Conf.Index) + ": the chip did not take the safe state's directions: outputs are lines " +
        (Outputs ? Groups(Outputs) : std::string("none")) + ", asked " + (Wanted ? Groups(Wanted) : std::string("none")));
  return true;
}

int Card::RequestLines(const Placement& P) {
  // The safe state from the first moment the lines are ours: no output shows another level.
  const auto Ask = [&](bool Edges, EdgeClock Clock) {
    return Lines.Request(ChipFd, P.Offsets, LineConfigs(Conf, Conf.SafeDirection, Edges), Conf.SafeLines, Consumer,
                         Edges ? EdgeBuffer : 0, Clock);
  };
  std::fill(std::begin(LastSeqno), std::end(LastSeqno), 0u);
  Due = 0;
  if (Conf.Edges) {
    int E = Ask(true, EdgeClock::Realtime);
    // Kernels before 5.11 stamp edges by the monotonic clock only.
    if (E == EINVAL) E = Ask(true, EdgeClock::Monotonic);
    if (E == 0) return EdgesOn = true, 0;
    if (E == EBUSY) return E;
    Log("card " + std::to_string(Conf.Index) + ": " + P.OnChip.Name + " [" + P.OnChip.Label + "] gives no edges (" +
        std::strerror(E) + "): its inputs are read every few ms while watched");
  }
  EdgesOn = false;
  return Ask(false, EdgeClock::Realtime);
}

int Card::SyncLevels() {
  const clockid_t Clock = Lines.Clock() == EdgeClock::Realtime ? CLOCK_REALTIME : CLOCK_MONOTONIC;
  SyncedFrom = ClockNs(Clock);
  uint64_t V = 0;
  if (int E = Lines.Get(LineMask(), V)) return E;
  SyncedTo = ClockNs(Clock);
  Levels = uint8_t(V);
  return 0;
}

uint64_t Card::Realtime(uint64_t EdgeNs) const {
  if (Lines.Clock() == EdgeClock::Realtime) return EdgeNs;
  return EdgeNs + (NowNs() - ClockNs(CLOCK_MONOTONIC));
}

void Card::Note(uint64_t TimeNs) {
  const uint8_t Now = LineRegisterValue(Latch, Outputs, Levels);
  if (Recorded && Now == Value) return;
  // Kept in the order the owner learnt them: an edge read after a write it came before is
  // stamped no earlier than the write, so that a trace's times only rise.
  if (!Kept.empty()) TimeNs = std::max(TimeNs, Kept.back().TimeNs);
  Kept.push_back(VelodrvChange{++Sequence, TimeNs, Now, uint8_t(Now ^ Value), DirectionRegisterValue(Conf, Asked, Outputs), Dropped});
  if (Kept.size() > KeptChanges) Kept.pop_front();
  Dropped = 0;
  Value = Now;
  Recorded = true;
}

void Card::TakeEdges() {
  if (EdgeDescriptor() < 0) return;
  std::vector<Edge> Edges;
  const int Error = Lines.ReadEdges(Edges);
  // Each line's interrupt hands its edges over on its own: across lines they come in the order
  // they were made only once sorted by the kernel's stamps.
  std::stable_sort(Edges.begin(), Edges.end(), [](const Edge& A, const Edge& B) { return A.TimeNs < B.TimeNs; });
  for (const Edge& E : Edges) {
    const auto At = std::find(Offsets.begin(), Offsets.end(), E.Offset);
    if (At == Offsets.end()) continue;
    const auto Line = size_t(At - Offsets.begin());
    const auto Bit = uint8_t(1u << Line);
    // The kernel counts each line's edges from 1; the ones it had no room for are missing.
    const bool Gap = E.LineSeqno != LastSeqno[Line] + 1;
    if (Gap && E.LineSeqno > LastSeqno[Line]) Dropped += E.LineSeqno - LastSeqno[Line] - 1;
    LastSeqno[Line] = E.LineSeqno;
    if ((Outputs & Bit) || E.TimeNs < SyncedFrom) continue;  // before the levels were read: in them
    // Each edge turns the line over. The level the kernel read with it is later than the edge
    // and may already be the next one's (a short pulse reads low at both), so it is only taken
    // where turning over cannot be trusted: an edge made while the levels were read, or after
    // edges that were dropped.
    const bool High = (E.TimeNs <= SyncedTo || Gap) ? E.Rising : !(Levels & Bit);
    Levels = uint8_t(High ? (Levels | Bit) : (Levels & ~Bit));
    Note(Realtime(E.TimeNs));
  }
  if (Error) {
    std::string Ignored;
    Fault(Error, "reading the lines' edges", Ignored);
    return;
  }
  // Long enough for an edge on its way to come first, so that it keeps its own stamp.
  if (!Edges.empty() && !Due) Due = ClockNs(CLOCK_MONOTONIC) + CheckAfterNs;
}

void Card::Check() {
  Due = 0;
  if (!Present()) return;
  // A line whose edge the interrupt missed, or whose edges were dropped, is right again; an edge
  // still to come was made before this read, and is taken as in it.
  if (int E = SyncLevels()) {
    std::string Ignored;
    Fault(E, "reading the lines", Ignored);
    return;
  }
  Note(NowNs());
}

void Card::PollInputs() {
  if (!Polled()) return;
  uint64_t V = 0;
  if (int E = Lines.Get(LineMask(), V)) {
    std::string Ignored;
    Fault(E, "reading the lines", Ignored);
    return;
  }
  Levels = uint8_t(V);
  Note(NowNs());
}

int Card::Changes(uint64_t After, VelodrvChange* Out, int Max) const {
  if (After == UINT64_MAX) After = Sequence;
  if (After > Sequence) return -1;
  if (!Out || Max <= 0 || Kept.empty()) return 0;
  const uint64_t FirstKept = Kept.front().Sequence;
  const uint64_t First = std::max(After + 1, FirstKept);
  uint64_t Lost = First - (After + 1);
  int Count = 0;
  for (size_t I = size_t(First - FirstKept); I < Kept.size() && Count < Max; ++I, ++Count) {
    Out[Count] = Kept[I];
    Out[Count].Lost = uint32_t(std::min<uint64_t>(Lost + Kept[I].Lost, UINT32_MAX));
    Lost = 0;
  }
  return Count;
}

void Card::Release(const std::string& Why) {
  const bool WasHeld = Present();
  Lines.Release();
  EdgesOn = false;
  Recorded = false;
  ChipFd.Close();
  Path.clear();
  Absence = Why;
  if (WasHeld) Log("card " + std::to_string(Conf.Index) + ": lines let go: " + Why);
}

bool Card::StillThere() {
  if (!Present()) return false;
  uint64_t Values = 0;
  if (int E = Lines.Get(LineMask(), Values)) {
    std::string Ignored;
    Fault(E, "reading the lines", Ignored);
  }
  return Present();
}

Status Card::Fault(int Error, const char* Doing, std::string& Message) {
  // A removed chip answers ENODEV to every call on what was requested from it.
  if (Error == ENODEV || Error == ENXIO) {
    Release("its chip is gone");
    Message = Absence;
    return Status::NoCard;
  }
  Message = std::string(Doing) + ": " + std::strerror(Error);
  Log("card " + std::to_string(Conf.Index) + ": " + Message);
  return Status::Failed;
}

int Card::ReadBackOutputs(uint8_t& Out) {
  Out = 0;
  for (int I = 0; I < Conf.LineCount; ++I) {
    LineInfo Info;
    if (int E = ChipFd.Line(Offsets[size_t(I)], Info)) return E;
    if (Info.Output()) Out |= uint8_t(1u << I);
  }
  return 0;
}

Status Card::Read(int32_t Offset, uint32_t Width, uint32_t& Value, std::string& Message) {
  Value = 0;
  if (!Present()) {
    Message = Absence;
    return Status::NoCard;
  }
  // One GET_VALUES for the whole read, however many of its bytes are the line register.
  uint64_t Levels = 0;
  bool Got = false;
  for (uint32_t I = 0; I < Width; ++I) {
    const int64_t At = int64_t{Offset} + I;
    uint8_t Byte = UndecodedByte;
    if (At == LineRegister) {
      if (!Got) {
        if (int E = Lines.Get(LineMask(), Levels)) return Fault(E, "reading the lines", Message);
        Got = true;
      }
      Byte = LineRegisterValue(Latch, Outputs, uint8_t(Levels));
    } else if (At == DirectionRegister) {
      Byte = DirectionRegisterValue(Conf, Asked, Outputs);
    }
    Value |= uint32_t{Byte} << (8 * I);
  }
  return Status::Ok;
}

Status Card::Write(int32_t Offset, uint32_t Width, uint32_t Value, std::string& Message) {
  if (!Present()) {
    Message = Absence;
    return Status::NoCard;
  }
  Status Worst = Status::Ok;
  for (uint32_t I = 0; I < Width && Present(); ++I) {
    const int64_t At = int64_t{Offset} + I;
    const auto Byte = uint8_t(Value >> (8 * I));
    Status S = Status::Ok;
    if (At == LineRegister) S = SetLatch(Byte, 0xFF, Message);
    else if (At == DirectionRegister) S = SetDirection(Byte, Message);
    if (S != Status::Ok) Worst = S;
  }
  return Worst;
}

Status Card::MaskedWrite(int32_t Offset, uint8_t Mask, uint8_t Value, std::string& Message) {
  if (!Present()) {
    Message = Absence;
    return Status::NoCard;
  }
  if (Offset == LineRegister) return SetLatch(uint8_t((Latch & ~Mask) | (Value & Mask)), Mask, Message);
  if (Offset == DirectionRegister) return SetDirection(uint8_t((Asked & ~Mask) | (Value & Mask)), Message);
  Message = "register " + std::to_string(Offset) + " takes no bits";
  return Status::BadRequest;
}

Status Card::SetLatch(uint8_t NewLatch, uint8_t Changed, std::string& Message) {
  Latch = NewLatch;
  // The kernel refuses values for lines that are inputs: those keep their latch for later.
  const uint8_t Driven = Outputs & Changed;
  if (!Driven) return Status::Ok;
  if (int E = Lines.Set(Driven, Latch)) return Fault(E, "setting the outputs", Message);
  Note(NowNs());
  return Status::Ok;
}

Status Card::SetDirection(uint8_t Direction, std::string& Message) {
  Asked = Direction & 3;
  const uint8_t Wanted = OutputsFor(Conf, Asked);
  int E = Lines.Reconfigure(LineConfigs(Conf, Asked, EdgesOn), Latch);
  if (E == ENXIO && EdgesOn) {
    // Lines that were all outputs when held may turn out to have no edge interrupts as inputs.
    Log("card " + std::to_string(Conf.Index) + ": its chip gives no edges: its inputs are read every few ms while watched");
    EdgesOn = false;
    E = Lines.Reconfigure(LineConfigs(Conf, Asked, false), Latch);
  }
  if (E) return Fault(E, "setting the directions", Message);
  if (int E2 = ReadBackOutputs(Outputs)) return Fault(E2, "reading the lines' directions back", Message);
  if (int E2 = SyncLevels()) return Fault(E2, "reading the lines", Message);
  Note(NowNs());
  if (Outputs == Wanted) return Status::Ok;
  // Some drivers accept a direction that their lines cannot take: the card says what it has.
  const uint8_t NotOut = Wanted & ~Outputs, NotIn = Outputs & ~Wanted;
  Message = "the chip did not take the direction:";
  if (NotOut) Message += " lines " + Groups(NotOut) + " stayed inputs";
  if (NotOut && NotIn) Message += ",";
  if (NotIn) Message += " lines " + Groups(NotIn) + " stayed outputs";
  Log("card " + std::to_string(Conf.Index) + ": " + Message);
  return Status::NotTaken;
}

}  // namespace velodrvd
