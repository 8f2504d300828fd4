#include "PopupForm.h"

#include "BoardHighlight.h"
#include "toolkit/WidgetSet.h"

namespace setup {

using namespace tk;

TPopupForm::TPopupForm(TComponent* AOwner) : TForm(AOwner) {
  // A popup opened by pointing closes when the pointer leaves it, for any window.
  FControlStyle.Include(csPointerLeave);
}

void TPopupForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ACTIVATE:
      // The activation is the highlight's business alone; nothing else handles it.
      if (Highlight) Highlight->SetPopupActive(Message.WParam != WA_INACTIVE, true);
      Message.Result = 0;
      return;
    case CM_MOUSELEAVE: {
      // The window is also left when the pointer moves onto one of its own controls.
      if (WidgetSet().PointerOver(*this) || !CloseOnLeave) break;
      Close();
      return;
    }
    default:
      break;
  }
  TForm::WndProc(Message);
}

}  // namespace setup
