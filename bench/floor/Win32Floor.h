// What the Win32 floors and the plain-API Pindeck share: the window they open, the font they
// write in, and the loop they run. Written as any small Win32 program would be; the first-frame
// watcher is the one the programs' back end carries in a measurement build.
#pragma once

#include <windows.h>

#include "toolkit/win32/Probe.h"

namespace floorwin {

// The font the programs' windows are laid out in (8-point "MS Sans Serif", 11 pixels high).
inline HFONT LayoutFont() {
  static HFONT Font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
  return Font;
}

// A sizeable top-level window of the given client size, at the system's default place, in the
// button-face colour.
inline HWND OpenWindow(const wchar_t* Class, const wchar_t* Title, WNDPROC Proc, int ClientWidth, int ClientHeight) {
  HINSTANCE Inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW Wc{};
  Wc.cbSize = sizeof Wc;
  Wc.lpfnWndProc = Proc;
  Wc.hInstance = Inst;
  Wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The program's own icon, as the programs' windows show it.
  Wc.hIcon = LoadIconW(Inst, L"MAINICON");
  if (!Wc.hIcon) Wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  Wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  Wc.lpszClassName = Class;
  RegisterClassExW(&Wc);
  const DWORD Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT R{0, 0, ClientWidth, ClientHeight};
  AdjustWindowRectEx(&R, Style, FALSE, WS_EX_CONTROLPARENT);
  return CreateWindowExW(WS_EX_CONTROLPARENT, Class, Title, Style, CW_USEDEFAULT, CW_USEDEFAULT, R.right - R.left,
                         R.bottom - R.top, nullptr, nullptr, Inst, nullptr);
}

// The message loop, with the keyboard of a dialog (Tab, arrows, space) in Dialog.
inline int RunLoop(HWND Dialog) {
  MSG M;
  while (GetMessageW(&M, nullptr, 0, 0) > 0) {
    if (Dialog && IsDialogMessageW(Dialog, &M)) continue;
    TranslateMessage(&M);
    DispatchMessageW(&M);
  }
  return 0;
}

}  // namespace floorwin
