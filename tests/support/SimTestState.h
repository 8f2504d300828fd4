// Gives the test process a simulator state file of its own before anything maps one, so that
// tests run side by side never share cards; the folder goes when the process ends.
#pragma once

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "simdriver/SimState.h"

namespace testsupport {

inline std::string MakeSimStatePath() {
#if defined(_WIN32)
  std::random_device Random;
  std::filesystem::path Folder = std::filesystem::temp_directory_path() /
                                 ("velodrv-test-" + std::to_string(_getpid()) + "-" + std::to_string(Random()));
  std::error_code Ec;
  if (!std::filesystem::create_directory(Folder, Ec)) std::abort();
  std::string Dir = Folder.string();
  std::string Path = Dir + "\\state";
  _putenv_s("VELODRV_SIM_STATE", Path.c_str());
#else
  char Buf[] = "/tmp/velodrv-test-XXXXXX";
  if (!mkdtemp(Buf)) std::abort();
  std::string Dir = Buf;
  std::string Path = Dir + "/state";
  setenv("VELODRV_SIM_STATE", Path.c_str(), 1);
#endif
  static std::string Remove;
  Remove = Dir;
  // Best effort: on Windows the driver library still has the file mapped at exit.
  std::atexit([] {
    std::error_code Ignored;
    std::filesystem::remove_all(Remove, Ignored);
  });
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
