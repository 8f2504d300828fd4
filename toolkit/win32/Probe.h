// Measurement builds only (PINDECK_PROBE=ON): one line on standard error when the main window's
// first frame is complete, so that a harness knows the time to the first paint. Under Wine the
// harness takes the time it reads the line (the program's own clocks need not share the origin
// of the harness's); the line carries the performance counter in nanoseconds for a harness on
// Windows itself.
//
// "Complete" means every visible window of the main window (its own client, each child window,
// the system's controls) has been painted once: none of them has anything left to paint. That
// is looked at each time the thread takes a message from its queue, so the line is written at
// the first message that follows the last paint, as the Qt back end's probe does; after every
// paint, taken from the queue or sent (UpdateWindow), a message is posted so that one follows.
// The floors use the same watcher, so both sides are measured by one rule. Shipped builds carry
// none of this.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace tk {

inline void ProbeReportFirstPaint() {
  LARGE_INTEGER Count{}, Frequency{};
  QueryPerformanceCounter(&Count);
  QueryPerformanceFrequency(&Frequency);
  const long long PerSecond = Frequency.QuadPart > 0 ? Frequency.QuadPart : 1;
  const long long Ns = Count.QuadPart / PerSecond * 1000000000LL + Count.QuadPart % PerSecond * 1000000000LL / PerSecond;
  std::fprintf(stderr, "probe first-paint %lld\n", Ns);
  std::fflush(stderr);
}

// With PINDECK_PROBE_MARKS set in the environment, a line per step of the start ("probe mark
// <ms since the process was made> <step>"), to find where a start spends its time; a harness
// that does not set it sees only the first-paint line.
inline bool ProbeMarksWanted() {
  static const bool Wanted = GetEnvironmentVariableW(L"PINDECK_PROBE_MARKS", nullptr, 0) > 0;
  return Wanted;
}

inline void ProbeMark(const char* Step, const wchar_t* Detail = L"") {
  if (!ProbeMarksWanted()) return;
  FILETIME Made{}, Gone{}, Kernel{}, User{}, Now{};
  GetProcessTimes(GetCurrentProcess(), &Made, &Gone, &Kernel, &User);
  GetSystemTimePreciseAsFileTime(&Now);
  auto Ticks = [](const FILETIME& T) { return (static_cast<long long>(T.dwHighDateTime) << 32) | T.dwLowDateTime; };
  std::fprintf(stderr, "probe mark %.1f %s %ls\n", static_cast<double>(Ticks(Now) - Ticks(Made)) / 1e4, Step, Detail);
  std::fflush(stderr);
}

// Watches the messages this thread takes until the window that MainWindow names has been
// painted whole, then runs Report once. MainWindow is asked at each message, as the main window
// may not exist yet when the watcher starts. One watcher per program.
class TFirstFrameProbe {
 public:
  explicit TFirstFrameProbe(std::function<HWND()> MainWindow, std::function<void()> Report = ProbeReportFirstPaint)
      : FMainWindow(std::move(MainWindow)), FReport(std::move(Report)) {
    Self() = this;
    FHook = SetWindowsHookExW(WH_GETMESSAGE, &Taken, nullptr, GetCurrentThreadId());
    FSentHook = SetWindowsHookExW(WH_CALLWNDPROCRET, &Returned, nullptr, GetCurrentThreadId());
  }
  ~TFirstFrameProbe() {
    Unhook();
    Self() = nullptr;
  }
  TFirstFrameProbe(const TFirstFrameProbe&) = delete;
  TFirstFrameProbe& operator=(const TFirstFrameProbe&) = delete;

 private:
  static TFirstFrameProbe*& Self() {
    static TFirstFrameProbe* Instance = nullptr;
    return Instance;
  }

  static LRESULT CALLBACK Taken(int Code, WPARAM Removed, LPARAM Lp) {
    TFirstFrameProbe* P = Self();
    if (Code == HC_ACTION && Removed == PM_REMOVE && P && !P->FDone) P->Look(*reinterpret_cast<const MSG*>(Lp));
    return CallNextHookEx(nullptr, Code, Removed, Lp);
  }

  // A paint sent rather than posted (UpdateWindow) may be the last: a message follows it too.
  static LRESULT CALLBACK Returned(int Code, WPARAM Wp, LPARAM Lp) {
    TFirstFrameProbe* P = Self();
    if (Code == HC_ACTION && P && !P->FDone && reinterpret_cast<const CWPRETSTRUCT*>(Lp)->message == WM_PAINT)
      PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
    return CallNextHookEx(nullptr, Code, Wp, Lp);
  }

  void Look(const MSG& M) {
    HWND Top = FMainWindow();
    if (Top && Whole(Top)) {
      FDone = true;
      // Hooks cost every message something: a program measured after its first frame (its
      // polling, its idling) runs without them.
      Unhook();
      ProbeMark("frame");
      FReport();
      return;
    }
    // A paint may be the last thing the program had to do: make sure a message follows it, or
    // the loop would sleep with the frame complete and nobody told.
    if (M.message == WM_PAINT) PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
  }

  void Unhook() {
    if (FHook) UnhookWindowsHookEx(FHook);
    if (FSentHook) UnhookWindowsHookEx(FSentHook);
    FHook = FSentHook = nullptr;
  }

  // Shown, and nothing of it or of a shown child window waiting to be painted. A window covered
  // whole by its children has nothing to paint of its own. The children found waiting are looked
  // at first, one by one, and all of them again only once none of those waits: asking each child
  // at every message would cost a window of a dozen controls some milliseconds of calls to Wine's
  // server that a window without children never pays, and the watcher would weigh on one side.
  bool Whole(HWND Top) {
    if (!IsWindowVisible(Top) || IsIconic(Top) || GetUpdateRect(Top, nullptr, FALSE)) return false;
    while (!FWaiting.empty()) {
      if (Waits(FWaiting.back())) return false;
      FWaiting.pop_back();
    }
    EnumChildWindows(Top, &NoteWaiting, reinterpret_cast<LPARAM>(&FWaiting));
    return FWaiting.empty();
  }

  static bool Waits(HWND H) { return IsWindowVisible(H) && GetUpdateRect(H, nullptr, FALSE); }

  static BOOL CALLBACK NoteWaiting(HWND H, LPARAM Into) {
    if (Waits(H)) reinterpret_cast<std::vector<HWND>*>(Into)->push_back(H);
    return TRUE;
  }

  std::function<HWND()> FMainWindow;
  std::function<void()> FReport;
  HHOOK FHook = nullptr;
  HHOOK FSentHook = nullptr;
  bool FDone = false;
  std::vector<HWND> FWaiting;
};

}  // namespace tk
