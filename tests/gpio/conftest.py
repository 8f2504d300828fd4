"""The checks on real GPIO lines run as root in scripts/vm32's machine (tests/gpio/guest.sh),
where gpio-sim makes the chips; anywhere else they cannot run, and fail saying so."""

from __future__ import annotations

import os
import signal
import sys
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from gpiosim import SimChip, load_modules, remove_stale_devices  # noqa: E402
from owner import NAMES, Owner, card_config  # noqa: E402


@pytest.fixture(scope="session")
def gpiosim_modules() -> None:
    load_modules()
    remove_stale_devices()


@pytest.fixture
def make_chip(gpiosim_modules: None) -> Iterator[Callable[..., SimChip]]:
    """Makes live chips (SimChip's arguments), all removed after the test, passed or not."""
    chips: list[SimChip] = []

    def make(**kwargs: object) -> SimChip:
        chip = SimChip(**kwargs)  # type: ignore[arg-type]
        chips.append(chip)
        return chip.make()

    yield make
    # Each one, whatever the others do: a chip left behind would stand beside the next test's.
    errors = []
    for chip in reversed(chips):
        try:
            chip.remove()
        except OSError as error:
            errors.append(f"{chip.device}: {error}")
    assert not errors, f"chips not removed: {errors}"


@pytest.fixture
def chip(make_chip: Callable[..., SimChip]) -> SimChip:
    """One live 8-line chip labelled velodrv-card0."""
    return make_chip()


@pytest.fixture
def bench(make_chip: Callable[..., SimChip]) -> SimChip:
    """Card 0's chip: 8 lines labelled velodrv-card0 and named DIO0 to DIO7."""
    return make_chip(label="velodrv-card0", names=NAMES)


@pytest.fixture
def make_owner(tmp_path: Path) -> Iterator[Callable[..., Owner]]:
    """Makes velodrvd owners (started unless asked not to), each killed after the test; one the
    test stopped with SIGSTOP is let go on first."""
    made: list[Owner] = []

    def make(config: str = card_config(), start: bool = True, folder: Path = tmp_path) -> Owner:
        owner = Owner(folder, config)
        made.append(owner)
        os.environ["VELODRV_SOCKET"] = str(owner.socket)
        return owner.start() if start else owner

    yield make
    for owner in made:
        if owner.process is not None:
            os.kill(owner.process.pid, signal.SIGCONT)
        owner.stop(signal.SIGKILL)


# python/tests/mqtt_harness.py, which the check of every program at once uses for its broker and
# bridge, takes these from the conftest it runs beside: here the GPIO library, in place of the
# simulated one.
ROOT = Path(__file__).resolve().parents[2]
LIBRARY = Path(os.environ.get("PINDECK_BUILD", ROOT / "build")) / "lib" / "velodrv-gpio" / "libvelodrv.so"
