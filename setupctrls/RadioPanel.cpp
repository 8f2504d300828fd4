/*
 * Starts hidden with left and top anchors, switches to the stored final anchors once the popup has
 * taken the panel, and keeps one jumper closed among its direct children.
 */
#include "RadioPanel.h"

#include "TwoJumper.h"
#include "toolkit/TextCompare.h"

namespace setup {

using namespace tk;

TRadioPanel::TRadioPanel(TComponent* AOwner) : TCustomPanel(AOwner) {
  SetAnchors(TAnchors{akLeft, akTop});
  FControlStyle.Exclude(csSetCaption);
  SetBevelOuter(bvNone);
  SetBounds(Left(), Top(), 194, 100);
  SetVisible(false);
}

TRadioPanel::~TRadioPanel() = default;

void TRadioPanel::SetFinalAnchors(TAnchors Value) {
  FFinalAnchors = Value;
  if (FReparented) SetAnchors(Value);
}

void TRadioPanel::MarkReparented() {
  FReparented = true;
  SetAnchors(FFinalAnchors);
}

void TRadioPanel::SelectJumper(TTwoJumper* Jumper) {
  // Gathered over all jumpers, so that the event runs once, after the last has its state, and not
  // when Jumper was already the only closed one. A null Jumper opens them all.
  bool Changed = false;
  for (int I = 0; I < ControlCount(); ++I) {
    TControl* C = Controls(I);
    if (!SameText(C->ClassName(), TTwoJumper::StaticClassName())) continue;
    auto* J = static_cast<TTwoJumper*>(C);
    const bool Wanted = J == Jumper;
    if (J->Closed() != Wanted) Changed = true;
    J->SetClosed(Wanted);
  }
  if (Changed && OnRadioChange.Assigned()) OnRadioChange(Jumper);
}

void TRadioPanel::Paint() {
  // In a form designer the panel hides itself once, as it is hidden at run time.
  if (IsDesigning() && !FDesignHidden) {
    SetVisible(false);
    FDesignHidden = true;
  }
  TCustomPanel::Paint();
}

}  // namespace setup
