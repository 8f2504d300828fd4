/*
 * Ties a memo's line list and style setters to Changed, so that edits are announced as Items or
 * Style changes.
 */
#include "Memo.h"

namespace tk {

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 185, 89);
  FLines.OnChange = [this] { Changed(TPeerChange::Items); };
}

void TMemo::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  Changed(TPeerChange::Style);
}

void TMemo::SetScrollBars(TScrollStyle Value) {
  if (Value == FScrollBars) return;
  FScrollBars = Value;
  Changed(TPeerChange::Style);
}

}  // namespace tk
