"""A real mosquitto on a free loopback port, a client that records what it sees, and the bridge
as its own process: what the bridge's tests are made of.

Every wait here is for a condition, bounded by a deadline that is reported when it passes.
"""

from __future__ import annotations

import getpass
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Optional, TypeVar

import paho.mqtt.client as mqtt
import pytest
from paho.mqtt.properties import Properties
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.subscribeoptions import SubscribeOptions

import waits
from conftest import LIBRARY, ROOT

MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
#: The marks of a module of broker cases: run by the bridge's own check, skipped without mosquitto.
NEEDS_BROKER = [pytest.mark.broker,
                pytest.mark.skipif(not Path(MOSQUITTO).exists(), reason="mosquitto is not installed (scripts/test "
                                                                        "installs it)")]
#: The longest any one condition is waited for; the machine may be loaded.
PATIENCE = 20.0

T = TypeVar("T")


def wait_until(condition: Callable[[], Optional[T]], what: str, patience: float = PATIENCE) -> T:
    """waits.wait_until, with the patience a broker and a bridge need."""
    return waits.wait_until(condition, what, patience)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class Broker:
    """mosquitto with a configuration this test writes. It runs as the test's user (as root
    it would otherwise drop to its own user, who cannot read the test's files)."""

    def __init__(self, folder: Path, listener: str = "allow_anonymous true\n") -> None:
        self.folder = folder
        self.listener = listener
        self.port = free_port()
        self.process: Optional["subprocess.Popen[bytes]"] = None
        self.started_once = False
        self.log = folder / "mosquitto.log"

    def start(self) -> "Broker":
        """Starts mosquitto and waits until it says it runs. A port another program took since
        it was found free makes mosquitto end: then another port is tried, unless a bridge
        was told this one (a restart)."""
        for attempt in range(5):
            if self._start_once():
                return self
            if self.started_once:
                break
            self.port = free_port()
        raise AssertionError(f"mosquitto did not start: {self.log.read_text()[-2000:]}")

    def _start_once(self) -> bool:
        config = self.folder / "mosquitto.conf"
        config.write_text(f"user {getpass.getuser()}\npersistence false\nlog_dest stderr\nlog_type all\n"
                          f"listener {self.port} 127.0.0.1\n{self.listener}")
        offset = self.log.stat().st_size if self.log.exists() else 0
        with open(self.log, "ab") as log:
            process = subprocess.Popen([MOSQUITTO, "-c", str(config)], stdout=log, stderr=log)

        def said() -> str:
            with open(self.log, "rb") as f:
                f.seek(offset)
                return f.read().decode(errors="replace")

        def settled() -> Optional[str]:
            if process.poll() is not None:
                return "ended"
            return "running" if re.search(r"mosquitto version \S+ running", said()) else None

        if wait_until(settled, f"mosquitto on port {self.port} running or ended") == "ended":
            return False
        self.process = process
        self.started_once = True
        return True

    def stop(self, how: int = signal.SIGTERM) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(how)
            self.process.wait(PATIENCE)
        self.process = None


@dataclass(frozen=True)
class Message:
    topic: str
    payload: bytes
    retain: bool
    time: float
    expiry: Optional[int] = None
    """The MQTT 5 message expiry left when the broker sent it."""

    def json(self) -> Any:
        return json.loads(self.payload)


class Watcher:
    """A client that subscribes to everything and keeps what arrives, in order."""

    def __init__(self, broker: Broker, topics: str = "#", username: Optional[str] = None,
                 password: Optional[str] = None, tls: Optional[Dict[str, str]] = None) -> None:
        self.messages: List[Message] = []
        self._lock = threading.Lock()
        kwargs: Dict[str, Any] = {"client_id": f"watcher-{os.getpid()}-{id(self)}", "protocol": mqtt.MQTTv5}
        if hasattr(mqtt, "CallbackAPIVersion"):
            self.client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION1, **kwargs)
        else:
            self.client = mqtt.Client(**kwargs)
        if username is not None:
            self.client.username_pw_set(username, password)
        if tls is not None:
            self.client.tls_set(ca_certs=tls["ca"])
        self.client.on_message = self._on_message
        subscribed = threading.Event()
        self.client.on_subscribe = lambda *args: subscribed.set()
        # The retained flag as published, so that a check sees what is retained.
        options = SubscribeOptions(qos=1, retainAsPublished=True)
        self.client.on_connect = lambda c, *args: c.subscribe(topics, options=options)
        # Over TLS the broker's certificate names localhost.
        self.client.connect("127.0.0.1" if tls is None else "localhost", broker.port, 20)
        self.client.loop_start()
        wait_until(subscribed.is_set, "the watcher's subscription")

    def _on_message(self, client: Any, userdata: Any, message: Any) -> None:
        with self._lock:
            expiry = getattr(message.properties, "MessageExpiryInterval", None)
            self.messages.append(Message(message.topic, bytes(message.payload), bool(message.retain),
                                         time.monotonic(), expiry))

    def seen(self, topic: Optional[str] = None) -> List[Message]:
        with self._lock:
            return [m for m in self.messages if topic is None or m.topic == topic]

    def wait_for(self, topic: str, payload: Optional[bytes] = None, after: int = 0,
                 test: Optional[Callable[[Message], bool]] = None) -> Message:
        """The first message on ``topic`` (with ``payload``) after the first ``after`` messages."""
        def found() -> Optional[Message]:
            with self._lock:
                for m in self.messages[after:]:
                    if m.topic == topic and (payload is None or m.payload == payload) and (test is None or test(m)):
                        return m
            return None
        return wait_until(found, f"a message on {topic}" + (f" saying {payload!r}" if payload else ""))

    def mark(self) -> int:
        with self._lock:
            return len(self.messages)

    def publish(self, topic: str, payload: Any, retain: bool = False, expiry: Optional[int] = None) -> None:
        data = payload if isinstance(payload, bytes) else (
            payload.encode() if isinstance(payload, str) else json.dumps(payload).encode())
        properties = None
        if expiry is not None:
            properties = Properties(PacketTypes.PUBLISH)
            properties.MessageExpiryInterval = expiry
        self.client.publish(topic, data, qos=1, retain=retain, properties=properties).wait_for_publish(PATIENCE)

    def close(self) -> None:
        self.client.loop_stop()
        self.client.disconnect()


class Bridge:
    """velodrv-mqtt as a process of its own, from this checkout, on the test's state file."""

    def __init__(self, folder: Path, config: str, name: str = "bridge.toml") -> None:
        self.path = folder / name
        self.path.write_text(config)
        self.path.chmod(0o600)
        self.log = folder / (name + ".log")
        self.process: Optional["subprocess.Popen[bytes]"] = None

    def start(self, *extra: str, library: Path = LIBRARY) -> "Bridge":
        env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), VELODRV_LIBRARY=str(library))
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([sys.executable, "-m", "velodrv.mqtt", "--config", str(self.path), *extra],
                                            stdout=log, stderr=log, env=env)
        return self

    def logged(self) -> str:
        return self.log.read_text(errors="replace")

    def wait_logged(self, text: str) -> None:
        def found() -> bool:
            if self.process is not None and self.process.poll() is not None and text not in self.logged():
                raise AssertionError(f"the bridge ended ({self.process.returncode}): {self.logged()[-6000:]}")
            return text in self.logged()
        try:
            wait_until(found, f"the bridge's log saying {text!r}")
        except AssertionError as error:
            raise AssertionError(f"{error}; it says: {self.logged()[-1500:]}") from None

    def stop(self, how: int = signal.SIGTERM) -> int:
        if self.process is None:
            return 0
        if self.process.poll() is None:
            self.process.send_signal(how)
        code = self.process.wait(PATIENCE)
        self.process = None
        return code


def config(port: int, cards: str = "", **sections: str) -> str:
    """A bridge configuration for node "rig1" on the broker's port; ``cards`` and any section
    given are added as they stand."""
    mqtt_extra = sections.get("mqtt", "")
    bridge_extra = sections.get("bridge", "")
    text = f'[mqtt]\nhost = "127.0.0.1"\nport = {port}\n{mqtt_extra}\n[bridge]\nnode = "rig1"\n{bridge_extra}\n'
    if "homeassistant" in sections:
        text += f"[homeassistant]\n{sections['homeassistant']}\n"
    return text + cards


def started(bridges: Callable[..., "Bridge"], watcher: Watcher, text: str, name: str = "bridge.toml",
            base: str = "velodrv/rig1") -> "Bridge":
    """A bridge started on ``text``, once the watcher has seen it say ``online`` under ``base``."""
    mark = watcher.mark()
    bridge = bridges(text, name).start()
    try:
        watcher.wait_for(f"{base}/status", b"online", after=mark)
    except AssertionError as error:
        raise AssertionError(f"{error}; the bridge says: {bridge.logged()[-3000:]}") from None
    return bridge


def password_file(place: Path, logins: Dict[str, str]) -> Path:
    """A mosquitto password file with these user names and passwords."""
    path = place / "passwords"
    for number, (user, password) in enumerate(logins.items()):
        subprocess.run(["mosquitto_passwd", "-b", *(["-c"] if number == 0 else []), str(path), user, password],
                       check=True, capture_output=True)
    return path


def folder() -> Path:
    path = Path(tempfile.mkdtemp(prefix="velodrv-mqtt-"))
    return path


# Certificates for the TLS cases.

def openssl(*args: str) -> None:
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def certificates(place: Path, name: str) -> None:
    """A CA of the test's own and a server certificate for ``name`` signed by it."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
             "-keyout", str(place / "ca.key"), "-out", str(place / "ca.crt"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}",
             "-keyout", str(place / "server.key"), "-out", str(place / "server.csr"))
    (place / "san.ext").write_text(f"subjectAltName=DNS:{name}\n")
    openssl("x509", "-req", "-in", str(place / "server.csr"), "-CA", str(place / "ca.crt"), "-CAkey",
             str(place / "ca.key"), "-CAcreateserial", "-days", "2", "-extfile", str(place / "san.ext"),
             "-out", str(place / "server.crt"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=other CA",
             "-keyout", str(place / "other.key"), "-out", str(place / "other.crt"))


# The fixtures of the broker cases.

@pytest.fixture
def place() -> Iterator[Path]:
    path = folder()
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def broker(place: Path) -> Iterator[Broker]:
    b = Broker(place).start()
    yield b
    b.stop()


@pytest.fixture
def watcher(broker: Broker) -> Iterator[Watcher]:
    w = Watcher(broker)
    yield w
    w.close()


@pytest.fixture
def bridges(place: Path) -> Iterator[Callable[..., Bridge]]:
    made: List[Bridge] = []

    def make(text: str, name: str = "bridge.toml") -> Bridge:
        b = Bridge(place, text, name)
        made.append(b)
        return b

    yield make
    for b in made:
        b.stop(signal.SIGKILL)
