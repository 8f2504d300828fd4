// Pindeck's window as one would write it directly against the Windows API, without our toolkit
// layer: the same controls as a dialog has them (all children of the window, the group box a
// frame beside them, the dialog keyboard), the same texts and positions, the cards listed at
// start, "Go" starting a 15 ms SetTimer that reads the line register and sets the line boxes, a
// line box that changes (by the card or by a click) writing the line register, the two
// direction boxes writing the direction register. bench/compare --windows measures Pindeck
// against it: what the toolkit layer costs over the plain API.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Win32Floor.h"
#include "driver/CardEntry.h"
#include "driver/Velodrv.h"

namespace {

enum : int { IdCombo = 100, IdGo, IdOut03, IdOut47, IdLine0 };
constexpr UINT_PTR PollTimer = 1;

HWND Main, Combo, Go, Out03, Out47, Lines[8];
std::vector<int32_t> Cards;
int32_t Card = 0;
uint16_t Data = 0;

std::wstring Wide(const std::string& S) {
  std::wstring Out(S.size() + 1, L'\0');
  const int N = MultiByteToWideChar(CP_UTF8, 0, S.c_str(), -1, Out.data(), static_cast<int>(Out.size()));
  Out.resize(N > 0 ? static_cast<size_t>(N - 1) : 0);
  return Out;
}

HWND Control(const wchar_t* Class, const wchar_t* Text, DWORD Style, int Id, int X, int Y, int Width, int Height) {
  HWND H = CreateWindowExW(0, Class, Text, WS_CHILD | WS_VISIBLE | Style, X, Y, Width, Height, Main,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(H, WM_SETFONT, reinterpret_cast<WPARAM>(floorwin::LayoutFont()), FALSE);
  return H;
}

void BuildControls() {
  Control(L"BUTTON", L"Card", BS_GROUPBOX, -1, 0, 0, 336, 45);
  // The combo box's window includes its dropped-down list.
  Combo = Control(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, IdCombo, 8, 16, 240, 221);
  Go = Control(L"BUTTON", L"Go", WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, IdGo, 256, 16, 80, 21);
  for (int N = 0; N < 8; ++N) {
    const std::wstring Text = L"TTL " + std::to_wstring(N);
    Lines[N] = Control(L"BUTTON", Text.c_str(), WS_TABSTOP | BS_AUTOCHECKBOX, IdLine0 + N, N < 4 ? 16 : 184,
                       56 + 16 * (N % 4), 97, 17);
  }
  Out03 = Control(L"BUTTON", L"0-3 OUTPUT", WS_TABSTOP | BS_AUTOCHECKBOX, IdOut03, 16, 144, 97, 17);
  Out47 = Control(L"BUTTON", L"4-7 OUTPUT", WS_TABSTOP | BS_AUTOCHECKBOX, IdOut47, 184, 144, 97, 17);
}

void ListCards() {
  const int32_t Count = velodrv::CardsToList(GetNumCards());
  for (int32_t I = 0; I < Count; ++I) {
    char Buffer[velodrv::NameBufferSize] = {};
    uint32_t Length = velodrv::NameBufferSize, Id = 0;
    if (QueryCardInfo(I, &Id, nullptr, &Length, Buffer) == 0) continue;
    Cards.push_back(I);
    const std::wstring Entry = Wide(velodrv::CardEntry(velodrv::CardName(Buffer, sizeof Buffer, Length), Id, I));
    SendMessageW(Combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Entry.c_str()));
  }
  if (!Cards.empty()) {
    SendMessageW(Combo, CB_SETCURSEL, 0, 0);
    EnableWindow(Go, TRUE);
    SetFocus(Go);
  }
}

void WriteLine(int N) {
  if (SendMessageW(Lines[N], BM_GETCHECK, 0, 0) == BST_CHECKED) Data = static_cast<uint16_t>(Data | (1u << N));
  else Data = static_cast<uint16_t>(Data & ~(1u << N));
  RelOutPortB(Card, LineRegister, static_cast<uint8_t>(Data & 0xFF));
}

// A box the card changes writes its line at once, as a click on it would.
void Show(uint16_t Value) {
  for (int N = 0; N < 8; ++N) {
    const bool On = ((Value >> N) & 1) != 0;
    if ((SendMessageW(Lines[N], BM_GETCHECK, 0, 0) == BST_CHECKED) == On) continue;
    SendMessageW(Lines[N], BM_SETCHECK, On ? BST_CHECKED : BST_UNCHECKED, 0);
    WriteLine(N);
  }
}

void Start() {
  const LRESULT Index = SendMessageW(Combo, CB_GETCURSEL, 0, 0);
  if (Index < 0 || static_cast<size_t>(Index) >= Cards.size()) return;
  Card = Cards[static_cast<size_t>(Index)];
  EnableWindow(Combo, FALSE);
  EnableWindow(Go, FALSE);
  Data = RelInPortB(Card, LineRegister);
  Show(Data);
  SetTimer(Main, PollTimer, 15, nullptr);
  Show(RelInPortB(Card, LineRegister));
}

void WriteDirections() {
  const uint8_t Value = (SendMessageW(Out03, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0) |
                        (SendMessageW(Out47, BM_GETCHECK, 0, 0) == BST_CHECKED ? 2 : 0);
  RelOutPortB(Card, DirectionRegister, Value);
}

LRESULT CALLBACK Proc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  switch (Msg) {
    case WM_COMMAND: {
      const int Id = LOWORD(Wp);
      if (HIWORD(Wp) != BN_CLICKED) break;
      if (Id == IdGo) Start();
      else if (Id == IdOut03 || Id == IdOut47) WriteDirections();
      else if (Id >= IdLine0 && Id < IdLine0 + 8) WriteLine(Id - IdLine0);
      return 0;
    }
    case WM_TIMER:
      if (Wp == PollTimer) Show(RelInPortB(Card, LineRegister));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(H, Msg, Wp, Lp);
}

}  // namespace

int main() {
  tk::ProbeMark("main");
  tk::TFirstFrameProbe Probe([] { return Main; });
  Main = floorwin::OpenWindow(L"WinApiPindeck", L"Isolated Pindeck", &Proc, 336, 244);
  tk::ProbeMark("made");
  BuildControls();
  ListCards();
  tk::ProbeMark("show");
  ShowWindow(Main, SW_SHOWNORMAL);
  // Painted at once, as a Windows program paints its window once shown (and as the programs do).
  UpdateWindow(Main);
  tk::ProbeMark("shown");
  return floorwin::RunLoop(Main);
}
