#pragma once

#include "WinControl.h"

namespace tk {

class TButton : public TWinControl {
  TK_CLASS_NAME(TButton)
 public:
  explicit TButton(TComponent* AOwner);
  TPeerKind PeerKind() const override { return TPeerKind::Button; }

  // Enter presses the default button of the window; Esc the cancel button.
  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }

  // The back end reports a press by the user.
  void PeerClicked();

 private:
  bool FDefault = false;
  bool FCancel = false;
};

}  // namespace tk
