// linectl against the simulated card: each command's output and the writes it makes, the
// failures (usage: 2, no such card: 1, nothing written either way), and watch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimTestState.h"
#include "driver/LineWatch.h"
#include "linectl/LineCtl.h"
#include "linectl/Vcd.h"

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
  Stop = true;  // a watch that should have been refused ends at once, with status 0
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
                      Refused{{"watch", "9"}, 1, "no card 9"}, Refused{{"get", "99999999999"}, 2, "out of range"},
                      Refused{{"watch", "0", "--vcd"}, 2, "missing file for --vcd"},
                      Refused{{"watch", "0", "--vcd", ""}, 2, "missing file for --vcd"},
                      Refused{{"--json", "watch", "0", "--vcd", "-"}, 2, "no --json with it"},
                      Refused{{"watch", "0", "--vcd", "-", "--period", "x"}, 2, "bad period"},
                      Refused{{"watch", "1", "--vcd", "-"}, 1, "no card 1"},
                      Refused{{"watch", "0", "--vcd", "/no-such-folder/t.vcd"}, 1, "cannot write the trace to /no-such-folder/t.vcd: "}));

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
  // The driver's stamps to the µs; times a poll saw to the ms.
  const size_t Decimals = velodrv::FindWatchLines() ? 6 : 3;
  for (std::string Time, Rest; Lines >> Time && std::getline(Lines, Rest);) {
    EXPECT_EQ(Time.size() - Time.find('.'), Decimals + 1) << "seconds with " << Decimals << " decimals: " << Time;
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

// Stop ends a watch that waits for a change that does not come, as Ctrl-C must, within the
// watch's slice of waiting, not at the next change.
TEST_F(LineCtlTest, StopEndsAWatchThatWaitsForNoChange) {
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  std::atomic<bool> Ended{false};
  Result R;
  std::thread Watcher([&] {
    R = Run({"watch", "0", "--period", "5"});
    Ended = true;
  });
  for (int Waited = 0; Sim->Cards().at(0).ReadCount < Reads + 1 && Waited < 10000; Waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Stop = true;
  int Waited = 0;
  for (; !Ended && Waited < 5000; Waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool EndedInTime = Ended;
  if (!EndedInTime) Sim->SetInput(0, 0x01);  // a change lets it see Stop, so that the test can end
  Watcher.join();
  EXPECT_TRUE(EndedInTime) << "still waiting 5 s after Stop";
  EXPECT_EQ(R.Code, 0);
  EXPECT_EQ(R.Out, "");
}

// A card that goes away during a watch reads as FF: the watch ends with its absence instead of
// reporting edges that never happened.
TEST_F(LineCtlTest, AWatchEndsWhenItsCardGoesAway) {
  const uint64_t Reads = Sim->Cards().at(1).ReadCount;
  std::thread Remover([&] {
    // Once the watch has read the lines, as it does before it waits or polls.
    for (int Waited = 0; Sim->Cards().at(1).ReadCount < Reads + 1 && Waited < 10000; Waited += 5)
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
    for (int Waited = 0; Sim->Cards().at(0).ReadCount < Reads + 1 && Waited < 10000; Waited += 5)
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

// A trace as a viewer reads it: the header, the state at the start ($dumpvars, at time 0) and the
// state after each later time.
struct ReadTrace {
  std::string Header;  // up to $enddefinitions
  std::vector<uint64_t> Times;
  std::vector<linectl::LineState> States;
};

ReadTrace ParseTrace(const std::string& Text) {
  ReadTrace T;
  const size_t Body = Text.find("$enddefinitions $end\n");
  if (Body == std::string::npos) return T;
  T.Header = Text.substr(0, Body);
  std::map<char, std::string> Names;
  std::istringstream Vars(T.Header);
  for (std::string Word; Vars >> Word;)
    if (Word == "$var") {
      std::string Type, Width, Code, Name;
      Vars >> Type >> Width >> Code >> Name;
      if (Width == "1" && Code.size() == 1) Names[Code[0]] = Name;
    }
  std::istringstream Words(Text.substr(Body + 21));
  linectl::LineState Now{};
  for (std::string Word; Words >> Word;) {
    if (Word[0] == '#') {
      if (!T.Times.empty()) T.States.push_back(Now);
      T.Times.push_back(std::stoull(Word.substr(1)));
    } else if (Word == "$comment") {
      for (std::string C; Words >> C && C != "$end";) continue;
    } else if ((Word[0] == '0' || Word[0] == '1') && Word.size() == 2 && Names.count(Word[1])) {
      const std::string& Name = Names[Word[1]];
      const int Bit = Name.back() - '0';
      uint8_t& Register = Name.rfind("line", 0) == 0 ? Now.Lines : Now.Direction;
      Register = static_cast<uint8_t>((Register & ~(1u << Bit)) | ((Word[0] - '0') << Bit));
    }
  }
  if (!T.Times.empty()) T.States.push_back(Now);
  return T;
}

std::string FileText(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

constexpr uint64_t TraceStart = 1798970281000000000;  // 2027-01-03 09:58:01 UTC

TEST(LineCtlTrace, IsAValueChangeDumpOfTheLinesAndTheDirection) {
  std::ostringstream Out;
  linectl::VcdWriter W(Out, 3, TraceStart + 123456789, "the driver's stamps of the changes");
  ASSERT_TRUE(W.Begin({0x80, 0x01}));
  ASSERT_TRUE(W.Change(TraceStart + 123456789 + 1500, {0x81, 0x01}, 0));
  ASSERT_TRUE(W.Change(TraceStart + 123456789 + 2750, {0x01, 0x03}, 2));
  ASSERT_TRUE(W.End(TraceStart + 123456789 + 1000000));
  EXPECT_EQ(Out.str(),
            "$date\n\t2027-01-03 09:58:01.123456789 UTC\n$end\n"
            "$version\n\tlinectl\n$end\n"
            "$comment\n\tcard 3 from 1798970281123456789 ns since 1970 UTC; times: the driver's stamps of the changes\n$end\n"
            "$timescale 1ns $end\n"
            "$scope module card3 $end\n"
            "$var wire 1 ! line0 $end\n$var wire 1 \" line1 $end\n$var wire 1 # line2 $end\n$var wire 1 $ line3 $end\n"
            "$var wire 1 % line4 $end\n$var wire 1 & line5 $end\n$var wire 1 ' line6 $end\n$var wire 1 ( line7 $end\n"
            "$var wire 1 ) direction0 $end\n$var wire 1 * direction1 $end\n"
            "$upscope $end\n$enddefinitions $end\n"
            "#0\n$dumpvars\n0!\n0\"\n0#\n0$\n0%\n0&\n0'\n1(\n1)\n0*\n$end\n"
            "#1500\n1!\n"
            "#2750\n$comment 2 changes lost $end\n0(\n1*\n"
            "#1000000\n");
}

// The body after $dumpvars for changes at the given ns after the start (a step with Lost TheEnd is
// the end of the watch).
struct TraceStep {
  int64_t AfterNs;
  linectl::LineState State;
  uint32_t Lost;
};

struct TraceCase {
  const char* Name;
  linectl::LineState Start;
  std::vector<TraceStep> Steps;
  const char* Body;
};

void PrintTo(const TraceCase& C, std::ostream* Os) { *Os << C.Name; }

class LineCtlTraceCases : public ::testing::TestWithParam<TraceCase> {};

TEST_P(LineCtlTraceCases, WritesEachChangeAtItsTime) {
  const TraceCase& C = GetParam();
  std::ostringstream Out;
  linectl::VcdWriter W(Out, 0, TraceStart, "test");
  ASSERT_TRUE(W.Begin(C.Start));
  const size_t Body = Out.str().size();
  for (const TraceStep& S : C.Steps) {
    const uint64_t At = static_cast<uint64_t>(static_cast<int64_t>(TraceStart) + S.AfterNs);
    if (S.Lost == UINT32_MAX) ASSERT_TRUE(W.End(At));
    else ASSERT_TRUE(W.Change(At, S.State, S.Lost));
  }
  EXPECT_EQ(Out.str().substr(Body), C.Body);
}

constexpr uint32_t TheEnd = UINT32_MAX;

INSTANTIATE_TEST_SUITE_P(
    Cases, LineCtlTraceCases,
    ::testing::Values(
        TraceCase{"only the lines that changed, as they changed", {0x0F, 0}, {{10, {0xF0, 0}, 0}},
                  "#10\n0!\n0\"\n0#\n0$\n1%\n1&\n1'\n1(\n"},
        TraceCase{"the direction bits", {0, 1}, {{7, {0, 2}, 0}, {9, {0, 0}, 0}}, "#7\n0)\n1*\n#9\n0*\n"},
        TraceCase{"a lost mark before the values at its time", {0, 0}, {{5, {1, 0}, 1}}, "#5\n$comment 1 change lost $end\n1!\n"},
        TraceCase{"a lost mark alone where the lines came back", {4, 0}, {{20, {4, 0}, 5}}, "#20\n$comment 5 changes lost $end\n"},
        TraceCase{"nothing for a change that changes nothing", {4, 0}, {{20, {4, 0}, 0}, {30, {0, 0}, 0}}, "#30\n0#\n"},
        TraceCase{"a stamp before the start at time 0", {0, 0}, {{-50, {1, 0}, 0}}, "1!\n"},
        TraceCase{"a clock set back keeps the last time", {0, 0}, {{100, {1, 0}, 0}, {40, {0, 0}, 0}}, "#100\n1!\n0!\n"},
        TraceCase{"changes stamped alike share their time", {0, 0}, {{100, {1, 0}, 0}, {100, {3, 0}, 0}}, "#100\n1!\n1\"\n"},
        TraceCase{"the end after the last change", {0, 0}, {{100, {1, 0}, 0}, {5000000000, {}, TheEnd}}, "#100\n1!\n#5000000000\n"},
        TraceCase{"an end at the last change adds nothing", {0, 0}, {{100, {1, 0}, 0}, {100, {}, TheEnd}}, "#100\n1!\n"}));

// A watch writes its trace as the changes come, each one flushed: the file shows the first change
// while the watch still waits for the next, and holds the state at the start, each change at the
// time that was printed for it, and the time the watch ended.
TEST_F(LineCtlTest, AWatchWritesItsTraceAsTheChangesCome) {
  const std::string Path = testsupport::SimStatePath + ".vcd";
  ASSERT_TRUE(Sim->Write(0, 17, 0x02, 1));
  Sim->SetInput(0, 0x04);
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  Result R;
  std::thread Watcher([&] { R = Run({"watch", "0", "--period", "5", "--vcd", Path}); });
  auto WaitFor = [](const std::function<bool()>& Done) {
    for (int Waited = 0; !Done() && Waited < 10000; Waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Done();
  };
  const bool Began = WaitFor([&] { return Sim->Cards().at(0).ReadCount >= Reads + 1; });
  Sim->SetInput(0, 0x05);
  const bool FirstWritten = WaitFor([&] { return ParseTrace(FileText(Path)).States.size() == 2; });
  const bool StillWatching = !Stop;
  Sim->SetInput(0, 0x01);
  const bool SecondWritten = WaitFor([&] { return ParseTrace(FileText(Path)).States.size() == 3; });
  Stop = true;
  Watcher.join();
  ASSERT_TRUE(Began && FirstWritten && SecondWritten) << FileText(Path);
  EXPECT_TRUE(StillWatching);
  EXPECT_EQ(R.Code, 0) << R.Err;
  const ReadTrace T = ParseTrace(FileText(Path));
  std::filesystem::remove(Path);
  ASSERT_EQ(T.States.size(), 4u) << "the start, two changes and the end";
  EXPECT_NE(T.Header.find("$timescale 1ns $end"), std::string::npos);
  EXPECT_EQ(T.Times[0], 0u);
  const std::vector<std::pair<int, int>> States = {{T.States[0].Lines, T.States[0].Direction},
                                                   {T.States[1].Lines, T.States[1].Direction},
                                                   {T.States[2].Lines, T.States[2].Direction},
                                                   {T.States[3].Lines, T.States[3].Direction}};
  EXPECT_EQ(States, (std::vector<std::pair<int, int>>{{0x04, 2}, {0x05, 2}, {0x01, 2}, {0x01, 2}}));
  EXPECT_LT(T.Times[1], T.Times[2]);
  EXPECT_LT(T.Times[2], T.Times[3]);
  // Lines 0-3 are inputs: each printed line is a change of the trace, at the same time.
  std::istringstream Lines(R.Out);
  const double Precision = velodrv::FindWatchLines() ? 1e-6 : 1e-3;
  for (size_t I = 1; I <= 2; ++I) {
    std::string Time, Rest;
    ASSERT_TRUE(Lines >> Time && std::getline(Lines, Rest)) << R.Out;
    EXPECT_EQ(Rest, I == 1 ? " 05 0=1" : " 01 2=0");
    EXPECT_NEAR(std::stod(Time), static_cast<double>(T.Times[I]) / 1e9, Precision) << Time;
  }
}

// An existing file is replaced only by a watch that begins: one refused leaves it as it was.
TEST_F(LineCtlTest, ARefusedWatchLeavesAnExistingTraceAlone) {
  const std::string Path = testsupport::SimStatePath + ".keep.vcd";
  std::ofstream(Path, std::ios::binary) << "an older trace\n";
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"watch", "7", "--vcd", Path},
                                               std::vector<std::string>{"watch", "0", "--vcd", Path, "--count", "0"}}) {
    const Result R = Run(Args);
    EXPECT_NE(R.Code, 0);
    EXPECT_EQ(FileText(Path), "an older trace\n") << R.Err;
  }
  std::filesystem::remove(Path);
}

// "--vcd -": the trace is the output, and the usual lines are left out of it.
TEST_F(LineCtlTest, ATraceToTheOutputIsAllTheOutput) {
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  std::thread Changer([&] {
    for (int Waited = 0; Sim->Cards().at(0).ReadCount < Reads + 1 && Waited < 10000; Waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Sim->SetInput(0, 0x40);
  });
  const Result R = Run({"watch", "0", "--period", "5", "--count", "1", "--vcd", "-"});
  Changer.join();
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out.rfind("$date\n", 0), 0u) << R.Out;
  const ReadTrace T = ParseTrace(R.Out);
  ASSERT_GE(T.States.size(), 2u) << R.Out;
  EXPECT_EQ(T.States[1].Lines, 0x40);
  EXPECT_EQ(R.Out.find(" 6=1"), std::string::npos) << "a change printed into the trace";
}

// The watch where the library has one: each change is printed with the time the driver stamped
// it. Without it (a maker's library) there is nothing to test here; the CI build has it.
#define REQUIRE_DRIVER_WATCH()                                                                    \
  if (!velodrv::FindWatchLines())                                                                 \
    GTEST_SKIP() << "this build's simulated library exports no WatchLines: the watch path is not " \
                    "built into it yet, so only the poll path was tested"

// The time a change is printed with is the driver's stamp of it, from between the moments the test
// made it, as seconds since the start to the µs and in JSON as the stamp itself.
TEST_F(LineCtlTest, AWatchPrintsTheTimesTheDriverStamped) {
  REQUIRE_DRIVER_WATCH();
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  std::vector<std::pair<uint64_t, uint64_t>> Made;  // wall clock before and after each change
  auto Now = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  std::thread Changer([&] {
    for (int Waited = 0; Sim->Cards().at(0).ReadCount < Reads + 1 && Waited < 10000; Waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (uint8_t Level : {0x02, 0x03, 0x01}) {
      const uint64_t Before = Now();
      Sim->SetInput(0, Level);
      Made.emplace_back(Before, Now());
      std::this_thread::sleep_for(std::chrono::milliseconds(3));  // apart, so that the stamps differ
    }
  });
  const Result R = Run({"--json", "watch", "0", "--count", "3"});
  Changer.join();
  ASSERT_EQ(R.Code, 0) << R.Err;
  std::istringstream Lines(R.Out);
  std::vector<double> Times;
  std::vector<uint64_t> Stamps;
  for (std::string Line; std::getline(Lines, Line);) {
    double Time = 0;
    unsigned long long Stamp = 0;
    char Decimals[16] = {};
    ASSERT_EQ(std::sscanf(Line.c_str(), "{\"time\":%lf,\"time_ns\":%llu", &Time, &Stamp), 2) << Line;
    ASSERT_EQ(std::sscanf(Line.c_str(), "{\"time\":%*d.%15[0-9]", Decimals), 1) << Line;
    EXPECT_EQ(std::string(Decimals).size(), 6u) << Line;
    Times.push_back(Time);
    Stamps.push_back(Stamp);
  }
  ASSERT_EQ(Stamps.size(), 3u) << R.Out;
  for (size_t I = 0; I < 3; ++I) {
    EXPECT_GE(Stamps[I], Made[I].first) << "change " << I;
    EXPECT_LE(Stamps[I], Made[I].second) << "change " << I;
    EXPECT_NEAR(Times[I] - Times[0], static_cast<double>(Stamps[I] - Stamps[0]) / 1e9, 1.5e-6) << "change " << I;
    if (I) {
      EXPECT_GT(Times[I], Times[I - 1]);
    }
  }
  EXPECT_GT(Times[0], 0);
}

// A pulse far shorter than the period, which a poll never sees, is seen as its two edges.
TEST_F(LineCtlTest, AWatchSeesAPulseShorterThanThePeriodAsItsTwoEdges) {
  REQUIRE_DRIVER_WATCH();
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  std::thread Pulser([&] {
    for (int Waited = 0; Sim->Cards().at(0).ReadCount < Reads + 1 && Waited < 10000; Waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Sim->SetInput(0, 0x10);
    Sim->SetInput(0, 0x00);
    // Bounded: a watch that misses an edge never ends by its count.
    for (int Waited = 0; !Stop && Waited < 10000; Waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Stop = true;
  });
  const Result R = Run({"watch", "0", "--period", "1000", "--count", "2"});
  const bool Stopped = Stop.exchange(true);
  Pulser.join();
  EXPECT_FALSE(Stopped) << "the watch did not see both edges in 10 s";
  EXPECT_EQ(R.Code, 0) << R.Err;
  std::istringstream Lines(R.Out);
  std::vector<std::string> Seen;
  for (std::string Time, Rest; Lines >> Time && std::getline(Lines, Rest);) Seen.push_back(Rest);
  EXPECT_EQ(Seen, (std::vector<std::string>{" 10 4=1", " 00 4=0"})) << R.Out;
}

// An output that holds the watch at its first line until it is let go, as a reader that falls
// behind would: the changes meanwhile are more than the driver keeps.
class HeldOutput : public std::streambuf {
 public:
  bool WaitHeld() {
    std::unique_lock<std::mutex> L(M);
    return Changed.wait_for(L, std::chrono::seconds(10), [this] { return Held; });
  }
  void Release() {
    std::lock_guard<std::mutex> L(M);
    Released = true;
    Changed.notify_all();
  }
  std::string Text() {
    std::lock_guard<std::mutex> L(M);
    return Written;
  }

 protected:
  int overflow(int C) override {
    std::lock_guard<std::mutex> L(M);
    Written += static_cast<char>(C);
    return C;
  }
  std::streamsize xsputn(const char* S, std::streamsize N) override {
    std::lock_guard<std::mutex> L(M);
    Written.append(S, static_cast<size_t>(N));
    return N;
  }
  int sync() override {
    std::unique_lock<std::mutex> L(M);
    Held = true;
    Changed.notify_all();
    Changed.wait(L, [this] { return Released; });
    return 0;
  }

 private:
  std::mutex M;
  std::condition_variable Changed;
  bool Held = false, Released = false;
  std::string Written;
};

// Changes the driver could not keep are said, in the output and in the trace, and every change
// made is either shown or counted among them.
TEST_F(LineCtlTest, AWatchMarksTheChangesTheDriverLost) {
  REQUIRE_DRIVER_WATCH();
  constexpr int Made = 20000;  // far more than the simulated driver keeps of a card
  const std::string Path = testsupport::SimStatePath + ".lost.vcd";
  HeldOutput Held;
  std::ostream Out(&Held);
  std::ostringstream Err;
  int Code = -1;
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  std::thread Watcher([&] { Code = RunLineCtl({"watch", "0", "--vcd", Path}, Out, Err, Stop); });
  bool Began = false;
  for (int Waited = 0; !(Began = Sim->Cards().at(0).ReadCount >= Reads + 1) && Waited < 10000; Waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Sim->SetInput(0, 0x01);
  const bool WasHeld = Held.WaitHeld();
  // 02, 03 ... FF, 02 ...: each differs from the one before, and none is 01, the last one shown.
  auto Level = [](int I) { return static_cast<uint8_t>(2 + I % 254); };
  for (int I = 0; I < Made; ++I) Sim->SetInput(0, Level(I));
  Held.Release();
  // The changes shown, the marks and the number they say were lost; the mark's place is checked.
  struct Counted {
    long long Shown = 0, Marks = 0, Lost = 0, ShownBeforeMark = -1;
  };
  auto Count = [&Held] {
    Counted C;
    std::istringstream Lines(Held.Text());
    for (std::string Line; std::getline(Lines, Line);) {
      if (unsigned long long N = 0; Line.find(" lost") != std::string::npos && std::sscanf(Line.c_str(), "%llu", &N) == 1) {
        C.Lost += static_cast<long long>(N), ++C.Marks, C.ShownBeforeMark = C.Shown;
      } else ++C.Shown;
    }
    return C;
  };
  for (int Waited = 0; Count().Shown - 1 + Count().Lost < Made && Waited < 20000; Waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Stop = true;
  Watcher.join();
  ASSERT_TRUE(Began && WasHeld);
  EXPECT_EQ(Code, 0) << Err.str();
  const Counted C = Count();
  EXPECT_EQ(C.Marks, 1) << Held.Text().substr(0, 400);
  EXPECT_EQ(C.ShownBeforeMark, 1) << "the mark comes after the change shown before the gap, and before the next";
  EXPECT_GT(C.Lost, 0);
  EXPECT_EQ(C.Shown - 1 + C.Lost, Made) << "changes neither shown nor counted lost";
  const std::string Said = std::to_string(C.Lost) + " changes lost";
  EXPECT_NE(Held.Text().find('\n' + Said + '\n'), std::string::npos) << "the mark's words";
  const std::string Trace = FileText(Path);
  std::filesystem::remove(Path);
  EXPECT_NE(Trace.find("$comment " + Said + " $end\n"), std::string::npos);
}

// In JSON the mark is an object of its own on its line, {"lost":N}, between the change shown
// before the gap and the next.
TEST_F(LineCtlTest, AJsonWatchMarksTheLostChangesWithAnObjectOfTheirOwn) {
  REQUIRE_DRIVER_WATCH();
  constexpr int Made = 20000;  // far more than the simulated driver keeps of a card
  HeldOutput Held;
  std::ostream Out(&Held);
  std::ostringstream Err;
  int Code = -1;
  const uint64_t Reads = Sim->Cards().at(0).ReadCount;
  std::thread Watcher([&] { Code = RunLineCtl({"--json", "watch", "0"}, Out, Err, Stop); });
  bool Began = false;
  for (int Waited = 0; !(Began = Sim->Cards().at(0).ReadCount >= Reads + 1) && Waited < 10000; Waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Sim->SetInput(0, 0x01);
  const bool WasHeld = Held.WaitHeld();
  for (int I = 0; I < Made; ++I) Sim->SetInput(0, static_cast<uint8_t>(2 + I % 254));
  Held.Release();
  // The change before the gap, the mark and a change after it.
  auto LineCount = [&Held] {
    const std::string Text = Held.Text();
    return std::count(Text.begin(), Text.end(), '\n');
  };
  for (int Waited = 0; LineCount() < 3 && Waited < 20000; Waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Stop = true;
  Watcher.join();
  ASSERT_TRUE(Began && WasHeld);
  EXPECT_EQ(Code, 0) << Err.str();
  std::istringstream Lines(Held.Text());
  std::vector<std::string> Seen;
  for (std::string Line; std::getline(Lines, Line);) Seen.push_back(Line);
  ASSERT_GE(Seen.size(), 3u) << Held.Text();
  EXPECT_EQ(Seen[0].substr(0, 8), "{\"time\":") << Seen[0];
  unsigned long long Lost = 0;
  ASSERT_EQ(std::sscanf(Seen[1].c_str(), "{\"lost\":%llu", &Lost), 1) << Seen[1];
  EXPECT_EQ(Seen[1], "{\"lost\":" + std::to_string(Lost) + "}");
  EXPECT_GT(Lost, 0u);
  EXPECT_EQ(Seen[2].substr(0, 8), "{\"time\":") << Seen[2];
}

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

// A trace that cannot be written ends the watch at once, said as such: a watch that went on
// would leave its user with a trace that stops where it seems to be quiet.
TEST_F(LineCtlTest, ATraceThatCannotBeWrittenEndsTheWatch) {
  Stop = true;  // a watch that went on would end at once
  const Result R = Run({"watch", "0", "--vcd", "/dev/full"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_EQ(R.Err, "linectl: the trace could not be written to /dev/full: No space left on device\n");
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
