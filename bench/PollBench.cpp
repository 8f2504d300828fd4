// The cost of one poll of Pindeck's window beside one bare register read of the simulated
// driver, so that the ratio shows what the toolkit adds to the read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "driver/Velodrv.h"
#include "linecontrol/MainUnit.h"
#include "simdriver/SimState.h"
#include "toolkit/Application.h"
#include "toolkit/headless/HeadlessWidgetSet.h"

namespace {

std::unique_ptr<velosim::Sim> Sim;

void UseOwnStateFile() {
  static std::string Path = "/tmp/velodrv-bench-" + std::to_string(getpid()) + ".state";
  setenv("VELODRV_SIM_STATE", Path.c_str(), 1);
  std::string Error;
  Sim.reset(velosim::Sim::Create(Path, 1, Error));
  if (!Sim) std::abort();
  std::atexit([] { unlink(Path.c_str()); });
}

struct Window {
  tk::THeadlessWidgetSet Backend;
  tk::TApplication App;
  Window() {
    Sim->Reset(1);
    App.Initialize();
    App.CreateForm(MainForm);
    MainForm->GoButton->PeerClicked();
  }
};

void BareRead(benchmark::State& State) {
  Sim->Reset(1);
  for (auto _ : State) benchmark::DoNotOptimize(RelInPortB(0, LineRegister));
}
BENCHMARK(BareRead);

// Through the timer, as the program polls: the tick is dispatched to ReadTimeTimer.
void PollNoChange(benchmark::State& State) {
  Window W;
  for (auto _ : State) W.Backend.Advance(15);
}
BENCHMARK(PollNoChange);

// Every poll flips all eight lines: eight box changes, eight line-register writes. Changing the
// simulated input is inside the loop for both this and the bare sequence below, so that the
// two compare like with like.
void PollAllEightChanged(benchmark::State& State) {
  Window W;
  uint8_t Level = 0;
  for (auto _ : State) {
    Level = static_cast<uint8_t>(~Level);
    Sim->SetInput(0, Level);
    W.Backend.Advance(15);
  }
}
BENCHMARK(PollAllEightChanged);

// What the poll above does at the driver, without the window: one read, eight writes.
void BareAllEightChanged(benchmark::State& State) {
  Sim->Reset(1);
  uint8_t Level = 0;
  for (auto _ : State) {
    Level = static_cast<uint8_t>(~Level);
    Sim->SetInput(0, Level);
    uint16_t V = RelInPortB(0, LineRegister);
    for (int N = 0; N < 8; ++N) RelOutPortB(0, LineRegister, static_cast<uint8_t>(V));
  }
}
BENCHMARK(BareAllEightChanged);

void BareWrite(benchmark::State& State) {
  Sim->Reset(1);
  for (auto _ : State) RelOutPortB(0, LineRegister, 0x55);
}
BENCHMARK(BareWrite);

}  // namespace

int main(int Argc, char** Argv) {
  UseOwnStateFile();
  benchmark::Initialize(&Argc, Argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
