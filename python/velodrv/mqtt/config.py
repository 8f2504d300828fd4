"""The bridge's configuration: a TOML file, checked whole before anything connects or writes.

Every fault is reported with the file's line it is on, all of them at once, so that one run of
``velodrv-mqtt --check`` is enough to mend a file.

What the bridge trusts (the configuration, the password file, the CA, the certificate and the
key) is used only when root or the service's own user owns it and no one else may change it:
who can change the configuration can point the bridge at their broker and open the commands.
"""

from __future__ import annotations

import ipaddress
import os
import re
import socket
import stat
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, List, Mapping, Optional, Tuple

from .commands import TOPIC_WORDS, card_number

if sys.version_info >= (3, 11):
    import tomllib
else:  # pragma: no cover - Python before 3.11 has it as a separate package
    import tomli as tomllib

#: Where a password may come from when the configuration names no file.
PASSWORD_ENV = "VELODRV_MQTT_PASSWORD"

#: The longest configuration file read.
MOST_BYTES = 1 << 20
#: The longest bridge.prefix and homeassistant.prefix, in UTF-8 bytes, and bridge.node: with
#: them every topic the bridge uses stays far inside the 65535 bytes an MQTT topic may have.
LONGEST_PREFIX = 1024
LONGEST_NODE = 128
#: The longest string MQTT carries (a client id, a user name, a password).
LONGEST_STRING = 65535

_NODE_CHARACTERS = re.compile(r"[^a-z0-9_-]")
_TOPIC_LEVEL = re.compile(r"[^#+/\x00]+(/[^#+/\x00]+)*")
# Brokers refuse a topic with a control character in it (mosquitto drops the client).
_CONTROL = re.compile(r"[\x01-\x1f\x7f-\x9f]")
_NUMBER_LEVEL = re.compile(r"[0-9]+")
_DNS_LABEL = re.compile(r"[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?")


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
    quoted keys, dotted keys), enough to point at the fault. A dotted key places the tables it
    makes too (``tls.ca = ...`` in ``[mqtt]`` places ``mqtt.tls``). A key it cannot place is
    reported at its table's line. Lines end at ``\n`` only, as TOML has them.
    """
    lines: Dict[str, int] = {}
    table = ""
    key_part = r'(?:[A-Za-z0-9_-]+|"[^"]*"|\'[^\']*\')'
    dotted = rf"{key_part}(?:\s*\.\s*{key_part})*"
    header = re.compile(rf"^\s*\[\[?\s*({dotted})\s*\]\]?")
    assignment = re.compile(rf"^\s*({dotted})\s*=")
    for number, line in enumerate(text.split("\n"), start=1):
        found = header.match(line)
        if found:
            table = _dotted(found.group(1))
            _place(lines, table, number)
            continue
        found = assignment.match(line)
        if found:
            name = _dotted(found.group(1))
            _place(lines, f"{table}.{name}" if table else name, number)
    return lines


def _place(lines: Dict[str, int], name: str, number: int) -> None:
    """``name`` and each table above it found first on line ``number``, unless placed before."""
    parts = name.split(".")
    for end in range(1, len(parts) + 1):
        lines.setdefault(".".join(parts[:end]), number)


def _dotted(name: str) -> str:
    parts = re.findall(r'"([^"]*)"|\'([^\']*)\'|([A-Za-z0-9_-]+)', name)
    return ".".join(next(p for p in part if p) if any(part) else "" for part in parts)


def _where(data: bytes, offset: int) -> Tuple[int, int]:
    """The line byte ``offset`` of ``data`` is on and its place in that line, both from 1."""
    return data.count(b"\n", 0, offset) + 1, offset - (data.rfind(b"\n", 0, offset) + 1) + 1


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


def _untrusted(path: str, secret: Optional[str], info: Optional[os.stat_result] = None) -> Optional[str]:
    """Why the file ``path`` (as ``info`` has it, else as it is now) may not be used: owned by
    a user other than root and the service's own, changeable by another user, or, when it holds
    ``secret`` ("a password"), readable by one. None when it may."""
    if sys.platform == "win32":
        # Windows keeps access in the file's ACL, which the installer's folder sets.
        return None
    if info is None:
        try:
            info = os.stat(path)
        except OSError as error:
            return f"cannot be read: {error.strerror}"
    faults = []
    mode = info.st_mode
    # The group may read it when it is the service's own (root:velodrv-mqtt 0640 in /etc).
    group_reads = bool(mode & stat.S_IRGRP) and info.st_gid != os.getegid()
    if secret is not None and (mode & (stat.S_IROTH | stat.S_IWOTH | stat.S_IWGRP) or group_reads):
        faults.append(f"can be read or changed by other users (mode {stat.S_IMODE(mode):04o}, group {info.st_gid}); "
                      f"it holds {secret}: chmod 600 it, or 640 with the service's own group")
    elif mode & (stat.S_IWOTH | stat.S_IWGRP):
        faults.append(f"can be changed by other users (mode {stat.S_IMODE(mode):04o}): chmod go-w it")
    if info.st_uid not in (0, os.geteuid()):
        faults.append(f"is owned by uid {info.st_uid}, neither root nor the user the service runs as "
                      f"(uid {os.geteuid()}): chown it")
    return "; ".join(faults) or None


def parse(path: str, data: bytes, environ: Mapping[str, str], info: Optional[os.stat_result] = None) -> Config:
    """The configuration in ``data`` (the file ``path``'s bytes); ``ConfigError`` with every
    fault when there is one. ``info``, the file's status as it was read, is checked too when
    given; without it only a file that holds a password is, as it is now."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        line, byte = _where(data, error.start)
        raise ConfigError([f"{path}:{line}: not UTF-8 text (byte {byte} of the line)"]) from None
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
    _check_own_file(r, top, info)
    if r.faults:
        raise ConfigError(r.faults)
    return Config(**settings)


def _check_own_file(r: _Reader, top: Mapping[str, Any], info: Optional[os.stat_result]) -> None:
    """The configuration file may be trusted; held as private as a password file when it has
    one. Without ``info`` (the file's status when read), only a file with a password is checked."""
    mqtt = top.get("mqtt")
    holds = isinstance(mqtt, dict) and "password" in mqtt
    if info is None and not holds:
        return
    why = _untrusted(r.path, "a password" if holds else None, info)
    if why and holds:
        r.fault("mqtt.password", f"{r.path} {why}")
    elif why:
        r.faults.append(f"{r.path}: {why}")


def _is_host(host: str) -> bool:
    """Whether ``host`` is an IP address literal (without brackets) or a DNS name (ASCII)."""
    try:
        ipaddress.ip_address(host)
        return True
    except ValueError:
        pass
    labels = (host[:-1] if host.endswith(".") else host).split(".")
    # A name whose last label is a number is an address mistyped, as 10.0.0.300 or 10.1.
    return (0 < len(host) <= 253 and all(_DNS_LABEL.fullmatch(label) for label in labels)
            and not _NUMBER_LEVEL.fullmatch(labels[-1]))


def _string(r: _Reader, table: Mapping[str, Any], key: str, name: str) -> Optional[str]:
    """A string MQTT carries: at most :data:`LONGEST_STRING` bytes in UTF-8."""
    value: Optional[str] = r.get(table, key, name, _is_str, "a string", None)
    if value is not None and len(value.encode("utf-8", "surrogatepass")) > LONGEST_STRING:
        r.fault(f"{name}.{key}", f"{name}.{key} is longer than {LONGEST_STRING} bytes (UTF-8)")
        return None
    return value


def _read_mqtt(r: _Reader, top: Mapping[str, Any], path: str, environ: Mapping[str, str],
               settings: Dict[str, Any]) -> None:
    mqtt = r.table(top, "mqtt", "mqtt")
    r.unknown(mqtt, "mqtt", ("host", "port", "protocol", "keepalive", "client_id", "username",
                             "password", "password_file", "tls"))
    host = r.get(mqtt, "host", "mqtt", _is_str, "a host name or address", "127.0.0.1")
    if not _is_host(host):
        r.fault("mqtt.host", f"mqtt.host {_shown(host)} is neither a DNS name nor an IP address")
    settings["host"] = host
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
    settings["client_id"] = _string(r, mqtt, "client_id", "mqtt")
    settings["username"] = _string(r, mqtt, "username", "mqtt")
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
                else:
                    _check_tls_file(r, key, value)
            files[key] = value
        if (files["cert"] is None) != (files["key"] is None):
            r.fault("mqtt.tls", "mqtt.tls needs both cert and key for a client certificate, or neither")
        insecure = r.get(tls_table, "insecure", "mqtt.tls", _is_bool, "true or false", False)
        settings["tls"] = Tls(files["ca"], files["cert"], files["key"], insecure)


def _check_tls_file(r: _Reader, key: str, path: str) -> None:
    """The CA (the broker is known by it), the certificate or the key may be trusted."""
    what = {"ca": ("CA file", None), "cert": ("certificate file", None), "key": ("key file", "a private key")}
    label, secret = what[key]
    why = _untrusted(path, secret)
    if why:
        r.fault(f"mqtt.tls.{key}", f"the {label} {path} {why}")


def _read_password(r: _Reader, mqtt: Mapping[str, Any], path: str, environ: Mapping[str, str]) -> Optional[str]:
    if "password" in mqtt:
        # A password in the file itself: the file is held as private as a password file.
        return _string(r, mqtt, "password", "mqtt")
    name = r.get(mqtt, "password_file", "mqtt", _is_str, "a file name", None)
    if name is None:
        password = environ.get(PASSWORD_ENV)
        if password is not None and len(password.encode("utf-8", "surrogateescape")) > LONGEST_STRING:
            r.faults.append(f"{PASSWORD_ENV} is longer than {LONGEST_STRING} bytes")
            return None
        return password
    name = str(Path(path).parent / name)
    try:
        with open(name, "rb") as f:
            # Checked as opened, so that the file read is the file checked.
            why = _untrusted(name, "a password", os.fstat(f.fileno()))
            raw = b"" if why else f.read(4097)
    except OSError as error:
        r.fault("mqtt.password_file", f"the password file {name} cannot be read: {error.strerror}")
        return None
    if why:
        r.fault("mqtt.password_file", f"the password file {name} {why}")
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
        why = _node_fault(node)
        if why:
            r.fault("bridge", f"bridge.node is not given, and the one the host name gives cannot be used: {why}; "
                              f"give bridge.node")
    else:
        why = _node_fault(node)
        if why:
            r.fault("bridge.node", f"bridge.node {why}")
    settings["node"] = node
    prefix = r.get(bridge, "prefix", "bridge", _is_str, "a string", "velodrv")
    why = _prefix_fault(prefix) or _taken_level(prefix)
    if why:
        r.fault("bridge.prefix", f"bridge.prefix {why}")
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


def _node_fault(node: str) -> Optional[str]:
    """Why ``node`` cannot be the node's topic level, as a phrase that starts with it quoted:
    too long, a character outside a-z, 0-9, _ and -, or a level another node's topics have
    (see :func:`_taken_level`). None when it can."""
    if len(node) > LONGEST_NODE:
        return f"{_shown(node)} is longer than {LONGEST_NODE} characters"
    if not node or _NODE_CHARACTERS.search(node):
        return f"{node!r} may hold only a-z, 0-9, _ and -"
    return _taken_level(node)


def _prefix_fault(prefix: str) -> Optional[str]:
    """Why the bridge cannot publish under ``prefix``, as a phrase that starts with it quoted:
    longer than :data:`LONGEST_PREFIX` bytes, wildcards or empty levels, control characters,
    or the broker's own ``$`` topics. None when it can."""
    size = len(prefix.encode("utf-8", "surrogatepass"))
    if size > LONGEST_PREFIX:
        return f"{_shown(prefix)} is {size} bytes long (UTF-8); at most {LONGEST_PREFIX}"
    if not _TOPIC_LEVEL.fullmatch(prefix):
        return f"{prefix!r} is not a topic without wildcards"
    if _CONTROL.search(prefix):
        return f"{prefix!r} holds a control character"
    if prefix.startswith("$"):
        return f"{prefix!r} starts with '$': topics such as $SYS/ are the broker's own"
    return None


def _taken_level(topic: str) -> Optional[str]:
    """Why a prefix or node ``topic`` could give this node another node's topics, as a phrase
    that starts with it quoted: a level of it is a number or a word the bridge uses under a
    node. None when none is."""
    for level in topic.split("/"):
        if _NUMBER_LEVEL.fullmatch(level) or level in TOPIC_WORDS:
            return (f"{topic!r} has the level {level!r}, which a node's topics have under it "
                    f"(a card number, or one of {', '.join(TOPIC_WORDS)}): another node's topics could be this one's")
    return None


def _shown(value: str) -> str:
    """A value in a fault: quoted, cut short."""
    text = repr(value)
    return text if len(text) <= 40 else text[:37] + "..."


def _read_homeassistant(r: _Reader, top: Mapping[str, Any], settings: Dict[str, Any]) -> None:
    ha = r.table(top, "homeassistant", "homeassistant")
    r.unknown(ha, "homeassistant", ("discovery", "prefix", "mode"))
    settings["discovery"] = r.get(ha, "discovery", "homeassistant", _is_bool, "true or false", True)
    prefix = r.get(ha, "prefix", "homeassistant", _is_str, "a string", "homeassistant")
    why = _prefix_fault(prefix)
    if why:
        r.fault("homeassistant.prefix", f"homeassistant.prefix {why}")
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
        number = card_number(key)
        if number is None:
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
        result[number] = CardConfig(commands, groups, loss, float(grace))
    return result


def load(path: str, environ: Optional[Mapping[str, str]] = None) -> Config:
    """The configuration in the file ``path``; ``ConfigError`` when it cannot be used, the
    file itself included (see :func:`_untrusted`)."""
    try:
        with open(path, "rb") as f:
            info = os.fstat(f.fileno())
            data = f.read(MOST_BYTES + 1)
    except OSError as error:
        raise ConfigError([f"{path}: cannot be read: {error.strerror}"]) from None
    if len(data) > MOST_BYTES:
        raise ConfigError([f"{path}: is longer than {MOST_BYTES} bytes"])
    return parse(path, data, os.environ if environ is None else environ, info)
