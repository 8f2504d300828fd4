"""The command parser and the replies, without a broker: a card or line number has one spelling,
values are taken as they are written, payloads (a table, then random ones) only ever give a
command or a refusal, and every reply the polling thread gives has the same keys."""

from __future__ import annotations

import json
import random
import time
from typing import Any, Dict, List, Optional, Tuple, Union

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
DIRECTION = Target(0, "direction")
GET = Target(0, "get")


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


@pytest.mark.parametrize("target, payload, expected", [
    (LINE3, b"ON", Command("line", 0, line=3, level="ON")),
    (LINE3, b" off\n", Command("line", 0, line=3, level="OFF")),
    (LINE3, b"1", Command("line", 0, line=3, level="ON")),
    (LINE3, b"toggle", Command("line", 0, line=3, level="TOGGLE")),
    (LINE3, b'{"state": 0, "id": 7}', Command("line", 0, 7, line=3, level="OFF")),
    (LINE3, b'{"state": "ON", "id": "x", "ttl_ms": 500}', Command("line", 0, "x", line=3, level="ON", deadline=NOW + 0.5)),
    (SET, b'{"value": "a5"}', Command("set", 0, value=0xA5)),
    (SET, b'{"value": "5", "mask": "0F", "id": "s"}', Command("set", 0, "s", value=5, mask=0x0F)),
    (DIRECTION, b'{"4-7": "out"}', Command("direction", 0, groups=(None, "out"))),
    (GET, b"", Command("get", 0)),
    (GET, b'{"id": "g"}', Command("get", 0, "g")),
])
def test_payloads_that_are_commands(target: Target, payload: bytes, expected: Command) -> None:
    assert commands.parse(target, payload, 1024, NOW) == expected


@pytest.mark.parametrize("target, payload, error, command_id", [
    (LINE3, b"", "state must be", None),
    (LINE3, b'{"state": true}', "state must be", None),
    (LINE3, b'{"state": "ON", "id": [1]}', "id must be a string or an integer", None),
    (LINE3, b'{"state": "ON", "id": "' + b"i" * 129 + b'"}', "id is longer than 128", None),
    (LINE3, b'{"state": "ON", "id": "k", "ttl_ms": 0}', "ttl_ms must be", "k"),
    (LINE3, b'{"state": "ON", "id": "k", "time": "2026-01-01T00:00:00Z"}', "time is given without ttl_ms", "k"),
    (LINE3, b'{"state": "ON", "ttl_ms": 10, "time": "yesterday"}', "time must be UTC", None),
    (LINE3, b'{"state": NaN}', "not valid JSON", None),
    (LINE3, b"[" * 5000 + b"]" * 5000, "over the limit", None),
    (SET, b'{"value": 165}', "value must be one or two hexadecimal digits", None),
    (SET, b'{"value": "A5", "mask": "-1"}', "mask must be", None),
    (SET, b"A5", "payload must be a JSON object", None),
    (DIRECTION, b"{}", "no group given", None),
    (DIRECTION, b'{"0-3": "out", "0-7": "in"}', "unknown field", None),
    (GET, b"now", "payload must be a JSON object", None),
])
def test_payloads_that_are_refused(target: Target, payload: bytes, error: str, command_id: Optional[str]) -> None:
    with pytest.raises(CommandError, match=error) as refused:
        commands.parse(target, payload, 1024, NOW)
    assert refused.value.command_id == command_id


def test_a_message_expiry_or_a_ttl_bounds_the_command() -> None:
    sent = '{"state": "ON", "ttl_ms": 2000, "time": "2027-01-15T08:00:00.000Z"}'
    at = 1_800_000_000.0 + 0.5  # 2027-01-15T08:00:00.5Z
    assert commands.parse(LINE3, sent.encode(), 1024, at).deadline == pytest.approx(at + 1.5)
    assert commands.parse(LINE3, sent.encode(), 1024, at, expiry_s=1).deadline == pytest.approx(at + 1)
    with pytest.raises(CommandError, match="expired before it arrived"):
        commands.parse(LINE3, sent.encode(), 1024, at + 3)


@pytest.mark.parametrize("topic, target", [
    ("velodrv/rig1/0/line/7/set", Target(0, "line", 7)),
    ("velodrv/rig1/12/set", Target(12, "set")),
    ("velodrv/rig1/3/direction/set", Target(3, "direction")),
    ("velodrv/rig1/3/get", Target(3, "get")),
    ("velodrv/rig1/3/state", None),
    ("velodrv/rig1/x/set", None),
    ("velodrv/rig2/0/set", None),
    ("velodrv/rig1/0/line/3/set/more", None),
])
def test_command_topics(topic: str, target: Optional[Target]) -> None:
    assert commands.parse_topic(topic, "velodrv/rig1") == target
    with pytest.raises(CommandError, match="line 8 is outside 0-7"):
        commands.parse_topic("velodrv/rig1/0/line/8/set", "velodrv/rig1")


def _mutated(rng: random.Random) -> bytes:
    seeds: list[Any] = [{"state": "ON", "id": "a"}, {"value": "A5", "mask": "0F"}, {"0-3": "out", "4-7": "in"},
                        {"state": "TOGGLE", "ttl_ms": 100, "time": "2027-01-15T08:00:00Z"}]
    text = bytearray(json.dumps(rng.choice(seeds)).encode())
    for _ in range(rng.randint(1, 6)):
        at = rng.randrange(len(text) + 1)
        action = rng.randrange(3)
        if action == 0 and text:
            del text[min(at, len(text) - 1)]
        elif action == 1:
            text[at:at] = bytes([rng.randrange(256)])
        else:
            text[at:at] = rng.choice([b'"', b"{", b"}", b"[", b"1e999", b"-", b"\\u0000", b'"id":', b"null", b","])
    return bytes(text)


def test_random_payloads_give_a_command_or_a_refusal_and_nothing_else() -> None:
    rng = random.Random(36)
    made = 0
    for _ in range(20000):
        target = rng.choice([LINE3, SET, DIRECTION, GET])
        payload = _mutated(rng)
        try:
            command = commands.parse(target, payload, 1024, NOW)
        except CommandError as error:
            assert str(error) and len(str(error)) < 200
            continue
        made += 1
        assert command.kind == target.kind and 0 <= command.value <= 0xFF
        assert command.mask is None or 0 <= command.mask <= 0xFF
    assert 0 < made < 20000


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
