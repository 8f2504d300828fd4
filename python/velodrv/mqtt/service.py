"""``velodrv-mqtt``: the service as started, run until it is told to stop, and stopped cleanly."""

from __future__ import annotations

import argparse
import importlib
import logging
import os
import signal
import socket
import sys
import threading
import time
from typing import List, Optional

from ..errors import VelodrvError
from .config import Config, ConfigError, load
from .outbox import Outbox
from .poller import Poller

log = logging.getLogger("velodrv-mqtt")

#: The configuration used when none is given: where the package puts it.
DEFAULT_CONFIG = "/etc/velodrv-mqtt/velodrv-mqtt.toml"


def paho_missing() -> Optional[str]:
    """Why this interpreter cannot reach a broker, in one line naming what to install: Eclipse
    Paho cannot be imported (a python3 other than the system's does not see its package).
    None when it can."""
    try:
        importlib.import_module("paho.mqtt.client")
    except ImportError as error:
        return (f"cannot reach a broker: {sys.executable} has no Eclipse Paho MQTT client ({error}); "
                f"install python3-paho-mqtt, or velodrv with its mqtt extra (pip install 'velodrv[mqtt]')")
    return None


class Notifier:
    """Tells systemd the service is ready and, while the polling loop runs, that it is alive
    (its watchdog restarts a service whose loop hangs). Does nothing outside systemd."""

    def __init__(self) -> None:
        self._socket: Optional[socket.socket] = None
        self._address = os.environ.get("NOTIFY_SOCKET", "")
        usec = os.environ.get("WATCHDOG_USEC", "")
        pid = os.environ.get("WATCHDOG_PID", "")
        self._every = int(usec) / 2e6 if usec.isdigit() and (not pid or pid == str(os.getpid())) else 0.0
        self._last = 0.0
        if self._address and hasattr(socket, "AF_UNIX"):
            if self._address.startswith("@"):
                self._address = "\0" + self._address[1:]
            self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)

    def send(self, message: str) -> None:
        if self._socket is not None:
            try:
                self._socket.sendto(message.encode(), self._address)
            except OSError as error:
                log.warning("cannot tell systemd %r: %s", message, error)

    def heartbeat(self) -> None:
        if self._every:
            now = time.monotonic()
            if now - self._last >= self._every:
                self._last = now
                self.send("WATCHDOG=1")


def describe(config: Config) -> str:
    """What a checked configuration will do, in one paragraph for ``--check``."""
    security = "TLS" if config.tls is not None else "no TLS"
    if config.tls is not None and config.tls.insecure:
        security += " WITHOUT checking the broker's host name"
    login = f"as {config.username}" if config.username else "without a user name"
    commanded = [str(n) for n, c in sorted(config.cards.items()) if c.commands]
    lines = [
        f"broker {config.host}:{config.port}, MQTT {'5' if config.protocol == 5 else '3.1.1'}, {security}, {login}",
        f"topics under {config.prefix}/{config.node}/, every card polled every {config.poll_ms:g} ms",
        f"commands taken for card(s) {', '.join(commanded)}" if commanded else "commands taken for no card",
        (f"Home Assistant discovery under {config.discovery_prefix}/ ({config.discovery_mode})"
         if config.discovery else "no Home Assistant discovery"),
    ]
    return "\n".join(lines)


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="velodrv-mqtt",
        description="Publishes this machine's cards on an MQTT broker and takes commands for them.")
    parser.add_argument("--config", metavar="FILE", help=f"the configuration (TOML); default {DEFAULT_CONFIG}")
    parser.add_argument("--check", action="store_true", help="check the configuration, say what it does, and exit")
    parser.add_argument("--verbose", action="store_true", help="log each connection step")
    args = parser.parse_args(argv)
    path = args.config
    if path is None:
        if not os.path.lexists(DEFAULT_CONFIG):
            parser.error(f"the following arguments are required: --config (there is no {DEFAULT_CONFIG})")
        path = DEFAULT_CONFIG
    logging.basicConfig(stream=sys.stderr, format="velodrv-mqtt: %(message)s",
                        level=logging.DEBUG if args.verbose else logging.INFO)
    try:
        config = load(path)
    except ConfigError as error:
        for fault in error.faults:
            print(fault, file=sys.stderr)
        # One run says all that is to be mended, the file and what the service needs besides.
        missing = paho_missing()
        if missing:
            print(f"velodrv-mqtt: {missing}", file=sys.stderr)
        return 2
    if args.check:
        missing = paho_missing()
        if missing:
            print(f"velodrv-mqtt: {missing}", file=sys.stderr)
            return 1
        print(f"{path}: ok")
        print(describe(config))
        return 0
    return run(config)


def run(config: Config) -> int:
    missing = paho_missing()
    if missing:
        log.error("%s", missing)
        return 1
    # Imported here, once Paho is known to be there, so that its absence is said in one line.
    from .link import Link

    stop = threading.Event()
    for name in ("SIGTERM", "SIGINT", "SIGHUP", "SIGBREAK"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), lambda *_: stop.set())
    notifier = Notifier()
    outbox = Outbox()
    link: Optional[Link] = None
    started = time.monotonic()
    poller = Poller(config, outbox, lambda: link.down_since() if link is not None else started, notifier.heartbeat)
    try:
        poller.open_cards()
    except VelodrvError as error:
        log.error("%s", error)
        return 1
    link = Link(config, outbox, poller)
    # A thread that wants the interpreter gets it within a millisecond, not five: the polling
    # thread's tick must not wait behind the network's work.
    sys.setswitchinterval(0.001)
    poller.start()
    link.start()
    notifier.send("READY=1")
    cards = "the cards" if poller.cards else "no card"
    if poller.watching:
        log.info("watching %s for changes (the driver's watch); broker %s:%d", cards, config.host, config.port)
    else:
        log.info("polling %s every %g ms; broker %s:%d", cards, config.poll_ms, config.host, config.port)
    while not stop.wait(0.5):
        if not poller.alive or not link.alive:
            break
    notifier.send("STOPPING=1")
    poller.stop()
    link.stop()
    if poller.failure is not None or link.failure is not None:
        return 1
    log.info("stopped (%d ticks, %d skipped)", poller.ticks, poller.skipped)
    return 0
