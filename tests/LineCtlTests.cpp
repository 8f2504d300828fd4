// linectl against the simulated card: each command's output and the writes it makes, the
// failures (usage: 2, no such card: 1, nothing written either way), and watch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimTestState.h"
#include "linectl/LineCtl.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct Result {
  int Code;
  std::string Out, Err;
};

struct LineCtlTest : ::testing::Test {
  std::unique_ptr<velosim::Sim> Sim = testsupport::FreshSim(2);
  std::atomic<bool> Stop{false};

  Result Run(std::vector<std::string> Args) {
    std::ostringstream Out, Err;
    const int Code = RunLineCtl(Args, Out, Err, Stop);
    return Result{Code, Out.str(), Err.str()};
  }
  // The register writes since the test began, as "card register value".
  std::vector<std::string> Writes() {
    std::vector<std::string> List;
    for (const auto& W : Sim->Writes())
      List.push_back(std::to_string(W.Card) + " " + std::to_string(W.Offset) + " " + std::to_string(W.Value));
    return List;
  }
};

TEST_F(LineCtlTest, ListsTheCardsAsPindeckDoes) {
  Sim->AddCard("Caf\xE9", 0x12345);
  Sim->SetQueryFails(1, true);
  Sim->SetReportedNameLength(0, 4);  // "Sim" and its zero
  Result R = Run({"list"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, "Sim[0C60] @0\nCaf\xC3\xA9[12345] @2\n");
  R = Run({"--json", "list"});
  EXPECT_EQ(R.Out, "[{\"card\":0,\"name\":\"Sim\",\"id\":3168,\"entry\":\"Sim[0C60] @0\"},"
                   "{\"card\":2,\"name\":\"Caf\xC3\xA9\",\"id\":74565,\"entry\":\"Caf\xC3\xA9[12345] @2\"}]\n");
  EXPECT_TRUE(Writes().empty());
}

TEST_F(LineCtlTest, NoCardIsAnErrorOnStandardError) {
  Sim->Reset(0);
  Result R = Run({"list"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "linectl: no card found\n");
}

TEST_F(LineCtlTest, GetsTheRegisterOrEachLineInTheOrderGiven) {
  Sim->SetInput(1, 0xA5);
  EXPECT_EQ(Run({"get", "1"}).Out, "A5\n");
  EXPECT_EQ(Run({"get", "1", "7", "1", "0", "5"}).Out, "1 0 1 1\n");
  EXPECT_EQ(Run({"get", "1", "--json"}).Out, "{\"card\":1,\"value\":\"A5\"}\n");
  EXPECT_EQ(Run({"get", "--json", "1", "6", "2"}).Out,
            "{\"card\":1,\"value\":\"A5\",\"levels\":[{\"line\":6,\"level\":0},{\"line\":2,\"level\":1}]}\n");
  EXPECT_TRUE(Writes().empty());
}

TEST_F(LineCtlTest, SetWritesTheRegisterOrChangesLinesWithOneMaskedWrite) {
  ASSERT_EQ(Run({"dir", "0", "out", "in"}).Code, 0);
  ASSERT_EQ(Run({"set", "0", "3c"}).Code, 0);
  Sim->SetInput(0, 0xF0);  // lines 4-7 are inputs and read high
  const uint64_t ReadsBefore = Sim->Cards().at(0).ReadCount;
  ASSERT_EQ(Run({"set", "0", "0=1", "2=0", "7=0", "2=1"}).Code, 0);
  EXPECT_EQ(Sim->Cards().at(0).ReadCount, ReadsBefore) << "nothing read to write back";
  // Line 0 set, 2 cleared then set again, 7 cleared, in the latch 3C: 3D. It is logged as the
  // byte a read (F0 | 3C = FC) and a write back would have written: 7D.
  EXPECT_EQ(Sim->Cards().at(0).Latch, 0x3D);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"0 17 1", "0 16 60", "0 16 125"}));
  ASSERT_EQ(Run({"dir", "0", "in", "out"}).Code, 0);
  EXPECT_EQ(Writes().back(), "0 17 2");
}

struct Refused {
  std::vector<std::string> Args;
  int Code;
  const char* Says;
};

void PrintTo(const Refused& R, std::ostream* Os) {
  for (const auto& A : R.Args) *Os << A << " ";
}

class LineCtlRefuses : public LineCtlTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(LineCtlRefuses, WithOneLineAndNothingWritten) {
  Sim->SetQueryFails(1, true);
  Result R = Run(GetParam().Args);
  EXPECT_EQ(R.Code, GetParam().Code);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  EXPECT_NE(R.Err.find(GetParam().Says), std::string::npos) << R.Err;
  EXPECT_TRUE(Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineCtlRefuses,
    ::testing::Values(Refused{{}, 2, "missing command"}, Refused{{"frob"}, 2, "unknown command"},
                      Refused{{"get"}, 2, "missing card number"}, Refused{{"get", "x"}, 2, "bad card number"},
                      Refused{{"get", "-1"}, 2, "bad card number"}, Refused{{"get", "0", "8"}, 2, "bad line: '8'"},
                      Refused{{"set", "0", "1FF"}, 2, "bad value"}, Refused{{"set", "0", "G"}, 2, "bad value"},
                      Refused{{"set", "0", "3=2"}, 2, "bad level"}, Refused{{"set", "0", "1=1", "A5"}, 2, "bad line setting"},
                      Refused{{"set", "0", "9=1"}, 2, "bad line: '9'"}, Refused{{"set", "0", "A5", "5A"}, 2, "unexpected"},
                      Refused{{"dir", "0", "out"}, 2, "missing direction"}, Refused{{"dir", "0", "up", "in"}, 2, "bad direction"},
                      Refused{{"--json", "set", "0", "00"}, 2, "--json is for"},
                      Refused{{"watch", "0", "--period", "0"}, 2, "period out of range"},
                      Refused{{"watch", "0", "--count"}, 2, "missing count"},
                      Refused{{"set", "2", "A5"}, 1, "no card 2"}, Refused{{"set", "1", "A5"}, 1, "no card 1"},
                      Refused{{"dir", "7", "in", "in"}, 1, "no card 7"}, Refused{{"get", "2147483647"}, 1, "no card"},
                      Refused{{"watch", "9"}, 1, "no card 9"}, Refused{{"get", "99999999999"}, 2, "out of range"}));

TEST_F(LineCtlTest, WatchPrintsEachChangeWithTheLinesThatChanged) {
  std::thread Changer([this] {
    for (uint8_t Level : {0x01, 0x81, 0x80}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      Sim->SetInput(0, Level);
    }
  });
  Result R = Run({"watch", "0", "--period", "5", "--count", "3"});
  Changer.join();
  ASSERT_EQ(R.Code, 0) << R.Err;
  std::istringstream Lines(R.Out);
  std::vector<std::string> Seen;
  double Last = 0;
  for (std::string Time, Rest; Lines >> Time && std::getline(Lines, Rest);) {
    EXPECT_EQ(Time.size() - Time.find('.'), 4u) << "seconds with milliseconds: " << Time;
    EXPECT_GT(std::stod(Time), Last);
    Last = std::stod(Time);
    Seen.push_back(Rest);
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{" 01 0=1", " 81 7=1", " 80 0=0"}));
}

TEST_F(LineCtlTest, WatchAsJsonIsOneObjectPerChangeAndEndsWhenStopped) {
  std::thread Changer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Sim->SetInput(0, 0x06);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Stop = true;
  });
  Result R = Run({"--json", "watch", "0"});
  Changer.join();
  EXPECT_EQ(R.Code, 0);
  const size_t Brace = R.Out.find(",\"value\"");
  ASSERT_NE(Brace, std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.substr(0, 8), "{\"time\":");
  EXPECT_EQ(R.Out.substr(Brace),
            ",\"value\":\"06\",\"changed\":[{\"line\":1,\"level\":1},{\"line\":2,\"level\":1}]}\n");
}

// A card that goes away during a watch reads as FF: the watch ends with its absence instead of
// reporting edges that never happened.
TEST_F(LineCtlTest, AWatchEndsWhenItsCardGoesAway) {
  const uint64_t Reads = Sim->Cards().at(1).ReadCount;
  std::thread Remover([&] {
    for (int Waited = 0; Sim->Cards().at(1).ReadCount < Reads + 3 && Waited < 10000; Waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Sim->Reset(1);
  });
  Result R = Run({"watch", "1", "--period", "5", "--count", "1"});
  Remover.join();
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.Out, "") << "no change was made";
  EXPECT_EQ(R.Err, "linectl: no card 1 (linectl list shows the cards)\n");
}

#if !defined(_WIN32)
// A state file changed under a running watch (opened to other users) is refused at the watch's
// next read, as a new linectl would refuse it: the watch ends with the card's absence, never with
// an edge to FF and never by waiting on a file that every other program refuses.
TEST_F(LineCtlTest, AWatchEndsWhenItsStateFileIsRefusedUnderIt) {
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  std::thread Changer([&] {
    for (int Waited = 0; Sim->Cards().at(0).ReadCount < Reads + 3 && Waited < 10000; Waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    chmod(testsupport::SimStatePath.c_str(), 0644);
  });
  std::thread Bound([&] {
    for (int Waited = 0; !Stop && Waited < 10000; Waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Stop = true;
  });
  Result R = Run({"watch", "0", "--period", "5", "--count", "1"});
  const bool Stopped = Stop.exchange(true);
  Changer.join();
  Bound.join();
  chmod(testsupport::SimStatePath.c_str(), 0600);
  EXPECT_FALSE(Stopped) << "the watch went on until it was stopped";
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "linectl: no card 0 (linectl list shows the cards)\n");
}
#endif

TEST_F(LineCtlTest, ANamesControlCharactersReachTheTerminalEscaped) {
  // Retitles a terminal, rings its bell and moves the cursor back, as it stands.
  ASSERT_TRUE(Sim->SetName(0, "Rig\x1b]0;owned\x07\rA\x7f"));
  Result R = Run({"list"});
  EXPECT_EQ(R.Code, 0);
  EXPECT_EQ(R.Out.substr(0, R.Out.find('\n')), "Rig\\x1b]0;owned\\x07\\x0dA\\x7f[0C60] @0");
  R = Run({"--json", "list"});
  EXPECT_NE(R.Out.find("\"name\":\"Rig\\u001b]0;owned\\u0007\\u000dA\x7f\""), std::string::npos) << R.Out;
}

#if !defined(_WIN32)
// The program itself: its exit status, the writes through the library it links, Ctrl-C, and a
// watch of inputs that velodrv-sim changes.
std::string Shell(const std::string& Command, int* Code = nullptr) {
  std::string Full = "export VELODRV_SIM_STATE='" + testsupport::SimStatePath + "'; " + Command;
  FILE* P = popen(Full.c_str(), "r");
  std::string Text;
  char Buf[256];
  while (size_t N = fread(Buf, 1, sizeof Buf, P)) Text.append(Buf, N);
  const int Status = pclose(P);
  if (Code) *Code = WEXITSTATUS(Status);
  return Text;
}

TEST_F(LineCtlTest, TheProgramWritesThroughTheLibraryAndSaysNoOnStandardError) {
  int Code = -1;
  EXPECT_EQ(Shell(LINECTL " set 1 A5 && " VELODRV_SIM_TOOL " writes | cut -d' ' -f1-3", &Code), "1 16 A5\n");
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(Shell(LINECTL " get 3 2>&1", &Code), "linectl: no card 3 (linectl list shows the cards)\n");
  EXPECT_EQ(Code, 1);
  Shell(LINECTL " set 0 8=1 2>/dev/null", &Code);
  EXPECT_EQ(Code, 2);
  EXPECT_NE(Shell(LINECTL " --help", &Code).find("usage: linectl"), std::string::npos);
  EXPECT_EQ(Code, 0);
}

// With a card maker's library, which has no masked write, the lines are read and written back as
// before, and a card that goes is said to be gone.
TEST_F(LineCtlTest, TheProgramChangesLinesWithAMakersLibraryByAReadAndAWrite) {
  const std::string Maker = "LD_LIBRARY_PATH='" MAKER_LIBRARY_DIR "' " LINECTL;
  Sim->SetInput(1, 0xF0);
  ASSERT_TRUE(Sim->Write(1, 17, 0x01, 1));
  ASSERT_TRUE(Sim->Write(1, 16, 0x0C, 1));
  const uint64_t Reads = Sim->Cards().at(1).ReadCount;
  int Code = -1;
  EXPECT_EQ(Shell(Maker + " set 1 0=1 3=0 2>&1", &Code), "");
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(Sim->Cards().at(1).ReadCount, Reads + 1) << "the maker's library had the masked write";
  EXPECT_EQ(Sim->Cards().at(1).Latch, 0xF5) << "the inputs' levels written back into the latch";
  EXPECT_EQ(Writes().back(), "1 16 245");
  EXPECT_EQ(Shell(Maker + " set 2 0=1 2>&1", &Code), "linectl: no card 2 (linectl list shows the cards)\n");
  EXPECT_EQ(Code, 1);
}

// Two programs at once, each toggling a line of its own on one card 500 times, each checking
// after each write that its line reads as it wrote it: neither loses a change to the other, as a
// read and a write back would (with a maker's library, LD_LIBRARY_PATH=testlibs/maker, a few
// hundred are lost).
TEST_F(LineCtlTest, TwoProgramsChangingLinesOfOneCardLoseNoChange) {
  ASSERT_EQ(Run({"dir", "0", "out", "out"}).Code, 0);
  ASSERT_EQ(Run({"set", "0", "81"}).Code, 0);  // lines that neither program touches
  constexpr int Toggles = 500;
  int Go[2];
  ASSERT_EQ(pipe(Go), 0);
  std::vector<pid_t> Programs;
  for (const int Line : {2, 5}) {
    const pid_t Pid = fork();
    if (Pid == 0) {
      close(Go[1]);
      char Byte;
      if (read(Go[0], &Byte, 1) != 0) _exit(100);  // both start when the pipe is closed
      int Lost = 0;
      for (int I = 0; I < Toggles; ++I) {
        const std::string Level = I % 2 ? "0" : "1";
        std::ostringstream Out, Err;
        if (RunLineCtl({"set", "0", std::to_string(Line) + "=" + Level}, Out, Err, Stop) != 0) _exit(101);
        if (RunLineCtl({"get", "0", std::to_string(Line)}, Out, Err, Stop) != 0) _exit(102);
        Lost += Out.str() != Level + "\n";
      }
      _exit(std::min(Lost, 250));
    }
    Programs.push_back(Pid);
  }
  close(Go[0]);
  close(Go[1]);
  for (const pid_t Pid : Programs) {
    int Status = -1;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "changes of program " << Pid << " lost (250: that many or more)";
  }
  EXPECT_EQ(Sim->Cards().at(0).Latch, 0x81) << "each line toggled back to 0, the others as they were";
  EXPECT_EQ(Writes().size(), 2u + 2 * Toggles);
}

TEST_F(LineCtlTest, TheProgramSeesEveryStepOfAWave) {
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  const std::string Watch = "export VELODRV_SIM_STATE='" + testsupport::SimStatePath + "'; timeout 30 " LINECTL
                            " watch 0 --period 5 --count 6";
  FILE* P = popen(Watch.c_str(), "r");
  // The wave starts once the watch has taken its first reading.
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Sim->Cards().at(0).ReadCount == Reads && std::chrono::steady_clock::now() < Until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int Code = -1;
  Shell(VELODRV_SIM_TOOL " wave 0 --period 100 --steps 6 --pattern walk >/dev/null", &Code);
  ASSERT_EQ(Code, 0);
  std::string Out;
  char Buf[256];
  while (size_t N = fread(Buf, 1, sizeof Buf, P)) Out.append(Buf, N);
  const int Status = pclose(P);
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "124: the watch missed a change and timed out";
  EXPECT_EQ(std::count(Out.begin(), Out.end(), '\n'), 6) << Out;
  EXPECT_NE(Out.find(" 01 0=1\n"), std::string::npos) << Out;
  EXPECT_NE(Out.find(" 20 4=0 5=1\n"), std::string::npos) << Out;
}

// Output that could not be written is an error, not a result: a script must not take an empty
// answer for a card's state.
TEST_F(LineCtlTest, OutputThatCannotBeWrittenIsAnError) {
  for (const char* Command : {"list", "get 0", "get 0 3 4", "--json list", "--json get 1", "--help"}) {
    int Code = -1;
    EXPECT_EQ(Shell(std::string(LINECTL " ") + Command + " 2>&1 >/dev/full", &Code),
              "linectl: the output could not be written: No space left on device\n")
        << Command;
    EXPECT_EQ(Code, 1) << Command;
  }
}

// A program started with its output or error descriptor closed: the library's state file must
// not take that number, or the program's output or message would be written into it.
TEST_F(LineCtlTest, AClosedOutputOrErrorDescriptorLeavesTheStateFileAlone) {
  int Code = -1;
  Shell(LINECTL " get 0 >&- 2>/dev/null", &Code);
  EXPECT_EQ(Code, 1) << "its output was lost";
  Shell(LINECTL " get 5 2>&-", &Code);
  EXPECT_EQ(Code, 1);
  Shell(LINECTL " dir 1 out out >&- 2>&-", &Code);
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(Shell(LINECTL " list 2>&1", &Code), "Simulated Tarvel-8A #0[0C60] @0\nSimulated Tarvel-8A #1[0C61] @1\n");
  EXPECT_EQ(Code, 0);
  ASSERT_EQ(Sim->Writes().size(), 1u);
  EXPECT_EQ(Sim->Writes()[0].Value, 3);
}

// "linectl watch 0 | head -1": once the reader is gone the watch ends, on a quiet line too, as a
// write into the closed pipe would end it.
TEST_F(LineCtlTest, AWatchEndsWhenItsReaderGoesAway) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  const pid_t Pid = fork();
  if (Pid == 0) {
    dup2(Pipe[1], 1);
    close(Pipe[0]);
    close(Pipe[1]);
    execl(LINECTL, LINECTL, "watch", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(Pipe[1]);
  // Once the watch polls, nothing changes: its reader goes.
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  for (int Waited = 0; Sim->Cards().at(0).ReadCount == Reads && Waited < 10000; Waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  close(Pipe[0]);
  int Status = 0;
  pid_t Ended = 0;
  for (int Waited = 0; (Ended = waitpid(Pid, &Status, WNOHANG)) == 0 && Waited < 10000; Waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (Ended == 0) {
    kill(Pid, SIGKILL);
    waitpid(Pid, &Status, 0);
  }
  ASSERT_EQ(Ended, Pid) << "the watch went on for 10 s with no one reading";
  EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGPIPE);
}

TEST_F(LineCtlTest, CtrlCEndsAWatchCleanly) {
  const pid_t Pid = fork();
  if (Pid == 0) {
    execl(LINECTL, LINECTL, "watch", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(Pid, SIGINT);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status)) << "ended by the signal";
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}
#endif

}  // namespace
