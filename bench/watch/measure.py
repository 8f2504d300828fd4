"""What bench/watch/run measures, on the simulated cards of a state file of its own.

For each way of seeing changes, the driver's watch (the simulated library) and the poll (the card
maker's library on the same cards, build/testlibs/maker, read every 15 ms), one `linectl watch 0`
and one velodrv-mqtt with a subscriber on a mosquitto of the run's own, all on card 0. Each change
is made by `velodrv-sim input 0 HEX`, the time taken just before it is started (so the figures
include the tool's own start, shown apart from the driver's stamps), after a random pause of up
to a poll period so that changes fall all over the polls' schedules; the next one comes once
both have seen it. Printed: median and 99th percentile to linectl's line and to the bridge's
state, per way. Target: the bridge's median with the watch at most 2 ms.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from typing import Any, Dict, List, Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("PINDECK_BUILD", os.path.join(ROOT, "build"))
SIM = os.path.join(BUILD, "bin", "velodrv-sim")
LINECTL = os.path.join(BUILD, "bin", "linectl")
LIBRARY = os.path.join(BUILD, "lib", "libvelodrv.so")
MAKER_DIR = os.path.join(BUILD, "testlibs", "maker")
PYTHON = "/usr/bin/python3"
#: The bridge's target with the watch, to its state at the subscriber.
TARGET_MS = 2.0
#: How long a change may take to be seen before it counts as missed.
PATIENCE_S = 5.0
#: The polls' period: the longest pause before a change.
PERIOD_S = 0.015

import paho.mqtt.client as mqtt  # noqa: E402


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


def percentile(values: List[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


class Seen:
    """What one observer saw, in order: (arrival ns, value, stamp ns or 0)."""

    def __init__(self) -> None:
        self.items: List[Tuple[int, str, int]] = []
        self.lock = threading.Condition()

    def add(self, value: str, stamp: int = 0) -> None:
        now = time.time_ns()
        with self.lock:
            self.items.append((now, value, stamp))
            self.lock.notify_all()

    def mark(self) -> int:
        with self.lock:
            return len(self.items)

    def wait(self, value: str, after: int) -> Optional[Tuple[int, str, int]]:
        """The first item with ``value`` after the first ``after``, waited for up to PATIENCE_S."""
        until = time.monotonic() + PATIENCE_S
        with self.lock:
            while True:
                for item in self.items[after:]:
                    if item[1] == value:
                        return item
                left = until - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)


class Broker:
    def __init__(self, folder: str) -> None:
        self.port = free_port()
        conf = os.path.join(folder, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"user {os.environ.get('USER') or 'root'}\npersistence false\n"
                    f"listener {self.port} 127.0.0.1\nallow_anonymous true\n")
        self.process = subprocess.Popen(["mosquitto", "-c", conf], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        until = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return
            except OSError:
                if time.monotonic() > until:
                    sys.exit("bench/watch: mosquitto did not start")
                time.sleep(0.01)

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait()


class Subscriber:
    """A paho client on the broker: each message's value as it arrives."""

    def __init__(self, port: int, topic: str) -> None:
        self.seen = Seen()
        kwargs: Dict[str, Any] = {"client_id": f"bench-watch-{os.getpid()}-{topic}", "protocol": mqtt.MQTTv5}
        self.client = (mqtt.Client(mqtt.CallbackAPIVersion.VERSION1, **kwargs) if hasattr(mqtt, "CallbackAPIVersion")
                       else mqtt.Client(**kwargs))
        ready = threading.Event()
        self.client.on_connect = lambda c, *a: c.subscribe(topic, qos=1)
        self.client.on_subscribe = lambda *a: ready.set()
        self.client.on_message = self._message
        self.client.connect("127.0.0.1", port, 30)
        self.client.loop_start()
        if not ready.wait(10):
            sys.exit(f"bench/watch: no subscription to {topic}")

    def _message(self, client: Any, userdata: Any, message: Any) -> None:
        payload = bytes(message.payload)
        if payload.startswith(b"{"):
            self.seen.add(str(json.loads(payload).get("value")))
        else:
            self.seen.add(payload.decode(errors="replace"))

    def close(self) -> None:
        self.client.loop_stop()
        self.client.disconnect()


class LineWatch:
    """`linectl --json watch 0`, each line's value as it is read from its output."""

    def __init__(self, env: Dict[str, str]) -> None:
        self.seen = Seen()
        self.process = subprocess.Popen([LINECTL, "--json", "watch", "0"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            try:
                change = json.loads(line)
            except ValueError:
                continue
            if "value" in change:
                self.seen.add(str(change["value"]), int(change.get("time_ns", 0)))

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait()


def loaded(pid: int, library: str) -> bool:
    """Whether the process has mapped this very library file."""
    with open(f"/proc/{pid}/maps") as f:
        return os.path.realpath(library) in f.read()


def phase(name: str, folder: str, broker: Broker, changes: int, maker: bool) -> Dict[str, List[float]]:
    """One way of seeing changes: the ms from before each input to linectl's line and to the
    bridge's state (and to the driver's stamp, the tool's own start), over ``changes``."""
    state = os.path.join(folder, f"{name}.state")
    sim_env = dict(os.environ, VELODRV_SIM_STATE=state)
    subprocess.run([SIM, "reset"], env=sim_env, check=True, capture_output=True)
    library = os.path.join(MAKER_DIR, "libvelodrv.so") if maker else LIBRARY
    # linectl finds libvelodrv.so by its name, its own lib/ folder unless the loader's path says
    # otherwise; the bridge is told the file.
    linectl_env = dict(sim_env, LD_LIBRARY_PATH=MAKER_DIR) if maker else sim_env
    node = f"bench{name}"
    config = os.path.join(folder, f"{node}.toml")
    with open(config, "w") as f:
        f.write(f'[mqtt]\nhost = "127.0.0.1"\nport = {broker.port}\n[bridge]\nnode = "{node}"\npoll_ms = 15\n'
                f'[homeassistant]\ndiscovery = false\n[cards.0]\ndirection = ["in", "in"]\n')
    log_path = os.path.join(folder, f"{node}.log")
    status = Subscriber(broker.port, f"velodrv/{node}/status")
    states = Subscriber(broker.port, f"velodrv/{node}/0/state")
    with open(log_path, "w") as log:
        bridge = subprocess.Popen([PYTHON, "-m", "velodrv.mqtt", "--config", config], stdout=log, stderr=log,
                                  env=dict(sim_env, PYTHONPATH=os.path.join(ROOT, "python"), VELODRV_LIBRARY=library))
    watch = LineWatch(linectl_env)
    took: Dict[str, List[float]] = {"linectl": [], "bridge": [], "stamp": []}
    missed = 0
    try:
        if status.seen.wait("online", 0) is None:
            with open(log_path) as f:
                sys.exit(f"bench/watch: the bridge did not come online: {f.read()[-2000:]}")
        for pid, what in ((bridge.pid, "the bridge"), (watch.process.pid, "linectl")):
            if not loaded(pid, library):
                sys.exit(f"bench/watch: {what} does not use {library}")
        value = 0
        for n in range(changes + 1):
            value = random.choice([v for v in range(256) if v != value])
            text = f"{value:02X}"
            marks = watch.seen.mark(), states.seen.mark()
            time.sleep(random.uniform(0, PERIOD_S))  # a pause of the run's pacing, not a wait for anything
            began = time.time_ns()
            subprocess.run([SIM, "input", "0", text], env=sim_env, check=True)
            line, message = watch.seen.wait(text, marks[0]), states.seen.wait(text, marks[1])
            if line is None or message is None:
                missed += 1
                continue
            if n == 0:
                continue  # the first shows that both are there, and is not counted
            took["linectl"].append((line[0] - began) / 1e6)
            took["bridge"].append((message[0] - began) / 1e6)
            if not maker:
                took["stamp"].append((line[2] - began) / 1e6)
    finally:
        watch.stop()
        bridge.send_signal(signal.SIGTERM)
        bridge.wait(30)
        status.close()
        states.close()
    with open(log_path) as f:
        said = f.read()
    mode = "polling the cards every 15 ms" if maker else "watching the cards for changes"
    if mode not in said:
        sys.exit(f"bench/watch: the bridge did not say {mode!r}: {said[-2000:]}")
    if missed:
        print(f"bench/watch: {name}: {missed} change(s) not seen by both in {PATIENCE_S:g} s")
    return took


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--changes", type=int, default=500)
    args = ap.parse_args()
    for tool in ("mosquitto", SIM, LINECTL):
        if not shutil.which(tool) and not os.path.exists(tool):
            sys.exit(f"bench/watch: needs {tool}")
    folder = tempfile.mkdtemp(prefix="bench-watch-")
    broker = Broker(folder)
    try:
        results = [("watch (simulated library)", phase("watch", folder, broker, args.changes, maker=False)),
                   ("poll (maker's library, 15 ms)", phase("poll", folder, broker, args.changes, maker=True))]
    finally:
        broker.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"input change to where it is seen, ms over {args.changes} changes "
          f"(from just before velodrv-sim input):")
    print(f"{'':32}{'linectl watch':>22}{'velodrv-mqtt state':>24}")
    print(f"{'':32}{'median':>11}{'p99':>11}{'median':>12}{'p99':>12}")
    for name, took in results:
        if not took["bridge"]:
            print(f"{name:32}{'nothing seen':>22}")
            continue
        cells = [statistics.median(took["linectl"]), percentile(took["linectl"], 0.99),
                 statistics.median(took["bridge"]), percentile(took["bridge"], 0.99)]
        print(f"{name:32}{cells[0]:11.2f}{cells[1]:11.2f}{cells[2]:12.2f}{cells[3]:12.2f}")
    watched = results[0][1]
    if watched["stamp"]:
        print(f"of which velodrv-sim's own start (to the driver's stamp): median "
              f"{statistics.median(watched['stamp']):.2f} ms")
    ok = bool(watched["bridge"]) and statistics.median(watched["bridge"]) <= TARGET_MS and \
        len(watched["bridge"]) == args.changes
    print(f"target: the bridge's median with the watch <= {TARGET_MS:g} ms  {'ok' if ok else 'MISSED'}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
