// A read of the line register through the GPIO driver library and velodrvd, beside the one
// ioctl it stands on and a bare round trip between two processes, in the same machine and run:
// what the owner costs, and how much of that any owner in another process would.
//   GPIO_BENCH_LIBRARY  the GPIO driver library (its VELODRV_SOCKET names the owner)
//   GPIO_BENCH_CHIP     the label of a chip of 8 lines that no one holds, for the bare reads
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The floor of any owner in another process: a request and its reply, of the owner's sizes, to
// a process that waits as the owner does (poll, receive, send) and does nothing else.
void SocketRoundTrip(benchmark::State& State) {
  int Pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, Pair) != 0) return State.SkipWithError("socketpair");
  char Buffer[512] = {};
  const pid_t Echo = fork();
  if (Echo == 0) {
    close(Pair[0]);
    for (pollfd P{Pair[1], POLLIN, 0}; poll(&P, 1, -1) > 0;) {
      if (recv(Pair[1], Buffer, 32, 0) <= 0) _exit(0);
      send(Pair[1], Buffer, 436, 0);
    }
    _exit(0);
  }
  close(Pair[1]);
  for (auto _ : State) {
    send(Pair[0], Buffer, 32, 0);
    benchmark::DoNotOptimize(recv(Pair[0], Buffer, 436, 0));
  }
  close(Pair[0]);
  waitpid(Echo, nullptr, 0);
}

}  // namespace

BENCHMARK(BareGetValues)->UseRealTime();
BENCHMARK(OwnerRead)->UseRealTime();
BENCHMARK(SocketRoundTrip)->UseRealTime();
BENCHMARK_MAIN();
