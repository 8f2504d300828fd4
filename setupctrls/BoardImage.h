// The photograph of the board, drawn stretched, centred or at its own size, with the board
// highlights as its children. At run time it centres itself in its window at each paint and
// remembers where its layout put it, which places the highlights' popups.
#pragma once

#include <memory>

#include "SetupTypes.h"
#include "toolkit/CustomPanel.h"
#include "toolkit/Menus.h"
#include "toolkit/Picture.h"

namespace setup {

class TBoardHighlight;

class TBoardImage : public tk::TCustomPanel {
  TK_CLASS_NAME(TBoardImage)
 public:
  explicit TBoardImage(tk::TComponent* AOwner);
  ~TBoardImage() override;

  tk::TPicture& Picture() { return *FPicture; }
  // Copies the other picture's content, which runs ApplyPicture.
  void SetPicture(const tk::TPicture& Value) { FPicture->Assign(Value); }
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool Scale() const { return FScale; }
  void SetScale(bool Value);
  bool CenterOnForm() const { return FCenterOnForm; }
  void SetCenterOnForm(bool Value) { FCenterOnForm = Value; }
  bool InPaint() const { return FInPaint; }
  double AspectRatio() const { return FAspectRatio; }

  // The main menu the highlights on this image extend; the image itself never uses it.
  tk::TMainMenu* Menu() const { return FMenu; }
  void SetMenu(tk::TMainMenu* Value) { FMenu = Value; }
  // The highlight the guided tour starts at.
  TBoardHighlight* First() const { return FFirst; }
  void SetFirst(TBoardHighlight* Value) { FFirst = Value; }

  // Where the image stood in its parent at its first paint.
  bool DesignPosKnown() const { return FDesignPosKnown; }
  int DesignLeft() const { return FDesignLeft; }
  int DesignTop() const { return FDesignTop; }

  // Where the picture is drawn.
  tk::TRect DrawRect() const;
  // Brings the control in line with its picture and drawing options.
  void ApplyPicture();
  // Tells the window that the picture's palette changed; true when it did.
  bool NotifyPalette();
  bool CanAutoSize(int& NewWidth, int& NewHeight) override;
  uintptr_t GetPalette() const override;

 protected:
  void Paint() override;
  void WndProc(tk::TMessage& Message) override;

 private:
  std::unique_ptr<tk::TPicture> FPicture;
  bool FStretch = false;
  bool FCenter = false;
  bool FTransparent = false;
  bool FInPaint = false;
  double FAspectRatio = 1.0;
  bool FScale = true;
  tk::TMainMenu* FMenu = nullptr;
  bool FCenterOnForm = true;
  bool FDesignPosKnown = false;
  TBoardHighlight* FFirst = nullptr;
  int FDesignLeft = 0;
  int FDesignTop = 0;
};

}  // namespace setup
