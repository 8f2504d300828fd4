#include "HelpForm.h"

#include <algorithm>
#include <cmath>

#include "BoardImage.h"
#include "toolkit/Application.h"

namespace setup {

using namespace tk;

THelpForm::THelpForm(TComponent* AOwner) : TForm(AOwner) {}

void THelpForm::StartButtonClick(TComponent*) {
  Hide();
  TCustomForm* Main = Application ? Application->MainForm() : nullptr;
  if (!Main) return;
  // Any board image will do, a derived one included.
  for (int I = 0; I < Main->ControlCount(); ++I)
    if (auto* Board = dynamic_cast<TBoardImage*>(Main->Controls(I))) {
      Board->Perform(WM_VISITFIRST, 0, 0);
      return;
    }
}

TSize ScaledHelpClient(TSize Client, TSize Screen) {
  double F = std::min(Screen.cy / 450.0, Screen.cx / 800.0);
  if (F < 1) F = 1;
  return TSize{static_cast<int>(std::nearbyint(Client.cx * F)), static_cast<int>(std::nearbyint(Client.cy * F))};
}

}  // namespace setup
