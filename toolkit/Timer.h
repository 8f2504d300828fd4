// A window timer: ticks come through the message loop, so one never interrupts a handler.
#pragma once

#include <cstdint>

#include "Component.h"
#include "Events.h"

namespace tk {

class TTimer : public TComponent {
  TK_CLASS_NAME(TTimer)
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  unsigned Interval() const { return FInterval; }
  void SetInterval(unsigned Value);
  TNotifyEvent OnTimer;
  void SetOnTimer(TNotifyEvent Value);

  void Loaded() override;
  // A tick from the back end; an error in OnTimer is shown and the timer goes on.
  void Tick();
  bool Running() const { return FTimerId != 0; }

 private:
  void UpdateTimer();
  bool FEnabled = true;
  unsigned FInterval = 1000;
  uintptr_t FTimerId = 0;
};

}  // namespace tk
