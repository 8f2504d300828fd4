/*
 * Stands in for a desktop with plain members: peers are small heap records, FStacking is the
 * window order with the topmost window last, and FCursor is the pointer. Nothing happens by
 * itself: timers fire only inside Advance, posted calls run only in ProcessMessages, and pointer
 * moves and clicks come from the caller. Showing, hiding and focusing windows lead to
 * ActivateForm, which pairs the notices to the old and new active window. DestroyPeer removes a
 * control from the members that hold it by address.
 */
#include "HeadlessWidgetSet.h"

#include <algorithm>
#include <cmath>

#include "../Application.h"
#include "../CustomForm.h"
#include "../MessageBoxes.h"
#include "../WinControl.h"

namespace tk {

namespace {
// Each peer only has to be a distinct non-null handle.
struct THeadlessPeer {
  TWinControl* Control;
};
}  // namespace

THeadlessWidgetSet::THeadlessWidgetSet() { SetWidgetSet(this); }

THeadlessWidgetSet::~THeadlessWidgetSet() {
  // Another back end may have been installed since; that one must stay in place.
  if (HasWidgetSet() && &WidgetSet() == this) SetWidgetSet(nullptr);
}

void THeadlessWidgetSet::CreatePeer(TWinControl* Control) {
  Control->SetHandle(new THeadlessPeer{Control});
}

void THeadlessWidgetSet::DestroyPeer(TWinControl* Control) {
  delete static_cast<THeadlessPeer*>(Control->Handle());
  FBuffers.erase(Control);
  // Called while the control is destroyed, when it is no longer a form by its type: the
  // window is found by its address.
  std::erase_if(FStacking, [Control](TCustomForm* F) { return static_cast<TWinControl*>(F) == Control; });
  if (FActive && static_cast<TWinControl*>(FActive) == Control) FActive = nullptr;
  std::erase(FInvalidated, Control);
  Control->SetHandle(nullptr);
  if (FFocused == Control) FFocused = nullptr;
}

void THeadlessWidgetSet::UpdatePeer(TWinControl* Control, TPeerChange What) {
  if (What != TPeerChange::Visible || Control->PeerKind() != TPeerKind::Form) return;
  auto* F = static_cast<TCustomForm*>(Control);
  // Erasing first keeps a form in the list at most once, so showing it again moves it to the top.
  std::erase(FStacking, F);
  if (F->Visible()) {
    FStacking.push_back(F);
    ActivateForm(F);
  } else if (FActive == F) {
    // Cleared before ActivateForm runs below, which would otherwise take F for the previous window
    // and tell it a second time that it is inactive.
    FActive = nullptr;
    F->PeerActivated(false);
    for (auto It = FStacking.rbegin(); It != FStacking.rend(); ++It)
      if (*It != F) {
        ActivateForm(*It);
        break;
      }
  }
}

void THeadlessWidgetSet::SetFocus(TWinControl* Control) {
  FFocused = Control;
  if (TCustomForm* F = GetParentForm(Control); F && F->Visible()) ActivateForm(F);
}

void THeadlessWidgetSet::ActivateForm(TCustomForm* Form) {
  if (FActive == Form) return;
  TCustomForm* Previous = FActive;
  FActive = Form;
  if (Previous) Previous->PeerActivated(false);
  // FActive is already set when the previous window is told, so its handler may activate yet
  // another window; Form then gets no notice, as it is no longer the active one.
  if (Form && FActive == Form) Form->PeerActivated(true);
}

TSize THeadlessWidgetSet::EstimateNonClient(TFormBorderStyle Style, bool HasMenu) {
  TSize Frame;
  switch (Style) {
    case bsNone: break;
    case bsToolWindow: Frame = TSize{6, 25}; break;
    case bsSizeToolWin: Frame = TSize{16, 33}; break;
    case bsSingle:
    case bsDialog: Frame = TSize{6, 29}; break;
    case bsSizeable: Frame = TSize{16, 39}; break;
  }
  if (HasMenu) Frame.cy += 20;
  return Frame;
}

TPoint THeadlessWidgetSet::FormClientOrigin(const TCustomForm& Form) {
  const TSize N = Form.NonClientSize();
  const int Side = N.cx / 2;
  // The bottom border is taken to be as thick as a side, and the rest of the height lies above the
  // client area. A 16 x 39 frame gives Side 8 and a client origin 8 right of and 31 below the
  // form's corner.
  return TPoint{Form.Left() + Side, Form.Top() + N.cy - Side};
}

void THeadlessWidgetSet::MovePointer(TPoint P) {
  FCursor = P;
  TControl* Target = nullptr;
  // From the topmost window down, so a covered window is not considered where another one lies
  // over it.
  for (auto It = FStacking.rbegin(); It != FStacking.rend() && !Target; ++It) {
    TCustomForm* F = *It;
    if (!F->Visible() || !F->BoundsRect().Contains(P)) continue;
    TPoint O = F->ClientOrigin();
    TPoint C{P.X - O.X, P.Y - O.Y};
    bool InClient = C.X >= 0 && C.Y >= 0 && C.X < F->ClientWidth() && C.Y < F->ClientHeight();
    // Over the frame or title the form itself is the target.
    Target = InClient ? F->ControlAtPosDeep(C) : F;
  }
  if (Application) Application->PointerAt(Target);
}

TPoint THeadlessWidgetSet::ScreenPointOf(TControl* Control, TPoint Offset) const {
  // A negative X alone selects the centre; Y is not looked at then.
  if (Offset.X < 0) Offset = TPoint{Control->Width() / 2, Control->Height() / 2};
  if (Control->IsWindowed()) return Control->ClientToScreen(Offset);
  // A windowless control has its position in its parent's client area, so it needs a parent here.
  return Control->Parent()->ClientToScreen(TPoint{Control->Left() + Offset.X, Control->Top() + Offset.Y});
}

void THeadlessWidgetSet::PointAt(TControl* Control, TPoint Offset) { MovePointer(ScreenPointOf(Control, Offset)); }

void THeadlessWidgetSet::ClickAt(TControl* Control, TPoint Offset) {
  // Resolved here as well as in ScreenPointOf, because the mouse messages below need the actual
  // point, in Window's client coordinates.
  if (Offset.X < 0) Offset = TPoint{Control->Width() / 2, Control->Height() / 2};
  PointAt(Control, Offset);
  TWinControl* Window = Control->IsWindowed() ? static_cast<TWinControl*>(Control) : Control->Parent();
  TPoint At = Control->IsWindowed() ? Offset : TPoint{Control->Left() + Offset.X, Control->Top() + Offset.Y};
  if (Application) {
    Application->Guard([&] { Window->PeerMouse(WM_LBUTTONDOWN, At.X, At.Y); });
    Application->Guard([&] { Window->PeerMouse(WM_LBUTTONUP, At.X, At.Y); });
  }
}

uintptr_t THeadlessWidgetSet::SetTimer(unsigned Interval, std::function<void()> OnTick) {
  // Ids start at 1, which leaves 0 to mean that no timer was made.
  if (FRefuseTimers) return 0;
  uintptr_t Id = FNextTimer++;
  FTimers[Id] = TVirtualTimer{Interval, FNow + Interval, std::move(OnTick)};
  return Id;
}

// A timer killed by its own handler goes when the handler returns, not under its feet.
void THeadlessWidgetSet::KillTimer(uintptr_t Id) {
  if (Id != 0 && Id == FFiring) {
    FFiringKilled = true;
    return;
  }
  FTimers.erase(Id);
}

// Runs the timers due up to the target, searching afresh after each handler, since it may have
// added or removed timers. From time 0, a 100 ms timer and Advance(250) give ticks at 100 and 200,
// then the clock stands at 250 with the next tick due at 300. Of timers due together, the lowest
// id goes first.
void THeadlessWidgetSet::Advance(uint64_t Milliseconds) {
  const uint64_t Target = FNow + Milliseconds;
  for (;;) {
    auto Next = FTimers.end();
    for (auto It = FTimers.begin(); It != FTimers.end(); ++It)
      if (It->second.Due <= Target && (Next == FTimers.end() || It->second.Due < Next->second.Due)) Next = It;
    if (Next == FTimers.end()) break;
    // The handler sees the clock at its own due time, and a timer it starts counts from there.
    FNow = Next->second.Due;
    Next->second.Due += Next->second.Interval;
    // The handler may start timers (the map keeps this one where it is) or kill this one (it
    // is only marked until the handler returns), so it is called in place, uncopied.
    struct TFiring {
      THeadlessWidgetSet& Set;
      uintptr_t Outer;
      bool OuterKilled;
      // Runs even when the handler throws. The erase must precede the restoring of FFiring, which
      // still names this timer; the saved values serve a handler that itself calls Advance.
      ~TFiring() {
        if (Set.FFiringKilled) Set.FTimers.erase(Set.FFiring);
        Set.FFiring = Outer;
        Set.FFiringKilled = OuterKilled;
      }
    } Firing{*this, FFiring, FFiringKilled};
    FFiring = Next->first;
    FFiringKilled = false;
    Next->second.OnTick();
  }
  FNow = Target;
}

bool THeadlessWidgetSet::Idle() { return FIdle ? FIdle() : true; }

void THeadlessWidgetSet::Run() {
  // Nothing arrives by itself here: one idle pass stands for the loop's start.
  if (!FTerminated) Idle();
}

int THeadlessWidgetSet::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  FBoxes.push_back(TShownBox{Text, Caption, Flags});
  if (!FAnswers.empty()) {
    int Answer = FAnswers.front();
    FAnswers.pop_front();
    return Answer;
  }
  // The low four bits hold the button set; icon and default-button flags lie above them.
  switch (Flags & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    default:
      return IDOK;
  }
}

}  // namespace tk

namespace tk {

// The picture stays owned by FBuffers: the next paint of the same control overwrites it, and
// DestroyPeer frees it.
const TBitmap& THeadlessWidgetSet::PaintControl(TWinControl* Control, double Scale) {
  auto& Buffer = FBuffers[Control];
  if (!Buffer) Buffer = std::make_unique<TBitmap>();
  Buffer->SetScale(Scale);
  // Rounded up so that a partly covered last pixel has room: 101 units at scale 1.25 make 126.25,
  // hence 127 pixels.
  Buffer->SetSize(static_cast<int>(std::ceil(Control->Width() * Buffer->Scale())),
                  static_cast<int>(std::ceil(Control->Height() * Buffer->Scale())));
  Control->PaintWindow(*Buffer);
  return *Buffer;
}

void THeadlessWidgetSet::UpdateNow(TWinControl* Control) {
  if (Control->HandleAllocated()) PaintControl(Control);
}

void THeadlessWidgetSet::ProcessMessages() {
  while (!FPosted.empty()) {
    // Taken off the queue before it runs, so the call may post more, and one that throws is not
    // run again.
    auto Fn = std::move(FPosted.front());
    FPosted.pop_front();
    Fn();
  }
}

TSize THeadlessWidgetSet::TextExtent(const std::string& Text, const TFont& Font) {
  int Chars = 0;
  for (unsigned char C : Text)
    if ((C & 0xC0) != 0x80) ++Chars;
  return TSize{6 * Chars, (Font.Height < 0 ? -Font.Height : Font.Height) + 2};
}

bool THeadlessWidgetSet::DecodeImage(const uint8_t* Data, size_t Size, TBitmap& Into) {
  if (Size < 4 || Data[0] != 0xFF || Data[1] != 0xD8) return false;
  size_t I = 2;
  // The frame header is read up to I + 8, so that byte must exist.
  while (I + 9 < Size) {
    if (Data[I] != 0xFF) return false;
    uint8_t Marker = Data[I + 1];
    size_t Length = (static_cast<size_t>(Data[I + 2]) << 8) | Data[I + 3];
    // The start-of-frame markers carry the size; C4, C8 and CC lie in the same range but are not
    // frames.
    if (Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC) {
      // Byte I + 4 is the sample precision; height comes before width, both high byte first. 01 E0
      // 02 80 reads as 480 high and 640 wide.
      int Height = (Data[I + 5] << 8) | Data[I + 6];
      int Width = (Data[I + 7] << 8) | Data[I + 8];
      Into.SetSize(Width, Height);
      Into.Fill(0x808080);
      return Width > 0 && Height > 0;
    }
    // Length counts its own two bytes but not the two of the marker: a length of 16 at I = 2 leads
    // to 20.
    I += 2 + Length;
  }
  return false;
}

}  // namespace tk
