/*
 * Gives a button its starting size and passes a reported press to Click() only while enabled.
 */
#include "Button.h"

namespace tk {

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 75, 25); }

void TButton::SetDefault(bool Value) {
  if (Value == FDefault) return;
  FDefault = Value;
  Changed(TPeerChange::Style);
}

void TButton::PeerClicked() {
  if (Enabled()) Click();
}

}  // namespace tk
