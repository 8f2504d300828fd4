/*
 * A windowed control that asks for a peer of the GroupBox kind.
 */
#pragma once

#include "WinControl.h"

namespace tk {

class TGroupBox : public TWinControl {
  TK_CLASS_NAME(TGroupBox)
 public:
  explicit TGroupBox(TComponent* AOwner);
  TPeerKind PeerKind() const override { return TPeerKind::GroupBox; }
};

}  // namespace tk
