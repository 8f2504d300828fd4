// Gives the test process a simulator state file of its own before anything maps one, so that
// tests run side by side never share cards; the folder goes when the process ends.
#pragma once

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "simdriver/SimState.h"

namespace testsupport {

// Ends the test process, saying why on its standard error: this runs before main, where
// abort() alone ends it with no word (its message goes to a console, which no one reads under
// Wine when the output is a pipe).
[[noreturn]] inline void Fail(const std::string& What, std::error_code Ec) {
  std::fprintf(stderr, "test support: %s%s%s\n", What.c_str(), Ec ? ": " : "", Ec ? Ec.message().c_str() : "");
  std::fflush(stderr);
  std::abort();
}

inline std::string MakeSimStatePath() {
#if defined(_WIN32)
  std::random_device Random;
  std::filesystem::path Folder = std::filesystem::temp_directory_path() /
                                 ("velodrv-test-" + std::to_string(_getpid()) + "-" + std::to_string(Random()));
  std::error_code Ec;
  if (!std::filesystem::create_directory(Folder, Ec))
    Fail("cannot make the folder " + Folder.string(), Ec ? Ec : std::make_error_code(std::errc::file_exists));
  std::string Dir = Folder.string();
  std::string Path = Dir + "\\state";
  _putenv_s("VELODRV_SIM_STATE", Path.c_str());
#else
  char Buf[] = "/tmp/velodrv-test-XXXXXX";
  if (!mkdtemp(Buf)) Fail("cannot make a folder from /tmp/velodrv-test-XXXXXX", std::error_code(errno, std::generic_category()));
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
  if (!S) Fail("cannot open " + SimStatePath + ": " + Error, {});
  S->Reset(Cards);
  return S;
}

}  // namespace testsupport
