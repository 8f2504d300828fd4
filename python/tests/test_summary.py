"""Floods of alike log lines: said whole once, then counted and said once a window."""

from __future__ import annotations

import logging
from typing import List

import pytest

from velodrv.mqtt import summary
from velodrv.mqtt.summary import Summary, kind_of


class Clock:
    def __init__(self) -> None:
        self.t = 1000.0

    def __call__(self) -> float:
        return self.t


class Lines(logging.Handler):
    def __init__(self) -> None:
        super().__init__()
        self.lines: List[str] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.lines.append(record.getMessage())


@pytest.fixture
def said() -> Lines:
    logger = logging.getLogger("velodrv-mqtt-summary-test")
    logger.propagate = False
    handler = Lines()
    logger.handlers = [handler]
    return handler


def test_a_flood_of_one_kind_is_its_first_line_and_one_count_a_window(said: Lines) -> None:
    clock = Clock()
    s = Summary(logging.getLogger("velodrv-mqtt-summary-test"), now=clock)
    for n in range(10_000):
        clock.t += 0.001
        s.warning("bad", "card 0: command %r refused: payload is not valid JSON", f"x{n}")
    assert said.lines == ["card 0: command 'x0' refused: payload is not valid JSON"]
    clock.t += 1.0
    s.flush()
    assert said.lines[1:] == ['... and 9,999 more refusals like "card 0: command \'x0\' refused: payload is not '
                              'valid JSON" in the last 10 s']
    # The next window starts with a whole line again.
    s.warning("bad", "card 0: command %r refused: payload is not valid JSON", "y")
    assert said.lines[-1] == "card 0: command 'y' refused: payload is not valid JSON"


def test_kinds_are_counted_apart_and_a_window_without_repeats_says_nothing_more(said: Lines) -> None:
    clock = Clock()
    s = Summary(logging.getLogger("velodrv-mqtt-summary-test"), now=clock)
    s.warning("a", "first a")
    s.warning("b", "first b")
    s.warning("a", "second a")
    clock.t += summary.WINDOW_S
    s.flush()
    assert said.lines == ["first a", "first b", '... and 1 more refusals like "first a" in the last 10 s']
    s.flush()
    assert len(said.lines) == 3


def test_ever_new_kinds_are_bounded(said: Lines) -> None:
    clock = Clock()
    s = Summary(logging.getLogger("velodrv-mqtt-summary-test"), now=clock)
    for n in range(summary.MOST_KINDS + 500):
        s.warning(n, "line %d", n)
    assert len(said.lines) == summary.MOST_KINDS + 1
    clock.t += summary.WINDOW_S
    s.flush()
    assert said.lines[-1].startswith("... and 499 more refusals like")


@pytest.mark.parametrize("one, other, alike", [
    ('card 0: line "\u00b2" is outside 0-7', 'card 0: line "\u00b3" is outside 0-7', True),
    ("command 'a1' refused: state must be ON", "command 'b2' refused: state must be ON", True),
    ("payload of 2000 bytes is over the limit of 1024", "payload of 3000 bytes is over the limit of 1024", True),
    ("state must be ON", "payload is not valid JSON", False),
])
def test_what_makes_refusals_alike(one: str, other: str, alike: bool) -> None:
    assert (kind_of(one) == kind_of(other)) is alike
