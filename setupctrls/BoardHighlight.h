// A coloured ring over the board photograph. Pointing at it lights it and opens its popup;
// a click keeps the popup open; every ring has its entry in the window's main menu under its
// kind. Rings on one board image with equal title and kind ("twins") act as one feature.
#pragma once

#include <string>
#include <vector>

#include "SetupTypes.h"
#include "toolkit/Bitmap.h"
#include "toolkit/CustomForm.h"
#include "toolkit/GraphicControl.h"
#include "toolkit/Menus.h"

namespace tk {
class TButton;
}

namespace setup {

class TBoardImage;
class TPopupForm;
class TRadioPanel;

class TBoardHighlight : public tk::TGraphicControl {
  TK_CLASS_NAME(TBoardHighlight)
 public:
  explicit TBoardHighlight(tk::TComponent* AOwner);
  ~TBoardHighlight() override;

  bool CreatePopup() const { return FCreatePopup; }
  void SetCreatePopup(bool Value) { FCreatePopup = Value; }
  THighlightType HighlightType() const { return FHighlightType; }
  void SetHighlightType(THighlightType Value);
  TRadioPanel* RadioPanel() const { return FRadioPanel; }
  void SetRadioPanel(TRadioPanel* Value);
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value);

  const std::string& CaptionText() const { return FCaptionText; }
  const std::string& IdentText() const { return FIdentText; }
  bool Lit() const { return FLit; }
  bool Pinned() const { return FPinned; }
  bool PopupActive() const { return FPopupActive; }
  bool Prepared() const { return FPrepared; }
  TPopupForm* Popup() const { return FPopup; }
  tk::TMainMenu* Menu() const { return FMenu; }
  tk::TColor RingColor() const { return FRingColor; }
  const tk::TBitmap& RestLook() const { return FRestLook; }
  const tk::TBitmap& FocusLook() const { return FFocusLook; }
  const tk::TBitmap& LitLook() const { return FLitLook; }

  void Click() override;
  void Paint() override;

  void Pin();
  void PinAndFocus();
  void AddMenuItems();
  void MenuItemClick(tk::TComponent* Sender);
  void SetMenuChecked(bool Checked);
  void SetPopupActive(bool Active, bool Relay);
  void PopupClosed(tk::TComponent* Sender, tk::TCloseAction& Action);
  void PreviousClick(tk::TComponent* Sender);
  void NextClick(tk::TComponent* Sender);
  void DoneClick(tk::TComponent* Sender);
  void ShowPopup();

  // The three looks, each the picture beneath with the ring blended in.
  void RenderLooks();
  // Blends the ring into the bitmap: a = width - 1, b = height - 1, all arithmetic in 32-bit
  // floats, components rounded to the nearest integer with ties to even.
  static void PaintRing(tk::TBitmap& Bitmap, float Strength, tk::TColor Color, bool WhiteCore);

  // The kind's top-level menu caption ("&Settings", "&Calibration", "&Options").
  static const char* KindCaption(THighlightType Kind);
  static std::string IdentFromTitle(const std::string& Title);

 protected:
  void WndProc(tk::TMessage& Message) override;
  void Notification(tk::TComponent* AComponent, tk::TOperation Operation) override;

 private:
  void MouseEntered(uintptr_t Relay);
  void MouseLeft(uintptr_t Relay);
  void Unlight();
  void Step(int Direction);
  void PrepareFirstPaint();
  TBoardImage* BoardParent() const;
  bool IsTwin(const tk::TControl* Other) const;
  std::vector<TBoardHighlight*> Twins() const;
  tk::TMenuItem* FindEntry(tk::TMenuItem** Top, int* Index) const;
  // The steps of ShowPopup's first call, in their order.
  bool PopupShownByAnother() const;
  void MakePopup();
  tk::TPoint MovePanelIntoPopup();
  void SizePopup();
  void PlacePopup(tk::TPoint PanelPlace);
  tk::TButton* AddPopupControls();
  void KeepPopupOnScreen();
  int MemoHeight() const;

  tk::TBitmap FRestLook;
  tk::TBitmap FFocusLook;
  tk::TBitmap FLitLook;
  float FRestStrength = 0.5f;
  float FFocusStrength = 1.0f;
  float FLitStrength = 0.75f;
  tk::TColor FRingColor = tk::clYellow;
  THighlightType FHighlightType = htOptions;
  bool FLit = false;
  TPopupForm* FPopup = nullptr;
  std::string FTitle;
  std::string FCaptionText;
  std::string FIdentText;
  tk::TMainMenu* FMenu = nullptr;
  bool FPrepared = false;
  bool FCreatePopup = true;
  bool FPinned = false;
  TRadioPanel* FRadioPanel = nullptr;
  bool FPopupActive = false;
};

}  // namespace setup
