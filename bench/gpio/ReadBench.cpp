// A read of the line register through the GPIO driver library and velodrvd, beside the one
// ioctl it stands on, in the same machine and run: what the owner's round trip costs.
//   GPIO_BENCH_LIBRARY  the GPIO driver library (its VELODRV_SOCKET names the owner)
//   GPIO_BENCH_CHIP     the label of a chip of 8 lines that no one holds, for the bare reads
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpio/Chips.h"

namespace {

const char* Env(const char* Name, const char* Default) {
  const char* V = std::getenv(Name);
  return V && *V ? V : Default;
}

void BareGetValues(benchmark::State& State) {
  const std::string Label = Env("GPIO_BENCH_CHIP", "velodrv-bare");
  velodrvd::Chip Chip;
  for (const auto& C : velodrvd::ListChips("/dev"))
    if (C.Label == Label && Chip.Open(C.Path) == 0) break;
  velodrvd::LineRequest Lines;
  if (!Chip.IsOpen() || Lines.Request(Chip, {0, 1, 2, 3, 4, 5, 6, 7}, std::vector<velodrvd::LineConfig>(8), 0, "bench") != 0)
    return State.SkipWithError(("no chip labelled " + Label + " to request").c_str());
  uint64_t Values = 0;
  for (auto _ : State) {
    if (Lines.Get(0xFF, Values) != 0) return State.SkipWithError("GET_VALUES failed");
    benchmark::DoNotOptimize(Values);
  }
}

void OwnerRead(benchmark::State& State) {
  void* Library = dlopen(Env("GPIO_BENCH_LIBRARY", "build/lib/velodrv-gpio/libvelodrv.so"), RTLD_NOW | RTLD_LOCAL);
  if (!Library) return State.SkipWithError(dlerror());
  auto* Read = reinterpret_cast<uint16_t (*)(int32_t, int32_t)>(dlsym(Library, "RelInPortB"));
  if (!Read || Read(0, 16) > 0xFF) return State.SkipWithError("card 0 is not there through the owner");
  for (auto _ : State) benchmark::DoNotOptimize(Read(0, 16));
}

}  // namespace

BENCHMARK(BareGetValues)->UseRealTime();
BENCHMARK(OwnerRead)->UseRealTime();
BENCHMARK_MAIN();
