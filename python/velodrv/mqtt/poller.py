"""The one thread that reads and writes the cards (the polling thread): it reads every card's
line register on a fixed schedule, carries out the commands the network side hands it, and
leaves what it saw in the outbox.

Every read and write of the bridge's cards is made here, in order. A command's write changes
the output lines it names in one step where the driver library has the masked write; a card
maker's library has none, and its interface cannot make a read and a write one step, so there it
is a read-modify-write of the output lines, on this tick's read. Either way what is answered is
the register read back after it.

Where the driver library has the watch (WatchLines) nothing is read on a schedule: each card
has a thread of its own, its watch's, whose only calls are the watch's (WatchLines, and the
card's listing after each wait). It waits in the driver for the card's changes and hands each
over, in order, to the polling thread, which waits for those and for commands alike: each
change is published as its own state, with the driver's stamp as its time, and a command is
carried out as soon as it comes, on a read of the register then. The bridge's own writes come
back as changes, and those are their states; a command that asks for the state to be published
(``get``, a direction) publishes it at once only where no change is on its way.
"""

from __future__ import annotations

import logging
import threading
import time
from collections import OrderedDict, deque
from dataclasses import dataclass, field, replace
from datetime import datetime, timezone
from typing import Callable, Deque, Dict, List, Optional, Tuple, Union

from .. import _cards, _library
from . import summary
from .._cards import Card, Change, LINE_REGISTER, DIRECTION_REGISTER, Watch, lost_changes
from ..errors import NoSuchCard
from .commands import Command, CommandId, reply as answer_of
from .config import CardConfig, Config
from .outbox import Outbox, Request
from .payloads import Info, Reply, State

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
#: Changes handed over by the watches and not yet taken by the polling thread, at most: a watch
#: with more waits, and the driver then counts what it cannot keep (said, never a silent gap).
MOST_ARRIVED = 4096


def utc_now() -> str:
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def utc_time(ns: int) -> str:
    """A driver's stamp (ns since 1970 UTC) as a state's time, in the form of ``utc_now``: to
    the millisecond, cut rather than rounded, so that a change never shows a later time."""
    seconds, rest = divmod(ns, 1_000_000_000)
    return datetime.fromtimestamp(seconds, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S") + f".{rest // 1_000_000:03d}Z"


#: What a watch's thread hands over: a change of the card's lines, or how the watch ended.
Arrival = Tuple[int, Watch, Union[Change, BaseException]]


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
    answered: "OrderedDict[CommandId, Reply]" = field(default_factory=OrderedDict)
    """What each command remembered was answered, by its id."""
    watch: Optional[Watch] = None
    """The card's watch, where the driver has one: its changes are the card's states."""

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
        self._gaps = summary.Summary(log, "gaps")
        # Where the cards are watched: what the watches hand over, the polling thread's wake-up
        # (a change, a command, a stop), and the room a crowded watch waits for.
        self._watching = False
        self._running = False
        self._arrived: Deque[Arrival] = deque()
        self._wake = threading.Event()
        self._room = threading.Condition()
        self._followers: List[threading.Thread] = []

    # Started and stopped from the main thread.

    def open_cards(self) -> None:
        """Opens the cards, writing each configured direction, and each card's watch where the
        driver library has one."""
        self._watching = _library.driver().WatchLines is not None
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
        """Starts polling the cards opened, or their watches' threads and the thread that takes
        what they see."""
        self._running = True
        for rig in self._rigs.values():
            self._follow(rig)
        self._thread.start()

    def stop(self) -> None:
        """Ends the polling thread, and with it the watches' threads (within a slice of theirs)."""
        self._stop.set()
        self._wake.set()
        if self._thread.is_alive():
            self._thread.join()

    @property
    def watching(self) -> bool:
        """Whether the cards are watched (the driver library has the watch) rather than polled."""
        return self._watching

    @property
    def cards(self) -> List[int]:
        """The numbers of the cards polled (or watched): those listed at start and those configured."""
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
        # Where the cards are watched, the polling thread waits for changes and commands alike.
        self._wake.set()
        return True

    # The polling thread.

    def _run(self) -> None:
        try:
            if self._watching:
                self._serve()
            else:
                self._poll()
        except BaseException as error:  # a fault of ours: the service ends, saying why
            self.failure = error
            log.exception("the polling thread stopped")
            self._outbox.want(Request.STOP)
        finally:
            self._end_watches()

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
        commands = self._take_commands()
        down = self._down_since()
        for number, rig in self._rigs.items():
            self._tick_card(rig, now, commands.pop(number, []), down)
        self._refuse_unlisted(commands)

    def _take_commands(self) -> Dict[int, List[Command]]:
        """The commands handed over so far, by card, each card's in the order they came."""
        commands: Dict[int, List[Command]] = {}
        while self._commands:
            command = self._commands.popleft()
            commands.setdefault(command.card, []).append(command)
        return commands

    def _refuse_unlisted(self, commands: Dict[int, List[Command]]) -> None:
        for number, waiting in commands.items():
            for command in waiting:
                self._reply(number, command, "error", None, f"no card {number}")

    def _present(self, rig: Rig, now: float, commands: List[Command]) -> bool:
        """Whether the card is open (looked for again when due); its commands are refused when not."""
        if rig.card is None and not (now >= rig.next_look and self._open(rig, now)):
            for command in commands:
                self._reply(rig.number, command, "error", None, f"no card {rig.number}")
            return False
        return True

    def _tick_card(self, rig: Rig, now: float, commands: List[Command], down: Optional[float]) -> None:
        if not self._present(rig, now, commands):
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

    # The polling thread where the cards are watched.

    def _serve(self) -> None:
        # A round at each wake-up: a change handed over, a command, a stop, or STOP_WITHIN_S
        # gone by (for the looks again, the broker's loss and the watchdog).
        while not self._stop.is_set():
            self._wake.clear()
            self._round(time.monotonic())
            self._said.flush()
            self._gaps.flush()
            self._heartbeat()
            self.ticks += 1
            self._wake.wait(STOP_WITHIN_S)

    def _round(self, now: float) -> None:
        """The changes handed over so far, published; then each card's commands and looks."""
        self._take_arrived(now)
        commands = self._take_commands()
        down = self._down_since()
        for number, rig in self._rigs.items():
            self._round_card(rig, now, commands.pop(number, []), down)
        self._refuse_unlisted(commands)

    def _take_arrived(self, now: float) -> None:
        crowded = len(self._arrived) >= MOST_ARRIVED
        while self._arrived:
            number, watch, what = self._arrived.popleft()
            rig = self._rigs.get(number)
            if rig is None or rig.watch is not watch:
                continue  # from a watch ended since: the card is another watch's now, or none's
            if isinstance(what, Change):
                self._publish_change(rig, what)
            elif isinstance(what, NoSuchCard):
                self._lost(rig, now, str(what))
            else:
                raise what  # a fault of ours in the watch's thread
        if crowded:
            with self._room:
                self._room.notify_all()

    def _round_card(self, rig: Rig, now: float, commands: List[Command], down: Optional[float]) -> None:
        if not self._present(rig, now, commands):
            return
        assert rig.card is not None
        try:
            if now >= rig.next_look:
                # The watch sees the card go; another one listed under its number, only this.
                rig.next_look = now + LOOK_AGAIN_S
                if rig.card._require() != rig.card.info:
                    raise NoSuchCard(rig.number, ": another card is listed under its number")
            if commands:
                self._answer(rig, commands)
            if self._broker_loss_due(rig, now, down):
                assert down is not None
                self._drive_low(rig, rig.card._read_register(), now, down)
        except NoSuchCard as error:
            self._lost(rig, now, str(error))

    def _answer(self, rig: Rig, commands: List[Command]) -> None:
        """Carries out a watched card's commands on a read of its register now. Their writes
        come back as changes, which are their states; a command that asks for the state is
        answered with it now only where the register is as last published (no change is on its
        way, which would be published after it)."""
        assert rig.card is not None
        value = rig.card._read_register()
        forced = False
        for command in commands:
            value, asked = self._carry_out(rig, command, value)
            forced = forced or asked
        if forced and rig.value == value:
            self._publish(rig, value)

    def _publish_change(self, rig: Rig, change: Change) -> None:
        """One change the watch saw, published as its own state at the driver's stamp; one
        that leaves the lines as already published (made as the watch began) is not."""
        if change.value == rig.value and not change.lost:
            return
        if change.lost:
            # Said in the log too: a consumer that does not read the field still learns of it.
            self._gaps.warning((rig.number, "lost"), "card %d: %s before the change at %s: the bridge did not take "
                               "them as fast as they came", rig.number, lost_changes(change.lost),
                               utc_time(change.timestamp_ns))
        self._publish(rig, change.value, change.timestamp_ns, change.lost)

    # A watch's own thread.

    def _follow(self, rig: Rig) -> None:
        """Starts the thread of the card's watch, once the polling thread may take what it sees."""
        if rig.watch is None or not self._running:
            return
        self._followers = [t for t in self._followers if t.is_alive()]
        thread = threading.Thread(target=self._watched, args=(rig.number, rig.watch),
                                  name=f"velodrv-mqtt watch {rig.number}", daemon=True)
        self._followers.append(thread)
        thread.start()

    def _watched(self, number: int, watch: Watch) -> None:
        """The watch's thread: each change as the driver gives it, handed over in order, until
        the watch is closed (ended within the watch's slice) or the card is gone. It calls the
        watch alone; a card's reads and writes are the polling thread's."""
        try:
            while True:
                change = watch.next()
                if change is None:
                    return
                self._hand_over(number, watch, change)
        except BaseException as error:
            self._hand_over(number, watch, error)

    def _hand_over(self, number: int, watch: Watch, what: Union[Change, BaseException]) -> None:
        with self._room:
            while len(self._arrived) >= MOST_ARRIVED and not watch.closed:
                self._room.wait(STOP_WITHIN_S)
        self._arrived.append((number, watch, what))
        self._wake.set()

    def _end_watches(self) -> None:
        """Closes every watch, and waits (a slice of theirs at most) for their threads."""
        for rig in self._rigs.values():
            if rig.watch is not None:
                rig.watch.close()
        for thread in self._followers:
            thread.join(STOP_WITHIN_S + _cards.WAIT_SLICE)

    # Cards coming and going.

    def _open(self, rig: Rig, now: float) -> bool:
        rig.next_look = now + LOOK_AGAIN_S
        try:
            card = _cards.open_card(rig.number)
            if rig.config.direction is not None and rig.direction != list(rig.config.direction):
                card.set_direction(*rig.config.direction)  # type: ignore[arg-type]
                rig.direction = list(rig.config.direction)
            # The watch reads the register once it knows where the driver's changes stand: each
            # change after that read is one it takes.
            watch = card.watch() if self._watching else None
            value = card._read_register() if watch is None else watch.initial
        except NoSuchCard:
            return False
        rig.card = card
        rig.watch = watch
        self._outbox.card(rig.number, Info.of(card.info))
        self._outbox.presence(rig.number, True)
        # Published before the watch's thread starts: its changes come after this state.
        self._publish(rig, value)
        self._follow(rig)
        if rig.seq > 0:
            log.warning("card %d is listed again", rig.number)
        return True

    def _lost(self, rig: Rig, now: float, why: str) -> None:
        log.warning("card %d is gone (%s); it is looked for every %g s", rig.number, why, LOOK_AGAIN_S)
        rig.card = None
        if rig.watch is not None:
            rig.watch.close()
            rig.watch = None
        rig.next_look = now + LOOK_AGAIN_S
        # The direction register may have been reset with the card: it is not known any more.
        rig.direction = [None, None]
        self._outbox.presence(rig.number, False)

    # What is published.

    def _publish(self, rig: Rig, value: int, stamp_ns: Optional[int] = None, lost: int = 0) -> None:
        """The card's state with the register ``value``: at ``stamp_ns`` (the driver's stamp of a
        change) or now, and after ``lost`` changes the driver could not keep. A watched card's
        states are each their own message; a polled card's newest replaces one not yet sent."""
        changed = 0xFF if rig.value is None else value ^ rig.value
        rig.value = value
        rig.seq += 1
        state = State(value, (rig.direction[0], rig.direction[1]), rig.seq,
                      utc_now() if stamp_ns is None else utc_time(stamp_ns), lost)
        lines = {n for n in range(8) if changed >> n & 1}
        if rig.watch is not None:
            self._outbox.change(rig.number, state, lines)
        else:
            self._outbox.state(rig.number, state, lines)

    def _reply(self, number: int, command: Command, status: str, value: Optional[int],
               error: Optional[str] = None) -> Reply:
        """Answers ``command`` (``value`` None where the card was not read), logging a refusal;
        the answer, to be remembered."""
        if error is not None:
            named = "" if command.command_id is None else f" {command.command_id!r}"
            self._said.warning((number, command.kind, summary.kind_of(error)), "card %d: %s command%s refused: %s",
                               number, command.kind, named, error)
        answer = answer_of(command.command_id, status, value, error)
        self._outbox.reply(number, answer)
        return answer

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
            self._outbox.reply(rig.number, replace(rig.answered[command.command_id], duplicate=True))
            return value, False
        if command.kind == "direction":
            value, answer = self._set_direction(rig, command, value)
            forced = answer.status == "ok"
        else:
            value, answer = self._write_lines(rig, command, value)
            forced = False
        if command.command_id is not None:
            rig.answered[command.command_id] = answer
            while len(rig.answered) > REMEMBERED_IDS:
                rig.answered.popitem(last=False)
        return value, forced

    def _set_direction(self, rig: Rig, command: Command, value: int) -> "tuple[int, Reply]":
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

    def _write_lines(self, rig: Rig, command: Command, value: int) -> "tuple[int, Reply]":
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
        if not self._broker_loss_due(rig, now, down):
            return value
        assert down is not None
        return self._drive_low(rig, value, now, down)

    @staticmethod
    def _broker_loss_due(rig: Rig, now: float, down: Optional[float]) -> bool:
        """Whether the card's outputs are to be driven low now, the broker having been gone
        (since ``down``) longer than the card's grace; once per loss."""
        if down is None:
            rig.off_done = False
            return False
        return rig.config.on_broker_loss == "off" and not rig.off_done and now - down >= rig.config.grace_s

    def _drive_low(self, rig: Rig, value: int, now: float, down: float) -> int:
        """The card's outputs driven low, from ``value`` as read; the register read back."""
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
