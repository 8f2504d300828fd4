// The watch of the simulated library (WatchLines): which changes it records, in what order and
// with what numbers and times, what a watcher that falls behind or whose card goes away is told,
// and that a waiter sleeps until a change made anywhere wakes it.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "SimTestState.h"
#include "driver/LineWatch.h"
#include "driver/MaskedWrite.h"
#include "driver/Velodrv.h"

extern "C" int32_t VELODRV_API RelOutPort(int32_t CardNum, int32_t Offset, uint16_t Value);

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::FreshSim;

uint64_t WallNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

struct Watched {
  int32_t Code;
  std::vector<VelodrvChange> Changes;
};

Watched Watch(int32_t Card, uint64_t After, int32_t TimeoutMs, int32_t Max = 2048) {
  std::vector<VelodrvChange> Buffer(static_cast<size_t>(std::max(Max, 1)));
  const int32_t Code = WatchLines(Card, After, TimeoutMs, Buffer.data(), Max);
  Buffer.resize(static_cast<size_t>(std::max(Code, 0)));
  return Watched{Code, Buffer};
}

// The number of the card's last change, all that are kept taken.
uint64_t LastSequence(int32_t Card) {
  for (uint64_t After = 0;;) {
    const Watched W = Watch(Card, After, 0);
    if (W.Code <= 0) return After;
    After = W.Changes.back().Sequence;
  }
}

// The number of the card's last change as the state file holds it, for a card that is not there.
uint64_t LastInFile(int32_t Card) {
  std::ifstream In(testsupport::SimStatePath, std::ios::binary);
  In.seekg(static_cast<std::streamoff>(offsetof(velosim::StateFile, Watch) + Card * sizeof(velosim::WatchHead)));
  velosim::WatchHead Head{};
  if (!In.read(reinterpret_cast<char*>(&Head), sizeof Head)) std::abort();
  return Head.Next - 1;
}

std::string HexByte(int V) {
  char Buf[8];
  std::snprintf(Buf, sizeof Buf, "%02X", V & 0xFF);
  return Buf;
}

// What a change says of the lines, its number and time aside.
struct Seen {
  uint16_t Value;
  uint8_t Changed, Direction;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& S, std::ostream* Os) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "{%04X changed %02X direction %02X}", S.Value, S.Changed, S.Direction);
  *Os << Buf;
}

std::vector<Seen> LinesOf(const std::vector<VelodrvChange>& Changes) {
  std::vector<Seen> Out;
  for (const auto& C : Changes) Out.push_back(Seen{C.Value, C.Changed, C.Direction});
  return Out;
}

// velodrv-sim run as a process of its own, its output collected.
struct Output {
  int Code;
  std::string Text;
};

#if defined(_WIN32)
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& Args) {
    SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
    HANDLE Write = nullptr;
    if (!CreatePipe(&Read, &Write, &Inherit, 0)) std::abort();
    SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
    std::string Command = "\"" VELODRV_SIM_TOOL "\"";
    for (const auto& A : Args) Command += " " + A;
    STARTUPINFOA Start{};
    Start.cb = sizeof Start;
    Start.dwFlags = STARTF_USESTDHANDLES;
    Start.hStdOutput = Start.hStdError = Write;
    Start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION Info{};
    if (!CreateProcessA(nullptr, Command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Start, &Info)) std::abort();
    CloseHandle(Write);
    CloseHandle(Info.hThread);
    Process = Info.hProcess;
  }
  // Its status and output once it ends, or a failure once Seconds have gone by.
  Output Finish(int Seconds) {
    std::string Text;
    std::thread Reader([&] {
      char Buf[256];
      DWORD Got = 0;
      while (ReadFile(Read, Buf, sizeof Buf, &Got, nullptr) && Got > 0) Text.append(Buf, Got);
    });
    const bool Ended = WaitForSingleObject(Process, static_cast<DWORD>(Seconds) * 1000) == WAIT_OBJECT_0;
    if (!Ended) TerminateProcess(Process, 99);
    WaitForSingleObject(Process, INFINITE);
    Reader.join();
    DWORD Code = 0;
    GetExitCodeProcess(Process, &Code);
    CloseHandle(Process);
    CloseHandle(Read);
    Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
    if (!Ended) ADD_FAILURE() << "velodrv-sim still ran after " << Seconds << " s: " << Text;
    return Output{static_cast<int>(Code), Text};
  }

 private:
  HANDLE Process = nullptr, Read = nullptr;
};

// Threads are not looked into here: the checks that need a waiter asleep make their change again
// until it answers.
bool AsleepInWatch(long) { return false; }
long ThisThread() { return 0; }
#else
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& Args) {
    int P[2];
    if (pipe(P) != 0) std::abort();
    Pid = fork();
    if (Pid == 0) {
      dup2(P[1], 1);
      dup2(P[1], 2);
      close(P[0]);
      close(P[1]);
      std::vector<char*> Argv{const_cast<char*>(VELODRV_SIM_TOOL)};
      for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
      Argv.push_back(nullptr);
      execv(VELODRV_SIM_TOOL, Argv.data());
      _exit(127);
    }
    close(P[1]);
    Read = P[0];
  }
  Output Finish(int Seconds) {
    std::string Text;
    const auto Until = Clock::now() + std::chrono::seconds(Seconds);
    bool Ended = false;
    while (!Ended) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - Clock::now()).count();
      if (Left <= 0) break;
      struct pollfd P {Read, POLLIN, 0};
      if (poll(&P, 1, static_cast<int>(Left)) <= 0) continue;
      char Buf[256];
      const ssize_t N = read(Read, Buf, sizeof Buf);
      if (N > 0) Text.append(Buf, static_cast<size_t>(N));
      else Ended = true;
    }
    if (!Ended) {
      kill(Pid, SIGKILL);
      ADD_FAILURE() << "velodrv-sim still ran after " << Seconds << " s: " << Text;
    }
    close(Read);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return Output{WIFEXITED(Status) ? WEXITSTATUS(Status) : 128, Text};
  }
  pid_t Pid = -1;

 private:
  int Read = -1;
};

long ThisThread() { return static_cast<long>(syscall(SYS_gettid)); }

// Whether the thread (of this process) or the process (a single-threaded velodrv-sim) is asleep
// in a futex, as a waiting watch is: read from the system call /proc says it is in, for at most
// ten seconds.
bool AsleepInWatch(long Id, bool Process = false) {
  const std::string Path = Process ? "/proc/" + std::to_string(Id) + "/syscall"
                                   : "/proc/self/task/" + std::to_string(Id) + "/syscall";
  for (const auto Until = Clock::now() + 10s; Clock::now() < Until; std::this_thread::sleep_for(1ms)) {
    long Call = -1;
    std::ifstream(Path) >> Call;
    if (Call == SYS_futex) return true;
  }
  ADD_FAILURE() << Id << " never slept in the watch";
  return false;
}
#endif

Output Tool(const std::vector<std::string>& Args) { return ToolProcess(Args).Finish(30); }

// A watch waited for on a thread of its own, with its thread's id for AsleepInWatch.
class Waiter {
 public:
  Waiter(int32_t Card, uint64_t After, int32_t TimeoutMs, int32_t Max = 64)
      : Thread([=, this] {
          Id.store(ThisThread());
          Started.store(true);
          Result = Watch(Card, After, TimeoutMs, Max);
          ReturnedNs = WallNs();
          Done.store(true);
        }) {
    while (!Started.load()) std::this_thread::yield();
  }
  ~Waiter() {
    if (Thread.joinable()) Thread.join();
  }
  // Makes the change once the waiter sleeps in its watch, or where that cannot be seen, again
  // and again until it has answered (for at most 20 s).
  void Wake(const std::function<void()>& Change) {
    if (AsleepInWatch(Id.load())) {
      Change();
      return;
    }
    for (const auto Until = Clock::now() + 20s; !Done.load() && Clock::now() < Until; std::this_thread::sleep_for(2ms))
      Change();
  }
  const Watched& Wait() {
    Thread.join();
    return Result;
  }
  uint64_t ReturnedNs = 0;

 private:
  std::atomic<long> Id{0};
  std::atomic<bool> Started{false}, Done{false};
  Watched Result{0, {}};
  std::thread Thread;
};

bool CanSeeSleepers() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

// Who changes card Card's lines, and what the watch then holds: each kind of change a card can
// see, and changes that leave the line register as it reads.
struct Maker {
  const char* What;
  std::function<void(velosim::Sim&)> Before;  // done before the watch begins
  std::function<void(velosim::Sim&)> Act;
  std::vector<Seen> Expected;
  int32_t Card = 0;
};

void PrintTo(const Maker& M, std::ostream* Os) { *Os << M.What; }

class SimWatchMakers : public ::testing::TestWithParam<Maker> {};

TEST_P(SimWatchMakers, EveryChangeOfTheLineRegisterIsRecordedInOrderNumberedAndStamped) {
  const Maker& M = GetParam();
  auto Sim = FreshSim(2);
  if (M.Before) M.Before(*Sim);
  const uint64_t Last = LastInFile(M.Card);
  const uint64_t Began = WallNs();
  M.Act(*Sim);
  const uint64_t Ended = WallNs();
  const Watched W = Watch(M.Card, Last, 0);
  ASSERT_GE(W.Code, 0);
  EXPECT_EQ(LinesOf(W.Changes), M.Expected);
  for (size_t I = 0; I < W.Changes.size(); ++I) {
    const VelodrvChange& C = W.Changes[I];
    EXPECT_EQ(C.Sequence, Last + 1 + I) << "change " << I;
    EXPECT_EQ(C.Lost, 0u);
    EXPECT_GE(C.TimeNs, Began) << "change " << I << " stamped before it was made";
    EXPECT_LE(C.TimeNs, Ended) << "change " << I << " stamped after it was made";
    if (I > 0) {
      EXPECT_GE(C.TimeNs, W.Changes[I - 1].TimeNs) << "change " << I;
    }
  }
  EXPECT_EQ(Watch(M.Card, Last + W.Changes.size(), 0).Code, 0) << "nothing more";
}

std::vector<Maker> Makers() {
  auto Input = [](uint8_t V) { return [V](velosim::Sim& S) { S.SetInput(0, V); }; };
  std::vector<Maker> List = {
      {"a program's latch write on outputs", [](velosim::Sim&) { RelOutPortB(0, DirectionRegister, 3); },
       [](velosim::Sim&) { RelOutPortB(0, LineRegister, 0x3C); }, {{0x3C, 0x3C, 0x03}}},
      {"a latch write on input lines changes nothing", nullptr,
       [](velosim::Sim&) { RelOutPortB(0, LineRegister, 0xFF); }, {}},
      {"a direction write that shows the latch",
       [](velosim::Sim& S) {
         S.SetInput(0, 0xA0);
         RelOutPortB(0, LineRegister, 0x05);
       },
       [](velosim::Sim&) { RelOutPortB(0, DirectionRegister, 1); }, {{0xA5, 0x05, 0x01}}},
      {"a direction write that reads the same is none; the next change carries it",
       [](velosim::Sim& S) {
         S.SetInput(0, 0x0F);
         RelOutPortB(0, LineRegister, 0x0F);
       },
       [](velosim::Sim& S) {
         RelOutPortB(0, DirectionRegister, 1);
         S.SetInput(0, 0xFF);
       },
       {{0xFF, 0xF0, 0x01}}},
      {"a masked write",
       [](velosim::Sim&) {
         RelOutPortB(0, DirectionRegister, 3);
         RelOutPortB(0, LineRegister, 0xF0);
       },
       [](velosim::Sim&) { RelMaskOutPortB(0, LineRegister, 0x0F, 0x05); }, {{0xF5, 0x05, 0x03}}},
      {"a word write of latch and direction is one change", Input(0x0F),
       [](velosim::Sim&) { RelOutPort(0, LineRegister, 0x03AA); }, {{0xAA, 0xA5, 0x03}}},
      {"inputs, the same levels again being none", nullptr,
       [](velosim::Sim& S) {
         S.SetInput(0, 0x81);
         S.SetInput(0, 0x81);
         S.SetInput(0, 0x80);
       },
       {{0x81, 0x81, 0x00}, {0x80, 0x01, 0x00}}},
      {"another card's change", nullptr, [](velosim::Sim& S) { S.SetInput(1, 0x42); }, {}},
      {"a reset", Input(0x5A), [](velosim::Sim& S) { S.Reset(2); }, {{0x00, 0x5A, 0x00}}},
      {"a card removed and back: it read FFFF meanwhile", Input(0x5A),
       [](velosim::Sim& S) {
         S.Reset(0);
         S.Reset(2);
       },
       {{0xFFFF, 0xA5, 0xFF}, {0x00, 0xFF, 0x00}}},
      {"a card added", nullptr, [](velosim::Sim& S) { S.AddCard("Added", 0x0C70); }, {{0x00, 0xFF, 0x00}}, 2},
      {"velodrv-sim input", nullptr, [](velosim::Sim&) { ASSERT_EQ(Tool({"input", "0", "C3"}).Code, 0); },
       {{0xC3, 0xC3, 0x00}}},
      {"velodrv-sim write", Input(0x0F), [](velosim::Sim&) { ASSERT_EQ(Tool({"write", "0", "17", "01"}).Code, 0); },
       {{0x00, 0x0F, 0x01}}},
      {"velodrv-sim wave", nullptr,
       [](velosim::Sim&) {
         ASSERT_EQ(Tool({"wave", "0", "--period", "1", "--steps", "3", "--pattern", "walk"}).Code, 0);
       },
       {{0x01, 0x01, 0x00}, {0x02, 0x03, 0x00}, {0x04, 0x06, 0x00}}},
      {"velodrv-sim pulse", Input(0x0F), [](velosim::Sim&) { ASSERT_EQ(Tool({"pulse", "0", "FF", "100"}).Code, 0); },
       {{0xFF, 0xF0, 0x00}, {0x0F, 0xF0, 0x00}}},
      {"velodrv-sim reset", Input(0x5A), [](velosim::Sim&) { ASSERT_EQ(Tool({"reset"}).Code, 0); },
       {{0x00, 0x5A, 0x00}}},
      {"velodrv-sim set changes no line", nullptr,
       [](velosim::Sim&) { ASSERT_EQ(Tool({"set", "0", "--name", "Renamed", "--id", "77"}).Code, 0); }, {}},
  };
  return List;
}

INSTANTIATE_TEST_SUITE_P(Makers, SimWatchMakers, ::testing::ValuesIn(Makers()), [](const auto& Info) {
  std::string N;
  for (const char* P = Info.param.What; *P && *P != ':'; ++P)
    if (std::isalnum(static_cast<unsigned char>(*P))) N += *P;
  return N;
});

// More changes than the ring keeps: the first handed out says how many went, the rest follow in
// order, and a watcher that takes fewer at a time goes on where it stopped.
struct Overflow {
  int Made;
  int32_t Max;
};

void PrintTo(const Overflow& O, std::ostream* Os) { *Os << O.Made << " changes, " << O.Max << " at a time"; }

class SimWatchOverflow : public ::testing::TestWithParam<Overflow> {};

TEST_P(SimWatchOverflow, TheFirstKeptChangeCountsTheLostOnesAndTheRestFollowInOrder) {
  const Overflow& O = GetParam();
  auto Sim = FreshSim(1);
  const uint64_t Last = LastSequence(0);
  // Change I (from 1) sets the levels I: each differs from the one before.
  for (int I = 1; I <= O.Made; ++I) Sim->SetInput(0, static_cast<uint8_t>(I));
  const int Kept = std::min(O.Made, velosim::WatchCapacity);
  const uint64_t Lost = static_cast<uint64_t>(O.Made - Kept);
  std::vector<VelodrvChange> All;
  for (uint64_t After = Last;;) {
    const Watched W = Watch(0, After, 0, O.Max);
    ASSERT_GE(W.Code, 0);
    if (W.Code == 0) break;
    ASSERT_LE(W.Code, O.Max);
    All.insert(All.end(), W.Changes.begin(), W.Changes.end());
    After = W.Changes.back().Sequence;
  }
  ASSERT_EQ(All.size(), static_cast<size_t>(Kept));
  EXPECT_EQ(All[0].Lost, Lost);
  for (size_t I = 0; I < All.size(); ++I) {
    const uint64_t Number = Lost + 1 + I;  // of the changes made here
    ASSERT_EQ(All[I].Sequence, Last + Number) << I;
    ASSERT_EQ(All[I].Value, static_cast<uint8_t>(Number)) << I;
    if (I > 0) {
      ASSERT_EQ(All[I].Lost, 0u) << I;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SimWatchOverflow,
                         ::testing::Values(Overflow{10, 2048}, Overflow{1024, 2048}, Overflow{1025, 2048},
                                           Overflow{1029, 2048}, Overflow{1029, 10}, Overflow{4000, 2048}));

// A watch that nothing ends: 0 once its time is up, whatever writes that change no line meanwhile.
class SimWatchTimeout : public ::testing::TestWithParam<int> {};

TEST_P(SimWatchTimeout, ReturnsNothingWhenNothingChanges) {
  const int Ms = GetParam();
  auto Sim = FreshSim(1);
  const uint64_t Last = LastSequence(0);
  std::atomic<bool> Done{false};
  // The latch of input lines and the card's name: writes and changes that no read shows.
  std::thread Noise([&] {
    for (int I = 0; !Done.load(); ++I) {
      RelOutPortB(0, LineRegister, static_cast<uint8_t>(I));
      if (I % 16 == 0) Sim->SetName(0, "Noise " + std::to_string(I));
      std::this_thread::yield();
    }
  });
  const auto Began = Clock::now();
  const Watched W = Watch(0, Last, Ms);
  const auto Took = Clock::now() - Began;
  Done.store(true);
  Noise.join();
  EXPECT_EQ(W.Code, 0);
  EXPECT_GE(Took, std::chrono::milliseconds(Ms));
  EXPECT_LT(Took, std::chrono::milliseconds(Ms) + 3s);
}

INSTANTIATE_TEST_SUITE_P(Milliseconds, SimWatchTimeout, ::testing::Values(0, 1, 30, 200));

TEST(SimWatch, NoRoomOrNoCardIsAnsweredAtOnce) {
  auto Sim = FreshSim(2);
  Sim->SetInput(0, 0x11);
  VelodrvChange C{};
  const auto Began = Clock::now();
  EXPECT_EQ(WatchLines(0, 0, 20000, nullptr, 4), 0) << "nowhere to copy to";
  EXPECT_EQ(WatchLines(0, 0, 20000, &C, 0), 0);
  EXPECT_EQ(WatchLines(0, 0, 20000, &C, -3), 0);
  for (int32_t Card : {2, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(WatchLines(Card, UINT64_MAX, 20000, &C, 1), -1) << Card;
    EXPECT_EQ(WatchLines(Card, 0, 0, nullptr, 0), -1) << Card;
  }
  EXPECT_LT(Clock::now() - Began, 5s) << "waited";
  const uint64_t Last = LastSequence(0);
  EXPECT_EQ(WatchLines(0, Last + 1, 0, &C, 1), -1) << "a number the card never gave";
  EXPECT_EQ(WatchLines(0, Last, 0, &C, 1), 0);
}

TEST(SimWatch, TheProgramsFindTheWatchAtRunTime) {
  auto Sim = FreshSim(1);
  const TWatchLines Found = velodrv::FindWatchLines();
  ASSERT_NE(Found, nullptr);
  const uint64_t Last = LastSequence(0);
  Sim->SetInput(0, 0x3C);
  VelodrvChange C{};
  ASSERT_EQ(Found(0, Last, 0, &C, 1), 1);
  EXPECT_EQ(C.Value, 0x3C);
  EXPECT_EQ(Found(5, Last, 0, &C, 1), -1);
}

// UINT64_MAX asks for what comes after the call: the changes before it are never handed out.
TEST(SimWatch, FromNowSeesOnlyLaterChanges) {
  auto Sim = FreshSim(1);
  Sim->SetInput(0, 0x01);
  Sim->SetInput(0, 0x02);
  EXPECT_EQ(Watch(0, UINT64_MAX, 0).Code, 0) << "changes from before the call";
  EXPECT_EQ(Watch(0, UINT64_MAX, 20).Code, 0);
  const uint64_t Last = LastSequence(0);
  Waiter W(0, UINT64_MAX, 20000);
  uint8_t Level = 0x10;
  W.Wake([&] { Sim->SetInput(0, ++Level); });
  const Watched& Got = W.Wait();
  ASSERT_EQ(Got.Code, 1);
  EXPECT_GT(Got.Changes[0].Sequence, Last);
  if (CanSeeSleepers()) {
    EXPECT_EQ(Got.Changes[0].Sequence, Last + 1);
    EXPECT_EQ(Got.Changes[0].Value, 0x11);
  }
}

// A waiter sleeps until a change made by another process wakes it: a thread here woken by
// velodrv-sim, or velodrv-sim's watch woken by a write here. Woken, not found at its next look:
// each look without a wake is a second apart.
TEST(SimWatch, AWaiterIsWokenByAChangeFromAnotherProcess) {
  auto Sim = FreshSim(1);
  const uint64_t Last = LastSequence(0);
  {
    Waiter W(0, Last, 20000);
    uint64_t MadeNs = 0;
    int Level = 0x40;
    W.Wake([&] {
      MadeNs = WallNs();
      EXPECT_EQ(Tool({"input", "0", HexByte(++Level)}).Code, 0);
    });
    const Watched& Got = W.Wait();
    ASSERT_GE(Got.Code, 1);
    EXPECT_EQ(Got.Changes[0].Sequence, Last + 1);
    EXPECT_EQ(Got.Changes[0].Value, 0x41);
    if (CanSeeSleepers()) {
      EXPECT_LT(W.ReturnedNs - Got.Changes[0].TimeNs, 300000000u) << "not woken by the change";
      EXPECT_GE(Got.Changes[0].TimeNs, MadeNs);
    }
  }
  ASSERT_EQ(RelOutPortB(0, DirectionRegister, 3), 1);
  const uint64_t Then = LastSequence(0);
  ToolProcess Watcher({"watch", "0", "--after", std::to_string(Then), "--count", "1"});
#if !defined(_WIN32)
  ASSERT_TRUE(AsleepInWatch(Watcher.Pid, true));
#endif
  const auto Made = Clock::now();
  ASSERT_EQ(RelOutPortB(0, LineRegister, 0x5A), 1);
  const Output Out = Watcher.Finish(20);
  const auto Took = Clock::now() - Made;
  EXPECT_EQ(Out.Code, 0) << Out.Text;
  EXPECT_NE(Out.Text.find(" #" + std::to_string(Then + 1) + " 5A changed 5A direction 03\n"), std::string::npos)
      << Out.Text;
  if (CanSeeSleepers()) {
    EXPECT_LT(Took, 600ms) << "not woken by the change";
  }
}

// A pulse far shorter than a poll's period, made by velodrv-sim, is seen as its two edges by a
// watcher that was waiting for it.
TEST(SimWatch, APulseShorterThanAPollIsSeenAsItsTwoEdges) {
  auto Sim = FreshSim(1);
  Sim->SetInput(0, 0x00);
  const uint64_t Last = LastSequence(0);
  Waiter W(0, Last, 20000, 1);
  W.Wake([&] { ASSERT_EQ(Tool({"pulse", "0", "81", "200"}).Code, 0); });
  const Watched& First = W.Wait();
  ASSERT_EQ(First.Code, 1);
  const Watched Second = Watch(0, First.Changes[0].Sequence, 20000);
  ASSERT_GE(Second.Code, 1);
  EXPECT_EQ(First.Changes[0].Sequence, Last + 1);
  EXPECT_EQ(Second.Changes[0].Sequence, Last + 2);
  EXPECT_EQ(LinesOf({First.Changes[0], Second.Changes[0]}), (std::vector<Seen>{{0x81, 0x81, 0x00}, {0x00, 0x81, 0x00}}));
  EXPECT_GE(Second.Changes[0].TimeNs - First.Changes[0].TimeNs, 200000u) << "the pulse was shorter than asked";
}

// A card that goes away ends a wait at once with -1, however it goes: a reset to fewer cards, by
// the library or velodrv-sim, or a fresh state put in place by velodrv-sim (its changes are
// numbered anew). A file put in place by something else, which wakes nobody, ends it at the next
// look without a wake.
struct Going {
  const char* What;
  std::function<void()> Do;
  std::chrono::milliseconds Within;
};

void PrintTo(const Going& G, std::ostream* Os) { *Os << G.What; }

class SimWatchCardGoes : public ::testing::TestWithParam<Going> {};

TEST_P(SimWatchCardGoes, EndsTheWaitWithMinusOne) {
  auto Sim = FreshSim(2);
  Sim->SetInput(1, 0x77);
  const uint64_t Last = LastSequence(1);
  Waiter W(1, Last, 20000);
  uint64_t GoneNs = 0;
  bool Done = false;
  W.Wake([&] {
    if (Done) return;
    GoneNs = WallNs();
    GetParam().Do();
    Done = true;
  });
  const Watched& Got = W.Wait();
  EXPECT_EQ(Got.Code, -1);
  if (CanSeeSleepers()) {
    EXPECT_LT(W.ReturnedNs - GoneNs, static_cast<uint64_t>(std::chrono::nanoseconds(GetParam().Within).count()));
  }
  EXPECT_EQ(Watch(1, Last, 0).Code, -1) << "and a watch begun now";
}

std::vector<Going> Goings() {
  std::vector<Going> List = {
      {"reset to one card", [] { FreshSim(1); }, 300ms},
      {"velodrv-sim reset to one card", [] { ASSERT_EQ(Tool({"reset", "--cards", "1"}).Code, 0); }, 300ms},
      {"a fresh state put in place",
       [] {
         std::string Error;
         ASSERT_TRUE(std::unique_ptr<velosim::Sim>(velosim::Sim::Create(testsupport::SimStatePath, 2, Error))) << Error;
       },
       300ms},
  };
#if !defined(_WIN32)
  List.push_back({"another file moved in by another program",
                  [] {
                    const std::string Other = testsupport::SimStatePath + ".moved";
                    std::string Error;
                    ASSERT_TRUE(std::unique_ptr<velosim::Sim>(velosim::Sim::Create(Other, 2, Error))) << Error;
                    ASSERT_EQ(rename(Other.c_str(), testsupport::SimStatePath.c_str()), 0);
                  },
                  std::chrono::milliseconds(velosim::Sim::WatchGuardMs + 1500)});
#endif
  return List;
}

INSTANTIATE_TEST_SUITE_P(Ways, SimWatchCardGoes, ::testing::ValuesIn(Goings()), [](const auto& Info) {
  std::string N;
  for (const char* P = Info.param.What; *P; ++P)
    if (std::isalnum(static_cast<unsigned char>(*P))) N += *P;
  return N;
});

#if !defined(_WIN32)

// A holder of the lock killed after writing its records, before its change is complete: the
// next call puts them back with the rest, so that no watcher ever sees a change that was not
// made, the oldest change kept (whose place the record took) is kept still, and the next change
// gets the number.
TEST(SimWatch, AWriterKilledMidChangeLeavesNoHalfRecord) {
  auto Sim = FreshSim(1);
  ASSERT_EQ(RelOutPortB(0, DirectionRegister, 3), 1);
  for (int I = velosim::WatchCapacity - 1; I >= 0; --I) ASSERT_TRUE(Sim->Write(0, LineRegister, 0x11 + I % 2, 1));
  const uint64_t Last = LastSequence(0);
  int Told[2];
  ASSERT_EQ(pipe(Told), 0);
  const pid_t Writer = fork();
  if (Writer == 0) {
    std::string Error;
    std::unique_ptr<velosim::Sim> S(velosim::Sim::Open(testsupport::SimStatePath, Error));
    if (!S) _exit(3);
    velosim::Sim::Change C(*S);
    C.Save(C.File().Cards[0].Latch) = 0x77;
    C.Record();
    (void)!write(Told[1], "r", 1);
    pause();
    _exit(0);
  }
  char Byte = 0;
  ASSERT_EQ(read(Told[0], &Byte, 1), 1);
  close(Told[0]);
  close(Told[1]);
  {
    // The record is in the file, its change not complete.
    std::ifstream In(testsupport::SimStatePath, std::ios::binary);
    In.seekg(static_cast<std::streamoff>(offsetof(velosim::StateFile, Changes) +
                                         ((Last + 1) % velosim::WatchCapacity) * sizeof(VelodrvChange)));
    VelodrvChange Half{};
    ASSERT_TRUE(In.read(reinterpret_cast<char*>(&Half), sizeof Half));
    ASSERT_EQ(Half.Sequence, Last + 1) << "the writer had not written its record";
    ASSERT_EQ(Half.Value, 0x77);
  }
  kill(Writer, SIGKILL);
  waitpid(Writer, nullptr, 0);
  EXPECT_EQ(Watch(0, Last, 0).Code, 0) << "a change that was never made was handed out";
  const Watched Kept = Watch(0, Last - velosim::WatchCapacity, 0);
  ASSERT_EQ(Kept.Code, velosim::WatchCapacity);
  EXPECT_EQ(Kept.Changes.front().Sequence, Last - velosim::WatchCapacity + 1);
  EXPECT_EQ(Kept.Changes.front().Lost, 0u) << "the oldest change kept was overwritten";
  EXPECT_EQ(RelInPortB(0, LineRegister), 0x11);
  ASSERT_EQ(RelOutPortB(0, LineRegister, 0x12), 1);
  const Watched W = Watch(0, Last, 0);
  ASSERT_EQ(W.Code, 1);
  EXPECT_EQ(W.Changes[0].Sequence, Last + 1);
  EXPECT_EQ(LinesOf(W.Changes), (std::vector<Seen>{{0x12, 0x03, 0x03}})) << "changed from what the card read";
}

// velodrv-sim's watch: a line a change, a line for those lost, from --after on, as the library
// hands them out.
TEST(SimWatch, TheToolPrintsEachChangeAndTheLostOnes) {
  auto Sim = FreshSim(1);
  const uint64_t Last = LastSequence(0);
  for (int I = 1; I <= velosim::WatchCapacity + 6; ++I) Sim->SetInput(0, static_cast<uint8_t>(I));
  const Output Out = Tool({"watch", "0", "--after", std::to_string(Last), "--count", "3"});
  ASSERT_EQ(Out.Code, 0) << Out.Text;
  const Watched W = Watch(0, Last, 0, 3);
  ASSERT_EQ(W.Code, 3);
  std::string Expected = "(6 changes lost)\n";
  for (const auto& C : W.Changes) {
    char Line[128];
    std::snprintf(Line, sizeof Line, " %llu #%llu %02X changed %02X direction 00\n",
                  static_cast<unsigned long long>(C.TimeNs), static_cast<unsigned long long>(C.Sequence), C.Value,
                  C.Changed);
    Expected += "HH:MM:SS.uuuuuu" + std::string(Line);
  }
  const std::string Shown = std::regex_replace(Out.Text, std::regex(R"(\d\d:\d\d:\d\d\.\d{6})"), "HH:MM:SS.uuuuuu");
  EXPECT_EQ(Shown, Expected);
  EXPECT_EQ(W.Changes[0].Value, 7);
}

TEST(SimWatch, TheToolsWatchEndsWhenItsCardGoes) {
  auto Sim = FreshSim(2);
  ToolProcess Watcher({"watch", "1"});
  ASSERT_TRUE(AsleepInWatch(Watcher.Pid, true));
  Sim->Reset(1);
  const Output Out = Watcher.Finish(20);
  EXPECT_EQ(Out.Code, 1);
  EXPECT_EQ(Out.Text, "velodrv-sim: card 1 went away: the watch ends\n");
}

class SimWatchToolArgument : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SimWatchToolArgument, IsRefusedWithOneLineAndCode2) {
  auto Sim = FreshSim(1);
  const Output O = Tool(GetParam());
  EXPECT_EQ(O.Code, 2) << O.Text;
  EXPECT_EQ(std::count(O.Text.begin(), O.Text.end(), '\n'), 1) << O.Text;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SimWatchToolArgument,
    ::testing::Values(std::vector<std::string>{"watch"}, std::vector<std::string>{"watch", "3"},
                      std::vector<std::string>{"watch", "0", "--count", "0"},
                      std::vector<std::string>{"watch", "0", "--after", "-1"},
                      std::vector<std::string>{"watch", "0", "--after", "999999"},
                      std::vector<std::string>{"watch", "0", "--every", "1"}, std::vector<std::string>{"pulse", "0", "FF"},
                      std::vector<std::string>{"pulse", "0", "1FF", "10"},
                      std::vector<std::string>{"pulse", "0", "FF", "-5"},
                      std::vector<std::string>{"pulse", "0", "FF", "10", "more"}));

// A state file of another format (an older one, before the watch) is refused by running programs
// and the tool alike with a line that says what it is and what to do, until velodrv-sim reset
// replaces it; the watch then works.
struct OtherFile {
  const char* What;
  const char* Magic;
  size_t Size;
  uint32_t Version;
  const char* Reason;
};

void PrintTo(const OtherFile& F, std::ostream* Os) { *Os << F.What; }

class SimWatchOtherFormat : public ::testing::TestWithParam<OtherFile> {};

TEST_P(SimWatchOtherFormat, IsRefusedSayingWhatToDoUntilReset) {
  const OtherFile& F = GetParam();
  {
    auto Sim = FreshSim(2);
    ASSERT_EQ(GetNumCards(), 2);
  }
  const std::string Old = testsupport::SimStatePath + ".old";
  {
    std::string Bytes(F.Size, '\0');
    std::memcpy(Bytes.data(), F.Magic, 8);
    std::memcpy(Bytes.data() + 8, &F.Version, 4);
    const auto Size = static_cast<uint32_t>(F.Size);
    std::memcpy(Bytes.data() + 12, &Size, 4);
    std::ofstream(Old, std::ios::binary) << Bytes;
  }
  ASSERT_EQ(chmod(Old.c_str(), 0600), 0);
  ASSERT_EQ(rename(Old.c_str(), testsupport::SimStatePath.c_str()), 0);
  const std::string Line = testsupport::SimStatePath + " is not a simulator state file of this version (" + F.Reason +
                           "); 'velodrv-sim reset' replaces it\n";
  testing::internal::CaptureStderr();
  VelodrvChange C{};
  EXPECT_EQ(WatchLines(0, UINT64_MAX, 0, &C, 1), -1);
  EXPECT_EQ(GetNumCards(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "velodrv (simulated): " + Line);
  const Output Listed = Tool({"list"});
  EXPECT_EQ(Listed.Code, 1);
  EXPECT_EQ(Listed.Text, "velodrv-sim: " + Line);
  ASSERT_EQ(Tool({"reset"}).Code, 0);
  EXPECT_EQ(GetNumCards(), 2);
  const uint64_t Last = LastSequence(0);
  ASSERT_EQ(Tool({"input", "0", "21"}).Code, 0);
  const Watched W = Watch(0, Last, 0);
  ASSERT_EQ(W.Code, 1);
  EXPECT_EQ(W.Changes[0].Value, 0x21);
}

// The format before the watch: 16 cards, a journal of 32 entries, the write log, nothing after.
constexpr size_t FormerSize = 145344;

INSTANTIATE_TEST_SUITE_P(
    Files, SimWatchOtherFormat,
    ::testing::Values(OtherFile{"the format before the watch", "VELOSIM", FormerSize, 3, "format 3; this version uses 4"},
                      OtherFile{"a later format of this size", "VELOSIM", sizeof(velosim::StateFile), 9,
                                "format 9; this version uses 4"},
                      OtherFile{"no state file", "NOTOURS", FormerSize, 3, "wrong size"}),
    [](const auto& Info) { return "Case" + std::to_string(Info.index); });

#endif

}  // namespace
