"""The bridge's configuration, without a broker: every fault found at its line, secrets kept from
other users, files that others can change not trusted, and what the service needs besides its
file."""

from __future__ import annotations

import os
import re
import socket
import stat
import subprocess
import sys
from dataclasses import replace
from pathlib import Path
from typing import List, Optional, Union

import pytest

from conftest import ROOT
from velodrv.mqtt import commands, discovery, service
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


# What --check lets through: topics that are the node's own, values the service can use.

def faults_of(tmp_path: Path, text: Union[str, bytes]) -> List[str]:
    """The faults of a configuration file, its name shown as bad.toml."""
    path = tmp_path / "bad.toml"
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    with pytest.raises(ConfigError) as refused:
        load(str(path))
    return [fault.replace(str(path), "bad.toml") for fault in refused.value.faults]


@pytest.mark.parametrize("text, faults", [
    # A node whose topics are another's: node "line" under "velodrv/rig1/0" takes rig1's card 0.
    ('[bridge]\nprefix = "velodrv/rig1/0"\nnode = "line"\n',
     ["bad.toml:2: bridge.prefix 'velodrv/rig1/0' has the level '0'", "bad.toml:3: bridge.node 'line' has the level"]),
    ('\n[bridge]\nnode = "007"\n', ["bad.toml:3: bridge.node '007' has the level '007'"]),
    ('[bridge]\nprefix = "$SYS/velodrv"\n', ["bad.toml:2: bridge.prefix '$SYS/velodrv' starts with '$'"]),
    ('[bridge]\nprefix = "$velodrv"\n', ["bad.toml:2: bridge.prefix '$velodrv' starts with '$'"]),
    ('[homeassistant]\nprefix = "$SYS/ha"\n', ["bad.toml:2: homeassistant.prefix '$SYS/ha' starts with '$'"]),
    ('[bridge]\nprefix = "site\\tone"\n', ["bad.toml:2: bridge.prefix 'site\\tone' holds a control character"]),
    ('[bridge]\nprefix = "velodrv/"\n', ["bad.toml:2: bridge.prefix 'velodrv/' is not a topic without wildcards"]),
    # Values longer than MQTT carries.
    (f'[bridge]\nprefix = "{"a" * 70000}"\n',
     ["bad.toml:2: bridge.prefix 'aaaa", "is 70000 bytes long (UTF-8); at most 1024"]),
    (f'[bridge]\nprefix = "{"é" * 600}"\n', ["bad.toml:2: bridge.prefix", "is 1200 bytes long"]),
    (f'[homeassistant]\nprefix = "{"h/" * 600}h"\n', ["bad.toml:2: homeassistant.prefix", "is 1201 bytes long"]),
    (f'[bridge]\nnode = "{"n" * 129}"\n', ["bad.toml:2: bridge.node 'nnn", "is longer than 128 characters"]),
    (f'[mqtt]\nclient_id = "{"c" * 70000}"\n', ["bad.toml:2: mqtt.client_id is longer than 65535 bytes"]),
    # A host no connection can be made to.
    ('[mqtt]\nhost = ""\n', ["bad.toml:2: mqtt.host '' is neither a DNS name nor an IP address"]),
    ('[mqtt]\nhost = "a b"\n', ["bad.toml:2: mqtt.host 'a b' is neither"]),
    ('[mqtt]\nhost = "10.0.0.300"\n', ["bad.toml:2: mqtt.host '10.0.0.300' is neither"]),
    ('[mqtt]\nhost = "[::1]"\n', ["bad.toml:2: mqtt.host '[::1]' is neither"]),
    ('[mqtt]\nhost = "-broker.lab"\n', ["bad.toml:2: mqtt.host '-broker.lab' is neither"]),
    ('[mqtt]\nhost = "broker..lab"\n', ["bad.toml:2: mqtt.host 'broker..lab' is neither"]),
    # Each fault at its line: dotted keys, and lines as TOML counts them.
    ('# c\n\nmqtt.host = 5\n', ["bad.toml:3: mqtt.host must be a host name or address"]),
    ('[bridge]\nnode = "rig1"\n[mqtt]\ntls.ca = 1\n', ["bad.toml:4: mqtt.tls.ca must be a file name"]),
    ('[mqtt]\nport = 1883\nhost.name = "x"\n', ["bad.toml:3: mqtt.host must be a host name or address"]),
    ('# c\nmqtt.tls.cert = "c.pem"\n', ["bad.toml:2: mqtt.tls needs both cert and key"]),
    ('[mqtt]\nport = 1883\ntls.cert = "c.pem"\n', ["bad.toml:3: mqtt.tls needs both cert and key"]),
    ('# a\u2028b \x85 c\n[mqtt]\nport = 0\n', ["bad.toml:3: mqtt.port out of range"]),
    (b'[mqtt]\n# \xc3\nhost = "h\xffst"\n', ["bad.toml:2: not UTF-8 text (byte 3 of the line)"]),
    # A card has one name.
    ('[cards."\u00b2"]\ncommands = true\n', ["bad.toml:1: [cards.\u00b2]: a card is named by its number"]),
    ('[cards."\u0663"]\ncommands = true\n', ["bad.toml:1: [cards.\u0663]: a card is named by its number"]),
    ('[cards.01]\ncommands = true\n', ["bad.toml:1: [cards.01]: a card is named by its number"]),
    ('[cards.256]\ncommands = true\n', ["bad.toml:1: [cards.256]: a card is named by its number"]),
], ids=lambda value: value[:40] if isinstance(value, str) else None)
def test_check_refuses_what_the_service_cannot_use(tmp_path: Path, text: Union[str, bytes], faults: List[str]) -> None:
    found = faults_of(tmp_path, text)
    for fault in faults:
        assert any(fault in line for line in found), found
    assert all(len(line) < 600 for line in found), "a fault shows a long value whole"


@pytest.mark.parametrize("level", commands.TOPIC_WORDS + ("0", "12", "007", "255", "999"))
def test_no_level_of_a_prefix_or_node_is_one_a_node_has_under_it(tmp_path: Path, level: str) -> None:
    for text, key in ((f'[bridge]\nprefix = "site/{level}/velodrv"\nnode = "rig1"\n', "bridge.prefix"),
                      (f'[bridge]\nnode = "{level}"\n', "bridge.node")):
        found = faults_of(tmp_path, text)
        assert len(found) == 1 and found[0].startswith(f"bad.toml:2: {key} "), found
        assert f"has the level {level!r}" in found[0], found


def test_the_words_are_those_a_node_s_topics_have(tmp_path: Path) -> None:
    # The levels under the node in what discovery points Home Assistant at are all numbers or
    # words a prefix may not have.
    path = tmp_path / "ok.toml"
    path.write_text('[bridge]\nnode = "rig1"\n[cards.3]\ncommands = true\n')
    config = load(str(path))
    levels = set()
    for mode in ("device", "component"):
        for _, payload in discovery.messages(replace(config, discovery_mode=mode), 3, None):
            for topic in re.findall(r'"(velodrv/rig1/[^"]*)"', payload.decode()):
                levels |= set(topic.split("/")[2:])
    assert levels and all(level.isdigit() or level in commands.TOPIC_WORDS for level in levels), levels


@pytest.mark.parametrize("host, fault", [("0", "'0' has the level '0'"), ("status.lab", "'status' has the level"),
                                         ("Rig.lab", None), ("rig-0", None)])
def test_a_node_from_the_host_name_is_held_to_the_same_rules(tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                                              host: str, fault: Optional[str]) -> None:
    monkeypatch.setattr(socket, "gethostname", lambda: host)
    if fault is None:
        path = tmp_path / "ok.toml"
        path.write_text("[mqtt]\n")
        assert load(str(path)).node == host.split(".")[0].lower()
        return
    found = faults_of(tmp_path, "# c\n[bridge]\npoll_ms = 15\n")
    assert len(found) == 1 and found[0].startswith("bad.toml:2: bridge.node is not given") and fault in found[0], found


@pytest.mark.parametrize("text", [
    '[bridge]\nprefix = "site/line-3/velodrv"\nnode = "rig-0"\n',
    '[bridge]\nprefix = "velodrv/status2"\nnode = "set_1"\n',
    '[bridge]\nprefix = "v1/\u00e9tage/velodrv"\nnode = "rig1"\n',
    f'[bridge]\nprefix = "{"p" * 1024}"\nnode = "{"n" * 128}"\n[homeassistant]\nprefix = "{"é" * 512}"\n',
    '[mqtt]\nhost = "::1"\n[bridge]\nnode = "rig1"\n',
    '[mqtt]\nhost = "fe80::1%eth0"\n[bridge]\nnode = "rig1"\n',
    '[mqtt]\nhost = "broker.lab."\n[bridge]\nnode = "rig1"\n',
    '[mqtt]\nhost = "mqtt_broker"\n[bridge]\nnode = "rig1"\n',
    '[mqtt]\nhost = "xn--brker-gra.example"\n[bridge]\nnode = "rig1"\n',
    '[mqtt]\nhost = "10.0.0.3"\n[bridge]\nnode = "rig1"\n',
    '[bridge]\nnode = "rig1"\n[cards.0]\ncommands = true\n[cards.255]\ncommands = true\n',
], ids=lambda value: str(value)[:40])
def test_check_takes_what_the_service_can_use(tmp_path: Path, text: str) -> None:
    path = tmp_path / "ok.toml"
    path.write_text(text)
    config = load(str(path))
    # Whatever is taken, the longest topics (discovery's, both ways) are far inside MQTT's bound.
    for mode in ("device", "component"):
        for topic, _ in discovery.messages(replace(config, discovery_mode=mode), 255, None):
            assert len(topic.encode()) < 65535 // 2


# Files other users can change are not trusted.

TRUSTED = {
    # What is checked: the file, the configuration that names it, whether it holds a secret.
    "configuration": ("b.toml", "", False),
    "configuration with a password": ("b.toml", '[mqtt]\nusername = "rig1"\npassword = "hunter2"\n', True),
    "password file": ("password", '[mqtt]\nusername = "rig1"\npassword_file = "password"\n', True),
    "CA": ("ca.crt", '[mqtt.tls]\nca = "ca.crt"\n', False),
    "certificate": ("c.crt", '[mqtt.tls]\ncert = "c.crt"\nkey = "c.key"\n', False),
    "key": ("c.key", '[mqtt.tls]\ncert = "c.crt"\nkey = "c.key"\n', True),
}


@pytest.mark.skipif(sys.platform == "win32", reason="Windows keeps access in ACLs")
@pytest.mark.parametrize("wrong", ["nothing", "the group may write", "others may write", "another user owns it"])
@pytest.mark.parametrize("kind", TRUSTED)
def test_a_file_the_bridge_trusts_is_root_s_or_its_own_and_no_one_else_may_change_it(
        tmp_path: Path, kind: str, wrong: str) -> None:
    name, text, secret = TRUSTED[kind]
    for file, content in (("password", "hunter2\n"), ("ca.crt", "ca\n"), ("c.crt", "cert\n"), ("c.key", "key\n")):
        (tmp_path / file).write_text(content)
        (tmp_path / file).chmod(0o600 if file in ("password", "c.key") else 0o644)
    path = tmp_path / "b.toml"
    path.write_text('[bridge]\nnode = "rig1"\n' + text)
    path.chmod(0o600 if secret else 0o644)
    target = tmp_path / name
    if wrong == "another user owns it":
        if os.geteuid() != 0:
            pytest.skip("only root can give a file to another user")
        os.chown(target, 65534, -1)
    elif wrong != "nothing":
        target.chmod(target.stat().st_mode | (stat.S_IWGRP if wrong == "the group may write" else stat.S_IWOTH))
    if wrong == "nothing":
        load(str(path))
        return
    with pytest.raises(ConfigError) as refused:
        load(str(path))
    faults = refused.value.faults
    assert len(faults) == 1 and str(target) in faults[0] and "hunter2" not in faults[0], faults
    if wrong == "another user owns it":
        assert f"is owned by uid 65534, neither root nor the user the service runs as (uid {os.geteuid()})" in faults[0]
    elif secret:
        assert "can be read or changed by other users" in faults[0]
    else:
        assert "can be changed by other users" in faults[0] and "chmod go-w" in faults[0]


# What the service needs besides its file.

def test_without_paho_check_and_run_say_what_to_install(tmp_path: Path) -> None:
    path = tmp_path / "ok.toml"
    path.write_text('[bridge]\nnode = "rig1"\n')
    # -S leaves out the site packages, where Debian's python3-paho-mqtt is.
    probe = subprocess.run([sys.executable, "-S", "-c", "import tomllib\nimport paho"], capture_output=True, text=True)
    if "tomllib" in probe.stderr:
        pytest.skip("this Python has no tomllib without its site packages")
    if probe.returncode == 0:
        pytest.skip("this Python sees Paho without its site packages")
    extras: List[List[str]] = [["--check"], []]
    for extra in extras:
        argv = [*extra, "--config", str(path)]
        code = (f"import sys; sys.path.insert(0, {str(ROOT / 'python')!r}); "
                f"from velodrv.mqtt.service import main; sys.exit(main({argv!r}))")
        done = subprocess.run([sys.executable, "-S", "-c", code], capture_output=True, text=True, timeout=60)
        assert done.returncode == 1 and done.stdout == "", (argv, done.stdout, done.stderr)
        lines = done.stderr.splitlines()
        assert len(lines) == 1 and "python3-paho-mqtt" in lines[0] and "velodrv[mqtt]" in lines[0], done.stderr


def test_without_config_the_package_s_file_is_used(tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                                   capsys: pytest.CaptureFixture[str]) -> None:
    path = tmp_path / "velodrv-mqtt.toml"
    path.write_text('[bridge]\nnode = "rig1"\n')
    monkeypatch.setattr(service, "DEFAULT_CONFIG", str(path))
    assert service.main(["--check"]) == 0
    assert f"{path}: ok" in capsys.readouterr().out
    path.unlink()
    with pytest.raises(SystemExit) as ended:
        service.main(["--check"])
    assert ended.value.code == 2
    said = capsys.readouterr().err
    assert "--config" in said and f"there is no {path}" in said, said
