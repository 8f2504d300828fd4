// The small stay-on-top window a highlight opens: its radio panel, the panel's text, the
// buttons "Previous", "Next" and "Done" and a status bar. Built in code by the highlight.
#pragma once

#include "toolkit/CustomForm.h"
#include "toolkit/StatusBar.h"

namespace setup {

class TBoardHighlight;

class TPopupForm : public tk::TForm {
  TK_CLASS_NAME(TPopupForm)
 public:
  explicit TPopupForm(tk::TComponent* AOwner);

  tk::TStatusBar* PopupStatus = nullptr;
  TBoardHighlight* Highlight = nullptr;
  // Close as soon as the pointer leaves the window (set when the pointer came from the ring).
  bool CloseOnLeave = false;

 protected:
  void WndProc(tk::TMessage& Message) override;
};

}  // namespace setup
