"""velodrv-mqtt on the driver's watch, against a real mosquitto: each change of a card's lines its
own state at the driver's stamp, however short, changes the driver lost said, and a card maker's
library (no watch) still polled. The test's own watch of the same simulated card is what the
bridge's states are checked against."""

from __future__ import annotations

import contextlib
import os
import signal
import time
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List

import pytest

import velodrv
from conftest import MAKER_LIBRARY, Sim
from mqtt_harness import PATIENCE, Bridge, Broker, Watcher, config, started, wait_until
from mqtt_harness import NEEDS_BROKER, bridges, broker, place, watcher  # noqa: F401 (fixtures)

pytestmark = NEEDS_BROKER

BASE = "velodrv/rig1"
#: A poll this slow would see none of the changes of a case but its last.
SLOW_POLL = "poll_ms = 1000"
#: The changes the simulated driver keeps for a watch.
KEPT = 1024


def shown(ns: int) -> str:
    """A driver's stamp as a state's time: UTC to the millisecond, cut."""
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ns // 10**9)) + f".{ns // 10**6 % 1000:03d}Z"


def states_after(watcher: Watcher, mark: int, card: int = 1) -> List[Dict[str, Any]]:
    return [m.json() for m in watcher.seen()[mark:] if m.topic == f"{BASE}/{card}/state"]


def taken_now(watch: velodrv.Watch) -> List[velodrv.Change]:
    """Every change the driver holds after those the watch took: the simulator records each one
    before its command ends, so none is still to come."""
    changes: List[velodrv.Change] = []
    while True:
        try:
            change = watch.next(timeout=0)
        except TimeoutError:
            return changes
        assert change is not None
        changes.append(change)


def _stopped(pid: int) -> bool:
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


@contextlib.contextmanager
def held(bridge: Bridge, frozen: bool = True) -> Iterator[None]:
    """The bridge's process stopped (SIGSTOP) for the block, when ``frozen``: what the driver
    records meanwhile waits for it."""
    if not frozen:
        yield
        return
    assert bridge.process is not None
    pid = bridge.process.pid
    os.kill(pid, signal.SIGSTOP)
    try:
        wait_until(lambda: _stopped(pid), "the bridge stopped")
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


@pytest.mark.parametrize("made", [
    pytest.param(["wave", "1", "--period", "1", "--steps", "8", "--pattern", "walk"], id="a walk, 1 ms a step"),
    pytest.param(["wave", "1", "--period", "1", "--steps", "12", "--pattern", "count"], id="a count, 1 ms a step"),
    pytest.param(["wave", "1", "--period", "1", "--steps", "10", "--pattern", "random"], id="random, 1 ms a step"),
    pytest.param(["pulse", "1", "81", "2000"], id="a 2 ms pulse"),
])
@pytest.mark.parametrize("frozen", [False, True], ids=["live", "taken late"])
def test_each_change_is_its_own_state_in_order_at_the_driver_s_time(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge], made: List[str],
        frozen: bool) -> None:
    bridge = started(bridges, watcher, config(broker.port, bridge=SLOW_POLL))
    first = watcher.seen(f"{BASE}/1/state")[-1].json()["seq"]
    mark = watcher.mark()
    with velodrv.open_card(1).watch() as own, held(bridge, frozen):
        # Taken late, the changes come to the bridge at once, well after their times.
        sim(*made)
        changes = taken_now(own)
    assert len(changes) >= 2, changes
    wait_until(lambda: len(states_after(watcher, mark)) >= len(changes), f"{len(changes)} states")
    states = states_after(watcher, mark)
    assert [s["value"] for s in states] == [f"{c.value:02X}" for c in changes]
    assert [s["time"] for s in states] == [shown(c.timestamp_ns) for c in changes]
    assert [s["seq"] for s in states] == list(range(first + 1, first + 1 + len(changes)))
    assert all("lost" not in s for s in states)
    # Each line's topic follows every change of that line, in order.
    for line in range(8):
        levels = [b"ON" if c.value >> line & 1 else b"OFF" for c in changes if (c.value ^ c.previous) >> line & 1]
        topic = f"{BASE}/1/line/{line}"
        wait_until(lambda: len([m for m in watcher.seen()[mark:] if m.topic == topic]) >= len(levels), topic)
        assert [m.payload for m in watcher.seen()[mark:] if m.topic == topic] == levels, line


def test_changes_the_driver_could_not_keep_are_said_in_the_state_and_once_in_the_log(
        sim: Sim, place: Path, bridges: Callable[..., Bridge]) -> None:
    # The subscriber takes a burst of some two thousand messages: the broker keeps them all for it.
    broker = Broker(place, "allow_anonymous true\nmax_queued_messages 100000\n").start()
    watcher = Watcher(broker)
    try:
        bridge = started(bridges, watcher, config(broker.port, bridge=SLOW_POLL))
        card = velodrv.open_card(1)
        card.set_direction("out", "out")
        made = KEPT + 76
        mark = watcher.mark()
        # The bridge frozen, the driver keeps the last KEPT changes and counts the others lost.
        with held(bridge):
            for n in range(1, made + 1):
                card.write(n & 1)

        def accounted() -> int:
            states = states_after(watcher, mark)
            return len(states) + sum(int(s.get("lost", 0)) for s in states)

        wait_until(lambda: accounted() >= made, "every change published or counted lost")
        states = states_after(watcher, mark)
        assert accounted() == made
        marked = [s for s in states if "lost" in s]
        assert len(marked) == 1 and marked[0]["lost"] >= made - KEPT, marked
        seqs = [s["seq"] for s in states]
        assert seqs == list(range(seqs[0], seqs[0] + len(states)))
        assert states[-1]["value"] == f"{made & 1:02X}"
        bridge.wait_logged(f"card 1: {marked[0]['lost']} changes lost before the change at {marked[0]['time']}")
        assert bridge.logged().count("changes lost") == 1
    finally:
        watcher.close()
        broker.stop()


def test_with_a_card_maker_s_library_the_cards_are_still_polled(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    mark = watcher.mark()
    bridge = bridges(config(broker.port)).start(library=MAKER_LIBRARY)
    watcher.wait_for(f"{BASE}/status", b"online", after=mark)
    bridge.wait_logged("polling the cards every 15 ms")
    # Read on the schedule while nothing changes: a watch would not read at all.
    reads = sim.reads(1)
    wait_until(lambda: sim.reads(1) >= reads + 20, "the bridge's reads of card 1")
    mark = watcher.mark()
    with velodrv.open_card(1).watch() as own:
        sim("input", "1", "5A")
        change = own.next(timeout=PATIENCE)
    assert change is not None
    state = watcher.wait_for(f"{BASE}/1/state", after=mark).json()
    assert state["value"] == "5A" and "lost" not in state
    # Stamped when a read saw it: not before the change, and a period or so after it.
    assert shown(change.timestamp_ns) <= state["time"] <= shown(change.timestamp_ns + 10**9), (state, change)
