// Each control's native window: made as a table of kinds says, ended, and brought up to date one
// kind of change at a time (UpdatePeer).
#include "Win32Private.h"

#include <vector>
#include "../Button.h"
#include "../CheckBox.h"
#include "../ComboBox.h"
#include "../Exceptions.h"
#include "../GroupBox.h"
#include "../Memo.h"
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

}  // namespace win32

namespace {

// The native window each kind of control is made as: its class, extended and own styles, the
// library it needs first, and what its window holds beyond the control's height. A control is
// made with its place, text, visibility and whether it is enabled, rather than made and then
// told each: under Wine every call is a round trip to its server.
struct TNativeKind {
  TPeerKind Kind;
  const wchar_t* Class;
  DWORD Ex, Style;
  bool Captioned;  // made with the control's caption
  bool Bare;       // neither clips its siblings nor is a tab stop of its own
  void (*Needed)();
  int ExtraHeight;
};

const TNativeKind NativeKinds[] = {
    {TPeerKind::GroupBox, L"BUTTON", WS_EX_CONTROLPARENT, BS_GROUPBOX | WS_CLIPCHILDREN, true, false, nullptr, 0},
    {TPeerKind::Button, L"BUTTON", 0, BS_PUSHBUTTON, true, false, nullptr, 0},
    // Not an automatic box: the core owns the state and sets it back.
    {TPeerKind::CheckBox, L"BUTTON", 0, BS_3STATE, true, false, nullptr, 0},
    // The window's height includes the dropped-down list.
    {TPeerKind::ComboBox, L"COMBOBOX", 0, CBS_DROPDOWNLIST | WS_VSCROLL, false, false, nullptr, 200},
    {TPeerKind::StatusBar, STATUSCLASSNAMEW, 0, CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, false, true,
     BarClassesNeeded, 0},
    {TPeerKind::Memo, L"EDIT", WS_EX_CLIENTEDGE, ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, false, false, nullptr, 0},
    {TPeerKind::RichEdit, MSFTEDIT_CLASS, WS_EX_CLIENTEDGE, ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, false, false,
     RichTextNeeded, 0},
};

// Anything else is a panel of ours, painted by the core.
const TNativeKind PanelKind{TPeerKind::Panel, PanelClass, WS_EX_CONTROLPARENT, WS_CLIPCHILDREN, false, false, nullptr, 0};

const TNativeKind& NativeKindOf(TPeerKind Kind) {
  for (const TNativeKind& K : NativeKinds)
    if (K.Kind == Kind) return K;
  return PanelKind;
}

// A form's window, made with its menu bar and the outer size that gives its client size, at its
// place or at the one the system chooses. A window to be maximised is made so (the size given
// is then the one it is restored to): shown, it is not made again at the screen's size, its
// controls placed twice.
HWND MakeFormWindow(TWin32WidgetSet::TImpl& Impl, TCustomForm* F, const std::wstring& Text) {
  TK_MARK("make", Text.c_str());
  DWORD Ex = 0;
  DWORD Style = FormStyleBits(*F, Ex) | (F->Enabled() ? 0 : WS_DISABLED) | (F->WindowState() == wsMaximized ? WS_MAXIMIZE : 0);
  HMENU Bar = BuildMenuBar(Impl, F);
  RECT R{0, 0, F->ClientWidth(), F->ClientHeight()};
  AdjustWindowRectEx(&R, Style, Bar != nullptr, Ex);
  const bool SystemPlace = F->UsesSystemPosition();
  HWND H = CreateWindowExW(Ex | WS_EX_CONTROLPARENT, FormClass, Text.c_str(), Style, SystemPlace ? CW_USEDEFAULT : F->Left(),
                           SystemPlace ? CW_USEDEFAULT : F->Top(), R.right - R.left, R.bottom - R.top, nullptr, Bar,
                           GetModuleHandleW(nullptr), nullptr);
  if (!H && Bar) DestroyMenu(Bar);
  return H;
}

HWND MakeControlWindow(TWinControl* Control, const std::wstring& Text) {
  const TNativeKind& K = NativeKindOf(Control->PeerKind());
  if (K.Needed) K.Needed();
  const DWORD State = (Control->Visible() ? WS_VISIBLE : 0) | (Control->Enabled() ? 0 : WS_DISABLED);
  const DWORD Child = WS_CHILD | State | (K.Bare ? 0 : WS_CLIPSIBLINGS | (Control->TabStop() ? WS_TABSTOP : 0));
  HWND Parent = Control->Parent() ? Hwnd(Control->Parent()) : nullptr;
  HWND H = CreateWindowExW(K.Ex, K.Class, K.Captioned ? Text.c_str() : L"", Child | K.Style, Control->Left(), Control->Top(),
                           Control->Width(), Control->Height() + K.ExtraHeight, Parent, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
  if (H && Control->PeerKind() == TPeerKind::GroupBox) {
    SetPropW(H, SystemProcProperty, reinterpret_cast<HANDLE>(GetWindowLongPtrW(H, GWLP_WNDPROC)));
    SetWindowLongPtrW(H, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TWin32WidgetSet::TImpl::GroupProc));
  }
  return H;
}

}  // namespace

void TWin32WidgetSet::CreatePeer(TWinControl* Control) {
  const std::wstring Text = W(Control->Caption());
  HWND H = Control->PeerKind() == TPeerKind::Form ? MakeFormWindow(*FImpl, static_cast<TCustomForm*>(Control), Text)
                                                   : MakeControlWindow(Control, Text);
  if (!H) throw EOutOfResources(SystemError("Error creating window", GetLastError()));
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

// ---- bringing a peer up to date, one kind of change at a time ------------------------

namespace {

using TImpl = TWin32WidgetSet::TImpl;

// A form the core gives an owner is owned by its window, as on the other back end: it stays
// above it and is hidden and shown again when it is minimised and restored, instead of being
// left on an empty desktop.
void AttachToMainWindow(TCustomForm* F, HWND H) {
  TCustomForm* Main = F->OwnerForm();
  if (!Main) return;
  const HWND Owner = Hwnd(Main);
  if (Owner && Owner != H && GetWindow(H, GW_OWNER) != Owner) SetWindowLongPtrW(H, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(Owner));
}

void ApplyVisible(TImpl& Impl, TWinControl* Control, HWND H) {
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
  // The window and all its controls are painted now, at once, rather than one control per turn
  // of the loop, each turn a wait on the system (under Wine, on its server). Not from inside
  // another window's paint: the core paints one window at a time.
  if (!Impl.Painting) UpdateWindow(H);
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
    if (Visible) ApplyVisible(Impl, F, H);
    return;
  }
  SetWindowLongPtrW(H, GWL_STYLE, static_cast<LONG_PTR>(Style | (Visible ? WS_VISIBLE : 0)));
  SetWindowLongPtrW(H, GWL_EXSTYLE, static_cast<LONG_PTR>(Ex | WS_EX_CONTROLPARENT));
  SetWindowPos(H, F->FormStyle() == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // A new frame changes the outer size for the same client; a shown window takes its new
  // state at once.
  ApplyBounds(Impl, F, H);
  if (Visible) ApplyVisible(Impl, F, H);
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
    case TPeerChange::Visible: ApplyVisible(*FImpl, Control, H); break;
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

}  // namespace tk
