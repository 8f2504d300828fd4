// Measurement builds only (PINDECK_PROBE=ON): one line on standard error when the main window
// has been painted for the first time, with the monotonic clock's reading, so that a harness
// that noted the same clock before starting the program knows the time to the first paint.
// Shipped builds carry none of this.
#pragma once

#include <cstdio>
#include <ctime>

namespace tk {

inline void ProbeFirstPaint() {
  static bool Reported = false;
  if (Reported) return;
  Reported = true;
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  std::fprintf(stderr, "probe first-paint %lld\n",
               static_cast<long long>(Now.tv_sec) * 1000000000LL + static_cast<long long>(Now.tv_nsec));
  std::fflush(stderr);
}

}  // namespace tk
