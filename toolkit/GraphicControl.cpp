/*
 * Lends the parent's canvas to a control for one Paint call, then restores the earlier pointer,
 * even after an exception.
 */
#include "GraphicControl.h"

namespace tk {

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::PaintOn(TCanvas& ParentCanvas) {
  TCanvas* Saved = FPaintCanvas;
  FPaintCanvas = &ParentCanvas;
  try {
    Paint();
  } catch (...) {
    FPaintCanvas = Saved;
    throw;
  }
  FPaintCanvas = Saved;
}

}  // namespace tk
