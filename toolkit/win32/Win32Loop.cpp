// The message loop: timers on the message window, the loop's own keys and pointer tracking
// before a message goes to its window, the idle handler when the queue is dry, posts, repaints.
#include "Win32Private.h"

namespace tk {

using namespace win32;

uintptr_t TWin32WidgetSet::SetTimer(unsigned Interval, std::function<void()> OnTick) {
  uintptr_t Id = FImpl->NextTimer++;
  if (::SetTimer(FImpl->Messages, Id, Interval, nullptr) == 0) return 0;
  FImpl->Timers[Id] = std::move(OnTick);
  return Id;
}

void TWin32WidgetSet::KillTimer(uintptr_t Id) {
  auto It = FImpl->Timers.find(Id);
  if (It == FImpl->Timers.end()) return;
  ::KillTimer(FImpl->Messages, Id);
  FImpl->Timers.erase(It);
}

bool TWin32WidgetSet::PreTranslate(void* M) {
  MSG& Msg = *static_cast<MSG*>(M);
  switch (Msg.message) {
    case WM_MOUSELEAVE:
      // The system tracks a window's leave once: asked again when the pointer is back.
      if (Msg.hwnd == FImpl->Tracked) FImpl->Tracked = nullptr;
      FImpl->Track();
      break;
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
      FImpl->Track();
      break;
    case WM_KEYDOWN:
      if (Msg.wParam == VK_RETURN || Msg.wParam == VK_ESCAPE) {
        if (TCustomForm* F = FormAround(Msg.hwnd)) {
          bool Handled = false;
          Guarded([&] { Handled = F->PeerKey(Msg.wParam == VK_RETURN ? 13 : 27); });
          if (Handled) return true;
        }
      } else if (Msg.wParam == VK_TAB) {
        HWND Root = GetAncestor(Msg.hwnd, GA_ROOT);
        if (Root && IsDialogMessageW(Root, &Msg)) return true;
      }
      break;
    default:
      break;
  }
  return false;
}

// A message taken from the queue: WM_QUIT ends the loop; anything else goes through the
// loop's own keys, then to its window, and makes the idle handler due again.
static bool Deliver(TWin32WidgetSet& Set, TWin32WidgetSet::TImpl& I, MSG& Msg) {
  if (Msg.message == WM_QUIT) {
    I.Terminated = true;
    return false;
  }
  I.IdlePending = true;
  if (!Set.PreTranslate(&Msg)) {
    TranslateMessage(&Msg);
    DispatchMessageW(&Msg);
  }
  return true;
}

// One turn of the loop: a message if there is one; when the queue is dry, the idle handler
// (again at once while it asks for more), then a wait of at most WaitMs for the next message.
// With no idle work due and no limit to the wait, the wait and the message are one call: under
// Wine each look at a dry queue is a round trip to its server and a yield of the processor,
// which a 15 ms timer would otherwise pay at every tick.
static bool LoopOnce(TWin32WidgetSet& Set, TWin32WidgetSet::TImpl& I, DWORD WaitMs) {
  MSG Msg;
  if (WaitMs == INFINITE && !(I.Idle && I.IdlePending)) {
    if (GetMessageW(&Msg, nullptr, 0, 0) < 0) {
      I.Terminated = true;
      return false;
    }
    return Deliver(Set, I, Msg);
  }
  if (PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) return Deliver(Set, I, Msg);
  if (I.Idle && I.IdlePending) {
    bool Done = true;
    auto Handler = I.Idle;
    Guarded([&] { Done = Handler(); });
    if (!Done) return true;
    I.IdlePending = false;
  }
  // An unlimited wait is the next turn's GetMessageW.
  if (!I.Terminated && WaitMs != INFINITE) MsgWaitForMultipleObjects(0, nullptr, FALSE, WaitMs, QS_ALLINPUT);
  return true;
}

void TWin32WidgetSet::Run() {
  while (!FImpl->Terminated && LoopOnce(*this, *FImpl, INFINITE)) {
  }
}

bool TWin32WidgetSet::PumpUntil(const std::function<bool()>& Done, unsigned Milliseconds) {
  const ULONGLONG End = GetTickCount64() + Milliseconds;
  while (!Done()) {
    if (GetTickCount64() >= End) return false;
    LoopOnce(*this, *FImpl, 5);
  }
  return true;
}

void TWin32WidgetSet::Terminate() {
  FImpl->Terminated = true;
  PostQuitMessage(0);
}

void TWin32WidgetSet::ProcessMessages() {
  MSG Msg;
  while (PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE) && Deliver(*this, *FImpl, Msg)) {
  }
}

void TWin32WidgetSet::SetIdleHandler(std::function<bool()> OnIdle) {
  FImpl->Idle = std::move(OnIdle);
  FImpl->IdlePending = true;
}

void TWin32WidgetSet::Invalidate(TWinControl* Control) {
  if (HWND H = Hwnd(Control)) InvalidateRect(H, nullptr, FALSE);
}

void TWin32WidgetSet::UpdateNow(TWinControl* Control) {
  if (HWND H = Hwnd(Control)) UpdateWindow(H);
}

void TWin32WidgetSet::Post(std::function<void()> Fn) {
  auto* Copy = new std::function<void()>(std::move(Fn));
  if (!PostMessageW(FImpl->Messages, WmPost, 0, reinterpret_cast<LPARAM>(Copy))) delete Copy;
}

}  // namespace tk
