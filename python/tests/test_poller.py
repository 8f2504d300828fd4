"""The polling thread without a broker. On the driver's watch, in this process: a command is
carried out while the watch waits, the bridge's own writes are one state each, and a stop ends
the watches' threads. Polling a card of the check's own: a command's write changes only the
output lines it names, a state and a reply are the register read back, a command not carried out
is answered so with nothing written, and a card that goes away comes back as configured."""

from __future__ import annotations

import json
import statistics
import threading
import time
from dataclasses import replace
from types import SimpleNamespace
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

import pytest

from conftest import Sim
from mqtt_harness import PATIENCE, wait_until
from velodrv import _cards, _library
from velodrv._cards import DIRECTION_REGISTER, LINE_REGISTER, CardInfo
from velodrv.errors import NoSuchCard
from velodrv.mqtt import poller as polling
from velodrv.mqtt.commands import Command
from velodrv.mqtt.config import CardConfig, Config
from velodrv.mqtt.outbox import Outbox
from velodrv.mqtt.payloads import Info, Reply, State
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


# The polling thread's reads and writes, against a card of this file's own: no driver library.


class Rack:
    """The cards a fake driver lists, by number; what the polling thread opens and looks for."""

    def __init__(self) -> None:
        self.cards: Dict[int, "FakeCard"] = {}

    def GetNumCards(self) -> int:
        return max(self.cards) + 1 if self.cards else 0

    def open_card(self, number: int) -> "FakeCard":
        if number not in self.cards:
            raise NoSuchCard(number)
        return self.cards[number]

    def list_cards(self) -> List[CardInfo]:
        return [card.info for _, card in sorted(self.cards.items())]


class FakeCard:
    """A card as the polling thread uses one: its output lines read what was last written to
    them, its inputs the levels outside; a direction register; every write kept, as the
    register, the bits it set and their value."""

    def __init__(self, rack: Rack, number: int = 0, masked: bool = True, name: str = "Tarvel-8A") -> None:
        self._lib = rack
        self._lock = threading.Lock()
        self.info = CardInfo(number, 0x0C60, name)
        self.masked = masked
        """Whether the library has the masked write (a card maker's has not)."""
        self.latch = 0
        self.outside = 0
        self.direction = 0
        self.stuck = 0
        """Output lines that do not take a write: they stay low."""
        self.meddler: Optional[Callable[[], None]] = None
        """Another program's change, made once right after the next read."""
        self.writes: List[Tuple[int, int, int]] = []
        rack.cards[number] = self

    def outputs(self) -> int:
        return (0x0F if self.direction & 1 else 0) | (0xF0 if self.direction & 2 else 0)

    def line_writes(self) -> List[Tuple[int, int]]:
        return [(mask, value) for register, mask, value in self.writes if register == LINE_REGISTER]

    def _require(self) -> CardInfo:
        if self.info.number not in self._lib.cards:
            raise NoSuchCard(self.info.number)
        return self._lib.cards[self.info.number].info

    def _read_register(self) -> int:
        # As a driver may: a card it no longer counts still reads.
        value = (self.latch & self.outputs() | self.outside & ~self.outputs()) & 0xFF
        meddler, self.meddler = self.meddler, None
        if meddler is not None:
            meddler()
        return value

    def _write_register(self, register: int, value: int) -> None:
        self._write(register, 0xFF, value)

    def _write_masked(self, register: int, mask: int, value: int) -> bool:
        if not self.masked:
            return False
        self._write(register, mask, value)
        return True

    def _write(self, register: int, mask: int, value: int) -> None:
        self._require()
        self.writes.append((register, mask, value & mask))
        if register == DIRECTION_REGISTER:
            self.direction = value & 3
        else:
            self.latch = (self.latch & ~mask | value & mask) & ~self.stuck & 0xFF

    def set_direction(self, lines_0_3: str, lines_4_7: str) -> None:
        self._write_register(DIRECTION_REGISTER, (1 if lines_0_3 == "out" else 0) | (2 if lines_4_7 == "out" else 0))


OUT_IN = CardConfig(commands=True, direction=("out", "in"))


@pytest.fixture
def rack(monkeypatch: pytest.MonkeyPatch) -> Rack:
    rack = Rack()
    monkeypatch.setattr(_cards, "open_card", rack.open_card)
    monkeypatch.setattr(_cards, "list_cards", rack.list_cards)
    monkeypatch.setattr(_library, "driver", lambda: SimpleNamespace(WatchLines=None))
    return rack


def polled(rack: Rack, cards: Dict[int, CardConfig]) -> Tuple[Poller, Outbox]:
    """The rack's cards opened by a polling thread that is not started: each tick is the check's."""
    outbox = Outbox()
    poller = Poller(Config(path="rig1.toml", node="rig1", cards=cards), outbox, lambda: None)
    poller.open_cards()
    assert not poller.watching
    return poller, outbox


def tick(poller: Poller, *commands: Command, now: Optional[float] = None) -> None:
    for command in commands:
        assert poller.submit(command)
    poller._tick(time.monotonic() if now is None else now)


def latest(outbox: Outbox, card: int = 0) -> State:
    """The card's state as a new connection would publish it."""
    return outbox.snapshot()[1][card]


@pytest.mark.parametrize("masked", [True, False], ids=["masked write", "card maker's library"])
@pytest.mark.parametrize("command, named, after", [
    (Command("line", 0, "on", line=1, level="ON"), 0x02, 0xA7),
    (Command("line", 0, "off", line=0, level="OFF"), 0x01, 0xA4),
    (Command("line", 0, "toggle", line=2, level="TOGGLE"), 0x04, 0xA1),
    (Command("set", 0, "some", value=0x0A, mask=0x0C), 0x0C, 0xA9),
    (Command("set", 0, "outputs", value=0xFF), 0x0F, 0xAF),
], ids=lambda value: str(value.command_id) if isinstance(value, Command) else "")
def test_a_command_s_read_modify_write_changes_only_the_output_lines_it_names(
        rack: Rack, masked: bool, command: Command, named: int, after: int) -> None:
    card = FakeCard(rack, masked=masked)
    card.latch, card.outside = 0x05, 0xA0
    poller, outbox = polled(rack, {0: OUT_IN})
    read = card._read_register()
    tick(poller, command)
    [(mask, value)] = card.line_writes()
    # Every other line the write sets is set as it was read: an input's latch takes its level.
    assert (value ^ read) & mask & ~named == 0, (hex(mask), hex(value))
    if masked:
        # Where the library can, no other output is written at all.
        assert mask & card.outputs() & ~named == 0, hex(mask)
    assert card._read_register() == after
    assert outbox.take_replies() == [(0, Reply(command.command_id, "ok", after))]


def test_with_the_masked_write_an_output_another_program_changes_meanwhile_keeps_its_change(rack: Rack) -> None:
    card = FakeCard(rack)
    card.latch, card.outside = 0x05, 0xA0
    poller, _ = polled(rack, {0: OUT_IN})
    card.meddler = lambda: setattr(card, "latch", card.latch | 0x08)  # after the tick's read
    tick(poller, Command("line", 0, "on", line=1, level="ON"))
    assert card._read_register() == 0xAF


@pytest.mark.parametrize("masked", [True, False], ids=["masked write", "card maker's library"])
def test_inputs_made_outputs_later_keep_the_levels_they_read(rack: Rack, masked: bool) -> None:
    card = FakeCard(rack, masked=masked)
    card.latch, card.outside = 0x05, 0xA0
    poller, outbox = polled(rack, {0: OUT_IN})
    tick(poller, Command("line", 0, "on", line=1, level="ON"))
    tick(poller, Command("direction", 0, "dir", groups=(None, "out")))
    assert card._read_register() == 0xA7
    assert (latest(outbox).value, latest(outbox).direction) == (0xA7, ("out", "out"))


@pytest.mark.parametrize("command, stuck, reply", [
    (Command("set", 0, "all", value=0x0F), 0, Reply("all", "ok", 0x0F)),
    (Command("set", 0, "all", value=0x0F), 0x02, Reply("all", "mismatch", 0x0D, "wrote 0F, read back 0D")),
    # Nothing changed: the state stays the one published before.
    (Command("line", 0, "one", line=3, level="ON"), 0x08, Reply("one", "mismatch", 0x00, "wrote 08, read back 00")),
])
def test_the_state_and_the_reply_are_the_register_read_back_never_the_value_asked_for(
        rack: Rack, command: Command, stuck: int, reply: Reply) -> None:
    card = FakeCard(rack)
    card.stuck = stuck
    poller, outbox = polled(rack, {0: OUT_IN})
    tick(poller, command)
    assert outbox.take_replies() == [(0, reply)]
    assert latest(outbox).value == card._read_register() == reply.value


@pytest.mark.parametrize("config, command, error", [
    (CardConfig(commands=False, direction=("out", "in")), Command("line", 0, "off", line=1, level="ON"),
     "commands are off for card 0 (cards.0.commands)"),
    (OUT_IN, Command("line", 0, "input", line=5, level="ON"), "line 5 is an input"),
    (OUT_IN, Command("set", 0, "inputs", value=0xFF, mask=0xF0), "line 4 is an input"),
    (OUT_IN, Command("line", 0, "late", line=1, level="ON", deadline=1.0),
     "the command expired before it could be carried out"),
    (CardConfig(commands=True), Command("line", 0, "unknown", line=1, level="ON"),
     "line 1's direction is not known: set lines 0-3 with direction/set or cards.0.direction"),
    (CardConfig(commands=True), Command("set", 0, "no output", value=0x01),
     "no line of card 0 is known to be an output"),
    (CardConfig(commands=True), Command("direction", 0, "half", groups=("out", None)),
     "the direction of lines 4-7 is not known: give both groups"),
], ids=lambda value: str(value.command_id) if isinstance(value, Command) else "")
def test_a_command_not_carried_out_is_answered_so_and_nothing_is_written(
        rack: Rack, config: CardConfig, command: Command, error: str) -> None:
    card = FakeCard(rack)
    card.latch, card.outside = 0x05, 0xA0
    poller, outbox = polled(rack, {0: config})
    card.writes.clear()
    tick(poller, command)
    assert card.writes == []
    assert outbox.take_replies() == [(0, Reply(command.command_id, "error", card._read_register(), error))]


def test_a_command_delivered_twice_is_carried_out_once_and_answered_as_before(rack: Rack) -> None:
    card = FakeCard(rack)
    card.latch = 0x05
    poller, outbox = polled(rack, {0: OUT_IN})
    toggle = Command("line", 0, "t", line=1, level="TOGGLE")
    tick(poller, toggle, toggle)
    tick(poller, toggle)
    assert len(card.line_writes()) == 1 and card._read_register() == 0x07
    first = Reply("t", "ok", 0x07)
    assert [reply for _, reply in outbox.take_replies()] == [first] + [replace(first, duplicate=True)] * 2


@pytest.mark.parametrize("how", ["gone", "replaced"])
def test_a_card_that_goes_away_is_offline_and_comes_back_as_configured(rack: Rack, how: str) -> None:
    card = FakeCard(rack)
    card.latch, card.outside = 0x05, 0xA0
    before = time.monotonic()
    poller, outbox = polled(rack, {0: OUT_IN})
    opened = time.monotonic()
    news = outbox.take_news()[0]
    assert news.present is True and news.state is not None and news.state.seq == 0
    # A card no longer counted is seen at the next tick; another one under its number, at the
    # card's next look.
    if how == "gone":
        del rack.cards[0]
        lost = before
    else:
        FakeCard(rack, name="Tarvel-8B")
        lost = opened + polling.LOOK_AGAIN_S
    tick(poller, now=lost)
    assert outbox.take_news()[0].present is False
    tick(poller, Command("line", 0, "meanwhile", line=1, level="ON"), now=lost + polling.LOOK_AGAIN_S / 2)
    assert outbox.take_replies() == [(0, Reply("meanwhile", "error", None, "no card 0"))]
    # Back, its direction register reset (as after a power cycle): written again as configured.
    back = rack.cards.get(0) or FakeCard(rack)
    back.outside = 0x30
    tick(poller, now=lost + polling.LOOK_AGAIN_S)
    news = outbox.take_news()[0]
    assert news.present is True and back.direction == 0b01
    assert news.state is not None
    assert (news.state.value, news.state.direction, news.state.seq) == (0x30, ("out", "in"), 1)
    assert outbox.infos()[0] == Info.of(back.info)
    assert card.line_writes() == back.line_writes() == []
