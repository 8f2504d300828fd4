// A panel: a window of its own that holds child controls, drawn in the face colour with
// optional bevels. It shows no caption.
#pragma once

#include "WinControl.h"

namespace tk {

enum class TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
using enum TBevelCut;

class TCustomPanel : public TWinControl {
  TK_CLASS_NAME(TCustomPanel)
 public:
  explicit TCustomPanel(TComponent* AOwner);
  TPeerKind PeerKind() const override { return TPeerKind::Panel; }

  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut Value);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut Value);
  int BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int Value);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int Value);

 protected:
  void Paint() override;

 private:
  void Frame3D(TRect& Box, TColor TopLeft, TColor BottomRight, int Width);
  TBevelCut FBevelOuter = bvRaised;
  TBevelCut FBevelInner = bvNone;
  int FBevelWidth = 1;
  int FBorderWidth = 0;
};

}  // namespace tk
