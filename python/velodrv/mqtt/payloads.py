"""What the bridge publishes for a card: its state, its info and the replies to its commands.

Each is a value of its own, made once and not changed after; its ``payload()`` is the message
as published, byte for byte. Home Assistant, Node-RED flows and other consumers read these
messages by their keys, in this order, with these spellings: a payload's form is kept as it is.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any, Dict, Optional, Tuple, Union

from .._cards import CardInfo

#: A command's id as the command gave it: a string, an integer, or none.
CommandId = Union[str, int, None]


@dataclass(frozen=True)
class State:
    """A card's line register as read, on ``<card>/state`` (retained), and each line's level
    on ``<card>/line/<k>``."""

    value: int
    """The line register: bit n is line n's level."""
    direction: Tuple[Optional[str], Optional[str]]
    """Lines 0-3 and 4-7: ``"in"``, ``"out"``, or None where the bridge has not written it."""
    seq: int
    """The card's count of states, from 0: a gap shows a consumer the states it missed."""
    time: str
    """When the register had this value, UTC in ISO 8601 to the millisecond."""
    lost: int = 0
    """The changes just before this one that the driver could not keep; 0 but after a gap."""

    def level(self, line: int) -> bool:
        return bool(self.value >> line & 1)

    def payload(self) -> bytes:
        """``{"value", "lines", "direction", "seq", "time"}``, and ``"lost"`` only after a gap,
        so that the states consumers know keep their keys."""
        fields: Dict[str, Any] = {"value": f"{self.value:02X}", "lines": [self.value >> n & 1 for n in range(8)],
                                  "direction": list(self.direction), "seq": self.seq, "time": self.time}
        if self.lost:
            fields["lost"] = self.lost
        return _json(fields)

    def line_payload(self, line: int) -> bytes:
        """The line's own topic: ``ON`` or ``OFF``."""
        return b"ON" if self.level(line) else b"OFF"


@dataclass(frozen=True)
class Info:
    """A card as the driver library lists it, on ``<card>/info`` (retained)."""

    entry: str
    """``NAME[XXXX] @N``, as Pindeck and linectl list the card."""
    card: int
    device_id: int
    name: str

    @staticmethod
    def of(info: CardInfo) -> "Info":
        return Info(info.entry, info.number, info.device_id, info.name)

    @property
    def device_id_text(self) -> str:
        """The device id as published: four hexadecimal digits."""
        return f"{self.device_id:04X}"

    def payload(self) -> bytes:
        """``{"entry", "card", "device_id", "name"}``."""
        return _json({"entry": self.entry, "card": self.card, "device_id": self.device_id_text, "name": self.name})


@dataclass(frozen=True)
class Reply:
    """A command's answer, on ``<card>/response`` (never retained)."""

    command_id: CommandId
    status: str
    """``ok``, ``error`` or ``mismatch`` (written, and read back otherwise)."""
    value: Optional[int] = None
    """The line register read; None where the card was not read."""
    error: Optional[str] = None
    duplicate: bool = False
    """Whether this is the answer given again to a command delivered twice."""

    def payload(self) -> bytes:
        """Always ``{"id", "status", "value", "error"}`` (``value`` two hexadecimal digits or
        null, ``error`` null when there is none), and ``"duplicate": true`` on an answer given
        again."""
        fields: Dict[str, Any] = {"id": self.command_id, "status": self.status,
                                  "value": None if self.value is None else f"{self.value:02X}", "error": self.error}
        if self.duplicate:
            fields["duplicate"] = True
        return _json(fields)


def _json(value: Any) -> bytes:
    return json.dumps(value, separators=(",", ":")).encode()
