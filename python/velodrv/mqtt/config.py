"""The bridge's configuration: a TOML file, checked whole before anything connects or writes.

Every fault is reported with the file's line it is on, all of them at once, so that one run of
``velodrv-mqtt --check`` is enough to mend a file.
"""

from __future__ import annotations

import os
import re
import socket
import stat
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, List, Mapping, Optional, Tuple

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover - Python before 3.11 has it as a separate package
    import tomli as tomllib

#: Where a password may come from when the configuration names no file.
PASSWORD_ENV = "VELODRV_MQTT_PASSWORD"

_NODE_CHARACTERS = re.compile(r"[^a-z0-9_-]")
_TOPIC_LEVEL = re.compile(r"^[^#+/\x00]+(/[^#+/\x00]+)*$")


class ConfigError(Exception):
    """What is wrong with a configuration: one line per fault, each with its file and line."""

    def __init__(self, faults: List[str]) -> None:
        self.faults = faults
        super().__init__("\n".join(faults))


@dataclass(frozen=True)
class Tls:
    ca: Optional[str]
    cert: Optional[str]
    key: Optional[str]
    insecure: bool


@dataclass(frozen=True)
class CardConfig:
    commands: bool = False
    """Whether the bridge takes commands for the card; a card not configured takes none."""
    direction: Optional[Tuple[str, str]] = None
    """Written once at start when given: lines 0-3, lines 4-7."""
    on_broker_loss: str = "hold"
    grace_s: float = 10.0


@dataclass(frozen=True)
class Config:
    path: str
    host: str = "127.0.0.1"
    port: int = 1883
    protocol: int = 5
    keepalive: int = 20
    client_id: Optional[str] = None
    username: Optional[str] = None
    password: Optional[str] = field(default=None, repr=False)
    tls: Optional[Tls] = None
    node: str = "localhost"
    prefix: str = "velodrv"
    poll_ms: float = 15.0
    status_expiry_s: int = 60
    max_payload: int = 1024
    discovery: bool = True
    discovery_prefix: str = "homeassistant"
    discovery_mode: str = "device"
    cards: Mapping[int, CardConfig] = field(default_factory=dict)

    def card(self, number: int) -> CardConfig:
        """A card's settings: those a card not named in the file gets when it is not."""
        return self.cards.get(number, CardConfig())


def default_node() -> str:
    """The host name, made a topic level: lower case, anything outside a-z 0-9 _ - as '_'."""
    return _NODE_CHARACTERS.sub("_", socket.gethostname().split(".")[0].lower()) or "node"


def _key_lines(text: str) -> Dict[str, int]:
    """The line each table and key of the file starts on, by its dotted name.

    Only what tomllib cannot tell: a light scan of table headers and ``key =`` lines (bare or
    quoted keys, dotted keys), enough to point at the fault. A key it cannot place is reported
    at its table's line.
    """
    lines: Dict[str, int] = {}
    table = ""
    key_part = r'(?:[A-Za-z0-9_-]+|"[^"]*"|\'[^\']*\')'
    dotted = rf"{key_part}(?:\s*\.\s*{key_part})*"
    header = re.compile(rf"^\s*\[\[?\s*({dotted})\s*\]\]?")
    assignment = re.compile(rf"^\s*({dotted})\s*=")
    for number, line in enumerate(text.splitlines(), start=1):
        found = header.match(line)
        if found:
            table = _dotted(found.group(1))
            lines.setdefault(table, number)
            continue
        found = assignment.match(line)
        if found:
            name = _dotted(found.group(1))
            lines.setdefault(f"{table}.{name}" if table else name, number)
    return lines


def _dotted(name: str) -> str:
    parts = re.findall(r'"([^"]*)"|\'([^\']*)\'|([A-Za-z0-9_-]+)', name)
    return ".".join(next(p for p in part if p) if any(part) else "" for part in parts)


class _Reader:
    """Takes values out of the parsed tables, noting each fault at its line."""

    def __init__(self, path: str, text: str) -> None:
        self.path = path
        self.lines = _key_lines(text)
        self.faults: List[str] = []

    def fault(self, name: str, message: str) -> None:
        line = self.lines.get(name)
        while line is None and "." in name:
            name = name.rsplit(".", 1)[0]
            line = self.lines.get(name)
        where = f"{self.path}:{line}" if line is not None else self.path
        self.faults.append(f"{where}: {message}")

    def table(self, parent: Mapping[str, Any], key: str, name: str) -> Dict[str, Any]:
        value = parent.get(key, {})
        if not isinstance(value, dict):
            self.fault(name, f"{name} must be a table")
            return {}
        return value

    def unknown(self, table: Mapping[str, Any], name: str, known: Tuple[str, ...]) -> None:
        for key in table:
            if key not in known:
                full = f"{name}.{key}" if name else key
                self.fault(full, f"unknown key {full!r} (known here: {', '.join(known)})")

    def get(self, table: Mapping[str, Any], key: str, name: str, kind: Callable[[Any], bool],
            what: str, default: Any) -> Any:
        if key not in table:
            return default
        value = table[key]
        if not kind(value):
            self.fault(f"{name}.{key}", f"{name}.{key} must be {what}, not {value!r}")
            return default
        return value


def _is_str(v: Any) -> bool:
    return isinstance(v, str)


def _is_bool(v: Any) -> bool:
    return isinstance(v, bool)


def _is_int(v: Any) -> bool:
    return isinstance(v, int) and not isinstance(v, bool)


def _is_number(v: Any) -> bool:
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _private(path: str) -> Optional[str]:
    """Why a file holding a secret may not be used: other users can read or change it."""
    if sys.platform == "win32":
        # Windows keeps access in the file's ACL, which the installer's folder sets.
        return None
    try:
        info = os.stat(path)
    except OSError as error:
        return f"cannot be read: {error.strerror}"
    mode = info.st_mode
    # The group may read it when it is the service's own (root:velodrv-mqtt 0640 in /etc).
    group_reads = bool(mode & stat.S_IRGRP) and info.st_gid != os.getegid()
    if mode & (stat.S_IROTH | stat.S_IWOTH | stat.S_IWGRP) or group_reads:
        return (f"can be read or changed by other users (mode {stat.S_IMODE(mode):04o}, group {info.st_gid}); "
                f"it holds a password: chmod 600 it, or 640 with the service's own group")
    return None


def parse(path: str, data: bytes, environ: Mapping[str, str]) -> Config:
    """The configuration in ``data`` (the file ``path``'s bytes); ``ConfigError`` with every
    fault when there is one."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ConfigError([f"{path}: not UTF-8 text (byte {error.start})"]) from None
    try:
        top = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        message = str(error)
        found = re.search(r"at line (\d+)", message)
        where = f"{path}:{found.group(1)}" if found else path
        raise ConfigError([f"{where}: not valid TOML: {message}"]) from None
    r = _Reader(path, text)
    r.unknown(top, "", ("mqtt", "bridge", "homeassistant", "cards"))
    settings: Dict[str, Any] = {"path": path}
    _read_mqtt(r, top, path, environ, settings)
    _read_bridge(r, top, settings)
    _read_homeassistant(r, top, settings)
    settings["cards"] = _read_cards(r, top)
    if r.faults:
        raise ConfigError(r.faults)
    return Config(**settings)


def _read_mqtt(r: _Reader, top: Mapping[str, Any], path: str, environ: Mapping[str, str],
               settings: Dict[str, Any]) -> None:
    mqtt = r.table(top, "mqtt", "mqtt")
    r.unknown(mqtt, "mqtt", ("host", "port", "protocol", "keepalive", "client_id", "username",
                             "password", "password_file", "tls"))
    settings["host"] = r.get(mqtt, "host", "mqtt", _is_str, "a host name or address", "127.0.0.1")
    tls_table = r.table(mqtt, "tls", "mqtt.tls") if "tls" in mqtt else None
    port = r.get(mqtt, "port", "mqtt", _is_int, "a port number", 8883 if tls_table is not None else 1883)
    if not 1 <= port <= 65535:
        r.fault("mqtt.port", f"mqtt.port out of range: {port} (1-65535)")
    settings["port"] = port
    protocol = mqtt.get("protocol", 5)
    if protocol in (5, "5"):
        settings["protocol"] = 5
    elif protocol in ("3.1.1", 4, "4"):
        settings["protocol"] = 4
    else:
        r.fault("mqtt.protocol", f"mqtt.protocol must be 5 or \"3.1.1\", not {protocol!r}")
    keepalive = r.get(mqtt, "keepalive", "mqtt", _is_int, "a number of seconds", 20)
    if not 5 <= keepalive <= 65535:
        r.fault("mqtt.keepalive", f"mqtt.keepalive out of range: {keepalive} (5-65535 seconds)")
    settings["keepalive"] = keepalive
    settings["client_id"] = r.get(mqtt, "client_id", "mqtt", _is_str, "a string", None)
    settings["username"] = r.get(mqtt, "username", "mqtt", _is_str, "a string", None)
    if settings["username"] is None:
        if "password" in mqtt or "password_file" in mqtt:
            r.fault("mqtt.password" if "password" in mqtt else "mqtt.password_file",
                    "a password is given without mqtt.username")
        settings["password"] = None
    else:
        settings["password"] = _read_password(r, mqtt, path, environ)
    if tls_table is not None:
        r.unknown(tls_table, "mqtt.tls", ("ca", "cert", "key", "insecure"))
        base = Path(path).parent
        files = {}
        for key in ("ca", "cert", "key"):
            value = r.get(tls_table, key, "mqtt.tls", _is_str, "a file name", None)
            if value is not None:
                value = str(base / value)
                if not os.access(value, os.R_OK):
                    r.fault(f"mqtt.tls.{key}", f"mqtt.tls.{key}: cannot read {value}")
            files[key] = value
        if (files["cert"] is None) != (files["key"] is None):
            r.fault("mqtt.tls", "mqtt.tls needs both cert and key for a client certificate, or neither")
        if files["key"] is not None and os.access(files["key"], os.R_OK):
            why = _private(files["key"])
            if why:
                r.fault("mqtt.tls.key", f"the key file {files['key']} {why}")
        insecure = r.get(tls_table, "insecure", "mqtt.tls", _is_bool, "true or false", False)
        settings["tls"] = Tls(files["ca"], files["cert"], files["key"], insecure)


def _read_password(r: _Reader, mqtt: Mapping[str, Any], path: str, environ: Mapping[str, str]) -> Optional[str]:
    if "password" in mqtt:
        # A password in the file itself: the file must be as private as a password file.
        why = _private(path)
        if why:
            r.fault("mqtt.password", f"{path} {why}")
        return r.get(mqtt, "password", "mqtt", _is_str, "a string", None)  # type: ignore[no-any-return]
    name = r.get(mqtt, "password_file", "mqtt", _is_str, "a file name", None)
    if name is None:
        return environ.get(PASSWORD_ENV)
    name = str(Path(path).parent / name)
    why = _private(name)
    if why:
        r.fault("mqtt.password_file", f"the password file {name} {why}")
        return None
    try:
        with open(name, "rb") as f:
            raw = f.read(4097)
    except OSError as error:
        r.fault("mqtt.password_file", f"the password file {name} cannot be read: {error.strerror}")
        return None
    if len(raw) > 4096:
        r.fault("mqtt.password_file", f"the password file {name} is longer than 4096 bytes")
        return None
    try:
        return raw.decode("utf-8").rstrip("\r\n")
    except UnicodeDecodeError:
        r.fault("mqtt.password_file", f"the password file {name} is not UTF-8 text")
        return None


def _read_bridge(r: _Reader, top: Mapping[str, Any], settings: Dict[str, Any]) -> None:
    bridge = r.table(top, "bridge", "bridge")
    r.unknown(bridge, "bridge", ("node", "prefix", "poll_ms", "status_expiry_s", "max_payload"))
    node = r.get(bridge, "node", "bridge", _is_str, "a string", None)
    if node is None:
        node = default_node()
    elif not node or _NODE_CHARACTERS.search(node):
        r.fault("bridge.node", f"bridge.node {node!r} may hold only a-z, 0-9, _ and -")
    settings["node"] = node
    prefix = r.get(bridge, "prefix", "bridge", _is_str, "a string", "velodrv")
    if not _TOPIC_LEVEL.match(prefix):
        r.fault("bridge.prefix", f"bridge.prefix {prefix!r} is not a topic without wildcards")
    settings["prefix"] = prefix
    poll_ms = r.get(bridge, "poll_ms", "bridge", _is_number, "a number of milliseconds", 15)
    if not 1 <= poll_ms <= 60000:
        r.fault("bridge.poll_ms", f"bridge.poll_ms out of range: {poll_ms} (1-60000)")
    settings["poll_ms"] = float(poll_ms)
    expiry = r.get(bridge, "status_expiry_s", "bridge", _is_int, "a number of seconds", 60)
    if not 10 <= expiry <= 86400:
        r.fault("bridge.status_expiry_s", f"bridge.status_expiry_s out of range: {expiry} (10-86400)")
    settings["status_expiry_s"] = expiry
    limit = r.get(bridge, "max_payload", "bridge", _is_int, "a number of bytes", 1024)
    if not 64 <= limit <= 65536:
        r.fault("bridge.max_payload", f"bridge.max_payload out of range: {limit} (64-65536)")
    settings["max_payload"] = limit


def _read_homeassistant(r: _Reader, top: Mapping[str, Any], settings: Dict[str, Any]) -> None:
    ha = r.table(top, "homeassistant", "homeassistant")
    r.unknown(ha, "homeassistant", ("discovery", "prefix", "mode"))
    settings["discovery"] = r.get(ha, "discovery", "homeassistant", _is_bool, "true or false", True)
    prefix = r.get(ha, "prefix", "homeassistant", _is_str, "a string", "homeassistant")
    if not _TOPIC_LEVEL.match(prefix):
        r.fault("homeassistant.prefix", f"homeassistant.prefix {prefix!r} is not a topic without wildcards")
    settings["discovery_prefix"] = prefix
    mode = r.get(ha, "mode", "homeassistant", _is_str, "a string", "device")
    if mode not in ("device", "component"):
        r.fault("homeassistant.mode", f"homeassistant.mode must be \"device\" or \"component\", not {mode!r}")
    settings["discovery_mode"] = mode


def _read_cards(r: _Reader, top: Mapping[str, Any]) -> Dict[int, CardConfig]:
    cards = r.table(top, "cards", "cards")
    result: Dict[int, CardConfig] = {}
    for key, value in cards.items():
        name = f"cards.{key}"
        if not key.isdigit() or int(key) > 255:
            r.fault(name, f"[{name}]: a card is named by its number, 0-255, as the list shows it (@N)")
            continue
        if not isinstance(value, dict):
            r.fault(name, f"{name} must be a table")
            continue
        r.unknown(value, name, ("commands", "direction", "on_broker_loss", "grace_s"))
        commands = r.get(value, "commands", name, _is_bool, "true or false", False)
        direction = value.get("direction")
        groups: Optional[Tuple[str, str]] = None
        if direction is not None:
            if (isinstance(direction, list) and len(direction) == 2
                    and all(d in ("in", "out") for d in direction)):
                groups = (direction[0], direction[1])
            else:
                r.fault(f"{name}.direction",
                        f"{name}.direction must be two of \"in\" and \"out\" (lines 0-3, lines 4-7), not {direction!r}")
        loss = r.get(value, "on_broker_loss", name, _is_str, "a string", "hold")
        if loss not in ("hold", "off"):
            r.fault(f"{name}.on_broker_loss", f"{name}.on_broker_loss must be \"hold\" or \"off\", not {loss!r}")
        grace = r.get(value, "grace_s", name, _is_number, "a number of seconds", 10)
        if not 0 <= grace <= 86400:
            r.fault(f"{name}.grace_s", f"{name}.grace_s out of range: {grace} (0-86400)")
        result[int(key)] = CardConfig(commands, groups, loss, float(grace))
    return result


def load(path: str, environ: Optional[Mapping[str, str]] = None) -> Config:
    """The configuration in the file ``path``; ``ConfigError`` when it cannot be used."""
    try:
        with open(path, "rb") as f:
            data = f.read(1 << 20)
    except OSError as error:
        raise ConfigError([f"{path}: cannot be read: {error.strerror}"]) from None
    return parse(path, data, os.environ if environ is None else environ)
