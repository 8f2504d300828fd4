"""Pindeck polling, linectl watching and setting, the Python module and the network bridge, all
at once on one gpio-sim card through velodrvd: every change reaches every one of them, none is
lost, and they go on when the owner is restarted under them."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from contextlib import ExitStack
from pathlib import Path

import pytest

import velodrv
from gpiosim import Pull, SimChip, wait_for
from owner import GPIO_LIBRARY, LINECTL, Display, Owner, Pindeck, card_config, stop_process

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tests"))
from mqtt_harness import Bridge, Broker, Watcher, config  # noqa: E402

BASE = "velodrv/rig1"

pytestmark = pytest.mark.skipif(not all(shutil.which(p) for p in ("Xvfb", "xdotool", "mosquitto", "import")),
                                reason="needs Xvfb, xdotool, imagemagick and mosquitto (scripts/test --gpio installs them)")


class LineWatch:
    """linectl watch, its lines kept as they come."""

    def __init__(self, owner: Owner) -> None:
        self.process = subprocess.Popen([str(LINECTL), "watch", "0"], env=owner.env(), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines: list[str] = []
        self.ended = ""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self) -> None:
        assert self.process.stdout is not None and self.process.stderr is not None
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
        self.ended = self.process.stderr.read()

    def values(self) -> list[str]:
        return [line.split()[1] for line in self.lines]

    def check(self) -> bool:
        """True while it runs; one that ended fails the wait at once, saying why."""
        if self.process.poll() is not None:
            raise AssertionError(f"linectl watch ended ({self.process.returncode}): {self.ended}")
        return True

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(30)


def live(watch: LineWatch, chip: SimChip) -> None:
    """Waits until linectl watch polls: line 7, which no step uses, is flipped outside until the
    watch reports it, then left low again. A watch that started late would take the first
    change for its starting point and never report it."""
    level: Pull = "pull-up"
    deadline = time.monotonic() + 120
    while True:
        mark = len(watch.lines)
        chip.set_pull(7, level)
        try:
            wait_for("linectl watch to report line 7", lambda: any(" 7=" in line for line in watch.lines[mark:]), 2)
            break
        except TimeoutError:
            watch.check()
            if time.monotonic() > deadline:
                raise
            level = "pull-down" if level == "pull-up" else "pull-up"
    if level == "pull-up":
        mark = len(watch.lines)
        chip.set_pull(7, "pull-down")
        wait_for("linectl watch to report line 7 low again", lambda: " 7=0" in "".join(watch.lines[mark:]))


def test_every_program_at_once_on_one_card(bench: SimChip, tmp_path: Path) -> None:
    velodrv.use_library(GPIO_LIBRARY)
    with ExitStack() as cleanup:
        # Lines 0-3 outputs, 4-7 inputs, from the start.
        owner = Owner(tmp_path, card_config(extra="safe_direction = 1\n"))
        os.environ["VELODRV_SOCKET"] = str(owner.socket)
        cleanup.callback(owner.stop, signal.SIGKILL)
        owner.start()
        broker = Broker(tmp_path).start()
        cleanup.callback(broker.stop, signal.SIGKILL)
        watcher = Watcher(broker)
        cleanup.callback(watcher.close)
        bridge = Bridge(tmp_path, config(broker.port, '[cards.0]\ncommands = true\ndirection = ["out", "in"]\n')).start()
        cleanup.callback(stop_bridge, bridge)
        watcher.wait_for(f"{BASE}/status", b"online")
        display = Display(tmp_path)
        cleanup.callback(display.stop)
        watch = LineWatch(owner)
        cleanup.callback(watch.stop)
        pindeck = Pindeck(owner.env(), tmp_path, display)
        cleanup.callback(pindeck.stop)
        card = velodrv.open_card(0)
        pid = pindeck.process.pid

        def pindeck_wrote(value: int, after: int) -> bool:
            return f"(pid {pid}): card 0 register 16 = {value:02X}" in owner.logged(after)

        live(watch, bench)
        # After "Go" Pindeck polls, and a change outside is what it writes back; a click that
        # came before the window took clicks is made again.
        mark = len(owner.logged())
        bench.set_pull(4, "pull-up")
        for attempt in range(10):
            try:
                wait_for("Pindeck to follow line 4 after Go", lambda: pindeck_wrote(0x10, mark), 10)
                break
            except TimeoutError:
                if attempt == 9:
                    raise
                pindeck.click_go()
        wait_for("linectl watch to see line 4", lambda: "10" in watch.values())

        value = 0x10
        steps: list[tuple[str, Callable[[], object], int]] = [
            ("linectl sets line 0", lambda: owner.linectl("set", "0", "0=1").check_returncode(), 0x01),
            ("the module sets line 1", lambda: card.set_lines({1: 1}), 0x02),
            ("the bridge sets line 2", lambda: watcher.publish(f"{BASE}/0/line/2/set", b"ON"), 0x04),
            ("the outside raises line 6", lambda: bench.set_pull(6, "pull-up"), 0x40),
            ("linectl clears line 0", lambda: owner.linectl("set", "0", "0=0").check_returncode(), 0x01),
            ("the bridge clears line 1", lambda: watcher.publish(f"{BASE}/0/line/1/set", b"OFF"), 0x02),
        ]
        for what, step, bit in steps:
            mark_log, mark_mqtt, mark_watch = len(owner.logged()), watcher.mark(), len(watch.lines)
            step()
            value ^= bit
            text = f"{value:02X}"
            wait_for(f"linectl watch to see {text} after {what}", lambda: watch.check() and text in watch.values()[mark_watch:])
            watcher.wait_for(f"{BASE}/0/state", after=mark_mqtt, test=lambda m: bool(m.json()["value"] == text))
            assert card.read() == value, what
            # Pindeck follows with a write of what it now shows, which changes nothing.
            wait_for(f"Pindeck to write {text} after {what}", lambda: pindeck_wrote(value, mark_log), 60)
        assert [bench.value(n) for n in range(4)] == [0, 0, 1, 0]
        if shots := os.environ.get("GPIO_SHOTS"):
            display.screenshot(Path(shots) / "gpio-pindeck.png")
            (Path(shots) / "gpio-session.log").write_text(
                "velodrvd:\n" + owner.logged() + "\nlinectl watch 0:\n" + "\n".join(watch.lines) +
                "\n\nvelodrv-mqtt:\n" + bridge.logged() + "\nMQTT states:\n" +
                "\n".join(m.payload.decode() for m in watcher.seen(f"{BASE}/0/state")) + "\n")

        # The owner restarted under them: linectl's watch ends as for a card that went away; the
        # bridge says the card is gone and back; Pindeck and this process go on with nothing
        # restarted, on the safe state (the latch 0).
        mark_mqtt = watcher.mark()
        assert owner.stop() == 0
        wait_for("linectl watch to end", lambda: watch.process.poll() is not None)
        assert watch.process.returncode == 1 and "no card 0" in watch.ended, watch.ended
        with pytest.raises(velodrv.NoSuchCard):
            card.read()
        mark_log = len(owner.logged())
        owner.start()
        watcher.wait_for(f"{BASE}/0/state", after=mark_mqtt, test=lambda m: bool(m.json()["value"] == "50"))
        wait_for("Pindeck to write again after the restart", lambda: pindeck_wrote(0x50, mark_log), 60)
        assert card.read() == 0x50
        assert pindeck.running() and bridge.process is not None and bridge.process.poll() is None


def stop_bridge(bridge: Bridge) -> None:
    if bridge.process is not None:
        process, bridge.process = bridge.process, None
        stop_process(process, signal.SIGTERM, "velodrv-mqtt", bridge.log)
