// A hidden window whose messages go to an object's method; it carries window timers for
// components that have no window of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "Messages.h"

namespace tk {

class TUtilityWindow {
 public:
  explicit TUtilityWindow(std::function<void(TMessage&)> Handler);
  ~TUtilityWindow();
  TUtilityWindow(const TUtilityWindow&) = delete;
  TUtilityWindow& operator=(const TUtilityWindow&) = delete;

  // Sets (or sets anew) timer Id; its ticks arrive as WM_TIMER with the Id as WParam. False
  // when the system refuses a timer.
  bool SetTimer(uintptr_t Id, unsigned Interval);
  // No effect when the timer is not set.
  void KillTimer(uintptr_t Id);
  bool TimerSet(uintptr_t Id) const { return FTimers.count(Id) != 0; }

 private:
  std::function<void(TMessage&)> FHandler;
  std::map<uintptr_t, uintptr_t> FTimers;  // our number -> the back end's
};

}  // namespace tk
