"""The one thread that calls the driver: it reads every card's line register on a fixed
schedule, carries out the commands the network side hands it, and leaves what it saw in the
outbox.

Every read and write of the bridge's cards is made here, in order. A command's write changes
the output lines it names in one step where the driver library has the masked write; a card
maker's library has none, and its interface cannot make a read and a write one step, so there it
is a read-modify-write of the output lines, on this tick's read. Either way what is answered is
the register read back after it.
"""

from __future__ import annotations

import logging
import threading
import time
from collections import OrderedDict, deque
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Any, Callable, Deque, Dict, List, Optional, Tuple

from .. import _cards
from . import summary
from .._cards import Card, CardInfo, LINE_REGISTER, DIRECTION_REGISTER
from ..errors import NoSuchCard
from .commands import Command, CommandId, reply as answer_of
from .config import CardConfig, Config
from .outbox import Outbox

log = logging.getLogger("velodrv-mqtt")

#: Command ids remembered per card, so that a command delivered twice is carried out once.
REMEMBERED_IDS = 1024
#: Commands waiting for the polling thread, at most; one more is answered "busy".
MOST_WAITING = 256
#: How often a card that went away is looked for again, and a listed card's entry is read again
#: (each tick asks only for the count; a card replaced under the same number shows within this).
LOOK_AGAIN_S = 1.0
#: The longest the polling thread sleeps at once, so that a stop is seen this soon.
STOP_WITHIN_S = 0.1


def utc_now() -> str:
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


#: A command's answer as remembered: its status, the register it gave and its error.
Answer = Tuple[str, Optional[int], Optional[str]]


@dataclass
class Rig:
    """One card as the bridge keeps it."""

    number: int
    config: CardConfig
    card: Optional[Card] = None
    value: Optional[int] = None
    direction: List[Optional[str]] = field(default_factory=lambda: [None, None])
    """The direction last written, per group; None until the bridge has written it."""
    seq: int = -1
    off_done: bool = False
    next_look: float = 0.0
    answered: "OrderedDict[CommandId, Answer]" = field(default_factory=OrderedDict)
    """What each command remembered was answered, by its id."""

    def group_mask(self, direction: Optional[str]) -> int:
        return (0x0F if self.direction[0] == direction else 0) | (0xF0 if self.direction[1] == direction else 0)


class Poller:
    def __init__(self, config: Config, outbox: Outbox, down_since: Callable[[], Optional[float]],
                 heartbeat: Callable[[], None] = lambda: None) -> None:
        self._config = config
        self._outbox = outbox
        self._down_since = down_since
        self._heartbeat = heartbeat
        self._period = config.poll_ms / 1000.0
        self._commands: Deque[Command] = deque()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="velodrv-mqtt poll", daemon=True)
        self._rigs: Dict[int, Rig] = {}
        self.ticks = 0
        self.skipped = 0
        self.failure: Optional[BaseException] = None
        self._said = summary.Summary(log)

    # Started and stopped from the main thread.

    def open_cards(self) -> None:
        """Opens the cards, writing each configured direction."""
        listed = {info.number: info for info in _cards.list_cards()}
        for number in sorted(set(listed) | set(self._config.cards)):
            rig = Rig(number, self._config.card(number))
            self._rigs[number] = rig
            if number in listed:
                self._open(rig, time.monotonic())
            else:
                log.warning("card %d is configured but not listed; it is looked for every %g s", number, LOOK_AGAIN_S)
                self._outbox.presence(number, False)

    def start(self) -> None:
        """Starts polling the cards opened."""
        self._thread.start()

    def stop(self) -> None:
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()

    @property
    def cards(self) -> List[int]:
        """The numbers of the cards polled: those listed at start and those configured."""
        return sorted(self._rigs)

    @property
    def alive(self) -> bool:
        return self._thread.is_alive()

    def submit(self, command: Command) -> bool:
        """Hands a command to the polling thread; False when too many are waiting."""
        # One deque, appended here and emptied by the polling thread: both steps are atomic.
        if len(self._commands) >= MOST_WAITING:
            return False
        self._commands.append(command)
        return True

    def commands_on(self, number: int) -> bool:
        return self._config.card(number).commands

    # The polling thread.

    def _run(self) -> None:
        try:
            self._poll()
        except BaseException as error:  # a fault of ours: the service ends, saying why
            self.failure = error
            log.exception("the polling thread stopped")
            self._outbox.want("stop")

    def _poll(self) -> None:
        # An absolute schedule: tick n is due at start + n periods. A tick whose time has
        # passed entirely is skipped and counted, never made up in a burst.
        start = time.monotonic()
        tick = 0
        while not self._stop.is_set():
            self._tick(time.monotonic())
            self._said.flush()
            self._heartbeat()
            self.ticks += 1
            tick += 1
            now = time.monotonic()
            due = start + tick * self._period
            if due < now:
                behind = int((now - due) / self._period) + 1
                self.skipped += behind
                log.debug("%d tick(s) skipped: the polling thread was %.1f ms late", behind, (now - due) * 1e3)
                tick += behind
                due = start + tick * self._period
            # A plain sleep: each tick wakes once, without the event's lock round (which costs
            # as much again as the tick's reads). A stop is seen at the next tick.
            time.sleep(max(0.0, min(due - now, STOP_WITHIN_S)))
            while not self._stop.is_set() and time.monotonic() < due - 1e-4:
                time.sleep(max(0.0, min(due - time.monotonic(), STOP_WITHIN_S)))

    def _tick(self, now: float) -> None:
        commands: Dict[int, List[Command]] = {}
        while self._commands:
            command = self._commands.popleft()
            commands.setdefault(command.card, []).append(command)
        down = self._down_since()
        for number, rig in self._rigs.items():
            self._tick_card(rig, now, commands.pop(number, []), down)
        for number, waiting in commands.items():
            for command in waiting:
                self._reply(number, command, "error", None, f"no card {number}")

    def _tick_card(self, rig: Rig, now: float, commands: List[Command], down: Optional[float]) -> None:
        if rig.card is None and not (now >= rig.next_look and self._open(rig, now)):
            for command in commands:
                self._reply(rig.number, command, "error", None, f"no card {rig.number}")
            return
        assert rig.card is not None
        try:
            value = rig.card._read_register()
            if now >= rig.next_look:
                rig.next_look = now + LOOK_AGAIN_S
                if rig.card._require() != rig.card.info:
                    raise NoSuchCard(rig.number, ": another card is listed under its number")
            elif rig.number >= rig.card._lib.GetNumCards():
                raise NoSuchCard(rig.number)
            forced = False
            for command in commands:
                value, asked = self._carry_out(rig, command, value)
                forced = forced or asked
            value = self._on_broker_loss(rig, value, now, down)
            if value != rig.value or forced:
                self._publish(rig, value)
        except NoSuchCard as error:
            self._lost(rig, now, str(error))

    # Cards coming and going.

    def _open(self, rig: Rig, now: float) -> bool:
        rig.next_look = now + LOOK_AGAIN_S
        try:
            card = _cards.open_card(rig.number)
            if rig.config.direction is not None and rig.direction != list(rig.config.direction):
                card.set_direction(*rig.config.direction)  # type: ignore[arg-type]
                rig.direction = list(rig.config.direction)
            value = card._read_register()
        except NoSuchCard:
            return False
        rig.card = card
        self._outbox.card(rig.number, _info(card.info))
        self._outbox.presence(rig.number, True)
        self._publish(rig, value)
        if rig.seq > 0:
            log.warning("card %d is listed again", rig.number)
        return True

    def _lost(self, rig: Rig, now: float, why: str) -> None:
        log.warning("card %d is gone (%s); it is looked for every %g s", rig.number, why, LOOK_AGAIN_S)
        rig.card = None
        rig.next_look = now + LOOK_AGAIN_S
        # The direction register may have been reset with the card: it is not known any more.
        rig.direction = [None, None]
        self._outbox.presence(rig.number, False)

    # What is published.

    def _publish(self, rig: Rig, value: int) -> None:
        changed = 0xFF if rig.value is None else value ^ rig.value
        rig.value = value
        rig.seq += 1
        state = {
            "value": f"{value:02X}",
            "lines": [value >> n & 1 for n in range(8)],
            "direction": list(rig.direction),
            "seq": rig.seq,
            "time": utc_now(),
        }
        self._outbox.state(rig.number, state, {n for n in range(8) if changed >> n & 1})

    def _reply(self, number: int, command: Command, status: str, value: Optional[int],
               error: Optional[str] = None) -> Answer:
        """Answers ``command`` (``value`` None where the card was not read), logging a refusal;
        the answer, to be remembered."""
        if error is not None:
            named = "" if command.command_id is None else f" {command.command_id!r}"
            self._said.warning((number, command.kind, summary.kind_of(error)), "card %d: %s command%s refused: %s",
                               number, command.kind, named, error)
        self._outbox.reply(number, answer_of(command.command_id, status, value, error))
        return status, value, error

    # Commands.

    def _carry_out(self, rig: Rig, command: Command, value: int) -> "tuple[int, bool]":
        """Carries out one command on the register as read (``value``); the register after it,
        and whether the state is to be published even if unchanged."""
        if command.deadline is not None and time.time() > command.deadline:
            self._reply(rig.number, command, "error", value, "the command expired before it could be carried out")
            return value, False
        if command.kind == "get":
            self._reply(rig.number, command, "ok", value)
            return value, True
        if not rig.config.commands:
            self._reply(rig.number, command, "error", value,
                        f"commands are off for card {rig.number} (cards.{rig.number}.commands)")
            return value, False
        if command.command_id is not None and command.command_id in rig.answered:
            # At-least-once delivery brought it again: answered as before, not carried out.
            status, before, error = rig.answered[command.command_id]
            self._outbox.reply(rig.number, answer_of(command.command_id, status, before, error, duplicate=True))
            return value, False
        if command.kind == "direction":
            value, answer = self._set_direction(rig, command, value)
            forced = answer[0] == "ok"
        else:
            value, answer = self._write_lines(rig, command, value)
            forced = False
        if command.command_id is not None:
            rig.answered[command.command_id] = answer
            while len(rig.answered) > REMEMBERED_IDS:
                rig.answered.popitem(last=False)
        return value, forced

    def _set_direction(self, rig: Rig, command: Command, value: int) -> "tuple[int, Answer]":
        wanted = [command.groups[g] or rig.direction[g] for g in (0, 1)]
        for g, name in ((0, "0-3"), (1, "4-7")):
            if wanted[g] is None:
                # The register sets both groups at once, and the other group's is not known.
                return value, self._reply(rig.number, command, "error", value,
                                          f"the direction of lines {name} is not known: give both groups")
        bits = (1 if wanted[0] == "out" else 0) | (2 if wanted[1] == "out" else 0)
        assert rig.card is not None
        with rig.card._lock:
            rig.card._write_register(DIRECTION_REGISTER, bits)
        rig.direction = wanted
        after = rig.card._read_register()
        return after, self._reply(rig.number, command, "ok", after)

    def _write_lines(self, rig: Rig, command: Command, value: int) -> "tuple[int, Answer]":
        if command.kind == "line":
            mask = 1 << command.line
            if command.level == "TOGGLE":
                want = ~value & mask
            else:
                want = mask if command.level == "ON" else 0
        else:
            mask = rig.group_mask("out") if command.mask is None else command.mask
            want = command.value & mask
            if command.mask is None and mask == 0:
                return value, self._reply(rig.number, command, "error", value,
                                          f"no line of card {rig.number} is known to be an output")
        refusal = self._not_outputs(rig, mask)
        if refusal:
            return value, self._reply(rig.number, command, "error", value, refusal)
        assert rig.card is not None
        written = (value & ~mask | want) & 0xFF
        self._write_outputs(rig, mask, written)
        after = rig.card._read_register()
        if (after ^ written) & mask:
            return after, self._reply(rig.number, command, "mismatch", after,
                                      f"wrote {written:02X}, read back {after:02X}")
        return after, self._reply(rig.number, command, "ok", after)

    @staticmethod
    def _write_outputs(rig: Rig, mask: int, written: int) -> None:
        """The lines of ``mask`` as in ``written``, which is this tick's read with them changed:
        where the library can write lines alone, an output that another program changed since
        that read keeps its change."""
        card = rig.card
        assert card is not None
        # The inputs' latch takes the levels read, as a write of the whole register gives it, so
        # that lines made outputs later keep their levels; no other program drives them.
        alone = mask | rig.group_mask("in")
        with card._lock:
            if not card._write_masked(LINE_REGISTER, alone, written):
                card._write_register(LINE_REGISTER, written)

    @staticmethod
    def _not_outputs(rig: Rig, mask: int) -> Optional[str]:
        for line in range(8):
            if mask >> line & 1:
                direction = rig.direction[line // 4]
                if direction == "in":
                    return f"line {line} is an input"
                if direction is None:
                    group = "0-3" if line < 4 else "4-7"
                    return (f"line {line}'s direction is not known: set lines {group} with direction/set "
                            f"or cards.{rig.number}.direction")
        return None

    def _on_broker_loss(self, rig: Rig, value: int, now: float, down: Optional[float]) -> int:
        if down is None:
            rig.off_done = False
            return value
        if rig.config.on_broker_loss != "off" or rig.off_done or now - down < rig.config.grace_s:
            return value
        rig.off_done = True
        # Lines not known to be inputs are driven low too: a valve must not stay open because
        # the bridge never learnt which way its line works.
        mask = 0xFF & ~rig.group_mask("in")
        if not value & mask:
            return value
        assert rig.card is not None
        self._write_outputs(rig, mask, value & ~mask)
        after = rig.card._read_register()
        log.warning("the broker has been gone %.0f s: card %d's output lines driven low (%02X, read back %02X)",
                    now - down, rig.number, value & ~mask, after)
        return after


def _info(info: CardInfo) -> Dict[str, Any]:
    return {"entry": info.entry, "card": info.number, "device_id": f"{info.device_id:04X}", "name": info.name}
