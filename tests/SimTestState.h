// Gives the test process a simulator state file of its own before anything maps one, so that
// tests run side by side never share cards; the folder goes when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "simdriver/SimState.h"

namespace testsupport {

inline std::string MakeSimStatePath() {
  char Dir[] = "/tmp/velodrv-test-XXXXXX";
  if (!mkdtemp(Dir)) std::abort();
  std::string Path = std::string(Dir) + "/state";
  setenv("VELODRV_SIM_STATE", Path.c_str(), 1);
  static std::string Remove;
  Remove = Dir;
  std::atexit([] { std::filesystem::remove_all(Remove); });
  return Path;
}

inline const std::string SimStatePath = MakeSimStatePath();

// The same file as the library maps in this process, reset to Cards default cards.
inline std::unique_ptr<velosim::Sim> FreshSim(int Cards) {
  std::string Error;
  std::unique_ptr<velosim::Sim> S(velosim::Sim::Open(SimStatePath, Error));
  if (!S) std::abort();
  S->Reset(Cards);
  return S;
}

}  // namespace testsupport
