// A control: something with bounds inside a parent. Windowless controls are painted by their
// parent; windowed ones (TWinControl) get a native peer from the back end.
#pragma once

#include <string>

#include "Component.h"
#include "Events.h"
#include "Font.h"

namespace tk {

class TWinControl;

// What changed about a control, for the back end to bring its peer up to date.
enum class TPeerChange : uint8_t { Bounds, Visible, Enabled, Text, Font, Color, State, Items, ItemIndex, Style, TabOrder };

class TControl : public TComponent {
  TK_CLASS_NAME(TControl)
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* AParent);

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

  // The anchoring distances are taken anew whenever the bounds are set other than by the
  // parent's own alignment.
  void UpdateAnchorRules();
  void AnchorToParent(int ParentWidth, int ParentHeight);

 protected:
  friend class TWinControl;
  virtual void Changed(TPeerChange What);
  virtual void VisibleChanging() {}
  void SetBoundsQuietly(int ALeft, int ATop, int AWidth, int AHeight);
  void RequestParentAlign();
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
  // Distance of the right and bottom edges from the parent's, for akRight and akBottom.
  int FAnchorRight = 0, FAnchorBottom = 0;
  bool FAnchorRulesValid = false;
};

}  // namespace tk
