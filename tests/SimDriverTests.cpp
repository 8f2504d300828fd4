/*
 * Checks the simulated card driver from three sides: the driver library's own calls, the Sim
 * object that sets inputs and faults and reads the write log, and the command-line tool started as
 * a separate process. All three meet in one state file, so what one side changes, the others see.
 * Tests that need cards begin with FreshSim, which resets that file. The tests with several
 * processes fork children that write to the same card, then compare the log with what was sent.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <set>
#include <vector>
#include <string>

#include "SimTestState.h"
#include "driver/Velodrv.h"

namespace {

using testsupport::FreshSim;

#if !defined(_WIN32)
// The tool and the tests of several processes at once run where there are POSIX processes.
struct Output {
  int Code;
  std::string Text;
};

// Runs the tool with the given arguments on the given state file; stdout and stderr together.
Output Tool(const std::string& Args, const std::string& State = testsupport::SimStatePath) {
  // The variable is set for this one command only. State is quoted here but Args reaches the shell
  // as it is, so a caller quotes any argument that has spaces or special bytes.
  std::string Command = "VELODRV_SIM_STATE='" + State + "' " VELODRV_SIM_TOOL " " + Args + " 2>&1";
  FILE* P = popen(Command.c_str(), "r");
  std::string Text;
  char Buf[256];
  while (size_t N = fread(Buf, 1, sizeof Buf, P)) Text.append(Buf, N);
  int Status = pclose(P);
  return Output{WEXITSTATUS(Status), Text};
}

std::string IntToHexText(int V) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%02X", V);
  return Buf;
}
#endif

TEST(SimDriver, DefaultCardsSayThatTheyAreSimulated) {
  auto Sim = FreshSim(2);
  ASSERT_EQ(GetNumCards(), 2);
  char Name[256];
  uint32_t Len = sizeof Name, Id = 0;
  ASSERT_NE(QueryCardInfo(1, &Id, nullptr, &Len, Name), 0);
  EXPECT_STREQ(Name, "Simulated Tarvel-8A #1");
  // Len goes in as the buffer's size and comes back as the name's length with its ending zero: 22
  // characters give 23.
  EXPECT_EQ(Len, strlen(Name) + 1);
  EXPECT_EQ(Id, 0x0C61u);
}

struct LineCase {
  uint8_t Direction, Latch, Input, Read;
};

// The cast to int matters: a uint8_t would be streamed as a character.
void PrintTo(const LineCase& C, std::ostream* Os) { *Os << "direction " << int(C.Direction); }

class LineRegisterTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRegisterTest, OutputsReadTheLatchInputsTheLevels) {
  auto Sim = FreshSim(1);
  Sim->SetInput(0, GetParam().Input);
  RelOutPortB(0, DirectionRegister, GetParam().Direction);
  RelOutPortB(0, LineRegister, GetParam().Latch);
  EXPECT_EQ(RelInPortB(0, LineRegister), GetParam().Read);
  EXPECT_EQ(RelInPortB(0, DirectionRegister), GetParam().Direction);
}

INSTANTIATE_TEST_SUITE_P(Directions, LineRegisterTest,
                         ::testing::Values(LineCase{0, 0xFF, 0x5A, 0x5A}, LineCase{1, 0x0F, 0xA0, 0xAF},
                                           LineCase{2, 0xF0, 0x0F, 0xFF}, LineCase{3, 0x3C, 0xFF, 0x3C}));

TEST(SimDriver, ACardThatDoesNotExistNeverCrashes) {
  auto Sim = FreshSim(2);
  // A byte register can't hold FFFF, so this answer differs from a present card that reads FF.
  EXPECT_EQ(RelInPortB(2, LineRegister), 0xFFFF);
  EXPECT_EQ(RelInPortB(-1, LineRegister), 0xFFFF);
  EXPECT_EQ(RelInPortB(INT32_MIN, LineRegister), 0xFFFF);
  uint32_t Len = 256, Id = 0;
  char Name[256];
  EXPECT_EQ(QueryCardInfo(7, &Id, nullptr, &Len, Name), 0);
  // Card 0 exists; here it is the null length pointer that makes the query fail.
  EXPECT_EQ(QueryCardInfo(0, &Id, nullptr, nullptr, Name), 0);
  RelOutPortB(9, LineRegister, 0x55);
  auto Writes = Sim->Writes();
  ASSERT_EQ(Writes.size(), 1u) << "a write to a missing card is still logged";
  EXPECT_EQ(Writes[0].Card, 9);
  EXPECT_EQ(RelInPortB(0, LineRegister), 0x00);
}

TEST(SimDriver, ALongNameNeverOverrunsTheCallersBuffer) {
  auto Sim = FreshSim(0);
  Sim->AddCard(std::string(300, 'N'), 1);
  // The 16 extra bytes are a guard: they lie past the 256 told to the library and must keep their
  // G.
  char Buffer[256 + 16];
  memset(Buffer, 'G', sizeof Buffer);
  uint32_t Len = 256, Id = 0;
  ASSERT_NE(QueryCardInfo(0, &Id, nullptr, &Len, Buffer), 0);
  // The length reported is that of the whole name, 300 plus the ending zero, even though it
  // exceeds the buffer. A caller must not take it as the number of bytes it may read.
  EXPECT_EQ(Len, 301u);
  EXPECT_EQ(std::string(Buffer + 256, 16), std::string(16, 'G'));
}

TEST(SimDriver, FaultsAreWhatTheLibraryAnswers) {
  auto Sim = FreshSim(3);
  Sim->SetQueryFails(1, true);
  Sim->SetReportedNameLength(2, 0);
  Sim->SetReportedCount(true, -4);
  EXPECT_EQ(GetNumCards(), -4);
  uint32_t Len = 256, Id;
  char Name[256];
  EXPECT_EQ(QueryCardInfo(1, &Id, nullptr, &Len, Name), 0);
  EXPECT_NE(QueryCardInfo(2, &Id, nullptr, &Len, Name), 0);
  EXPECT_EQ(Len, 0u);
  // False lifts the override, so the count is again the three cards of the reset and not the 0
  // passed here.
  Sim->SetReportedCount(false, 0);
  EXPECT_EQ(GetNumCards(), 3);
}

#if !defined(_WIN32)
TEST(SimDriver, WritesFromSeveralProcessesAreAllLogged) {
  auto Sim = FreshSim(1);
  constexpr int Children = 3, Each = 1000;
  for (int C = 0; C < Children; ++C) {
    if (fork() == 0) {
      for (int I = 0; I < Each; ++I) RelOutPortB(0, LineRegister, static_cast<uint8_t>(C));
      // _exit skips the atexit handlers. A plain exit would run the one that removes the state
      // folder while the parent still uses it.
      _exit(0);
    }
  }
  for (int C = 0; C < Children; ++C) wait(nullptr);
  auto Writes = Sim->Writes();
  ASSERT_EQ(Writes.size(), static_cast<size_t>(Children * Each));
  std::set<uint64_t> Sequences;
  for (const auto& W : Writes) Sequences.insert(W.Sequence);
  // Two writers that took the same sequence number would leave the set smaller than the log.
  EXPECT_EQ(Sequences.size(), Writes.size());
}

extern "C" int32_t RelOutPort(int32_t CardNum, int32_t Offset, uint16_t Value);

// Two programs write whole words (the same byte to the line and the direction register) and
// velodrv-sim writes single bytes to the line register, all at once on one card. Every write
// is in the log, whole and once; replaying the log gives the card's state; and no look at the
// card ever finds the two registers from two different words.
TEST(SimDriver, TwoProgramsAndTheToolWritingAtOnceLoseNothingAndTearNothing) {
  auto Sim = FreshSim(1);
  constexpr int Words = 2000, ToolWrites = 60;  // all of it within the log's 4096 records
  std::vector<pid_t> Children;
  for (int P = 0; P < 2; ++P) {
    pid_t Pid = fork();
    if (Pid == 0) {
      for (int I = 0; I < Words; ++I) {
        const uint8_t K = static_cast<uint8_t>(0x10 * (P + 1) + I % 16);  // 0x1n or 0x2n
        // The low byte goes to the line register and the high byte to the direction register, so K
        // = 1A is sent as 1A1A.
        RelOutPort(0, LineRegister, static_cast<uint16_t>(K | (K << 8)));
      }
      _exit(0);
    }
    Children.push_back(Pid);
  }
  pid_t ToolPid = fork();
  if (ToolPid == 0) {
    int Failed = 0;
    for (int I = 0; I < ToolWrites; ++I) Failed += Tool("write 0 16 " + IntToHexText(0x30 + I % 16)).Code != 0;
    _exit(Failed == 0 ? 0 : 1);
  }
  Children.push_back(ToolPid);

  // Accepts 10 to 2F, the bytes of the two programs. The tool's 30 to 3F and the zeros of a fresh
  // card fall outside.
  auto FromProgram = [](uint8_t V) { return V >= 0x10 && V < 0x30; };
  int Looks = 0, Torn = 0;
  for (bool Running = true; Running;) {
    const auto C = Sim->Cards().at(0);
    ++Looks;
    // The tool changes the latch alone, so latch 35 beside direction 1A is no tear. Only two
    // program bytes that differ, such as 15 and 24, come from two different words.
    if (FromProgram(C.Latch) && FromProgram(C.Direction) && C.Latch != C.Direction) ++Torn;
    Running = false;
    // With WNOHANG, waitpid gives 0 while a child runs, its pid once when it has ended and -1
    // after that, so looking goes on until no child is left.
    for (pid_t Pid : Children) Running |= waitpid(Pid, nullptr, WNOHANG) == 0;
  }
  for (pid_t Pid : Children) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
  }
  EXPECT_EQ(Torn, 0) << "in " << Looks << " looks";

  const auto Log = Sim->Writes();
  ASSERT_EQ(Log.size(), static_cast<size_t>(2 * Words + ToolWrites));
  // The replay starts from zeros, the registers of a freshly reset card, and applies each record
  // in log order.
  uint8_t Latch = 0, Direction = 0;
  int FromPrograms = 0, FromTool = 0;
  for (size_t I = 0; I < Log.size(); ++I) {
    const auto& W = Log[I];
    if (I > 0) {
      EXPECT_EQ(W.Sequence, Log[I - 1].Sequence + 1);
    }
    ASSERT_EQ(W.Card, 0);
    ASSERT_EQ(W.Offset, LineRegister);
    if (W.Width == 2) {
      const uint8_t Low = W.Value & 0xFF, High = (W.Value >> 8) & 0xFF;
      ASSERT_TRUE(FromProgram(Low) && Low == High) << std::hex << W.Value;
      Latch = Low;
      Direction = High;
      ++FromPrograms;
    } else {
      ASSERT_EQ(W.Width, 1u);
      ASSERT_TRUE(W.Value >= 0x30 && W.Value < 0x40) << std::hex << W.Value;
      // Direction keeps its replayed value here, because a single byte reaches the line register
      // only.
      Latch = static_cast<uint8_t>(W.Value);
      ++FromTool;
    }
  }
  EXPECT_EQ(FromPrograms, 2 * Words);
  EXPECT_EQ(FromTool, ToolWrites);
  const auto End = Sim->Cards().at(0);
  EXPECT_EQ(End.Latch, Latch);
  EXPECT_EQ(End.Direction, Direction);
}

TEST(SimTool, ListsSetsAndLogs) {
  auto Sim = FreshSim(2);
  ASSERT_EQ(Tool("input 1 A5").Code, 0);
  ASSERT_EQ(Tool("write 1 17 01").Code, 0);
  // Lines 0-3 are outputs now, reading their latch (0).
  EXPECT_EQ(Tool("read 1 16").Text, "A0\n");
  ASSERT_EQ(Tool("add 'Caf\xC3\xA9' C60").Text, "2\n");
  Output List = Tool("list");
  EXPECT_NE(List.Text.find("2  Caf\xC3\xA9  id=0C60  reg16=00  reg17=00"), std::string::npos) << List.Text;
  // The one read counted is the read command above; the registers shown by this listing are not in
  // it.
  EXPECT_NE(List.Text.find("1  Simulated Tarvel-8A #1  id=0C61  reg16=A0  reg17=01  reads=1"), std::string::npos) << List.Text;
  Output Log = Tool("writes");
  // Searching backwards from position 0 can match only at the very start, so this checks the first
  // log line.
  EXPECT_EQ(Log.Text.rfind("1 17 01 ", 0), 0u) << Log.Text;
}

class SimToolBadArgument : public ::testing::TestWithParam<const char*> {};

TEST_P(SimToolBadArgument, GetsOneLineAndCode2) {
  auto Sim = FreshSim(2);
  Output O = Tool(GetParam());
  EXPECT_EQ(O.Code, 2) << O.Text;
  EXPECT_EQ(std::count(O.Text.begin(), O.Text.end(), '\n'), 1) << O.Text;
}

// On the two cards of the reset, card 5 is out of range, and 1FF doesn't fit a byte. Other cases
// leave out an argument, add one too many or give a word where a number belongs.
INSTANTIATE_TEST_SUITE_P(Arguments, SimToolBadArgument,
                         ::testing::Values("frobnicate", "input", "input 5 01", "input 0 1FF", "input x 01",
                                           "reset --cards 17", "fault query 0 maybe", "fault count lots",
                                           "wave 0 --period 0", "read 0", "list extra"));

TEST(SimTool, AForeignStateFileIsRefusedNotTrusted) {
  std::string Foreign = testsupport::SimStatePath + ".foreign";
  // The unnamed stream closes at the end of the statement, so the text is on disk before the tool
  // opens the file.
  std::ofstream(Foreign) << "not a state file at all";
  Output O = Tool("list", Foreign);
  EXPECT_EQ(O.Code, 1);
  EXPECT_NE(O.Text.find("is not a simulator state file"), std::string::npos) << O.Text;
  // Reset is the way out: it accepts the foreign file that list refused, and list works on it
  // afterwards.
  EXPECT_EQ(Tool("reset", Foreign).Code, 0);
  EXPECT_EQ(Tool("list", Foreign).Code, 0);
}

#endif

}  // namespace
