// velodrvd and the GPIO driver library as the programs meet them, on a machine without GPIO
// chips: no owner, an owner whose card's chip is not there, a peer that may not use the lines, a
// peer that speaks something else, a second owner, and an owner that died. What happens on real
// lines is checked on simulated chips in the virtual machine (tests/gpio/test_*.py).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpio/Protocol.h"

namespace {

struct Outcome {
  int Code = -1;
  std::string Out, Err;
};

std::string Slurp(const std::string& Path) {
  std::ifstream In(Path);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

class Owner : public testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/velodrvd-test-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Dir = Template;
    // Another account's client must reach the socket for the owner to refuse it.
    chmod(Dir.c_str(), 0755);
    Socket = Dir + "/socket";
    Config = Dir + "/cards.toml";
    std::ofstream(Config) << "[cards.0]\nname = \"Bench card\"\ndevice_id = 0x0C60\nchip = \"velodrv-card0\"\n"
                             "lines = [\"DIO0\", \"DIO1\", \"DIO2\", \"DIO3\", \"DIO4\", \"DIO5\", \"DIO6\", \"DIO7\"]\n";
  }
  void TearDown() override {
    Stop();
    std::system(("rm -rf '" + Dir + "'").c_str());
  }

  // Runs a program to its end with the GPIO library in place of the simulated one.
  Outcome Run(const std::vector<std::string>& Args, uid_t AsUser = uid_t(-1)) {
    const std::string OutFile = Dir + "/out", ErrFile = Dir + "/err";
    const pid_t Pid = fork();
    if (Pid == 0) {
      const int O = open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), E = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(O, 1), dup2(E, 2);
      setenv("LD_LIBRARY_PATH", VELODRV_GPIO_LIBDIR, 1);
      setenv("VELODRV_SOCKET", Socket.c_str(), 1);
      if (AsUser != uid_t(-1) && (setgroups(0, nullptr) != 0 || setgid(AsUser) != 0 || setuid(AsUser) != 0)) _exit(125);
      std::vector<char*> Argv;
      for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
      Argv.push_back(nullptr);
      execv(Argv[0], Argv.data());
      _exit(126);
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status), Slurp(OutFile), Slurp(ErrFile)};
  }

  // Starts the owner and waits until it answers on its socket.
  void Start(const std::vector<std::string>& Extra = {}) {
    OwnerErr = Dir + "/owner.err";
    Pid = fork();
    if (Pid == 0) {
      const int E = open(OwnerErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(E, 2);
      std::vector<std::string> Args{VELODRVD, "--config", Config, "--socket", Socket};
      Args.insert(Args.end(), Extra.begin(), Extra.end());
      std::vector<char*> Argv;
      for (auto& A : Args) Argv.push_back(A.data());
      Argv.push_back(nullptr);
      execv(Argv[0], Argv.data());
      _exit(126);
    }
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Answers()) {
      ASSERT_LT(std::chrono::steady_clock::now(), Until) << "the owner did not answer on " << Socket << ": " << Slurp(OwnerErr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int Stop(int Signal = SIGTERM) {
    if (Pid <= 0) return -1;
    kill(Pid, Signal);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Pid = -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }

  int Connect() const {
    const int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, Socket.c_str(), sizeof A.sun_path - 1);
    if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
      close(Fd);
      return -1;
    }
    return Fd;
  }
  bool Answers() const {
    const int Fd = Connect();
    if (Fd < 0) return false;
    close(Fd);
    return true;
  }

  // What this very process writes on its standard error while Body runs: the library's lines.
  std::string Stderr(const std::function<void()>& Body) {
    const std::string File = Dir + "/stderr";
    fflush(stderr);
    const int Saved = dup(2), E = open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(E, 2);
    Body();
    fflush(stderr);
    dup2(Saved, 2);
    close(Saved), close(E);
    return Slurp(File);
  }

  std::string Dir, Socket, Config, OwnerErr;
  pid_t Pid = -1;
};

int Count(const std::string& Text, const std::string& Part) {
  int N = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++N;
  return N;
}

}  // namespace

TEST_F(Owner, WithoutOneThereIsNoCardAndStderrSaysWhy) {
  const Outcome R = Run({LINECTL, "list"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("velodrv (GPIO): no line owner (velodrvd) at " + Socket), std::string::npos) << R.Err;
  EXPECT_EQ(Count(R.Err, "velodrv (GPIO)"), 1) << "one line for one reason: " << R.Err;
  EXPECT_EQ(Run({LINECTL, "get", "0"}).Code, 1);
}

TEST_F(Owner, ACardWhoseChipIsNotThereIsNotListedAndItsReasonIsSaidOnce) {
  Start();
  const Outcome L = Run({LINECTL, "list"});
  EXPECT_EQ(L.Code, 1);
  EXPECT_EQ(Count(L.Err, "velodrv (GPIO): card 0: no chip labelled \"velodrv-card0\""), 1) << L.Err;
  const Outcome G = Run({LINECTL, "get", "0"});
  EXPECT_EQ(G.Code, 1);
  EXPECT_NE(G.Err.find("linectl: no card 0"), std::string::npos) << G.Err;
  // Nothing is written to a card that is not there, and that is no success.
  EXPECT_EQ(Run({LINECTL, "set", "0", "FF"}).Code, 1);
  EXPECT_EQ(Stop(), 0) << Slurp(OwnerErr);
}

// A program that polls, as Pindeck does every 15 ms, hears each reason once, not once a poll, and
// reads an absent card as no bus answers.
TEST_F(Owner, APollingProgramHearsEachReasonOnce) {
  setenv("VELODRV_SOCKET", Socket.c_str(), 1);
  void* Library = dlopen(VELODRV_GPIO_LIBDIR "/libvelodrv.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Library, nullptr) << dlerror();
  auto* NumCards = reinterpret_cast<int32_t (*)()>(dlsym(Library, "GetNumCards"));
  auto* Read = reinterpret_cast<uint16_t (*)(int32_t, int32_t)>(dlsym(Library, "RelInPortB"));
  auto* Masked = reinterpret_cast<int32_t (*)(int32_t, int32_t, uint8_t, uint8_t)>(dlsym(Library, "RelMaskOutPortB"));
  ASSERT_TRUE(NumCards && Read && Masked);
  auto Poll = [&] {
    for (int I = 0; I < 20; ++I) {
      EXPECT_EQ(NumCards(), 0);
      EXPECT_EQ(Read(0, 16), 0xFFFF);
      EXPECT_EQ(Masked(0, 16, 1, 1), 0);
    }
  };
  const std::string Said = Stderr([&] {
    Poll();
    Start();
    Poll();
  });
  dlclose(Library);
  unsetenv("VELODRV_SOCKET");
  EXPECT_EQ(Count(Said, "velodrv (GPIO): "), 2) << Said;
  EXPECT_EQ(Count(Said, "no line owner (velodrvd) at " + Socket), 1) << Said;
  EXPECT_EQ(Count(Said, "card 0: no chip labelled \"velodrv-card0\""), 1) << Said;
}

// A watch of a card that is not there ends at once (not when its time is up), as a read of it
// answers FFFF, and says why once; a watch request of another client is answered in kind.
TEST_F(Owner, AWatchOfACardThatIsNotThereEndsAndSaysWhy) {
  setenv("VELODRV_SOCKET", Socket.c_str(), 1);
  void* Library = dlopen(VELODRV_GPIO_LIBDIR "/libvelodrv.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Library, nullptr) << dlerror();
  auto* Watch = reinterpret_cast<TWatchLines>(dlsym(Library, "WatchLines"));
  ASSERT_NE(Watch, nullptr);
  VelodrvChange Changes[4];
  const std::string Said = Stderr([&] {
    EXPECT_EQ(Watch(0, UINT64_MAX, -1, Changes, 4), -1) << "no owner";
    Start();
    for (int I = 0; I < 3; ++I) EXPECT_EQ(Watch(0, UINT64_MAX, -1, Changes, 4), -1) << "no chip";
    EXPECT_EQ(Watch(9, 0, 0, Changes, 4), -1) << "no such card";
  });
  dlclose(Library);
  unsetenv("VELODRV_SOCKET");
  EXPECT_EQ(Count(Said, "no line owner (velodrvd) at " + Socket), 1) << Said;
  EXPECT_EQ(Count(Said, "card 0: no chip labelled \"velodrv-card0\""), 1) << Said;
  EXPECT_EQ(Count(Said, "card 9: no card 9 in " + Config), 1) << Said;

  const int Fd = Connect();
  ASSERT_GE(Fd, 0);
  const velodrvd::WatchRequest Ask{velodrvd::ProtocolMagic, uint32_t(velodrvd::Op::Watch), 0, 1000, UINT64_MAX, 16, 0};
  ASSERT_EQ(send(Fd, &Ask, sizeof Ask, 0), ssize_t(sizeof Ask));
  velodrvd::WatchReply Reply{};
  ASSERT_EQ(recv(Fd, &Reply, sizeof Reply, 0), ssize_t(sizeof Reply));
  EXPECT_EQ(Reply.Result, int32_t(velodrvd::Status::NoCard));
  EXPECT_EQ(Reply.Count, 0u);
  EXPECT_NE(std::string(Reply.Message).find("no chip labelled"), std::string::npos) << Reply.Message;
  close(Fd);
}

// Settings binds the driver library at run time by its 33 names: the GPIO library has them all,
// and without a card its card list says so.
TEST_F(Owner, SettingsBindsEveryEntryOfTheGpioLibrary) {
  Start();
  const Outcome R = Run({BIND_PROBE, "cards"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Out.find("bound 1 slots 33"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("line No Card Found"), std::string::npos) << R.Out;
}

TEST_F(Owner, RefusesAPeerOutsideItsGroupAndTellsItWhy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a client as another account";
  Start();
  // The socket is its owner's and group's only; opened to all, the credentials still decide.
  chmod(Socket.c_str(), 0666);
  const Outcome R = Run({LINECTL, "list"}, 65534);
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("velodrv (GPIO): the line owner refuses uid 65534"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("not in group velodrv"), std::string::npos) << R.Err;
  EXPECT_NE(Slurp(OwnerErr).find("refused uid 65534"), std::string::npos);
}

TEST_F(Owner, TakesAPeerOfItsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a client as another account";
  const group* G = getgrgid(65534);
  if (!G) GTEST_SKIP() << "no group 65534 here";
  Start({"--group", G->gr_name});
  chmod(Socket.c_str(), 0666);
  const Outcome R = Run({LINECTL, "list"}, 65534);
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.Err.find("refuses"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("card 0: no chip labelled"), std::string::npos) << R.Err;
}

TEST_F(Owner, TheSocketIsItsOwnersAndGroupsOnly) {
  Start();
  struct stat St;
  ASSERT_EQ(lstat(Socket.c_str(), &St), 0);
  EXPECT_TRUE(S_ISSOCK(St.st_mode));
  EXPECT_EQ(St.st_mode & 0777, 0660u);
}

TEST_F(Owner, AnswersAMessageOfAnotherProtocolWithABadRequestAndHangsUp) {
  Start();
  const int Fd = Connect();
  ASSERT_GE(Fd, 0);
  const char Short[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(send(Fd, Short, sizeof Short, 0), ssize_t(sizeof Short));
  velodrvd::Reply Reply{};
  ASSERT_EQ(recv(Fd, &Reply, sizeof Reply, 0), ssize_t(sizeof Reply));
  EXPECT_EQ(Reply.Result, int32_t(velodrvd::Status::BadRequest));
  EXPECT_EQ(recv(Fd, &Reply, sizeof Reply, 0), 0) << "the connection should be closed";
  close(Fd);
  // A well-formed request on a new connection is still served.
  const int Again = Connect();
  ASSERT_GE(Again, 0);
  const velodrvd::Request Ask{velodrvd::ProtocolMagic, uint32_t(velodrvd::Op::Read), 0, 16, 7, 0, 0, 0};
  ASSERT_EQ(send(Again, &Ask, sizeof Ask, 0), ssize_t(sizeof Ask));
  ASSERT_EQ(recv(Again, &Reply, sizeof Reply, 0), ssize_t(sizeof Reply));
  EXPECT_EQ(Reply.Result, int32_t(velodrvd::Status::BadRequest)) << "width 7";
  close(Again);
}

TEST_F(Owner, ASecondOwnerOfTheSameSocketStopsAndTheFirstGoesOn) {
  Start();
  const Outcome R = Run({VELODRVD, "--config", Config, "--socket", Socket});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("another owner serves " + Socket), std::string::npos) << R.Err;
  EXPECT_TRUE(Answers());
}

TEST_F(Owner, TakesOverTheSocketOfAnOwnerThatDied) {
  Start();
  EXPECT_EQ(Stop(SIGKILL), 128 + SIGKILL);
  struct stat St;
  ASSERT_EQ(lstat(Socket.c_str(), &St), 0) << "a killed owner leaves its socket";
  Start();
  EXPECT_TRUE(Answers());
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(lstat(Socket.c_str(), &St), 0) << "a stopped owner takes its socket away";
}

TEST_F(Owner, WillNotStartOnAFaultyConfigurationAndSaysWhere) {
  std::ofstream(Config) << "[cards.0]\nname = \"x\"\ndevice_id = 1\nchip = \"c\"\nlines = \"DIO0\"\n";
  const Outcome R = Run({VELODRVD, "--config", Config, "--socket", Socket});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find(Config + ":5: card 0: lines must list 1 to 8"), std::string::npos) << R.Err;
  EXPECT_FALSE(Answers());
  const Outcome C = Run({VELODRVD, "--check", "--config", Config});
  EXPECT_EQ(C.Code, 1);
  EXPECT_NE(C.Out.find(Config + ":5: card 0: lines must list 1 to 8"), std::string::npos) << C.Out;
}

TEST_F(Owner, CheckListsTheChipsAndEachCardThatIsNotFound) {
  const Outcome C = Run({VELODRVD, "--check", "--config", Config});
  EXPECT_EQ(C.Code, 1);
  EXPECT_NE(C.Out.find(Config + ":1: card 0: no chip labelled \"velodrv-card0\""), std::string::npos) << C.Out;
  EXPECT_EQ(Run({VELODRVD, "--frobnicate"}).Code, 2);
}
