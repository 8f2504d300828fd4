"""What the polling thread has for the broker, kept until the network side can send it.

The polling thread never waits on the network: it leaves each card's latest state here and
goes on. A card's states that the network side has not sent yet are replaced by the newest (the
state's ``seq`` shows a consumer the ones it missed), so what waits is one state per card,
and a bounded number of replies, however long the broker is away. A reply that does not fit is
counted, and the count said, never dropped unseen.

A state that is one change the driver's watch saw (``change``) is its own message instead: it
waits in line behind the card's earlier ones and is never replaced, so that a pulse shorter
than the network's round is sent as its two edges. Such states are bounded too, per card; past
the bound the oldest goes (its lines' news kept, ``seq`` showing the gap), and a new connection
sends every card's latest state alone, as with the others.
"""

from __future__ import annotations

import enum
import threading
from collections import deque
from dataclasses import dataclass, field
from typing import Deque, Dict, List, Optional, Set, Tuple

from .payloads import Info, Reply, State

#: The replies kept while they cannot be sent; older ones are dropped first, and counted.
MOST_REPLIES = 4096
#: A card's changes kept in line, each its own state, while they cannot be sent: twice what the
#: driver keeps for a watch, so that a burst the driver kept whole is sent whole.
MOST_CHANGES = 2048


class Request(enum.Enum):
    """What the network side is asked for, besides the cards' news (see :meth:`Outbox.want`)."""

    WAKE = "wake"
    """A connection the broker accepted: its set-up is to be made."""
    DISCOVERY = "discovery"
    """Home Assistant started: the discovery is to be published again."""
    STOP = "stop"
    """The service ends: the sending thread is to stop."""


@dataclass
class Pending:
    """A state in line, and the lines whose topics are still to be sent with it."""

    state: State
    lines: Set[int]
    sent: bool = False
    """Whether the state itself is out (its lines' topics are then what is left)."""


@dataclass
class CardNews:
    """One card's news since the network side last took it."""

    state: Optional[State] = None
    """The latest state that a newer one replaces; sent after those in line."""
    lines: Set[int] = field(default_factory=set)
    present: Optional[bool] = None
    queued: Deque[Pending] = field(default_factory=deque)
    """The changes to be sent before ``state``, oldest first, each its own message."""


class Outbox:
    def __init__(self) -> None:
        self._lock = threading.Condition()
        self._states: Dict[int, State] = {}
        self._present: Dict[int, bool] = {}
        self._info: Dict[int, Info] = {}
        self._news: Dict[int, CardNews] = {}
        self._replies: Deque[Tuple[int, Reply]] = deque()
        self._dropped = 0
        self._wanted: Set[Request] = set()

    # The polling thread's side.

    def card(self, number: int, info: Info) -> None:
        """A card the bridge publishes, as listed."""
        with self._lock:
            self._info[number] = info
            self._lock.notify_all()

    def state(self, number: int, state: State, lines: Set[int]) -> None:
        """A card's new state, and the lines whose level it changed."""
        with self._lock:
            self._states[number] = state
            news = self._news.setdefault(number, CardNews())
            news.state = state
            news.lines |= lines
            self._lock.notify_all()

    def change(self, number: int, state: State, lines: Set[int]) -> None:
        """A card's new state that is one change of its lines: sent as its own message, after
        the card's states before it, never replaced by a newer one (but past MOST_CHANGES)."""
        with self._lock:
            self._states[number] = state
            news = self._news.setdefault(number, CardNews())
            _line_up(news)
            news.queued.append(Pending(state, set(lines)))
            _bound_changes(news)
            self._lock.notify_all()

    def presence(self, number: int, present: bool) -> None:
        with self._lock:
            if self._present.get(number) == present:
                return
            self._present[number] = present
            self._news.setdefault(number, CardNews()).present = present
            self._lock.notify_all()

    def reply(self, number: int, reply: Reply) -> None:
        with self._lock:
            self._replies.append((number, reply))
            self._bound_replies()
            self._lock.notify_all()

    def want(self, what: Request) -> None:
        """Asks the network side for something of its own; asked again before it is taken, it is
        still one request."""
        with self._lock:
            self._wanted.add(what)
            self._lock.notify_all()

    # The network side's.

    def wait(self, timeout: float) -> None:
        """Until there is news, a wish, or ``timeout`` seconds have passed."""
        with self._lock:
            if not (self._news or self._replies or self._wanted):
                self._lock.wait(timeout)

    def take_news(self) -> Dict[int, CardNews]:
        with self._lock:
            news, self._news = self._news, {}
            return news

    def give_back(self, news: Dict[int, CardNews]) -> None:
        """News the network side could not send: kept, under anything newer."""
        with self._lock:
            for number, old in news.items():
                new = self._news.setdefault(number, CardNews())
                if new.queued:
                    # Changes came since: the old state goes before them, not after.
                    _line_up(old)
                new.queued.extendleft(reversed(old.queued))
                _bound_changes(new)
                if new.state is None:
                    new.state = old.state
                new.lines |= old.lines
                if new.present is None:
                    new.present = old.present

    def take_replies(self) -> List[Tuple[int, Reply]]:
        with self._lock:
            replies = list(self._replies)
            self._replies.clear()
            return replies

    def give_back_replies(self, replies: List[Tuple[int, Reply]]) -> None:
        """Replies the network side could not send yet: first in line again, before newer ones."""
        with self._lock:
            self._replies.extendleft(reversed(replies))
            self._bound_replies()

    def take_dropped(self) -> int:
        """How many replies were dropped since the last call, the oldest first, for want of room."""
        with self._lock:
            dropped, self._dropped = self._dropped, 0
            return dropped

    def replies_waiting(self) -> int:
        """How many replies wait for the network side: the connection thread's measure of
        whether it keeps up with the commands it takes."""
        with self._lock:
            return len(self._replies)

    def take_wish(self, what: Request) -> bool:
        """Whether ``what`` was asked for since it was last taken; taken by this."""
        with self._lock:
            if what in self._wanted:
                self._wanted.discard(what)
                return True
            return False

    # Under the lock.

    def _bound_replies(self) -> None:
        while len(self._replies) > MOST_REPLIES:
            self._replies.popleft()
            self._dropped += 1

    # Either side's.

    def infos(self) -> Dict[int, Info]:
        with self._lock:
            return dict(self._info)

    def snapshot(self) -> Tuple[Dict[int, Info], Dict[int, State], Dict[int, bool]]:
        """Every card's info, latest state and presence, for a new connection; the news so far
        is in it."""
        with self._lock:
            self._news.clear()
            return dict(self._info), dict(self._states), dict(self._present)


def _line_up(news: CardNews) -> None:
    """The replaceable state, if any, put in line: a change after it must not go first."""
    if news.state is not None:
        news.queued.append(Pending(news.state, news.lines))
        news.state, news.lines = None, set()


def _bound_changes(news: CardNews) -> None:
    # The oldest goes; its lines' topics are sent with the next one, at that one's levels.
    while len(news.queued) > MOST_CHANGES:
        dropped = news.queued.popleft()
        news.queued[0].lines |= dropped.lines
