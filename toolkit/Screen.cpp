/*
 * Asks the back end for the screen's size, 0 without one, and takes forms off the list.
 */
#include "Screen.h"

#include <algorithm>

#include "WidgetSet.h"

namespace tk {

TScreen* Screen = nullptr;

int TScreen::Width() const { return HasWidgetSet() ? WidgetSet().ScreenSize().cx : 0; }
int TScreen::Height() const { return HasWidgetSet() ? WidgetSet().ScreenSize().cy : 0; }

void TScreen::RemoveForm(TCustomForm* Form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), Form), FForms.end());
  // Otherwise ActiveForm would go on returning the removed form.
  if (FActiveForm == Form) FActiveForm = nullptr;
}

}  // namespace tk
