"""velodrv-mqtt against a real mosquitto started for each test, on the simulated cards: what it
publishes, the commands it carries out and refuses (checked in the simulator's write log), and
the broker's faults made for real (restart, kill, TLS, passwords and rights)."""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

from conftest import ROOT, Sim
from mqtt_harness import Bridge, Broker, Message, Watcher, config, folder, started, wait_until
from mqtt_harness import NEEDS_BROKER, bridges, broker, place, watcher  # noqa: F401 (fixtures)
from mqtt_harness import certificates as _certificates, openssl as _openssl

pytestmark = NEEDS_BROKER

CARD0 = '[cards.0]\ncommands = true\ndirection = ["out", "in"]\n'
BASE = "velodrv/rig1"


def command(watcher: Watcher, topic: str, payload: object, command_id: str) -> dict:  # type: ignore[type-arg]
    mark = watcher.mark()
    if isinstance(payload, dict):
        payload = dict(payload, id=command_id)
    watcher.publish(f"{BASE}/{topic}", payload)
    card = topic.split("/")[0]
    reply = watcher.wait_for(f"{BASE}/{card}/response", after=mark, test=lambda m: bool(m.json().get("id") == command_id))
    return reply.json()  # type: ignore[no-any-return]


def send(watcher: Watcher, topic: str, payload: bytes) -> dict:  # type: ignore[type-arg]
    """A command without an id, and the next reply on its card."""
    mark = watcher.mark()
    watcher.publish(f"{BASE}/{topic}", payload)
    return watcher.wait_for(f"{BASE}/{topic.split('/')[0]}/response", after=mark).json()  # type: ignore[no-any-return]


def test_at_start_it_publishes_states_and_discovery_before_online_and_writes_nothing(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    sim("input", "1", "A5")
    started(bridges, watcher, config(broker.port, "[cards.0]\ncommands = true\n"))
    seen = watcher.seen()
    topics = [m.topic for m in seen]
    online = topics.index(f"{BASE}/status")
    for topic in (f"{BASE}/0/state", f"{BASE}/1/state", f"{BASE}/1/line/7", f"{BASE}/0/info",
                  "homeassistant/device/rig1/card0/config", "homeassistant/device/rig1/card1/config"):
        assert topics.index(topic) < online, topic
    state = watcher.seen(f"{BASE}/1/state")[-1].json()
    assert state["value"] == "A5" and state["lines"] == [1, 0, 1, 0, 0, 1, 0, 1]
    assert state["direction"] == [None, None] and state["time"].endswith("Z")
    assert [m.payload for m in watcher.seen(f"{BASE}/1/line/0")] == [b"ON"]
    assert all(m.retain or m.topic.endswith("/sync") for m in seen)
    assert json.loads(watcher.seen(f"{BASE}/0/info")[-1].payload)["entry"] == "Simulated Tarvel-8A #0[0C60] @0"
    assert sim.writes() == []


def test_every_change_of_a_wave_arrives_once_in_order(sim: Sim, broker: Broker, watcher: Watcher,
                                                      bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port))
    first = watcher.seen(f"{BASE}/1/state")[-1].json()["seq"]
    wave = sim("wave", "1", "--period", "40", "--steps", "40", "--pattern", "random")
    values = [line.split()[-1] for line in wave.splitlines()]
    changes = [v for i, v in enumerate(values) if v != (values[i - 1] if i else "00")]
    wait_until(lambda: len(watcher.seen(f"{BASE}/1/state")) >= len(changes) + 1, "every change published")
    states = [m.json() for m in watcher.seen(f"{BASE}/1/state")][1:]
    assert [s["value"] for s in states] == changes
    assert [s["seq"] for s in states] == list(range(first + 1, first + 1 + len(changes)))


def test_a_command_is_one_read_modify_write_of_the_outputs_answered_with_the_read_back(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    sim("input", "0", "F0")
    started(bridges, watcher, config(broker.port, CARD0))
    sim("writes", "--clear")
    assert command(watcher, "0/line/2/set", {"state": "ON"}, "a") == {"id": "a", "status": "ok", "value": "F4",
                                                                      "error": None}
    assert command(watcher, "0/set", {"value": "0B", "mask": "0F"}, "b") == {"id": "b", "status": "ok", "value": "FB",
                                                                             "error": None}
    assert command(watcher, "0/line/0/set", {"state": "TOGGLE"}, "c")["value"] == "FA"
    assert command(watcher, "0/direction/set", {"0-3": "out", "4-7": "out"}, "d")["status"] == "ok"
    # The read-modify-write copies the input levels read into the latch: the lines keep them.
    assert sim.writes() == ["0 16 F4", "0 16 FB", "0 16 FA", "0 17 03"]
    state = watcher.wait_for(f"{BASE}/0/state", test=lambda m: bool(m.json()["direction"] == ["out", "out"])).json()
    assert state["value"] == "FA"
    assert [m.payload for m in watcher.seen(f"{BASE}/0/line/2")] == [b"OFF", b"ON", b"OFF"]


def test_plain_payloads_as_home_assistant_sends_them(sim: Sim, broker: Broker, watcher: Watcher,
                                                     bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port, CARD0))
    for payload, value in ((b"ON", "08"), (b"0", "00"), (b"1", "08"), (b"OFF", "00"), (b"TOGGLE", "08")):
        assert send(watcher, "0/line/3/set", payload) == {"id": None, "status": "ok", "value": value, "error": None}
    assert sim.writes() == ["0 17 01", "0 16 08", "0 16 00", "0 16 08", "0 16 00", "0 16 08"]


@pytest.mark.parametrize("topic, payload, error", [
    ("0/line/5/set", b"ON", "line 5 is an input"),
    ("0/line/8/set", b"ON", "line 8 is outside 0-7"),
    ("0/set", b'{"value": "FF", "mask": "F0"}', "line 4 is an input"),
    ("0/set", b'{"value": "1FF"}', "value must be one or two hexadecimal digits"),
    ("0/set", b'{"mask": "01"}', "value is missing"),
    ("0/line/1/set", b"HALF", "state must be ON, OFF, 1, 0 or TOGGLE"),
    ("0/line/1/set", b'{"state": "ON"', "payload is not valid JSON"),
    ("0/line/1/set", b'{"state": "ON", "colour": "red"}', "unknown field"),
    ("0/line/1/set", b"\xff\xfe", "payload is not UTF-8 text"),
    ("0/line/1/set", b'{"state": "ON", "pad": "' + b"x" * 2000 + b'"}', "over the limit of 1024"),
    ("0/set", b"[1, 2]", "payload must be a JSON object"),
    ("0/direction/set", b'{"0-3": "sideways"}', "lines 0-3 must be \"in\" or \"out\""),
    ("0/line/1/set", b'{"state": "ON", "ttl_ms": 100, "time": "2020-01-01T00:00:00.000Z"}', "expired"),
    ("1/line/1/set", b"ON", "commands are off for card 1"),
    ("1/set", b'{"value": "01", "mask": "01"}', "commands are off for card 1"),
])
def test_a_bad_command_is_answered_with_an_error_and_nothing_is_written(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge],
        topic: str, payload: bytes, error: str) -> None:
    bridge = started(bridges, watcher, config(broker.port, CARD0))
    mark = watcher.mark()
    watcher.publish(f"{BASE}/{topic}", payload)
    reply = watcher.wait_for(f"{BASE}/{topic.split('/')[0]}/response", after=mark).json()
    assert reply["status"] == "error" and error in reply["error"], reply
    assert sim.writes() == ["0 17 01"]
    bridge.wait_logged(error)


def test_the_direction_it_did_not_write_is_not_known_and_no_line_is_written_on_a_guess(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port, "[cards.0]\ncommands = true\n"))
    reply = command(watcher, "0/line/1/set", {"state": "ON"}, "x")
    assert reply["status"] == "error" and "direction is not known" in reply["error"]
    assert command(watcher, "0/direction/set", {"0-3": "out"}, "y")["status"] == "error"
    assert sim.writes() == []
    assert command(watcher, "0/direction/set", {"0-3": "out", "4-7": "in"}, "z")["status"] == "ok"
    assert command(watcher, "0/line/1/set", {"state": "ON"}, "w")["value"] == "02"
    assert sim.writes() == ["0 17 01", "0 16 02"]


@pytest.mark.parametrize("protocol", ["5", '"3.1.1"'])
def test_a_retained_command_is_never_carried_out(sim: Sim, broker: Broker, watcher: Watcher,
                                                 bridges: Callable[..., Bridge], protocol: str) -> None:
    watcher.publish(f"{BASE}/0/line/0/set", b"ON", retain=True)
    bridge = started(bridges, watcher, config(broker.port, CARD0, mqtt=f"protocol = {protocol}"))
    if protocol == "5":
        watcher.publish(f"{BASE}/0/line/1/set", b"ON", retain=True)
        bridge.wait_logged("retained command on velodrv/rig1/0/line/1/set ignored")
    else:
        bridge.wait_logged("retained command on velodrv/rig1/0/line/0/set ignored")
    # A command after them is carried out, and is the only write.
    assert command(watcher, "0/line/2/set", {"state": "ON"}, "after")["value"] == "04"
    assert sim.writes() == ["0 17 01", "0 16 04"]


def test_a_command_delivered_twice_is_carried_out_once(sim: Sim, broker: Broker, watcher: Watcher,
                                                       bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port, CARD0))
    for _ in range(2):
        watcher.publish(f"{BASE}/0/line/0/set", {"state": "TOGGLE", "id": "t1"})
    wait_until(lambda: len(watcher.seen(f"{BASE}/0/response")) >= 2, "two replies")
    replies = [m.json() for m in watcher.seen(f"{BASE}/0/response")]
    assert replies == [{"id": "t1", "status": "ok", "value": "01", "error": None},
                       {"id": "t1", "status": "ok", "value": "01", "error": None, "duplicate": True}]
    assert command(watcher, "0/line/0/set", {"state": "TOGGLE"}, "t2")["value"] == "00"
    assert sim.writes() == ["0 17 01", "0 16 01", "0 16 00"]


def test_get_publishes_the_state_now(sim: Sim, broker: Broker, watcher: Watcher,
                                     bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port))
    mark = watcher.mark()
    assert command(watcher, "1/get", {}, "g") == {"id": "g", "status": "ok", "value": "00", "error": None}
    watcher.wait_for(f"{BASE}/1/state", after=mark)
    assert sim.writes() == []


def test_after_the_broker_restarts_the_bridge_is_back_with_its_states_and_takes_commands(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    bridge = started(bridges, watcher, config(broker.port, CARD0))
    watcher.close()
    broker.stop()
    bridge.wait_logged("lost the broker")
    sim("input", "1", "3C")
    broker.start()
    # A new client of the restarted broker (which kept nothing) finds the states again.
    fresh = Watcher(broker)
    try:
        fresh.wait_for(f"{BASE}/status", b"online")
        assert fresh.wait_for(f"{BASE}/1/state").json()["value"] == "3C"
        assert send(fresh, "0/line/3/set", b"ON")["value"] == "08"
    finally:
        fresh.close()
    assert sim.writes() == ["0 17 01", "0 16 08"]


def test_a_bridge_that_dies_is_offline_by_its_will_and_one_stopped_says_so_itself(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    bridge = started(bridges, watcher, config(broker.port))
    mark = watcher.mark()
    bridge.stop(signal.SIGKILL)
    watcher.wait_for(f"{BASE}/status", b"offline", after=mark)
    bridge = started(bridges, watcher, config(broker.port))
    mark = watcher.mark()
    assert bridge.stop() == 0
    assert watcher.wait_for(f"{BASE}/status", after=mark).payload == b"offline"


def test_online_expires_unless_the_bridge_sends_it_again(sim: Sim, broker: Broker, watcher: Watcher,
                                                         bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port, bridge="status_expiry_s = 10"))
    first = watcher.wait_for(f"{BASE}/status", b"online")
    assert first.expiry is not None and 8 <= first.expiry <= 10
    again = watcher.wait_for(f"{BASE}/status", b"online", after=watcher.seen().index(first) + 1)
    # Sent again before the first runs out, and not much sooner.
    assert 2 <= again.time - first.time < 10
    # The states are the cards', not the bridge's sign of life: they do not expire.
    assert all(m.expiry is None for m in watcher.seen(f"{BASE}/0/state"))


def test_with_no_broker_at_first_it_keeps_trying_and_connects_when_one_comes(
        sim: Sim, place: Path, bridges: Callable[..., Bridge]) -> None:
    late = Broker(place)
    bridge = bridges(config(late.port)).start()
    bridge.wait_logged(f"cannot reach the broker at 127.0.0.1:{late.port}")
    late.start()
    try:
        w = Watcher(late)
        w.wait_for(f"{BASE}/status", b"online")
        w.close()
    finally:
        bridge.stop(signal.SIGKILL)
        late.stop()


def test_outputs_go_low_when_the_broker_is_gone_longer_than_the_grace(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    cards = CARD0 + 'on_broker_loss = "off"\ngrace_s = 1\n[cards.1]\ncommands = true\ndirection = ["out", "out"]\n'
    bridge = started(bridges, watcher, config(broker.port, cards))
    sim("input", "0", "F0")
    assert send(watcher, "0/line/1/set", b"ON")["value"] == "F2"
    assert command(watcher, "1/set", {"value": "FF"}, "all")["value"] == "FF"
    watcher.close()
    broker.stop()
    wait_until(lambda: "0 16 F0" in sim.writes(), "card 0's outputs driven low")
    bridge.wait_logged("card 0's output lines driven low")
    # Card 1 holds: only card 0 asked to be driven low.
    assert sim.writes() == ["0 17 01", "1 17 03", "0 16 F2", "1 16 FF", "0 16 F0"]


def test_a_card_the_driver_no_longer_lists_is_offline_until_it_is_back(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port, CARD0 + "[cards.1]\ncommands = true\n"))
    mark = watcher.mark()
    sim("fault", "count", "1")
    watcher.wait_for(f"{BASE}/1/status", b"offline", after=mark)
    reply = command(watcher, "1/get", {}, "gone")
    assert reply["status"] == "error" and reply["error"] == "no card 1"
    assert command(watcher, "0/get", {}, "here")["status"] == "ok"
    mark = watcher.mark()
    sim("input", "1", "42")
    sim("fault", "count", "off")
    watcher.wait_for(f"{BASE}/1/status", b"online", after=mark)
    assert watcher.wait_for(f"{BASE}/1/state", after=mark).json()["value"] == "42"
    assert sim.writes() == ["0 17 01"]


def test_without_a_driver_library_it_says_so_and_exits_1(tmp_path: Path) -> None:
    path = tmp_path / "b.toml"
    path.write_text('[mqtt]\nport = 1\n[bridge]\nnode = "x"\n')
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), VELODRV_LIBRARY=str(tmp_path / "none.so"))
    done = subprocess.run([sys.executable, "-m", "velodrv.mqtt", "--config", str(path)], capture_output=True,
                          text=True, env=env, timeout=60)
    assert done.returncode == 1
    assert "no usable card driver library" in done.stderr


def test_it_tells_systemd_it_is_ready_and_feeds_the_watchdog_from_the_polling_loop(
        sim: Sim, broker: Broker, place: Path) -> None:
    address = str(place / "notify")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(address)
    listener.settimeout(0.1)
    heard: list[str] = []

    def hear() -> list[str]:
        try:
            heard.append(listener.recv(256).decode())
        except socket.timeout:
            pass
        return heard

    bridge = Bridge(place, config(broker.port))
    os.environ["NOTIFY_SOCKET"], os.environ["WATCHDOG_USEC"] = address, "200000"
    try:
        bridge.start()
    finally:
        del os.environ["NOTIFY_SOCKET"], os.environ["WATCHDOG_USEC"]
    try:
        wait_until(lambda: "READY=1" in hear(), "READY=1")
        wait_until(lambda: hear().count("WATCHDOG=1") >= 3, "the watchdog fed three times")
        bridge.stop()
        wait_until(lambda: "STOPPING=1" in hear(), "STOPPING=1")
    finally:
        bridge.stop(signal.SIGKILL)
        listener.close()


# The broker's security, made for real.

@pytest.mark.parametrize("server_name, ca, connects", [
    ("127.0.0.1.nip.test", "ca.crt", False),  # the certificate names another host
    ("localhost", "other.crt", False),  # signed by a CA the bridge does not trust
    ("localhost", "ca.crt", True),
])
def test_tls_checks_the_broker_s_certificate_and_name(sim: Sim, place: Path, bridges: Callable[..., Bridge],
                                                      server_name: str, ca: str, connects: bool) -> None:
    _certificates(place, server_name)
    broker = Broker(place, f"allow_anonymous true\ncafile {place}/ca.crt\ncertfile {place}/server.crt\n"
                           f"keyfile {place}/server.key\n").start()
    text = config(broker.port, mqtt=f'[mqtt.tls]\nca = "{ca}"\n').replace('host = "127.0.0.1"', 'host = "localhost"')
    bridge = bridges(text).start()
    try:
        if connects:
            bridge.wait_logged("connected to the broker at localhost")
        else:
            bridge.wait_logged("cannot reach the broker at localhost")
            assert "connected to the broker" not in bridge.logged()
    finally:
        # The bridge goes first: it would otherwise go on knocking at a port that a later
        # broker may have.
        bridge.stop(signal.SIGKILL)
        broker.stop()


@pytest.mark.parametrize("with_certificate", [True, False])
def test_a_broker_that_asks_for_a_client_certificate_takes_the_configured_one(
        sim: Sim, place: Path, bridges: Callable[..., Bridge], with_certificate: bool) -> None:
    _certificates(place, "localhost")
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=rig1", "-keyout", str(place / "rig1.key"),
             "-out", str(place / "rig1.csr"))
    _openssl("x509", "-req", "-in", str(place / "rig1.csr"), "-CA", str(place / "ca.crt"), "-CAkey",
             str(place / "ca.key"), "-CAcreateserial", "-days", "2", "-out", str(place / "rig1.crt"))
    (place / "rig1.key").chmod(0o600)
    broker = Broker(place, f"allow_anonymous true\ncafile {place}/ca.crt\ncertfile {place}/server.crt\n"
                           f"keyfile {place}/server.key\nrequire_certificate true\n").start()
    tls = '[mqtt.tls]\nca = "ca.crt"\n' + ('cert = "rig1.crt"\nkey = "rig1.key"\n' if with_certificate else "")
    bridge = bridges(config(broker.port, mqtt=tls).replace('host = "127.0.0.1"', 'host = "localhost"')).start()
    try:
        if with_certificate:
            bridge.wait_logged("connected to the broker at localhost")
        else:
            # Refused in the handshake or at the first read after it, as the TLS version has it.
            wait_until(lambda: "the connection to the broker failed" in bridge.logged()
                       or "cannot reach the broker" in bridge.logged(), "the broker refusing the bridge")
            assert "connected to the broker" not in bridge.logged()
    finally:
        bridge.stop(signal.SIGKILL)
        broker.stop()


def test_a_tls_connection_that_breaks_is_a_lost_connection_not_the_end(sim: Sim, place: Path,
                                                                      bridges: Callable[..., Bridge]) -> None:
    import ssl
    import threading
    _certificates(place, "localhost")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(place / "server.crt"), str(place / "server.key"))
    server = socket.create_server(("127.0.0.1", 0))
    port = server.getsockname()[1]
    broken: List[bool] = []

    def serve() -> None:
        # A "broker" that takes the TLS handshake and the CONNECT, then puts a record no TLS
        # layer can read on the wire: the client's read fails inside the TLS layer.
        while len(broken) < 2:
            try:
                raw, _ = server.accept()
            except OSError:
                return
            with context.wrap_socket(raw, server_side=True) as conn:
                conn.recv(1024)
                os.write(conn.fileno(), b"\x17\x03\x03\x00\x08garbage!")
                broken.append(True)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    text = config(port, mqtt='[mqtt.tls]\nca = "ca.crt"\n').replace('host = "127.0.0.1"', 'host = "localhost"')
    bridge = bridges(text).start()
    try:
        wait_until(lambda: len(broken) >= 2, "the bridge connecting again after its connection broke")
        bridge.wait_logged("the connection to the broker failed")
        assert bridge.process is not None and bridge.process.poll() is None, bridge.logged()
    finally:
        server.close()
    assert bridge.stop() == 0


def test_a_password_and_the_broker_s_rights_are_kept(sim: Sim, place: Path, bridges: Callable[..., Bridge]) -> None:
    passwords = place / "passwords"
    for user, password in (("rig1", "s3cret"), ("viewer", "look")):
        subprocess.run(["mosquitto_passwd", "-b", *(["-c"] if user == "rig1" else []), str(passwords), user, password],
                       check=True, capture_output=True)
    (place / "acl").write_text("pattern readwrite velodrv/%u/#\npattern readwrite homeassistant/#\n"
                               "user viewer\ntopic read velodrv/#\n")
    broker = Broker(place, f"allow_anonymous false\npassword_file {passwords}\nacl_file {place / 'acl'}\n").start()
    try:
        secret = place / "password"
        secret.write_text("wrong\n")
        secret.chmod(0o600)
        text = config(broker.port, CARD0, mqtt='username = "rig1"\npassword_file = "password"')
        bridge = bridges(text).start()
        bridge.wait_logged("refused the connection")
        bridge.stop()
        assert "wrong" not in bridge.logged()
        secret.write_text("s3cret\n")
        bridge = bridges(text, "second.toml").start()
        bridge.wait_logged("connected to the broker")
        viewer = Watcher(broker, "velodrv/#", "viewer", "look")
        owner = Watcher(broker, "velodrv/rig1/#", "rig1", "s3cret")
        try:
            # The viewer's command is dropped by the broker; the owner's, sent after it, is the
            # only write.
            viewer.publish(f"{BASE}/0/line/0/set", b"ON")
            assert command(owner, "0/line/1/set", {"state": "ON"}, "o")["value"] == "02"
            # Each of the two runs wrote the configured direction at its start.
            assert sim.writes() == ["0 17 01", "0 17 01", "0 16 02"]
            assert "s3cret" not in bridge.logged()
        finally:
            viewer.close()
            owner.close()
            bridge.stop(signal.SIGKILL)
    finally:
        broker.stop()
