#include "Win32WidgetSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "../Application.h"
#include "../Bitmap.h"
#include "../Button.h"
#include "../CheckBox.h"
#include "../ComboBox.h"
#include "../CustomForm.h"
#include "../GroupBox.h"
#include "../Memo.h"
#include "../Menus.h"
#include "../RichEdit.h"
#include "../StatusBar.h"
#include "../SysUtils.h"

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

namespace {

std::wstring W(const std::string& S) {
  if (S.empty()) return {};
  int N = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
  std::wstring Out(static_cast<size_t>(N), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), Out.data(), N);
  return Out;
}

void Guarded(const std::function<void()>& Fn) {
  if (Application) Application->Guard(Fn);
  else Fn();
}

HWND Hwnd(const TWinControl* C) { return static_cast<HWND>(C ? C->Handle() : nullptr); }

TWinControl* CoreOf(HWND H) { return reinterpret_cast<TWinControl*>(GetWindowLongPtrW(H, GWLP_USERDATA)); }

const wchar_t* const FormClass = L"TkForm";
const wchar_t* const PanelClass = L"TkPanel";
const wchar_t* const MessageClass = L"TkMessages";
constexpr UINT WmPost = WM_APP + 1;
constexpr UINT WmDeferredBounds = WM_APP + 2;
constexpr UINT WmRebuildMenu = WM_APP + 3;
constexpr int FirstMenuId = 1000;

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

bool ComReady() {
  static const bool Ready = [] {
    auto Init = LibraryEntry<HRESULT(WINAPI*)(LPVOID, DWORD)>(L"ole32.dll", "CoInitializeEx");
    return Init && SUCCEEDED(Init(nullptr, COINIT_APARTMENTTHREADED));
  }();
  return Ready;
}

void RichTextNeeded() {
  ComReady();
  static const HMODULE Library = LoadLibraryW(L"Msftedit.dll");
  (void)Library;
}

void BarClassesNeeded() {
  static const bool Done = [] {
    auto Init = LibraryEntry<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(L"comctl32.dll", "InitCommonControlsEx");
    INITCOMMONCONTROLSEX Cc{sizeof Cc, ICC_BAR_CLASSES};
    return Init && Init(&Cc);
  }();
  (void)Done;
}

// A group box keeps the system's window procedure under its property, for GroupProc to call.
const wchar_t* const SystemProcProperty = L"TkSystemProc";

// Fonts by their description, made once.
HFONT FontOf(const TFont& F) {
  static std::map<std::tuple<std::string, int, int>, HFONT> Cache;
  const int Style = (F.Style.Contains(fsBold) ? 1 : 0) | (F.Style.Contains(fsItalic) ? 2 : 0) |
                    (F.Style.Contains(fsUnderline) ? 4 : 0) | (F.Style.Contains(fsStrikeOut) ? 8 : 0);
  auto Key = std::make_tuple(F.Name, F.Height, Style);
  auto It = Cache.find(Key);
  if (It != Cache.end()) return It->second;
  // A positive height is the cell height, a negative one the character height, as in LOGFONT.
  HFONT H = CreateFontW(F.Height, 0, 0, 0, (Style & 1) ? FW_BOLD : FW_NORMAL, (Style & 2) != 0, (Style & 4) != 0,
                        (Style & 8) != 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, W(F.Name).c_str());
  Cache.emplace(Key, H);
  return H;
}

// What the core is told of a form's window when the system sizes or moves it: its frame and
// client size, its place.
void ReportSize(TCustomForm* F, HWND H) {
  RECT W, Cl;
  GetWindowRect(H, &W);
  GetClientRect(H, &Cl);
  const int Cw = Cl.right, Ch = Cl.bottom;
  Guarded([F, W, Cw, Ch] {
    F->PeerNonClient(TSize{(W.right - W.left) - Cw, (W.bottom - W.top) - Ch});
    F->PeerResized(Cw, Ch);
  });
}

void ReportPlace(TCustomForm* F, HWND H) {
  RECT W;
  GetWindowRect(H, &W);
  Guarded([F, W] { F->PeerMoved(W.left, W.top); });
}

// The form of ours whose top-level window holds H, if any (this thread's windows only).
TCustomForm* FormAround(HWND H) {
  HWND Root = H ? GetAncestor(H, GA_ROOT) : nullptr;
  if (!Root || GetWindowThreadProcessId(Root, nullptr) != GetCurrentThreadId()) return nullptr;
  wchar_t Class[16] = {};
  GetClassNameW(Root, Class, 16);
  if (std::wcscmp(Class, FormClass) != 0) return nullptr;
  return static_cast<TCustomForm*>(CoreOf(Root));
}

BITMAPINFO InfoFor(int Width, int Height) {
  BITMAPINFO I{};
  I.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  I.bmiHeader.biWidth = Width;
  I.bmiHeader.biHeight = -Height;  // rows top first, as ours
  I.bmiHeader.biPlanes = 1;
  I.bmiHeader.biBitCount = 32;
  I.bmiHeader.biCompression = BI_RGB;
  return I;
}

DWORD StyleBits(TFormBorderStyle Border, bool StayOnTop, DWORD& Ex) {
  Ex = 0;
  DWORD S = 0;
  switch (Border) {
    case bsNone: S = WS_POPUP; break;
    case bsSingle: S = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX; break;
    case bsDialog:
      S = WS_POPUP | WS_CAPTION | WS_SYSMENU;
      Ex = WS_EX_DLGMODALFRAME;
      break;
    case bsToolWindow:
      S = WS_POPUP | WS_CAPTION | WS_SYSMENU;
      Ex = WS_EX_TOOLWINDOW;
      break;
    case bsSizeToolWin:
      S = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
      Ex = WS_EX_TOOLWINDOW;
      break;
    default: S = WS_OVERLAPPEDWINDOW; break;
  }
  if (StayOnTop) Ex |= WS_EX_TOPMOST;
  return S | WS_CLIPCHILDREN;
}

DWORD FormStyleBits(const TCustomForm& F, DWORD& Ex) {
  return StyleBits(F.BorderStyle(), F.FormStyle() == fsStayOnTop, Ex);
}

}  // namespace

struct TWin32WidgetSet::TImpl {
  TWin32WidgetSet* Owner = nullptr;
  HWND Messages = nullptr;
  std::map<uintptr_t, std::function<void()>> Timers;
  uintptr_t NextTimer = 1;
  std::function<bool()> Idle;
  bool IdlePending = true;
  bool Terminated = false;
  std::map<UINT, TMenuItem*> MenuIds;
  UINT NextMenuId = FirstMenuId;
  HWND Painting = nullptr;
  std::set<HWND> MenusDue;
  HWND Tracked = nullptr;
  IWICImagingFactory* Imaging = nullptr;
  std::map<TColor, HBRUSH> Brushes;

  static TImpl* Self;

  HBRUSH BrushOf(TColor C) {
    C = ColorToRGB(C);
    auto It = Brushes.find(C);
    if (It != Brushes.end()) return It->second;
    HBRUSH B = CreateSolidBrush(static_cast<COLORREF>(C));
    Brushes.emplace(C, B);
    return B;
  }

  // The pointer is over which control: the core works out enter and leave from this.
  void Track() {
    if (!Application) return;
    POINT P;
    GetCursorPos(&P);
    TControl* Target = nullptr;
    HWND Under = WindowFromPoint(P);
    if (TCustomForm* F = FormAround(Under)) {
      HWND Root = Hwnd(F);
      POINT C = P;
      ScreenToClient(Root, &C);
      RECT R;
      GetClientRect(Root, &R);
      Target = PtInRect(&R, C) ? F->ControlAtPosDeep(TPoint{C.x, C.y}) : F;
    }
    TrackLeave(Under && GetWindowThreadProcessId(Under, nullptr) == GetCurrentThreadId() && ListensForLeave(Target)
                   ? Under
                   : nullptr);
    Guarded([Target] { Application->PointerAt(Target); });
  }

  // Whether anything the pointer is over acts when it leaves (the control or a parent).
  static bool ListensForLeave(const TControl* Target) {
    for (const TControl* C = Target; C; C = C->Parent())
      if (C->ControlStyle().Contains(csPointerLeave)) return true;
    return false;
  }

  // The window whose leave is asked for (WM_MOUSELEAVE), or none. The system may learn of the
  // pointer leaving for another program's window only by looking at it again and again (Wine
  // does, ten times a second): it is asked only while something listens.
  void TrackLeave(HWND Window) {
    if (Window == Tracked) return;
    if (Tracked && IsWindow(Tracked)) {
      TRACKMOUSEEVENT T{sizeof T, TME_LEAVE | TME_CANCEL, Tracked, 0};
      TrackMouseEvent(&T);
    }
    Tracked = Window;
    if (Window) {
      TRACKMOUSEEVENT T{sizeof T, TME_LEAVE, Window, 0};
      TrackMouseEvent(&T);
    }
  }

  void Paint(HWND H, TWinControl* Control) {
    TK_MARK("paint", W(Control->Name()).c_str());
    PAINTSTRUCT PS;
    HDC Dc = BeginPaint(H, &PS);
    const RECT& R = PS.rcPaint;
    HWND Previous = Painting;
    Painting = H;
    Guarded([&] {
      Control->PaintInPieces(TRect{R.left, R.top, R.right, R.bottom}, [Dc](const TRect& A, TBitmap& Pixels) {
        BITMAPINFO I = InfoFor(A.Width(), A.Height());
        SetDIBitsToDevice(Dc, A.Left, A.Top, static_cast<DWORD>(A.Width()), static_cast<DWORD>(A.Height()), 0, 0, 0,
                          static_cast<UINT>(A.Height()), Pixels.Bits(), &I, DIB_RGB_COLORS);
      });
    });
    Painting = Previous;
    EndPaint(H, &PS);
    TK_MARK("painted");
  }

  // Notifications from native children come to their parent window: buttons, boxes, lists
  // and menu entries.
  bool Command(WPARAM Wp, LPARAM Lp) {
    HWND From = reinterpret_cast<HWND>(Lp);
    if (!From) {
      if (HIWORD(Wp) != 0) return false;
      auto It = MenuIds.find(LOWORD(Wp));
      if (It == MenuIds.end()) return false;
      TMenuItem* Item = It->second;
      Guarded([Item] { Item->Click(); });
      return true;
    }
    TWinControl* C = CoreOf(From);
    if (!C) return false;
    switch (C->PeerKind()) {
      case TPeerKind::Button:
        if (HIWORD(Wp) == BN_CLICKED) Guarded([C] { static_cast<TButton*>(C)->PeerClicked(); });
        return true;
      case TPeerKind::CheckBox:
        if (HIWORD(Wp) == BN_CLICKED) Guarded([C] { static_cast<TCheckBox*>(C)->PeerClicked(); });
        return true;
      case TPeerKind::ComboBox:
        if (HIWORD(Wp) == CBN_SELCHANGE) {
          int I = static_cast<int>(SendMessageW(From, CB_GETCURSEL, 0, 0));
          Guarded([C, I] { static_cast<TComboBox*>(C)->PeerSelected(I); });
        }
        return true;
      default:
        return false;
    }
  }

  // Native children drawn on a window of ours take its colour and font colour.
  LRESULT ChildColors(HWND Parent, HDC Dc, HWND Child) {
    TWinControl* C = CoreOf(Child);
    TWinControl* P = CoreOf(Parent);
    // A text box has a colour of its own; boxes and titles show their parent's.
    TWinControl* Back = (C && C->PeerKind() == TPeerKind::Memo) || !P ? C : P;
    if (!Back) return 0;
    const TFont& Font = C ? C->Font() : Back->Font();
    SetTextColor(Dc, static_cast<COLORREF>(ColorToRGB(Font.Color)));
    SetBkColor(Dc, static_cast<COLORREF>(ColorToRGB(Back->Color())));
    return reinterpret_cast<LRESULT>(BrushOf(Back->Color()));
  }

  static LRESULT CALLBACK Proc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp);
  static LRESULT CALLBACK MessageProc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp);
  static LRESULT CALLBACK GroupProc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp);
};

TWin32WidgetSet::TImpl* TWin32WidgetSet::TImpl::Self = nullptr;

LRESULT CALLBACK TWin32WidgetSet::TImpl::GroupProc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  if (Self) {
    if (Msg == WM_COMMAND && Self->Command(Wp, Lp)) return 0;
    if (Msg == WM_CTLCOLORSTATIC || Msg == WM_CTLCOLORBTN)
      return Self->ChildColors(H, reinterpret_cast<HDC>(Wp), reinterpret_cast<HWND>(Lp));
    // A group box draws only its frame and title: the inside is filled here, in its colour.
    if (Msg == WM_ERASEBKGND) {
      if (TWinControl* C = CoreOf(H)) {
        RECT R;
        GetClientRect(H, &R);
        FillRect(reinterpret_cast<HDC>(Wp), &R, Self->BrushOf(C->Color()));
        return 1;
      }
    }
  }
  auto System = reinterpret_cast<WNDPROC>(GetPropW(H, SystemProcProperty));
  return System ? CallWindowProcW(System, H, Msg, Wp, Lp) : DefWindowProcW(H, Msg, Wp, Lp);
}

LRESULT CALLBACK TWin32WidgetSet::TImpl::MessageProc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  TImpl* S = Self;
  if (S && Msg == WM_TIMER) {
    auto It = S->Timers.find(static_cast<uintptr_t>(Wp));
    if (It != S->Timers.end()) {
      auto Tick = It->second;  // the handler may kill its own timer
      Tick();
    }
    return 0;
  }
  if (S && Msg == WmPost) {
    std::unique_ptr<std::function<void()>> Fn(reinterpret_cast<std::function<void()>*>(Lp));
    Guarded(*Fn);
    return 0;
  }
  return DefWindowProcW(H, Msg, Wp, Lp);
}

namespace {

// The window's size asked for again, through a size a pixel taller: the same size would be
// taken as no change.
void ResizeAgain(HWND H) {
  RECT R{};
  if (!IsWindow(H) || IsIconic(H) || !GetWindowRect(H, &R)) return;
  constexpr UINT Only = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
  SetWindowPos(H, nullptr, 0, 0, R.right - R.left, R.bottom - R.top + 1, Only);
  SetWindowPos(H, nullptr, 0, 0, R.right - R.left, R.bottom - R.top, Only);
}

}  // namespace

LRESULT CALLBACK TWin32WidgetSet::TImpl::Proc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  TImpl* S = Self;
  TWinControl* C = CoreOf(H);
  if (!S || !C) return DefWindowProcW(H, Msg, Wp, Lp);
  const bool IsForm = C->PeerKind() == TPeerKind::Form;
  auto* F = IsForm ? static_cast<TCustomForm*>(C) : nullptr;
  switch (Msg) {
    case WM_PAINT:
      S->Paint(H, C);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_COMMAND:
      if (S->Command(Wp, Lp)) return 0;
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return S->ChildColors(H, reinterpret_cast<HDC>(Wp), reinterpret_cast<HWND>(Lp));
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
      const int X = static_cast<short>(LOWORD(Lp)), Y = static_cast<short>(HIWORD(Lp));
      uint32_t M = Msg == WM_LBUTTONDBLCLK ? WM_LBUTTONDOWN : Msg;
      if (Msg == WM_LBUTTONDOWN) SetCapture(H);
      if (Msg == WM_LBUTTONUP) ReleaseCapture();
      Guarded([C, M, X, Y] { C->PeerMouse(M, X, Y); });
      return 0;
    }
    case WM_SIZE:
      if (F && Wp != SIZE_MINIMIZED) ReportSize(F, H);
      return 0;
    case WM_MOVE:
      if (F) ReportPlace(F, H);
      return 0;
    case WM_WINDOWPOSCHANGING:
      if (F) {
        // The system keeps the window at least its minimum (DefWindowProc). Under Wine, which
        // gives a window that can be resized no minimum in its X size hints, a window manager
        // may shrink the X window itself: the size kept is then no change to Wine, and the X
        // window stays as small as the manager made it, its controls cut off. Once this change
        // is done, the size asked for anew makes Wine size the X window again.
        const auto* Pos = reinterpret_cast<const WINDOWPOS*>(Lp);
        const TSizeConstraints& Limits = F->Constraints();
        if (!(Pos->flags & SWP_NOSIZE) && !IsIconic(H) &&
            ((Limits.MinWidth > 0 && Pos->cx < Limits.MinWidth) || (Limits.MinHeight > 0 && Pos->cy < Limits.MinHeight)))
          S->Owner->Post([H] { ResizeAgain(H); });
      }
      break;
    case WM_GETMINMAXINFO:
      if (F) {
        auto* Info = reinterpret_cast<MINMAXINFO*>(Lp);
        if (F->Constraints().MinWidth > 0) Info->ptMinTrackSize.x = F->Constraints().MinWidth;
        if (F->Constraints().MinHeight > 0) Info->ptMinTrackSize.y = F->Constraints().MinHeight;
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (F) {
        const bool Active = LOWORD(Wp) != WA_INACTIVE;
        Guarded([F, Active] { F->PeerActivated(Active); });
        return 0;
      }
      break;
    case WM_CLOSE:
      if (F) {
        Guarded([F] { F->PeerCloseRequested(); });
        return 0;
      }
      break;
    case WmDeferredBounds:
      SetWindowPos(H, nullptr, C->Left(), C->Top(), C->Width(), C->Height(), SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case WmRebuildMenu:
      if (S->Owner && S->MenusDue.count(H)) S->Owner->UpdatePeer(C, TPeerChange::Menu);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(H, Msg, Wp, Lp);
}

TWin32WidgetSet::TWin32WidgetSet(int&, char**) : FImpl(std::make_unique<TImpl>()) {
  TK_MARK("widgetset");
  FImpl->Owner = this;
  TImpl::Self = FImpl.get();
  HINSTANCE Inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW Wc{};
  Wc.cbSize = sizeof Wc;
  Wc.style = CS_DBLCLKS;
  Wc.lpfnWndProc = &TImpl::Proc;
  Wc.hInstance = Inst;
  Wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // Windows show the program's own icon (resource MAINICON) when it carries one.
  Wc.hIcon = LoadIconW(Inst, L"MAINICON");
  if (Wc.hIcon) {
    Wc.hIconSm = static_cast<HICON>(LoadImageW(Inst, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  } else {
    Wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  }
  Wc.lpszClassName = FormClass;
  RegisterClassExW(&Wc);
  Wc.lpszClassName = PanelClass;
  Wc.hIcon = nullptr;
  Wc.hIconSm = nullptr;
  RegisterClassExW(&Wc);
  WNDCLASSEXW Mc{};
  Mc.cbSize = sizeof Mc;
  Mc.lpfnWndProc = &TImpl::MessageProc;
  Mc.hInstance = Inst;
  Mc.lpszClassName = MessageClass;
  RegisterClassExW(&Mc);
  FImpl->Messages = CreateWindowExW(0, MessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Inst, nullptr);
  // Windows drawn by the core use the desktop's colours for the system colours.
  for (int Index : {COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_BTNTEXT})
    SetSystemColor(Index, static_cast<TColor>(GetSysColor(Index)));
  SetWidgetSet(this);
#ifdef TK_PROBE
  static TFirstFrameProbe Probe([]() -> HWND {
    TCustomForm* Main = Application ? Application->MainForm() : nullptr;
    return Main && Main->HandleAllocated() ? Hwnd(Main) : nullptr;
  });
#endif
}

TWin32WidgetSet::~TWin32WidgetSet() {
  for (auto& [Id, Fn] : FImpl->Timers) ::KillTimer(FImpl->Messages, Id);
  if (FImpl->Messages) DestroyWindow(FImpl->Messages);
  if (FImpl->Imaging) FImpl->Imaging->Release();
  for (auto& [C, B] : FImpl->Brushes) DeleteObject(B);
  TImpl::Self = nullptr;
  if (HasWidgetSet() && &WidgetSet() == this) SetWidgetSet(nullptr);
}

void* TWin32WidgetSet::Window(const TWinControl* Control) { return Control ? Control->Handle() : nullptr; }

namespace {
HMENU BuildMenuBar(TWin32WidgetSet::TImpl& Impl, TCustomForm* F);
}  // namespace

void TWin32WidgetSet::CreatePeer(TWinControl* Control) {
  HINSTANCE Inst = GetModuleHandleW(nullptr);
  HWND Parent = Control->Parent() ? Hwnd(Control->Parent()) : nullptr;
  HWND H = nullptr;
  // A control is made with its place, text, visibility and whether it is enabled, rather than
  // made and then told each: under Wine every call is a round trip to its server.
  const DWORD Child = WS_CHILD | WS_CLIPSIBLINGS | (Control->TabStop() ? WS_TABSTOP : 0) |
                      (Control->Visible() ? WS_VISIBLE : 0) | (Control->Enabled() ? 0 : WS_DISABLED);
  const std::wstring Text = W(Control->Caption());
  const int X = Control->Left(), Y = Control->Top(), Wd = Control->Width(), Ht = Control->Height();
  switch (Control->PeerKind()) {
    case TPeerKind::Form: {
      TK_MARK("make", Text.c_str());
      auto* F = static_cast<TCustomForm*>(Control);
      DWORD Ex = 0;
      // A window to be maximised is made so (the size given is then the one it is restored to):
      // shown, it is not made again at the screen's size, its controls placed twice.
      DWORD Style = FormStyleBits(*F, Ex) | (F->Enabled() ? 0 : WS_DISABLED) |
                    (F->WindowState() == wsMaximized ? WS_MAXIMIZE : 0);
      // Made with its menu bar, and the outer size that gives its client size, at its place or
      // at the one the system chooses.
      HMENU Bar = BuildMenuBar(*FImpl, F);
      RECT R{0, 0, F->ClientWidth(), F->ClientHeight()};
      AdjustWindowRectEx(&R, Style, Bar != nullptr, Ex);
      const bool SystemPlace = F->UsesSystemPosition();
      H = CreateWindowExW(Ex | WS_EX_CONTROLPARENT, FormClass, Text.c_str(), Style,
                          SystemPlace ? CW_USEDEFAULT : F->Left(), SystemPlace ? CW_USEDEFAULT : F->Top(),
                          R.right - R.left, R.bottom - R.top, nullptr, Bar, Inst, nullptr);
      if (!H && Bar) DestroyMenu(Bar);
      break;
    }
    case TPeerKind::GroupBox:
      H = CreateWindowExW(WS_EX_CONTROLPARENT, L"BUTTON", Text.c_str(), Child | BS_GROUPBOX | WS_CLIPCHILDREN, X, Y, Wd, Ht,
                          Parent, nullptr, Inst, nullptr);
      if (H) {
        SetPropW(H, SystemProcProperty, reinterpret_cast<HANDLE>(GetWindowLongPtrW(H, GWLP_WNDPROC)));
        SetWindowLongPtrW(H, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TImpl::GroupProc));
      }
      break;
    case TPeerKind::Button:
      H = CreateWindowExW(0, L"BUTTON", Text.c_str(), Child | BS_PUSHBUTTON, X, Y, Wd, Ht, Parent, nullptr, Inst, nullptr);
      break;
    case TPeerKind::CheckBox:
      // Not an automatic box: the core owns the state and sets it back.
      H = CreateWindowExW(0, L"BUTTON", Text.c_str(), Child | BS_3STATE, X, Y, Wd, Ht, Parent, nullptr, Inst, nullptr);
      break;
    case TPeerKind::ComboBox:
      // The window's height includes the dropped-down list.
      H = CreateWindowExW(0, L"COMBOBOX", L"", Child | CBS_DROPDOWNLIST | WS_VSCROLL, X, Y, Wd, Ht + 200, Parent,
                          nullptr, Inst, nullptr);
      break;
    case TPeerKind::StatusBar:
      BarClassesNeeded();
      H = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | (Child & (WS_VISIBLE | WS_DISABLED)) | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, X, Y,
                          Wd, Ht, Parent, nullptr, Inst, nullptr);
      break;
    case TPeerKind::Memo:
      H = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", Child | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, X, Y, Wd,
                          Ht, Parent, nullptr, Inst, nullptr);
      break;
    case TPeerKind::RichEdit:
      RichTextNeeded();
      H = CreateWindowExW(WS_EX_CLIENTEDGE, MSFTEDIT_CLASS, L"", Child | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, X,
                          Y, Wd, Ht, Parent, nullptr, Inst, nullptr);
      break;
    default:
      H = CreateWindowExW(WS_EX_CONTROLPARENT, PanelClass, L"", Child | WS_CLIPCHILDREN, X, Y, Wd, Ht, Parent, nullptr,
                          Inst, nullptr);
      break;
  }
  if (!H) throw EOutOfResources("Error creating window");
  TK_MARK("made", W(Control->Name()).c_str());
  SetWindowLongPtrW(H, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Control));
  Control->SetHandle(H);
  // The rest of its state. A window is shown once its controls have their peers (the core shows
  // a form right after making them): made on a shown window, each control would be drawn and
  // placed on the screen one by one. A new window is painted whole anyway: a colour needs no
  // repaint, only the rich text box's background is set.
  if (Control->PeerKind() == TPeerKind::Form) {
    // The core learns the frame and the place the system gave the new window.
    auto* F = static_cast<TCustomForm*>(Control);
    ReportSize(F, H);
    ReportPlace(F, H);
  }
  for (TPeerChange What : {TPeerChange::Style, TPeerChange::Font, TPeerChange::Items, TPeerChange::ItemIndex, TPeerChange::State})
    UpdatePeer(Control, What);
  if (Control->PeerKind() == TPeerKind::RichEdit) UpdatePeer(Control, TPeerChange::Color);
}

void TWin32WidgetSet::DestroyPeer(TWinControl* Control) {
  HWND H = Hwnd(Control);
  Control->SetHandle(nullptr);
  if (!H) return;
  SetWindowLongPtrW(H, GWLP_USERDATA, 0);
  if (Control->PeerKind() == TPeerKind::GroupBox) {
    if (HANDLE System = RemovePropW(H, SystemProcProperty)) SetWindowLongPtrW(H, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(System));
  }
  if (Control->PeerKind() == TPeerKind::Form) {
    HMENU M = GetMenu(H);
    SetMenu(H, nullptr);
    if (M) DestroyMenu(M);
  }
  DestroyWindow(H);
  if (FImpl->Tracked == H) FImpl->Tracked = nullptr;
}

namespace {

void AddMenuItems(HMENU Into, TMenuItem* Parent, std::map<UINT, TMenuItem*>& Ids, UINT& Next, bool Top) {
  for (int I = 0; I < Parent->Count(); ++I) {
    TMenuItem* Item = Parent->Items(I);
    if (!Item->Visible()) continue;
    if (Item->Caption() == "-" && !Top) {
      AppendMenuW(Into, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT Flags = MF_STRING | (Item->Enabled() ? MF_ENABLED : MF_GRAYED) | (Item->Checked() ? MF_CHECKED : 0);
    if (Item->Count() > 0) {
      HMENU Sub = CreatePopupMenu();
      AddMenuItems(Sub, Item, Ids, Next, false);
      AppendMenuW(Into, Flags | MF_POPUP, reinterpret_cast<UINT_PTR>(Sub), W(Item->Caption()).c_str());
    } else {
      UINT Id = Next++;
      Ids[Id] = Item;
      AppendMenuW(Into, Flags, Id, W(Item->Caption()).c_str());
    }
  }
}

// The form's menu bar made anew from its menu (none without one); the numbers of its old
// bar's entries are given up.
HMENU BuildMenuBar(TWin32WidgetSet::TImpl& Impl, TCustomForm* F) {
  for (auto It = Impl.MenuIds.begin(); It != Impl.MenuIds.end();) {
    TMenuItem* Item = It->second;
    bool Mine = false;
    for (TComponent* P = Item; P; P = P->Owner()) Mine |= P == F;
    It = Mine ? Impl.MenuIds.erase(It) : std::next(It);
  }
  TMainMenu* M = F->Menu();
  if (!M) return nullptr;
  HMENU New = CreateMenu();
  AddMenuItems(New, M->Items(), Impl.MenuIds, Impl.NextMenuId, true);
  return New;
}

}  // namespace

// ---- bringing a peer up to date, one kind of change at a time ------------------------

namespace {

using TImpl = TWin32WidgetSet::TImpl;

void ApplyBounds(TImpl& Impl, TWinControl* Control, HWND H) {
  if (Control->PeerKind() == TPeerKind::Form) {
    auto* F = static_cast<TCustomForm*>(Control);
    DWORD Ex = 0;
    DWORD Style = FormStyleBits(*F, Ex);
    RECT R{0, 0, F->ClientWidth(), F->ClientHeight()};
    AdjustWindowRectEx(&R, Style, GetMenu(H) != nullptr, Ex);
    UINT Flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (F->UsesSystemPosition()) Flags |= SWP_NOMOVE;
    // The core's echo of a size the system reported changes nothing: no round trip for it.
    RECT Has;
    GetWindowRect(H, &Has);
    const bool SameSize = Has.right - Has.left == R.right - R.left && Has.bottom - Has.top == R.bottom - R.top;
    const bool SamePlace = (Flags & SWP_NOMOVE) || (Has.left == F->Left() && Has.top == F->Top());
    if (SameSize && SamePlace) return;
    SetWindowPos(H, nullptr, F->Left(), F->Top(), R.right - R.left, R.bottom - R.top, Flags);
  } else if (H == Impl.Painting) {
    // A control that moves itself while its window paints is moved after the paint.
    PostMessageW(H, WmDeferredBounds, 0, 0);
  } else {
    int Ht = Control->Height() + (Control->PeerKind() == TPeerKind::ComboBox ? 200 : 0);
    SetWindowPos(H, nullptr, Control->Left(), Control->Top(), Control->Width(), Ht, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Tool windows and those that stay on top are the main window's own, as on the other back end:
// owned by it, they stay above it and are hidden and shown again when it is minimised and
// restored, instead of being left on an empty desktop.
void AttachToMainWindow(TCustomForm* F, HWND H) {
  TCustomForm* Main = Application ? Application->MainForm() : nullptr;
  const bool Belongs = F->FormStyle() == fsStayOnTop || F->BorderStyle() == bsToolWindow || F->BorderStyle() == bsSizeToolWin;
  if (!Main || Main == F || !Belongs || !Main->HandleAllocated()) return;
  const HWND Owner = Hwnd(Main);
  if (Owner && Owner != H && GetWindow(H, GW_OWNER) != Owner) SetWindowLongPtrW(H, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(Owner));
}

void ApplyVisible(TWinControl* Control, HWND H) {
  if (Control->PeerKind() != TPeerKind::Form) {
    ShowWindow(H, Control->Visible() ? SW_SHOWNA : SW_HIDE);
    return;
  }
  auto* F = static_cast<TCustomForm*>(Control);
  if (!F->Visible()) {
    ShowWindow(H, SW_HIDE);
    return;
  }
  TK_MARK("show", W(Control->Name()).c_str());
  AttachToMainWindow(F, H);
  ShowWindow(H, F->WindowState() == wsMaximized   ? SW_SHOWMAXIMIZED
                : F->WindowState() == wsMinimized ? SW_SHOWMINIMIZED
                                                  : SW_SHOWNORMAL);
  if (GetForegroundWindow() != H) SetForegroundWindow(H);
  TK_MARK("shown");
}

void ApplyText(TWinControl* Control, HWND H) {
  switch (Control->PeerKind()) {
    case TPeerKind::Form:
    case TPeerKind::GroupBox:
    case TPeerKind::Button:
    case TPeerKind::CheckBox: SetWindowTextW(H, W(Control->Caption()).c_str()); break;
    default: break;
  }
}

void ApplyFont(TWinControl* Control, HWND H) {
  if (Control->PeerKind() != TPeerKind::Form && !Control->PaintedByCore())
    SendMessageW(H, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(Control->Font())), TRUE);
}

void ApplyColor(TWinControl* Control, HWND H) {
  if (Control->PeerKind() == TPeerKind::RichEdit)
    SendMessageW(H, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ColorToRGB(Control->Color())));
  InvalidateRect(H, nullptr, TRUE);
}

void ApplyCheckState(TWinControl* Control, HWND H) {
  if (Control->PeerKind() != TPeerKind::CheckBox) return;
  auto* Core = static_cast<TCheckBox*>(Control);
  SendMessageW(H, BM_SETCHECK,
               Core->State() == cbChecked ? BST_CHECKED : Core->State() == cbGrayed ? BST_INDETERMINATE : BST_UNCHECKED, 0);
}

void ApplyParent(TImpl& Impl, TWinControl* Control, HWND H) {
  // A control moved to another window takes its native window (and its children) along.
  if (Control->PeerKind() == TPeerKind::Form || !Control->Parent()) return;
  SetParent(H, Hwnd(Control->Parent()));
  ApplyBounds(Impl, Control, H);
  ShowWindow(H, Control->Visible() ? SW_SHOWNA : SW_HIDE);
}

void ApplyMenu(TImpl& Impl, TWinControl* Control, HWND H) {
  if (Control->PeerKind() != TPeerKind::Form) return;
  auto* F = static_cast<TCustomForm*>(Control);
  // Entries that change while a window paints (the board adds its highlights' entries at its
  // first paint) make one new bar after the paint, not one each.
  if (Impl.Painting) {
    if (Impl.MenusDue.insert(H).second) PostMessageW(H, WmRebuildMenu, 0, 0);
    return;
  }
  Impl.MenusDue.erase(H);
  HMENU Old = GetMenu(H);
  HMENU New = BuildMenuBar(Impl, F);
  SetMenu(H, New);
  if (Old) DestroyMenu(Old);
  // The menu bar takes from the window's height: the client keeps its size.
  ApplyBounds(Impl, Control, H);
}

void ApplyStatusPanels(TStatusBar* Core, HWND H) {
  std::vector<int> Edges;
  int Right = 0;
  for (int I = 0; I < Core->PanelCount(); ++I) {
    Right += Core->Panels(I).Width;
    Edges.push_back(I + 1 == Core->PanelCount() ? -1 : Right);
  }
  if (Edges.empty()) Edges.push_back(-1);
  SendMessageW(H, SB_SETPARTS, Edges.size(), reinterpret_cast<LPARAM>(Edges.data()));
  for (int I = 0; I < Core->PanelCount(); ++I)
    SendMessageW(H, SB_SETTEXTW, static_cast<WPARAM>(I) | (Core->Panels(I).Bevel == bvNone ? SBT_NOBORDERS : 0),
                 reinterpret_cast<LPARAM>(W(Core->Panels(I).Text).c_str()));
}

void ApplyMemoLines(TMemo* Core, HWND H) {
  std::string Text;
  for (int I = 0; I < Core->Lines().Count(); ++I) {
    if (I) Text += "\r\n";
    Text += Core->Lines()[I];
  }
  SetWindowTextW(H, W(Text).c_str());
}

// One run of text at the end of the box, in its own format (set on the empty selection there).
void AppendRun(HWND H, const TRichRun& Run) {
  SendMessageW(H, EM_SETSEL, -1, -1);
  CHARFORMAT2W Cf{};
  Cf.cbSize = sizeof Cf;
  Cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_SIZE | CFM_COLOR | (Run.FontName.empty() ? 0 : CFM_FACE);
  Cf.dwEffects = (Run.Bold ? CFE_BOLD : 0) | (Run.Italic ? CFE_ITALIC : 0) | (Run.Color == clDefault ? CFE_AUTOCOLOR : 0);
  Cf.yHeight = Run.HalfPoints * 10;  // twips
  Cf.crTextColor = Run.Color == clDefault ? 0 : static_cast<COLORREF>(ColorToRGB(Run.Color));
  if (!Run.FontName.empty()) {
    std::wstring Face = W(Run.FontName);
    wcsncpy(Cf.szFaceName, Face.c_str(), LF_FACESIZE - 1);
  }
  SendMessageW(H, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&Cf));
  SendMessageW(H, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(W(Run.Text).c_str()));
}

void ApplyRichDocument(const TRichDocument& Doc, HWND H) {
  SetWindowTextW(H, L"");
  bool First = true;
  for (const auto& Paragraph : Doc.Paragraphs) {
    // A paragraph after the first starts with its break, in the format of its first run.
    if (!First) {
      TRichRun Break;
      if (!Paragraph.Runs.empty()) Break = Paragraph.Runs.front();
      // Not `= "\r"`: GCC 12 inlines that copy into the string just copied and warns of an
      // overlap that cannot happen (-Wrestrict, its known false alarm on short literals).
      Break.Text.assign(1, '\r');
      AppendRun(H, Break);
    }
    First = false;
    for (const auto& Run : Paragraph.Runs) AppendRun(H, Run);
  }
  SendMessageW(H, EM_SETSEL, 0, 0);
}

void ApplyComboItems(TComboBox* Core, HWND H) {
  SendMessageW(H, CB_RESETCONTENT, 0, 0);
  for (const auto& S : Core->Items().Items()) SendMessageW(H, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(S).c_str()));
  SendMessageW(H, CB_SETCURSEL, static_cast<WPARAM>(Core->ItemIndex()), 0);
}

void ApplyItems(TWinControl* Control, HWND H) {
  switch (Control->PeerKind()) {
    case TPeerKind::StatusBar: ApplyStatusPanels(static_cast<TStatusBar*>(Control), H); break;
    case TPeerKind::Memo: ApplyMemoLines(static_cast<TMemo*>(Control), H); break;
    case TPeerKind::RichEdit: ApplyRichDocument(static_cast<TRichEdit*>(Control)->Document(), H); break;
    case TPeerKind::ComboBox: ApplyComboItems(static_cast<TComboBox*>(Control), H); break;
    default: break;
  }
}

void ApplyItemIndex(TWinControl* Control, HWND H) {
  if (Control->PeerKind() == TPeerKind::ComboBox)
    SendMessageW(H, CB_SETCURSEL, static_cast<WPARAM>(static_cast<TComboBox*>(Control)->ItemIndex()), 0);
}

void ApplyFormStyle(TImpl& Impl, TCustomForm* F, HWND H) {
  DWORD Ex = 0;
  DWORD Style = FormStyleBits(*F, Ex);
  const bool Visible = IsWindowVisible(H);
  // The bits the styles set; the system adds others of its own (WS_CLIPSIBLINGS, the window's
  // state). A window made with the frame it has now keeps it; a shown one still takes its state
  // (maximised, minimised, normal).
  constexpr DWORD Ours = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME |
                         WS_CLIPCHILDREN;
  constexpr DWORD OursEx = WS_EX_DLGMODALFRAME | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_CONTROLPARENT;
  const auto Has = static_cast<DWORD>(GetWindowLongPtrW(H, GWL_STYLE));
  const auto HasEx = static_cast<DWORD>(GetWindowLongPtrW(H, GWL_EXSTYLE));
  if ((Has & Ours) == Style && (HasEx & OursEx) == (Ex | WS_EX_CONTROLPARENT)) {
    if (Visible) ApplyVisible(F, H);
    return;
  }
  SetWindowLongPtrW(H, GWL_STYLE, static_cast<LONG_PTR>(Style | (Visible ? WS_VISIBLE : 0)));
  SetWindowLongPtrW(H, GWL_EXSTYLE, static_cast<LONG_PTR>(Ex | WS_EX_CONTROLPARENT));
  SetWindowPos(H, F->FormStyle() == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // A new frame changes the outer size for the same client; a shown window takes its new
  // state at once.
  ApplyBounds(Impl, F, H);
  if (Visible) ApplyVisible(F, H);
}

void ApplyStyle(TImpl& Impl, TWinControl* Control, HWND H) {
  switch (Control->PeerKind()) {
    case TPeerKind::Form: ApplyFormStyle(Impl, static_cast<TCustomForm*>(Control), H); break;
    case TPeerKind::CheckBox: ApplyCheckState(Control, H); break;
    case TPeerKind::Button: {
      LONG_PTR S = GetWindowLongPtrW(H, GWL_STYLE) & ~static_cast<LONG_PTR>(BS_DEFPUSHBUTTON | BS_PUSHBUTTON);
      const bool Default = static_cast<TButton*>(Control)->Default();
      SendMessageW(H, BM_SETSTYLE, static_cast<WPARAM>(S | (Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON)), TRUE);
      break;
    }
    case TPeerKind::Memo: SendMessageW(H, EM_SETREADONLY, static_cast<TMemo*>(Control)->ReadOnly(), 0); break;
    case TPeerKind::RichEdit: SendMessageW(H, EM_SETREADONLY, static_cast<TRichEdit*>(Control)->ReadOnly(), 0); break;
    default: break;
  }
}

void ApplyTabOrder(TWinControl* Control) {
  std::vector<TWinControl*> Chain;
  Control->GetTabOrderList(Chain);
  HWND Prev = nullptr;
  for (TWinControl* C : Chain) {
    HWND Next = Hwnd(C);
    if (!Next) continue;
    // Only what differs is changed: each change is a round trip (under Wine to its server) and
    // tells the control, and a window's controls are mostly made in their order already.
    const LONG_PTR Has = GetWindowLongPtrW(Next, GWL_STYLE);
    const LONG_PTR S = C->TabStop() ? (Has | WS_TABSTOP) : (Has & ~static_cast<LONG_PTR>(WS_TABSTOP));
    if (S != Has) SetWindowLongPtrW(Next, GWL_STYLE, S);
    // Dialog navigation follows the order of siblings.
    if (Prev && GetParent(Prev) == GetParent(Next) && GetWindow(Prev, GW_HWNDNEXT) != Next)
      SetWindowPos(Next, Prev, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Prev = Next;
  }
}

}  // namespace

void TWin32WidgetSet::UpdatePeer(TWinControl* Control, TPeerChange What) {
  HWND H = Hwnd(Control);
  if (!H) return;
  switch (What) {
    case TPeerChange::Bounds: ApplyBounds(*FImpl, Control, H); break;
    case TPeerChange::Visible: ApplyVisible(Control, H); break;
    case TPeerChange::Enabled: EnableWindow(H, Control->Enabled()); break;
    case TPeerChange::Text: ApplyText(Control, H); break;
    case TPeerChange::Font: ApplyFont(Control, H); break;
    case TPeerChange::Color: ApplyColor(Control, H); break;
    case TPeerChange::State: ApplyCheckState(Control, H); break;
    case TPeerChange::Parent: ApplyParent(*FImpl, Control, H); break;
    case TPeerChange::Menu: ApplyMenu(*FImpl, Control, H); break;
    case TPeerChange::Items: ApplyItems(Control, H); break;
    case TPeerChange::ItemIndex: ApplyItemIndex(Control, H); break;
    case TPeerChange::Style: ApplyStyle(*FImpl, Control, H); break;
    case TPeerChange::TabOrder: ApplyTabOrder(Control); break;
  }
}

void TWin32WidgetSet::SetFocus(TWinControl* Control) {
  if (HWND H = Hwnd(Control)) ::SetFocus(H);
}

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

void TWin32WidgetSet::DrawText(TBitmap& Target, const TRect& Clip, int X, int Y, const std::string& Text,
                               const TFont& Font) {
  const TRect Area = Intersection(Clip, TRect{0, 0, Target.Width(), Target.Height()});
  if (Area.Empty() || Text.empty()) return;
  // GDI draws on a section of the clip's size holding a copy of our pixels, which go back
  // afterwards with their fourth byte restored.
  BITMAPINFO I = InfoFor(Area.Width(), Area.Height());
  void* Bits = nullptr;
  HDC Dc = CreateCompatibleDC(nullptr);
  HBITMAP Section = CreateDIBSection(Dc, &I, DIB_RGB_COLORS, &Bits, nullptr, 0);
  if (!Section) {
    DeleteDC(Dc);
    return;
  }
  auto* Px = static_cast<TPixel*>(Bits);
  for (int Row = 0; Row < Area.Height(); ++Row)
    std::memcpy(Px + static_cast<size_t>(Row) * Area.Width(), Target.ScanLine(Area.Top + Row) + Area.Left,
                static_cast<size_t>(Area.Width()) * sizeof(TPixel));
  HGDIOBJ OldBmp = SelectObject(Dc, Section);
  // Windows are painted at one pixel to the unit (the program leaves scaling to the system);
  // a denser bitmap still gets its text at its own resolution.
  TFont Scaled = Font;
  if (Target.Scale() != 1.0) Scaled.Height = static_cast<int>(std::lround(Font.Height * Target.Scale()));
  HGDIOBJ OldFont = SelectObject(Dc, FontOf(Scaled));
  SetBkMode(Dc, TRANSPARENT);
  SetTextColor(Dc, static_cast<COLORREF>(ColorToRGB(Font.Color)));
  std::wstring Wide = W(Text);
  TextOutW(Dc, X - Area.Left, Y - Area.Top, Wide.c_str(), static_cast<int>(Wide.size()));
  GdiFlush();
  for (int Row = 0; Row < Area.Height(); ++Row) {
    TPixel* Out = Target.ScanLine(Area.Top + Row) + Area.Left;
    const TPixel* In = Px + static_cast<size_t>(Row) * Area.Width();
    for (int Col = 0; Col < Area.Width(); ++Col) Out[Col] = In[Col] | 0xFF000000u;
  }
  SelectObject(Dc, OldFont);
  SelectObject(Dc, OldBmp);
  DeleteObject(Section);
  DeleteDC(Dc);
}

TSize TWin32WidgetSet::TextExtent(const std::string& Text, const TFont& Font) {
  HDC Dc = CreateCompatibleDC(nullptr);
  HGDIOBJ Old = SelectObject(Dc, FontOf(Font));
  std::wstring Wide = W(Text);
  SIZE S{};
  GetTextExtentPoint32W(Dc, Wide.c_str(), static_cast<int>(Wide.size()), &S);
  TEXTMETRICW M{};
  GetTextMetricsW(Dc, &M);
  SelectObject(Dc, Old);
  DeleteDC(Dc);
  return TSize{S.cx, M.tmHeight};
}

bool TWin32WidgetSet::DecodeImage(const uint8_t* Data, size_t Size, TBitmap& Into) {
  if (Size == 0 || Size > 0x7FFFFFFF) return false;
  TK_MARK("decode");
  static const auto Create =
      LibraryEntry<HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>(L"ole32.dll", "CoCreateInstance");
  static const auto Convert =
      LibraryEntry<HRESULT(WINAPI*)(REFWICPixelFormatGUID, IWICBitmapSource*, IWICBitmapSource**)>(
          L"windowscodecs.dll", "WICConvertBitmapSource");
  if (!Create || !Convert || !ComReady()) return false;
  if (!FImpl->Imaging && FAILED(Create(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                       reinterpret_cast<void**>(&FImpl->Imaging))))
    return false;
  IWICStream* Stream = nullptr;
  IWICBitmapDecoder* Decoder = nullptr;
  IWICBitmapFrameDecode* Frame = nullptr;
  IWICBitmapSource* Converted = nullptr;
  bool Ok = false;
  UINT Width = 0, Height = 0;
  if (SUCCEEDED(FImpl->Imaging->CreateStream(&Stream)) &&
      SUCCEEDED(Stream->InitializeFromMemory(const_cast<BYTE*>(Data), static_cast<DWORD>(Size))) &&
      SUCCEEDED(FImpl->Imaging->CreateDecoderFromStream(Stream, nullptr, WICDecodeMetadataCacheOnDemand, &Decoder)) &&
      SUCCEEDED(Decoder->GetFrame(0, &Frame)) &&
      SUCCEEDED(Convert(GUID_WICPixelFormat32bppBGR, Frame, &Converted)) &&
      SUCCEEDED(Converted->GetSize(&Width, &Height)) && Width > 0 && Height > 0 &&
      Width <= static_cast<UINT>(MaxCoordinate) && Height <= static_cast<UINT>(MaxCoordinate)) {
    // Both at most 32767, so the row and image byte counts fit the UINTs WIC takes.
    Into.SetSize(static_cast<int>(Width), static_cast<int>(Height));
    Ok = SUCCEEDED(Converted->CopyPixels(nullptr, Width * 4, Width * Height * 4, reinterpret_cast<BYTE*>(Into.Bits())));
    if (Ok)
      for (size_t I = 0; I < static_cast<size_t>(Width) * Height; ++I) Into.Bits()[I] |= 0xFF000000u;
  }
  if (Converted) Converted->Release();
  if (Frame) Frame->Release();
  if (Decoder) Decoder->Release();
  if (Stream) Stream->Release();
  TK_MARK("decoded");
  return Ok;
}

TSize TWin32WidgetSet::EstimateNonClient(TFormBorderStyle Style, bool HasMenu) {
  DWORD Ex = 0;
  DWORD S = StyleBits(Style, false, Ex);
  RECT R{0, 0, 0, 0};
  AdjustWindowRectEx(&R, S, HasMenu, Ex);
  return TSize{R.right - R.left, R.bottom - R.top};
}

TPoint TWin32WidgetSet::FormClientOrigin(const TCustomForm& Form) {
  POINT P{0, 0};
  if (HWND H = Hwnd(&Form)) ClientToScreen(H, &P);
  return TPoint{P.x, P.y};
}

TPoint TWin32WidgetSet::CursorPos() const {
  POINT P{};
  GetCursorPos(&P);
  return TPoint{P.x, P.y};
}

TSize TWin32WidgetSet::ScreenSize() const { return TSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

int TWin32WidgetSet::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  if (FBoxHook)
    if (auto Answer = FBoxHook(Text, Caption, Flags)) return *Answer;
  HWND Owner = GetActiveWindow();
  return MessageBoxW(Owner, W(Text).c_str(), W(Caption).c_str(), Flags);
}

}  // namespace tk
