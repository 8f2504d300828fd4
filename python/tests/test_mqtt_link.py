"""The bridge's connection as a plant leaves it running: TLS under traffic, messages that no
command may be, a broker that stalls or is cut off, floods of commands, and stops under traffic.
Each against a real mosquitto on a loopback port, on the simulated cards."""

from __future__ import annotations

import json
import re
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Callable, List

import pytest

from conftest import Sim
from velodrv.mqtt import summary
from mqtt_harness import Bridge, Broker, Watcher, certificates, config, wait_until
from mqtt_harness import NEEDS_BROKER, bridges, broker, place, watcher  # noqa: F401 (fixtures)

pytestmark = NEEDS_BROKER

CARD0 = '[cards.0]\ncommands = true\ndirection = ["out", "in"]\n'
BASE = "velodrv/rig1"
#: How long the traffic of the soak lasts.
SOAK_S = 60.0


def _tls_broker(place: Path) -> Broker:
    certificates(place, "localhost")
    return Broker(place, f"allow_anonymous true\ncafile {place}/ca.crt\ncertfile {place}/server.crt\n"
                         f"keyfile {place}/server.key\n").start()


def test_tls_stays_up_while_inputs_change_and_commands_come(sim: Sim, place: Path,
                                                            bridges: Callable[..., Bridge]) -> None:
    broker = _tls_broker(place)
    text = config(broker.port, CARD0, mqtt='[mqtt.tls]\nca = "ca.crt"\n').replace('host = "127.0.0.1"',
                                                                                 'host = "localhost"')
    watcher = Watcher(broker, f"{BASE}/#", tls={"ca": str(place / "ca.crt")})
    bridge = bridges(text).start()
    wave = None
    try:
        bridge.wait_logged("connected to the broker at localhost")
        steps = int(SOAK_S * 1000 / 20)
        # The inputs (lines 4-7 of card 0) change every 20 ms while commands come every 50 ms.
        wave = subprocess.Popen([str(sim_tool()), "wave", "0", "--period", "20", "--steps", str(steps),
                                 "--pattern", "random"], stdout=subprocess.DEVNULL)
        sent = 0
        until = time.monotonic() + SOAK_S
        while time.monotonic() < until:
            watcher.publish(f"{BASE}/0/line/{sent % 4}/set", {"state": "TOGGLE", "id": f"c{sent}"})
            sent += 1
            time.sleep(0.05)  # the pace of the commands, not a wait for anything

        def answered() -> bool:
            ids = {m.json().get("id") for m in watcher.seen(f"{BASE}/0/response")}
            return {f"c{n}" for n in range(sent)} <= ids
        wait_until(answered, "every command answered")
        logged = bridge.logged()
        assert logged.count("connected to the broker") == 1, logged[-3000:]
        assert "lost the broker" not in logged and "failed" not in logged, logged[-3000:]
        said = broker.log.read_text(errors="replace")
        assert "Protocol error" not in said and "wrong version" not in said, said[-3000:]
        # Nearly every step changes an input (lines 4-7); a quarter of them is far more than none.
        assert len(watcher.seen(f"{BASE}/0/state")) > steps // 4
    finally:
        if wave is not None:
            wave.kill()
            wave.wait()
        watcher.close()
        bridge.stop(signal.SIGKILL)
        broker.stop()


def sim_tool() -> Path:
    from conftest import SIM_TOOL
    return SIM_TOOL


LOSS = '[cards.0]\ncommands = true\ndirection = ["out", "in"]\non_broker_loss = "off"\ngrace_s = 2\n'
KEEPALIVE = 6


class Cut:
    """Loopback traffic to and from one port dropped by an nftables rule, as a cut cable or a
    firewall does: nothing is refused, nothing arrives."""

    def __init__(self, port: int) -> None:
        self.table = f"velodrv_test_{port}"
        self.port = port

    def __enter__(self) -> "Cut":
        chain = f"{{ type filter hook input priority -10; policy accept; }}"
        for command in (["add", "table", "inet", self.table],
                        ["add", "chain", "inet", self.table, "cut", chain],
                        ["add", "rule", "inet", self.table, "cut", "tcp", "dport", str(self.port), "drop"],
                        ["add", "rule", "inet", self.table, "cut", "tcp", "sport", str(self.port), "drop"]):
            subprocess.run(["nft", *command], check=True, capture_output=True)
        return self

    def __exit__(self, *args: object) -> None:
        subprocess.run(["nft", "delete", "table", "inet", self.table], capture_output=True)


def _can_cut() -> bool:
    if shutil.which("nft") is None:
        return False
    probe = subprocess.run(["nft", "list", "tables"], capture_output=True)
    return probe.returncode == 0


@pytest.mark.parametrize("outage", ["stall", "cut"])
def test_a_broker_that_stalls_or_is_cut_off_is_noticed_within_the_keepalive_and_outputs_go_low_after_the_grace(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge], outage: str) -> None:
    if outage == "cut" and not _can_cut():
        pytest.skip("nft cannot change this machine's rules (needs root and nftables; scripts/test installs it)")
    text = config(broker.port, LOSS, mqtt=f"keepalive = {KEEPALIVE}")
    bridge = bridges(text).start()
    bridge.wait_logged("connected to the broker")
    watcher.publish(f"{BASE}/0/line/0/set", b"ON")
    wait_until(lambda: "0 16 01" in sim.writes(), "line 0 driven high")
    assert broker.process is not None
    cut = Cut(broker.port)
    began = time.monotonic()
    if outage == "stall":
        broker.process.send_signal(signal.SIGSTOP)
    else:
        cut.__enter__()
    try:
        bridge.wait_logged("lost the broker")
        noticed = time.monotonic() - began
        wait_until(lambda: "0 16 00" in sim.writes(), "the outputs driven low")
        low = time.monotonic() - began
        # Noticed by the keepalive's rule, not at twice it; the grace counted from then.
        assert noticed <= KEEPALIVE + 2.5, (noticed, bridge.logged()[-2000:])
        assert 2 - 0.3 <= low - noticed <= 2 + 2.5, (noticed, low)
    finally:
        if outage == "stall":
            broker.process.send_signal(signal.SIGCONT)
        else:
            cut.__exit__()
    # Back once the broker answers again.
    wait_until(lambda: bridge.logged().count("connected to the broker") >= 2, "the bridge connected again",
               patience=40)
    assert bridge.stop() == 0


HOSTILE = [
    ("velodrv/rig1/0/line/\u00b2/set", b"ON"),  # a superscript two is a digit to str.isdigit()
    ("velodrv/rig1/\u00b2/set", b'{"value": "FF"}'),
    ("velodrv/rig1/\u0660/set", b'{"value": "FF"}'),  # an Arabic-Indic zero
    ("velodrv/rig1/0/line/\u0663/set", b"ON"),
    ("velodrv/rig1/00/set", b'{"value": "FF"}'),
    ("velodrv/rig1/0/set", b'{"value": "0F\\n"}'),
    ("velodrv/rig1/0/set", b'{"value": "FF", "mask": "F0"}'),  # lines 4-7 are inputs
    ("velodrv/rig1/0/line/3/set", b"\xff\xfe"),
    ("velodrv/rig1/0/set", b"[" * 5000 + b"]" * 5000),
    ("velodrv/rig1/99999999999999999999/set", b'{"value": "FF"}'),
]


@pytest.mark.parametrize("protocol", ["5", '"3.1.1"'])
def test_no_message_ends_the_service_nor_its_next_start(sim: Sim, broker: Broker, watcher: Watcher,
                                                        bridges: Callable[..., Bridge], protocol: str) -> None:
    text = config(broker.port, CARD0, mqtt=f"protocol = {protocol}")
    bridge = bridges(text).start()
    bridge.wait_logged("connected to the broker")
    for topic, payload in HOSTILE:
        watcher.publish(topic, payload)
    # Left retained as well: under MQTT 3.1.1 the broker sends them at every subscription.
    for topic, payload in HOSTILE:
        watcher.publish(topic, payload, retain=True)
    mark = watcher.mark()
    watcher.publish(f"{BASE}/0/line/1/set", {"state": "ON", "id": "after"})
    reply = watcher.wait_for(f"{BASE}/0/response", after=mark, test=lambda m: bool(m.json().get("id") == "after"))
    assert reply.json()["value"] == "02"
    assert bridge.stop() == 0
    again = bridges(text, "again.toml").start()
    again.wait_logged("connected to the broker")
    mark = watcher.mark()
    watcher.publish(f"{BASE}/0/line/2/set", {"state": "ON", "id": "again"})
    watcher.wait_for(f"{BASE}/0/response", after=mark, test=lambda m: bool(m.json().get("id") == "again"))
    assert again.stop() == 0
    # Nothing but the two commands and each start's direction was written.
    assert sim.writes() == ["0 17 01", "0 16 02", "0 17 01", "0 16 06"], bridge.logged()[-3000:]
    for topic, _ in HOSTILE:
        watcher.publish(topic, b"", retain=True)


def test_a_stop_under_traffic_is_clean(sim: Sim, broker: Broker, watcher: Watcher,
                                       bridges: Callable[..., Bridge]) -> None:
    stop = threading.Event()

    def flood() -> None:
        n = 0
        while not stop.is_set():
            watcher.client.publish(f"{BASE}/0/line/{n % 4}/set", b"TOGGLE", qos=1)
            n += 1
            time.sleep(0.002)

    wave = subprocess.Popen([str(sim_tool()), "wave", "0", "--period", "5", "--steps", "100000", "--pattern",
                             "random"], stdout=subprocess.DEVNULL)
    sender = threading.Thread(target=flood, daemon=True)
    sender.start()
    codes: List[int] = []
    try:
        for n in range(8):
            bridge = bridges(config(broker.port, CARD0), f"stop{n}.toml").start()
            bridge.wait_logged("connected to the broker")
            mark = watcher.mark()
            # Stopped while it reads commands and sends states and replies.
            wait_until(lambda: sum(m.topic == f"{BASE}/0/response" for m in watcher.seen()[mark:]) >= 50,
                       "commands answered")
            codes.append(bridge.stop())
            assert "Traceback" not in bridge.logged(), bridge.logged()[-3000:]
    finally:
        stop.set()
        sender.join()
        wave.kill()
        wave.wait()
    assert codes == [0] * 8


FLOOD = 20_000


def _said_dropped(logged: str) -> int:
    """The replies the bridge's log says it dropped."""
    found = re.findall(r"([\d,]+) replies dropped", logged)
    return sum(int(n.replace(",", "")) for n in found)


def test_under_a_flood_every_command_is_answered_or_busy_or_counted_as_dropped(
        sim: Sim, place: Path, bridges: Callable[..., Bridge]) -> None:
    sim("reset", "--cards", "16")
    # The broker keeps every command for the bridge, however far behind it is: what is not
    # answered is then the bridge's doing.
    broker = Broker(place, "allow_anonymous true\nmax_queued_messages 0\n").start()
    cards = "".join(f'[cards.{n}]\ncommands = true\ndirection = ["out", "in"]\n' for n in range(16))
    watcher = Watcher(broker, f"{BASE}/+/response")
    bridge = bridges(config(broker.port, cards)).start()
    try:
        bridge.wait_logged("connected to the broker")
        flooder = Watcher(broker, "velodrv/nothing/here")
        flooder.client.max_inflight_messages_set(1000)
        try:
            for n in range(FLOOD):
                flooder.client.publish(f"{BASE}/{n % 16}/line/{n % 4}/set",
                                       json.dumps({"state": "TOGGLE", "id": f"f{n}"}), qos=1)
            probe = {"state": "ON", "id": "probe"}
            watcher.publish(f"{BASE}/0/line/0/set", probe)

            def accounted() -> bool:
                ids = {m.json().get("id") for m in watcher.seen()}
                flood = sum(f"f{n}" in ids for n in range(FLOOD))
                return "probe" in ids and flood + _said_dropped(bridge.logged()) >= FLOOD
            wait_until(accounted, "every command of the flood answered or said dropped", patience=120)
        finally:
            flooder.close()
        replies = [m.json() for m in watcher.seen()]
        statuses = {r["status"] for r in replies}
        assert statuses <= {"ok", "error"}, statuses
        refused = {r["error"] for r in replies if r["status"] == "error"}
        assert all(e.startswith("busy") for e in refused), refused
        # Each command is answered once, and no reply is said dropped that came after all.
        flood_ids = [r["id"] for r in replies if str(r["id"]).startswith("f")]
        assert len(flood_ids) == len(set(flood_ids))
        assert len(flood_ids) + _said_dropped(bridge.logged()) == FLOOD
        assert bridge.stop() == 0
    finally:
        watcher.close()
        bridge.stop(signal.SIGKILL)
        broker.stop()


def test_a_flood_of_bad_commands_is_one_line_and_a_count_in_the_log(sim: Sim, place: Path,
                                                                     bridges: Callable[..., Bridge]) -> None:
    # The broker keeps every command for the bridge, however far behind it is (its default
    # drops past 1,000 queued): each refusal is then the bridge's to say.
    broker = Broker(place, "allow_anonymous true\nmax_queued_messages 0\n").start()
    watcher = Watcher(broker)
    try:
        flood_of_bad_commands(broker, watcher, bridges)
    finally:
        watcher.close()
        broker.stop()


def flood_of_bad_commands(broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    bridge = bridges(config(broker.port, CARD0)).start()
    bridge.wait_logged("connected to the broker")
    bad = 3000
    began = time.monotonic()
    for n in range(bad):
        # Refused by the topic, by the payload and by the poller: three kinds.
        watcher.client.publish(f"{BASE}/0/line/9/set", b"ON", qos=1)
        watcher.client.publish(f"{BASE}/0/set", json.dumps({"value": "ZZ", "id": f"b{n}"}), qos=1)
        watcher.client.publish(f"{BASE}/0/set", json.dumps({"value": "FF", "mask": "80", "id": f"i{n}"}), qos=1)
    wait_until(lambda: len(watcher.seen(f"{BASE}/0/response")) >= 3 * bad, "every bad command answered")
    took = time.monotonic() - began

    def said() -> "tuple[List[str], List[int]]":
        lines = bridge.logged().splitlines()
        whole = [line for line in lines if "refused" in line and "more refusals like" not in line]
        counted = [int(re.findall(r"and ([\d,]+) more", line)[0].replace(",", "")) for line in lines
                   if "more refusals like" in line]
        return whole, counted
    # Every refusal is in the log, whole or counted, once its window has ended.
    wait_until(lambda: len(said()[0]) + sum(said()[1]) == 3 * bad, "every refusal said or counted", patience=40)
    whole, counted = said()
    # One whole line of each kind a window (10 s), however many came.
    windows = int(took // summary.WINDOW_S) + 2
    assert 3 <= len(whole) <= 3 * windows, whole[:12]
    assert bridge.stop() == 0
