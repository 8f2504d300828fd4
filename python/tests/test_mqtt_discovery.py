"""Home Assistant's discovery against a real mosquitto, on the simulated cards: what the bridge
publishes and clears, each node's login confined to its own entries by the example ACL as shipped,
and entities handed over in Home Assistant's order when the topics change (a new mode, an
upgrade from topics that named the node and card in one level)."""

from __future__ import annotations

import signal
from pathlib import Path
from typing import Callable, List, Tuple

import pytest

from conftest import ROOT, Sim
from mqtt_harness import Bridge, Broker, Message, Watcher, config, password_file, started
from mqtt_harness import NEEDS_BROKER, bridges, broker, place, watcher  # noqa: F401 (fixtures)

pytestmark = NEEDS_BROKER

CARD0 = '[cards.0]\ncommands = true\ndirection = ["out", "in"]\n'
BASE = "velodrv/rig1"
ACL = ROOT / "dist" / "mqtt" / "mosquitto-acl.example"


def test_home_assistant_coming_online_brings_discovery_again_and_gone_cards_are_cleared(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    sim("reset", "--cards", "3")
    bridge = started(bridges, watcher, config(broker.port, "[cards.0]\ncommands = true\n"))
    device = watcher.wait_for("homeassistant/device/rig1/card0/config").json()
    assert device["dev"]["ids"] == ["velodrv_rig1_0"] and device["o"]["name"] == "velodrv-mqtt"
    components = device["cmps"]
    assert components["line0"]["p"] == "binary_sensor" and components["line0"]["name"] == "Line 0"
    assert components["line0_output"]["p"] == "switch"
    assert components["line0_output"]["availability_mode"] == "all"
    assert components["line0_output"]["unique_id"] == "velodrv_rig1_0_line0_output"
    assert "line0_output" not in watcher.wait_for("homeassistant/device/rig1/card1/config").json()["cmps"]
    mark = watcher.mark()
    watcher.publish("homeassistant/status", b"online")
    watcher.wait_for("homeassistant/device/rig1/card2/config", after=mark)
    bridge.stop()
    sim("reset", "--cards", "2")
    mark = watcher.mark()
    started(bridges, watcher, config(broker.port, "[cards.0]\ncommands = true\n"))
    assert watcher.wait_for("homeassistant/device/rig1/card2/config", after=mark).payload == b""
    # The gone card's retained topics are taken off too: nothing says it is still there.
    for topic in ("state", "status", "info", "line/7"):
        assert watcher.wait_for(f"{BASE}/2/{topic}", after=mark).payload == b"", topic
    assert watcher.wait_for(f"{BASE}/index", after=mark).json() == {
        "cards": [0, 1],
        "discovery": ["homeassistant/device/rig1/card0/config", "homeassistant/device/rig1/card1/config"]}
    assert watcher.wait_for("homeassistant/device/rig1/card1/config", after=mark).payload != b""


def test_a_configured_card_that_comes_later_is_published_with_its_discovery(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port, "[cards.2]\ncommands = true\n"))
    assert watcher.wait_for(f"{BASE}/2/status").payload == b"offline"
    mark = watcher.mark()
    sim("add", "Late", "0C99")
    watcher.wait_for(f"{BASE}/2/status", b"online", after=mark)
    assert watcher.wait_for(f"{BASE}/2/info", after=mark).json()["entry"] == "Late[0C99] @2"
    device = watcher.wait_for("homeassistant/device/rig1/card2/config", after=mark).json()
    assert "line0_output" in device["cmps"]
    assert watcher.wait_for(f"{BASE}/index", after=mark, test=lambda m: bool(m.json()["cards"] == [0, 1, 2]))


def test_component_discovery_for_consumers_without_device_discovery(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge]) -> None:
    started(bridges, watcher, config(broker.port, CARD0, homeassistant='mode = "component"'))
    switch = watcher.wait_for("homeassistant/switch/rig1/card0_line4_output/config").json()
    assert switch["command_topic"] == f"{BASE}/0/line/4/set" and switch["dev"]["ids"] == ["velodrv_rig1_0"]
    assert "p" not in switch
    watcher.wait_for("homeassistant/binary_sensor/rig1/card1_line7/config")


def retained(broker: Broker, topic: str, user: str, password: str) -> bytes:
    """What the broker keeps on ``topic``, as a client subscribing now is given it."""
    reader = Watcher(broker, topic, user, password)
    try:
        return reader.wait_for(topic).payload
    finally:
        reader.close()


def test_with_the_example_acl_each_node_writes_its_own_discovery_and_no_other_node_s(
        sim: Sim, place: Path, bridges: Callable[..., Bridge]) -> None:
    nodes = {"rig1": "first", "rig2": "second"}
    passwords = password_file(place, {**nodes, "homeassistant": "ha"})
    broker = Broker(place, f"allow_anonymous false\npassword_file {passwords}\nacl_file {ACL}\n").start()
    running: List[Bridge] = []
    try:
        home = Watcher(broker, "#", "homeassistant", "ha")
        try:
            for node, password in nodes.items():
                secret = place / f"{node}.password"
                secret.write_text(password + "\n")
                secret.chmod(0o600)
                text = config(broker.port, mqtt=f'username = "{node}"\npassword_file = "{node}.password"')
                running.append(started(bridges, home, text.replace('node = "rig1"', f'node = "{node}"'),
                                       f"{node}.toml", f"velodrv/{node}"))
            for node in nodes:
                for card in (0, 1):
                    entry = home.wait_for(f"homeassistant/device/{node}/card{card}/config").json()
                    assert entry["dev"]["ids"] == [f"velodrv_{node}_{card}"]
            theirs = "homeassistant/device/rig1/card0/config"
            before = retained(broker, theirs, "homeassistant", "ha")
            intruder = Watcher(broker, "velodrv/rig2/#", "rig2", "second")
            try:
                # Acknowledged, and dropped by the broker: rig2 may not write rig1's entry...
                intruder.publish(theirs, {"dev": {"ids": ["velodrv_rig1_0"]}, "cmps": {}}, retain=True)
                assert retained(broker, theirs, "homeassistant", "ha") == before
                # ...while its own it may.
                intruder.publish("homeassistant/device/rig2/card9/config", b"{}", retain=True)
                assert retained(broker, "homeassistant/device/rig2/card9/config", "homeassistant", "ha") == b"{}"
            finally:
                intruder.close()
        finally:
            home.close()
        for bridge in running:
            # Each bridge's subscriptions and messages were all its login's to make.
            assert "refused" not in bridge.logged(), bridge.logged()[-3000:]
    finally:
        # The bridges go first: they would otherwise go on knocking at a port that a later
        # broker may have.
        for bridge in running:
            bridge.stop(signal.SIGKILL)
        broker.stop()


DEVICE = ["homeassistant/device/rig1/card0/config", "homeassistant/device/rig1/card1/config"]
COMPONENT = ([f"homeassistant/binary_sensor/rig1/card0_line{k}/config" for k in range(8)]
             + [f"homeassistant/switch/rig1/card0_line{k}_output/config" for k in range(8)]
             + [f"homeassistant/binary_sensor/rig1/card1_line{k}/config" for k in range(8)])
#: The topics of the version before this one, which named the node and the card in one level.
EARLIER = ["homeassistant/device/rig1_0/config", "homeassistant/device/rig1_1/config"]
MIGRATE = {"migrate_discovery": True}


def kind(message: Message) -> str:
    if message.payload == b"":
        return "empty"
    return "mark" if message.json() == MIGRATE else "config"


@pytest.mark.parametrize("before, after, old, new", [
    ("device", "component", DEVICE, COMPONENT),
    ("component", "device", COMPONENT, DEVICE),
    ("earlier", "device", EARLIER, DEVICE),
    ("earlier", "component", EARLIER, COMPONENT),
], ids=["device-to-component", "component-to-device", "upgrade-to-device", "upgrade-to-component"])
def test_when_the_topics_change_the_entities_are_handed_over_in_home_assistant_s_order(
        sim: Sim, broker: Broker, watcher: Watcher, bridges: Callable[..., Bridge],
        before: str, after: str, old: List[str], new: List[str]) -> None:
    if before == "earlier":
        # What the earlier version left on the broker: its entries and its index.
        for card, topic in enumerate(old):
            watcher.publish(topic, {"dev": {"ids": [f"velodrv_rig1_{card}"]}, "cmps": {}}, retain=True)
        watcher.publish(f"{BASE}/index", {"cards": [0, 1], "discovery": old}, retain=True)
    else:
        started(bridges, watcher, config(broker.port, CARD0, homeassistant=f'mode = "{before}"')).stop()
    mark = watcher.mark()
    started(bridges, watcher, config(broker.port, CARD0, homeassistant=f'mode = "{after}"'), "second.toml")
    expected: List[Tuple[str, str]] = ([("mark", t) for t in old] + [("config", t) for t in new]
                                       + [("empty", t) for t in old])

    def handed() -> List[Message]:
        return [m for m in watcher.seen()[mark:]
                if m.topic.startswith("homeassistant/") and m.topic != "homeassistant/status"]

    for topic in old:
        watcher.wait_for(topic, b"", after=mark)
    assert [(kind(m), m.topic) for m in handed()] == expected
    assert all(m.retain for m in handed())
    assert watcher.wait_for(f"{BASE}/index", after=mark).json()["discovery"] == new
