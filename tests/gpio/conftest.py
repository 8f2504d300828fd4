"""The checks on real GPIO lines run as root in scripts/vm32's machine (tests/gpio/guest.sh),
where gpio-sim makes the chips; anywhere else they cannot run, and fail saying so."""

from __future__ import annotations

import sys
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from gpiosim import SimChip, load_modules  # noqa: E402


@pytest.fixture(scope="session")
def gpiosim_modules() -> None:
    load_modules()


@pytest.fixture
def make_chip(gpiosim_modules: None) -> Iterator[Callable[..., SimChip]]:
    """Makes live chips (SimChip's arguments), all removed after the test, passed or not."""
    chips: list[SimChip] = []

    def make(**kwargs: object) -> SimChip:
        chip = SimChip(**kwargs)  # type: ignore[arg-type]
        chips.append(chip)
        return chip.make()

    yield make
    for chip in reversed(chips):
        chip.remove()


@pytest.fixture
def chip(make_chip: Callable[..., SimChip]) -> SimChip:
    """One live 8-line chip labelled velodrv-card0."""
    return make_chip()
