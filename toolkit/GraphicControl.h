// A control without a window of its own: its parent paints it, on the parent's surface, with
// the canvas origin moved to the control.
#pragma once

#include "Canvas.h"
#include "Control.h"

namespace tk {

class TGraphicControl : public TControl {
  TK_CLASS_NAME(TGraphicControl)
 public:
  explicit TGraphicControl(TComponent* AOwner);
  ~TGraphicControl() override;

  // The parent's canvas while the parent paints this control; a canvas that draws nowhere
  // at any other time.
  TCanvas& Canvas() { return FPaintCanvas ? *FPaintCanvas : FIdleCanvas; }
  virtual void Paint() {}
  // Called by the parent with its canvas already moved and clipped to this control.
  void PaintOn(TCanvas& ParentCanvas);

 private:
  TCanvas* FPaintCanvas = nullptr;
  TCanvas FIdleCanvas;
};

}  // namespace tk
