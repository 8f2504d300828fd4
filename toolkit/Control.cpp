#include "Control.h"

#include "CustomForm.h"
#include "WinControl.h"
#include "SysUtils.h"
#include "WidgetSet.h"

namespace tk {

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  MarkDestroying();
  if (FParent) FParent->RemoveControl(this);
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  if (AParent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent) FParent->RemoveControl(this);
  if (AParent) AParent->InsertControl(this);
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  int OldWidth = FWidth, OldHeight = FHeight;
  SetBoundsQuietly(ALeft, ATop, AWidth, AHeight);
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

void TControl::UpdateAnchorRules() {
  if (!FParent) {
    FAnchorRulesValid = false;
    return;
  }
  FAnchorRight = FParent->ClientWidth() - (FLeft + FWidth);
  FAnchorBottom = FParent->ClientHeight() - (FTop + FHeight);
  FAnchorRulesValid = true;
}

void TControl::AnchorToParent(int ParentWidth, int ParentHeight) {
  if (!FAnchorRulesValid || FAlign != alNone) return;
  int L = FLeft, T = FTop, W = FWidth, H = FHeight;
  if (FAnchors.Contains(akRight)) {
    if (FAnchors.Contains(akLeft)) W = ParentWidth - FAnchorRight - L;
    else L = ParentWidth - FAnchorRight - W;
  }
  if (FAnchors.Contains(akBottom)) {
    if (FAnchors.Contains(akTop)) H = ParentHeight - FAnchorBottom - T;
    else T = ParentHeight - FAnchorBottom - H;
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
  VisibleChanging();
  FVisible = Value;
  Changed(TPeerChange::Visible);
  RequestParentAlign();
}

void TControl::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Changed(TPeerChange::Enabled);
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  if (FParent) FParent->AlignControls();
}

void TControl::SetAnchors(TAnchors Value) {
  if (Value == FAnchors) return;
  FAnchors = Value;
  UpdateAnchorRules();
}

void TControl::SetCaption(const std::string& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  Changed(TPeerChange::Text);
}

void TControl::SetColor(TColor Value) {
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
  if (!FParentFont && Value == FFont) return;
  FFont = Value;
  FParentFont = false;
  Changed(TPeerChange::Font);
}

void TControl::SetParentFont(bool Value) {
  if (Value == FParentFont) return;
  if (!Value && FParent) FFont = FParent->Font();
  FParentFont = Value;
  Changed(TPeerChange::Font);
}

TPoint TControl::ClientOrigin() const {
  if (!FParent) return TPoint{FLeft, FTop};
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

void TControl::Changed(TPeerChange) {}

void TControl::WndProc(TMessage& Message) { TComponent::WndProc(Message); }

}  // namespace tk
