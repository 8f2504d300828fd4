// The least any Win32 program doing Pindeck's job costs: a 336 x 244 window showing the texts
// Pindeck shows at its first paint (the eleven captions, the first card's entry and "Go",
// painted with GDI in the form's font, no controls), and a 15 ms timer that reads the line
// register of the simulated card, and nothing else.
// With --no-text the window shows no text: not the floor, but it tells how much of a difference
// is the text machinery's (the fonts Wine loads at the first text).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Win32Floor.h"
#include "driver/CardEntry.h"
#include "driver/Velodrv.h"

namespace {

bool WithText = true;
std::wstring Entry;
volatile uint16_t Last = 0;

struct PlacedText {
  int X, Y;
  const wchar_t* Text;
};

// Where Pindeck's layout puts each caption: a group box's above its frame, a check box's beside
// its box.
constexpr PlacedText Captions[] = {
    {8, 0, L"Card"},        {34, 56, L"TTL 0"},       {34, 72, L"TTL 1"},       {34, 88, L"TTL 2"},
    {34, 104, L"TTL 3"},    {202, 56, L"TTL 4"},      {202, 72, L"TTL 5"},      {202, 88, L"TTL 6"},
    {202, 104, L"TTL 7"},   {34, 144, L"0-3 OUTPUT"}, {202, 144, L"4-7 OUTPUT"},
};

void PaintTexts(HDC Dc) {
  HGDIOBJ Old = SelectObject(Dc, floorwin::LayoutFont());
  SetBkMode(Dc, TRANSPARENT);
  SetTextColor(Dc, GetSysColor(COLOR_BTNTEXT));
  for (const PlacedText& T : Captions) {
    RECT R{T.X, T.Y, T.X + 150, T.Y + 17};
    DrawTextW(Dc, T.Text, -1, &R, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  }
  RECT Card{12, 16, 232, 37}, Go{256, 16, 336, 37};
  DrawTextW(Dc, Entry.c_str(), -1, &Card, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  DrawTextW(Dc, L"Go", -1, &Go, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SelectObject(Dc, Old);
}

LRESULT CALLBACK Proc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  switch (Msg) {
    case WM_PAINT: {
      tk::ProbeMark("paint");
      PAINTSTRUCT PS;
      HDC Dc = BeginPaint(H, &PS);
      if (WithText) PaintTexts(Dc);
      EndPaint(H, &PS);
      tk::ProbeMark("painted");
      return 0;
    }
    case WM_TIMER:
      Last = RelInPortB(0, LineRegister);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(H, Msg, Wp, Lp);
  }
}

// The first card's entry, as Pindeck lists it (its name in the system's code page).
std::wstring FirstEntry() {
  if (GetNumCards() < 1) return {};
  char Buffer[velodrv::NameBufferSize] = {};
  uint32_t Length = velodrv::NameBufferSize, Id = 0;
  if (QueryCardInfo(0, &Id, nullptr, &Length, Buffer) == 0) return {};
  const std::string Utf8 = velodrv::CardEntry(velodrv::CardName(Buffer, sizeof Buffer, Length), Id, 0);
  std::wstring Wide(Utf8.size(), L'\0');
  Wide.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), Wide.data(), static_cast<int>(Wide.size()))));
  return Wide;
}

}  // namespace

int main(int Argc, char** Argv) {
  HWND Main = nullptr;
  tk::ProbeMark("main");
  tk::TFirstFrameProbe Probe([&Main] { return Main; });
  WithText = !(Argc > 1 && std::strcmp(Argv[1], "--no-text") == 0);
  if (WithText) Entry = FirstEntry();
  Main = floorwin::OpenWindow(L"FloorPindeck", L"Floor Pindeck", &Proc, 336, 244);
  tk::ProbeMark("show");
  ShowWindow(Main, SW_SHOWNORMAL);
  // Painted at once, as a Windows program paints its window once shown (and as the programs do).
  UpdateWindow(Main);
  tk::ProbeMark("shown");
  SetTimer(Main, 1, 15, nullptr);
  return floorwin::RunLoop(nullptr);
}
