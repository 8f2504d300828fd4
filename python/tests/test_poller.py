"""The polling thread on the driver's watch, in this process, without a broker: a command is
carried out while the watch waits, the bridge's own writes are one state each, and a stop ends
the watches' threads."""

from __future__ import annotations

import json
import statistics
import threading
import time
from typing import Any, Dict, Iterator, List, Tuple

import pytest

from conftest import Sim
from mqtt_harness import PATIENCE, wait_until
from velodrv.mqtt import poller as polling
from velodrv.mqtt.commands import Command
from velodrv.mqtt.config import CardConfig, Config
from velodrv.mqtt.outbox import Outbox
from velodrv.mqtt.poller import Poller


class Taken:
    """What the polling thread left in the outbox, kept as it is taken: replies, and card 0's
    states in the order they are to be sent, each as it is published."""

    def __init__(self, outbox: Outbox) -> None:
        self.outbox = outbox
        self.replies: List[Dict[str, Any]] = []
        self.states: List[Dict[str, Any]] = []

    def take(self) -> "Taken":
        self.replies += [json.loads(reply.payload()) for _, reply in self.outbox.take_replies()]
        news = self.outbox.take_news().get(0)
        if news is not None:
            states = [pending.state for pending in news.queued] + ([news.state] if news.state else [])
            self.states += [json.loads(state.payload()) for state in states]
        return self

    def reply(self, command_id: str) -> Dict[str, Any]:
        def found() -> Any:
            self.outbox.wait(0.5)
            return next((r for r in self.take().replies if r["id"] == command_id), None)
        reply: Dict[str, Any] = wait_until(found, f"the reply to {command_id}")
        return reply


@pytest.fixture
def running(sim: Sim) -> Iterator[Tuple[Poller, Taken]]:
    config = Config(path="rig1.toml", node="rig1", poll_ms=1000,
                    cards={0: CardConfig(commands=True, direction=("out", "in"))})
    outbox = Outbox()
    poller = Poller(config, outbox, lambda: None)
    poller.open_cards()
    assert poller.watching
    poller.start()
    yield poller, Taken(outbox)
    poller.stop()


def watch_threads() -> List[threading.Thread]:
    return [t for t in threading.enumerate() if t.name.startswith("velodrv-mqtt watch")]


def test_a_command_is_carried_out_at_once_while_the_watch_waits(running: Tuple[Poller, Taken]) -> None:
    poller, taken = running
    took = []
    for n in range(20):
        began = time.monotonic()
        assert poller.submit(Command("get", 0, f"g{n}"))
        assert taken.reply(f"g{n}")["status"] == "ok"
        took.append(time.monotonic() - began)
    # The watch waits in the driver all along (nothing changes): a command that waited for the
    # polling thread's next round of its own would take half a round on average.
    assert statistics.median(took) < polling.STOP_WITHIN_S / 5, took


def test_the_bridge_s_own_writes_are_one_state_each_and_a_state_asked_for_is_published_at_once(
        running: Tuple[Poller, Taken]) -> None:
    poller, taken = running
    steps = [
        (Command("line", 0, "on", line=0, level="ON"), "01", ["out", "in"]),
        (Command("line", 0, "off", line=0, level="OFF"), "00", ["out", "in"]),
        (Command("get", 0, "get"), "00", ["out", "in"]),
        # Lines 4-7 go on reading 0 as outputs: the direction is a state without a change.
        (Command("direction", 0, "dir", groups=("out", "out")), "00", ["out", "out"]),
        (Command("line", 0, "high", line=5, level="ON"), "20", ["out", "out"]),
        (Command("get", 0, "last"), "20", ["out", "out"]),
    ]
    first = len(taken.take().states)
    for n, (command, value, _) in enumerate(steps):
        assert poller.submit(command)
        assert taken.reply(str(command.command_id))["value"] == value
        wait_until(lambda: len(taken.take().states) >= first + n + 1, f"the state after {command.command_id}")
    states = taken.take().states[first:]
    assert [(s["value"], s["direction"]) for s in states] == [(value, direction) for _, value, direction in steps]
    assert [s["seq"] for s in states] == list(range(states[0]["seq"], states[0]["seq"] + len(steps)))


def test_a_stop_ends_the_polling_thread_and_the_watches_threads(running: Tuple[Poller, Taken]) -> None:
    poller, _ = running
    wait_until(lambda: len(watch_threads()) == 2, "a watch's thread for each card")
    began = time.monotonic()
    poller.stop()
    # Seen at once, and the watches end within a slice of theirs.
    assert time.monotonic() - began < polling.STOP_WITHIN_S + 0.5
    assert not poller.alive
    wait_until(lambda: not watch_threads(), "the watches' threads to end", patience=PATIENCE)
