/*
 * Holds a check box's state: PeerClicked passes a press to Toggle, and each change, by user or
 * code, goes through SetState.
 */
#include "CheckBox.h"

namespace tk {

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 97, 17); }

void TCheckBox::SetState(TCheckBoxState Value) {
  if (Value == FState) return;
  FState = Value;
  Changed(TPeerChange::State);
  // Runs after the state is stored, so that a handler reads the new value.
  if (!IsLoading() && !IsDestroying()) Click();
}

void TCheckBox::SetAllowGrayed(bool Value) {
  if (Value == FAllowGrayed) return;
  FAllowGrayed = Value;
  Changed(TPeerChange::Style);
}

void TCheckBox::Toggle() {
  switch (FState) {
    case cbUnchecked:
      SetState(FAllowGrayed ? cbGrayed : cbChecked);
      break;
    case cbChecked:
      SetState(cbUnchecked);
      break;
    case cbGrayed:
      SetState(cbChecked);
      break;
  }
}

void TCheckBox::PeerClicked() {
  if (Enabled()) Toggle();
}

}  // namespace tk
