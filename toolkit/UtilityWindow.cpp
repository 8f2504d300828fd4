/*
 * Maps the caller's timer numbers to the back end's and turns each tick into a WM_TIMER message
 * for FHandler. The tick callback keeps this object's address, so the destructor kills whatever is
 * still set, and setting a number again kills its old timer first.
 */
#include "UtilityWindow.h"

#include "WidgetSet.h"

namespace tk {

TUtilityWindow::TUtilityWindow(std::function<void(TMessage&)> Handler) : FHandler(std::move(Handler)) {}

TUtilityWindow::~TUtilityWindow() {
  for (auto& [Id, Native] : FTimers)
    if (HasWidgetSet()) WidgetSet().KillTimer(Native);
}

bool TUtilityWindow::SetTimer(uintptr_t Id, unsigned Interval) {
  KillTimer(Id);
  if (!HasWidgetSet()) return false;
  uintptr_t Native = WidgetSet().SetTimer(Interval, [this, Id] {
    TMessage M{WM_TIMER, Id, 0, 0};
    FHandler(M);
  });
  if (Native == 0) return false;
  FTimers[Id] = Native;
  return true;
}

void TUtilityWindow::KillTimer(uintptr_t Id) {
  auto It = FTimers.find(Id);
  if (It == FTimers.end()) return;
  if (HasWidgetSet()) WidgetSet().KillTimer(It->second);
  FTimers.erase(It);
}

}  // namespace tk
