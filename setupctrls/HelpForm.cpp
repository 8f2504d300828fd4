#include "HelpForm.h"

#include <algorithm>
#include <cmath>

#include "BoardImage.h"
#include "toolkit/Application.h"

namespace setup {

using namespace tk;

THelpForm::THelpForm(TComponent* AOwner) : TForm(AOwner) {}

// The first popup is shown, and takes the activation, before the instructions go (as "Next"
// does): the active window hidden first hands the activation to the main window.
void THelpForm::StartButtonClick(TComponent*) {
  TCustomForm* Main = Application ? Application->MainForm() : nullptr;
  // Any board image will do, a derived one included.
  for (int I = 0; Main && I < Main->ControlCount(); ++I)
    if (auto* Board = dynamic_cast<TBoardImage*>(Main->Controls(I))) {
      Board->Perform(WM_VISITFIRST, 0, 0);
      break;
    }
  Hide();
}

TSize ScaledHelpClient(TSize Client, TSize Screen) {
  double F = std::min(Screen.cy / 450.0, Screen.cx / 800.0);
  if (F < 1) F = 1;
  return TSize{static_cast<int>(std::nearbyint(Client.cx * F)), static_cast<int>(std::nearbyint(Client.cy * F))};
}

}  // namespace setup
