// The least any Win32 program doing Pindeck's polling costs: a 336 x 244 window with ten check
// boxes (the eight lines and the two directions), and a 15 ms timer that reads the line
// register of the simulated card and sets the line boxes that changed, and nothing else.
#include <windows.h>

#include <cstdint>

#include "Win32Floor.h"
#include "driver/Velodrv.h"

namespace {

HWND Boxes[10];
uint16_t Shown = 0;

LRESULT CALLBACK Proc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  switch (Msg) {
    case WM_TIMER: {
      const uint16_t Lines = RelInPortB(0, LineRegister);
      for (int N = 0; N < 8; ++N)
        if (((Lines ^ Shown) >> N) & 1) SendMessageW(Boxes[N], BM_SETCHECK, (Lines >> N) & 1 ? BST_CHECKED : BST_UNCHECKED, 0);
      Shown = Lines;
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(H, Msg, Wp, Lp);
  }
}

}  // namespace

int main() {
  HWND Main = nullptr;
  tk::ProbeMark("main");
  tk::TFirstFrameProbe Probe([&Main] { return Main; });
  Main = floorwin::OpenWindow(L"FloorPindeck", L"Floor Pindeck", &Proc, 336, 244);
  tk::ProbeMark("made");
  static const wchar_t* const Texts[10] = {L"TTL 0", L"TTL 1", L"TTL 2", L"TTL 3", L"TTL 4",
                                           L"TTL 5", L"TTL 6", L"TTL 7", L"0-3 OUTPUT", L"4-7 OUTPUT"};
  for (int N = 0; N < 10; ++N) {
    const int X = (N < 8 ? N < 4 : N == 8) ? 16 : 184, Y = N < 8 ? 56 + 16 * (N % 4) : 144;
    Boxes[N] = CreateWindowExW(0, L"BUTTON", Texts[N], WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, X, Y, 97,
                               17, Main, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(Boxes[N], WM_SETFONT, reinterpret_cast<WPARAM>(floorwin::LayoutFont()), FALSE);
  }
  tk::ProbeMark("show");
  ShowWindow(Main, SW_SHOWNORMAL);
  tk::ProbeMark("shown");
  SetTimer(Main, 1, 15, nullptr);
  return floorwin::RunLoop(nullptr);
}
