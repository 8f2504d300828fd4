// The installed-cards window: one line a card that the program describes.
#pragma once

#include "toolkit/Button.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Memo.h"

namespace setup {

class TPCIForm : public tk::TForm {
  TK_CLASS_NAME(TPCIForm)
 public:
  using tk::TForm::TForm;
  tk::TMemo* PCIMemo = nullptr;
  tk::TButton* CloseButton = nullptr;
};

}  // namespace setup
