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
from typing import Any, Callable, Dict, List, Mapping, Optional, Tuple, Union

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

    def __init__(self, path: str, text: str, environ: Mapping[str, str]) -> None:
        self.path = path
        self.environ = environ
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


def _is_protocol(v: Any) -> bool:
    return v in (5, "5", "3.1.1", 4, "4")


def _protocol(v: Any) -> int:
    return 4 if v in ("3.1.1", 4, "4") else 5


def _is_direction(v: Any) -> bool:
    return isinstance(v, list) and len(v) == 2 and all(d in ("in", "out") for d in v)


def _same(v: Any) -> Any:
    return v


@dataclass(frozen=True)
class Kind:
    """What a key takes: the test a value passes, the phrase that names it in a fault and in the
    manual ("must be a port number"), and what the value is made into for the service."""
    what: str
    test: Callable[[Any], bool]
    make: Callable[[Any], Any] = _same


_STRING = Kind("a string", _is_str)
_HOST = Kind("a host name or address", _is_str)
_FILE = Kind("a file name", _is_str)
_FLAG = Kind("true or false", _is_bool)
_PORT = Kind("a port number", _is_int)
_SECONDS = Kind("a number of seconds", _is_int)
_BYTES = Kind("a number of bytes", _is_int)
_MILLISECONDS = Kind("a number of milliseconds", _is_number, float)
_TIME = Kind("a number of seconds", _is_number, float)
_PROTOCOL = Kind('5 or "3.1.1"', _is_protocol, _protocol)
_DIRECTION = Kind('two of "in" and "out" (lines 0-3, lines 4-7)', _is_direction, tuple)


@dataclass(frozen=True)
class Range:
    """The values a number may have, ``low`` to ``high``; ``unit`` follows them in a fault."""
    low: float
    high: float
    unit: str = ""

    def __str__(self) -> str:
        return f"{self.low}-{self.high}"


@dataclass(frozen=True)
class Key:
    """One key of the file, declared once: the reader, its faults and the manual's table of keys
    come from it.

    ``section`` is the table it is in (``cards.N`` for every card's); ``allowed`` a
    :class:`Range`, or the strings it may be; ``help`` one line for the manual. ``read``, for a
    key with a rule of its own, is given the key as it is read and gives its value (see
    :class:`_Reading`). ``setting`` is the field of :class:`Config` (:class:`Tls`,
    :class:`CardConfig`) the value fills: the key's own name when empty, none when None (a key
    read for another's sake)."""
    section: str
    name: str
    kind: Kind
    default: Any
    allowed: Union[Range, Tuple[str, ...], None]
    help: str
    read: Optional[Callable[["_Reading"], Any]] = None
    setting: Optional[str] = ""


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
    r = _Reader(path, text, environ)
    r.unknown(top, "", _known(""))
    settings: Dict[str, Any] = {"path": path}
    _read_mqtt(r, top, settings)
    for section in ("bridge", "homeassistant"):
        settings.update(_read_keys(r, r.table(top, section, section), section))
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


def _host_fault(host: str) -> Optional[str]:
    return None if _is_host(host) else f"{_shown(host)} is neither a DNS name nor an IP address"


def _mqtt_string(key: _Reading) -> Optional[str]:
    """A string MQTT carries: at most :data:`LONGEST_STRING` bytes in UTF-8; None when longer."""
    value: Optional[str] = key.value()
    if value is not None and len(value.encode("utf-8", "surrogatepass")) > LONGEST_STRING:
        key.fault(f"{key.name} is longer than {LONGEST_STRING} bytes (UTF-8)")
        return None
    return value


def _port(key: _Reading) -> Any:
    """The broker's port: 8883 by default when the file has [mqtt.tls]."""
    return key.value(8883) if "tls" in key.table else key.value()


def _read_mqtt(r: _Reader, top: Mapping[str, Any], settings: Dict[str, Any]) -> None:
    """The broker's settings: [mqtt], and [mqtt.tls] (TLS) when the file has it."""
    mqtt = r.table(top, "mqtt", "mqtt")
    settings.update(_read_keys(r, mqtt, "mqtt"))
    if "tls" in mqtt:
        settings["tls"] = Tls(**_read_keys(r, r.table(mqtt, "tls", "mqtt.tls"), "mqtt.tls"))


def _trusted(label: str, secret: Optional[str] = None) -> Callable[[_Reading], Optional[str]]:
    """The rule of a file the bridge trusts (the CA: the broker is known by it, the certificate,
    the key): named relative to the configuration's folder, readable, and as
    :func:`_untrusted` has it. ``label`` names it in a fault; ``secret`` is what it holds, if
    other users may not read it."""
    def read(key: _Reading) -> Optional[str]:
        name: Optional[str] = key.value()
        if name is None:
            return None
        path = str(Path(key.r.path).parent / name)
        if not os.access(path, os.R_OK):
            key.fault(f"{key.name}: cannot read {path}")
        else:
            why = _untrusted(path, secret)
            if why:
                key.fault(f"the {label} {path} {why}")
        return path
    return read


_CA_FILE = _trusted("CA file")
_CERTIFICATE_FILE = _trusted("certificate file")
_KEY_FILE = _trusted("key file", "a private key")


def _client_key(key: _Reading) -> Optional[str]:
    """The client certificate's key: given with the certificate, or neither is."""
    path = _KEY_FILE(key)
    if (key.earlier["cert"] is None) != (path is None):
        key.fault(f"{key.within} needs both cert and key for a client certificate, or neither", key.within)
    return path


def _password(key: _Reading) -> Optional[str]:
    """A password in the file itself, which is then held as private as a password file (see
    :func:`_check_own_file`); taken only with a user name."""
    if key.earlier["username"] is None:
        if key.given:
            key.fault("a password is given without mqtt.username")
        return None
    return _mqtt_string(key)


def _password_file(key: _Reading) -> Optional[str]:
    """The password: with a user name, the file's own (mqtt.password), else the password file's,
    else the environment's (:data:`PASSWORD_ENV`)."""
    if key.earlier["username"] is None:
        if key.given and "password" not in key.table:
            key.fault("a password is given without mqtt.username")
        return None
    if "password" in key.table:
        given: Optional[str] = key.earlier["password"]
        return given
    name: Optional[str] = key.value()
    if name is None:
        return _environment_password(key.r)
    return _read_password_file(key, str(Path(key.r.path).parent / name))


def _environment_password(r: _Reader) -> Optional[str]:
    password = r.environ.get(PASSWORD_ENV)
    if password is not None and len(password.encode("utf-8", "surrogateescape")) > LONGEST_STRING:
        r.faults.append(f"{PASSWORD_ENV} is longer than {LONGEST_STRING} bytes")
        return None
    return password


def _read_password_file(key: _Reading, name: str) -> Optional[str]:
    try:
        with open(name, "rb") as f:
            # Checked as opened, so that the file read is the file checked.
            why = _untrusted(name, "a password", os.fstat(f.fileno()))
            raw = b"" if why else f.read(4097)
    except OSError as error:
        key.fault(f"the password file {name} cannot be read: {error.strerror}")
        return None
    if why:
        key.fault(f"the password file {name} {why}")
        return None
    if len(raw) > 4096:
        key.fault(f"the password file {name} is longer than 4096 bytes")
        return None
    try:
        return raw.decode("utf-8").rstrip("\r\n")
    except UnicodeDecodeError:
        key.fault(f"the password file {name} is not UTF-8 text")
        return None


def _node(key: _Reading) -> str:
    """The node's topic level: the host name's (see :func:`default_node`) when not given."""
    node: Optional[str] = key.value()
    if node is None:
        node = default_node()
        why = _node_fault(node)
        if why:
            key.fault(f"{key.name} is not given, and the one the host name gives cannot be used: {why}; "
                      f"give {key.name}", key.within)
    else:
        why = _node_fault(node)
        if why:
            key.fault(f"{key.name} {why}")
    return node


def _checked(rule: Callable[[Any], Optional[str]]) -> Callable[[_Reading], Any]:
    """The rule of a key whose value ``rule`` tells why it cannot be used, as a phrase that
    follows the key's name in the fault."""
    def read(key: _Reading) -> Any:
        value = key.value()
        why = rule(value)
        if why:
            key.fault(f"{key.name} {why}")
        return value
    return read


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


def _bridge_prefix_fault(prefix: str) -> Optional[str]:
    return _prefix_fault(prefix) or _taken_level(prefix)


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
        result[number] = CardConfig(**_read_keys(r, value, "cards.N", name))
    return result


#: What :meth:`_Reading.value` is given for the default when it is the key's declared one.
_DECLARED: Any = object()


class _Reading:
    """A key as it is read: what the rule of a key that has one (:attr:`Key.read`) is given."""

    def __init__(self, r: _Reader, key: Key, table: Mapping[str, Any], within: str,
                 earlier: Mapping[str, Any]) -> None:
        self.r = r
        self.key = key
        self.table = table
        """The table the key is in, as parsed."""
        self.within = within
        """That table's name, as ``cards.3``."""
        self.name = f"{within}.{key.name}"
        self.earlier = earlier
        """The values of the keys of the table read before this one, by key."""

    @property
    def given(self) -> bool:
        return self.key.name in self.table

    def value(self, default: Any = _DECLARED) -> Any:
        """The value the file gives, when it is of the key's kind and allowed (a fault noted
        when it is not), else its default, or ``default``; made what the service takes."""
        key = self.key
        value = self.r.get(self.table, key.name, self.within, key.kind.test, key.kind.what,
                           key.default if default is _DECLARED else default)
        if isinstance(key.allowed, Range) and not key.allowed.low <= value <= key.allowed.high:
            unit = f" {key.allowed.unit}" if key.allowed.unit else ""
            self.fault(f"{self.name} out of range: {value} ({key.allowed}{unit})")
        elif isinstance(key.allowed, tuple) and value not in key.allowed:
            self.fault(f"{self.name} must be {_either(key.allowed)}, not {value!r}")
        return None if value is None else key.kind.make(value)

    def fault(self, message: str, name: Optional[str] = None) -> None:
        """Notes ``message`` at the key's line, or at ``name``'s."""
        self.r.fault(self.name if name is None else name, message)


def _either(choices: Tuple[str, ...]) -> str:
    return " or ".join(f'"{choice}"' for choice in choices)


def _read_keys(r: _Reader, table: Mapping[str, Any], section: str, within: Optional[str] = None) -> Dict[str, Any]:
    """The keys of ``section`` in ``table`` (named ``within`` in the file, when not ``section``
    itself), each key's value by the setting it fills; a key the section does not have is a
    fault. The keys are read in the order :data:`KEYS` has them."""
    within = section if within is None else within
    r.unknown(table, within, _known(section))
    values: Dict[str, Any] = {}
    for key in KEYS:
        if key.section == section:
            reading = _Reading(r, key, table, within, values)
            values[key.name] = reading.value() if key.read is None else key.read(reading)
    return {key.setting or key.name: values[key.name]
            for key in KEYS if key.section == section and key.setting is not None}


def _known(section: str) -> Tuple[str, ...]:
    """What a table of ``section`` ("" for the file's top) may hold: its keys, then its tables."""
    known = [key.name for key in KEYS if key.section == section]
    under = f"{section}." if section else ""
    for key in KEYS:
        if key.section.startswith(under) and key.section != section:
            table = key.section[len(under):].split(".")[0]
            if table not in known:
                known.append(table)
    return tuple(known)


#: Every key of the file, a row each, in the order they are read and listed.
KEYS: Tuple[Key, ...] = (
    Key("mqtt", "host", _HOST, "127.0.0.1", None,
        "The broker: a DNS name or an IP address (IPv6 without brackets).", read=_checked(_host_fault)),
    Key("mqtt", "port", _PORT, 1883, Range(1, 65535), "The broker's port; 8883 by default with [mqtt.tls].",
        read=_port),
    Key("mqtt", "protocol", _PROTOCOL, 5, None, "The MQTT version the bridge speaks."),
    Key("mqtt", "keepalive", _SECONDS, 20, Range(5, 65535, "seconds"),
        "The broker is taken as lost when it has sent nothing for this long."),
    Key("mqtt", "client_id", _STRING, None, None, "The MQTT client id; velodrv-mqtt-NODE when not given.",
        read=_mqtt_string),
    Key("mqtt", "username", _STRING, None, None, "The user name the bridge logs in with; none when not given.",
        read=_mqtt_string),
    Key("mqtt", "password", _STRING, None, None,
        "The password in the configuration itself, which other users may then not read.",
        read=_password, setting=None),
    Key("mqtt", "password_file", _FILE, None, None,
        f"A file that holds the password; with neither it nor mqtt.password, {PASSWORD_ENV} "
        "in the environment.", read=_password_file, setting="password"),
    Key("mqtt.tls", "ca", _FILE, None, None,
        "The CA the broker's certificate is checked against; the system's when not given.", read=_CA_FILE),
    Key("mqtt.tls", "cert", _FILE, None, None, "A client certificate, given with its key.",
        read=_CERTIFICATE_FILE),
    Key("mqtt.tls", "key", _FILE, None, None, "The client certificate's key, which other users may not read.",
        read=_client_key),
    Key("mqtt.tls", "insecure", _FLAG, False, None,
        "true skips the check of the broker's host name (logged at every start)."),
    Key("bridge", "node", _STRING, None, None,
        f"The node's topic level, at most {LONGEST_NODE} characters of a-z, 0-9, _ and -; "
        "the host name when not given.", read=_node),
    Key("bridge", "prefix", _STRING, "velodrv", None,
        f"The topic the node's topics are under, at most {LONGEST_PREFIX} bytes.",
        read=_checked(_bridge_prefix_fault)),
    Key("bridge", "poll_ms", _MILLISECONDS, 15, Range(1, 60000),
        "How often every card is read, where the driver has no watch."),
    Key("bridge", "status_expiry_s", _SECONDS, 60, Range(10, 86400),
        "How long an online status lasts with MQTT 5 unless sent again (which the bridge does at half that time)."),
    Key("bridge", "max_payload", _BYTES, 1024, Range(64, 65536), "The longest command payload taken."),
    Key("homeassistant", "discovery", _FLAG, True, None, "Whether Home Assistant's discovery is published."),
    Key("homeassistant", "prefix", _STRING, "homeassistant", None,
        "The topic Home Assistant's discovery is published under.",
        read=_checked(_prefix_fault), setting="discovery_prefix"),
    Key("homeassistant", "mode", _STRING, "device", ("device", "component"),
        "A discovery entry per card, or one per entity for consumers without device discovery.",
        setting="discovery_mode"),
    Key("cards.N", "commands", _FLAG, False, None, "Whether commands are taken for the card."),
    Key("cards.N", "direction", _DIRECTION, None, None, "Written once at start, only when given."),
    Key("cards.N", "on_broker_loss", _STRING, "hold", ("hold", "off"),
        "What the card's output lines do once the broker is lost: stay, or go low grace_s seconds after."),
    Key("cards.N", "grace_s", _TIME, 10, Range(0, 86400),
        "How long on_broker_loss = \"off\" waits after the loss of the broker."),
)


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
