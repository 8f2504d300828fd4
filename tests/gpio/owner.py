"""velodrvd on simulated chips, and the programs that reach the lines through it: linectl, the
Python module (in this very process), Pindeck on a display of its own and the network bridge.

Every wait is for a condition, bounded and reported (gpiosim.wait_for).
"""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path
from typing import Dict, List, Optional

from gpiosim import ROOT, wait_for

BUILD = Path(os.environ.get("PINDECK_BUILD", ROOT / "build"))
VELODRVD = BUILD / "bin" / "velodrvd"
LINECTL = BUILD / "bin" / "linectl"
PINDECK = BUILD / "bin" / "pindeck"
GPIO_LIBDIR = BUILD / "lib" / "velodrv-gpio"
GPIO_LIBRARY = GPIO_LIBDIR / "libvelodrv.so"

NAMES = [f"DIO{n}" for n in range(8)]

#: For a card whose chip a check unplugs: this machine's kernel (Debian 12's 6.1) corrupts its own
#: memory when a chip goes while its lines are requested with edges (a fault of the kernel's, as
#: with a USB adapter pulled out under a watch), so such a card's inputs are polled.
UNPLUGGED = "edges = false\n"


def card_config(label: str = "velodrv-card0", extra: str = "", names: Optional[List[str]] = None,
                offsets: Optional[List[int]] = None) -> str:
    """Card 0 on the chip labelled ``label``: its lines by name (DIO0 to DIO7), or by offset."""
    lines = ", ".join(str(o) for o in offsets) if offsets is not None else ", ".join(f'"{n}"' for n in (names or NAMES))
    return (f'[cards.0]\nname = "Bench card"\ndevice_id = 0x0C60\nchip = "{label}"\n'
            f"lines = [{lines}]\n{extra}")


class Owner:
    """One velodrvd on a socket and configuration of the test's own folder."""

    def __init__(self, folder: Path, config: str) -> None:
        self.folder = folder
        self.config = folder / "cards.toml"
        self.config.write_text(config)
        self.socket = folder / "socket"
        self.log = folder / "velodrvd.log"
        self.process: Optional["subprocess.Popen[bytes]"] = None

    def start(self, held: bool = True) -> "Owner":
        """Starts it and waits until it answers; with ``held``, until it holds card 0's lines."""
        offset = self.log.stat().st_size if self.log.exists() else 0
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([str(VELODRVD), "--config", str(self.config), "--socket", str(self.socket), "--verbose"],
                                            stderr=log)
        try:
            wait_for("velodrvd answering on its socket", self.answers)
            if held:
                wait_for("velodrvd holding card 0's lines", lambda: "held, safe state applied" in self.logged(offset))
        except TimeoutError as error:
            raise AssertionError(f"{error}; velodrvd says: {self.logged(offset)[-2000:]}") from None
        return self

    def answers(self) -> bool:
        if self.process is not None and self.process.poll() is not None:
            raise AssertionError(f"velodrvd ended ({self.process.returncode}): {self.logged()}")
        with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
            try:
                s.connect(str(self.socket))
            except OSError:
                return False
        return True

    def logged(self, offset: int = 0) -> str:
        with open(self.log, "rb") as f:
            f.seek(offset)
            return f.read().decode(errors="replace")

    def stop(self, how: int = signal.SIGTERM) -> int:
        """Its exit status; one that does not end within 30 s is killed, and that is an error."""
        if self.process is None:
            return 0
        process, self.process = self.process, None
        return stop_process(process, how, "velodrvd", self.log)

    def env(self) -> Dict[str, str]:
        """What a program needs to use the GPIO library in place of the simulated one."""
        return dict(os.environ, LD_LIBRARY_PATH=str(GPIO_LIBDIR), VELODRV_SOCKET=str(self.socket),
                    VELODRV_LIBRARY=str(GPIO_LIBRARY), PYTHONPATH=str(ROOT / "python"))

    def linectl(self, *args: str, user: Optional[int] = None) -> "subprocess.CompletedProcess[str]":
        command = [str(LINECTL), *args]
        if user is not None:
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
        return subprocess.run(command, env=self.env(), capture_output=True, text=True, timeout=60)


class Display:
    """A private Xvfb, for Pindeck's window."""

    def __init__(self, folder: Path) -> None:
        self.number = next(n for n in range(90, 140) if not Path(f"/tmp/.X{n}-lock").exists())
        self.name = f":{self.number}"
        self.process = subprocess.Popen(["Xvfb", self.name, "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(f"Xvfb on {self.name}", lambda: Path(f"/tmp/.X11-unix/X{self.number}").exists(), 60)

    def xdotool(self, *args: str) -> str:
        done = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.name),
                              capture_output=True, text=True, timeout=60)
        return done.stdout if done.returncode == 0 else ""

    def screenshot(self, path: Path) -> None:
        subprocess.run(["import", "-window", "root", str(path)], env=dict(os.environ, DISPLAY=self.name),
                       check=True, timeout=60)

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(30)


class Pindeck:
    """Pindeck with the driver library that env names, its first card chosen and "Go" pressed."""

    def __init__(self, env: Dict[str, str], folder: Path, display: Display) -> None:
        self.display = display
        env = dict(env, DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
        self.log = folder / "pindeck.log"
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([str(PINDECK)], env=env, stdout=log, stderr=log)
        window = wait_for("Pindeck's window", lambda: display.xdotool("search", "--onlyvisible", "--name", "Pindeck").split(), 120)
        self.window = window[0]
        self.click_go()

    def running(self) -> bool:
        return self.process.poll() is None

    def click_go(self) -> None:
        # "Go" is laid out at 256,16 (80 by 21) in the window, which is drawn in 96-dpi pixels; a
        # click on it once it is disabled does nothing.
        self.display.xdotool("mousemove", "--sync", "--window", self.window, "296", "26", "click", "1")

    def stop(self) -> None:
        stop_process(self.process, signal.SIGTERM, "Pindeck", self.log)


def stop_process(process: "subprocess.Popen[bytes]", how: int, what: str, log: Path) -> int:
    """Signals a process and waits for it; one that has not ended within 30 s is killed all the
    same, so that nothing outlives its test, and the wait fails with what its log says."""
    if process.poll() is None:
        process.send_signal(how)
    try:
        return process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(30)
        said = log.read_text(errors="replace")[-3000:] if log.exists() else ""
        raise AssertionError(f"{what} did not end within 30 s of signal {how}; it said: {said}") from None


def have(*programs: str) -> bool:
    return all(shutil.which(p) for p in programs)


def deadline(seconds: float) -> float:
    return time.monotonic() + seconds
