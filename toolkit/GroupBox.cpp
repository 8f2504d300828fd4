/*
 * Sets up a group box of 185 x 105 that is no tab stop.
 */
#include "GroupBox.h"

namespace tk {

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 185, 105);
  FTabStop = false;
}

}  // namespace tk
