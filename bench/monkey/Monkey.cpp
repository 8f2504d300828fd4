#include "Monkey.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "toolkit/qt/QtWidgetSet.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace monkey {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double ResidentMb() {
  std::ifstream Statm("/proc/self/statm");
  long Pages = 0, Resident = 0;
  Statm >> Pages >> Resident;
  return static_cast<double>(Resident) * 4096.0 / (1024.0 * 1024.0);
}

// What the program holds. Built with AddressSanitizer, its resident size also grows with what the
// sanitizer keeps for itself (freed blocks in quarantine, a stack trace of every new kind of
// allocation), so the bytes the program has allocated and not freed are taken instead.
double HeldMb() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<double>(__sanitizer_get_current_allocated_bytes()) / (1024.0 * 1024.0);
#else
  return ResidentMb();
#endif
}

const char* const HeldName =
#if defined(__SANITIZE_ADDRESS__)
    "heap in use";
#else
    "resident";
#endif

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// How long the loop may stay away before the program counts as hung: longer than anything it
// does, even built with the sanitizers.
constexpr int64_t HungAfterMs = 20000;

}  // namespace

TOptions ParseOptions(int Argc, char** Argv, const char* Program) {
  TOptions O;
  for (int I = 1; I < Argc; ++I) {
    const std::string A = Argv[I];
    const bool HasValue = I + 1 < Argc;
    if (A == "--seed" && HasValue) O.Seed = std::strtoull(Argv[++I], nullptr, 10);
    else if (A == "--seconds" && HasValue) O.Seconds = std::strtod(Argv[++I], nullptr);
    else if (A == "--check-every" && HasValue) O.CheckEvery = std::max(1, std::atoi(Argv[++I]));
    else if (A == "--wm") O.WindowManager = true;
    else {
      std::fprintf(stderr, "usage: %s [--seed N] [--seconds S] [--check-every N] [--wm]\n", Program);
      std::exit(2);
    }
  }
  return O;
}

TMonkey::TMonkey(const TOptions& Options) : FOptions(Options), FRandom(Options.Seed) {
  FStart = std::chrono::steady_clock::now();
  FBeat = NowMs();
  FWatchdog = std::thread([this] { Watch(); });
}

TMonkey::~TMonkey() {
  FDone = true;
  FWatchdog.join();
}

void TMonkey::Watch() {
  while (!FDone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (NowMs() - FBeat > HungAfterMs) {
      std::fprintf(stderr, "monkey: FAIL the program has not answered for %lld s after action %d\n",
                   static_cast<long long>(HungAfterMs / 1000), FActions);
      std::fflush(stderr);
      std::abort();
    }
  }
}

int TMonkey::Pick(int N) { return static_cast<int>(std::uniform_int_distribution<int>(0, N - 1)(FRandom)); }

bool TMonkey::Chance(double P) { return std::uniform_real_distribution<double>(0, 1)(FRandom) < P; }

void TMonkey::Log(const std::string& What) {
  ++FActions;
  std::printf("%6d %8.3f %s\n", FActions,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count(), What.c_str());
  std::fflush(stdout);
}

void TMonkey::Fail(const std::string& What) {
  ++FFailures;
  std::printf("monkey: FAIL after action %d: %s\n", FActions, What.c_str());
  std::fflush(stdout);
}

// The input goes to the X server the desktop runs on: the program's own display, or under a
// nested compositor the server that compositor draws on.
std::string InputDisplay() {
  const char* D = std::getenv("DESKTOP_INPUT_DISPLAY");
  return D && *D ? std::string("DISPLAY=") + D + " " : std::string();
}

void TMonkey::Xdotool(const std::string& Args) {
  const std::string Command = InputDisplay() + "xdotool " + Args + " >/dev/null 2>&1";
  if (std::system(Command.c_str()) != 0) std::printf("       (xdotool %s did not take)\n", Args.c_str());
  FBeat = NowMs();
}

void TMonkey::MoveTo(QPoint P) { Xdotool("mousemove " + std::to_string(P.x()) + " " + std::to_string(P.y())); }

void TMonkey::Click(QPoint P, int Button) {
  Xdotool("mousemove " + std::to_string(P.x()) + " " + std::to_string(P.y()) + " click " + std::to_string(Button));
}

void TMonkey::Press(QPoint P) {
  Xdotool("mousemove " + std::to_string(P.x()) + " " + std::to_string(P.y()) + " mousedown 1");
}

void TMonkey::Release(QPoint P) {
  Xdotool("mousemove " + std::to_string(P.x()) + " " + std::to_string(P.y()) + " mouseup 1");
}

void TMonkey::Key(const std::string& Keys) { Xdotool("key " + Keys); }

void TMonkey::Minimise(QWidget* Window) { Xdotool("windowminimize " + std::to_string(Window->winId())); }

void TMonkey::Activate(QWidget* Window) { Xdotool("windowactivate " + std::to_string(Window->winId())); }

void TMonkey::ResizeWindow(QWidget* Window, int Width, int Height) {
  Xdotool("windowsize " + std::to_string(Window->winId()) + " " + std::to_string(Width) + " " + std::to_string(Height));
}

// The window manager's own close (its close box, Alt+F4), which the program sees as a request to
// close the window.
void TMonkey::CloseByWindowManager(QWidget* Window) {
  const std::string Command = "wmctrl -i -c " + std::to_string(Window->winId()) + " >/dev/null 2>&1";
  if (std::system(Command.c_str()) != 0) std::printf("       (wmctrl did not take)\n");
  FBeat = NowMs();
}

void TMonkey::Settle(int Milliseconds) {
  QElapsedTimer Clock;
  Clock.start();
  while (Clock.elapsed() < Milliseconds) {
    QEventLoop Loop;
    QTimer::singleShot(std::max(1, Milliseconds - static_cast<int>(Clock.elapsed())), &Loop, &QEventLoop::quit);
    QTimer Beat;
    QObject::connect(&Beat, &QTimer::timeout, [this] { FBeat = NowMs(); });
    Beat.start(50);
    Loop.exec();
  }
  FBeat = NowMs();
}

QRect TMonkey::ScreenRect(tk::TControl* Control) {
  if (Control->IsWindowed()) {
    QWidget* W = tk::TQtWidgetSet::Widget(static_cast<tk::TWinControl*>(Control));
    if (!W) return {};
    return QRect(W->mapToGlobal(QPoint(0, 0)), W->size());
  }
  QWidget* Parent = Control->Parent() ? tk::TQtWidgetSet::Container(Control->Parent()) : nullptr;
  if (!Parent) return {};
  return QRect(Parent->mapToGlobal(QPoint(Control->Left(), Control->Top())), QSize(Control->Width(), Control->Height()));
}

bool TMonkey::Showing(tk::TWinControl* Control) {
  QWidget* W = Control ? tk::TQtWidgetSet::Widget(Control) : nullptr;
  return W && W->isVisible() && !W->window()->isMinimized();
}

void TMonkey::SampleMemory() {
  FMemory.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count(), HeldMb());
}

// Memory must level off: what the program holds near the end is compared with what it held once
// it had seen every window (the second fifth of the run).
void TMonkey::CheckMemory() {
  if (FMemory.size() < 10) return;
  std::vector<double> Early, Late;
  const size_t N = FMemory.size();
  for (size_t I = N / 5; I < 2 * N / 5; ++I) Early.push_back(FMemory[I].second);
  for (size_t I = 4 * N / 5; I < N; ++I) Late.push_back(FMemory[I].second);
  const double From = Median(Early), To = Median(Late);
  std::printf("monkey: memory %.2f MB early, %.2f MB late (%s, medians)\n", From, To, HeldName);
  if (To - From > std::max(4.0, From * 0.2))
    Fail(std::string(HeldName) + " grows: " + std::to_string(From) + " -> " + std::to_string(To) + " MB");
}

int TMonkey::Run(const std::function<void()>& Step, const std::function<void()>& Check) {
  std::printf("monkey: seed %llu, %.0f s, %s\n", static_cast<unsigned long long>(FOptions.Seed), FOptions.Seconds,
              FOptions.WindowManager ? "with a window manager" : "no window manager");
  double NextMinute = 60;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count() < FOptions.Seconds) {
    Step();
    Settle(20 + Pick(120));
    if (FActions % FOptions.CheckEvery == 0 || FActions < 2) {
      Check();
      SampleMemory();
      if (FMemory.back().first >= NextMinute) {
        std::printf("monkey: at %.0f s, %d actions, %.2f MB %s, %.1f MB resident\n", FMemory.back().first, FActions,
                    FMemory.back().second, HeldName, ResidentMb());
        NextMinute += 60;
      }
    }
  }
  Check();
  SampleMemory();
  CheckMemory();
  std::printf("monkey: %d actions, %d failures\n", FActions, FFailures);
  std::fflush(stdout);
  return FFailures ? 1 : 0;
}

}  // namespace monkey
