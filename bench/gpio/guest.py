"""The GPIO figures, measured in scripts/vm32's machine (bench/gpio/run starts it there).

1. A read of the line register through the GPIO driver library and velodrvd, against a bare
   GET_VALUES on a chip of its own, in one run (Google Benchmark, medians of 10 repetitions).
   Target: the owner's read at most 10 times the bare one.
2. Pindeck's CPU while it polls a GPIO card, against while it polls a simulated card, each over
   the same windows after "Go", side by side. Target: at most 1.2.
3. The watch against the poll, through the same owner: an edge made on the chip's side to
   `linectl watch`'s line, median and 99th percentile over 500 edges, with the GPIO library
   (the kernel's edges) and with the same library without its watch (linectl then polls every
   15 ms), and the same to velodrv-mqtt's state at a subscriber (a mosquitto of the run's own).
   Target: the watch's median at most a quarter of the poll's, each. Then 500 edges 1 ms
   apart to a watch: every one seen, none lost unmarked. Then each at rest: linectl's and the
   owner's CPU while nothing changes, watching against polling. Target: at most a tenth.
   (`--watch-only` measures this alone.)
"""

from __future__ import annotations

import json
import os
import random
import select
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "gpio"))
sys.path.insert(0, str(ROOT / "python"))

from gpiosim import SimChip, load_modules, wait_for  # noqa: E402
from owner import BUILD, NAMES, Display, Owner, Pindeck, card_config  # noqa: E402

BENCH = ROOT / "build-bench" / "bin" / "gpio_read_bench"
LINECTL = BUILD / "bin" / "linectl"
POLLED_LIBDIR = ROOT / "build-bench" / "lib" / "velodrv-gpio-polled"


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


class LineWatch:
    """`linectl watch 0 --json` through the owner: with the GPIO library, or without its watch."""

    def __init__(self, owner: Owner, card: SimChip, polled: bool) -> None:
        env = owner.env()
        if polled:
            env["LD_LIBRARY_PATH"] = str(POLLED_LIBDIR)
        self.process = subprocess.Popen([str(LINECTL), "watch", "0", "--json"], env=env, stdout=subprocess.PIPE)
        assert self.process.stdout is not None
        self.fd = self.process.stdout.fileno()
        self.pending = b""
        # The watch prints nothing until a change: line 7 is moved until it has seen one, and is
        # left low.
        level = 0
        for _ in range(200):
            level ^= 1
            card.set_pull(7, "pull-up" if level else "pull-down")
            if self.next_value(0.5) is not None:
                break
        else:
            raise AssertionError("linectl watch saw no change of line 7")
        if level:
            card.set_pull(7, "pull-down")
            while self.next_value(5.0) not in (0, None):
                pass

    def next_value(self, timeout: float | None = None) -> int | None:
        """The value of the next change it prints (a lost mark is no change); None when none
        comes within ``timeout``."""
        until = None if timeout is None else time.monotonic() + timeout
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                record = json.loads(line)
                if "value" in record:
                    return int(record["value"], 16)
            left = None if until is None else max(0.0, until - time.monotonic())
            if not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                raise AssertionError(f"linectl watch ended ({self.process.wait()})")
            self.pending += chunk

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(30)


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


def edge_to_line(card: SimChip, watch: LineWatch, edges: int) -> list[float]:
    """µs from each edge made on the chip's side to linectl's line of it, one edge at a time, each
    at a random moment of a poll's period (a poll's phase would otherwise follow the edges)."""
    delays = []
    level = 0
    phase = random.Random(46)
    for _ in range(edges):
        level ^= 1
        time.sleep(phase.uniform(0, 0.015))
        start = time.perf_counter_ns()
        card.set_pull(3, "pull-up" if level else "pull-down")
        while watch.next_value() != level << 3:
            pass
        delays.append((time.perf_counter_ns() - start) / 1000)
    return delays


def edge_to_bridge(owner: Owner, card: SimChip, polled: bool, folder: Path, edges: int) -> tuple[list[float], int]:
    """µs from each edge to velodrv-mqtt's state of it at a subscriber, each at a random moment of
    a poll's period, through the GPIO library or the same without its watch; and how many were
    not seen within bench/watch's patience."""
    sys.path.insert(0, str(ROOT / "bench" / "watch"))
    import measure  # the simulator's bench: its broker and subscriber

    node = "gpiopoll" if polled else "gpiowatch"
    library = POLLED_LIBDIR / "libvelodrv.so" if polled else BUILD / "lib" / "velodrv-gpio" / "libvelodrv.so"
    config = folder / f"{node}.toml"
    broker = measure.Broker(str(folder))
    config.write_text(f'[mqtt]\nhost = "127.0.0.1"\nport = {broker.port}\n[bridge]\nnode = "{node}"\npoll_ms = 15\n'
                      f'[homeassistant]\ndiscovery = false\n[cards.0]\ndirection = ["in", "in"]\n')
    status = measure.Subscriber(broker.port, f"velodrv/{node}/status")
    states = measure.Subscriber(broker.port, f"velodrv/{node}/0/state")
    with open(folder / f"{node}.log", "w") as log:
        bridge = subprocess.Popen([sys.executable, "-m", "velodrv.mqtt", "--config", str(config)], stdout=log, stderr=log,
                                  env=dict(owner.env(), VELODRV_LIBRARY=str(library)))
    delays, missed = [], 0
    phase = random.Random(48)
    try:
        if status.seen.wait("online", 0) is None:
            raise AssertionError(f"the bridge did not come online: {(folder / f'{node}.log').read_text()[-2000:]}")
        level = 0
        for n in range(edges + 1):
            level ^= 1
            mark = states.seen.mark()
            time.sleep(phase.uniform(0, 0.015))
            start = time.time_ns()
            card.set_pull(2, "pull-up" if level else "pull-down")
            got = states.seen.wait(f"{level << 2:02X}", mark)
            if got is None:
                missed += 1
            elif n:
                delays.append((got[0] - start) / 1000)
    finally:
        bridge.terminate()
        bridge.wait(30)
        status.close()
        states.close()
        broker.stop()
    said = (folder / f"{node}.log").read_text()
    mode = "polling the cards every 15 ms" if polled else "watching the cards for changes"
    assert mode in said, f"the bridge did not say {mode!r}: {said[-2000:]}"
    return delays, missed


def burst_to_watch(card: SimChip, owner: Owner, edges: int, apart_s: float) -> tuple[int, int, int]:
    """`edges` edges `apart_s` apart, by an absolute schedule, to a watch of the Python module:
    (changes seen, changes said to be lost, whether the last is the line's level)."""
    import velodrv

    velodrv.use_library(BUILD / "lib" / "velodrv-gpio" / "libvelodrv.so")
    os.environ["VELODRV_SOCKET"] = str(owner.socket)
    seen = lost = 0
    last = -1
    with velodrv.open_card(0).watch() as watch:
        start = time.perf_counter()
        for n in range(edges):
            while time.perf_counter() < start + n * apart_s:
                pass
            card.set_pull(4, "pull-up" if n % 2 == 0 else "pull-down")
        final = 0 if edges % 2 == 0 else 0x10
        # Line 4's level; the other lines are as the figures before left them.
        while last < 0 or last & 0x10 != final or seen + lost < edges:
            try:
                change = watch.next(5.0)
            except TimeoutError:
                break
            assert change is not None
            seen, lost, last = seen + 1, lost + change.lost, change.value
    return seen, lost, int(last >= 0 and last & 0x10 == final)


def at_rest(owner: Owner, card: SimChip, polled: bool, window: float) -> float:
    """linectl's and the owner's CPU share together while a watch waits and nothing changes."""
    watch = LineWatch(owner, card, polled)
    try:
        assert owner.process is not None
        pids = [watch.process.pid, owner.process.pid]
        time.sleep(1)  # its start, which is no rest
        before, start = sum(cpu_seconds(p) for p in pids), time.monotonic()
        time.sleep(window)
        return (sum(cpu_seconds(p) for p in pids) - before) / (time.monotonic() - start)
    finally:
        watch.stop()


def watch_figures(owner: Owner, card: SimChip, window: float) -> bool:
    figures = {}
    for polled in (False, True):
        watch = LineWatch(owner, card, polled)
        try:
            figures[polled] = edge_to_line(card, watch, 500)
        finally:
            watch.stop()
    watched, poll = figures[False], figures[True]
    ratio = statistics.median(watched) / statistics.median(poll)
    print(f"edge to linectl watch's line, 500 edges, us: watch median {statistics.median(watched):.0f}, p99 "
          f"{percentile(watched, 0.99):.0f}; poll median {statistics.median(poll):.0f}, p99 {percentile(poll, 0.99):.0f}: "
          f"{ratio:.3f} of the poll's ({'within' if ratio <= 0.25 else 'MISSED'} target 0.25)")
    bridged = {polled: edge_to_bridge(owner, card, polled, owner.folder, 500) for polled in (False, True)}
    (watched, missed_watched), (poll, missed_poll) = bridged[False], bridged[True]
    bridge_ratio = statistics.median(watched) / statistics.median(poll)
    print(f"edge to velodrv-mqtt's state at a subscriber, 500 edges, us: watch median {statistics.median(watched):.0f}, "
          f"p99 {percentile(watched, 0.99):.0f}; poll median {statistics.median(poll):.0f}, p99 "
          f"{percentile(poll, 0.99):.0f}: {bridge_ratio:.3f} of the poll's "
          f"({'within' if bridge_ratio <= 0.25 else 'MISSED'} target 0.25); not seen: {missed_watched} watching, "
          f"{missed_poll} polling")
    seen, lost, right = burst_to_watch(card, owner, 500, 0.001)
    burst_ok = seen == 500 and lost == 0 and bool(right)
    print(f"500 edges 1 ms apart to a watch: {seen} changes seen, {lost} said to be lost, last level "
          f"{'right' if right else 'WRONG'} ({'within' if burst_ok else 'MISSED'} target: every one seen)")
    # Long enough that the clock ticks the CPU is counted in are many for the watch too.
    window = max(window, 30.0)
    rest = {polled: at_rest(owner, card, polled, window) for polled in (False, True)}
    rest_ratio = rest[False] / rest[True] if rest[True] else float("inf")
    print(f"at rest over {window:g} s, linectl and velodrvd: watching {100 * rest[False]:.3f} % CPU, polling "
          f"{100 * rest[True]:.3f} %: {rest_ratio:.3f} ({'within' if rest_ratio <= 0.1 else 'MISSED'} target 0.1)")
    return ratio <= 0.25 and bridge_ratio <= 0.25 and not missed_watched and burst_ok and rest_ratio <= 0.1


def main() -> int:
    window = float(sys.argv[sys.argv.index("--window") + 1]) if "--window" in sys.argv else 10.0
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 5
    load_modules()
    if "--watch-only" in sys.argv:
        folder = Path(tempfile.mkdtemp(prefix="gpio-bench-"))
        card = SimChip(label="velodrv-card0", names=NAMES).make()
        owner = Owner(folder, card_config())
        try:
            owner.start()
            return 0 if watch_figures(owner, card, window) else 1
        finally:
            owner.stop()
            card.remove()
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
        owner.stop()
        # The watch on lines that are all inputs, as an owner of its own.
        (folder / "watch").mkdir()
        owner = Owner(folder / "watch", card_config())
        owner.start()
        watched = watch_figures(owner, card, window)
        return 0 if owner_us <= 10 * bare_us and ratio <= 1.2 and watched else 1
    finally:
        owner.stop()
        card.remove()
        bare.remove()


if __name__ == "__main__":
    sys.exit(main())
