// What the Win32 back end's files share: the system's headers, the back end's state (TImpl),
// and the helpers that more than one of its concerns uses. Only this folder includes it.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "../Application.h"
#include "../CustomForm.h"
#include "../Menus.h"
#include "../PeerKinds.h"
#include "../RichText.h"
#include "Win32WidgetSet.h"

// The toolkit's own names for message and box constants come first; the system's headers
// after them, with the few macros that would rename our methods taken back.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <wincodec.h>
#undef DrawText
#undef MessageBox
#undef PostMessage
#ifdef TK_PROBE
#include "Probe.h"
// The step's details are worked out only when marks are wanted.
#define TK_MARK(...) (ProbeMarksWanted() ? ProbeMark(__VA_ARGS__) : void())
#else
#define TK_MARK(...) ((void)0)
#endif

namespace tk {

namespace win32 {

inline std::wstring W(const std::string& S) {
  if (S.empty()) return {};
  int N = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(N), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), Out.data(), N);
  return Out;
}

inline void Guarded(const std::function<void()>& Fn) {
  if (Application) Application->Guard(Fn);
  else Fn();
}

inline HWND Hwnd(const TWinControl* C) { return static_cast<HWND>(C ? C->Handle() : nullptr); }

inline TWinControl* CoreOf(HWND H) { return reinterpret_cast<TWinControl*>(GetWindowLongPtrW(H, GWLP_USERDATA)); }

const wchar_t* const FormClass = L"TkForm";
const wchar_t* const PanelClass = L"TkPanel";
const wchar_t* const MessageClass = L"TkMessages";
constexpr UINT WmPost = WM_APP + 1;
constexpr UINT WmRebuildMenu = WM_APP + 3;
constexpr int FirstMenuId = 1000;
// A group box keeps the system's window procedure under its property, for GroupProc to call.
const wchar_t* const SystemProcProperty = L"TkSystemProc";

// The system's libraries that only some windows need are loaded when first needed, so that a
// program starts with what its first window uses: COM and the imaging component with the first
// picture, the rich text box with the first rich text, the common controls' bar classes with
// the first status bar.
template <class TFn>
TFn LibraryEntry(const wchar_t* Library, const char* Name) {
  HMODULE M = LoadLibraryW(Library);
  FARPROC P = M ? GetProcAddress(M, Name) : nullptr;
  return reinterpret_cast<TFn>(reinterpret_cast<void (*)()>(P));
}
bool ComReady();          // Win32Images.cpp
void RichTextNeeded();    // Win32Text.cpp
void BarClassesNeeded();  // Win32Peers.cpp

// Win32Text.cpp: fonts by their description, made once; a rich text box's document.
HFONT FontOf(const TFont& F);
void ApplyRichDocument(const TRichDocument& Doc, HWND H);

// Win32Windows.cpp: what the core is told of a form's window when the system sizes or moves
// it; the form of ours whose top-level window holds H (this thread's windows only); the
// header of pixels as ours are laid out.
void ReportSize(TCustomForm* F, HWND H);
void ReportPlace(TCustomForm* F, HWND H);
TCustomForm* FormAround(HWND H);
BITMAPINFO InfoFor(int Width, int Height);

// Win32Peers.cpp: a form's window styles; a form's place and size.
DWORD StyleBits(TFormBorderStyle Border, bool StayOnTop, DWORD& Ex);
DWORD FormStyleBits(const TCustomForm& F, DWORD& Ex);
void ApplyFormBounds(TWinControl* Control, HWND H);

// Win32Peers.cpp: the record of each kind of native window. Beyond the core's record: the
// window's class, extended and own styles; whether it is bare (neither clips its siblings nor is
// a tab stop of its own); whether it is drawn in its own colour rather than its parent's (when it
// asks its parent, WM_CTLCOLOR...); the library it needs first; what its window holds beyond the
// control's height; what is done once it is made and before it ends; and what it does with a
// notification it sends its parent (WM_COMMAND; true when the notification was its own).
struct TNativeKind {
  TPeerKindRecord<HWND> Peer;
  const wchar_t* Class = nullptr;
  DWORD Ex = 0, Style = 0;
  bool Bare = false;
  bool OwnColor = false;
  void (*Needed)() = nullptr;
  int ExtraHeight = 0;
  void (*Made)(TWinControl* Control, HWND H) = nullptr;
  void (*Ending)(TWinControl* Control, HWND H) = nullptr;
  bool (*Notified)(TWinControl* Control, HWND H, WORD Code) = nullptr;
};
const TNativeKind& NativeKindOf(TPeerKind Kind);

// Win32Menus.cpp: a form's menu bar made anew; a form's bar brought up to date.
HMENU BuildMenuBar(TWin32WidgetSet::TImpl& Impl, TCustomForm* F);
void ApplyMenu(TWinControl* Control, HWND H);

// Win32Errors.cpp: what failed, the system's reason in its own words and the code (as
// GetLastError gives it): "Error creating window: Invalid window handle (error 1400)". Without
// a text for the code, the code alone follows What.
std::string SystemError(const char* What, DWORD Code);

}  // namespace win32

// The back end's state: its message window and timers, the loop's idle work, the menu entries'
// numbers, the window painting now, the window whose pointer leave is asked for, the imaging
// component and the brushes. The window procedures are in Win32Windows.cpp.
struct TWin32WidgetSet::TImpl {
  TWin32WidgetSet* Owner = nullptr;
  HWND Messages = nullptr;
  std::map<uintptr_t, std::function<void()>> Timers;
  uintptr_t NextTimer = 1;
  std::function<bool()> Idle;
  bool IdlePending = true;
  bool Terminated = false;
  std::map<UINT, TMenuItem*> MenuIds;
  UINT NextMenuId = win32::FirstMenuId;
  HWND Painting = nullptr;
  std::set<HWND> MenusDue;
  HWND Tracked = nullptr;
  IWICImagingFactory* Imaging = nullptr;
  std::map<TColor, HBRUSH> Brushes;

  static TImpl* Self;

  HBRUSH BrushOf(TColor C);
  // The pointer is over which control: the core works out enter and leave from this.
  void Track();
  // Whether anything the pointer is over acts when it leaves (the control or a parent).
  static bool ListensForLeave(const TControl* Target);
  void TrackLeave(HWND Window);
  void Paint(HWND H, TWinControl* Control);
  bool Command(WPARAM Wp, LPARAM Lp);
  LRESULT ChildColors(HWND Parent, HDC Dc, HWND Child);

  static LRESULT CALLBACK Proc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp);
  static LRESULT CALLBACK MessageProc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp);
  static LRESULT CALLBACK GroupProc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp);
};

}  // namespace tk
