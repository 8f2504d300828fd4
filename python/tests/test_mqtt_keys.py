"""The bridge's keys, each declared once: the manual's table of keys is the one the declarations
give, a file that leaves a key out gets what a configuration made in code has, and each key's
faults and accepted values are said and taken as the reader has them."""

from __future__ import annotations

import os
import re
import socket
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable, List

import pytest

from conftest import ROOT
from velodrv.mqtt import manual
from velodrv.mqtt.config import KEYS, PASSWORD_ENV, CardConfig, Config, ConfigError, load, parse

PAGE = ROOT / "dist" / "man" / "velodrv-mqtt.1"
MAKE = "cd python && python3 -m velodrv.mqtt.manual ../dist/man/velodrv-mqtt.1"


@pytest.fixture(autouse=True)
def host_name(monkeypatch: pytest.MonkeyPatch) -> None:
    """A host name that gives a good node, so that a file without bridge.node has no fault."""
    monkeypatch.setattr(socket, "gethostname", lambda: "rig1")


def listed(page: str) -> List[str]:
    """The keys the table of ``page`` names, in its order."""
    table = page[page.index(manual.BEGIN):page.index(manual.END)]
    return [re.sub(r"\\f.", "", name) for name in re.findall(r"^\.TP\n\\fB(.*?)\\fR:", table, re.M)]


def test_the_manual_lists_every_key_as_declared_and_no_other() -> None:
    page = PAGE.read_text(encoding="utf-8")
    declared = [f"{key.section}.{key.name}" for key in KEYS]
    found = listed(page)
    assert [key for key in declared if key not in found] == [], f"keys the manual does not list: {MAKE}"
    assert [key for key in found if key not in declared] == [], f"keys the manual lists and no one reads: {MAKE}"
    assert manual.with_key_table(page) == page, f"the manual's table is not what the keys declare: {MAKE}"


def test_the_module_writes_the_table_into_a_page_and_refuses_a_page_without_one(tmp_path: Path) -> None:
    page = PAGE.read_text(encoding="utf-8")
    start = page.index(manual.BEGIN) + len(manual.BEGIN) + 1
    stale = page[:start] + ".TP\n\\fBmqtt.gone\\fR: a string\nA key no longer read.\n" + page[page.index(manual.END):]
    copy = tmp_path / "velodrv-mqtt.1"
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))

    def write() -> "subprocess.CompletedProcess[str]":
        return subprocess.run([sys.executable, "-m", "velodrv.mqtt.manual", str(copy)],
                              capture_output=True, text=True, env=env, timeout=60)

    copy.write_text(stale, encoding="utf-8")
    done = write()
    assert done.returncode == 0 and copy.read_text(encoding="utf-8") == page, done.stderr
    unmarked = page.replace(manual.END + "\n", "")
    copy.write_text(unmarked, encoding="utf-8")
    done = write()
    assert done.returncode == 1 and "no table of keys" in done.stderr, done.stderr
    assert copy.read_text(encoding="utf-8") == unmarked


def test_what_a_file_leaves_out_is_what_a_configuration_made_in_code_has(monkeypatch: pytest.MonkeyPatch) -> None:
    # The host name that gives the node a configuration made in code has.
    monkeypatch.setattr(socket, "gethostname", lambda: "localhost")
    assert parse("empty.toml", b"", {}) == Config(path="empty.toml")
    # A card the file names without a key is one it does not name.
    assert parse("card.toml", b"[cards.4]\n", {}).cards == {4: CardConfig()}


def faults(tmp_path: Path, text: str) -> List[str]:
    """The faults of the file ``text``, private to its user, its name shown as bad.toml."""
    path = tmp_path / "bad.toml"
    path.write_text(text)
    path.chmod(0o600)
    with pytest.raises(ConfigError) as refused:
        load(str(path), {})
    return [fault.replace(str(path), "bad.toml") for fault in refused.value.faults]


@pytest.mark.parametrize("text, expected", [
    # What each kind of key takes, as a fault says it.
    ('[mqtt]\nport = "x"\n', ["bad.toml:2: mqtt.port must be a port number, not 'x'"]),
    ('[mqtt]\nhost = 1\n', ["bad.toml:2: mqtt.host must be a host name or address, not 1"]),
    ('[mqtt]\nkeepalive = 2.5\n', ["bad.toml:2: mqtt.keepalive must be a number of seconds, not 2.5"]),
    ('[mqtt]\nusername = 7\n', ["bad.toml:2: mqtt.username must be a string, not 7"]),
    ('[mqtt]\nusername = "u"\npassword_file = true\n',
     ["bad.toml:3: mqtt.password_file must be a file name, not True"]),
    ('[mqtt.tls]\ninsecure = "yes"\n', ["bad.toml:2: mqtt.tls.insecure must be true or false, not 'yes'"]),
    ('[bridge]\nmax_payload = 1e3\n', ["bad.toml:2: bridge.max_payload must be a number of bytes, not 1000.0"]),
    ('[bridge]\nstatus_expiry_s = true\n',
     ["bad.toml:2: bridge.status_expiry_s must be a number of seconds, not True"]),
    ('[homeassistant]\ndiscovery = 1\n', ["bad.toml:2: homeassistant.discovery must be true or false, not 1"]),
    ('[homeassistant]\nmode = 2\n', ["bad.toml:2: homeassistant.mode must be a string, not 2"]),
    ('[cards.1]\ncommands = "yes"\n', ["bad.toml:2: cards.1.commands must be true or false, not 'yes'"]),
    ('[cards.1]\ngrace_s = "10"\n', ["bad.toml:2: cards.1.grace_s must be a number of seconds, not '10'"]),
    # Each range.
    ('[mqtt]\nkeepalive = 4\n', ["bad.toml:2: mqtt.keepalive out of range: 4 (5-65535 seconds)"]),
    ('[mqtt]\nport = 65536\n', ["bad.toml:2: mqtt.port out of range: 65536 (1-65535)"]),
    ('[bridge]\npoll_ms = 0.5\n', ["bad.toml:2: bridge.poll_ms out of range: 0.5 (1-60000)"]),
    ('[bridge]\nstatus_expiry_s = 86401\n', ["bad.toml:2: bridge.status_expiry_s out of range: 86401 (10-86400)"]),
    ('[bridge]\nmax_payload = 63\n', ["bad.toml:2: bridge.max_payload out of range: 63 (64-65536)"]),
    ('[cards.1]\ngrace_s = -0.5\n', ["bad.toml:2: cards.1.grace_s out of range: -0.5 (0-86400)"]),
    # The values a key may be.
    ('[cards.1]\non_broker_loss = "Off"\n',
     ["bad.toml:2: cards.1.on_broker_loss must be \"hold\" or \"off\", not 'Off'"]),
    ('[cards.0]\ndirection = ["in", "in", "out"]\n',
     ["bad.toml:2: cards.0.direction must be two of \"in\" and \"out\" (lines 0-3, lines 4-7), "
      "not ['in', 'in', 'out']"]),
    ('[mqtt]\nprotocol = "3.1"\n', ["bad.toml:2: mqtt.protocol must be 5 or \"3.1.1\", not '3.1'"]),
    ('[mqtt]\nprotocol = true\n', ["bad.toml:2: mqtt.protocol must be 5 or \"3.1.1\", not True"]),
    # What each table may hold, and what must be a table.
    ('top = 1\n', ["bad.toml:1: unknown key 'top' (known here: mqtt, bridge, homeassistant, cards)"]),
    ('[mqtt]\nuser = "u"\n', ["bad.toml:2: unknown key 'mqtt.user' (known here: host, port, protocol, keepalive, "
                              "client_id, username, password, password_file, tls)"]),
    ('[mqtt.tls]\ncafile = "c"\n', ["bad.toml:2: unknown key 'mqtt.tls.cafile' (known here: ca, cert, key, insecure)"]),
    ('[bridge]\npoll = 1\n',
     ["bad.toml:2: unknown key 'bridge.poll' (known here: node, prefix, poll_ms, status_expiry_s, max_payload)"]),
    ('[homeassistant]\non = true\n',
     ["bad.toml:2: unknown key 'homeassistant.on' (known here: discovery, prefix, mode)"]),
    ('[cards.3]\ncommand = true\n',
     ["bad.toml:2: unknown key 'cards.3.command' (known here: commands, direction, on_broker_loss, grace_s)"]),
    ('mqtt = 1\n', ["bad.toml:1: mqtt must be a table"]),
    ('[mqtt]\ntls = "on"\n', ["bad.toml:2: mqtt.tls must be a table"]),
    ('[cards]\n1 = true\n', ["bad.toml:2: cards.1 must be a table"]),
    # A password only with a user name: then it is not read at all.
    ('[mqtt]\npassword = 5\n', ["bad.toml:2: a password is given without mqtt.username"]),
    ('[mqtt]\npassword_file = 5\npassword = "p"\n', ["bad.toml:3: a password is given without mqtt.username"]),
    ('[mqtt]\nusername = "u"\npassword = 5\n', ["bad.toml:3: mqtt.password must be a string, not 5"]),
    # The faults in the order the keys are read, not as the file has them.
    ('[mqtt]\nkeepalive = 1\nport = 0\n',
     ["bad.toml:3: mqtt.port out of range: 0 (1-65535)",
      "bad.toml:2: mqtt.keepalive out of range: 1 (5-65535 seconds)"]),
], ids=lambda value: value[:40] if isinstance(value, str) else None)
def test_each_key_s_faults_are_said_as_they_were(tmp_path: Path, text: str, expected: List[str]) -> None:
    assert faults(tmp_path, text) == expected


def card(number: int, name: str) -> Callable[[Config], Any]:
    return lambda config: getattr(config.card(number), name)


def setting(name: str) -> Callable[[Config], Any]:
    return lambda config: getattr(config, name)


@pytest.mark.parametrize("text, taken, value", [
    ('[mqtt]\nprotocol = "5"\n', setting("protocol"), 5),
    ('[mqtt]\nprotocol = 4\n', setting("protocol"), 4),
    ('[mqtt]\nprotocol = "4"\n', setting("protocol"), 4),
    ('[mqtt]\nprotocol = "3.1.1"\n', setting("protocol"), 4),
    ('[mqtt.tls]\n', setting("port"), 8883),
    ('[mqtt]\nport = 1883\ntls = {}\n', setting("port"), 1883),
    ('[mqtt]\nport = 65535\nkeepalive = 5\n', setting("keepalive"), 5),
    ('[mqtt]\nkeepalive = 65535\n', setting("keepalive"), 65535),
    ('[bridge]\npoll_ms = 1\n', setting("poll_ms"), 1.0),
    ('[bridge]\npoll_ms = 60000\n', setting("poll_ms"), 60000.0),
    ('[bridge]\nstatus_expiry_s = 10\n', setting("status_expiry_s"), 10),
    ('[bridge]\nmax_payload = 65536\n', setting("max_payload"), 65536),
    ('[homeassistant]\nprefix = "ha"\n', setting("discovery_prefix"), "ha"),
    ('[homeassistant]\nmode = "component"\n', setting("discovery_mode"), "component"),
    ('[mqtt]\nusername = "u"\n', setting("password"), "from the environment"),
    # The file's own password: the password file is then not read at all.
    ('[mqtt]\nusername = "u"\npassword = "p"\npassword_file = 5\n', setting("password"), "p"),
    ('[cards.2]\ngrace_s = 0\n', card(2, "grace_s"), 0.0),
    ('[cards.2]\ngrace_s = 86400\n', card(2, "grace_s"), 86400.0),
    ('[cards.2]\ndirection = ["in", "out"]\n', card(2, "direction"), ("in", "out")),
    ('[cards.2]\non_broker_loss = "off"\n', card(2, "on_broker_loss"), "off"),
], ids=lambda value: value[:40] if isinstance(value, str) else "")
def test_each_key_s_values_are_taken_as_they_were(tmp_path: Path, text: str, taken: Callable[[Config], Any],
                                                  value: Any) -> None:
    path = tmp_path / "ok.toml"
    path.write_text(text)
    path.chmod(0o600)
    got = taken(load(str(path), {PASSWORD_ENV: "from the environment"}))
    assert got == value and type(got) is type(value)
