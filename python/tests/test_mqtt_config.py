"""The bridge's configuration and its command parser, without a broker: every fault found at its
line, secrets kept from other users, and payloads (a table, then random ones) that only ever
give a command or a refusal."""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys
from pathlib import Path
from typing import Any, Optional

import pytest

from conftest import ROOT
from velodrv.mqtt import commands
from velodrv.mqtt.commands import Command, CommandError, Target
from velodrv.mqtt.config import ConfigError, load, parse


def check(path: Path) -> "subprocess.CompletedProcess[str]":
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    return subprocess.run([sys.executable, "-m", "velodrv.mqtt", "--check", "--config", str(path)],
                          capture_output=True, text=True, env=env)


def test_a_good_file_is_checked_and_said_back(tmp_path: Path) -> None:
    path = tmp_path / "ok.toml"
    path.write_text('[mqtt]\nhost = "broker.lab"\nprotocol = "3.1.1"\n[bridge]\nnode = "rig-7"\n'
                    '[cards.2]\ncommands = true\ndirection = ["out", "in"]\non_broker_loss = "off"\n')
    done = check(path)
    assert done.returncode == 0, done.stderr
    assert "broker broker.lab:1883, MQTT 3.1.1, no TLS" in done.stdout
    assert "topics under velodrv/rig-7/" in done.stdout and "commands taken for card(s) 2" in done.stdout
    config = load(str(path))
    assert config.card(2).direction == ("out", "in") and config.card(2).on_broker_loss == "off"
    assert not config.card(0).commands and config.card(0).direction is None


@pytest.mark.parametrize("text, faults", [
    ('[mqtt]\nhost = "a"\nport = 70000\n', ["bad.toml:3: mqtt.port out of range: 70000"]),
    ('[mqtt]\nhots = "a"\n', ["bad.toml:2: unknown key 'mqtt.hots'"]),
    ('[bridge]\nnode = "Rig 1"\n', ["bad.toml:2: bridge.node 'Rig 1' may hold only"]),
    ('[bridge]\nprefix = "a/#"\n', ["bad.toml:2: bridge.prefix 'a/#' is not a topic"]),
    ('[bridge]\npoll_ms = "fast"\n', ["bad.toml:2: bridge.poll_ms must be a number"]),
    ('\n[cards.x]\ncommands = true\n', ["bad.toml:2: [cards.x]: a card is named by its number"]),
    ('[cards.0]\ndirection = ["out"]\n\n[cards.1]\non_broker_loss = "drop"\n',
     ["bad.toml:2: cards.0.direction must be two of", "bad.toml:5: cards.1.on_broker_loss must be"]),
    ('[homeassistant]\nmode = "entities"\n', ['bad.toml:2: homeassistant.mode must be "device" or "component"']),
    ('[mqtt]\nprotocol = 3\n', ['bad.toml:2: mqtt.protocol must be 5 or "3.1.1"']),
    ('[mqtt]\nhost = \n', ["bad.toml:2: not valid TOML"]),
    ('[mqtt.tls]\nca = "missing.pem"\n', ["bad.toml:2: mqtt.tls.ca: cannot read"]),
    ('[mqtt]\npassword_file = "nowhere"\nusername = "u"\n', ["bad.toml:2: the password file", "cannot be read"]),
])
def test_each_fault_is_reported_at_its_line(tmp_path: Path, text: str, faults: list) -> None:  # type: ignore[type-arg]
    path = tmp_path / "bad.toml"
    path.write_text(text)
    done = check(path)
    assert done.returncode == 2
    for fault in faults:
        assert fault.replace("bad.toml", str(path)) in done.stderr, done.stderr


@pytest.mark.skipif(sys.platform == "win32", reason="file modes")
@pytest.mark.parametrize("mode, other_group, refused", [
    (0o600, False, False), (0o400, False, False), (0o604, False, True), (0o620, False, True),
    (0o640, False, False),  # its group is the program's own
    (0o640, True, True),
])
def test_a_password_other_users_can_read_is_refused(tmp_path: Path, mode: int, other_group: bool, refused: bool) -> None:
    secret = tmp_path / "password"
    secret.write_text("hunter2\n")
    secret.chmod(mode)
    group = os.getegid()
    if other_group:
        others = [g for g in os.getgroups() if g != os.getegid()]
        if os.geteuid() != 0 and not others:
            pytest.skip("this user has no other group to give the file to")
        group = 65534 if os.geteuid() == 0 else others[0]
        os.chown(secret, -1, group)
    path = tmp_path / "b.toml"
    path.write_text('[mqtt]\nusername = "rig1"\npassword_file = "password"\n')
    path.chmod(0o644)
    done = check(path)
    assert (done.returncode == 2) == refused, done.stderr
    assert "hunter2" not in done.stdout + done.stderr
    if refused:
        assert "can be read or changed by other users" in done.stderr
    else:
        assert load(str(path)).password == "hunter2"
    # The same password in the configuration itself: the file is held to the same rule.
    path.unlink()
    path.write_text('[mqtt]\nusername = "rig1"\npassword = "hunter2"\n')
    path.chmod(mode)
    os.chown(path, -1, group)
    done = check(path)
    assert (done.returncode == 2) == refused and "hunter2" not in done.stdout + done.stderr


def test_the_password_may_come_from_the_environment_and_is_never_shown(tmp_path: Path) -> None:
    path = tmp_path / "b.toml"
    path.write_text('[mqtt]\nusername = "rig1"\n')
    config = parse(str(path), path.read_bytes(), {"VELODRV_MQTT_PASSWORD": "hunter2"})
    assert config.password == "hunter2" and "hunter2" not in repr(config)
    with pytest.raises(ConfigError, match="without mqtt.username"):
        parse(str(path), b'[mqtt]\npassword_file = "p"\n', {})
    assert parse(str(path), b"[mqtt]\n", {"VELODRV_MQTT_PASSWORD": "hunter2"}).password is None


# The command parser.

NOW = 1_800_000_000.0
LINE3 = Target(0, "line", 3)
SET = Target(0, "set")
DIRECTION = Target(0, "direction")
GET = Target(0, "get")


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
