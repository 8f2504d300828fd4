"""Simulated GPIO chips for the checks on real Linux GPIO lines, in scripts/vm32's machine.

A chip is a gpio-sim device made through configfs: one bank of lines with a label and a name
for each line, live as /dev/gpiochipN like any card's. What the card's outside world does to an
input (a contact closing, a sensor) is the line's pull, written in sysfs; what the card drives
on an output is read back there as the line's value.

The modules come from build-vm32 (scripts/gpiosim-module, and the guest kernel's own configfs),
by their full paths: the guest's /lib/modules is the host's, of another kernel.

    python3 tests/gpio/gpiosim.py load     loads the modules and mounts configfs (as root)
"""

from __future__ import annotations

import itertools
import os
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Literal, TypeVar

ROOT = Path(__file__).resolve().parents[2]
CONFIGFS = Path("/sys/kernel/config")
SIM_CONFIG = CONFIGFS / "gpio-sim"
PLATFORM = Path("/sys/devices/platform")

Pull = Literal["pull-up", "pull-down"]
T = TypeVar("T")

# Under emulation a step that takes microseconds on a real machine can take most of a second.
DEFAULT_TIMEOUT = 10.0


def wait_for(what: str, condition: Callable[[], T | None], timeout: float = DEFAULT_TIMEOUT) -> T:
    """Returns condition()'s first true result, polling until timeout seconds have passed; then
    fails saying what was waited for, and what the condition last gave."""
    deadline = time.monotonic() + timeout
    pause = 0.005
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise TimeoutError(f"waited {timeout:g} s for {what}; last seen: {result!r}")
        time.sleep(pause)
        pause = min(pause * 2, 0.1)


def _module_loaded(name: str) -> bool:
    return Path("/sys/module", name).is_dir()


def _insmod(path: Path) -> None:
    if not path.is_file():
        raise FileNotFoundError(f"{path} is missing (scripts/gpiosim-module makes it, on the host)")
    # Debian's kmod is not always installed; busybox is, as scripts/vm32 needs it.
    subprocess.run(["/bin/busybox", "insmod", str(path)], check=True)


def load_modules(root: Path = ROOT) -> None:
    """Loads configfs (a module in Debian's kernel) and gpio-sim for the running kernel, and
    mounts configfs, each unless already done."""
    release = os.uname().release
    if not _module_loaded("configfs"):
        _insmod(root / "build-vm32/kernel/lib/modules" / release / "kernel/fs/configfs/configfs.ko")
    if not _module_loaded("gpio_sim"):
        _insmod(root / "build-vm32/gpio-sim" / release / "gpio-sim.ko")
    mounts = Path("/proc/mounts").read_text()
    if not any(line.split()[1:3] == [str(CONFIGFS), "configfs"] for line in mounts.splitlines()):
        subprocess.run(["mount", "-t", "configfs", "configfs", str(CONFIGFS)], check=True)
    wait_for("gpio-sim's folder in configfs", SIM_CONFIG.is_dir)


_serial = itertools.count()


def remove_stale_devices() -> list[str]:
    """Removes the chips that an earlier run in this machine left behind (one that ended without
    its clean-up): a chip of the same label would otherwise make every card ambiguous. Returns
    their names."""
    stale = []
    for config in sorted(SIM_CONFIG.glob("pindeck-*")):
        if config.name.startswith(f"pindeck-{os.getpid()}-"):
            continue
        live = config / "live"
        if live.exists() and live.read_text().strip() == "1":
            live.write_text("0")
        for bank in config.glob("bank*"):
            for line in bank.glob("line*"):
                line.rmdir()
            bank.rmdir()
        config.rmdir()
        stale.append(config.name)
    return stale


class SimChip:
    """One gpio-sim device with one bank. Made live by plug(); unplug() takes the chip away as
    pulling the card out would, without stopping what uses it; remove() undoes everything."""

    def __init__(self, label: str = "velodrv-card0", num_lines: int = 8,
                 names: list[str] | None = None, device: str | None = None) -> None:
        self.label = label
        self.names = names if names is not None else [f"{label}-line{n}" for n in range(num_lines)]
        if len(self.names) != num_lines:
            raise ValueError(f"{num_lines} lines but {len(self.names)} names")
        self.num_lines = num_lines
        self.device = device or f"pindeck-{os.getpid()}-{next(_serial)}"
        self.config = SIM_CONFIG / self.device
        # What the outside world holds each line at; gpio-sim starts every line pulled down.
        self.pulls: list[Pull] = ["pull-down"] * num_lines
        self._made = False
        self._last_dev = Path("/dev/gpiochip-of-" + self.device)

    # The configfs side

    def make(self) -> SimChip:
        """Makes the device's configuration and plugs it in."""
        self.config.mkdir()
        self._made = True
        bank = self.config / "bank0"
        bank.mkdir()
        (bank / "label").write_text(self.label)
        (bank / "num_lines").write_text(str(self.num_lines))
        for n, name in enumerate(self.names):
            line = bank / f"line{n}"
            line.mkdir()
            (line / "name").write_text(name)
        self.plug()
        return self

    @property
    def live(self) -> bool:
        return (self.config / "live").read_text().strip() == "1"

    def plug(self) -> None:
        """Makes the chip live (again: its number may then be another) and sets the pulls as they
        were: the outside world has not changed while the card was out."""
        (self.config / "live").write_text("1")
        wait_for(f"{self.dev_path()} of {self.label}", lambda: self.dev_path().exists())
        self.apply_pulls()

    def unplug(self) -> None:
        """Takes the chip away; who has its lines keeps their descriptors, now dead."""
        dev = self.dev_path()
        (self.config / "live").write_text("0")
        wait_for(f"{dev} to go", lambda: not dev.exists())

    def remove(self) -> None:
        """Unplugs the chip if live and removes its configuration; safe to call more than once."""
        if not self._made:
            return
        if self.config.exists():
            if self.live:
                (self.config / "live").write_text("0")
            bank = self.config / "bank0"
            for n in range(self.num_lines):
                line = bank / f"line{n}"
                if line.exists():
                    line.rmdir()
            if bank.exists():
                bank.rmdir()
            self.config.rmdir()
        self._made = False

    def __enter__(self) -> SimChip:
        return self.make()

    def __exit__(self, *exc: object) -> None:
        self.remove()

    # Where the live chip is

    @property
    def platform_name(self) -> str:
        """The platform device's name (gpio-sim.N), while live."""
        return self._live_attr(self.config / "dev_name")

    @property
    def chip_name(self) -> str:
        """gpiochipN, while live."""
        return self._live_attr(self.config / "bank0" / "chip_name")

    def _live_attr(self, path: Path) -> str:
        value = path.read_text().strip()
        if not value or value == "none":
            raise RuntimeError(f"{self.device} is not live ({path.name}: {value!r})")
        return value

    def dev_path(self) -> Path:
        """/dev/gpiochipN; while the chip is out, the node it had."""
        if self.live:
            self._last_dev = Path("/dev") / self.chip_name
        return self._last_dev

    def _line_dir(self, line: int) -> Path:
        if not 0 <= line < self.num_lines:
            raise IndexError(f"{self.label} has no line {line}")
        return PLATFORM / self.platform_name / self.chip_name / f"sim_gpio{line}"

    # The outside world

    def set_pull(self, line: int, pull: Pull) -> None:
        self.pulls[line] = pull
        (self._line_dir(line) / "pull").write_text(pull)

    def apply_pulls(self) -> None:
        """Writes every line's pull again. gpio-sim keeps the level a line drove as an output when
        it becomes an input, where a real line would follow its pull: call this after every
        change of direction."""
        for line, pull in enumerate(self.pulls):
            (self._line_dir(line) / "pull").write_text(pull)

    def value(self, line: int) -> int:
        """The line's level as the chip has it: what it drives as an output, else its pull."""
        return int((self._line_dir(line) / "value").read_text())

    def wait_value(self, line: int, value: int, timeout: float = DEFAULT_TIMEOUT) -> None:
        wait_for(f"{self.label} line {line} at {value}", lambda: self.value(line) == value, timeout)


if __name__ == "__main__":
    if sys.argv[1:] == ["load"]:
        load_modules()
    else:
        sys.exit("usage: gpiosim.py load")
