/*
 * Writes the states of a card's lines as a Value Change Dump, with times in ns counted from
 * StartNs. Begin comes first: it declares the variables, writes their starting values and sets
 * Last, which Change compares each new state with. What a call writes is flushed before it
 * returns, and false means that the stream has failed.
 */
#include "Vcd.h"

#include <cstdio>
#include <ctime>
#include <ostream>

namespace linectl {

namespace {

constexpr int Variables = 10;  // line0..line7, direction0, direction1

// Identifier codes of the variables: printable characters from '!' on, in declaration order.
char Code(int Variable) { return static_cast<char>('!' + Variable); }

// Variables 8 and 9 are bits 0 and 1 of Direction: a Direction of 2 gives 0 and 1.
int Bit(LineState S, int Variable) { return Variable < 8 ? (S.Lines >> Variable) & 1 : (S.Direction >> (Variable - 8)) & 1; }

std::string Name(int Variable) {
  std::string Name = Variable < 8 ? "line" : "direction";
  return Name += static_cast<char>('0' + (Variable < 8 ? Variable : Variable - 8));
}

// StartNs as "YYYY-MM-DD HH:MM:SS.nnnnnnnnn UTC".
std::string UtcDate(uint64_t Ns) {
  const auto Seconds = static_cast<std::time_t>(Ns / 1000000000);
  std::tm Utc{};
#if defined(_WIN32)
  gmtime_s(&Utc, &Seconds);
#else
  gmtime_r(&Seconds, &Utc);
#endif
  char Text[64];
  std::snprintf(Text, sizeof Text, "%04d-%02d-%02d %02d:%02d:%02d.%09u UTC", Utc.tm_year + 1900, Utc.tm_mon + 1,
                Utc.tm_mday, Utc.tm_hour, Utc.tm_min, Utc.tm_sec, static_cast<unsigned>(Ns % 1000000000));
  return Text;
}

}  // namespace

VcdWriter::VcdWriter(std::ostream& Out, int32_t Card, uint64_t StartNs, const std::string& Timing)
    : Out(Out), Card(Card), StartNs(StartNs), Timing(Timing) {}

bool VcdWriter::Begin(LineState At) {
  Out << "$date\n\t" << UtcDate(StartNs) << "\n$end\n"
      << "$version\n\tlinectl\n$end\n"
      << "$comment\n\tcard " << Card << " from " << StartNs << " ns since 1970 UTC; times: " << Timing << "\n$end\n"
      << "$timescale 1ns $end\n"
      << "$scope module card" << Card << " $end\n";
  for (int V = 0; V < Variables; ++V) Out << "$var wire 1 " << Code(V) << " " << Name(V) << " $end\n";
  Out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (int V = 0; V < Variables; ++V) Out << Bit(At, V) << Code(V) << "\n";
  Out << "$end\n";
  Last = At;
  return Flushed();
}

bool VcdWriter::Change(uint64_t TimeNs, LineState Now, uint32_t Lost) {
  // Lost changes are noted even when the state is back where it was.
  if (Now.Lines == Last.Lines && Now.Direction == Last.Direction && !Lost) return true;
  Time(TimeNs);
  if (Lost) Out << "$comment " << Lost << (Lost == 1 ? " change" : " changes") << " lost $end\n";
  for (int V = 0; V < Variables; ++V)
    if (Bit(Now, V) != Bit(Last, V)) Out << Bit(Now, V) << Code(V) << "\n";
  Last = Now;
  return Flushed();
}

// The closing time mark shows how long the last state held.
bool VcdWriter::End(uint64_t TimeNs) {
  Time(TimeNs);
  return Flushed();
}

// Marks only rise: with StartNs 1000, a change at 1500 writes #500, and one at 1400 after it
// writes no mark and so falls under #500. A time before StartNs counts as 0, where the unsigned
// subtraction would wrap.
void VcdWriter::Time(uint64_t TimeNs) {
  const uint64_t Since = TimeNs > StartNs ? TimeNs - StartNs : 0;
  if (Since <= LastTime) return;
  LastTime = Since;
  Out << "#" << Since << "\n";
}

bool VcdWriter::Flushed() {
  Out.flush();
  return static_cast<bool>(Out);
}

}  // namespace linectl
