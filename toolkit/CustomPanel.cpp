/*
 * Draws a panel's edge as an outer bevel, a border gap and an inner bevel, each working inwards
 * from the rectangle the one before it left. The setters store a changed value and call
 * Invalidate; Paint works from the stored values. The panel accepts child controls but is no tab
 * stop itself.
 */
#include "CustomPanel.h"

namespace tk {

TCustomPanel::TCustomPanel(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 185, 41);
  SetColor(clBtnFace);
  FControlStyle.Include(csAcceptsControls);
  FTabStop = false;
}

void TCustomPanel::SetBevelOuter(TBevelCut Value) {
  if (Value == FBevelOuter) return;
  FBevelOuter = Value;
  Invalidate();
}

void TCustomPanel::SetBevelInner(TBevelCut Value) {
  if (Value == FBevelInner) return;
  FBevelInner = Value;
  Invalidate();
}

void TCustomPanel::SetBevelWidth(int Value) {
  if (Value == FBevelWidth) return;
  FBevelWidth = Value;
  Invalidate();
}

void TCustomPanel::SetBorderWidth(int Value) {
  if (Value == FBorderWidth) return;
  FBorderWidth = Value;
  Invalidate();
}

// Each pass draws a one-pixel ring and moves Box in by one, so the caller gets back the area
// inside the frame: 185 x 41 with Width 1 leaves 183 x 39. A Width of 0 or less draws nothing.
void TCustomPanel::Frame3D(TRect& Box, TColor TopLeft, TColor BottomRight, int Width) {
  TCanvas& C = Canvas();
  for (int I = 0; I < Width; ++I) {
    C.Pen.Style = psSolid;
    C.Pen.Color = TopLeft;
    C.MoveTo(Box.Left, Box.Bottom - 1);
    C.LineTo(Box.Left, Box.Top);
    C.LineTo(Box.Right - 1, Box.Top);
    C.Pen.Color = BottomRight;
    C.LineTo(Box.Right - 1, Box.Bottom - 1);
    C.LineTo(Box.Left - 1, Box.Bottom - 1);
    Box = TRect{Box.Left + 1, Box.Top + 1, Box.Right - 1, Box.Bottom - 1};
  }
}

void TCustomPanel::Paint() {
  TRect Box{0, 0, Width(), Height()};
  auto Bevel = [&](TBevelCut Cut) {
    if (Cut == bvNone) return;
    if (Cut == bvSpace) {
      Box = TRect{Box.Left + FBevelWidth, Box.Top + FBevelWidth, Box.Right - FBevelWidth, Box.Bottom - FBevelWidth};
      return;
    }
    bool Raised = Cut == bvRaised;
    Frame3D(Box, Raised ? clBtnHighlight : clBtnShadow, Raised ? clBtnShadow : clBtnHighlight, FBevelWidth);
  };
  Bevel(FBevelOuter);
  Box = TRect{Box.Left + FBorderWidth, Box.Top + FBorderWidth, Box.Right - FBorderWidth, Box.Bottom - FBorderWidth};
  Bevel(FBevelInner);
}

}  // namespace tk
