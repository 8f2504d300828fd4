/*
 * Keeps at most one back-end timer in step with the properties: a setter that changes something,
 * and Loaded, end in UpdateTimer, which drops the old timer and starts another only when its
 * conditions hold.
 */
#include "Timer.h"

#include "Application.h"
#include "Exceptions.h"
#include "WidgetSet.h"

namespace tk {

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
  // WidgetSet() throws without a back end, so the destructor has to ask HasWidgetSet() first.
  if (FTimerId && HasWidgetSet()) WidgetSet().KillTimer(FTimerId);
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TTimer::SetInterval(unsigned Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
  OnTimer = std::move(Value);
  UpdateTimer();
}

void TTimer::Loaded() {
  TComponent::Loaded();
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  if (FTimerId && HasWidgetSet()) WidgetSet().KillTimer(FTimerId);
  // Zeroed before the early return, so that Running() is false for a stopped timer.
  FTimerId = 0;
  if (!FEnabled || FInterval == 0 || !OnTimer.Assigned() || IsLoading() || IsDesigning()) return;
  FTimerId = WidgetSet().SetTimer(FInterval, [this] { Tick(); });
  if (FTimerId == 0) throw EOutOfResources("Not enough timers available");
}

void TTimer::Tick() {
  if (!OnTimer.Assigned()) return;
  if (Application) Application->Guard([this] { OnTimer(this); });
  else OnTimer(this);
}

}  // namespace tk
