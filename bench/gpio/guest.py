"""The GPIO figures, measured in scripts/vm32's machine (bench/gpio/run starts it there).

1. A read of the line register through the GPIO driver library and velodrvd, against a bare
   GET_VALUES on a chip of its own, in one run (Google Benchmark, medians of 10 repetitions).
   Target: the owner's read at most 10 times the bare one.
2. Pindeck's CPU while it polls a GPIO card, against while it polls a simulated card, each over
   the same windows after "Go", side by side. Target: at most 1.2.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "gpio"))

from gpiosim import SimChip, load_modules, wait_for  # noqa: E402
from owner import BUILD, NAMES, Display, Owner, Pindeck, card_config  # noqa: E402

BENCH = ROOT / "build-bench" / "bin" / "gpio_read_bench"


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_bench(owner: Owner) -> dict[str, float]:
    env = dict(owner.env(), GPIO_BENCH_LIBRARY=str(BUILD / "lib" / "velodrv-gpio" / "libvelodrv.so"),
               GPIO_BENCH_CHIP="velodrv-bare")
    done = subprocess.run([str(BENCH), "--benchmark_repetitions=10", "--benchmark_report_aggregates_only=true",
                           "--benchmark_format=json"], env=env, capture_output=True, text=True, check=True)
    medians = {}
    for b in json.loads(done.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"].split("/")[0]] = b["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
    return medians


def pindeck_cpu(sim_env: dict[str, str], gpio_env: dict[str, str], folder: Path, window: float,
                rounds: int, polled: Callable[[], None]) -> list[tuple[float, float]]:
    """Each Pindeck's CPU share, the two side by side over the same windows: what the machine
    does besides moves both alike."""
    displays = [Display(folder), Display(folder)]
    try:
        sim = Pindeck(sim_env, folder / "sim", displays[0])
        gpio = Pindeck(gpio_env, folder / "gpio", displays[1])
        # Their first polls, the windows' mapping and first paints are start-up, not polling.
        time.sleep(2)
        shares = []
        for _ in range(rounds):
            before = cpu_seconds(sim.process.pid), cpu_seconds(gpio.process.pid)
            start = time.monotonic()
            time.sleep(window)
            elapsed = time.monotonic() - start
            shares.append(((cpu_seconds(sim.process.pid) - before[0]) / elapsed,
                           (cpu_seconds(gpio.process.pid) - before[1]) / elapsed))
        polled()
        sim.stop()
        gpio.stop()
        return shares
    finally:
        for display in displays:
            display.stop()


def main() -> int:
    window = float(sys.argv[sys.argv.index("--window") + 1]) if "--window" in sys.argv else 10.0
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 5
    load_modules()
    folder = Path(tempfile.mkdtemp(prefix="gpio-bench-"))
    card = SimChip(label="velodrv-card0", names=NAMES).make()
    bare = SimChip(label="velodrv-bare").make()
    owner = Owner(folder, card_config(extra="safe_direction = 1\n"))
    try:
        owner.start()
        medians = read_bench(owner)
        bare_us, owner_us, trip_us = medians["BareGetValues"], medians["OwnerRead"], medians["SocketRoundTrip"]

        sim_env = dict(os.environ, VELODRV_SIM_STATE=str(folder / "sim.state"), LD_LIBRARY_PATH=str(BUILD / "lib"))
        (folder / "sim").mkdir()
        (folder / "gpio").mkdir()
        mark = len(owner.logged())
        daemon_before, daemon_start = cpu_seconds(owner.process.pid) if owner.process else 0.0, time.monotonic()
        def polled() -> None:
            # That it polled the GPIO card all along: it follows a change outside with a write.
            card.set_pull(5, "pull-up")
            wait_for("Pindeck's write after a change outside", lambda: "register 16 = 20" in owner.logged(mark), 60)

        shares = pindeck_cpu(sim_env, owner.env(), folder, window, rounds, polled)
        daemon_cpu = ((cpu_seconds(owner.process.pid) if owner.process else 0.0) - daemon_before) / (time.monotonic() - daemon_start)
        ratios = sorted(g / s for s, g in shares)
        ratio = ratios[len(ratios) // 2]
        sim_cpu = sorted(s for s, _ in shares)[len(shares) // 2]
        gpio_cpu = sorted(g for _, g in shares)[len(shares) // 2]
        print(f"read of register 16, median of 10: bare GET_VALUES {bare_us:.2f} us, through velodrvd {owner_us:.2f} us: "
              f"{owner_us / bare_us:.2f} x ({'within' if owner_us <= 10 * bare_us else 'MISSED'} target 10); "
              f"a bare round trip between two processes {trip_us:.2f} us ({trip_us / bare_us:.2f} x): the owner is "
              f"{owner_us / trip_us:.2f} of it")
        print(f"Pindeck polling, CPU share, median of {rounds} windows of {window:g} s side by side: simulated card "
              f"{100 * sim_cpu:.2f} %, GPIO card {100 * gpio_cpu:.2f} %: ratio {ratio:.2f} "
              f"[{', '.join(f'{r:.2f}' for r in ratios)}] ({'within' if ratio <= 1.2 else 'MISSED'} target 1.2); "
              f"velodrvd meanwhile {100 * daemon_cpu:.2f} %")
        return 0 if owner_us <= 10 * bare_us and ratio <= 1.2 else 1
    finally:
        owner.stop()
        card.remove()
        bare.remove()


if __name__ == "__main__":
    sys.exit(main())
