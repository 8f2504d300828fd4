// A control: something with bounds inside a parent. Windowless controls are painted by their
// parent; windowed ones (TWinControl) get a native peer from the back end.
#pragma once

#include <string>

#include "Component.h"
#include "Events.h"
#include "Font.h"

namespace tk {

class TWinControl;
class TCanvas;

// csPaintsWhole: a windowless control that reads back what lies beneath it while it paints,
// so it is never painted in parts (see TWinControl::PaintAreas).
// csPointerLeave: a control (or a window, for everything in it) that acts when the pointer
// leaves it (CM_MOUSELEAVE). A back end that learns of the pointer leaving its windows for
// someone else's only by asking again and again asks only while the pointer is over one.
enum class TControlStyleItem : uint8_t {
  csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csOpaque, csReplicatable, csNoStdEvents,
  csPaintsWhole, csPointerLeave
};
using enum TControlStyleItem;
using TControlStyle = TSet<TControlStyleItem>;

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
using enum TMouseButton;
using TMouseEvent = TEvent<void(TComponent* Sender, TMouseButton Button, int X, int Y)>;
using TMouseMoveEvent = TEvent<void(TComponent* Sender, int X, int Y)>;

// Size limits of a control; 0 means no limit.
struct TSizeConstraints {
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  bool operator==(const TSizeConstraints&) const = default;
};

// What changed about a control, for the back end to bring its peer up to date.
enum class TPeerChange : uint8_t { Bounds, Visible, Enabled, Text, Font, Color, State, Items, ItemIndex, Style, TabOrder, Menu, Parent };

class TControl : public TComponent {
  TK_CLASS_NAME(TControl)
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* AParent);
  void SetParentComponent(TComponent* AParent) override;
  // Moves the control to the top of its parent's z-order.
  void BringToFront();

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
  void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
  void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  virtual int ClientWidth() const { return FWidth; }
  virtual int ClientHeight() const { return FHeight; }
  virtual void SetClientWidth(int Value) { SetWidth(Value); }
  virtual void SetClientHeight(int Value) { SetHeight(Value); }

  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible itself and every parent up to a shown form.
  bool Showing() const;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& Value);

  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool Value);
  const TFont& Font() const;
  void SetFont(const TFont& Value);
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool Value);

  // Screen position of a point given in this control's client coordinates.
  TPoint ClientToScreen(TPoint P) const;
  TPoint ScreenToClient(TPoint P) const;
  // Offset of this control's client area inside the nearest windowed parent that paints it.
  virtual TPoint ClientOrigin() const;

  virtual bool IsWindowed() const { return false; }

  TControlStyle ControlStyle() const { return FControlStyle; }

  // The click operation: what a left press and release inside the control raises.
  virtual void Click();
  TNotifyEvent OnClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;

  // Schedules a repaint; a windowless control is repainted as part of its parent.
  virtual void Invalidate();
  // Repaints what is invalid at once.
  virtual void Update();

  // With AutoSize on, every new size is first put to CanAutoSize, which may change it.
  bool AutoSize() const { return FAutoSize; }
  virtual void SetAutoSize(bool Value);
  virtual bool CanAutoSize(int& NewWidth, int& NewHeight);
  const TSizeConstraints& Constraints() const { return FConstraints; }
  void SetConstraints(const TSizeConstraints& Value);

  // The toolkit's mouse messages come through Perform; the back end sends them here.
  void MouseDown(TMouseButton Button, int X, int Y);
  void MouseUp(TMouseButton Button, int X, int Y);
  void MouseMove(int X, int Y);

  // The palette the control draws with; 0 for none.
  virtual uintptr_t GetPalette() const { return 0; }

  // Runs when the layout has been read: an auto-sized control takes its wanted size now.
  void Loaded() override;

  // The anchoring distances are taken anew whenever the bounds are set other than by the
  // parent's own alignment.
  void UpdateAnchorRules();
  void AnchorToParent(int ParentWidth, int ParentHeight);

 protected:
  friend class TWinControl;
  virtual void Changed(TPeerChange What);
  TControlStyle FControlStyle{csCaptureMouse, csClickEvents, csSetCaption};
  virtual void VisibleChanging() {}
  void SetBoundsQuietly(int ALeft, int ATop, int AWidth, int AHeight);
  void RequestParentAlign();
  void FocusLeaves();
  void WndProc(TMessage& Message) override;

  TWinControl* FParent = nullptr;
  bool FAligning = false;

 private:
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  TAlign FAlign = alNone;
  TAnchors FAnchors{akLeft, akTop};
  std::string FCaption;
  TColor FColor = clWindow;
  bool FParentColor = true;
  TFont FFont;
  bool FParentFont = true;
  bool FAutoSize = false;
  bool FLeftPressed = false;
  TSizeConstraints FConstraints;
  // Distance of the right and bottom edges from the parent's, for akRight and akBottom.
  int FAnchorRight = 0, FAnchorBottom = 0;
  // Without either side's anchor the centre keeps its fraction of the parent's size.
  double FAnchorCenterX = 0, FAnchorCenterY = 0;
  int FAnchorParentWidth = 0, FAnchorParentHeight = 0;
  bool FAnchorRulesValid = false;
};

}  // namespace tk
