// A control with a native peer of its own; it holds child controls in z-order and a tab order.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Canvas.h"
#include "Control.h"

namespace tk {

// The kind of native peer a windowed control asks the back end for.
enum class TPeerKind : uint8_t { Form, Panel, GroupBox, Button, CheckBox, ComboBox, Memo, RichEdit, StatusBar };
// The number of kinds, for the tables with a record per kind (see PeerKinds.h): after the last.
inline constexpr size_t PeerKindCount = static_cast<size_t>(TPeerKind::StatusBar) + 1;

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

  // Painting of windows the core draws itself (panels, forms): the background unless the
  // control is opaque, then Paint, then the windowless children in child order, each with the
  // canvas moved and clipped to it.
  bool PaintedByCore() const { return PeerKind() == TPeerKind::Panel || PeerKind() == TPeerKind::Form; }
  // At is the window point that the buffer's top-left pixel shows: a back end may paint a
  // large window piece by piece into a small buffer. The buffer's scale is the window's
  // pixels to a unit of its coordinates.
  void PaintWindow(TBitmap& Buffer, TPoint At = TPoint{});
  // Splits the part of the client area to repaint into pieces of about Piece's size for
  // PaintWindow, each grown to hold whole every csPaintsWhole child that it is the first to
  // touch (such a child reads back what lies under it, so it is never painted in parts before
  // it has been painted whole). Pieces may overlap; together they cover Dirty.
  std::vector<TRect> PaintAreas(const TRect& Dirty, TSize Piece) const;
  // What a back end calls to repaint: the part to repaint painted piece by piece (256 x 128,
  // see PaintAreas) through one buffer that all windows share, each piece handed to Show at
  // its place. A maximised window costs no buffer of its own size, and a buffer grown around a
  // large child is not kept afterwards. Dirty and the areas are in the window's units; on a
  // dense screen (Scale pixels to the unit) the buffer holds the area's pixels at that scale.
  void PaintInPieces(const TRect& Dirty, const std::function<void(const TRect& Area, TBitmap& Pixels)>& Show,
                     double Scale = 1.0);
  // The window that PaintInPieces paints now, or null.
  static TWinControl* PaintingNow() { return FPaintingNow; }
  TCanvas& Canvas() { return FCanvas; }
  void Invalidate() override;
  void InvalidateRect(const TRect& Area);
  void Update() override;

  // The topmost visible windowless child at a client point, or null.
  TControl* ControlAtPos(TPoint P) const;
  // The deepest visible control at a client point, through windowed children: this control
  // itself where no child is there.
  TControl* ControlAtPosDeep(TPoint P);
  // The back end reports a mouse message at a client point of this window; it goes to the
  // windowless child there (the one pressed keeps the release) or to the window itself.
  void PeerMouse(uint32_t Msg, int X, int Y);

 protected:
  void Changed(TPeerChange What) override;
  void ResizeChildren(int OldWidth, int OldHeight);
  void DestroyPeer();
  virtual void Paint() {}
  bool FTabStop = true;

 private:
  friend class TControl;
  std::vector<TControl*> FControls;
  std::vector<TWinControl*> FTabList;
  int FWantedTabOrder = -1;
  void* FHandle = nullptr;
  bool FAligningControls = false;
  TCanvas FCanvas;
  TControl* FMouseCapture = nullptr;
  static inline TWinControl* FPaintingNow = nullptr;
};

}  // namespace tk
