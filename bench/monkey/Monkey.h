// A seeded monkey: random but plausible input to a program's real windows on an X server, through
// the server's own input (xdotool), every action logged so that a seed replays the same run, and
// checks at intervals of what must always hold. Each program's monkey hosts that program's main
// window in its own process, as its main() does, so that it can read the state it checks.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/Control.h"
#include "toolkit/WinControl.h"

namespace monkey {

struct TOptions {
  uint64_t Seed = 1;
  double Seconds = 60;
  bool WindowManager = false;  // a window manager runs on the display: its buttons may be used
  int CheckEvery = 10;         // actions between two checks
};

// "DISPLAY=... " for a shell command that must reach the X server the input goes to (under a nested
// compositor, the server it draws on), or nothing.
std::string InputDisplay();

// Reads --seed N, --seconds S, --wm and --check-every N; exits with a usage line on anything else.
TOptions ParseOptions(int Argc, char** Argv, const char* Program);

class TMonkey {
 public:
  explicit TMonkey(const TOptions& Options);
  ~TMonkey();

  const TOptions& Options() const { return FOptions; }

  // A number in [0, N), and a chance.
  int Pick(int N);
  bool Chance(double P);

  // One action, logged with its number before it is done, so that a crash shows the last one.
  void Log(const std::string& What);
  // A broken rule: logged, counted, and the run's result fails.
  void Fail(const std::string& What);
  int Failures() const { return FFailures; }
  int Actions() const { return FActions; }

  // Real input through the X server.
  void MoveTo(QPoint Global);
  void Click(QPoint Global, int Button = 1);
  void Press(QPoint Global);
  void Release(QPoint Global);
  void Key(const std::string& Keys);
  void Minimise(QWidget* Window);
  // Brings a window back and to the front, as a click on its task bar entry does.
  void Activate(QWidget* Window);
  void ResizeWindow(QWidget* Window, int Width, int Height);
  void CloseByWindowManager(QWidget* Window);

  // The event loop runs (idle included) for that long: the program answers the input.
  void Settle(int Milliseconds);

  // Where a control is on the screen: its window's own widget, or for a control without one, its
  // parent's widget and its place in it.
  static QRect ScreenRect(tk::TControl* Control);
  static bool Showing(tk::TWinControl* Control);

  // Runs Step until the time is up, a check every CheckEvery actions, then the memory rule;
  // prints a summary and returns the exit status.
  int Run(const std::function<void()>& Step, const std::function<void()>& Check);

 private:
  void Xdotool(const std::string& Args);
  void SampleMemory();
  void CheckMemory();
  void Watch();

  TOptions FOptions;
  std::mt19937_64 FRandom;
  int FActions = 0;
  int FFailures = 0;
  std::vector<std::pair<double, double>> FMemory;  // seconds, resident MB
  std::chrono::steady_clock::time_point FStart;
  // The loop's heartbeat, and a thread that ends the run when it stops: a hung program.
  std::atomic<int64_t> FBeat{0};
  std::atomic<bool> FDone{false};
  std::thread FWatchdog;
};

}  // namespace monkey
