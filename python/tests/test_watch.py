"""The watch of a card's changes: the driver's own (WatchLines, which the simulated library
exports) with its stamps and lost marks, and polling where a library has none (a card maker's);
from a thread and from asyncio."""

from __future__ import annotations

import asyncio
import copy
import ctypes
import dataclasses
import subprocess
import threading
import time
from pathlib import Path
from typing import Any, Callable, Coroutine, Iterator, List, Optional, Tuple, Type, TypeVar

import pytest

import velodrv
from velodrv import _library
from velodrv._cards import WAIT_SLICE

from conftest import LIBRARY, MAKER_LIBRARY, SIM_TOOL, Sim
from waits import wait_until

T = TypeVar("T")




def _exports_watch() -> bool:
    return LIBRARY.exists() and hasattr(ctypes.CDLL(str(LIBRARY)), "WatchLines")


needs_watch = pytest.mark.skipif(
    not _exports_watch(), reason=f"{LIBRARY} exports no WatchLines: build the simulated library with its watch")

#: The simulated library, with its watch, and a card maker's, which the module polls.
LIBRARIES = [pytest.param(LIBRARY, id="driver", marks=needs_watch), pytest.param(MAKER_LIBRARY, id="poll")]


def card_through(number: int, library: Path) -> velodrv.Card:
    """The card, through the library given (the maker's has neither the watch nor the masked
    write)."""
    card = velodrv.open_card(number)
    if library != LIBRARY:
        card._lib = _library.load(library)
    return card


def wave(card: int, steps: int, period_ms: int = 100) -> "subprocess.Popen[str]":
    """velodrv-sim's wave of walking inputs; it prints "clock stamp input CARD LEVELS" a step."""
    return subprocess.Popen([str(SIM_TOOL), "wave", str(card), "--period", str(period_ms), "--steps", str(steps),
                             "--pattern", "walk"], stdout=subprocess.PIPE, text=True)


def bounded(call: Callable[[], T], what: str, patience: float = 20.0) -> T:
    """``call()`` in a thread of its own, given up after ``patience`` s (the thread is left to
    end by itself): a wait that never ends would otherwise hold the test for ever."""
    outcome: List[Any] = []

    def run() -> None:
        try:
            outcome.append((True, call()))
        except BaseException as error:  # handed to the test's thread
            outcome.append((False, error))

    runner = threading.Thread(target=run, daemon=True)
    runner.start()
    runner.join(patience)
    assert not runner.is_alive(), f"not over in {patience:g} s: {what}"
    done, value = outcome[0]
    if not done:
        raise value
    return value  # type: ignore[no-any-return]


def run_bounded(main: Callable[[], Coroutine[Any, Any, T]]) -> T:
    """``asyncio.run(main())``, given up when a wait blocks the event loop."""
    return bounded(lambda: asyncio.run(main()), "the event loop's run")


def kept(watch: velodrv.Watch) -> Iterator[Optional[velodrv.Change]]:
    """The changes the watch has now, without waiting for more."""
    while True:
        try:
            yield watch.next(timeout=0)
        except TimeoutError:
            return


def watch_threads() -> List[threading.Thread]:
    return [t for t in threading.enumerate() if t.name.startswith("velodrv-watch")]


@pytest.mark.parametrize("library", LIBRARIES)
def test_each_change_comes_in_order_with_its_stamp(sim: Sim, library: Path) -> None:
    card = card_through(0, library)
    before = time.time_ns()
    with card.watch(count=4) as watch:
        assert watch.from_driver == (library == LIBRARY)
        assert watch.initial == 0 and before <= watch.began_ns <= time.time_ns()
        closer = threading.Timer(20, watch.close)  # a watch that missed a step would wait for ever
        closer.start()
        steps = wave(0, 4)
        changes = bounded(lambda: list(watch), "a watch of four changes")
        closer.cancel()
        printed, _ = steps.communicate()
    after = time.time_ns()
    stamps = [int(line.split()[1]) for line in printed.splitlines()]
    assert [c.value for c in changes] == [0x01, 0x02, 0x04, 0x08]
    assert [c.previous for c in changes] == [0x00, 0x01, 0x02, 0x04]
    assert [c.lost for c in changes] == [0, 0, 0, 0]
    seen = [c.timestamp_ns for c in changes]
    assert watch.began_ns < seen[0] and seen == sorted(set(seen)) and seen[-1] <= after
    # Each seen after the wave made it: at once with the driver's watch, within a period or so polling.
    assert all(abs(s - made) < 1_000_000_000 for s, made in zip(seen, stamps)), (seen, stamps)
    if watch.from_driver:
        assert [c.time for c in changes] == [(s - watch.began_ns) / 1e9 for s in seen]
        assert all(c.direction == 0 for c in changes)
    else:
        assert [c.direction for c in changes] == [None] * 4
        assert [c.time for c in changes] == sorted(c.time for c in changes) and changes[0].time > 0


@pytest.mark.parametrize("library", LIBRARIES)
def test_a_waiting_watch_reads_the_register_only_when_it_polls(sim: Sim, library: Path) -> None:
    card = card_through(0, library)
    with card.watch(period=0.01) as watch:
        before = sim.reads(0)
        with pytest.raises(TimeoutError):
            bounded(lambda: watch.next(timeout=0.3), "a wait of 0.3 s")
        reads = sim.reads(0) - before
    if watch.from_driver:
        assert reads == 0
    else:
        assert 10 <= reads <= 31, reads


@needs_watch
def test_a_pulse_shorter_than_a_period_is_seen_with_its_width(sim: Sim) -> None:
    card = velodrv.open_card(0)
    with card.watch(timeout=10) as watch:
        sim("pulse", "0", "81", "300")
        rose, fell = bounded(lambda: (next(watch), next(watch)), "the pulse's two changes")
    assert (rose.value, rose.rose, fell.value, fell.fell) == (0x81, (0, 7), 0x00, (0, 7))
    width = fell.timestamp_ns - rose.timestamp_ns
    assert 300_000 <= width < velodrv.DEFAULT_PERIOD * 1e9 * 10, width


@needs_watch
def test_changes_the_driver_could_not_keep_are_marked_on_the_next_one(sim: Sim) -> None:
    card = velodrv.open_card(0)
    card.set_direction("out", "out")
    made = 20000
    with card.watch() as watch:
        for n in range(1, made + 1):
            card.write(n & 1)  # each write changes line 0
        taken = bounded(lambda: list(kept(watch)), "the changes kept")
    assert all(c is not None for c in taken)
    lost = [c.lost for c in taken if c is not None]
    assert any(lost), "more changes than the driver keeps, none marked lost"
    assert len(taken) + sum(lost) == made, "each change taken or counted lost, none missing unsaid"
    marked = next(c for c in taken if c is not None and c.lost)
    assert str(marked).endswith(f" ({marked.lost} changes lost before it)")
    assert taken[-1] is not None and taken[-1].value == made & 1


def test_a_change_keeps_what_callers_construct_and_compare() -> None:
    change = velodrv.Change(0.25, 0x81, 0x01)
    assert change == velodrv.Change(0.25, 0x81, 0x01, timestamp_ns=0, lost=0, direction=None)
    assert (change.rose, change.fell, str(change)) == ((7,), (), "0.250 81 7=1")
    assert str(dataclasses.replace(change, lost=1)) == "0.250 81 7=1 (1 change lost before it)"
    with pytest.raises(dataclasses.FrozenInstanceError):
        change.value = 0  # type: ignore[misc]
    assert hash(change) == hash(velodrv.Change(0.25, 0x81, 0x01))


@pytest.mark.parametrize("library", LIBRARIES)
@pytest.mark.parametrize("away, error", [(("reset", "--cards", "1"), velodrv.NoSuchCard),
                                         (("fault", "query", "1", "on"), velodrv.CardQueryFailed)],
                         ids=["gone", "query fails"])
def test_a_watch_ends_when_its_card_is_no_longer_listed(
        sim: Sim, library: Path, away: Tuple[str, ...], error: Type[BaseException]) -> None:
    card = card_through(1, library)
    with card.watch() as watch:
        sim(*away)
        with pytest.raises(error):
            bounded(lambda: next(watch), "the wait of a watch whose card is no longer listed")


@pytest.mark.parametrize("library", LIBRARIES)
def test_closing_a_waiting_watch_from_another_thread_ends_it_within_a_slice(sim: Sim, library: Path) -> None:
    card = card_through(0, library)
    calls = with_calls_kept(card) if library == LIBRARY else None
    watch = card.watch(period=0.01)
    reads = sim.reads(0)
    ended: List[float] = []

    def wait() -> None:
        assert next(watch, None) is None
        ended.append(time.monotonic())

    waiter = threading.Thread(target=wait, daemon=True)
    waiter.start()
    if calls is not None:
        made = calls.made
        wait_until(lambda: any(ms > 0 for _, ms in made), "a wait in the driver's watch")
    else:
        wait_until(lambda: sim.reads(0) > reads, "the watch's reads")
    closed = time.monotonic()
    watch.close()
    waiter.join(5)
    assert ended and ended[0] - closed < WAIT_SLICE + 0.5, "a closed watch went on waiting"


class _Calls:
    """The driver's watch, with the thread and the timeout of each call kept."""

    def __init__(self, entry: Any) -> None:
        self.entry = entry
        self.made: List[Tuple[int, int]] = []  # (thread ident, TimeoutMs)

    def __call__(self, card: int, after: int, timeout_ms: int, changes: Any, most: int) -> int:
        self.made.append((threading.get_ident(), timeout_ms))
        return int(self.entry(card, after, timeout_ms, changes, most))


def with_calls_kept(card: velodrv.Card) -> _Calls:
    calls = _Calls(card._lib.WatchLines)
    card._lib = copy.copy(card._lib)
    card._lib.WatchLines = calls
    return calls


@needs_watch
def test_changes_for_asyncio_wait_in_a_thread_never_on_the_event_loop(sim: Sim) -> None:
    card = velodrv.open_card(0)
    calls = with_calls_kept(card)

    async def main() -> Tuple[List[int], int]:
        loop_thread = threading.get_ident()
        seen = []
        async for change in card.changes(count=2):
            seen.append(change.value)
            sim("input", "0", "03")
        return seen, loop_thread

    async def run() -> Tuple[List[int], int]:
        task = asyncio.ensure_future(main())
        await asyncio.get_running_loop().run_in_executor(
            None, wait_until, lambda: any(ms > 0 for _, ms in calls.made), "a wait in the driver's watch")
        sim("input", "0", "01")
        return await asyncio.wait_for(task, 10)

    seen, loop_thread = run_bounded(run)
    assert seen == [0x01, 0x03]
    waits = [thread for thread, ms in calls.made if ms != 0]
    assert waits and loop_thread not in waits, "a wait of the driver's watch blocked the event loop"
    assert all(0 < ms <= WAIT_SLICE * 1000 for _, ms in calls.made if ms != 0), "a wait longer than a slice"


@needs_watch
def test_cancelling_an_asyncio_watch_ends_it_and_its_thread_promptly(sim: Sim) -> None:
    card = velodrv.open_card(0)
    calls = with_calls_kept(card)

    async def forever() -> None:
        async for _ in card.changes():
            raise AssertionError("nothing changes the lines")

    async def run() -> float:
        task = asyncio.ensure_future(forever())
        await asyncio.get_running_loop().run_in_executor(
            None, wait_until, lambda: any(ms > 0 for _, ms in calls.made), "a wait in the driver's watch")
        cancelled = time.monotonic()
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return time.monotonic() - cancelled

    assert run_bounded(run) < 0.5
    wait_until(lambda: not watch_threads(), "the watch's thread to end", patience=WAIT_SLICE + 2)


@needs_watch
def test_leaving_an_asyncio_watch_by_break_ends_its_thread(sim: Sim) -> None:
    card = velodrv.open_card(0)

    async def first() -> int:
        async for change in card.changes():
            return change.value
        raise AssertionError("the watch ended by itself")

    async def run() -> int:
        task = asyncio.ensure_future(first())
        await asyncio.get_running_loop().run_in_executor(None, wait_until, watch_threads, "the watch's thread")
        sim("input", "0", "40")
        return await asyncio.wait_for(task, 10)

    assert run_bounded(run) == 0x40
    wait_until(lambda: not watch_threads(), "the watch's thread to end", patience=WAIT_SLICE + 2)


@needs_watch
def test_a_change_between_two_waits_before_the_first_change_is_seen(sim: Sim) -> None:
    # Each wait is bounded; one that asked for changes "from now on" again would start after a
    # change made between the two.
    card = velodrv.open_card(0)
    calls = with_calls_kept(card)
    made: List[int] = []

    def change_after_a_wait(number: int, after: int, timeout_ms: int, changes: Any, most: int) -> int:
        got = calls(number, after, timeout_ms, changes, most)
        if timeout_ms > 0 and got == 0 and not made:
            sim("input", "0", "24")
            made.append(after)
        return got

    card._lib.WatchLines = change_after_a_wait
    with card.watch() as watch:
        change = bounded(lambda: watch.next(timeout=5), "a wait of 5 s")
    assert made, "no wait ended empty"
    assert change is not None and (change.previous, change.value) == (0x00, 0x24)
