#include "LineCtl.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "driver/CardEntry.h"
#include "driver/LineWatch.h"
#include "driver/MaskedWrite.h"
#include "driver/Velodrv.h"
#include "linectl/Json.h"
#include "linectl/Vcd.h"
#include "toolkit/Hex.h"

namespace {

const char* const Usage =
    "usage: linectl [--json] COMMAND ...\n"
    "  list                          the cards the driver library lists: NAME[ID] @CARD\n"
    "  get CARD [LINE...]            the line register as two hexadecimal digits, or each LINE's level\n"
    "  set CARD HEX                  write the line register\n"
    "  set CARD LINE=0|1...          change those lines, the others left as they are\n"
    "  dir CARD in|out in|out        lines 0-3 and 4-7 as inputs or outputs\n"
    "  watch CARD [--period MS] [--count N] [--vcd FILE]\n"
    "                                print each change of the lines with its time, as the driver\n"
    "                                reports it, or read every 15 ms (MS) where it cannot; --vcd\n"
    "                                writes a Value Change Dump to FILE as well ('-': instead)\n"
    "CARD is the number after '@' in the list; LINE is 0-7. --json gives JSON (list, get, watch).\n"
    "Exit status: 0 done, 1 the card is not there, 2 a usage error.\n";

// A mistake in the command line: exit 2.
struct UsageError {
  std::string What;
};
// A card the library does not list: exit 1.
struct Absent {
  std::string What;
};

// Declared noreturn because Dispatch ends in a call to it with no return statement after.
[[noreturn]] void Bad(const std::string& What) { throw UsageError{What}; }

// Accepts digits only, so a sign or a space is refused. The limit of 18 digits keeps std::stoll
// from overflowing: the largest such number, 10^18 - 1, fits in a long long. Leading zeros count
// towards the 18.
long long Decimal(const std::string& Text, long long Min, long long Max, const std::string& What) {
  if (Text.empty() || Text.size() > 18 || Text.find_first_not_of("0123456789") != std::string::npos) Bad("bad " + What + ": '" + Text + "'");
  const long long V = std::stoll(Text);
  if (V < Min || V > Max) Bad(What + " out of range: " + Text);
  return V;
}

// The upper bound of INT32_MAX is what makes the narrowing cast lossless.
int32_t CardArg(const std::string& Text) { return static_cast<int32_t>(Decimal(Text, 0, INT32_MAX, "card number")); }

int LineArg(const std::string& Text) {
  if (Text.size() != 1 || Text[0] < '0' || Text[0] > '7') Bad("bad line: '" + Text + "' (lines are 0-7)");
  return Text[0] - '0';
}

// The prefix is dropped only when something follows it: "0x5A" becomes "5A" and gives 90, while a
// bare "0x" stays whole and is refused for its x. One digit is enough, so "5" gives 5.
uint8_t HexArg(const std::string& Text) {
  std::string Digits = Text;
  if (Digits.size() > 2 && Digits[0] == '0' && (Digits[1] == 'x' || Digits[1] == 'X')) Digits = Digits.substr(2);
  if (Digits.empty() || Digits.size() > 2 || Digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    Bad("bad value: '" + Text + "' (one byte in hexadecimal, 00-FF)");
  return static_cast<uint8_t>(std::stoul(Digits, nullptr, 16));
}

bool OutArg(const std::string& Text) {
  if (Text != "in" && Text != "out") Bad("bad direction: '" + Text + "' (in or out)");
  return Text == "out";
}

std::string Hex2(unsigned V) { return tk::IntToHex(V & 0xFF, 2); }

// A line and its level in the line register's Value, as JSON: {"line":N,"level":0|1}.
void LineLevel(linectl::JsonWriter& J, int Line, unsigned Value) {
  J.BeginObject().Key("line").Number(Line).Key("level").Number((Value >> Line) & 1).EndObject();
}

struct Card {
  int32_t Number;
  uint32_t DeviceId;
  std::string Name;  // UTF-8
};

// A card as the list shows it, or false when the library does not list it.
bool Query(int32_t Number, Card& Out) {
  char Buffer[velodrv::NameBufferSize] = {};
  // Goes in as the room in Buffer and comes back as the length the driver reports, which CardName
  // gets together with the real buffer size.
  uint32_t Length = velodrv::NameBufferSize;
  uint32_t Id = 0;
  if (QueryCardInfo(Number, &Id, nullptr, &Length, Buffer) == 0) return false;
  Out = Card{Number, Id, velodrv::CardName(Buffer, sizeof Buffer, Length)};
  return true;
}

// Cards are listed as Pindeck lists them: those that GetNumCards counts and QueryCardInfo
// describes.
bool Listed(int32_t Number) {
  Card Ignored;
  // The count is tested first, so a number past it never reaches QueryCardInfo. Both are asked
  // afresh each time, which is how a card that has gone is noticed.
  return Number < velodrv::CardsToList(GetNumCards()) && Query(Number, Ignored);
}

void RequireCard(int32_t Number) {
  if (!Listed(Number)) throw Absent{"no card " + std::to_string(Number) + " (linectl list shows the cards)"};
}

// The line register; a card that went away or stopped answering reads as FFFF, which is never
// its lines.
unsigned ReadLines(int32_t Number) {
  // The register is one byte but the driver returns 16 bits, so anything above FF cannot be a
  // reading.
  const unsigned Value = RelInPortB(Number, LineRegister);
  if (Value <= 0xFF) return Value;
  // Throws the plain "no card" error if the card is no longer listed; the line after it speaks for
  // a card still listed that gives no usable value.
  RequireCard(Number);
  throw Absent{"no card " + std::to_string(Number) + ": it stopped answering (linectl list shows the cards)"};
}

// The driver's write answers nothing to go by: a card no longer listed after it (its state file
// refused meanwhile, the card gone) may not have taken the write, and that is said.
void WriteRegister(int32_t Number, int32_t Register, uint8_t Value) {
  RelOutPortB(Number, Register, Value);
  if (!Listed(Number))
    throw Absent{"no card " + std::to_string(Number) + " after the write, which may not have been made (linectl list shows the cards)"};
}

// A read and a write back would put back any line that another program changed in between: the
// library's masked write changes the lines in one step where it has one. A maker's library has
// none, and there the lines are read and written back.
void ChangeLines(int32_t Number, uint8_t Set, uint8_t Clear) {
  const TRelMaskOutPortB Masked = velodrv::FindRelMaskOutPortB();
  if (!Masked) {
    const auto Lines = static_cast<uint8_t>(ReadLines(Number));
    WriteRegister(Number, LineRegister, static_cast<uint8_t>((Lines | Set) & ~Clear));
    return;
  }
  // Unlike the plain write it answers whether it was made: a card still listed that did not take
  // it is one that stopped answering.
  const bool Made = Masked(Number, LineRegister, static_cast<uint8_t>(Set | Clear), Set) != 0;
  if (!Listed(Number))
    throw Absent{"no card " + std::to_string(Number) + " after the write, which may not have been made (linectl list shows the cards)"};
  if (!Made) throw Absent{"no card " + std::to_string(Number) + ": it did not take the write (linectl list shows the cards)"};
}

// The words after the command, checked to be as many as allowed.
struct Words {
  std::vector<std::string> List;
  size_t Next = 0;
  bool More() const { return Next < List.size(); }
  const std::string& Take(const char* What) {
    if (!More()) Bad(std::string("missing ") + What);
    // The reference stays valid because List is not changed once RunLineCtl has filled it.
    return List[Next++];
  }
  void End() const {
    if (More()) Bad("unexpected argument: '" + List[Next] + "'");
  }
};

// The cards as JSON: [{"card":N,"name":"...","id":N,"entry":"..."},...].
std::string CardsJson(const std::vector<Card>& Cards) {
  linectl::JsonWriter J;
  J.BeginArray();
  for (const Card& C : Cards)
    J.BeginObject().Key("card").Number(C.Number).Key("name").String(C.Name).Key("id").Number(C.DeviceId)
        .Key("entry").String(velodrv::CardEntry(C.Name, C.DeviceId, C.Number)).EndObject();
  J.EndArray();
  return J.Text();
}

int List(Words& W, bool Json, std::ostream& Out, std::ostream& Err) {
  W.End();
  std::vector<Card> Cards;
  for (int32_t I = 0, N = velodrv::CardsToList(GetNumCards()); I < N; ++I)
    if (Card C; Query(I, C)) Cards.push_back(C);
  if (Cards.empty()) {
    Err << "linectl: no card found\n";
    return 1;
  }
  if (Json) {
    Out << CardsJson(Cards) << "\n";
    return 0;
  }
  // A name is the driver's to choose: its control characters reach a terminal escaped.
  for (const Card& C : Cards) Out << velodrv::EscapeControls(velodrv::CardEntry(C.Name, C.DeviceId, C.Number)) << "\n";
  return 0;
}

// A reading as JSON: {"card":N,"value":"HH"}, with "levels":[{"line":N,"level":0|1},...] in
// the order the lines were asked for when they were.
std::string ReadingJson(int32_t Number, unsigned Value, const std::vector<int>& Lines) {
  linectl::JsonWriter J;
  J.BeginObject().Key("card").Number(Number).Key("value").String(Hex2(Value));
  if (!Lines.empty()) {
    J.Key("levels").BeginArray();
    for (int Line : Lines) LineLevel(J, Line, Value);
    J.EndArray();
  }
  J.EndObject();
  return J.Text();
}

int Get(Words& W, bool Json, std::ostream& Out) {
  const int32_t Number = CardArg(W.Take("card number"));
  std::vector<int> Lines;
  while (W.More()) Lines.push_back(LineArg(W.Take("line")));
  RequireCard(Number);
  const unsigned Value = ReadLines(Number);
  if (Json) {
    Out << ReadingJson(Number, Value, Lines) << "\n";
  } else if (Lines.empty()) {
    Out << Hex2(Value) << "\n";
  } else {
    for (size_t I = 0; I < Lines.size(); ++I) Out << (I ? " " : "") << ((Value >> Lines[I]) & 1);
    Out << "\n";
  }
  return 0;
}

int Set(Words& W) {
  const int32_t Number = CardArg(W.Take("card number"));
  const std::string First = W.Take("value or LINE=0|1");
  if (First.find('=') == std::string::npos) {
    const uint8_t Value = HexArg(First);
    W.End();
    RequireCard(Number);
    WriteRegister(Number, LineRegister, Value);
    return 0;
  }
  uint8_t Set = 0, Clear = 0;
  for (W.Next--; W.More();) {
    const std::string& Pair = W.Take("LINE=0|1");
    const size_t Eq = Pair.find('=');
    if (Eq == std::string::npos) Bad("bad line setting: '" + Pair + "' (LINE=0 or LINE=1)");
    const int Line = LineArg(Pair.substr(0, Eq));
    const std::string Level = Pair.substr(Eq + 1);
    if (Level != "0" && Level != "1") Bad("bad level: '" + Pair + "' (LINE=0 or LINE=1)");
    const auto Bit = static_cast<uint8_t>(1u << Line);
    if (Level == "1") Set |= Bit, Clear &= static_cast<uint8_t>(~Bit);
    else Clear |= Bit, Set &= static_cast<uint8_t>(~Bit);
  }
  RequireCard(Number);
  ChangeLines(Number, Set, Clear);
  return 0;
}

int Dir(Words& W) {
  const int32_t Number = CardArg(W.Take("card number"));
  const bool Low = OutArg(W.Take("direction of lines 0-3"));
  const bool High = OutArg(W.Take("direction of lines 4-7"));
  W.End();
  RequireCard(Number);
  WriteRegister(Number, DirectionRegister, static_cast<uint8_t>((Low ? 1 : 0) | (High ? 2 : 0)));
  return 0;
}

// The wall clock in ns since 1970 UTC, the clock that the driver stamps changes with.
uint64_t WallNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The direction register, as ReadLines reads the line register.
uint8_t ReadDirection(int32_t Number) {
  const unsigned Value = RelInPortB(Number, DirectionRegister);
  if (Value <= 0xFF) return static_cast<uint8_t>(Value);
  RequireCard(Number);
  throw Absent{"no card " + std::to_string(Number) + ": it stopped answering (linectl list shows the cards)"};
}

// The line register, and the direction register where it is wanted (for a trace): a watch that
// prints reads what it did before, one register a period.
linectl::LineState ReadState(int32_t Number, bool WithDirection) {
  const auto Lines = static_cast<uint8_t>(ReadLines(Number));
  return linectl::LineState{Lines, WithDirection ? ReadDirection(Number) : uint8_t{0}};
}

// The trace could not be written (a full disk, a folder that is not there): exit 1.
struct NotWritten {
  std::string What;
};

std::string Reason() { return errno ? std::string(": ") + std::strerror(errno) : std::string(); }

// One reading of the card, or one change as the driver reported it.
struct Sample {
  uint64_t TimeNs;  // ns since 1970 UTC: the driver's stamp, or when a read saw it
  linectl::LineState State;
  uint32_t Lost;  // changes before it that the driver could not keep
};

using TakeSample = std::function<bool(const Sample&)>;  // false: the watch has what it wanted

// A watch's times: seconds since it began, with the decimals its times are good for.
std::string SecondsSince(uint64_t StartNs, uint64_t TimeNs, int Decimals) {
  char Time[32];
  const double Seconds = (static_cast<double>(TimeNs) - static_cast<double>(StartNs)) / 1e9;
  std::snprintf(Time, sizeof Time, "%.*f", Decimals, Seconds);
  return Time;
}

// A change as JSON: {"time":SECONDS,"time_ns":N,"value":"HH","changed":[...]}, the changed lines
// with their levels.
std::string ChangeJson(const std::string& Time, uint64_t TimeNs, unsigned Value, unsigned Changed) {
  linectl::JsonWriter J;
  J.BeginObject().Key("time").NumberText(Time).Key("time_ns").Number(TimeNs).Key("value").String(Hex2(Value));
  J.Key("changed").BeginArray();
  for (int Line = 0; Line < 8; ++Line)
    if ((Changed >> Line) & 1) LineLevel(J, Line, Value);
  J.EndArray().EndObject();
  return J.Text();
}

void PrintChange(std::ostream& Out, bool Json, const std::string& Time, uint64_t TimeNs, unsigned Value, unsigned Changed) {
  if (Json) {
    Out << ChangeJson(Time, TimeNs, Value, Changed) << "\n" << std::flush;
    return;
  }
  Out << Time << " " << Hex2(Value);
  for (int Line = 0; Line < 8; ++Line)
    if ((Changed >> Line) & 1) Out << " " << Line << "=" << ((Value >> Line) & 1);
  Out << "\n" << std::flush;
}

// Changes the driver could not keep are said, never passed over in silence.
void PrintLost(std::ostream& Out, bool Json, uint32_t Lost) {
  if (Json) {
    linectl::JsonWriter J;
    J.BeginObject().Key("lost").Number(Lost).EndObject();
    Out << J.Text() << "\n" << std::flush;
  } else Out << Lost << (Lost == 1 ? " change" : " changes") << " lost\n" << std::flush;
}

// Sleeps until the given time, waking often enough to notice Stop.
void SleepUntil(std::chrono::steady_clock::time_point Until, const std::atomic<bool>& Stop) {
  // Naps last at most 20 ms each, so even with a period of an hour a stop is noticed soon.
  while (!Stop && std::chrono::steady_clock::now() < Until)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(Until - std::chrono::steady_clock::now(),
                                                                             std::chrono::milliseconds(20)));
}

// Where the library has no watch: reads the registers (the direction too when WithDirection) every
// Period from the state First (read at StartNs) and hands over each reading that differs from the
// one before, stamped with the time it was seen, until Take has enough or Stop.
void PollChanges(int32_t Number, std::chrono::milliseconds Period, bool WithDirection, linectl::LineState First,
                 uint64_t StartNs, const std::atomic<bool>& Stop, const TakeSample& Take) {
  using Clock = std::chrono::steady_clock;
  // Stamps that only rise, lined up with the wall clock at the start.
  const auto Start = Clock::now();
  auto Next = Start;
  linectl::LineState Last = First;
  while (!Stop) {
    Next += Period;
    if (Clock::now() > Next + Period) Next = Clock::now();  // behind: no burst of polls to catch up
    SleepUntil(Next, Stop);
    if (Stop) break;
    // A card that went away reads as FFFF: its absence ends the watch (exit 1), never a change.
    const linectl::LineState Now = ReadState(Number, WithDirection);
    RequireCard(Number);
    if (Now.Lines == Last.Lines && Now.Direction == Last.Direction) continue;
    const auto Seen = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - Start).count();
    Last = Now;
    if (!Take(Sample{StartNs + static_cast<uint64_t>(Seen), Now, 0})) return;
  }
}

constexpr int32_t WatchBatch = 64;
// The longest wait on the driver: Stop is noticed within it (sooner where a signal ends the
// driver's wait). Each slice is a call, so a watch at rest costs two a second.
constexpr int32_t WatchSliceMs = 500;

[[noreturn]] void StoppedAnswering(int32_t Number) {
  RequireCard(Number);
  throw Absent{"no card " + std::to_string(Number) + ": it stopped answering (linectl list shows the cards)"};
}

// The Sequence of the latest change the driver keeps of the card (0: none), taken before the
// watch's first reading, so that it is handed every change after it. Asked from the oldest kept
// on, without a wait: "from now on" (After = UINT64_MAX) names no change to go on from, and a
// watch that waits in slices would miss a change made between two of them.
uint64_t LatestChange(TWatchLines Driver, int32_t Number) {
  VelodrvChange Batch[WatchBatch];
  uint64_t After = 0;
  // Bounded, for a card whose changes come faster than they are taken.
  for (int Round = 0; Round < 4096; ++Round) {
    const int32_t N = Driver(Number, After, 0, Batch, WatchBatch);
    if (N < 0) StoppedAnswering(Number);
    if (N == 0) break;
    After = Batch[std::min(N, WatchBatch) - 1].Sequence;
    if (N < WatchBatch) break;
  }
  return After;
}

// Waits on the driver's watch for each change after the one numbered After and hands it over with
// the driver's stamp, until Take has enough or Stop. A card that goes away ends the driver's wait
// (-1), so a wait that ends empty asks nothing more: a watch at rest costs one call a slice.
void DriverChanges(TWatchLines Driver, int32_t Number, uint64_t After, const std::atomic<bool>& Stop,
                   const TakeSample& Take) {
  VelodrvChange Batch[WatchBatch];
  while (!Stop) {
    const int32_t N = std::min(Driver(Number, After, WatchSliceMs, Batch, WatchBatch), WatchBatch);
    if (N < 0) StoppedAnswering(Number);
    for (int32_t I = 0; I < N; ++I) {
      const VelodrvChange& C = Batch[I];
      After = C.Sequence;
      if (!Take(Sample{C.TimeNs, linectl::LineState{static_cast<uint8_t>(C.Value), C.Direction}, C.Lost})) return;
    }
  }
}

struct WatchOptions {
  int32_t Number = 0;
  long long PeriodMs = 15, Count = -1;
  bool Trace = false;
  std::string TracePath;  // "-": the output
};

WatchOptions WatchArgs(Words& W, bool Json) {
  WatchOptions O;
  O.Number = CardArg(W.Take("card number"));
  while (W.More()) {
    const std::string& Option = W.Take("option");
    if (Option == "--period") O.PeriodMs = Decimal(W.Take("period"), 1, 3600000, "period");
    else if (Option == "--count") O.Count = Decimal(W.Take("count"), 1, INT64_MAX / 2, "count");
    else if (Option == "--vcd") {
      O.TracePath = W.Take("file for --vcd");
      if (O.TracePath.empty()) Bad("missing file for --vcd");
      O.Trace = true;
    } else Bad("unknown option for watch: '" + Option + "'");
  }
  if (Json && O.Trace && O.TracePath == "-") Bad("--vcd - writes the trace to the output: no --json with it");
  return O;
}

// What a watch does with each sample: the changes of the lines printed (unless the trace goes to
// the output) and counted, and every change of the lines or the direction written to the trace.
class WatchOutput {
 public:
  WatchOutput(std::ostream* Lines, bool Json, int Decimals, uint64_t StartNs, linectl::LineState First, long long Count)
      : Lines(Lines), Json(Json), Decimals(Decimals), StartNs(StartNs), Last(First), Count(Count) {}

  void TraceTo(linectl::VcdWriter* Writer, const std::string& Path) {
    Trace = Writer;
    TracePath = Path;
  }

  // False once Count changes of the lines were shown. The changed lines are those that differ from
  // the last state taken, not the driver's own: after changes it lost, the driver's name only what
  // the last lost one left.
  bool Take(const Sample& S) {
    const unsigned Changed = S.State.Lines ^ Last.Lines;
    if (!Changed && S.State.Direction == Last.Direction && !S.Lost) return true;
    errno = 0;
    if (Trace && !Trace->Change(S.TimeNs, S.State, S.Lost)) TraceFailed();
    if (Lines && S.Lost) PrintLost(*Lines, Json, S.Lost);
    if (Lines && Changed) PrintChange(*Lines, Json, SecondsSince(StartNs, S.TimeNs, Decimals), S.TimeNs, S.State.Lines, Changed);
    Last = S.State;
    Shown += Changed != 0;
    return Count < 0 || Shown < Count;
  }

  void End() {
    errno = 0;
    if (Trace && !Trace->End(WallNs())) TraceFailed();
  }

  [[noreturn]] void TraceFailed() const { throw NotWritten{"the trace could not be written to " + TracePath + Reason()}; }

 private:
  std::ostream* Lines;  // null: nothing printed
  bool Json;
  int Decimals;
  uint64_t StartNs;
  linectl::LineState Last;
  long long Count, Shown = 0;
  linectl::VcdWriter* Trace = nullptr;
  std::string TracePath;
};

// Opens FILE for the trace, replacing what was there: a file that a viewer or tail can read while
// it grows, and that a killed watch leaves readable up to its last change.
std::unique_ptr<std::ofstream> OpenTrace(const std::string& Path) {
  errno = 0;
  auto File = std::make_unique<std::ofstream>(Path, std::ios::binary | std::ios::trunc);
  if (!*File) throw NotWritten{"cannot write the trace to " + Path + Reason()};
  return File;
}

int Watch(Words& W, bool Json, std::ostream& Out, const std::atomic<bool>& Stop) {
  const WatchOptions O = WatchArgs(W, Json);
  RequireCard(O.Number);
  const TWatchLines Driver = velodrv::FindWatchLines();
  // Taken before the driver is asked, so that no change after it is stamped before it.
  const uint64_t StartNs = WallNs();
  const uint64_t After = Driver ? LatestChange(Driver, O.Number) : 0;
  const linectl::LineState First = ReadState(O.Number, O.Trace);
  const bool TraceOnOutput = O.Trace && O.TracePath == "-";
  // Driver stamps are good to the µs and shown so; polled times to the period's ms.
  WatchOutput Output(TraceOnOutput ? nullptr : &Out, Json, Driver ? 6 : 3, StartNs, First, O.Count);
  // Only once the card is there and read: a watch refused leaves an existing file alone.
  std::unique_ptr<std::ofstream> File = O.Trace && !TraceOnOutput ? OpenTrace(O.TracePath) : nullptr;
  std::optional<linectl::VcdWriter> Trace;
  if (O.Trace) {
    const std::string Timing = Driver ? "the driver's stamps of the changes"
                                      : "when a read saw them, every " + std::to_string(O.PeriodMs) + " ms";
    Trace.emplace(File ? *File : Out, O.Number, StartNs, Timing);
    Output.TraceTo(&*Trace, TraceOnOutput ? "the output" : O.TracePath);
    errno = 0;
    if (!Trace->Begin(First)) Output.TraceFailed();
  }
  const TakeSample Take = [&Output](const Sample& S) { return Output.Take(S); };
  if (Driver) DriverChanges(Driver, O.Number, After, Stop, Take);
  else PollChanges(O.Number, std::chrono::milliseconds(O.PeriodMs), O.Trace, First, StartNs, Stop, Take);
  Output.End();
  return 0;
}

// Whether everything written to Out reached it; when not (a full disk, a closed descriptor) it
// is said on Err, since a script would otherwise take what it did not get as done.
bool OutputWritten(std::ostream& Out, std::ostream& Err) {
  // Cleared first so that an error left by some earlier call is not given as the reason.
  errno = 0;
  Out.flush();
  if (Out) return true;
  // Saved before writing to Err, which may itself change errno.
  const int Why = errno;
  Err << "linectl: the output could not be written" << (Why ? std::string(": ") + std::strerror(Why) : std::string()) << "\n";
  return false;
}

int Dispatch(const std::string& Command, Words& W, bool Json, std::ostream& Out, std::ostream& Err,
             const std::atomic<bool>& Stop) {
  // Checked before the command reads its words, so nothing is written to the card.
  if (Json && (Command == "set" || Command == "dir")) Bad("--json is for list, get and watch");
  if (Command == "list") return List(W, Json, Out, Err);
  if (Command == "get") return Get(W, Json, Out);
  if (Command == "set") return Set(W);
  if (Command == "dir") return Dir(W);
  if (Command == "watch") return Watch(W, Json, Out, Stop);
  Bad("unknown command: '" + Command + "'");
}

}  // namespace

int RunLineCtl(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err,
               const std::atomic<bool>& Stop) {
  Words W;
  bool Json = false;
  for (const std::string& A : Args) {
    if (A == "--help" || A == "-h" || A == "help") {
      Out << Usage;
      return OutputWritten(Out, Err) ? 0 : 1;
    }
    if (A == "--json") Json = true;
    else W.List.push_back(A);
  }
  try {
    if (!W.More()) Bad("missing command");
    const std::string Command = W.Take("command");
    const int Code = Dispatch(Command, W, Json, Out, Err, Stop);
    return OutputWritten(Out, Err) ? Code : 1;
  } catch (const UsageError& E) {
    Err << "linectl: " << E.What << " (linectl --help)\n";
    return 2;
  } catch (const Absent& E) {
    Err << "linectl: " << E.What << "\n";
    return 1;
  } catch (const NotWritten& E) {
    Err << "linectl: " << E.What << "\n";
    return 1;
  }
}
