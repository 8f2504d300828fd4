#pragma once

#include "WinControl.h"

namespace tk {

enum class TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };
using enum TCheckBoxState;

// OnClick runs on every real change of the state, by the user or by code, once; never for a
// value the box already has, and not while a layout is being read.
class TCheckBox : public TWinControl {
  TK_CLASS_NAME(TCheckBox)
 public:
  explicit TCheckBox(TComponent* AOwner);
  TPeerKind PeerKind() const override { return TPeerKind::CheckBox; }

  TCheckBoxState State() const { return FState; }
  void SetState(TCheckBoxState Value);
  bool Checked() const { return FState == cbChecked; }
  // Inline, so that Pindeck's poll, which sets eight boxes that mostly keep their state, costs
  // little beside the register read.
  void SetChecked(bool Value) {
    const TCheckBoxState New = Value ? cbChecked : cbUnchecked;
    if (New != FState) SetState(New);
  }
  bool AllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool Value);

  // The user's click: unchecked, then grayed where allowed, then checked, then unchecked.
  void Toggle();
  void PeerClicked();

 private:
  TCheckBoxState FState = cbUnchecked;
  bool FAllowGrayed = false;
};

}  // namespace tk
