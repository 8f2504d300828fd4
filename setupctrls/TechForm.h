// The technical-support window.
#pragma once

#include "toolkit/Button.h"
#include "toolkit/CustomForm.h"
#include "toolkit/Memo.h"

namespace setup {

// Just holds the two controls; both stay null until TSetupSupporter::MakeTechForm creates and
// places them.
class TTechForm : public tk::TForm {
  TK_CLASS_NAME(TTechForm)
 public:
  using tk::TForm::TForm;
  tk::TMemo* TechMemo = nullptr;
  tk::TButton* CloseButton = nullptr;
};

}  // namespace setup
