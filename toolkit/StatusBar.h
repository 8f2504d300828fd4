// A status bar with panels of text along the bottom of a window.
#pragma once

#include <string>
#include <vector>

#include "CustomPanel.h"
#include "WinControl.h"

namespace tk {

struct TStatusPanel {
  std::string Text;
  int Width = 50;
  TBevelCut Bevel = bvLowered;
};

class TStatusBar : public TWinControl {
  TK_CLASS_NAME(TStatusBar)
 public:
  explicit TStatusBar(TComponent* AOwner);
  TPeerKind PeerKind() const override { return TPeerKind::StatusBar; }

  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  TStatusPanel& Panels(int Index) { return FPanels.at(Index); }
  TStatusPanel& AddPanel();
  void SetPanelText(int Index, const std::string& Text);

 private:
  std::vector<TStatusPanel> FPanels;
};

}  // namespace tk
