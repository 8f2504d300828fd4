// The instructions window: a title, the formatted instructions and a "Start" button that
// begins the guided tour of the board.
#pragma once

#include "toolkit/Button.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Label.h"
#include "toolkit/RichEdit.h"

namespace setup {

class THelpForm : public tk::TForm {
  TK_CLASS_NAME(THelpForm)
 public:
  explicit THelpForm(tk::TComponent* AOwner);

  tk::TRichEdit* HelpRich = nullptr;
  tk::TLabel* HelpLabel = nullptr;
  tk::TButton* CloseButton = nullptr;  // never made
  tk::TButton* StartButton = nullptr;

  // Hides the window and sends WM_VISITFIRST to the first board image on the main window.
  void StartButtonClick(tk::TComponent* Sender);
};

// The client size of the instructions window on a screen of the given size.
tk::TSize ScaledHelpClient(tk::TSize Client, tk::TSize Screen);

}  // namespace setup
