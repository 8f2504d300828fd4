"""The simulated chips themselves, through Debian's gpiod tools, as velodrvd will see them."""

from __future__ import annotations

import re
import subprocess
from collections.abc import Callable

import pytest

from gpiosim import Pull, SimChip, wait_for


def gpio_tool(*args: str) -> str:
    return subprocess.run(list(args), check=True, capture_output=True, text=True, timeout=30).stdout


def test_the_chip_appears_with_its_label_and_line_names(chip: SimChip) -> None:
    detected = gpio_tool("gpiodetect")
    assert re.search(rf"^{chip.chip_name} \[{re.escape(chip.label)}\] \(8 lines\)$", detected, re.M), detected
    info = gpio_tool("gpioinfo", chip.chip_name)
    names = re.findall(r'^\s+line\s+(\d+):\s+"([^"]*)"', info, re.M)
    assert names == [(str(n), f"velodrv-card0-line{n}") for n in range(8)], info


# (line, the pulls written one after another, what gpioget must read after the last)
PULL_CASES = [
    (0, ["pull-up"], 1),
    (3, ["pull-up", "pull-down"], 0),
    (7, ["pull-down", "pull-up"], 1),
]


@pytest.mark.parametrize("line,pulls,expected", PULL_CASES)
def test_a_pull_on_an_input_reads_back(chip: SimChip, line: int, pulls: list[Pull], expected: int) -> None:
    for pull in pulls:
        chip.set_pull(line, pull)
    assert gpio_tool("gpioget", chip.chip_name, str(line)).strip() == str(expected)
    # The other lines stay where the outside world holds them.
    others = [n for n in range(chip.num_lines) if n != line]
    values = gpio_tool("gpioget", chip.chip_name, *map(str, others)).split()
    assert values == ["0"] * len(others)


def test_a_driven_output_is_what_the_outside_world_sees(chip: SimChip) -> None:
    # gpioset (libgpiod 1.6) holds the line until it is sent a signal.
    setter = subprocess.Popen(["gpioset", "--mode=signal", chip.chip_name, "5=1"])
    try:
        chip.wait_value(5, 1)
    finally:
        setter.terminate()
        setter.wait(timeout=30)
    # Released, the line goes back to its pull, once the pulls are written again.
    chip.apply_pulls()
    chip.wait_value(5, 0)


def test_unplug_takes_the_node_away_and_replug_brings_the_chip_back(chip: SimChip) -> None:
    dev = chip.dev_path()
    chip.set_pull(2, "pull-up")
    chip.unplug()
    assert not dev.exists()
    assert f"[{chip.label}]" not in gpio_tool("gpiodetect")
    chip.plug()
    assert chip.dev_path().exists()
    detected = gpio_tool("gpiodetect")
    assert re.search(rf"^{chip.chip_name} \[{re.escape(chip.label)}\] \(8 lines\)$", detected, re.M), detected
    # The outside world is still as it was.
    assert gpio_tool("gpioget", chip.chip_name, "2").strip() == "1"


def test_two_chips_live_side_by_side(make_chip: Callable[..., SimChip]) -> None:
    first = make_chip(label="velodrv-card0")
    second = make_chip(label="velodrv-card1")
    assert first.chip_name != second.chip_name
    second.set_pull(4, "pull-up")
    assert gpio_tool("gpioget", second.chip_name, "4").strip() == "1"
    assert gpio_tool("gpioget", first.chip_name, "4").strip() == "0"


def test_a_removed_chip_leaves_nothing_behind(gpiosim_modules: None) -> None:
    with SimChip(label="velodrv-gone") as chip:
        dev, config = chip.dev_path(), chip.config
        assert dev.exists()
    assert not dev.exists()
    assert not config.exists()
    assert "[velodrv-gone]" not in gpio_tool("gpiodetect")


def test_wait_for_says_what_it_waited_for() -> None:
    with pytest.raises(TimeoutError, match=r"waited 0\.2 s for the impossible; last seen: 0"):
        wait_for("the impossible", lambda: 0, timeout=0.2)
