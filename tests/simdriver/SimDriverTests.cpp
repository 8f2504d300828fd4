#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <fstream>
#include <functional>
#include <set>
#include <vector>
#include <string>

#include "SimTestState.h"
#include "driver/MaskedWrite.h"
#include "driver/Velodrv.h"

namespace {

using testsupport::FreshSim;

}  // namespace

// The library's other entries, which no program of ours links.
extern "C" {
uint16_t VELODRV_API RelInPort(int32_t CardNum, int32_t Offset);
int32_t VELODRV_API RelOutPort(int32_t CardNum, int32_t Offset, uint16_t Value);
uint32_t VELODRV_API RelInPortL(int32_t CardNum, int32_t Offset);
int32_t VELODRV_API RelOutPortL(int32_t CardNum, int32_t Offset, uint32_t Value);
uint32_t VELODRV_API RelInPortDWord(int32_t CardNum, int32_t Offset);
uint16_t VELODRV_API InPortB(uint32_t Port);
int32_t VELODRV_API OutPortB(uint32_t Port, uint8_t Value);
uint16_t VELODRV_API InPort(uint32_t Port);
uint32_t VELODRV_API InPortL(uint32_t Port);
uint32_t VELODRV_API InPortDWord(uint32_t Port);
int32_t VELODRV_API QueryBARBase(int32_t CardNum, int32_t BarIndex, uint32_t* Base);
}

namespace {

#if !defined(_WIN32)
// The tool and the tests of several processes at once run where there are POSIX processes.
struct Output {
  int Code;
  std::string Text;
};

// Runs the tool with the given environment settings and arguments; stdout and stderr together.
Output ToolWith(const std::string& Env, const std::string& Args) {
  std::string Command = Env + " " VELODRV_SIM_TOOL " " + Args + " 2>&1";
  FILE* P = popen(Command.c_str(), "r");
  std::string Text;
  char Buf[256];
  while (size_t N = fread(Buf, 1, sizeof Buf, P)) Text.append(Buf, N);
  int Status = pclose(P);
  return Output{WEXITSTATUS(Status), Text};
}

// Runs the tool on the given state file.
Output Tool(const std::string& Args, const std::string& State = testsupport::SimStatePath) {
  return ToolWith("VELODRV_SIM_STATE='" + State + "'", Args);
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
  EXPECT_EQ(Len, strlen(Name) + 1);
  EXPECT_EQ(Id, 0x0C61u);
}

struct LineCase {
  uint8_t Direction, Latch, Input, Read;
};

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

// The masked write on a card with lines 0-3 as outputs, latch A5 and inputs F0 (the line
// register reads F5): what it answers, what the latch and the direction become, and the byte it
// logs, which is what a read and a write back would have written.
struct MaskCase {
  const char* What;
  int32_t Card, Offset;
  uint8_t Mask, Value;
  int32_t Made;
  uint8_t Latch, Direction, Logged;
};

void PrintTo(const MaskCase& C, std::ostream* Os) { *Os << C.What; }

class SimMaskedWrite : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SimMaskedWrite, ChangesTheMaskedBitsOfTheStoredByteAlone) {
  const MaskCase& C = GetParam();
  auto Sim = FreshSim(2);
  Sim->SetInput(0, 0xF0);
  ASSERT_EQ(RelOutPortB(0, DirectionRegister, 0x01), 1);
  ASSERT_EQ(RelOutPortB(0, LineRegister, 0xA5), 1);
  const size_t Logged = Sim->Writes().size();
  EXPECT_EQ(RelMaskOutPortB(C.Card, C.Offset, C.Mask, C.Value), C.Made);
  const auto Card = Sim->Cards().at(0);
  EXPECT_EQ(Card.Latch, C.Latch);
  EXPECT_EQ(Card.Direction, C.Direction);
  EXPECT_EQ(Sim->Cards().at(1).Latch, 0) << "another card";
  const auto Log = Sim->Writes();
  ASSERT_EQ(Log.size(), Logged + 1) << "logged once, as any write";
  EXPECT_EQ(Log.back().Card, C.Card);
  EXPECT_EQ(Log.back().Offset, C.Offset);
  EXPECT_EQ(Log.back().Value, C.Logged);
  EXPECT_EQ(Log.back().Width, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimMaskedWrite,
    ::testing::Values(MaskCase{"some lines", 0, 16, 0x0F, 0x3C, 1, 0xAC, 0x01, 0xFC},
                      MaskCase{"an input's latch and an output", 0, 16, 0x81, 0x80, 1, 0xA4, 0x01, 0xF4},
                      MaskCase{"no line", 0, 16, 0x00, 0xFF, 1, 0xA5, 0x01, 0xF5},
                      MaskCase{"every line", 0, 16, 0xFF, 0x3C, 1, 0x3C, 0x01, 0x3C},
                      MaskCase{"the direction", 0, 17, 0x02, 0xFF, 1, 0xA5, 0x03, 0x03},
                      MaskCase{"a card that does not exist", 2, 16, 0xFF, 0x3C, 0, 0xA5, 0x01, 0x3C},
                      MaskCase{"a negative card", -1, 16, 0x0F, 0x3C, 0, 0xA5, 0x01, 0x0C},
                      MaskCase{"an offset below", 0, 15, 0xFF, 0x3C, 0, 0xA5, 0x01, 0x3C},
                      MaskCase{"an offset above", 0, 18, 0xFF, 0x3C, 0, 0xA5, 0x01, 0x3C},
                      MaskCase{"the last offset", 0, INT32_MAX, 0xFF, 0x3C, 0, 0xA5, 0x01, 0x3C}));

TEST(SimDriver, ACardThatDoesNotExistNeverCrashes) {
  auto Sim = FreshSim(2);
  EXPECT_EQ(RelInPortB(2, LineRegister), 0xFFFF);
  EXPECT_EQ(RelInPortB(-1, LineRegister), 0xFFFF);
  EXPECT_EQ(RelInPortB(INT32_MIN, LineRegister), 0xFFFF);
  uint32_t Len = 256, Id = 0;
  char Name[256];
  EXPECT_EQ(QueryCardInfo(7, &Id, nullptr, &Len, Name), 0);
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
  char Buffer[256 + 16];
  memset(Buffer, 'G', sizeof Buffer);
  uint32_t Len = 256, Id = 0;
  ASSERT_NE(QueryCardInfo(0, &Id, nullptr, &Len, Buffer), 0);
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
      _exit(0);
    }
  }
  for (int C = 0; C < Children; ++C) wait(nullptr);
  auto Writes = Sim->Writes();
  ASSERT_EQ(Writes.size(), static_cast<size_t>(Children * Each));
  std::set<uint64_t> Sequences;
  for (const auto& W : Writes) Sequences.insert(W.Sequence);
  EXPECT_EQ(Sequences.size(), Writes.size());
}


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

  auto FromProgram = [](uint8_t V) { return V >= 0x10 && V < 0x30; };
  int Looks = 0, Torn = 0;
  for (bool Running = true; Running;) {
    const auto C = Sim->Cards().at(0);
    ++Looks;
    if (FromProgram(C.Latch) && FromProgram(C.Direction) && C.Latch != C.Direction) ++Torn;
    Running = false;
    for (pid_t Pid : Children) Running |= waitpid(Pid, nullptr, WNOHANG) == 0;
  }
  for (pid_t Pid : Children) {
    int Status = 0;
    waitpid(Pid, &Status, 0);
  }
  EXPECT_EQ(Torn, 0) << "in " << Looks << " looks";
  EXPECT_GT(Looks, 10) << "the card was looked at while the writers ran";

  const auto Log = Sim->Writes();
  ASSERT_EQ(Log.size(), static_cast<size_t>(2 * Words + ToolWrites));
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
  EXPECT_NE(List.Text.find("1  Simulated Tarvel-8A #1  id=0C61  reg16=A0  reg17=01  reads=1"), std::string::npos) << List.Text;
  Output Log = Tool("writes");
  EXPECT_EQ(Log.Text.rfind("1 17 01 ", 0), 0u) << Log.Text;
}

class SimToolBadArgument : public ::testing::TestWithParam<const char*> {};

TEST_P(SimToolBadArgument, GetsOneLineAndCode2) {
  auto Sim = FreshSim(2);
  Output O = Tool(GetParam());
  EXPECT_EQ(O.Code, 2) << O.Text;
  EXPECT_EQ(std::count(O.Text.begin(), O.Text.end(), '\n'), 1) << O.Text;
}

INSTANTIATE_TEST_SUITE_P(Arguments, SimToolBadArgument,
                         ::testing::Values("frobnicate", "input", "input 5 01", "input 0 1FF", "input x 01",
                                           "reset --cards 17", "fault query 0 maybe", "fault count lots",
                                           "wave 0 --period 0", "read 0", "list extra"));

// A process that holds the state file's lock (any that can open the file can flock it) makes a
// call wait at most a second, then fail as for a missing card, naming the file and the holder;
// later calls fail at once until it lets go, and work again after.
TEST(SimLock, AHeldLockFailsACallWithinASecondAndNamesItsHolder) {
  std::unique_ptr<velosim::Sim> Sim = testsupport::FreshSim(2);
  int Locked[2], Release[2];
  ASSERT_EQ(pipe(Locked), 0);
  ASSERT_EQ(pipe(Release), 0);
  const pid_t Holder = fork();
  if (Holder == 0) {
    const int Fd = open(testsupport::SimStatePath.c_str(), O_RDWR);
    char Byte = flock(Fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (write(Locked[1], &Byte, 1) != 1 || read(Release[0], &Byte, 1) < 0) _exit(1);
    _exit(0);
  }
  char Byte = 0;
  ASSERT_EQ(read(Locked[0], &Byte, 1), 1);
  ASSERT_EQ(Byte, 'y');
  using Clock = std::chrono::steady_clock;
  auto Began = Clock::now();
  try {
    Sim->SetInput(0, 0x5A);
    ADD_FAILURE() << "changed the cards under another process's lock";
  } catch (const velosim::LockHeld& E) {
    EXPECT_TRUE(E.First);
    EXPECT_EQ(std::string(E.what()), testsupport::SimStatePath + " is locked by process " + std::to_string(Holder) +
                                         " for more than 1 s: no card until it lets go");
  }
  const auto Waited = Clock::now() - Began;
  EXPECT_GE(Waited, std::chrono::milliseconds(velosim::LockWaitMs)) << "it waits for a holder that lets go soon";
  EXPECT_LT(Waited, std::chrono::seconds(10));
  // Meanwhile each call fails at once, and says nothing more.
  Began = Clock::now();
  try {
    Sim->Writes();
    ADD_FAILURE() << "read under another process's lock";
  } catch (const velosim::LockHeld& E) {
    EXPECT_FALSE(E.First);
  }
  EXPECT_LT(Clock::now() - Began, std::chrono::milliseconds(velosim::LockWaitMs)) << "waited the whole bound again";
  // The tools: one line naming the file and the holder, the card missing.
  Output O = Tool("input 0 5A");
  EXPECT_EQ(O.Code, 1);
  EXPECT_EQ(O.Text, "velodrv-sim: " + testsupport::SimStatePath + " is locked by process " + std::to_string(Holder) +
                        " for more than 1 s: no card until it lets go\n");
  // Let go: the next call works.
  ASSERT_EQ(write(Release[1], "x", 1), 1);
  int Status = 0;
  waitpid(Holder, &Status, 0);
  EXPECT_TRUE(Sim->SetInput(0, 0x5A));
  EXPECT_EQ(Sim->Cards().at(0).Input, 0x5A);
  for (int Fd : {Locked[0], Locked[1], Release[0], Release[1]}) close(Fd);
}

TEST(SimTool, AForeignStateFileIsRefusedNotTrusted) {
  std::string Foreign = testsupport::SimStatePath + ".foreign";
  std::ofstream(Foreign) << "not a state file at all";
  // The user's alone, as a state file must be: what is refused is what it holds.
  ASSERT_EQ(chmod(Foreign.c_str(), 0600), 0);
  Output O = Tool("list", Foreign);
  EXPECT_EQ(O.Code, 1);
  EXPECT_NE(O.Text.find("is not a simulator state file"), std::string::npos) << O.Text;
  EXPECT_EQ(Tool("reset", Foreign).Code, 0);
  EXPECT_EQ(Tool("list", Foreign).Code, 0);
}

#endif

// Reads at the ends of every range: card numbers and offsets from callers are checked before any
// arithmetic, and the bytes of a wide read are assembled in order (offsets 16 and 17 decoded,
// every other one 0xFF).
struct ExtremeRead {
  const char* Entry;
  int32_t Card, Offset;
  uint32_t Expected;
};

void PrintTo(const ExtremeRead& C, std::ostream* Os) { *Os << C.Entry << "(" << C.Card << ", " << C.Offset << ")"; }

class SimExtremeRead : public ::testing::TestWithParam<ExtremeRead> {};

TEST_P(SimExtremeRead, GivesTheDocumentedValue) {
  auto Sim = FreshSim(2);
  Sim->SetInput(0, 0x5A);
  RelOutPortB(0, DirectionRegister, 0x01);  // lines 0-3 read the latch (0), lines 4-7 the input
  const auto& C = GetParam();
  const std::string Entry = C.Entry;
  const uint32_t Got = Entry == "B" ? RelInPortB(C.Card, C.Offset)
                       : Entry == "W" ? RelInPort(C.Card, C.Offset)
                       : Entry == "L" ? RelInPortL(C.Card, C.Offset)
                                      : RelInPortDWord(C.Card, C.Offset);
  EXPECT_EQ(Got, C.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SimExtremeRead,
    ::testing::Values(ExtremeRead{"B", 0, 16, 0x50}, ExtremeRead{"B", 0, 0, 0x00FF}, ExtremeRead{"B", 0, -1, 0x00FF},
                      ExtremeRead{"B", 0, INT32_MAX, 0x00FF}, ExtremeRead{"B", 0, INT32_MIN, 0x00FF},
                      ExtremeRead{"W", 0, 16, 0x0150}, ExtremeRead{"W", 0, 15, 0x50FF},
                      ExtremeRead{"W", 0, INT32_MAX, 0xFFFF}, ExtremeRead{"L", 0, 14, 0x0150FFFF},
                      ExtremeRead{"L", 0, INT32_MAX - 3, 0xFFFFFFFF}, ExtremeRead{"L", 0, INT32_MAX, 0xFFFFFFFF},
                      ExtremeRead{"D", 0, 16, 0xFFFF0150}, ExtremeRead{"B", 2, 16, 0xFFFF},
                      ExtremeRead{"W", 2, 16, 0xFFFF}, ExtremeRead{"L", 5, 16, 0xFFFFFFFF},
                      ExtremeRead{"D", INT32_MAX, INT32_MAX, 0xFFFFFFFF}, ExtremeRead{"W", INT32_MIN, 16, 0xFFFF},
                      ExtremeRead{"L", -1, INT32_MIN, 0xFFFFFFFF}));

TEST(SimDriver, WritesAtTheEndsOfTheOffsetRangeChangeNothingButAreLogged) {
  auto Sim = FreshSim(1);
  RelOutPortL(0, INT32_MAX, 0x01020304);
  RelOutPortL(0, INT32_MIN, 0x01020304);
  RelOutPort(0, INT32_MAX - 1, 0x0102);
  RelOutPortL(INT32_MAX, 16, 0x01020304);
  const auto Card = Sim->Cards().at(0);
  EXPECT_EQ(Card.Latch, 0);
  EXPECT_EQ(Card.Direction, 0);
  EXPECT_EQ(Sim->Writes().size(), 4u);
  RelOutPortL(0, 14, 0xA5C30000);  // bytes 16 and 17 of a double word from offset 14
  EXPECT_EQ(Sim->Cards().at(0).Latch, 0xC3);
  EXPECT_EQ(Sim->Cards().at(0).Direction, 0xA5);
}

TEST(SimDriver, AbsolutePortsReachEachCardFromItsBase) {
  auto Sim = FreshSim(2);
  Sim->SetInput(1, 0x3C);
  uint32_t Base = 0;
  ASSERT_NE(QueryBARBase(1, 0, &Base), 0);
  EXPECT_EQ(Base, 0xE020u);
  EXPECT_EQ(QueryBARBase(2, 0, &Base), 0) << "no card 2";
  EXPECT_EQ(QueryBARBase(0, 1, &Base), 0) << "only BAR 0";
  EXPECT_EQ(QueryBARBase(-1, 0, &Base), 0);
  EXPECT_EQ(QueryBARBase(0, 0, nullptr), 0);
  EXPECT_EQ(InPortB(Base + 16), 0x3C);
  EXPECT_EQ(InPort(Base + 16), 0x003C);
  EXPECT_EQ(InPortB(Base + 3), 0x00FF);
  OutPortB(Base + 17, 0x03);
  EXPECT_EQ(Sim->Cards().at(1).Direction, 0x03);
  EXPECT_EQ(InPortB(0xDFFF), 0xFFFF) << "below the first card";
  EXPECT_EQ(InPortB(0xE040 + 16), 0xFFFF) << "a third card's ports";
  EXPECT_EQ(InPortL(0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(InPortDWord(0), 0xFFFFFFFFu);
}

#if !defined(_WIN32)

// The whole state file as it is on the disk.
std::string FileBytes(const std::string& Path = testsupport::SimStatePath) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Puts Bytes at offset At of the state file, behind the library's back.
void Patch(size_t At, const void* Bytes, size_t Length) {
  std::fstream F(testsupport::SimStatePath, std::ios::in | std::ios::out | std::ios::binary);
  F.seekp(static_cast<std::streamoff>(At));
  F.write(static_cast<const char*>(Bytes), static_cast<std::streamsize>(Length));
  ASSERT_TRUE(F.good());
}

// What a program that maps the file sees at its next calls to Card: no card, a write that
// answers 0, and one line that gives the reason, as a program started now would be told.
void ExpectRefusedWithOneLine(const std::string& Reason, int Card = 0) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(RelOutPortB(Card, LineRegister, 0x33), 0) << "a write into a refused file answers 0";
  EXPECT_EQ(RelInPortB(Card, LineRegister), 0xFFFF);
  EXPECT_EQ(GetNumCards(), 0);
  const std::string Said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(Said.begin(), Said.end(), '\n'), 1) << Said;
  EXPECT_NE(Said.find(Reason), std::string::npos) << Said;
  const Output New = Tool("list");
  EXPECT_EQ(New.Code, 1) << New.Text;
  EXPECT_NE(New.Text.find(Reason), std::string::npos) << "a new program is told the same: " << New.Text;
}

// The undo journal comes from the file like everything else: a count or an entry that no change
// of ours wrote is refused, never put back (a made-up count of 32 once rolled every card back to
// stale bytes), and the file stays as it is for the user to look at until it is reset.
TEST(SimDriver, AJournalTheFileMakesUpIsRefusedNeverFollowed) {
  struct Garbage {
    uint32_t Count, Used, Offset, Length, Check;
  };
  const auto Latch = static_cast<uint32_t>(offsetof(velosim::StateFile, Cards) + offsetof(velosim::CardState, Latch));
  for (const Garbage& G : {Garbage{32, 0, 0, 0, 0}, Garbage{0xFFFFFFFFu, 0, 0, 0, 0}, Garbage{2, 8, 0xFFFFFFF0u, 0x20, 0},
                           Garbage{1, 0xFFFFFFFFu, 16, 0xFFFFFFFFu, 0}, Garbage{1, 1, Latch, 1, 0x12345678}}) {
    SCOPED_TRACE(testing::Message() << "count " << G.Count << ", entry at " << G.Offset << " of " << G.Length);
    {
      auto Sim = FreshSim(1);
      RelOutPortB(0, DirectionRegister, 0x03);
      ASSERT_EQ(RelOutPortB(0, LineRegister, 0xA5), 1);
    }
    Patch(offsetof(velosim::StateFile, Undo), &G, sizeof G);
    const std::string Before = FileBytes();
    ExpectRefusedWithOneLine("is not a simulator state file of this version (its undo journal is damaged)");
    EXPECT_TRUE(FileBytes() == Before) << "the file was changed";
    ASSERT_EQ(Tool("reset").Code, 0);
    EXPECT_EQ(GetNumCards(), 2);
  }
  // An empty journal's other fields are not looked at: nothing was under way.
  auto Sim = FreshSim(1);
  const uint32_t Empty[2] = {0, 0xFFFFFFF0u};
  Patch(offsetof(velosim::StateFile, Undo), Empty, sizeof Empty);
  RelOutPortB(0, DirectionRegister, 0x03);
  RelOutPortB(0, LineRegister, 0x5A);
  EXPECT_EQ(RelInPortB(0, LineRegister), 0x5A);
}

// Bytes that something else wrote over the card table (a field, or random bytes from the end
// of the header on) are refused by the checksums, by running programs and new ones alike: a
// program that uses the card, or counts the cards, refuses the file at its next call.
TEST(SimDriver, ACardTableSomethingElseWroteIntoIsRefused) {
  struct Overwrite {
    const char* What;
    size_t At, Length;
    int Used;  // the card the program then uses
  };
  const size_t Cards = offsetof(velosim::StateFile, Cards), Card = sizeof(velosim::CardState);
  for (const Overwrite& O : {Overwrite{"random bytes after the header", 40, 5000, 0},
                             Overwrite{"card 0's latch", Cards + offsetof(velosim::CardState, Latch), 1, 0},
                             Overwrite{"card 1's name length", Cards + Card + offsetof(velosim::CardState, NameLength), 4, 1},
                             Overwrite{"card 1's direction", Cards + Card + offsetof(velosim::CardState, Direction), 1, 1},
                             Overwrite{"card 1's name, a card 0 user counting", Cards + Card + 8, 1, 0},
                             Overwrite{"the card count", offsetof(velosim::StateFile, CardCount), 4, 0}}) {
    SCOPED_TRACE(O.What);
    {
      auto Sim = FreshSim(2);
      ASSERT_EQ(GetNumCards(), 2);
    }
    std::string Bytes(O.Length, '\0');
    uint32_t Seed = 12345;
    for (char& B : Bytes) B = static_cast<char>((Seed = Seed * 1103515245u + 12345u) >> 16);
    if (O.Length == 4) Bytes.assign("\x01\0\0\0", 4);
    Patch(O.At, Bytes.data(), Bytes.size());
    if (O.Used == 0 && O.At >= Cards + Card) {
      EXPECT_EQ(RelInPortB(0, LineRegister), 0) << "card 0 itself is sound";
      testing::internal::CaptureStderr();
      EXPECT_EQ(GetNumCards(), 0);
      EXPECT_NE(testing::internal::GetCapturedStderr().find("(its card table is damaged)"), std::string::npos);
    } else {
      ExpectRefusedWithOneLine("is not a simulator state file of this version (its card table is damaged)", O.Used);
    }
    ASSERT_EQ(Tool("reset").Code, 0);
    EXPECT_EQ(GetNumCards(), 2);
  }
}

#endif

// A fresh state put in place while the library maps the file: on Linux the tool marks the old
// file as replaced; on Windows, where a mapped file cannot be replaced, it is reset in place
// under the lock. Either way the library uses the new state at its next call.
TEST(SimDriver, AFileTheToolPutsInPlaceIsFollowedAtTheNextCall) {
  auto Sim = FreshSim(2);
  ASSERT_EQ(GetNumCards(), 2);
  std::string Error;
  std::unique_ptr<velosim::Sim> New(velosim::Sim::Create(testsupport::SimStatePath, 3, Error));
  ASSERT_TRUE(New) << Error;
  EXPECT_EQ(GetNumCards(), 3);
  New->SetInput(2, 0x42);
  EXPECT_EQ(RelInPortB(2, LineRegister), 0x42);
}

#if !defined(_WIN32)

struct Holder {
  pid_t Pid;
  int Release = -1;  // a byte written here lets a holder that waits for it finish its change
};

// A child process that takes the state file's lock, changes card 0's latch and direction under
// it, says so, and then stays (until killed, HoldMs < 0) or finishes when released (HoldMs 0),
// whatever the machine's load: a holder that finished on its own while the test was not yet
// scheduled would make a wait for it look like none.
Holder HoldTheLock(int HoldMs) {
  int Pipe[2], Go[2];
  if (pipe(Pipe) != 0 || pipe(Go) != 0) std::abort();
  pid_t Pid = fork();
  if (Pid == 0) {
    close(Go[1]);
    std::string Error;
    std::unique_ptr<velosim::Sim> S(velosim::Sim::Open(testsupport::SimStatePath, Error));
    if (!S) _exit(3);
    {
      velosim::Sim::Change C(*S);
      C.Save(C.File().Cards[0].Latch) = 0x77;
      C.Save(C.File().Cards[0].Direction) = 0x03;
      (void)!write(Pipe[1], "h", 1);
      if (HoldMs < 0) pause();
      char Released = 0;
      while (read(Go[0], &Released, 1) < 0 && errno == EINTR) {
      }
    }
    _exit(0);
  }
  char Byte = 0;
  close(Pipe[1]);
  close(Go[0]);
  if (read(Pipe[0], &Byte, 1) != 1) std::abort();
  close(Pipe[0]);
  return Holder{Pid, Go[1]};
}

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_utime.tv_sec + U.ru_stime.tv_sec + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

TEST(SimLock, AHolderKilledWhileHoldingIsSeenAtOnceAndItsHalfDoneChangeIsUndone) {
  auto Sim = FreshSim(1);
  Sim->SetInput(0, 0x5A);
  RelOutPortB(0, LineRegister, 0x11);
  Holder H = HoldTheLock(-1);
  kill(H.Pid, SIGKILL);
  waitpid(H.Pid, nullptr, 0);
  close(H.Release);
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(RelInPortB(0, DirectionRegister), 0x00) << "the dead holder's direction is not published";
  EXPECT_EQ(RelInPortB(0, LineRegister), 0x5A);
  RelOutPortB(0, DirectionRegister, 0x01);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(200));
  const auto Card = Sim->Cards().at(0);
  EXPECT_EQ(Card.Latch, 0x11);
  EXPECT_EQ(Card.Direction, 0x01);
  EXPECT_EQ(Sim->Writes().size(), 2u);
}

// A writer killed in the middle of a masked write leaves nothing half done: the next call puts
// back the latch and the log together, as they were before it. The writer is killed until it has
// been caught in the middle of a change a few times.
TEST(SimLock, AMaskedWriteKilledHalfwayIsNeverSeenHalfDone) {
  auto Sim = FreshSim(1);
  ASSERT_EQ(RelOutPortB(0, DirectionRegister, 0x03), 1);  // all outputs: each write logs the new latch
  constexpr int Wanted = 5;
  int Caught = 0, Kills = 0;
  for (; Caught < Wanted && Kills < 20000; ++Kills) {
    Sim->ClearWrites();
    int Started[2];
    ASSERT_EQ(pipe(Started), 0);
    const pid_t Writer = fork();
    if (Writer == 0) {
      for (unsigned I = 0;; ++I) {
        RelMaskOutPortB(0, LineRegister, static_cast<uint8_t>(1u << (I % 8)), (I / 8) % 2 ? 0xFF : 0x00);
        if (I == 0 && write(Started[1], "w", 1) != 1) _exit(1);
      }
    }
    char Byte = 0;
    ASSERT_EQ(read(Started[0], &Byte, 1), 1);
    close(Started[0]);
    close(Started[1]);
    // Killed a while after its first write, a different while each time, wherever it is then; the
    // lock is left to it meanwhile.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(Kills * 37 % 200);
    while (std::chrono::steady_clock::now() < Until) {
    }
    kill(Writer, SIGKILL);
    waitpid(Writer, nullptr, 0);
    uint32_t Changes = 0;
    std::ifstream In(testsupport::SimStatePath, std::ios::binary);
    In.seekg(offsetof(velosim::StateFile, ChangeCount));
    ASSERT_TRUE(In.read(reinterpret_cast<char*>(&Changes), sizeof Changes));
    Caught += Changes & 1;  // a change was under way
    const auto Log = Sim->Writes();
    ASSERT_FALSE(Log.empty());
    ASSERT_EQ(Sim->Cards().at(0).Latch, Log.back().Value) << "kill " << Kills << ", within a change: " << (Changes & 1);
  }
  EXPECT_EQ(Caught, Wanted) << "the writer was caught within a change " << Caught << " times in " << Kills << " kills";
}

// A holder stopped in the middle of a change is waited for, without spinning, for as long as a
// call may wait, never overridden: the write then fails as for a missing card, and is not made
// behind the holder's back later; once the holder is done, writes go through again.
TEST(SimLock, AStoppedHolderIsWaitedForBoundedWithoutSpinningAndNeverOverridden) {
  auto Sim = FreshSim(1);
  Holder H = HoldTheLock(0);
  kill(H.Pid, SIGSTOP);
  const double CpuBefore = CpuSeconds();
  const auto Began = std::chrono::steady_clock::now();
  EXPECT_EQ(RelOutPortB(0, LineRegister, 0x22), 0) << "a write that could not be made looks made";
  const auto Waited = std::chrono::steady_clock::now() - Began;
  EXPECT_GE(Waited, std::chrono::milliseconds(velosim::LockWaitMs)) << "a live holder was not waited for";
  EXPECT_LT(Waited, std::chrono::seconds(10));
  EXPECT_LT(CpuSeconds() - CpuBefore, 0.2) << "the waiter spun";
  EXPECT_EQ(GetNumCards(), 0) << "meanwhile the card is missing";
  kill(H.Pid, SIGCONT);
  ASSERT_EQ(write(H.Release, "r", 1), 1);
  close(H.Release);
  int Status = 0;
  waitpid(H.Pid, &Status, 0);
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  auto Card = Sim->Cards().at(0);
  EXPECT_EQ(Card.Latch, 0x77) << "the holder's change, completed, stays";
  EXPECT_EQ(Card.Direction, 0x03);
  EXPECT_EQ(RelOutPortB(0, LineRegister, 0x22), 1);
  EXPECT_EQ(Sim->Cards().at(0).Latch, 0x22) << "once the holder is done, writes go through";
}

// The library keeps its mapping of the test's state file; each case changes the file under it.
class SimFileChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    Sim = FreshSim(2);
    ASSERT_EQ(GetNumCards(), 2);
  }
  void TearDown() override { Tool("reset"); }
  // Whether the library reaches the given card count within two seconds.
  static bool CountBecomes(int Cards) {
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (GetNumCards() != Cards) {
      if (std::chrono::steady_clock::now() > Until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::unique_ptr<velosim::Sim> Sim;
};

TEST_F(SimFileChanges, ACutOrOverwrittenFileReadsAsNoCardWithOneLineAndRecoversAfterReset) {
  Sim.reset();
  for (const char* Garbage : {"garbage\n", ""}) {
    std::ofstream(testsupport::SimStatePath, std::ios::trunc) << Garbage;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RelInPortB(0, LineRegister), 0xFFFF);
    RelOutPortB(0, LineRegister, 0x01);
    EXPECT_EQ(GetNumCards(), 0);
    const std::string Said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(Said.begin(), Said.end(), '\n'), 1) << Said;
    EXPECT_NE(Said.find("is not a simulator state file"), std::string::npos) << Said;
    ASSERT_EQ(Tool("reset").Code, 0);
    EXPECT_EQ(GetNumCards(), 2);
    ASSERT_EQ(Tool("input 1 C3").Code, 0);
    EXPECT_EQ(RelInPortB(1, LineRegister), 0xC3);
  }
}

// A file changed under a running program (cut short or grown, given to another account, opened
// to others) is refused at that program's next call exactly as a program started now refuses it,
// with the same line: a write into it answers 0 and reads show no card, never the old lines.
TEST_F(SimFileChanges, AFileChangedUnderARunningProgramIsRefusedAtItsNextCall) {
  struct Change {
    const char* What;
    off_t Size;  // 0: as it is
    mode_t Mode;  // 0: as it is
    const char* Reason;
  };
  Sim.reset();
  const auto Whole = static_cast<off_t>(sizeof(velosim::StateFile));
  for (const Change& C : {Change{"cut to 1000 bytes", 1000, 0, "(wrong size)"}, Change{"cut to 4096", 4096, 0, "(wrong size)"},
                          Change{"cut to 5000", 5000, 0, "(wrong size)"}, Change{"cut to 8192", 8192, 0, "(wrong size)"},
                          Change{"cut to 14144", 14144, 0, "(wrong size)"}, Change{"cut by a byte", Whole - 1, 0, "(wrong size)"},
                          Change{"grown", Whole + 4096, 0, "(wrong size)"},
                          Change{"made writable by others", 0, 0666, "refused: other users may write it (mode 0666)"},
                          Change{"made readable by others", 0, 0644, "refused: other users may read it (mode 0644)"},
                          Change{"given away", 0, 0, "refused: it belongs to another user (uid 4321)"}}) {
    SCOPED_TRACE(C.What);
    ASSERT_EQ(Tool("reset").Code, 0);
    ASSERT_EQ(GetNumCards(), 2);
    RelOutPortB(0, DirectionRegister, 0x03);
    ASSERT_EQ(RelOutPortB(0, LineRegister, 0x0F), 1);
    if (C.Size) {
      ASSERT_EQ(truncate(testsupport::SimStatePath.c_str(), C.Size), 0);
    }
    if (C.Mode) {
      ASSERT_EQ(chmod(testsupport::SimStatePath.c_str(), C.Mode), 0);
    }
    if (!C.Size && !C.Mode && (geteuid() != 0 || chown(testsupport::SimStatePath.c_str(), 4321, 4321) != 0)) {
      std::printf("(giving a file to another user needs root: not tried)\n");
      continue;
    }
    ExpectRefusedWithOneLine(C.Reason);
  }
  ASSERT_EQ(Tool("reset").Code, 0);
  EXPECT_EQ(GetNumCards(), 2);
}

// A file cut short in the middle of a write loses what went past its new end: the write answers
// that it was not made, whether the cut made the mapping fault or not.
TEST_F(SimFileChanges, AWriteIntoAFileCutShortUnderItSaysItWasNotMade) {
  for (off_t Size : {5000, 8192, 20000}) {
    SCOPED_TRACE(Size);
    Sim.reset();
    ASSERT_EQ(Tool("reset").Code, 0);
    std::string Error;
    Sim.reset(velosim::Sim::Open(testsupport::SimStatePath, Error));
    ASSERT_TRUE(Sim) << Error;
    ASSERT_TRUE(Sim->Write(0, DirectionRegister, 0x03, 1));
    ASSERT_EQ(truncate(testsupport::SimStatePath.c_str(), Size), 0);
    EXPECT_FALSE(Sim->Write(0, LineRegister, 0x33, 1));
  }
  Sim.reset();
}

TEST_F(SimFileChanges, AFileMovedInPlaceOrADeletedOneIsFollowedSoon) {
  const std::string Other = testsupport::SimStatePath + ".other";
  std::string Error;
  ASSERT_TRUE(std::unique_ptr<velosim::Sim>(velosim::Sim::Create(Other, 4, Error))) << Error;
  ASSERT_EQ(rename(Other.c_str(), testsupport::SimStatePath.c_str()), 0);
  EXPECT_TRUE(CountBecomes(4));
  ASSERT_EQ(unlink(testsupport::SimStatePath.c_str()), 0);
  ASSERT_EQ(Tool("input 0 5A").Code, 0) << "the tool makes a new file with two cards";
  EXPECT_TRUE(CountBecomes(2));
  EXPECT_EQ(RelInPortB(0, LineRegister), 0x5A);
}

TEST(SimTool, SetsNamesIdentifiersAndFaults) {
  auto Sim = FreshSim(2);
  ASSERT_EQ(Tool("set 1 --name 'Rig A' --id 1F2E").Code, 0);
  ASSERT_EQ(Tool("fault namelen 0 7").Code, 0);
  ASSERT_EQ(Tool("fault count -3").Code, 0);
  char Name[256];
  uint32_t Len = sizeof Name, Id = 0;
  ASSERT_NE(QueryCardInfo(1, &Id, nullptr, &Len, Name), 0);
  EXPECT_STREQ(Name, "Rig A");
  EXPECT_EQ(Id, 0x1F2Eu);
  Len = sizeof Name;
  ASSERT_NE(QueryCardInfo(0, &Id, nullptr, &Len, Name), 0);
  EXPECT_EQ(Len, 7u);
  EXPECT_EQ(GetNumCards(), -3);
  EXPECT_NE(Tool("list").Text.find("[GetNumCards reports -3]"), std::string::npos);
  ASSERT_EQ(Tool("fault count off").Code, 0);
  ASSERT_EQ(Tool("fault namelen 0 off").Code, 0);
  EXPECT_EQ(GetNumCards(), 2);
  Len = sizeof Name;
  ASSERT_NE(QueryCardInfo(0, &Id, nullptr, &Len, Name), 0);
  EXPECT_EQ(Len, strlen("Simulated Tarvel-8A #0") + 1);
}

TEST(SimTool, WaveChangesTheInputsStepByStep) {
  auto Sim = FreshSim(1);
  Output O = Tool("wave 0 --period 1 --steps 5 --pattern walk");
  ASSERT_EQ(O.Code, 0) << O.Text;
  EXPECT_EQ(std::count(O.Text.begin(), O.Text.end(), '\n'), 5) << O.Text;
  EXPECT_NE(O.Text.find(" input 0 08\n"), std::string::npos) << O.Text;
  EXPECT_EQ(Sim->Cards().at(0).Input, 0x10) << "the fifth step of a walk";
}

// Files the user's simulator must not use: each is refused with its reason, and nothing is
// written through it.
struct Planted {
  const char* What;
  const char* Reason;
};

void PrintTo(const Planted& P, std::ostream* Os) { *Os << P.What; }

class SimPlantedFile : public ::testing::TestWithParam<Planted> {};

TEST_P(SimPlantedFile, IsRefusedAndNotWrittenThrough) {
  const std::string What = GetParam().What;
  const std::string Path = testsupport::SimStatePath + "." + What;
  const std::string Target = Path + ".target";
  std::string Error;
  ASSERT_TRUE(std::unique_ptr<velosim::Sim>(velosim::Sim::Create(Target, 2, Error))) << Error;
  if (What == "symlink") {
    ASSERT_EQ(symlink(Target.c_str(), Path.c_str()), 0);
  } else if (What == "folder") {
    ASSERT_EQ(mkdir(Path.c_str(), 0700), 0);
  } else {
    ASSERT_EQ(rename(Target.c_str(), Path.c_str()), 0);
    if (What == "others-writable") {
      ASSERT_EQ(chmod(Path.c_str(), 0606), 0);
    }
    if (What == "others-readable") {
      ASSERT_EQ(chmod(Path.c_str(), 0604), 0);
    }
    if (What == "foreign-owner" && (geteuid() != 0 || chown(Path.c_str(), 4321, 4321) != 0)) {
      GTEST_SKIP() << "giving a file to another user needs root";
    }
  }
  for (const char* Command : {"list", "input 0 5A"}) {
    Output O = Tool(Command, Path);
    EXPECT_EQ(O.Code, 1) << Command << ": " << O.Text;
    EXPECT_NE(O.Text.find(Path + " refused: " + GetParam().Reason), std::string::npos) << O.Text;
    EXPECT_EQ(std::count(O.Text.begin(), O.Text.end(), '\n'), 1) << O.Text;
  }
  if (What == "folder") return;
  // The file behind, read straight from the disk.
  std::ifstream In(What == "symlink" ? Target : Path, std::ios::binary);
  auto F = std::make_unique<velosim::StateFile>();
  ASSERT_TRUE(In.read(reinterpret_cast<char*>(F.get()), sizeof *F));
  EXPECT_EQ(F->Cards[0].Input, 0) << "written through";
  EXPECT_EQ(F->Cards[1].Input, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, SimPlantedFile,
                         ::testing::Values(Planted{"symlink", "it is a symbolic link"},
                                           Planted{"folder", "it is not a regular file"},
                                           Planted{"others-writable", "other users may write it (mode 0606)"},
                                           Planted{"others-readable", "other users may read it (mode 0604)"},
                                           Planted{"foreign-owner", "it belongs to another user (uid 4321)"}),
                         [](const auto& Info) {
                           std::string N = Info.param.What;
                           N.erase(std::remove(N.begin(), N.end(), '-'), N.end());
                           return N;
                         });

// Without a runtime folder the file is the user's state ($XDG_STATE_HOME, else ~/.local/state),
// never in a folder shared with other accounts.
TEST(SimStateFolder, WithoutARuntimeFolderTheFileIsInTheUsersStateFolder) {
  char Buf[] = "/tmp/velodrv-home-XXXXXX";
  ASSERT_TRUE(mkdtemp(Buf));
  const std::string Home = Buf, Dir = Home + "/.local/state/velodrv-sim";
  const std::string Env = "env -u VELODRV_SIM_STATE -u XDG_RUNTIME_DIR -u XDG_STATE_HOME HOME='" + Home + "' TMPDIR=/tmp";
  EXPECT_EQ(ToolWith(Env, "path").Text, Dir + "/state\n");
  ASSERT_EQ(ToolWith(Env, "input 0 5A").Code, 0);
  struct stat St {};
  ASSERT_EQ(lstat(Dir.c_str(), &St), 0) << "made with the folders on its way";
  EXPECT_EQ(St.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat((Dir + "/state").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  std::filesystem::remove_all(Home);
}

TEST(SimStateFolder, WithoutSettingsTheFileLivesInAFolderOfTheUsersOwn) {
  char Buf[] = "/tmp/velodrv-tmpdir-XXXXXX";
  ASSERT_TRUE(mkdtemp(Buf));
  const std::string Tmp = Buf, Dir = Tmp + "/velodrv-sim";
  const std::string Env = "env -u VELODRV_SIM_STATE -u XDG_RUNTIME_DIR XDG_STATE_HOME='" + Tmp + "'";
  EXPECT_EQ(ToolWith(Env, "path").Text, Dir + "/state\n");
  ASSERT_EQ(ToolWith(Env, "input 0 5A").Code, 0);
  struct stat St {};
  ASSERT_EQ(lstat(Dir.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat((Dir + "/state").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  ASSERT_EQ(ToolWith(Env, "reset --cards 3").Code, 0);
  ASSERT_EQ(lstat((Dir + "/state").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u) << "after a reset";

  // Another user's folder, one others can enter, and a link in the folder's place.
  const std::string Away = Tmp + "/away";
  struct Case {
    const char* What;
    std::function<bool()> Make;
  };
  const Case Cases[] = {
      {"mode 0755", [&] { return chmod(Dir.c_str(), 0755) == 0; }},
      {"uid 4321", [&] { return chmod(Dir.c_str(), 0700) == 0 && geteuid() == 0 && chown(Dir.c_str(), 4321, 0) == 0; }},
      {"it is not a folder",
       [&] { return rename(Dir.c_str(), Away.c_str()) == 0 && chown(Away.c_str(), geteuid(), 0) == 0 &&
                    symlink(Away.c_str(), Dir.c_str()) == 0; }},
  };
  for (const Case& C : Cases) {
    if (!C.Make()) {
      ADD_FAILURE() << "could not set up: " << C.What;
      continue;
    }
    for (const char* Command : {"list", "input 0 A5", "reset"}) {
      Output O = ToolWith(Env, Command);
      EXPECT_EQ(O.Code, 1) << C.What << ", " << Command << ": " << O.Text;
      EXPECT_NE(O.Text.find(Dir + " refused"), std::string::npos) << O.Text;
      EXPECT_NE(O.Text.find(C.What), std::string::npos) << O.Text;
    }
  }
  std::string Error;
  std::unique_ptr<velosim::Sim> Look(velosim::Sim::Open(Away + "/state", Error));
  ASSERT_TRUE(Look) << Error;
  EXPECT_EQ(Look->Cards().size(), 3u);
  EXPECT_EQ(Look->Cards().at(0).Input, 0) << "written through a refused folder";
  std::filesystem::remove_all(Tmp);
}

#endif

}  // namespace
