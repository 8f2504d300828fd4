// Each control's native window: how each kind shows each change, the table of kinds
// (NativeKinds), and the windows made, ended and brought up to date one kind of change at a time
// (UpdatePeer).
#include "Win32Private.h"

#include <vector>
#include "../Button.h"
#include "../CheckBox.h"
#include "../ComboBox.h"
#include "../Exceptions.h"
#include "../GroupBox.h"
#include "../Memo.h"
#include "../PeerKinds.h"
#include "../RichEdit.h"
#include "../StatusBar.h"

namespace tk {

using namespace win32;

namespace win32 {

void BarClassesNeeded() {
  static const bool Done = [] {
    auto Init = LibraryEntry<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(L"comctl32.dll", "InitCommonControlsEx");
    INITCOMMONCONTROLSEX Cc{sizeof Cc, ICC_BAR_CLASSES};
    return Init && Init(&Cc);
  }();
  (void)Done;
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

// ---- bringing a peer up to date, one kind of change at a time ------------------------

void ApplyFormBounds(TWinControl* Control, HWND H) {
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
}

}  // namespace win32

namespace {

using TImpl = TWin32WidgetSet::TImpl;

void ApplyBounds(TWinControl* Control, HWND H) {
  const int Ht = Control->Height() + NativeKindOf(Control->PeerKind()).ExtraHeight;
  SetWindowPos(H, nullptr, Control->Left(), Control->Top(), Control->Width(), Ht, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A form the core gives an owner is owned by its window, as on the other back end: it stays
// above it and is hidden and shown again when it is minimised and restored, instead of being
// left on an empty desktop.
void AttachToMainWindow(TCustomForm* F, HWND H) {
  TCustomForm* Main = F->OwnerForm();
  if (!Main) return;
  const HWND Owner = Hwnd(Main);
  if (Owner && Owner != H && GetWindow(H, GW_OWNER) != Owner) SetWindowLongPtrW(H, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(Owner));
}

void ApplyFormVisible(TWinControl* Control, HWND H) {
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
  // The window and all its controls are painted now, at once, rather than one control per turn
  // of the loop, each turn a wait on the system (under Wine, on its server). Not from inside
  // another window's paint: the core paints one window at a time.
  if (!TImpl::Self->Painting) UpdateWindow(H);
  TK_MARK("shown");
}

void ApplyVisible(TWinControl* Control, HWND H) { ShowWindow(H, Control->Visible() ? SW_SHOWNA : SW_HIDE); }

void ApplyEnabled(TWinControl* Control, HWND H) { EnableWindow(H, Control->Enabled()); }

void ApplyText(TWinControl* Control, HWND H) { SetWindowTextW(H, W(Control->Caption()).c_str()); }

void ApplyFont(TWinControl* Control, HWND H) {
  SendMessageW(H, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(Control->Font())), TRUE);
}

// The colour is asked for as the window paints (WM_CTLCOLOR..., or the core's own painting).
void ApplyColor(TWinControl*, HWND H) { InvalidateRect(H, nullptr, TRUE); }

void ApplyRichEditColor(TWinControl* Control, HWND H) {
  SendMessageW(H, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ColorToRGB(Control->Color())));
  ApplyColor(Control, H);
}

void ApplyCheckState(TWinControl* Control, HWND H) {
  auto* Core = static_cast<TCheckBox*>(Control);
  SendMessageW(H, BM_SETCHECK,
               Core->State() == cbChecked ? BST_CHECKED : Core->State() == cbGrayed ? BST_INDETERMINATE : BST_UNCHECKED, 0);
}

void ApplyParent(TWinControl* Control, HWND H) {
  // A control moved to another window takes its native window (and its children) along.
  SetParent(H, Hwnd(Control->Parent()));
  ApplyBounds(Control, H);
  ShowWindow(H, Control->Visible() ? SW_SHOWNA : SW_HIDE);
}

void ApplyStatusPanels(TWinControl* Control, HWND H) {
  auto* Core = static_cast<TStatusBar*>(Control);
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

void ApplyRichDocument(TWinControl* Control, HWND H) {
  win32::ApplyRichDocument(static_cast<TRichEdit*>(Control)->Document(), H);
}

void ApplyMemoLines(TWinControl* Control, HWND H) {
  SetWindowTextW(H, W(JoinLines(static_cast<TMemo*>(Control)->Lines(), "\r\n")).c_str());
}

void ApplyComboItems(TWinControl* Control, HWND H) {
  auto* Core = static_cast<TComboBox*>(Control);
  SendMessageW(H, CB_RESETCONTENT, 0, 0);
  for (const auto& S : Core->Items().Items()) SendMessageW(H, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(S).c_str()));
  SendMessageW(H, CB_SETCURSEL, static_cast<WPARAM>(Core->ItemIndex()), 0);
}

void ApplyItemIndex(TWinControl* Control, HWND H) {
  SendMessageW(H, CB_SETCURSEL, static_cast<WPARAM>(static_cast<TComboBox*>(Control)->ItemIndex()), 0);
}

void ApplyFormStyle(TWinControl* Control, HWND H) {
  auto* F = static_cast<TCustomForm*>(Control);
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
    if (Visible) ApplyFormVisible(F, H);
    return;
  }
  SetWindowLongPtrW(H, GWL_STYLE, static_cast<LONG_PTR>(Style | (Visible ? WS_VISIBLE : 0)));
  SetWindowLongPtrW(H, GWL_EXSTYLE, static_cast<LONG_PTR>(Ex | WS_EX_CONTROLPARENT));
  SetWindowPos(H, F->FormStyle() == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // A new frame changes the outer size for the same client; a shown window takes its new
  // state at once.
  ApplyFormBounds(F, H);
  if (Visible) ApplyFormVisible(F, H);
}

void ApplyButtonStyle(TWinControl* Control, HWND H) {
  LONG_PTR S = GetWindowLongPtrW(H, GWL_STYLE) & ~static_cast<LONG_PTR>(BS_DEFPUSHBUTTON | BS_PUSHBUTTON);
  const bool Default = static_cast<TButton*>(Control)->Default();
  SendMessageW(H, BM_SETSTYLE, static_cast<WPARAM>(S | (Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON)), TRUE);
}

void ApplyMemoStyle(TWinControl* Control, HWND H) {
  SendMessageW(H, EM_SETREADONLY, static_cast<TMemo*>(Control)->ReadOnly(), 0);
}

void ApplyRichEditStyle(TWinControl* Control, HWND H) {
  SendMessageW(H, EM_SETREADONLY, static_cast<TRichEdit*>(Control)->ReadOnly(), 0);
}

void ApplyTabOrder(TWinControl* Control, HWND) {
  HWND Prev = nullptr;
  for (TWinControl* C : PeerTabChain(Control)) {
    HWND Next = Hwnd(C);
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

constexpr TPeerAppliers<HWND> Common{.Enabled = ApplyEnabled,
                                     .State = ApplyCheckState,
                                     .ItemIndex = ApplyItemIndex,
                                     .Menu = ApplyMenu,
                                     .Parent = ApplyParent,
                                     .TabOrder = ApplyTabOrder};

// ---- the kinds of native window ----------------------------------------------------

// A form's window, made with its menu bar and the outer size that gives its client size, at its
// place or at the one the system chooses. A window to be maximised is made so (the size given
// is then the one it is restored to): shown, it is not made again at the screen's size, its
// controls placed twice.
HWND MakeFormWindow(TWinControl* Control, HWND) {
  auto* F = static_cast<TCustomForm*>(Control);
  const std::wstring Text = W(F->Caption());
  TK_MARK("make", Text.c_str());
  DWORD Ex = 0;
  DWORD Style = FormStyleBits(*F, Ex) | (F->Enabled() ? 0 : WS_DISABLED) | (F->WindowState() == wsMaximized ? WS_MAXIMIZE : 0);
  HMENU Bar = BuildMenuBar(*TImpl::Self, F);
  RECT R{0, 0, F->ClientWidth(), F->ClientHeight()};
  AdjustWindowRectEx(&R, Style, Bar != nullptr, Ex);
  const bool SystemPlace = F->UsesSystemPosition();
  HWND H = CreateWindowExW(Ex | WS_EX_CONTROLPARENT, FormClass, Text.c_str(), Style, SystemPlace ? CW_USEDEFAULT : F->Left(),
                           SystemPlace ? CW_USEDEFAULT : F->Top(), R.right - R.left, R.bottom - R.top, nullptr, Bar,
                           GetModuleHandleW(nullptr), nullptr);
  if (!H && Bar) DestroyMenu(Bar);
  return H;
}

// A control's window, as its kind's record says.
HWND MakeControlWindow(TWinControl* Control, HWND Parent) {
  const TNativeKind& K = NativeKindOf(Control->PeerKind());
  if (K.Needed) K.Needed();
  const DWORD State = (Control->Visible() ? WS_VISIBLE : 0) | (Control->Enabled() ? 0 : WS_DISABLED);
  const DWORD Child = WS_CHILD | State | (K.Bare ? 0 : WS_CLIPSIBLINGS | (Control->TabStop() ? WS_TABSTOP : 0));
  const std::wstring Text = ShowsCaption(Control->PeerKind()) ? W(Control->Caption()) : std::wstring();
  return CreateWindowExW(K.Ex, K.Class, Text.c_str(), Child | K.Style, Control->Left(), Control->Top(), Control->Width(),
                         Control->Height() + K.ExtraHeight, Parent, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The core learns the frame and the place the system gave the new window.
void FormMade(TWinControl* Control, HWND H) {
  auto* F = static_cast<TCustomForm*>(Control);
  ReportSize(F, H);
  ReportPlace(F, H);
}

void FormEnding(TWinControl*, HWND H) {
  HMENU M = GetMenu(H);
  SetMenu(H, nullptr);
  if (M) DestroyMenu(M);
}

// A group box's window procedure is GroupProc, which passes on to the system's.
void GroupBoxMade(TWinControl*, HWND H) {
  SetPropW(H, SystemProcProperty, reinterpret_cast<HANDLE>(GetWindowLongPtrW(H, GWLP_WNDPROC)));
  SetWindowLongPtrW(H, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWin32WidgetSet::TImpl::GroupProc));
}

void GroupBoxEnding(TWinControl*, HWND H) {
  if (HANDLE System = RemovePropW(H, SystemProcProperty)) SetWindowLongPtrW(H, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(System));
}

bool ButtonNotified(TWinControl* Control, HWND, WORD Code) {
  if (Code == BN_CLICKED) Guarded([Control] { static_cast<TButton*>(Control)->PeerClicked(); });
  return true;
}

bool CheckBoxNotified(TWinControl* Control, HWND, WORD Code) {
  if (Code == BN_CLICKED) Guarded([Control] { static_cast<TCheckBox*>(Control)->PeerClicked(); });
  return true;
}

bool ComboBoxNotified(TWinControl* Control, HWND H, WORD Code) {
  if (Code == CBN_SELCHANGE) {
    int I = static_cast<int>(SendMessageW(H, CB_GETCURSEL, 0, 0));
    Guarded([Control, I] { static_cast<TComboBox*>(Control)->PeerSelected(I); });
  }
  return true;
}

// The native window each kind of control is made as: its class, extended and own styles, the
// library it needs first, and what its window holds beyond the control's height. A control is
// made with its place, text, visibility and whether it is enabled, rather than made and then
// told each: under Wine every call is a round trip to its server. A new window is painted
// whole anyway: a colour needs no repaint, only the rich text box's background is set. A form's
// window is made hidden with its menu bar; the core shows it once its controls have their peers
// (made on a shown window, each control would be drawn and placed on the screen one by one).
constexpr TPeerChanges MadeWithAll{TPeerChange::Menu, TPeerChange::Bounds, TPeerChange::Text, TPeerChange::Enabled,
                                   TPeerChange::Visible, TPeerChange::Color};
constexpr TPeerChanges MadeWithAllButColor{TPeerChange::Menu, TPeerChange::Bounds, TPeerChange::Text, TPeerChange::Enabled,
                                           TPeerChange::Visible};

constexpr TNativeKind NativeKinds[] = {
    {.Peer = {.Kind = TPeerKind::Form, .Create = MakeFormWindow, .Bounds = ApplyFormBounds, .Visible = ApplyFormVisible,
              .Text = ApplyText, .Color = ApplyColor, .Style = ApplyFormStyle, .MadeWith = MadeWithAll},
     .Made = FormMade, .Ending = FormEnding},
    // Anything else is a panel of ours, painted by the core.
    {.Peer = {.Kind = TPeerKind::Panel, .Create = MakeControlWindow, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Color = ApplyColor, .MadeWith = MadeWithAll},
     .Class = PanelClass, .Ex = WS_EX_CONTROLPARENT, .Style = WS_CLIPCHILDREN},
    {.Peer = {.Kind = TPeerKind::GroupBox, .Create = MakeControlWindow, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Text = ApplyText, .Font = ApplyFont, .Color = ApplyColor, .MadeWith = MadeWithAll},
     .Class = L"BUTTON", .Ex = WS_EX_CONTROLPARENT, .Style = BS_GROUPBOX | WS_CLIPCHILDREN, .Made = GroupBoxMade,
     .Ending = GroupBoxEnding},
    {.Peer = {.Kind = TPeerKind::Button, .Create = MakeControlWindow, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Text = ApplyText, .Font = ApplyFont, .Color = ApplyColor, .Style = ApplyButtonStyle,
              .MadeWith = MadeWithAll},
     .Class = L"BUTTON", .Style = BS_PUSHBUTTON, .Notified = ButtonNotified},
    // Not an automatic box: the core owns the state and sets it back.
    {.Peer = {.Kind = TPeerKind::CheckBox, .Create = MakeControlWindow, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Text = ApplyText, .Font = ApplyFont, .Color = ApplyColor, .Style = ApplyCheckState,
              .MadeWith = MadeWithAll},
     .Class = L"BUTTON", .Style = BS_3STATE, .Notified = CheckBoxNotified},
    // The window's height includes the dropped-down list.
    {.Peer = {.Kind = TPeerKind::ComboBox, .Create = MakeControlWindow, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyColor, .Items = ApplyComboItems, .MadeWith = MadeWithAll},
     .Class = L"COMBOBOX", .Style = CBS_DROPDOWNLIST | WS_VSCROLL, .ExtraHeight = 200, .Notified = ComboBoxNotified},
    {.Peer = {.Kind = TPeerKind::Memo, .Create = MakeControlWindow, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyColor, .Items = ApplyMemoLines, .Style = ApplyMemoStyle,
              .MadeWith = MadeWithAll},
     .Class = L"EDIT", .Ex = WS_EX_CLIENTEDGE, .Style = ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, .OwnColor = true},
    {.Peer = {.Kind = TPeerKind::RichEdit, .Create = MakeControlWindow, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyRichEditColor, .Items = ApplyRichDocument, .Style = ApplyRichEditStyle,
              .MadeWith = MadeWithAllButColor},
     .Class = MSFTEDIT_CLASS, .Ex = WS_EX_CLIENTEDGE, .Style = ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL,
     .Needed = RichTextNeeded},
    {.Peer = {.Kind = TPeerKind::StatusBar, .Create = MakeControlWindow, .Bounds = ApplyBounds, .Visible = ApplyVisible,
              .Font = ApplyFont, .Color = ApplyColor, .Items = ApplyStatusPanels, .MadeWith = MadeWithAll},
     .Class = STATUSCLASSNAMEW, .Style = CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, .Bare = true,
     .Needed = BarClassesNeeded},
};
static_assert(InKindOrder(NativeKinds));

}  // namespace

namespace win32 {
const TNativeKind& NativeKindOf(TPeerKind Kind) { return NativeKinds[static_cast<size_t>(Kind)]; }
}  // namespace win32

void TWin32WidgetSet::CreatePeer(TWinControl* Control) {
  const TNativeKind& Kind = NativeKindOf(Control->PeerKind());
  HWND H = Kind.Peer.Create(Control, Control->Parent() ? Hwnd(Control->Parent()) : nullptr);
  if (!H) throw EOutOfResources(SystemError("Error creating window", GetLastError()));
  TK_MARK("made", W(Control->Name()).c_str());
  SetWindowLongPtrW(H, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Control));
  Control->SetHandle(H);
  if (Kind.Made) Kind.Made(Control, H);
  BringUpToDate(*this, Control, Kind.Peer.MadeWith);
}

void TWin32WidgetSet::DestroyPeer(TWinControl* Control) {
  HWND H = Hwnd(Control);
  Control->SetHandle(nullptr);
  if (!H) return;
  SetWindowLongPtrW(H, GWLP_USERDATA, 0);
  const TNativeKind& Kind = NativeKindOf(Control->PeerKind());
  if (Kind.Ending) Kind.Ending(Control, H);
  DestroyWindow(H);
  if (FImpl->Tracked == H) FImpl->Tracked = nullptr;
}

void TWin32WidgetSet::UpdatePeer(TWinControl* Control, TPeerChange What) {
  if (HWND H = Hwnd(Control)) ApplyPeerChange(NativeKindOf(Control->PeerKind()).Peer, Common, Control, H, What);
}

void TWin32WidgetSet::SetFocus(TWinControl* Control) {
  if (HWND H = Hwnd(Control)) ::SetFocus(H);
}

}  // namespace tk
