"""A card's lines as a Value Change Dump, for a waveform viewer (GTKWave, PulseView).

>>> import velodrv, velodrv.vcd
>>> with velodrv.open_card(0) as card, open("card0.vcd", "w") as file:
...     velodrv.vcd.write(card, file, count=100)
100

The dump is the one ``linectl watch --vcd`` writes: the scope ``card<N>`` with the variables
``line0`` ... ``line7`` (bit n of the line register) and ``direction0``, ``direction1`` (bits 0
and 1 of the direction register: lines 0-3, lines 4-7 are outputs; ``x`` where it is not known:
a watch that polls reads the line register alone), one bit each; timescale 1 ns, times in ns
since the watch began, whose date and time in UTC are in ``$date`` and, in ns since 1970 (so
that the dumps of several programs line up), in the ``$comment`` that follows, with where the
times come from. ``$dumpvars`` holds the state at the beginning; each change is then written at
its time with the variables it changed (changes stamped alike share their time), changes the
driver lost as a ``$comment`` at that time, and the end of the recording as a last time. Each is
written and flushed as it comes. Every variable is one bit because Debian's sigrok (libsigrok
0.5.2, which PulseView reads with) stops at the first vector value of two digits; it stops at a
comment after the definitions too, so there a dump with changes lost reads up to the mark.
"""

from __future__ import annotations

import time
from typing import List, Optional, TextIO

from ._cards import DEFAULT_PERIOD, Card, Change, Watch, _ClosedByWith, lost_changes

#: The variables in their order, and their identifiers: printable characters from "!" on.
VARIABLES = [f"line{n}" for n in range(8)] + ["direction0", "direction1"]
IDS = "".join(chr(ord("!") + n) for n in range(len(VARIABLES)))
#: Where the times of a watch's changes come from, as the dump's comment says it.
DRIVER_TIMING = "the driver's stamps of the changes"


def polled_timing(period: float) -> str:
    """Where the times of a watch that polls come from."""
    return f"when a read saw them, every {period * 1000:g} ms"


def utc_date(ns: int) -> str:
    """``YYYY-MM-DD HH:MM:SS.nnnnnnnnn UTC``: a time in ns since 1970, in UTC."""
    seconds, fraction = divmod(ns, 10**9)
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds)) + f".{fraction:09d} UTC"


def _bits(lines: int, direction: Optional[int]) -> List[str]:
    """Each variable's value: its bit, ``x`` for a direction not known."""
    return ([str(lines >> n & 1) for n in range(8)]
            + ["x" if direction is None else str(direction >> n & 1) for n in range(2)])


class Recorder(_ClosedByWith):
    """Writes one card's changes to ``file`` (a text file) as a Value Change Dump.

    Made with the state the recording starts from (the line and direction registers; a direction
    of ``None`` is not known) and where its times come from (``timing``, said in the dump): the
    header and ``$dumpvars`` are written and flushed at once. :meth:`add` writes one change,
    :meth:`close` (or the end of a ``with`` block) the end; the file stays open. For a live
    card, :meth:`for_watch` takes all that from a watch; :func:`write` records a watch whole.
    """

    def __init__(self, file: TextIO, card: int, began_ns: int, lines: int, direction: Optional[int],
                 timing: str) -> None:
        self._file = file
        self._began = began_ns
        self._last = _bits(lines, direction)
        self._at = 0
        self._closed = False
        self.changes = 0
        """How many changes have been written."""
        self._write(self._header(card, timing) + ["#0", "$dumpvars"]
                    + [bit + IDS[n] for n, bit in enumerate(self._last)] + ["$end"])

    @classmethod
    def for_watch(cls, file: TextIO, watch: Watch) -> "Recorder":
        """A recording of ``watch``'s changes, from the state the watch began in."""
        timing = DRIVER_TIMING if watch.from_driver else polled_timing(watch.period)
        return cls(file, watch.card.number, watch.began_ns, watch.initial, watch.initial_direction, timing)

    def _header(self, card: int, timing: str) -> List[str]:
        from . import __version__

        return ([f"$date\n\t{utc_date(self._began)}\n$end", f"$version\n\tvelodrv {__version__}\n$end",
                 f"$comment\n\tcard {card} from {self._began} ns since 1970 UTC; times: {timing}\n$end",
                 "$timescale 1ns $end", f"$scope module card{card} $end"]
                + [f"$var wire 1 {IDS[n]} {name} $end" for n, name in enumerate(VARIABLES)]
                + ["$upscope $end", "$enddefinitions $end"])

    def _write(self, lines: List[str]) -> None:
        self._file.write("".join(line + "\n" for line in lines))
        self._file.flush()

    def _time(self, stamp_ns: int) -> List[str]:
        """The time line for a stamp (ns since 1970): none where it is no later than the last
        time written (changes stamped alike share it; a clock set back keeps it), and a stamp
        before the beginning is at 0, since the times of a dump only rise."""
        at = max(stamp_ns - self._began, 0)
        if at <= self._at:
            return []
        self._at = at
        return [f"#{at}"]

    def add(self, change: Change) -> None:
        """Writes one change at its time: the mark of changes lost before it, and each variable
        that differs from the dump's last state; nothing for a change that changes none and
        loses none. Then flushes."""
        if self._closed:
            raise ValueError("the recording is closed")
        # A change polled does not tell the direction: it stays as written.
        now = _bits(change.value, 0)[:8] + (self._last[8:] if change.direction is None else
                                            _bits(0, change.direction)[8:])
        if now == self._last and not change.lost:
            return
        block = self._time(change.timestamp_ns)
        if change.lost:
            block.append(f"$comment {lost_changes(change.lost)} $end")
        block += [bit + IDS[n] for n, bit in enumerate(now) if bit != self._last[n]]
        self._last = now
        self._write(block)
        self.changes += 1

    def close(self, at_ns: Optional[int] = None) -> None:
        """Writes the end of the recording, at ``at_ns`` (ns since 1970; now when not given),
        where it is later than the last change, so that a viewer shows the last state as lasting
        until then. Nothing more is written; the file stays open."""
        if self._closed:
            return
        self._closed = True
        self._write(self._time(time.time_ns() if at_ns is None else at_ns))

    @property
    def closed(self) -> bool:
        """Whether the end of the recording has been written."""
        return self._closed


def write(card: Card, file: TextIO, count: Optional[int] = None, *, period: float = DEFAULT_PERIOD,
          timeout: Optional[float] = None) -> int:
    """Records ``card``'s changes into ``file`` as a Value Change Dump (see :class:`Recorder`)
    until ``count`` changes when given: how many were written. The watch is ``card.watch(period,
    count, timeout)``: a ``TimeoutError``, ``NoSuchCard`` or ``KeyboardInterrupt`` out of it ends
    the recording too, with its end mark written, and is raised. For a recording that something
    else ends (another thread, a ``with`` block), give each change of a watch to
    ``Recorder.for_watch``. On Windows, a file opened with ``newline="\\n"`` holds the bytes
    linectl writes (lines end in LF alone)."""
    with card.watch(period=period, count=count, timeout=timeout) as watch, Recorder.for_watch(file, watch) as recorder:
        for change in watch:
            recorder.add(change)
    return recorder.changes
