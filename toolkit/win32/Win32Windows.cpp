// The windows of ours and what they receive: the window procedures of forms and panels, of group
// boxes and of the message window; painting, the native children's notifications and colours,
// the pointer's tracking.
#include "Win32Private.h"

#include "../Menus.h"
#include "../Bitmap.h"

namespace tk {

using namespace win32;

namespace win32 {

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

}  // namespace win32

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

HBRUSH TWin32WidgetSet::TImpl::BrushOf(TColor C) {
  C = ColorToRGB(C);
  auto It = Brushes.find(C);
  if (It != Brushes.end()) return It->second;
  HBRUSH B = CreateSolidBrush(static_cast<COLORREF>(C));
  Brushes.emplace(C, B);
  return B;
}

void TWin32WidgetSet::TImpl::Track() {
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

bool TWin32WidgetSet::TImpl::ListensForLeave(const TControl* Target) {
  for (const TControl* C = Target; C; C = C->Parent())
    if (C->ControlStyle().Contains(csPointerLeave)) return true;
  return false;
}

// The window whose leave is asked for (WM_MOUSELEAVE), or none. The system may learn of the
// pointer leaving for another program's window only by looking at it again and again (Wine
// does, ten times a second): it is asked only while something listens.
void TWin32WidgetSet::TImpl::TrackLeave(HWND Window) {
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

void TWin32WidgetSet::TImpl::Paint(HWND H, TWinControl* Control) {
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
bool TWin32WidgetSet::TImpl::Command(WPARAM Wp, LPARAM Lp) {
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
  auto Notified = NativeKindOf(C->PeerKind()).Notified;
  return Notified && Notified(C, From, HIWORD(Wp));
}

// Native children drawn on a window of ours take its colour and font colour.
LRESULT TWin32WidgetSet::TImpl::ChildColors(HWND Parent, HDC Dc, HWND Child) {
  TWinControl* C = CoreOf(Child);
  TWinControl* P = CoreOf(Parent);
  // A text box has a colour of its own; boxes and titles show their parent's.
  TWinControl* Back = (C && NativeKindOf(C->PeerKind()).OwnColor) || !P ? C : P;
  if (!Back) return 0;
  const TFont& Font = C ? C->Font() : Back->Font();
  SetTextColor(Dc, static_cast<COLORREF>(ColorToRGB(Font.Color)));
  SetBkColor(Dc, static_cast<COLORREF>(ColorToRGB(Back->Color())));
  return reinterpret_cast<LRESULT>(BrushOf(Back->Color()));
}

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

// The system keeps a window at least its minimum (DefWindowProc). Under Wine, which gives a
// window that can be resized no minimum in its X size hints, a window manager may shrink the X
// window itself: the size kept is then no change to Wine, and the X window stays as small as
// the manager made it, its controls cut off. Once this change is done, the size asked for anew
// makes Wine size the X window again.
void KeepMinimumShown(TWin32WidgetSet::TImpl& S, TCustomForm* F, HWND H, const WINDOWPOS& Pos) {
  const TSizeConstraints& Limits = F->Constraints();
  if (!(Pos.flags & SWP_NOSIZE) && !IsIconic(H) &&
      ((Limits.MinWidth > 0 && Pos.cx < Limits.MinWidth) || (Limits.MinHeight > 0 && Pos.cy < Limits.MinHeight)))
    S.Owner->Post([H] { ResizeAgain(H); });
}

// A form's own messages, told to the core: its size, place, least size, activation and close.
// True when handled (the result is 0).
bool FormMessage(TWin32WidgetSet::TImpl& S, TCustomForm* F, HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  switch (Msg) {
    case WM_SIZE:
      if (Wp != SIZE_MINIMIZED) ReportSize(F, H);
      return true;
    case WM_MOVE:
      ReportPlace(F, H);
      return true;
    case WM_WINDOWPOSCHANGING:
      KeepMinimumShown(S, F, H, *reinterpret_cast<const WINDOWPOS*>(Lp));
      return false;
    case WM_GETMINMAXINFO: {
      auto* Info = reinterpret_cast<MINMAXINFO*>(Lp);
      if (F->Constraints().MinWidth > 0) Info->ptMinTrackSize.x = F->Constraints().MinWidth;
      if (F->Constraints().MinHeight > 0) Info->ptMinTrackSize.y = F->Constraints().MinHeight;
      return true;
    }
    case WM_ACTIVATE: {
      const bool Active = LOWORD(Wp) != WA_INACTIVE;
      Guarded([F, Active] { F->PeerActivated(Active); });
      return true;
    }
    case WM_CLOSE:
      Guarded([F] { F->PeerCloseRequested(); });
      return true;
    default:
      return false;
  }
}

// A button or a move of the pointer, told to the core; the window holds the pointer while the
// left button is down.
void PointerMessage(TWinControl* C, HWND H, UINT Msg, LPARAM Lp) {
  const int X = static_cast<short>(LOWORD(Lp)), Y = static_cast<short>(HIWORD(Lp));
  const uint32_t M = Msg == WM_LBUTTONDBLCLK ? WM_LBUTTONDOWN : Msg;
  if (Msg == WM_LBUTTONDOWN) SetCapture(H);
  if (Msg == WM_LBUTTONUP) ReleaseCapture();
  Guarded([C, M, X, Y] { C->PeerMouse(M, X, Y); });
}

}  // namespace

LRESULT CALLBACK TWin32WidgetSet::TImpl::Proc(HWND H, UINT Msg, WPARAM Wp, LPARAM Lp) {
  TImpl* S = Self;
  TWinControl* C = CoreOf(H);
  if (!S || !C) return DefWindowProcW(H, Msg, Wp, Lp);
  if (C->PeerKind() == TPeerKind::Form && FormMessage(*S, static_cast<TCustomForm*>(C), H, Msg, Wp, Lp)) return 0;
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
    case WM_RBUTTONUP:
      PointerMessage(C, H, Msg, Lp);
      return 0;
    case WM_SIZE:
    case WM_MOVE:
      return 0;  // a control's: the core placed it
    case WmRebuildMenu:
      if (S->Owner && S->MenusDue.count(H)) S->Owner->UpdatePeer(C, TPeerChange::Menu);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(H, Msg, Wp, Lp);
}

}  // namespace tk
