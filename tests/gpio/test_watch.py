"""The watch of a card's lines on real GPIO lines: each edge as the kernel stamped it, through
velodrvd and the GPIO library, to the Python module's watch and to linectl.

The outside world is the chip's pulls: writing a line's pull makes its edge.
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import threading
import time
from collections.abc import Callable
from pathlib import Path
from typing import List, Optional, Tuple

import pytest

import velodrv
from velodrv import NoSuchCard
from gpiosim import SimChip, wait_for
from owner import GPIO_LIBRARY, UNPLUGGED, Owner, card_config

#: What the owner keeps of each card for watchers that fall behind, and what the kernel keeps of
#: each request's edges for the owner.
KEPT = 1024


@pytest.fixture(scope="module", autouse=True)
def gpio_library() -> None:
    velodrv.use_library(GPIO_LIBRARY)


def pull(chip: SimChip, line: int, level: int) -> None:
    chip.set_pull(line, "pull-up" if level else "pull-down")


def take(watch: velodrv.Watch, count: int) -> List[velodrv.Change]:
    """The next ``count`` changes, each waited for at most 10 s."""
    return [change for _, change in zip(range(count), iter(lambda: watch.next(10.0), None))]


def no_silent_gap(changes: List[velodrv.Change], first_previous: int) -> None:
    """Each change goes on from the one before it, or says how many it cannot."""
    previous = first_previous
    for n, change in enumerate(changes):
        assert change.previous == previous or change.lost, f"change {n} ({change}) hides a gap"
        previous = change.value


@pytest.mark.parametrize("config", [pytest.param("", id="edges"), pytest.param("edges = false\n", id="polled")])
def test_each_input_change_comes_in_order_stamped_when_it_happened(bench: SimChip, make_owner: Callable[..., Owner],
                                                                   config: str) -> None:
    owner = make_owner(card_config(extra=config))
    card = velodrv.open_card(0)
    steps = [(0, 1), (3, 1), (0, 0), (7, 1), (3, 0), (7, 0)]
    with card.watch() as watch:
        assert watch.from_driver, "the GPIO library has the watch"
        changes: List[velodrv.Change] = []
        made: List[Tuple[int, int]] = []
        for line, level in steps:
            before = time.time_ns()
            pull(bench, line, level)
            # One change at a time, so that a polled card sees each (edges would see them anyway).
            changes += take(watch, 1)
            made.append((before, time.time_ns()))
    expected, value = [], 0
    for line, level in steps:
        value = value | 1 << line if level else value & ~(1 << line)
        expected.append(value)
    assert [c.value for c in changes] == expected
    assert all(c.lost == 0 for c in changes)
    assert all(c.direction == 0 for c in changes)
    no_silent_gap(changes, 0)
    for change, (before, taken) in zip(changes, made):
        assert before <= change.timestamp_ns <= taken, f"{change}: stamped outside the change"
    assert "gives no edges" not in owner.logged() or config


@pytest.mark.parametrize("width_s", [0.0, 0.002])
def test_a_pulse_shorter_than_a_poll_period_comes_as_its_two_edges(bench: SimChip, make_owner: Callable[..., Owner],
                                                                   width_s: float) -> None:
    make_owner()
    card = velodrv.open_card(0)
    with card.watch() as watch:
        before = time.time_ns()
        pull(bench, 2, 1)
        if width_s:
            end = time.monotonic() + width_s
            while time.monotonic() < end:
                pass
        pull(bench, 2, 0)
        made = time.time_ns() - before
        rise, fall = take(watch, 2)
    assert made < 15_000_000, "the pulse made is shorter than a poll period"
    assert (rise.value, fall.value) == (0x04, 0x00)
    assert before <= rise.timestamp_ns <= fall.timestamp_ns
    # (An interrupt that takes the two edges as one leaves the fall to be found by the owner's
    # check of the levels a moment later: it still comes, stamped when found.)


def test_writes_and_directions_are_changes_too(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    make_owner()
    card = velodrv.open_card(0)
    with card.watch() as watch:
        card.set_direction("out", "in")
        card.write(0x05)
        card.set_line(1, 1)
        changes = take(watch, 2)
    assert [(c.value, c.direction) for c in changes] == [(0x05, 1), (0x07, 1)]
    assert changes[1].timestamp_ns >= changes[0].timestamp_ns


def burst(chip: SimChip, line: int, edges: int) -> int:
    """``edges`` edges of one line, from low; its level after them."""
    for n in range(edges):
        pull(chip, line, (n + 1) % 2)
    return edges % 2


@pytest.mark.parametrize("behind", ["watcher", "owner"])
def test_changes_not_kept_are_marked_lost_and_the_watch_goes_on_right(bench: SimChip, make_owner: Callable[..., Owner],
                                                                       behind: str) -> None:
    """Far more edges than are kept, made while the watcher does not take them (the owner's
    record overflows) or while the owner does not (the kernel's does). An edge of line 0 after
    them marks their end: changes come in order, so every one before it has come by then."""
    owner = make_owner()
    card = velodrv.open_card(0)
    edges = 3 * KEPT + 1
    with card.watch() as watch:
        assert owner.process is not None
        if behind == "owner":
            os.kill(owner.process.pid, signal.SIGSTOP)
        try:
            level = burst(bench, 5, edges)
            pull(bench, 0, 1)
        finally:
            os.kill(owner.process.pid, signal.SIGCONT)
        changes: List[velodrv.Change] = []
        # Edges of different lines may come out of order across the owner's reads of them: the
        # watch is followed until it reaches the lines' levels.
        while not changes or changes[-1].value != level << 5 | 1:
            change = watch.next(10.0)
            assert change is not None
            changes.append(change)
    lost = sum(c.lost for c in changes)
    assert lost > 0, f"more edges than are kept: some must be said to be lost ({len(changes)} changes)"
    if behind == "watcher":
        # (The kernel may have dropped some too, on a loaded machine, each said where it was.)
        assert changes[0].lost > 0, "the owner's record overflowed before the first change taken"
    no_silent_gap(changes, 0)
    assert changes[-1].value == level << 5 | 1, "the last change has every line's level"
    # The kernel may take edges closer than its interrupt's handling as one; it never makes more.
    assert len(changes) + lost <= edges + 2


def test_a_watch_begins_from_now_however_many_changes_are_kept(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    """A watch learns where the card stands by reading through every change kept, many more than
    one answer of the owner's holds."""
    make_owner()
    card = velodrv.open_card(0)
    with card.watch() as watch:
        burst(bench, 6, 200)
        wait_for("the burst's changes taken", lambda: (c := watch.next(10.0)) is not None and c.value == 0)
    with card.watch() as watch:
        pull(bench, 1, 1)
        (change,) = take(watch, 1)
    # (On a loaded machine the kernel may have taken two of the burst's edges as one: that is
    # said on the next change, this one.)
    assert (change.value, change.previous) == (0x02, 0x00)


def test_a_watch_ends_when_its_chip_goes_and_a_new_one_sees_it_back(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    owner = make_owner(card_config(extra=UNPLUGGED))
    card = velodrv.open_card(0)
    ended: List[BaseException] = []

    def watch_until_it_ends() -> None:
        try:
            for _ in card.watch():
                pass
        except NoSuchCard as error:
            ended.append(error)

    watcher = threading.Thread(target=watch_until_it_ends, daemon=True)
    watcher.start()
    offset = len(owner.logged())
    bench.unplug()
    watcher.join(30)
    assert not watcher.is_alive() and ended, "the watch ended with the card"
    bench.plug()
    wait_for("velodrvd holding the lines again", lambda: "held, safe state applied" in owner.logged(offset))
    card = velodrv.open_card(0)
    with card.watch() as watch:
        pull(bench, 6, 1)
        (change,) = take(watch, 1)
    assert change.value == 0x40 and change.lost == 0


def test_linectl_prints_the_kernel_s_stamps(bench: SimChip, make_owner: Callable[..., Owner], tmp_path: Path) -> None:
    owner = make_owner()
    trace = tmp_path / "trace.vcd"
    watch = subprocess.Popen([str(Path(os.environ.get("PINDECK_BUILD", "build")) / "bin" / "linectl"), "watch", "0",
                              "--count", "3", "--json", "--vcd", str(trace)],
                             env=owner.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for("linectl watching", lambda: trace.exists() and trace.stat().st_size > 0)
        before = time.time_ns()
        # Each edge once the owner has it, so that no interrupt takes two as one.
        with velodrv.open_card(0).watch() as seen:
            for line, level, value in [(1, 1, 0x02), (1, 0, 0x00), (4, 1, 0x10)]:
                pull(bench, line, level)
                wait_for(f"the owner's change to {value:02X}", lambda: (c := seen.next(10.0)) is not None and c.value == value)
        after = time.time_ns()
        out, err = watch.communicate(timeout=60)
    finally:
        if watch.poll() is None:
            watch.kill()
    assert watch.returncode == 0, err
    records = [json.loads(line) for line in out.splitlines()]
    changes = [r for r in records if "time_ns" in r]
    assert [r["value"] for r in changes][-3:] == ["02", "00", "10"], out
    assert all(before <= r["time_ns"] <= after for r in changes[-3:]), out
    assert "$var wire 1" in trace.read_text()


def test_ctrl_c_ends_linectl_s_watch_at_once_with_status_0(bench: SimChip, make_owner: Callable[..., Owner],
                                                           tmp_path: Path) -> None:
    """The signal ends the library's wait on the owner: the watch ends cleanly, neither as a card
    gone (status 1) nor at the end of its slice only."""
    owner = make_owner()
    trace = tmp_path / "trace.vcd"
    watch = subprocess.Popen([str(Path(os.environ.get("PINDECK_BUILD", "build")) / "bin" / "linectl"), "watch", "0",
                              "--vcd", str(trace)], env=owner.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for("linectl watching", lambda: trace.exists() and trace.stat().st_size > 0)
        watch.send_signal(signal.SIGINT)
        out, err = watch.communicate(timeout=30)
    finally:
        if watch.poll() is None:
            watch.kill()
    assert watch.returncode == 0, err
    assert err == ""


def test_a_watch_at_rest_leaves_the_owner_idle(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    """The owner sleeps while nothing changes: no reads of its own for a card with edges."""
    owner = make_owner()
    assert owner.process is not None
    status = Path(f"/proc/{owner.process.pid}/status")
    card = velodrv.open_card(0)

    def switches() -> int:
        for line in status.read_text().splitlines():
            if line.startswith("voluntary_ctxt_switches"):
                return int(line.split()[1])
        raise AssertionError("no voluntary_ctxt_switches")

    with card.watch() as watch:
        pull(bench, 0, 1)
        take(watch, 1)
        woken = switches()
        got: Optional[velodrv.Change] = None
        try:
            got = watch.next(2.0)
        except TimeoutError:
            pass
        # The module's slices of waiting (WAIT_SLICE) each wake the owner a few times; reading the
        # inputs every 2 ms, as for a chip without edges, would wake it a thousand times.
        assert got is None
        assert switches() - woken < 600, "the owner woke for no change"
