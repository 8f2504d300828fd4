// velodrv-sim: looks at and drives the simulated cards while programs use them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../toolkit/CodePages.h"
#include "../toolkit/Hex.h"
#include "../toolkit/StandardDescriptors.h"
#include "SimState.h"

namespace {

// Run finds commands in the Commands table, not in this text, so a new command needs an entry in
// both.
const char* Usage =
    "usage: velodrv-sim COMMAND [ARGS]\n"
    "  reset [--cards N]              fresh state with N simulated cards (default 2, at most 16)\n"
    "  list                           one line a card: index, name, identifier, registers 16 and 17, reads\n"
    "  add NAME HEXID                 add a card\n"
    "  set CARD [--name NAME] [--id HEXID]\n"
    "  input CARD HEX                 external levels on the card's lines\n"
    "  pulse CARD HEX WIDTH_US        the levels HEX for WIDTH_US microseconds, then back\n"
    "  read CARD REG                  read a register as a program does\n"
    "  write CARD REG HEX             write a register as a program does\n"
    "  writes [--clear]               the log of register writes, oldest first\n"
    "  fault query CARD on|off        QueryCardInfo fails for the card\n"
    "  fault namelen CARD N|off       QueryCardInfo reports name length N\n"
    "  fault count N|off              GetNumCards answers N\n"
    "  wave CARD [--period MS] [--pattern count|walk|random] [--steps N]\n"
    "                                 change the card's inputs periodically, printing each change\n"
    "  watch CARD [--after SEQ] [--count N]\n"
    "                                 each change of the card's line register as it happens\n"
    "  path                           the state file in use\n";

// Thrown by Bad and caught in main, which ends with status 2: a mistake in the arguments is told
// apart from a state file that failed (status 1).
struct BadArgument {
  std::string What;
};

// Since it does not return, Number can go on without checking again, and Run can end on a call to
// it without a return value.
[[noreturn]] void Bad(const std::string& What) { throw BadArgument{What}; }

// The whole text must be one number within Min and Max. Empty text is refused first, because
// strtoll would answer 0 for it with End already at the terminator.
long long Number(const std::string& Text, int Base, long long Min, long long Max, const char* What) {
  if (Text.empty()) Bad(std::string("missing ") + What);
  char* End = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  long long V = std::strtoll(Text.c_str(), &End, Base);
  // "12x" stops at the x and is refused. An overflow is clamped to the largest long long, which
  // would pass the range check where Max is INT64_MAX, as for --after; errno catches it.
  if (*End != '\0' || errno != 0 || V < Min || V > Max) Bad(std::string("bad ") + What + ": " + Text);
  return V;
}

// "0x1F" becomes "1F". A bare "0x" is left as it is, so that Number stops at its x and refuses it
// instead of finding empty text.
std::string Strip0x(const std::string& S) {
  if (S.size() > 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) return S.substr(2);
  return S;
}

long long Hex(const std::string& Text, long long Max, const char* What) {
  return Number(Strip0x(Text), 16, 0, Max, What);
}

// Control bytes become '?' after the conversion, so that a name cannot break its line or send the
// terminal an escape sequence. The cast matters: where char is signed, the bytes of a UTF-8
// sequence are negative and would all be replaced.
std::string Printable(const std::string& Cp1252) {
  std::string Out;
  for (char C : tk::Cp1252ToUtf8(Cp1252)) Out += (static_cast<unsigned char>(C) < 0x20) ? '?' : C;
  return Out;
}

// Local time of day, cut (not rounded) to microseconds: 1500000999 ns is second 1 and .500000. The
// date is dropped, so callers print the full count of nanoseconds beside it.
std::string TimeText(uint64_t Ns) {
  time_t Secs = static_cast<time_t>(Ns / 1000000000ull);
  struct tm Tm {};
#if defined(_WIN32)
  // The Microsoft function takes its two arguments in the opposite order to localtime_r.
  localtime_s(&Tm, &Secs);
#else
  localtime_r(&Secs, &Tm);
#endif
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%02d:%02d:%02d.%06llu", Tm.tm_hour, Tm.tm_min, Tm.tm_sec,
                static_cast<unsigned long long>((Ns / 1000) % 1000000));
  return Buf;
}

// A cursor over the arguments: each Take uses one up, so the order of the calls in a command is
// the order of its arguments.
struct Args {
  std::vector<std::string> List;
  size_t Next = 0;
  bool More() const { return Next < List.size(); }
  std::string Take(const char* What) {
    if (!More()) Bad(std::string("missing ") + What);
    return List[Next++];
  }
  // Commands with a fixed list of arguments call this before they act, so that a surplus argument
  // leaves the state as it was.
  void End() const {
    if (More()) Bad("unexpected argument: " + List[Next]);
  }
};

// Never gives null: a failure ends the program here with status 1. The caller owns the result.
velosim::Sim* OpenState() {
  std::string Error;
  velosim::Sim* S = velosim::Sim::Open(velosim::StatePath(), Error);
  if (!S) {
    std::fprintf(stderr, "velodrv-sim: %s\n", Error.c_str());
    std::exit(1);
  }
  return S;
}

// Two checks with two messages: a number that no state could hold is a bad card number, while one
// below MaxCards but past the present count is "no card N". The count is looked at once, so the
// card can still go away later.
int CardArg(velosim::Sim& S, Args& A) {
  int Card = static_cast<int>(Number(A.Take("card number"), 10, 0, velosim::MaxCards - 1, "card number"));
  if (Card >= S.CardCount()) Bad("no card " + std::to_string(Card));
  return Card;
}

// Sleeps most of a long wait and spins the end of it: a pulse of a few hundred microseconds is
// as long as asked, not as long as the system's timer lets a sleep be.
void WaitUntil(std::chrono::steady_clock::time_point Until) {
  constexpr auto Spun = std::chrono::milliseconds(2);
  // A wait of 50 ms sleeps for about 48 and yields through the rest; one of 300 microseconds does
  // not sleep at all.
  if (Until - std::chrono::steady_clock::now() > Spun) std::this_thread::sleep_until(Until - Spun);
  while (std::chrono::steady_clock::now() < Until) std::this_thread::yield();
}

// The wave's line for a change of the inputs, stamped just before it is made.
void SayInput(int Card, uint8_t Level, uint64_t Now) {
  std::printf("%s %llu input %d %02X\n", TimeText(Now).c_str(), static_cast<unsigned long long>(Now), Card, Level);
}

// Wall time since the epoch, not the steady clock that the waits use, because the result is
// printed for comparison with times from other programs. The cast is needed as the clock's own
// tick differs between platforms.
uint64_t WallNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

int Wave(velosim::Sim& S, Args& A) {
  int Card = CardArg(S, A);
  // A negative Steps means no end: the wave then runs until the program is stopped.
  long long Period = 100, Steps = -1;
  std::string Pattern = "count";
  while (A.More()) {
    std::string Opt = A.Take("option");
    if (Opt == "--period") Period = Number(A.Take("period"), 10, 1, 3600000, "period");
    else if (Opt == "--steps") Steps = Number(A.Take("steps"), 10, 0, 1LL << 40, "steps");
    else if (Opt == "--pattern") {
      Pattern = A.Take("pattern");
      if (Pattern != "count" && Pattern != "walk" && Pattern != "random") Bad("bad pattern: " + Pattern);
    } else Bad("unknown option: " + Opt);
  }
  std::mt19937 Random(std::random_device{}());
  auto Next = std::chrono::steady_clock::now();
  for (long long Step = 0; Steps < 0 || Step < Steps; ++Step) {
    // With count, step 0 gives 01 and step 255 wraps to 00. With walk, step 0 gives 01, step 7
    // gives 80 and step 8 is back at 01. Random keeps the low eight bits and may give the same
    // levels twice running.
    uint8_t Level = Pattern == "count" ? static_cast<uint8_t>(Step + 1)
                    : Pattern == "walk" ? static_cast<uint8_t>(1u << (Step % 8))
                                        : static_cast<uint8_t>(Random());
    // Stamped just before the change, on the clock the write log uses, so that the time from a
    // change to the write a program makes in answer can be read off the two.
    const uint64_t Now = WallNs();
    S.SetInput(Card, Level);
    SayInput(Card, Level, Now);
    // Into a pipe, stdout is buffered in blocks; without the flush a reader would get the lines
    // long after the changes.
    std::fflush(stdout);
    // The deadline advances from the last deadline, not from the present time, so delays do not
    // add up. After a step that overran, the sleep returns at once until the wave has caught up.
    Next += std::chrono::milliseconds(Period);
    std::this_thread::sleep_until(Next);
  }
  return 0;
}

// The levels HEX for at least WIDTH_US, then the levels as they were: a pulse shorter than any
// poll's period, for watchers to catch. Its two lines are printed once it is over, so that
// printing does not lengthen it.
int Pulse(velosim::Sim& S, Args& A) {
  const int Card = CardArg(S, A);
  const auto Levels = static_cast<uint8_t>(Hex(A.Take("levels"), 0xFF, "levels"));
  const long long WidthUs = Number(A.Take("width"), 10, 0, 60000000, "width in microseconds");
  A.End();
  // Read once, before the pulse: these are the levels put back at its end, whatever was set in
  // between.
  const uint8_t Before = S.Cards().at(static_cast<size_t>(Card)).Input;
  const uint64_t Rose = WallNs();
  S.SetInput(Card, Levels);
  // The width is counted from the return of SetInput, so time spent inside that call does not
  // shorten the pulse.
  WaitUntil(std::chrono::steady_clock::now() + std::chrono::microseconds(WidthUs));
  const uint64_t Fell = WallNs();
  S.SetInput(Card, Before);
  SayInput(Card, Levels, Rose);
  SayInput(Card, Before, Fell);
  return 0;
}

// Prints each change as the watch hands it out, from the one after --after (default: from now
// on), until --count of them or the card goes away (status 1).
int Watch(velosim::Sim& S, Args& A) {
  const int Card = CardArg(S, A);
  // The largest value stands for "from now on". --after accepts no more than INT64_MAX, so no
  // number given by the user can be mistaken for it.
  uint64_t After = UINT64_MAX;
  long long Count = -1;
  while (A.More()) {
    std::string Opt = A.Take("option");
    if (Opt == "--after") After = static_cast<uint64_t>(Number(A.Take("sequence"), 10, 0, INT64_MAX, "sequence"));
    else if (Opt == "--count") Count = Number(A.Take("count"), 10, 1, INT64_MAX, "count");
    else Bad("unknown option: " + Opt);
  }
  VelodrvChange Changes[64];
  // A trial call with no wait and no room for changes. It makes a sequence number the card has not
  // reached an argument error, instead of a card that seems to have gone away in the loop below.
  if (After != UINT64_MAX && S.Watch(Card, After, 0, Changes, 0) < 0)
    Bad("card " + std::to_string(Card) + " has made no change " + std::to_string(After) + " yet");
  for (long long Shown = 0; Count < 0 || Shown < Count;) {
    // Room keeps the total from passing --count: for 100, after a full first batch of 64 the next
    // call may return at most 36.
    const auto Room = static_cast<int32_t>(Count < 0 ? 64 : std::min<long long>(64, Count - Shown));
    const int32_t Got = S.Watch(Card, After, -1, Changes, Room);
    if (Got < 0) {
      std::fprintf(stderr, "velodrv-sim: card %d went away: the watch ends\n", Card);
      return 1;
    }
    for (int32_t I = 0; I < Got; ++I) {
      const VelodrvChange& C = Changes[I];
      // Printed ahead of the change that follows the gap, and not counted towards --count.
      if (C.Lost) std::printf("(%u changes lost)\n", static_cast<unsigned>(C.Lost));
      std::printf("%s %llu #%llu %02X changed %02X direction %02X\n", TimeText(C.TimeNs).c_str(),
                  static_cast<unsigned long long>(C.TimeNs), static_cast<unsigned long long>(C.Sequence), C.Value,
                  C.Changed, C.Direction);
      // The next call goes on from the last change printed. After the first batch this replaces
      // "from now on", so changes made while printing are not skipped.
      After = C.Sequence;
    }
    std::fflush(stdout);
    Shown += Got;
  }
  return 0;
}

int Fault(velosim::Sim& S, Args& A) {
  std::string Kind = A.Take("fault kind");
  if (Kind == "count") {
    std::string V = A.Take("count");
    A.End();
    // This fault belongs to the driver as a whole, so it takes no card. Negative counts are
    // accepted too, to show a program an impossible answer.
    if (V == "off") S.SetReportedCount(false, 0);
    else S.SetReportedCount(true, static_cast<int32_t>(Number(V, 10, INT32_MIN, INT32_MAX, "count")));
    return 0;
  }
  // Checked before the card is read, so that a misspelt kind is reported as such and not as a
  // missing card number.
  if (Kind != "query" && Kind != "namelen") Bad("unknown fault: " + Kind);
  int Card = CardArg(S, A);
  std::string V = A.Take("value");
  A.End();
  if (Kind == "query") {
    if (V != "on" && V != "off") Bad("on or off expected: " + V);
    S.SetQueryFails(Card, V == "on");
  } else {
    // -1 means that no length is faked, which is why the user's own numbers start at 0; List shows
    // the fault on the same test.
    S.SetReportedNameLength(Card, V == "off" ? -1 : static_cast<int32_t>(Number(V, 10, 0, INT32_MAX, "name length")));
  }
  return 0;
}

int Help(Args&) {
  std::fputs(Usage, stdout);
  return 0;
}

// Names the file without opening it, so it works when the file is missing or refused.
int Path(Args& A) {
  A.End();
  std::printf("%s\n", velosim::StatePath().c_str());
  return 0;
}

int Reset(Args& A) {
  int Cards = 2;
  if (A.More()) {
    if (A.Take("option") != "--cards") Bad("unknown option for reset");
    Cards = static_cast<int>(Number(A.Take("card count"), 10, 0, velosim::MaxCards, "card count"));
  }
  A.End();
  std::string Error;
  // A valid file is reset in place, so that running programs see the change; anything else
  // is replaced.
  std::unique_ptr<velosim::Sim> S(velosim::Sim::Open(velosim::StatePath(), Error));
  if (S) S->Reset(Cards);
  else S.reset(velosim::Sim::Create(velosim::StatePath(), Cards, Error));
  // Null here means that Create failed as well. When it succeeds, the reason Open gave is not
  // shown, since a fresh file has taken the place of the refused one.
  if (!S) {
    std::fprintf(stderr, "velodrv-sim: %s\n", Error.c_str());
    return 1;
  }
  return 0;
}

int List(velosim::Sim& S, Args& A) {
  A.End();
  for (const auto& C : S.Cards())
    std::printf("%d  %s  id=%s  reg16=%02X  reg17=%02X  reads=%llu%s%s\n", C.Index, Printable(C.Name).c_str(),
                tk::IntToHex(C.DeviceId, 4).c_str(), C.LineRegister, C.Direction,
                static_cast<unsigned long long>(C.ReadCount), C.QueryFails ? "  [query fails]" : "",
                C.ReportedNameLength >= 0 ? ("  [reports name length " + std::to_string(C.ReportedNameLength) + "]").c_str()
                                          : "");
  // Shown when the two counts differ; a faked count equal to the real one leaves no trace here.
  if (S.ReportedCount() != S.CardCount()) std::printf("[GetNumCards reports %d]\n", S.ReportedCount());
  return 0;
}

// The name arrives as UTF-8 and is stored in code page 1252, which Printable turns back. The new
// index goes to stdout, where a script can pick it up for later commands.
int Add(velosim::Sim& S, Args& A) {
  std::string Name = A.Take("name");
  uint32_t Id = static_cast<uint32_t>(Hex(A.Take("identifier"), 0xFFFFFFFFLL, "identifier"));
  A.End();
  int Index = S.AddCard(tk::Utf8ToCp1252(Name), Id);
  if (Index < 0) Bad("the simulator holds at most 16 cards");
  std::printf("%d\n", Index);
  return 0;
}

int Set(velosim::Sim& S, Args& A) {
  int Card = CardArg(S, A);
  if (!A.More()) Bad("nothing to set");
  // Each option takes effect as it is read, so those before a refused one stay in force.
  while (A.More()) {
    std::string Opt = A.Take("option");
    if (Opt == "--name") S.SetName(Card, tk::Utf8ToCp1252(A.Take("name")));
    else if (Opt == "--id") S.SetDeviceId(Card, static_cast<uint32_t>(Hex(A.Take("identifier"), 0xFFFFFFFFLL, "identifier")));
    else Bad("unknown option: " + Opt);
  }
  return 0;
}

int Input(velosim::Sim& S, Args& A) {
  int Card = CardArg(S, A);
  uint8_t Levels = static_cast<uint8_t>(Hex(A.Take("levels"), 0xFF, "levels"));
  A.End();
  S.SetInput(Card, Levels);
  return 0;
}

// Any card number a program could pass, as a program passes it: the driver answers for a
// card that is not there too.
int AnyCard(Args& A) { return static_cast<int>(Number(A.Take("card number"), 10, INT32_MIN, INT32_MAX, "card number")); }

int Read(velosim::Sim& S, Args& A) {
  int Card = AnyCard(A);
  int Reg = static_cast<int>(Number(A.Take("register"), 10, 0, 255, "register"));
  A.End();
  // %02X is a least width: a result wider than a byte, such as the driver's FFFF for an absent
  // card, is printed whole and so differs from a register that holds FF.
  std::printf("%02X\n", S.Read(Card, Reg, 1));
  return 0;
}

int Write(velosim::Sim& S, Args& A) {
  int Card = AnyCard(A);
  int Reg = static_cast<int>(Number(A.Take("register"), 10, 0, 255, "register"));
  uint8_t V = static_cast<uint8_t>(Hex(A.Take("value"), 0xFF, "value"));
  A.End();
  if (!S.Write(Card, Reg, V, 1)) {
    std::fprintf(stderr, "velodrv-sim: the write did not reach %s: it changed under the write\n", S.Path().c_str());
    return 1;
  }
  return 0;
}

int Writes(velosim::Sim& S, Args& A) {
  bool Clear = false;
  if (A.More()) {
    if (A.Take("option") != "--clear") Bad("unknown option for writes");
    Clear = true;
  }
  A.End();
  if (Clear) {
    S.ClearWrites();
    return 0;
  }
  // Card and offset are decimal, the value is hexadecimal with two digits for each byte of the
  // write's width: a one-byte A5 to register 16 of card 1 starts "1 16 A5".
  for (const auto& W : S.Writes())
    std::printf("%d %d %0*X %s %llu\n", W.Card, W.Offset, static_cast<int>(W.Width * 2), W.Value,
                TimeText(W.TimeNs).c_str(), static_cast<unsigned long long>(W.TimeNs));
  return 0;
}

// The commands: those that work on the simulated cards get the state, opened for them (a
// missing or broken state file ends the program with its reason); the others make or name it.
struct Command {
  const char* Name;
  // Each entry sets one of the two functions and leaves the other null. Run tests Alone and
  // otherwise calls OnState unchecked, so an entry with neither would crash.
  int (*OnState)(velosim::Sim&, Args&);
  int (*Alone)(Args&);
};

const Command Commands[] = {
    {"help", nullptr, Help},   {"--help", nullptr, Help},  {"-h", nullptr, Help},     {"path", nullptr, Path},
    {"reset", nullptr, Reset}, {"list", List, nullptr},    {"add", Add, nullptr},     {"set", Set, nullptr},
    {"input", Input, nullptr}, {"read", Read, nullptr},    {"write", Write, nullptr}, {"writes", Writes, nullptr},
    {"fault", Fault, nullptr}, {"wave", Wave, nullptr},    {"pulse", Pulse, nullptr}, {"watch", Watch, nullptr},
};

int Run(Args& A) {
  const std::string Name = A.Take("command");
  for (const Command& C : Commands) {
    if (Name != C.Name) continue;
    if (C.Alone) return C.Alone(A);
    // Owned here so that the state is closed on return and also when a command throws.
    std::unique_ptr<velosim::Sim> S(OpenState());
    return C.OnState(*S, A);
  }
  Bad("unknown command: " + Name);
}

}  // namespace

int main(int Argc, char** Argv) {
  // Must come before any file is opened: with stdout or stderr closed at the start, the state file
  // could take that descriptor and the program's output would be written into it.
  tk::OpenStandardDescriptors();
  Args A;
  for (int I = 1; I < Argc; ++I) A.List.push_back(Argv[I]);
  if (A.List.empty()) {
    std::fputs(Usage, stderr);
    return 2;
  }
  try {
    return Run(A);
  } catch (const BadArgument& E) {
    std::fprintf(stderr, "velodrv-sim: %s (velodrv-sim help lists the commands)\n", E.What.c_str());
    return 2;
  } catch (const velosim::LockHeld& E) {
    // The arguments were right but the state could not be used, so the status is 1 and the hint
    // about help is left out.
    std::fprintf(stderr, "velodrv-sim: %s\n", E.what());
    return 1;
  } catch (const velosim::Damaged& E) {
    std::fprintf(stderr, "velodrv-sim: %s\n", E.what());
    return 1;
  }
}
