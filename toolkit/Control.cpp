#include "Control.h"

#include <cmath>

#include "CustomForm.h"
#include "WinControl.h"
#include "Exceptions.h"
#include "WidgetSet.h"

namespace tk {

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  // Set before leaving the parent, so that code reached from RemoveControl already sees
  // IsDestroying; the base destructor would set it too late for that.
  MarkDestroying();
  if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  if (AParent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent) FParent->RemoveControl(this);
  if (AParent) AParent->InsertControl(this);
}

void TControl::SetParentComponent(TComponent* AParent) {
  if (auto* W = dynamic_cast<TWinControl*>(AParent)) SetParent(W);
}

void TControl::BringToFront() {
  if (FParent) FParent->BringChildToFront(this);
  else if (IsWindowed() && static_cast<TWinControl*>(this)->HandleAllocated() && HasWidgetSet())
    WidgetSet().UpdatePeer(static_cast<TWinControl*>(this), TPeerChange::Visible);
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  // As with a window not yet made, the wanted size is asked for only once the control is
  // read and, for a windowed control, has its peer.
  const bool CanAsk = !IsLoading() && (!IsWindowed() || static_cast<TWinControl*>(this)->HandleAllocated());
  // The wanted size comes first and the limits after it, so auto-sizing cannot exceed the
  // constraints.
  if (FAutoSize && CanAsk) {
    int W = AWidth, H = AHeight;
    if (CanAutoSize(W, H)) {
      AWidth = W;
      AHeight = H;
    }
  }
  if (FConstraints.MaxWidth > 0 && AWidth > FConstraints.MaxWidth) AWidth = FConstraints.MaxWidth;
  if (FConstraints.MaxHeight > 0 && AHeight > FConstraints.MaxHeight) AHeight = FConstraints.MaxHeight;
  // The minimum is applied last and wins a conflict: with MaxWidth 50 and MinWidth 100, a width of
  // 80 becomes 50 and then 100.
  if (AWidth < FConstraints.MinWidth) AWidth = FConstraints.MinWidth;
  if (AHeight < FConstraints.MinHeight) AHeight = FConstraints.MinHeight;
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  int OldWidth = FWidth, OldHeight = FHeight;
  SetBoundsQuietly(ALeft, ATop, AWidth, AHeight);
  // During AnchorToParent the recorded distances must stay as they were, and the parent must not
  // be asked to align again from within its own pass.
  if (!FAligning) {
    UpdateAnchorRules();
    RequestParentAlign();
  }
  Changed(TPeerChange::Bounds);
  if ((OldWidth != FWidth || OldHeight != FHeight) && IsWindowed())
    static_cast<TWinControl*>(this)->ResizeChildren(OldWidth, OldHeight);
}

void TControl::SetBoundsQuietly(int ALeft, int ATop, int AWidth, int AHeight) {
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
}

void TControl::RequestParentAlign() {
  if (FParent && FAlign != alNone) FParent->AlignControls();
}

// Records where the control sits in its parent. In a parent 200 wide, a control at 50 with width
// 100 gets a right distance of 50 and a centre of 100.
void TControl::UpdateAnchorRules() {
  if (!FParent) {
    FAnchorRulesValid = false;
    return;
  }
  FAnchorRight = FParent->ClientWidth() - (FLeft + FWidth);
  FAnchorBottom = FParent->ClientHeight() - (FTop + FHeight);
  FAnchorParentWidth = FParent->ClientWidth();
  FAnchorParentHeight = FParent->ClientHeight();
  FAnchorCenterX = FLeft + FWidth / 2.0;
  FAnchorCenterY = FTop + FHeight / 2.0;
  FAnchorRulesValid = true;
}

// With the control above and the parent now 300 wide, left and right anchors give a width of 200,
// the right one alone moves it to 150, and neither puts the centre at 150, so the left edge is at
// 100. Distances and centre come from the last ordinary placement, so rounding does not add up
// over repeated resizes.
void TControl::AnchorToParent(int ParentWidth, int ParentHeight) {
  if (!FAnchorRulesValid || FAlign != alNone) return;
  int L = FLeft, T = FTop, W = FWidth, H = FHeight;
  if (FAnchors.Contains(akRight)) {
    if (FAnchors.Contains(akLeft)) W = ParentWidth - FAnchorRight - L;
    else L = ParentWidth - FAnchorRight - W;
  } else if (!FAnchors.Contains(akLeft) && FAnchorParentWidth > 0) {
    L = static_cast<int>(std::floor(FAnchorCenterX * ParentWidth / FAnchorParentWidth - W / 2.0));
  }
  if (FAnchors.Contains(akBottom)) {
    if (FAnchors.Contains(akTop)) H = ParentHeight - FAnchorBottom - T;
    else T = ParentHeight - FAnchorBottom - H;
  } else if (!FAnchors.Contains(akTop) && FAnchorParentHeight > 0) {
    T = static_cast<int>(std::floor(FAnchorCenterY * ParentHeight / FAnchorParentHeight - H / 2.0));
  }
  FAligning = true;
  SetBounds(L, T, W, H);
  FAligning = false;
}

bool TControl::Showing() const {
  if (!FVisible) return false;
  if (FParent) return FParent->Showing();
  return true;
}

void TControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  // Called while FVisible still has the old value, so an override can tell which way the change
  // goes.
  VisibleChanging();
  FVisible = Value;
  if (!Value) FocusLeaves();
  Changed(TPeerChange::Visible);
  RequestParentAlign();
}

void TControl::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  if (!Value) FocusLeaves();
  Changed(TPeerChange::Enabled);
}

// Before the peer is disabled or hidden: a back end left to itself would drop the focus (Windows)
// or pass it on (Qt), and the keyboard would work on one and not the other.
void TControl::FocusLeaves() {
  if (!IsWindowed() || IsLoading() || IsDestroying()) return;
  TCustomForm* Form = GetParentForm(this);
  if (Form && Form != this) Form->FocusLeaves(static_cast<TWinControl*>(this));
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  // RequestParentAlign would skip a control that has just become alNone, yet its siblings must
  // still take up the room it gives back.
  if (FParent) FParent->AlignControls();
}

void TControl::SetAnchors(TAnchors Value) {
  if (Value == FAnchors) return;
  FAnchors = Value;
  // The new anchors hold from the present position, not from the one recorded under the old set.
  UpdateAnchorRules();
}

void TControl::SetCaption(const std::string& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  Changed(TPeerChange::Text);
}

void TControl::SetColor(TColor Value) {
  // Cleared even when the colour is the same, since setting a colour always ends following the
  // parent's.
  FParentColor = false;
  if (Value == FColor) return;
  FColor = Value;
  Changed(TPeerChange::Color);
}

void TControl::SetParentColor(bool Value) {
  if (Value == FParentColor) return;
  FParentColor = Value;
  Changed(TPeerChange::Color);
}

const TFont& TControl::Font() const {
  if (FParentFont && FParent) return FParent->Font();
  return FFont;
}

void TControl::SetFont(const TFont& Value) {
  // While the parent's font is followed, an equal FFont is no reason to stop: the control must
  // still switch to its own.
  if (!FParentFont && Value == FFont) return;
  FFont = Value;
  FParentFont = false;
  Changed(TPeerChange::Font);
}

void TControl::SetParentFont(bool Value) {
  if (Value == FParentFont) return;
  // Takes over the font shown so far, so that leaving the parent's font does not alter the look.
  if (!Value && FParent) FFont = FParent->Font();
  FParentFont = Value;
  Changed(TPeerChange::Font);
}

TPoint TControl::ClientOrigin() const {
  if (!FParent) return TPoint{FLeft, FTop};
  // Offsets add up along the parents: a control at 10, 20 in a parent whose origin is 100, 50
  // starts at 110, 70.
  TPoint P = FParent->ClientOrigin();
  return TPoint{P.X + FLeft, P.Y + FTop};
}

TPoint TControl::ClientToScreen(TPoint P) const {
  TPoint O = ClientOrigin();
  return TPoint{P.X + O.X, P.Y + O.Y};
}

TPoint TControl::ScreenToClient(TPoint P) const {
  TPoint O = ClientOrigin();
  return TPoint{P.X - O.X, P.Y - O.Y};
}

void TControl::Changed(TPeerChange What) {
  // A windowless control has no peer: its parent shows whatever changed.
  if (What == TPeerChange::Bounds || What == TPeerChange::Visible) {
    // The whole parent is repainted because the area just left must be redrawn too, and because
    // Invalidate does nothing for a control that has just been hidden.
    if (FParent) FParent->Invalidate();
  } else {
    Invalidate();
  }
}

void TControl::Loaded() {
  // The base clears csLoading first; while it is set, SetBounds would not ask for the wanted size.
  TComponent::Loaded();
  if (FAutoSize) SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::Click() {
  if (OnClick.Assigned()) OnClick(this);
}

void TControl::Invalidate() {
  if (FParent && FVisible) FParent->InvalidateRect(BoundsRect());
}

void TControl::Update() {
  if (FParent) FParent->Update();
}

void TControl::SetAutoSize(bool Value) {
  if (Value == FAutoSize) return;
  FAutoSize = Value;
  if (Value) SetBounds(FLeft, FTop, FWidth, FHeight);
}

bool TControl::CanAutoSize(int&, int&) { return true; }

void TControl::SetConstraints(const TSizeConstraints& Value) {
  if (Value == FConstraints) return;
  FConstraints = Value;
  // Setting the same bounds again runs them through the new limits; if they already fit, nothing
  // else happens.
  SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::MouseDown(TMouseButton Button, int X, int Y) {
  if (OnMouseDown.Assigned()) OnMouseDown(this, Button, X, Y);
}

void TControl::MouseUp(TMouseButton Button, int X, int Y) {
  if (OnMouseUp.Assigned()) OnMouseUp(this, Button, X, Y);
}

void TControl::MouseMove(int X, int Y) {
  if (OnMouseMove.Assigned()) OnMouseMove(this, X, Y);
}

// A left press and a release inside the control make a click.
void TControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
      if (!FEnabled) break;
      FLeftPressed = true;
      MouseDown(mbLeft, LParamX(Message.LParam), LParamY(Message.LParam));
      break;
    case WM_LBUTTONUP: {
      if (!FEnabled) break;
      bool WasPressed = FLeftPressed;
      // Cleared before MouseUp runs its handler, so a message handled from within it does not find
      // the old press still pending.
      FLeftPressed = false;
      int X = LParamX(Message.LParam), Y = LParamY(Message.LParam);
      MouseUp(mbLeft, X, Y);
      // Coordinates are signed and relative to the control, so a release 5 pixels left of it
      // arrives as -5 and makes no click. MouseUp comes before Click.
      if (WasPressed && FControlStyle.Contains(csClickEvents) && X >= 0 && Y >= 0 && X < FWidth && Y < FHeight)
        Click();
      break;
    }
    case WM_RBUTTONDOWN:
      if (FEnabled) MouseDown(mbRight, LParamX(Message.LParam), LParamY(Message.LParam));
      break;
    case WM_RBUTTONUP:
      if (FEnabled) MouseUp(mbRight, LParamX(Message.LParam), LParamY(Message.LParam));
      break;
    case WM_MOUSEMOVE:
      if (FEnabled) MouseMove(LParamX(Message.LParam), LParamY(Message.LParam));
      break;
    default:
      TComponent::WndProc(Message);
  }
}

}  // namespace tk
