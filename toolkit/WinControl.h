// A control with a native peer of its own; it holds child controls in z-order and a tab order.
#pragma once

#include <vector>

#include "Control.h"

namespace tk {

// The kind of native peer a windowed control asks the back end for.
enum class TPeerKind : uint8_t { Form, Panel, GroupBox, Button, CheckBox, ComboBox, Memo, RichEdit, StatusBar };

class TWinControl : public TControl {
  TK_CLASS_NAME(TWinControl)
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  bool IsWindowed() const override { return true; }
  virtual TPeerKind PeerKind() const { return TPeerKind::Panel; }

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const { return FControls.at(Index); }
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);
  // Moves a child to the top of the z-order (last in the list).
  void BringChildToFront(TControl* AControl);

  int TabOrder() const;
  void SetTabOrder(int Value);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool Value) { FTabStop = Value; }
  // Every windowed control below this one that can take the focus, in tab order.
  void GetTabOrderList(std::vector<TWinControl*>& List) const;

  // The back end's peer; created on demand, after the parent's.
  void* Handle() const { return FHandle; }
  bool HandleAllocated() const { return FHandle != nullptr; }
  void SetHandle(void* Peer) { FHandle = Peer; }
  void HandleNeeded();

  virtual bool CanFocus() const;
  bool Focused() const;
  virtual void SetFocus();

  // Lays out aligned children in the client area, then moves anchored ones.
  void AlignControls();
  void Loaded() override;

 protected:
  void Changed(TPeerChange What) override;
  void ResizeChildren(int OldWidth, int OldHeight);
  void DestroyPeer();
  bool FTabStop = true;

 private:
  friend class TControl;
  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
  int FWantedTabOrder = -1;
  void* FHandle = nullptr;
  bool FAligningControls = false;
};

}  // namespace tk
