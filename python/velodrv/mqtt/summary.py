"""Log lines that may come in floods, said in full once and then counted.

One bad command a millisecond would otherwise write a line a millisecond: gigabytes a day, and
the service's important lines pushed past the journal's rate limit. The first line of each kind
is logged whole; the others in the next ``WINDOW_S`` seconds are counted and said in one line
when the window ends.
"""

from __future__ import annotations

import logging
import re
import threading
import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, Hashable, Optional

#: How long a kind's repeats are counted before they are said.
WINDOW_S = 10.0
#: Kinds counted at once, at most; a flood of ever new kinds is counted as one more.
MOST_KINDS = 1024

_VALUES = re.compile(r'"(?:[^"\\]|\\.)*"|\'(?:[^\'\\]|\\.)*\'|\b[0-9A-Fa-f]*[0-9][0-9A-Fa-f]*\b')


def kind_of(text: str) -> str:
    """What makes two refusals alike: their text with the values in it (quoted, numbers) left out."""
    return _VALUES.sub("_", text)


@dataclass
class _Window:
    ends: float
    first: str
    count: int = 0


class Summary:
    """Warnings through ``logger``, each kind said whole at most once per window."""

    def __init__(self, logger: logging.Logger, what: str = "refusals", now: Callable[[], float] = time.monotonic,
                 window_s: float = WINDOW_S) -> None:
        self._log = logger
        self._what = what
        self._now = now
        self._window_s = window_s
        self._lock = threading.Lock()
        self._windows: Dict[Hashable, _Window] = {}
        self._next_end: Optional[float] = None

    # Any thread's.

    def warning(self, kind: Hashable, message: str, *args: Any) -> None:
        """Logs ``message`` unless one of its kind was logged in this window; then counts it."""
        now = self._now()
        with self._lock:
            self._say_ended(now)
            window = self._windows.get(kind)
            if window is None and len(self._windows) >= MOST_KINDS:
                kind = "(other kinds)"
                window = self._windows.get(kind)
            if window is not None:
                window.count += 1
                return
            text = message % args if args else message
            self._windows[kind] = _Window(now + self._window_s, text if len(text) <= 100 else text[:97] + "...")
            if self._next_end is None:
                self._next_end = now + self._window_s
        self._log.warning("%s", text)

    def flush(self) -> None:
        """Says the counts of the windows that have ended; cheap when none has."""
        now = self._now()
        if self._next_end is None or now < self._next_end:
            return
        with self._lock:
            self._say_ended(now)

    # Under the lock.

    def _say_ended(self, now: float) -> None:
        if self._next_end is None or now < self._next_end:
            return
        for kind in [k for k, w in self._windows.items() if w.ends <= now]:
            window = self._windows.pop(kind)
            if window.count:
                self._log.warning("... and %s more %s like \"%s\" in the last %g s", f"{window.count:,}",
                                  self._what, window.first, self._window_s)
        self._next_end = min((w.ends for w in self._windows.values()), default=None)
