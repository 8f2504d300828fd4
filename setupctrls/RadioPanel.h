// The panel a highlight's popup shows above its text: the feature's labels, check boxes and
// jumper drawings, and its text lines. Laid out hidden beside the board image; the popup takes
// it for good the first time it opens.
#pragma once

#include "SetupTypes.h"
#include "toolkit/CustomPanel.h"
#include "toolkit/Strings.h"

namespace setup {

class TTwoJumper;

class TRadioPanel : public tk::TCustomPanel {
  TK_CLASS_NAME(TRadioPanel)
 public:
  explicit TRadioPanel(tk::TComponent* AOwner);
  ~TRadioPanel() override;

  bool RadioEnabled() const { return FRadioEnabled; }
  void SetRadioEnabled(bool Value) { FRadioEnabled = Value; }
  TRadioPanelChangeEvent OnRadioChange;
  tk::TStrings& Lines() { return FLines; }
  int MemoHeight() const { return FMemoHeight; }
  void SetMemoHeight(int Value) { FMemoHeight = Value; }
  bool DesignHidden() const { return FDesignHidden; }
  tk::TNotifyEvent OnActivate;
  tk::TNotifyEvent OnDeactivate;
  tk::TAnchors FinalAnchors() const { return FFinalAnchors; }
  // Takes effect at once only on a panel already in its popup.
  void SetFinalAnchors(tk::TAnchors Value);
  bool Reparented() const { return FReparented; }
  // The popup has taken the panel: from now on it is anchored by FinalAnchors.
  void MarkReparented();

  // Makes Jumper the one closed jumper among the panel's direct children.
  void SelectJumper(TTwoJumper* Jumper);

 protected:
  void Paint() override;

 private:
  bool FRadioEnabled = false;
  tk::TStrings FLines;
  int FMemoHeight = 58;
  bool FDesignHidden = false;
  tk::TAnchors FFinalAnchors{tk::akLeft, tk::akTop};
  bool FReparented = false;
};

}  // namespace setup
