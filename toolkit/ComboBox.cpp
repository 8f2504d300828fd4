/*
 * Keeps the selected index inside the list as items come and go, and tells the peer of each change
 * through Changed.
 */
#include "ComboBox.h"

namespace tk {

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 145, 21);
  FItems.OnChange = [this] {
    if (FItemIndex >= FItems.Count()) FItemIndex = -1;
    Changed(TPeerChange::Items);
  };
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Changed(TPeerChange::Style);
}

void TComboBox::SetItemIndex(int Value) {
  if (Value < -1 || Value >= FItems.Count()) Value = -1;
  if (Value == FItemIndex) return;
  FItemIndex = Value;
  Changed(TPeerChange::ItemIndex);
}

// Only this path raises OnChange; SetItemIndex called from code stays silent.
void TComboBox::PeerSelected(int Index) {
  if (Index == FItemIndex) return;
  SetItemIndex(Index);
  if (OnChange.Assigned()) OnChange(this);
}

}  // namespace tk
