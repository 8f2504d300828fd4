"""Commands as they arrive from the broker: the topic and payload turned into one request, or a
refusal that says why. Nothing here touches a card; the polling thread carries requests out.

Topics, under ``<prefix>/<node>/<card>/``:
  ``line/<k>/set``   ``ON``, ``OFF``, ``1``, ``0``, ``TOGGLE``, or ``{"state": "ON", "id": ...}``
  ``set``            ``{"value": "A5", "mask": "0F", "id": ...}``: one write of the line register
  ``direction/set``  ``{"0-3": "out", "4-7": "in", "id": ...}``
  ``get``            empty, or ``{"id": ...}``: the state published now
Any JSON payload may carry ``"ttl_ms"`` (with ``"time"``, when it was sent, in UTC, or else from
its arrival): a command still waiting after that is refused, not carried out late.

A card or line number in a topic is ASCII decimal without a leading zero, as the bridge
publishes it: one number has one topic. Every reply has the same keys (see :func:`reply`).
"""

from __future__ import annotations

import json
import re
from dataclasses import dataclass
from datetime import datetime, timezone
from typing import Any, Dict, Optional, Tuple

from .._cards import MOST_CARDS
from .payloads import CommandId as CommandId, Reply

#: The levels a line command may ask for, as the payload spells them (any case).
LEVELS = {"ON": "ON", "OFF": "OFF", "1": "ON", "0": "OFF", "TOGGLE": "TOGGLE", "TRUE": "ON", "FALSE": "OFF"}

#: The levels the bridge's topics have under ``<prefix>/<node>`` besides the card numbers.
#: No level of a prefix or node may be one of them, nor a number: another node's topics could
#: then be this node's (under the prefix ``velodrv/rig1/0``, node ``line`` would carry out the
#: line commands meant for card 0 of node ``rig1``).
TOPIC_WORDS = ("status", "index", "sync", "info", "state", "line", "response", "set", "get", "direction")

_HEX = re.compile(r"[0-9A-Fa-f]{1,2}")
_NUMBER = re.compile(r"0|[1-9][0-9]*")
_TIME = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]{1,6})?)?Z")
#: What is taken off a plain payload's ends: a shell's or a tool's line end, not Unicode spaces.
_BLANKS = " \t\r\n"
_LONGEST_ID = 128
_LONGEST_TTL_MS = 86_400_000


class CommandError(Exception):
    """A command refused before anything is written: the reply's ``error``."""

    def __init__(self, message: str, command_id: CommandId = None) -> None:
        self.command_id = command_id
        super().__init__(message)


@dataclass(frozen=True)
class Command:
    """One request for one card.

    ``kind`` is ``"line"`` (``line`` and ``level``: ``ON``, ``OFF`` or ``TOGGLE``), ``"set"``
    (``value`` under ``mask``; ``mask`` is None for every output line), ``"direction"``
    (``groups``: lines 0-3 and 4-7, ``"in"``, ``"out"`` or None to leave) or ``"get"``.
    """

    kind: str
    card: int
    command_id: CommandId = None
    line: int = -1
    level: str = ""
    value: int = 0
    mask: Optional[int] = None
    groups: Tuple[Optional[str], Optional[str]] = (None, None)
    deadline: Optional[float] = None
    """Wall-clock time (seconds since the epoch) after which the command is refused."""


@dataclass(frozen=True)
class Target:
    """What a command topic names: the card, and the command's kind and line."""

    card: int
    kind: str
    line: int = -1


def card_number(level: str) -> Optional[int]:
    """The card a topic level (or a ``[cards.N]`` key) names: ASCII decimal without a leading
    zero, 0-255; None for anything else."""
    if len(level) > len(str(MOST_CARDS - 1)) or not _NUMBER.fullmatch(level):
        return None
    number = int(level)
    return number if number < MOST_CARDS else None


def card_of(topic: str, base: str) -> Optional[int]:
    """The card a topic under ``base`` is for, whatever follows it: where a refusal of a
    command on ``topic`` is answered (``<base>/<card>/response``). None when the topic is not
    under ``base`` or its first level there is no card number."""
    if not topic.startswith(base + "/"):
        return None
    return card_number(topic[len(base) + 1:].split("/", 1)[0])


def parse_topic(topic: str, base: str) -> Optional[Target]:
    """The command a topic under ``base`` (``<prefix>/<node>``) names; None for a topic that
    is no command of ours, which is every topic whose card level is no card number (see
    :func:`card_number`). A line level that is not 0-7 is a ``CommandError`` for that card."""
    card = card_of(topic, base)
    if card is None:
        return None
    rest = topic[len(base) + 1:].split("/")[1:]
    if rest == ["set"]:
        return Target(card, "set")
    if rest == ["get"]:
        return Target(card, "get")
    if rest == ["direction", "set"]:
        return Target(card, "direction")
    if len(rest) == 3 and rest[0] == "line" and rest[2] == "set":
        return Target(card, "line", _line(rest[1]))
    return None


def _line(level: str) -> int:
    """The line a topic level names, 0-7; ``CommandError`` for anything else."""
    if not _NUMBER.fullmatch(level):
        raise CommandError(f"line {_shown(level)} is not a line number (0-7, no leading zero)")
    if len(level) > 1 or int(level) > 7:
        raise CommandError(f"line {level[:16]} is outside 0-7")
    return int(level)


def reply(command_id: CommandId, status: str, value: Optional[int] = None, error: Optional[str] = None,
          duplicate: bool = False) -> Reply:
    """A command's reply, as published on ``<card>/response``: always ``id``, ``status``
    (``ok``, ``error`` or ``mismatch``), ``value`` (the line register read, two hexadecimal
    digits; None where the card was not read) and ``error`` (None when there is none); and
    ``duplicate: true`` on the answer given again to a command delivered twice."""
    return Reply(command_id, status, value, error, duplicate)


def parse(target: Target, payload: bytes, limit: int, now: float,
          expiry_s: Optional[int] = None) -> Command:
    """The command ``payload`` asks of ``target``, checked whole, received at ``now`` (seconds
    since the epoch) with the broker's remaining message expiry when it gave one."""
    if len(payload) > limit:
        raise CommandError(f"payload of {len(payload)} bytes is over the limit of {limit}")
    try:
        text = payload.decode("utf-8").strip(_BLANKS)
    except UnicodeDecodeError:
        raise CommandError("payload is not UTF-8 text") from None
    fields: Dict[str, Any] = {}
    if text.startswith("{"):
        fields = _json_object(text)
    elif target.kind == "line":
        fields = {"state": text}
    elif target.kind == "get" and not text:
        pass
    else:
        raise CommandError(f"payload must be a JSON object, not {_shown(text)}")
    command_id = _command_id(fields)
    try:
        deadline = _deadline(fields, now, expiry_s)
        return _command(target, fields, command_id, deadline)
    except CommandError as error:
        raise CommandError(str(error), command_id) from None


def _command(target: Target, fields: Dict[str, Any], command_id: CommandId,
             deadline: Optional[float]) -> Command:
    common = {"card": target.card, "command_id": command_id, "deadline": deadline}
    if target.kind == "line":
        _only(fields, ("state",))
        state = fields.get("state")
        return Command("line", line=target.line, level=_level(state), **common)  # type: ignore[arg-type]
    if target.kind == "set":
        _only(fields, ("value", "mask"))
        if "value" not in fields:
            raise CommandError("value is missing (two hexadecimal digits, as \"A5\")")
        value = _byte(fields["value"], "value")
        mask = _byte(fields["mask"], "mask") if "mask" in fields else None
        return Command("set", value=value, mask=mask, **common)  # type: ignore[arg-type]
    if target.kind == "direction":
        _only(fields, ("0-3", "4-7"))
        groups = tuple(_direction(fields.get(name), name) for name in ("0-3", "4-7"))
        if groups == (None, None):
            raise CommandError("no group given: \"0-3\" or \"4-7\", each \"in\" or \"out\"")
        return Command("direction", groups=(groups[0], groups[1]), **common)  # type: ignore[arg-type]
    _only(fields, ())
    return Command("get", **common)  # type: ignore[arg-type]


def _level(state: Any) -> str:
    """``ON``, ``OFF`` or ``TOGGLE``, as ``state`` spells one of :data:`LEVELS` in ASCII of any
    case: a Unicode letter whose capital is ASCII (that of U+FB00 is "FF") spells none."""
    if isinstance(state, (str, int)) and not isinstance(state, bool):
        word = str(state)
        if word.isascii() and word.upper() in LEVELS:
            return LEVELS[word.upper()]
    raise CommandError(f"state must be ON, OFF, 1, 0 or TOGGLE, not {_shown(state)}")


def _json_object(text: str) -> Dict[str, Any]:
    try:
        value = json.loads(text, parse_constant=_no_constant)
    except (ValueError, RecursionError) as error:
        raise CommandError(f"payload is not valid JSON: {str(error)[:80]}") from None
    if not isinstance(value, dict):
        raise CommandError("payload must be a JSON object")
    return value


def _no_constant(name: str) -> None:
    raise ValueError(f"{name} is not a JSON number")


def _command_id(fields: Dict[str, Any]) -> CommandId:
    value = fields.get("id")
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        raise CommandError("id must be a string or an integer")
    if isinstance(value, str) and len(value) > _LONGEST_ID:
        raise CommandError(f"id is longer than {_LONGEST_ID} characters")
    if isinstance(value, int) and abs(value) >= 2**53:
        raise CommandError("id is out of range")
    return value


def _deadline(fields: Dict[str, Any], now: float, expiry_s: Optional[int]) -> Optional[float]:
    deadline = None if expiry_s is None else now + expiry_s
    if "ttl_ms" in fields:
        ttl = fields["ttl_ms"]
        if isinstance(ttl, bool) or not isinstance(ttl, int) or not 0 < ttl <= _LONGEST_TTL_MS:
            raise CommandError(f"ttl_ms must be a number of milliseconds, 1-{_LONGEST_TTL_MS}")
        sent = _time(fields["time"]) if "time" in fields else now
        own = sent + ttl / 1000.0
        deadline = own if deadline is None else min(deadline, own)
    elif "time" in fields:
        raise CommandError("time is given without ttl_ms")
    if deadline is not None and deadline < now:
        raise CommandError("the command expired before it arrived")
    return deadline


def _time(value: Any) -> float:
    # The form shown and no other: fromisoformat alone would take an offset before the Z
    # (which replace() then overwrites with UTC), a week date, or a space for the T.
    if not isinstance(value, str) or not _TIME.fullmatch(value):
        raise CommandError("time must be UTC in ISO 8601, as \"2026-01-31T12:00:00.000Z\"")
    try:
        moment = datetime.fromisoformat(value[:-1]).replace(tzinfo=timezone.utc)
    except ValueError:
        raise CommandError("time must be UTC in ISO 8601, as \"2026-01-31T12:00:00.000Z\"") from None
    return moment.timestamp()


def _only(fields: Dict[str, Any], known: Tuple[str, ...]) -> None:
    for key in fields:
        if key not in known and key not in ("id", "ttl_ms", "time"):
            raise CommandError(f"unknown field {_shown(key)}")


def _byte(value: Any, name: str) -> int:
    if isinstance(value, str) and _HEX.fullmatch(value):
        return int(value, 16)
    raise CommandError(f"{name} must be one or two hexadecimal digits, as \"A5\", not {_shown(value)}")


def _direction(value: Any, name: str) -> Optional[str]:
    if value is None:
        return None
    if value in ("in", "out"):
        return str(value)
    raise CommandError(f"lines {name} must be \"in\" or \"out\", not {_shown(value)}")


def _shown(value: Any) -> str:
    """A value in a reply or a log line: quoted, cut short, control characters escaped."""
    text = json.dumps(value)
    return text if len(text) <= 40 else text[:37] + "..."
