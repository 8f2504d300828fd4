// A two-pin jumper header as the board has it: a base with two round pins, covered by a shunt
// when closed. A click toggles the shunt.
#pragma once

#include "SetupTypes.h"
#include "toolkit/Bitmap.h"
#include "toolkit/GraphicControl.h"

namespace setup {

class TTwoJumper : public tk::TGraphicControl {
  TK_CLASS_NAME(TTwoJumper)
 public:
  explicit TTwoJumper(tk::TComponent* AOwner);
  ~TTwoJumper() override;

  TOrientationType Orientation() const { return FOrientation; }
  // A change between the side-by-side and the one-above-the-other pair exchanges width and
  // height at the next paint (not at once, so that a layout may give size and orientation in
  // either order).
  void SetOrientation(TOrientationType Value);
  bool Closed() const { return FClosed; }
  void SetClosed(bool Value);
  tk::TColor BaseColor() const { return FBaseColor; }
  void SetBaseColor(tk::TColor Value);
  tk::TColor JumperColor() const { return FJumperColor; }
  void SetJumperColor(tk::TColor Value);
  tk::TColor PinColor() const { return FPinColor; }
  void SetPinColor(tk::TColor Value);
  tk::TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(tk::TBorderStyle Value);

  // Toggles, lets a radio panel select this jumper, then raises OnClick, so a handler sees
  // the new state.
  void Click() override;
  void Paint() override;

  const tk::TBitmap& ShownBitmap() const { return FShownBitmap; }
  const tk::TBitmap& DrawBitmap() const { return FDrawBitmap; }
  bool SizeSwapPending() const { return FSizeSwapPending; }
  bool PaintedOnce() const { return FPaintedOnce; }

 private:
  void DrawCanonical(double Scale);
  void Rotate();
  TOrientationType FOrientation = otUp;
  bool FClosed = false;
  tk::TBitmap FShownBitmap;
  tk::TBitmap FDrawBitmap;
  bool FSizeSwapPending = false;
  bool FPaintedOnce = false;
  tk::TColor FBaseColor = tk::clGray;
  tk::TColor FJumperColor = tk::clMaroon;
  tk::TColor FPinColor = tk::clYellow;
  tk::TBorderStyle FBorderStyle = tk::bsSingle;
};

}  // namespace setup
