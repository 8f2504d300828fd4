"""The command parser and the replies, without a broker: a card or line number has one spelling,
values are taken as they are written, and every reply the polling thread gives has the same
keys."""

from __future__ import annotations

import json
import time
from typing import Dict, List, Optional, Tuple, Union

import pytest

from conftest import Sim
from velodrv.mqtt import commands
from velodrv.mqtt.commands import Command, CommandError, Target
from velodrv.mqtt.config import CardConfig, Config
from velodrv.mqtt.outbox import Outbox
from velodrv.mqtt.poller import Poller

BASE = "velodrv/rig1"
NOW = 1_800_000_000.0


@pytest.mark.parametrize("level, expected", [
    # As the bridge publishes them.
    ("0/set", Target(0, "set")),
    ("255/get", Target(255, "get")),
    ("10/direction/set", Target(10, "direction")),
    ("3/line/0/set", Target(3, "line", 0)),
    ("3/line/7/set", Target(3, "line", 7)),
    # Another spelling of a card number is no card of ours.
    ("00/set", None), ("000/set", None), ("01/set", None), ("007/line/1/set", None),
    ("\u0660/set", None),  # ARABIC-INDIC DIGIT ZERO
    ("\u00b2/set", None),  # SUPERSCRIPT TWO, which int() refuses
    ("\u0663/get", None), ("\uff11/set", None), ("+1/set", None), ("-1/set", None), (" 1/set", None),
    ("1 /set", None), ("0x1/set", None), ("/set", None), ("256/set", None), ("1000/set", None),
    # A line of a card of ours that is no line is refused on that card.
    ("0/line/07/set", "is not a line number"), ("0/line/00/set", "is not a line number"),
    ("0/line/\u00b2/set", "is not a line number"), ("0/line/\u0663/set", "is not a line number"),
    ("0/line//set", "is not a line number"), ("0/line/x/set", "is not a line number"),
    ("0/line/8/set", "line 8 is outside 0-7"), ("0/line/10/set", "line 10 is outside 0-7"),
    pytest.param("0/line/" + "9" * 5000 + "/set", "is outside 0-7", id="more digits than int() takes"),
])
def test_a_number_in_a_topic_has_one_spelling(level: str, expected: Union[Target, None, str]) -> None:
    topic = f"{BASE}/{level}"
    if isinstance(expected, str):
        with pytest.raises(CommandError, match=expected):
            commands.parse_topic(topic, BASE)
    else:
        assert commands.parse_topic(topic, BASE) == expected


@pytest.mark.parametrize("topic, card", [
    (f"{BASE}/3/line/9/set", 3), (f"{BASE}/255/anything/at/all", 255), (f"{BASE}/0", 0),
    (f"{BASE}/\u00b2/line/1/set", None), (f"{BASE}/01/set", None), (f"{BASE}/256/set", None),
    (f"{BASE}/\u0663/set", None), (f"{BASE}/000/line/1/set", None),
    ("velodrv/rig10/1/set", None), ("velodrv/rig2/1/set", None), (BASE, None), (f"{BASE}/", None),
])
def test_the_card_a_refusal_is_answered_on(topic: str, card: Optional[int]) -> None:
    assert commands.card_of(topic, BASE) == card


LINE3 = Target(0, "line", 3)
SET = Target(0, "set")


@pytest.mark.parametrize("target, payload, expected", [
    # Plain payloads as Home Assistant, mosquitto_pub and a shell send them.
    (LINE3, b"ON\n", "ON"), (LINE3, b"\toff\r\n", "OFF"), (LINE3, b"On", "ON"), (LINE3, b"TRUE", "ON"),
    (LINE3, b'{"state": "on"}', "ON"), (LINE3, b' {"state": 1}\n', "ON"),
    (SET, b'{"value": "0f"}', 0x0F), (SET, b'{"value": "F"}', 0x0F), (SET, b'{"value": "A5", "mask": "0F"}', 0xA5),
    (LINE3, b'{"state": "ON", "ttl_ms": 10, "time": "2027-01-15T08:00:00.123456Z"}', "ON"),
    (LINE3, b'{"state": "ON", "ttl_ms": 10, "time": "2027-01-15T08:00Z"}', "ON"),
    # A value is taken as written: no line end, no other digits, no letter that becomes ASCII.
    (SET, b'{"value": "0F\\n"}', "value must be one or two hexadecimal digits"),
    (SET, b'{"value": "A5", "mask": "0F\\n"}', "mask must be one or two hexadecimal digits"),
    (SET, b'{"value": "\\u0663"}', "value must be"), (SET, b'{"value": "\\uff21"}', "value must be"),
    (LINE3, b'{"state": "ON\\n"}', "state must be"), (LINE3, b'{"state": " ON"}', "state must be"),
    (LINE3, b'{"state": "o\\ufb00"}', "state must be"),  # LATIN SMALL LIGATURE FF: "FF" in capitals
    (LINE3, "o\ufb00".encode(), "state must be"), (LINE3, "fal\u017fe".encode(), "state must be"),
    (LINE3, "ON\u00a0".encode(), "state must be"), (LINE3, "ON\u2003".encode(), "state must be"),
    (LINE3, b'{"state": "ON", "ttl_ms": 10, "time": "2027-01-15T08:00:00+05:00Z"}', "time must be UTC"),
    (LINE3, b'{"state": "ON", "ttl_ms": 10, "time": "2027-01-15 08:00:00Z"}', "time must be UTC"),
    (LINE3, b'{"state": "ON", "ttl_ms": 10, "time": "2027-01-15T08:00:00"}', "time must be UTC"),
])
def test_payloads_are_taken_as_written(target: Target, payload: bytes, expected: Union[str, int]) -> None:
    if isinstance(expected, int):
        assert commands.parse(target, payload, 1024, NOW).value == expected
    elif expected in ("ON", "OFF"):
        assert commands.parse(target, payload, 1024, NOW).level == expected
    else:
        with pytest.raises(CommandError, match=expected):
            commands.parse(target, payload, 1024, NOW)


# Every reply of the polling thread, through each way a command is answered.

KEYS = {"id", "status", "value", "error"}


def _answers(poller: Poller, outbox: Outbox, *waiting: Command) -> Dict[str, List[Dict[str, object]]]:
    """The replies to the commands, carried out in one tick, by their ids."""
    for command in waiting:
        assert poller.submit(command)
    poller._tick(time.monotonic())
    replies: Dict[str, List[Dict[str, object]]] = {}
    for _, reply in outbox.take_replies():
        published = json.loads(reply.payload())
        replies.setdefault(str(published["id"]), []).append(published)
    return replies


def test_every_reply_has_the_same_keys(sim: Sim, monkeypatch: pytest.MonkeyPatch) -> None:
    sim("reset", "--cards", "3")
    config = Config(path="rig1.toml", cards={0: CardConfig(commands=True, direction=("out", "in")),
                                             1: CardConfig(commands=True), 9: CardConfig(commands=True)})
    outbox = Outbox()
    poller = Poller(config, outbox, lambda: None)
    poller.open_cards()
    replies = _answers(
        poller, outbox,
        Command("get", 0, "get"),
        Command("line", 0, "on", line=1, level="ON"),
        Command("line", 0, "input", line=5, level="ON"),
        Command("line", 0, "late", line=2, level="ON", deadline=time.time() - 1),
        Command("line", 0, "on", line=1, level="ON"),
        Command("line", 0, "input", line=5, level="ON"),
        Command("set", 1, "no output", value=1),
        Command("line", 1, "unknown", line=0, level="ON"),
        Command("direction", 1, "half", groups=("out", None)),
        Command("direction", 1, "both", groups=("out", "in")),
        Command("line", 2, "off", line=0, level="ON"),
        Command("get", 7, "unlisted"),
        Command("get", 9, "gone"),
    )
    # A write that does not take: the read back differs.
    card = poller._rigs[0].card
    assert card is not None
    monkeypatch.setattr(card, "_write_masked", lambda register, mask, value: True)
    replies.update(_answers(poller, outbox, Command("line", 0, "lost", line=3, level="ON")))
    expected: Dict[str, List[Tuple[str, Optional[str]]]] = {
        "get": [("ok", None)], "on": [("ok", None), ("ok", None)],
        "input": [("error", "line 5 is an input"), ("error", "line 5 is an input")],
        "late": [("error", "expired")], "no output": [("error", "no line of card 1 is known to be an output")],
        "unknown": [("error", "direction is not known")], "half": [("error", "give both groups")],
        "both": [("ok", None)], "off": [("error", "commands are off for card 2")],
        "unlisted": [("error", "no card 7")], "gone": [("error", "no card 9")],
        "lost": [("mismatch", "wrote 0A, read back 02")],
    }
    assert sorted(replies) == sorted(expected)
    for command_id, answers in expected.items():
        assert len(replies[command_id]) == len(answers), replies[command_id]
        for index, (reply, (status, error)) in enumerate(zip(replies[command_id], answers)):
            assert set(reply) == KEYS | ({"duplicate"} if index == 1 else set()), reply
            assert reply["status"] == status and (reply["error"] is None) == (error is None), reply
            assert error is None or error in str(reply["error"]), reply
            # The register is in every reply but those of a card not there to read.
            card_read = command_id not in ("unlisted", "gone")
            assert (reply["value"] is not None) == card_read, reply
            assert not card_read or isinstance(reply["value"], str) and len(reply["value"]) == 2, reply
    # A command given again is answered as it was the first time, marked.
    for command_id in ("on", "input"):
        first, again = replies[command_id]
        assert again == dict(first, duplicate=True)
