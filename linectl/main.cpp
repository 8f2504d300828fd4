// linectl: reads and sets the card's lines from the command line and from scripts.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <vector>

#include "LineCtl.h"
#include "toolkit/StandardDescriptors.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

namespace {

std::atomic<bool> Stop{false};
std::atomic<bool> Done{false};

#if defined(_WIN32)
// Ctrl-C ends a watch cleanly; on the console's close the system ends the process once this
// returns, so it waits (briefly) for the watch to finish its line.
BOOL WINAPI OnConsoleEvent(DWORD Event) {
  Stop = true;
  if (Event == CTRL_CLOSE_EVENT || Event == CTRL_LOGOFF_EVENT || Event == CTRL_SHUTDOWN_EVENT)
    for (int I = 0; I < 100 && !Done; ++I) Sleep(20);
  return TRUE;
}
#else
void OnSignal(int) { Stop = true; }

std::atomic<bool> OutputGone{false};

// A reader that went away (linectl watch 1 | head -1) ends a watch at once, not at the next
// change of the lines, which may never come: the hang-up is seen on the output itself. The thread
// sleeps until then (a watch at rest wakes for nothing) and ends with the process.
void EndWatchOnHangUp() {
  std::thread([] {
    pollfd P{STDOUT_FILENO, 0, 0};
    while (!Done)
      if (poll(&P, 1, -1) > 0 && (P.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        if (P.revents & POLLNVAL) return;  // no output to watch
        OutputGone = true;
        Stop = true;
        return;
      }
  }).detach();
}
#endif

}  // namespace

int main(int Argc, char** Argv) {
  tk::OpenStandardDescriptors();
#if defined(_WIN32)
  SetConsoleOutputCP(CP_UTF8);  // card names are written as UTF-8
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  // Ctrl-C, the terminal's close and a polite kill all end a watch with exit status 0.
  struct sigaction A {};
  A.sa_handler = OnSignal;
  sigemptyset(&A.sa_mask);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(Signal, &A, nullptr);
#endif
  std::vector<std::string> Args(Argv + 1, Argv + Argc);
#if !defined(_WIN32)
  if (std::find(Args.begin(), Args.end(), "watch") != Args.end()) EndWatchOnHangUp();
#endif
  const int Code = RunLineCtl(Args, std::cout, std::cerr, Stop);
  std::cout.flush();
  Done = true;
#if !defined(_WIN32)
  // Ended as a write into the closed pipe would have ended it.
  if (OutputGone) {
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
#endif
  return Code;
}
