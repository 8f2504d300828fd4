"""The cards the driver library lists, and one card's lines."""

from __future__ import annotations

import asyncio
import collections
import ctypes
import enum
import math
import sys
import threading
import time
from concurrent.futures import Executor, ThreadPoolExecutor
from dataclasses import dataclass
from types import TracebackType
from typing import (AsyncIterator, Deque, Dict, Iterable, Iterator, List, Literal, Mapping, Optional, Tuple, Type,
                    TypeVar, Union)

from ._library import Driver, LineChange, WatchEntry, driver
from .errors import CardQueryFailed, NoSuchCard

#: The line register: bit n is line n.
LINE_REGISTER = 16
#: The direction register: bit 0 makes lines 0-3 outputs, bit 1 lines 4-7.
DIRECTION_REGISTER = 17
#: The size of the name buffer QueryCardInfo is given, and the length passed in with it.
NAME_BUFFER_SIZE = 256
#: How often a watch reads the line register unless told otherwise, as Pindeck polls.
DEFAULT_PERIOD = 0.015
#: How long one wait in the driver's watch lasts at most: closing a watch, or cancelling the task
#: that awaits one, ends the wait within this. Each slice is a few calls into the driver, so a
#: watch at rest (a bridge's, on every card) costs a few calls a second.
WAIT_SLICE = 0.25
#: How many changes one call of the driver's watch takes at most.
CHANGES_PER_CALL = 64
#: The card numbers a listing asks about, at most, as in Pindeck and linectl: a driver that
#: counts two thousand million cards (a corrupt count) would keep the listing going for hours.
MOST_CARDS = 256

_INT32_MAX = 2**31 - 1


def _cp1252_table() -> List[str]:
    # Bytes Windows-1252 leaves undefined stay the C1 control of the same number, as Windows
    # itself decodes them; the programs and linectl show names the same way.
    table = []
    for byte in range(256):
        try:
            table.append(bytes([byte]).decode("cp1252"))
        except UnicodeDecodeError:
            table.append(chr(byte))
    return table


_CP1252 = _cp1252_table()


def decode_name(raw: bytes) -> str:
    """A card name's bytes, in the system's 8-bit code page, as text.

    Windows uses its active ANSI code page; elsewhere Windows-1252 stands in for it, as in the
    programs.
    """
    if sys.platform == "win32":
        return raw.decode("mbcs", errors="replace")
    return "".join(_CP1252[b] for b in raw)


def card_name(buffer: bytes, reported_length: int) -> str:
    """The name QueryCardInfo filled in: cut at the length it reported (which counts the
    terminating zero, and is not trusted beyond the buffer) and at an earlier zero."""
    usable = min(max(reported_length - 1, 0), len(buffer))
    name = buffer[:usable]
    zero = name.find(b"\0")
    if zero >= 0:
        name = name[:zero]
    return decode_name(name)


def card_entry(name: str, device_id: int, number: int) -> str:
    """The list entry: the name, "[", the identifier in four or more upper-case hexadecimal
    digits, "] @", the card number; as Pindeck and linectl show it."""
    return f"{name}[{device_id:04X}] @{number}"


@dataclass(frozen=True)
class CardInfo:
    """A card as the driver library describes it."""

    number: int
    """The card number: its place in the library's count, from 0."""
    device_id: int
    """The device identifier the library reports."""
    name: str
    """The card's name."""

    @property
    def entry(self) -> str:
        """``NAME[XXXX] @N``, as Pindeck and linectl list the card."""
        return card_entry(self.name, self.device_id, self.number)

    def __str__(self) -> str:
        return self.entry


def _query(lib: Driver, number: int) -> Optional[CardInfo]:
    buffer = ctypes.create_string_buffer(NAME_BUFFER_SIZE)
    length = ctypes.c_uint32(NAME_BUFFER_SIZE)
    device_id = ctypes.c_uint32(0)
    if lib.QueryCardInfo(number, ctypes.byref(device_id), None, ctypes.byref(length), buffer) == 0:
        return None
    return CardInfo(number, device_id.value, card_name(buffer.raw, length.value))


def list_cards() -> List[CardInfo]:
    """The cards the driver library lists: those it counts whose query succeeds, in its order.

    A card whose query fails is left out, and the numbers of the others stay as the library
    counts them, as in Pindeck and linectl.
    """
    lib = driver()
    cards = []
    for number in range(min(max(lib.GetNumCards(), 0), MOST_CARDS)):
        info = _query(lib, number)
        if info is not None:
            cards.append(info)
    return cards


def _check_int(value: object, what: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} out of range: {value} ({low}-{high})")
    return value


def _check_card(number: object) -> int:
    return _check_int(number, "card number", 0, _INT32_MAX)


def _check_line(line: object) -> int:
    return _check_int(line, "line", 0, 7)


def _check_value(value: object) -> int:
    return _check_int(value, "value", 0, 0xFF)


def _check_level(line: int, level: object) -> bool:
    if isinstance(level, bool):
        return level
    if not isinstance(level, int):
        raise TypeError(f"level for line {line} must be an int or a bool, not {type(level).__name__}")
    if level not in (0, 1):
        raise ValueError(f"bad level for line {line}: {level!r} (0, 1, False or True)")
    return bool(level)


class Direction(enum.Enum):
    """Which way a group of four lines works."""

    IN = "in"
    """The lines read the levels outside."""
    OUT = "out"
    """The lines drive the levels written to the line register."""


DirectionLike = Union[Direction, Literal["in", "out"]]


def _check_direction(value: object, group: str) -> Direction:
    if isinstance(value, Direction):
        return value
    if not isinstance(value, str):
        raise TypeError(f"direction for lines {group} must be 'in', 'out' or a Direction, not {type(value).__name__}")
    if value not in ("in", "out"):
        raise ValueError(f"bad direction for lines {group}: {value!r} ('in' or 'out')")
    return Direction(value)


def _check_period(period: object, what: str = "period") -> float:
    if isinstance(period, bool) or not isinstance(period, (int, float)):
        raise TypeError(f"{what} must be a number of seconds, not {type(period).__name__}")
    if not 0.001 <= period <= 3600:
        raise ValueError(f"{what} out of range: {period} (0.001-3600 seconds)")
    return float(period)


def _check_timeout(timeout: object) -> Optional[float]:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if not timeout >= 0:
        raise ValueError(f"timeout out of range: {timeout} (0 or more seconds)")
    return float(timeout)


@dataclass(frozen=True)
class Change:
    """One change of a card's lines, as a watch saw it."""

    time: float
    """Seconds since the watch began (with the driver's watch, from its stamps)."""
    value: int
    """The line register after the change."""
    previous: int
    """The line register before it."""
    timestamp_ns: int = 0
    """When it happened, in ns since 1970 UTC: the driver's stamp of the change; for a watch that
    polls, the wall clock's time of the read that saw it."""
    lost: int = 0
    """How many changes just before this one the driver could not keep (0 but after an
    overflow): a gap in the record, said rather than hidden. A watch that polls never knows of
    any, and sees no pulse shorter than its period at all."""
    direction: Optional[int] = None
    """The direction register after the change, as the driver's watch tells it; ``None`` for a
    watch that polls, which reads the line register only."""

    @property
    def rose(self) -> Tuple[int, ...]:
        """The lines that went from 0 to 1, lowest first."""
        return tuple(n for n in range(8) if (self.value & ~self.previous) >> n & 1)

    @property
    def fell(self) -> Tuple[int, ...]:
        """The lines that went from 1 to 0, lowest first."""
        return tuple(n for n in range(8) if (self.previous & ~self.value) >> n & 1)

    @property
    def changed(self) -> Dict[int, int]:
        """Each line that changed, with its new level, lowest line first."""
        return {n: self.value >> n & 1 for n in range(8) if (self.value ^ self.previous) >> n & 1}

    def __str__(self) -> str:
        lines = " ".join(f"{n}={level}" for n, level in self.changed.items())
        gap = f" ({lost_changes(self.lost)} before it)" if self.lost else ""
        return f"{self.time:.3f} {self.value:02X} {lines}{gap}"


def lost_changes(count: int) -> str:
    """The mark of a gap: "1 change lost", "N changes lost"."""
    return f"{count} change{'' if count == 1 else 's'} lost"


_Self = TypeVar("_Self", bound="_ClosedByWith")


class _ClosedByWith:
    """Ends with ``close()`` at the end of a ``with`` block."""

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        self.close()


class _Polled:
    """The line register read on a fixed schedule, as linectl reads it: one read each period;
    when the program falls more than a period behind, it starts again from now rather than
    reading in a burst to catch up."""

    from_driver = False

    def __init__(self, card: "Card", period: float) -> None:
        self._card = card
        self._period = period
        self.began_ns = time.time_ns()
        self._start = time.monotonic()
        self._next = self._start
        self.initial = card._read_register()
        # A card maker's card is not known to answer reads of its direction register.
        self.initial_direction: Optional[int] = None
        self._last = self.initial

    def delay(self) -> float:
        """Moves the schedule on by one read: the seconds until that read is due."""
        self._next += self._period
        now = time.monotonic()
        if now > self._next + self._period:
            self._next = now
        return max(self._next - now, 0.0)

    def take(self, until: Optional[float], stop: threading.Event) -> Optional[Change]:
        """The next change; ``None`` once ``stop`` is set, or when the read after ``until`` (a
        ``time.monotonic()``) would be the next one."""
        while not stop.is_set():
            delay = self.delay()
            if until is not None and self._next > until:
                # The read after the limit is not made: it is the next call's.
                self._next -= self._period
                stop.wait(max(until - time.monotonic(), 0.0))
                return None
            if stop.wait(delay):
                return None
            change = self.poll()
            if change is not None:
                return change
        return None

    def poll(self) -> Optional[Change]:
        """One read: the change since the last one, if any."""
        value = self._card._read_register()
        stamp = time.time_ns()
        # A card that went away reads as FF: its absence ends the watch (NoSuchCard), and is
        # never reported as a change of its lines.
        self._card._require()
        if value == self._last:
            return None
        change = Change(time.monotonic() - self._start, value, self._last, timestamp_ns=stamp)
        self._last = value
        return change


class _Driven:
    """The driver's watch (WatchLines): each change as the driver saw it happen, with its stamp,
    taken in waits of at most WAIT_SLICE so that a closed watch ends within one."""

    from_driver = True

    def __init__(self, card: "Card", entry: WatchEntry) -> None:
        self._card = card
        self._entry = entry
        self._taken = (LineChange * CHANGES_PER_CALL)()
        self._pending: Deque[Change] = collections.deque()
        self.began_ns = time.time_ns()
        self._after = self._newest()
        self.initial = card._read_register()
        # The libraries that have the watch (the simulated one, the GPIO lines') answer reads of
        # the direction register.
        self.initial_direction: Optional[int] = card._read_direction()

    def _call(self, after: int, timeout_ms: int) -> int:
        """One call of WatchLines into the buffer: how many changes it copied. The card must
        still be listed, as for each read of a polling watch."""
        got = int(self._entry(self._card.number, after, timeout_ms, self._taken, CHANGES_PER_CALL))
        self._card._require()
        if got < 0:
            raise NoSuchCard(self._card.number, ": it went away while watched")
        return min(got, CHANGES_PER_CALL)

    def _newest(self) -> int:
        """The Sequence of the card's latest change (0 before its first one): the watch takes
        the changes after it. Found by reading through what the driver keeps, without waiting;
        asking for changes "from now on" at each bounded wait instead would lose, unseen, any
        change made between two waits before the first one arrives."""
        after = 0
        while True:
            got = self._call(after, 0)
            newest = int(self._taken[got - 1].Sequence) if got else after
            if got < CHANGES_PER_CALL or newest <= after:
                return newest
            after = newest

    def _change(self, taken: LineChange) -> Change:
        value = int(taken.Value)
        if value > 0xFF:
            # What a card that stopped answering reads as: never its lines.
            raise NoSuchCard(self._card.number, ": it stopped answering")
        stamp = int(taken.TimeNs)
        return Change((stamp - self.began_ns) / 1e9, value, value ^ int(taken.Changed), timestamp_ns=stamp,
                      lost=int(taken.Lost), direction=int(taken.Direction))

    def _fetch(self, timeout_ms: int) -> None:
        got = self._call(self._after, timeout_ms)
        for taken in self._taken[:got]:
            self._pending.append(self._change(taken))
            self._after = int(taken.Sequence)

    def take(self, until: Optional[float], stop: threading.Event) -> Optional[Change]:
        """The next change; ``None`` once ``stop`` is set, or when none came by ``until`` (a
        ``time.monotonic()``; the driver is asked at least once)."""
        asked = False
        while not stop.is_set():
            if self._pending:
                return self._pending.popleft()
            wait = WAIT_SLICE
            if until is not None:
                left = until - time.monotonic()
                if asked and left <= 0:
                    return None
                wait = min(wait, max(left, 0.0))
            self._fetch(math.ceil(wait * 1000))
            asked = True
        return None


class Watch(Iterator[Change], _ClosedByWith):
    """Yields each change of a card's line register.

    Where the driver library has its own watch (WatchLines: the simulated library, the GPIO
    lines'), each change comes as the driver saw it happen, however short, with the driver's
    stamp (``Change.timestamp_ns``); a change after changes the driver could not keep carries
    their number (``Change.lost``) and is yielded like any other, so that a gap is never silent.
    Elsewhere (a card maker's library) the register is read on linectl's schedule, once each
    ``period``: a change is seen up to a period late, and a pulse shorter than one not at all.

    ``close()``, from this thread or another, or the end of a ``with`` block ends it: a
    ``next()`` waiting for a change returns within ``WAIT_SLICE`` (polling: at once) by ending
    the iteration. With a ``timeout``, a wait for the next change that lasts longer raises
    ``TimeoutError`` (the watch goes on: the next call waits again). A card that is no longer
    listed ends it with ``NoSuchCard``.
    """

    def __init__(self, card: "Card", period: float, count: Optional[int], timeout: Optional[float] = None) -> None:
        self._card = card
        self._period = period
        self._left = count
        self._timeout = timeout
        self._stop = threading.Event()
        entry = card._lib.WatchLines
        self._lines: Union[_Driven, _Polled] = _Polled(card, period) if entry is None else _Driven(card, entry)

    def __iter__(self) -> "Watch":
        return self

    def __next__(self) -> Change:
        change = self.next(self._timeout)
        if change is None:
            raise StopIteration
        return change

    def next(self, timeout: Optional[float] = None) -> Optional[Change]:
        """The next change; ``None`` once the watch has ended (closed, or ``count`` reached).
        Waits at most ``timeout`` seconds when given, then raises ``TimeoutError``."""
        limit = _check_timeout(timeout)
        until = None if limit is None else time.monotonic() + limit
        if self._ended():
            return None
        change = self._lines.take(until, self._stop)
        if change is None:
            if self._stop.is_set():
                return None
            raise TimeoutError(f"no change of card {self._card.number}'s lines in {limit:g} s")
        return self._counted(change)

    def _ended(self) -> bool:
        return self._stop.is_set() or self._left == 0

    def _counted(self, change: Change) -> Change:
        if self._left is not None:
            self._left -= 1
        return change

    def _slice(self) -> Tuple[bool, Optional[Change]]:
        """One bounded wait, for a thread of its own: (whether the watch has ended, the change)."""
        try:
            change = self.next(WAIT_SLICE)
        except TimeoutError:
            return False, None
        return change is None, change

    async def _waited(self, waiter: Executor) -> Optional[Change]:
        """The next change, waited for in ``waiter``'s thread one slice at a time: the event loop
        runs meanwhile, and a cancelled task leaves a wait that ends within a slice."""
        loop = asyncio.get_running_loop()
        while True:
            ended, change = await loop.run_in_executor(waiter, self._slice)
            if ended or change is not None:
                return change

    async def _polled(self) -> Optional[Change]:
        """The next change, read on the event loop's own schedule: each read is one short call."""
        lines = self._lines
        assert isinstance(lines, _Polled)
        while not self._ended():
            await asyncio.sleep(lines.delay())
            change = lines.poll()
            if change is not None:
                return self._counted(change)
        return None

    def close(self) -> None:
        """Ends the watch; nothing more is read."""
        self._stop.set()

    @property
    def closed(self) -> bool:
        """Whether the watch has been closed."""
        return self._stop.is_set()

    @property
    def card(self) -> "Card":
        """The card watched."""
        return self._card

    @property
    def period(self) -> float:
        """The seconds from one read to the next where the watch polls."""
        return self._period

    @property
    def from_driver(self) -> bool:
        """Whether the changes come from the driver's watch (stamped where they happened, none
        missed but those marked lost); False when the line register is polled."""
        return self._lines.from_driver

    @property
    def began_ns(self) -> int:
        """When the watch began, in ns since 1970 UTC: ``Change.time`` counts from it."""
        return self._lines.began_ns

    @property
    def initial(self) -> int:
        """The line register when the watch began: the state its changes start from."""
        return self._lines.initial

    @property
    def initial_direction(self) -> Optional[int]:
        """The direction register when the watch began, where the driver's watch is used (its
        libraries answer reads of it); ``None`` when polling."""
        return self._lines.initial_direction


class Card(_ClosedByWith):
    """One card's lines, through the driver library.

    The card must be one the library lists (see :func:`list_cards`); each operation checks that
    it still is before it reads or writes, as linectl does for each command, so that nothing is
    written to a card that has gone. Arguments are checked before anything is read or written:
    one of the wrong type raises ``TypeError`` (a level is an int or a bool, a direction a
    string or a :class:`Direction`), a value of the right type out of its range ``ValueError``;
    either way nothing is written. Use it as a context manager, or call :meth:`close`; the card
    keeps its lines as they are when it is closed.

    One ``Card`` may be shared between threads: each setting of lines is one step among them.
    Across processes it is one step where the driver library has the masked write (the simulated
    one has): only the lines given change. A card maker's library has none, and its interface
    cannot make a read and a write one step: there two programs that change lines of the same
    card can lose each other's changes (Pindeck beside a script writes back what it last read).
    With such a library keep one writer per card, or let the network bridge be it.
    """

    def __init__(self, number: int) -> None:
        self._number = _check_card(number)
        self._lib = driver()
        self._closed = False
        self._lock = threading.Lock()
        self._info = self._require()

    @property
    def number(self) -> int:
        """The card number, as in the list."""
        return self._number

    @property
    def info(self) -> CardInfo:
        """The card as the library described it when it was opened."""
        return self._info

    def _require(self) -> CardInfo:
        if self._closed:
            raise ValueError(f"card {self._number} is closed")
        if self._number >= min(self._lib.GetNumCards(), MOST_CARDS):
            raise NoSuchCard(self._number)
        info = _query(self._lib, self._number)
        if info is None:
            raise CardQueryFailed(self._number)
        return info

    def _read_register(self) -> int:
        value = int(self._lib.RelInPortB(self._number, LINE_REGISTER))
        if value > 0xFF:
            # What a card that stopped answering reads as: never its lines.
            raise NoSuchCard(self._number, ": it stopped answering")
        return value

    def _read_direction(self) -> int:
        value = int(self._lib.RelInPortB(self._number, DIRECTION_REGISTER))
        if value > 0xFF:
            raise NoSuchCard(self._number, ": it stopped answering")
        return value

    def _write_register(self, register: int, value: int) -> None:
        self._lib.RelOutPortB(self._number, register, value)
        # The driver's write answers nothing to go by: a card no longer listed after it may not
        # have taken the write, and that must not look done.
        self._written()

    def _written(self) -> None:
        try:
            self._require()
        except NoSuchCard:
            raise NoSuchCard(self._number, " after the write, which may not have been made") from None

    def _write_masked(self, register: int, mask: int, value: int) -> bool:
        """Sets the bits of ``mask`` to those of ``value`` in one step, and True; False, with
        nothing written, when the library has no masked write and the caller must read and
        write back."""
        masked = self._lib.RelMaskOutPortB
        if masked is None:
            return False
        made = masked(self._number, register, mask, value)
        self._written()
        if made == 0:
            # It answers whether it was made: a card still listed that did not take it is one
            # that stopped answering.
            raise NoSuchCard(self._number, ": it did not take the write")
        return True

    def read(self) -> int:
        """The line register: bit n is line n's level (an output's written level, an input's
        level outside)."""
        self._require()
        return self._read_register()

    def write(self, value: int) -> None:
        """Writes the line register; the output lines take the levels of their bits."""
        value = _check_value(value)
        with self._lock:
            self._require()
            self._write_register(LINE_REGISTER, value)

    def line(self, line: int) -> bool:
        """One line's level."""
        line = _check_line(line)
        return bool(self.read() >> line & 1)

    def lines(self, *lines: int) -> Tuple[bool, ...]:
        """The levels of the lines given, in that order, from one read; all eight when none
        is given."""
        wanted = [_check_line(n) for n in lines] if lines else list(range(8))
        value = self.read()
        return tuple(bool(value >> n & 1) for n in wanted)

    def set_line(self, line: int, level: Union[bool, int]) -> None:
        """Sets one line's bit: one masked write of the line register, or where the library has
        none one read and one write."""
        self.set_lines({line: level})

    def set_lines(self, levels: Union[Mapping[int, Union[bool, int]], Iterable[Tuple[int, Union[bool, int]]]]) -> None:
        """Sets several lines' bits at once, ``{line: level}`` or pairs (the last pair for a line
        wins): one masked write of the line register, which changes those lines only, even
        while another program changes others. Where the library has no masked write (a card
        maker's), one read and one write: the other bits are written back as read."""
        pairs = list(levels.items() if isinstance(levels, Mapping) else levels)
        if not pairs:
            # As linectl refuses "set CARD" with nothing to set: the write would copy the input
            # levels into the latch.
            raise ValueError("no line to set")
        set_bits = clear_bits = 0
        for line, level in pairs:
            bit = 1 << _check_line(line)
            if _check_level(line, level):
                set_bits, clear_bits = set_bits | bit, clear_bits & ~bit
            else:
                set_bits, clear_bits = set_bits & ~bit, clear_bits | bit
        with self._lock:
            self._require()
            if not self._write_masked(LINE_REGISTER, set_bits | clear_bits, set_bits):
                value = self._read_register()
                self._write_register(LINE_REGISTER, (value | set_bits) & ~clear_bits & 0xFF)

    def set_direction(self, lines_0_3: DirectionLike, lines_4_7: DirectionLike) -> None:
        """Makes each group of four lines inputs or outputs (``"in"``, ``"out"`` or a
        :class:`Direction`): one write of the direction register."""
        low = _check_direction(lines_0_3, "0-3")
        high = _check_direction(lines_4_7, "4-7")
        value = (1 if low is Direction.OUT else 0) | (2 if high is Direction.OUT else 0)
        with self._lock:
            self._require()
            self._write_register(DIRECTION_REGISTER, value)

    def watch(self, period: float = DEFAULT_PERIOD, count: Optional[int] = None,
              timeout: Optional[float] = None) -> Watch:
        """An iterator of the line register's changes (see :class:`Watch`), ending after
        ``count`` changes when given, or when closed: from the driver's watch where the library
        has one, each change with the driver's stamp, else read every ``period`` seconds (15 ms
        by default). It checks after each wait or read that the card is still listed: when it
        is not, the iterator raises ``NoSuchCard``. With ``timeout``, each wait for a change
        lasts at most that many seconds, then raises ``TimeoutError``. Without one, it waits
        until something changes the lines."""
        period = _check_period(period)
        if count is not None:
            _check_int(count, "count", 1, 2**62)
        timeout = _check_timeout(timeout)
        self._require()
        return Watch(self, period, count, timeout)

    async def changes(self, period: float = DEFAULT_PERIOD, count: Optional[int] = None) -> AsyncIterator[Change]:
        """The same changes for asyncio (``async for change in card.changes(): ...``), without
        blocking the event loop. With the driver's watch, each wait runs in a thread of the
        watch's own, in slices of at most ``WAIT_SLICE``: a cancelled task ends at once and its
        wait within a slice. Polling, the reads are made on the event loop's own schedule,
        without a thread: each read is one short call into the library. Bound a wait with
        ``asyncio.timeout`` or ``asyncio.wait_for`` (which ends the iteration)."""
        period = _check_period(period)
        if count is not None:
            _check_int(count, "count", 1, 2**62)
        self._require()
        watch = Watch(self, period, count)
        # A thread of the watch's own rather than the loop's default executor, whose few
        # threads the loop needs for its own work (name lookups) while watches wait.
        waiter = ThreadPoolExecutor(1, f"velodrv-watch-{self._number}") if watch.from_driver else None
        try:
            while True:
                change = await (watch._polled() if waiter is None else watch._waited(waiter))
                if change is None:
                    return
                yield change
        finally:
            watch.close()
            if waiter is not None:
                waiter.shutdown(wait=False)

    def close(self) -> None:
        """Ends the use of the card; its lines stay as they are."""
        self._closed = True

    @property
    def closed(self) -> bool:
        """Whether the card has been closed."""
        return self._closed


    def __repr__(self) -> str:
        state = "closed " if self._closed else ""
        return f"<velodrv.Card {state}{self._info.entry}>"


def open_card(number: int) -> Card:
    """The card with this number, as the list shows it (``@N``); see :class:`Card`."""
    return Card(number)
