"""The Python package against the simulated card: the build's driver library and tools, and a
state file of the test run's own, set before the library maps one."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from pathlib import Path
from typing import Iterator, List, Union

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PINDECK_BUILD", ROOT / "build"))
SIM_TOOL = BUILD / "bin" / "velodrv-sim"
LINECTL = BUILD / "bin" / "linectl"
LIBRARY = BUILD / "lib" / "libvelodrv.so"
#: The simulated library as a card maker's: the same cards, without the masked write.
MAKER_LIBRARY = BUILD / "testlibs" / "maker" / "libvelodrv.so"

_state_dir = tempfile.mkdtemp(prefix="velodrv-pytest-")
os.environ["VELODRV_SIM_STATE"] = os.path.join(_state_dir, "state")
# The build's library, whatever else is installed on the machine.
os.environ["VELODRV_LIBRARY"] = str(LIBRARY)


def pytest_sessionfinish() -> None:
    shutil.rmtree(_state_dir, ignore_errors=True)


Arg = Union[str, bytes]


class Sim:
    """velodrv-sim, the simulated cards' outside world."""

    def __call__(self, *args: Arg) -> str:
        done = subprocess.run([str(SIM_TOOL), *args], capture_output=True, check=True)
        return done.stdout.decode()

    def writes(self) -> List[str]:
        """The register writes since the test began, as "card register VALUE"."""
        return [" ".join(line.split()[:3]) for line in self("writes").splitlines()]

    def reads(self, card: int) -> int:
        for line in self("list").splitlines():
            words = line.split()
            if words and words[0] == str(card):
                return int(next(w for w in words if w.startswith("reads="))[len("reads="):])
        raise AssertionError(f"velodrv-sim does not list card {card}")


@pytest.fixture
def sim() -> Iterator[Sim]:
    if not SIM_TOOL.exists() or not LIBRARY.exists():
        pytest.fail(f"build the project first: {SIM_TOOL} or {LIBRARY} is missing")
    tool = Sim()
    tool("reset")
    yield tool
