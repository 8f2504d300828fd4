#include "LineCtl.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <thread>

#include "driver/CardEntry.h"
#include "driver/MaskedWrite.h"
#include "driver/Velodrv.h"
#include "toolkit/SysUtils.h"

namespace {

const char* const Usage =
    "usage: linectl [--json] COMMAND ...\n"
    "  list                          the cards the driver library lists: NAME[ID] @CARD\n"
    "  get CARD [LINE...]            the line register as two hexadecimal digits, or each LINE's level\n"
    "  set CARD HEX                  write the line register\n"
    "  set CARD LINE=0|1...          change those lines, the others left as they are\n"
    "  dir CARD in|out in|out        lines 0-3 and 4-7 as inputs or outputs\n"
    "  watch CARD [--period MS] [--count N]\n"
    "                                print each change of the lines (every 15 ms by default)\n"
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

[[noreturn]] void Bad(const std::string& What) { throw UsageError{What}; }

long long Decimal(const std::string& Text, long long Min, long long Max, const std::string& What) {
  if (Text.empty() || Text.size() > 18 || Text.find_first_not_of("0123456789") != std::string::npos) Bad("bad " + What + ": '" + Text + "'");
  const long long V = std::stoll(Text);
  if (V < Min || V > Max) Bad(What + " out of range: " + Text);
  return V;
}

int32_t CardArg(const std::string& Text) { return static_cast<int32_t>(Decimal(Text, 0, INT32_MAX, "card number")); }

int LineArg(const std::string& Text) {
  if (Text.size() != 1 || Text[0] < '0' || Text[0] > '7') Bad("bad line: '" + Text + "' (lines are 0-7)");
  return Text[0] - '0';
}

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

std::string JsonString(const std::string& Utf8) {
  std::string Out = "\"";
  for (unsigned char C : Utf8) {
    if (C == '"' || C == '\\') Out += '\\', Out += static_cast<char>(C);
    else if (C < 0x20) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
      Out += Buf;
    } else Out += static_cast<char>(C);
  }
  return Out + "\"";
}

struct Card {
  int32_t Number;
  uint32_t DeviceId;
  std::string Name;  // UTF-8
};

// A card as the list shows it, or false when the library does not list it.
bool Query(int32_t Number, Card& Out) {
  char Buffer[velodrv::NameBufferSize] = {};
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
  return Number < velodrv::CardsToList(GetNumCards()) && Query(Number, Ignored);
}

void RequireCard(int32_t Number) {
  if (!Listed(Number)) throw Absent{"no card " + std::to_string(Number) + " (linectl list shows the cards)"};
}

// The line register; a card that went away or stopped answering reads as FFFF, which is never
// its lines.
unsigned ReadLines(int32_t Number) {
  const unsigned Value = RelInPortB(Number, LineRegister);
  if (Value <= 0xFF) return Value;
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
    return List[Next++];
  }
  void End() const {
    if (More()) Bad("unexpected argument: '" + List[Next] + "'");
  }
};

int List(Words& W, bool Json, std::ostream& Out, std::ostream& Err) {
  W.End();
  std::vector<Card> Cards;
  for (int32_t I = 0, N = velodrv::CardsToList(GetNumCards()); I < N; ++I)
    if (Card C; Query(I, C)) Cards.push_back(C);
  if (Cards.empty()) {
    Err << "linectl: no card found\n";
    return 1;
  }
  if (Json) Out << "[";
  for (size_t I = 0; I < Cards.size(); ++I) {
    const Card& C = Cards[I];
    const std::string Entry = velodrv::CardEntry(C.Name, C.DeviceId, C.Number);
    // A name is the driver's to choose: its control characters reach a terminal escaped.
    if (!Json) Out << velodrv::EscapeControls(Entry) << "\n";
    else
      Out << (I ? "," : "") << "{\"card\":" << C.Number << ",\"name\":" << JsonString(C.Name) << ",\"id\":" << C.DeviceId
          << ",\"entry\":" << JsonString(Entry) << "}";
  }
  if (Json) Out << "]\n";
  return 0;
}

int Get(Words& W, bool Json, std::ostream& Out) {
  const int32_t Number = CardArg(W.Take("card number"));
  std::vector<int> Lines;
  while (W.More()) Lines.push_back(LineArg(W.Take("line")));
  RequireCard(Number);
  const unsigned Value = ReadLines(Number);
  if (Json) {
    Out << "{\"card\":" << Number << ",\"value\":\"" << Hex2(Value) << "\"";
    if (!Lines.empty()) {
      Out << ",\"levels\":[";
      for (size_t I = 0; I < Lines.size(); ++I)
        Out << (I ? "," : "") << "{\"line\":" << Lines[I] << ",\"level\":" << ((Value >> Lines[I]) & 1) << "}";
      Out << "]";
    }
    Out << "}\n";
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

void PrintChange(std::ostream& Out, bool Json, double Seconds, unsigned Value, unsigned Changed) {
  char Time[32];
  std::snprintf(Time, sizeof Time, "%.3f", Seconds);
  Out << (Json ? "{\"time\":" : "") << Time << (Json ? ",\"value\":\"" : " ") << Hex2(Value) << (Json ? "\",\"changed\":[" : "");
  bool First = true;
  for (int Line = 0; Line < 8; ++Line) {
    if (!((Changed >> Line) & 1)) continue;
    const unsigned Level = (Value >> Line) & 1;
    if (Json) Out << (First ? "" : ",") << "{\"line\":" << Line << ",\"level\":" << Level << "}";
    else Out << " " << Line << "=" << Level;
    First = false;
  }
  Out << (Json ? "]}\n" : "\n") << std::flush;
}

// Sleeps until the given time, waking often enough to notice Stop.
void SleepUntil(std::chrono::steady_clock::time_point Until, const std::atomic<bool>& Stop) {
  while (!Stop && std::chrono::steady_clock::now() < Until)
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(Until - std::chrono::steady_clock::now(),
                                                                             std::chrono::milliseconds(20)));
}

int Watch(Words& W, bool Json, std::ostream& Out, const std::atomic<bool>& Stop) {
  const int32_t Number = CardArg(W.Take("card number"));
  long long PeriodMs = 15, Count = -1;
  while (W.More()) {
    const std::string& Option = W.Take("option");
    if (Option == "--period") PeriodMs = Decimal(W.Take("period"), 1, 3600000, "period");
    else if (Option == "--count") Count = Decimal(W.Take("count"), 1, INT64_MAX / 2, "count");
    else Bad("unknown option for watch: '" + Option + "'");
  }
  RequireCard(Number);
  using Clock = std::chrono::steady_clock;
  const auto Period = std::chrono::milliseconds(PeriodMs);
  const auto Start = Clock::now();
  auto Next = Start;
  unsigned Last = ReadLines(Number);
  for (long long Changes = 0; !Stop && (Count < 0 || Changes < Count);) {
    Next += Period;
    if (Clock::now() > Next + Period) Next = Clock::now();  // behind: no burst of polls to catch up
    SleepUntil(Next, Stop);
    if (Stop) break;
    // A card that went away reads as FFFF: its absence ends the watch (exit 1), never a change.
    const unsigned Value = ReadLines(Number);
    RequireCard(Number);
    if (Value == Last) continue;
    PrintChange(Out, Json, std::chrono::duration<double>(Clock::now() - Start).count(), Value, Value ^ Last);
    Last = Value;
    ++Changes;
  }
  return 0;
}

// Whether everything written to Out reached it; when not (a full disk, a closed descriptor) it
// is said on Err, since a script would otherwise take what it did not get as done.
bool OutputWritten(std::ostream& Out, std::ostream& Err) {
  errno = 0;
  Out.flush();
  if (Out) return true;
  const int Why = errno;
  Err << "linectl: the output could not be written" << (Why ? std::string(": ") + std::strerror(Why) : std::string()) << "\n";
  return false;
}

int Dispatch(const std::string& Command, Words& W, bool Json, std::ostream& Out, std::ostream& Err,
             const std::atomic<bool>& Stop) {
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
  }
}
