/*
 * Keeps the bar's panels and reports changes to them.
 */
#include "StatusBar.h"

namespace tk {

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 200, 19);
  SetAlign(alBottom);
  FTabStop = false;
}

TStatusPanel& TStatusBar::AddPanel() {
  FPanels.emplace_back();
  Changed(TPeerChange::Items);
  // The reference holds only until the next AddPanel, which may move the panels.
  return FPanels.back();
}

void TStatusBar::SetPanelText(int Index, const std::string& Text) {
  // Throws std::out_of_range for a bad index.
  TStatusPanel& P = FPanels.at(Index);
  if (P.Text == Text) return;
  P.Text = Text;
  Changed(TPeerChange::Items);
}

}  // namespace tk
