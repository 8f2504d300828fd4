"""A site's mosquitto bridged into a cluster by dist/mqtt/mosquitto-bridge.conf.example as it
stands, on two mosquittos of the test's own (the cluster a plain one), with the rig's bridge on
the site's: what the rig keeps there is on the cluster alike, and the cluster's commands and
Home Assistant's start reach the rig and are answered there."""

from __future__ import annotations

import uuid
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Optional

import pytest

from conftest import ROOT, Sim
from mqtt_harness import NEEDS_BROKER, Bridge, Broker, Watcher, config, started, wait_until
from mqtt_harness import bridges, place  # noqa: F401 (fixtures)

pytestmark = NEEDS_BROKER

EXAMPLE = ROOT / "dist" / "mqtt" / "mosquitto-bridge.conf.example"
#: The example's lines that name the real cluster: its address, the site's login, its CA.
REPLACED = ("address", "remote_username", "remote_password", "bridge_cafile", "bridge_capath", "bridge_certfile",
            "bridge_keyfile", "bridge_insecure")
CARD0 = '[cards.0]\ncommands = true\ndirection = ["out", "in"]\n'
BASE = "velodrv/rig1"
DISCOVERY = "homeassistant/"


def site_configuration(cluster: Broker) -> str:
    """The example as the site's broker takes it, its bridge pointed at the test's cluster: only
    the lines of the address, the login and TLS are replaced."""
    lines = []
    for line in EXAMPLE.read_text().splitlines():
        key = line.split(" ", 1)[0]
        if key == "address":
            lines.append(f"address 127.0.0.1:{cluster.port}")
        elif key not in REPLACED:
            lines.append(line)
    return "allow_anonymous true\n" + "\n".join(lines) + "\n"


def kept(broker: Broker) -> Dict[str, bytes]:
    """The retained messages a broker has now, by topic: those sent to a new subscription before
    a message the subscriber publishes itself, which the broker sends after them."""
    w = Watcher(broker)
    try:
        end = f"probe/{uuid.uuid4().hex}"
        w.publish(end, b"end")
        w.wait_for(end)
        return {m.topic: m.payload for m in w.seen() if m.retain and m.topic != end}
    finally:
        w.close()


@dataclass
class Site:
    cluster: Broker
    site: Broker
    watcher: Watcher
    """Everything the cluster gets, from before the rig's bridge starts."""
    start_rig: Callable[[], Bridge]

    def link_up(self) -> None:
        """Waits until the site's broker says, on the cluster, that its bridge is connected."""
        w = Watcher(self.cluster, "$SYS/broker/connection/+/state")
        try:
            wait_until(lambda: any(m.payload == b"1" for m in w.seen()), "the site's bridge connected to the cluster")
        finally:
            w.close()


@pytest.fixture
def linked(place: Path, bridges: Callable[..., Bridge], sim: Sim) -> Iterator[Site]:
    (place / "cluster").mkdir()
    (place / "site").mkdir()
    cluster = Broker(place / "cluster").start()
    site = Broker(place / "site", site_configuration(cluster)).start()
    watcher = Watcher(cluster)
    rig_watcher = Watcher(site, f"{BASE}/status")

    def start_rig() -> Bridge:
        return started(bridges, rig_watcher, config(site.port, CARD0))

    s = Site(cluster, site, watcher, start_rig)
    try:
        s.link_up()
        yield s
    finally:
        rig_watcher.close()
        watcher.close()
        site.stop()
        cluster.stop()


def carried(s: Site) -> Dict[str, bytes]:
    """The retained messages the site's broker has now, once the cluster has had each of them
    with the same payload (says which it did not have, if any)."""
    site = kept(s.site)

    def missing() -> List[str]:
        seen = {m.topic: m.payload for m in s.watcher.seen()}
        return sorted(t for t, p in site.items() if seen.get(t) != p)
    try:
        wait_until(lambda: not missing(), "every retained message of the site's broker on the cluster")
    except AssertionError:
        raise AssertionError(f"not carried to the cluster: {missing()}") from None
    return site


def test_every_retained_message_of_the_rig_on_the_site_broker_is_on_the_cluster_alike(linked: Site) -> None:
    linked.start_rig()
    site = carried(linked)
    # What the rig keeps, in every kind the comparison must hold for; discovery by its prefix only.
    for topic in (f"{BASE}/status", f"{BASE}/index", f"{BASE}/0/info", f"{BASE}/0/status", f"{BASE}/0/state",
                  f"{BASE}/0/line/7", f"{BASE}/1/status"):
        assert topic in site, f"{topic} not on the site broker: {sorted(site)}"
    assert any(t.startswith(DISCOVERY) for t in site), f"no discovery on the site broker: {sorted(site)}"
    cluster = kept(linked.cluster)
    assert {t: cluster.get(t) for t in site} == site


# Each command kind, sent on the cluster to card 0 (lines 0-3 outputs, the inputs reading F0):
# its reply there, the writes it made, and the value the cluster's state then has.
COMMANDS = [
    ("line/2/set", {"state": "ON"}, "F4", ["0 16 F4"]),
    ("set", {"value": "0B", "mask": "0F"}, "FB", ["0 16 FB"]),
    ("direction/set", {"0-3": "out", "4-7": "out"}, None, ["0 17 03"]),
    ("get", {}, "F0", []),
]


@pytest.mark.parametrize("kind, payload, value, writes", COMMANDS, ids=[c[0] for c in COMMANDS])
def test_every_command_kind_sent_on_the_cluster_is_carried_out_and_answered_there(
        linked: Site, sim: Sim, kind: str, payload: Dict[str, Any], value: Optional[str], writes: List[str]) -> None:
    sim("input", "0", "F0")
    linked.start_rig()
    sim("writes", "--clear")
    mark = linked.watcher.mark()
    command_id = f"cluster-{kind}"
    linked.watcher.publish(f"{BASE}/0/{kind}", dict(payload, id=command_id))
    reply = linked.watcher.wait_for(f"{BASE}/0/response", after=mark,
                                    test=lambda m: bool(m.json().get("id") == command_id)).json()
    assert reply["status"] == "ok", reply
    if value is not None:
        assert reply["value"] == value
    assert sim.writes() == writes
    if kind == "direction/set":
        linked.watcher.wait_for(f"{BASE}/0/state", after=mark,
                                test=lambda m: bool(m.json()["direction"] == ["out", "out"]))
    elif writes:
        linked.watcher.wait_for(f"{BASE}/0/state", after=mark, test=lambda m: bool(m.json()["value"] == value))


def test_home_assistant_starting_on_the_cluster_brings_the_discovery_again_to_the_cluster(linked: Site) -> None:
    linked.start_rig()
    entries = {t for t in carried(linked) if t.startswith(DISCOVERY)}
    assert entries
    mark = linked.watcher.mark()
    linked.watcher.publish("homeassistant/status", b"online")

    def again() -> bool:
        return any(m.topic in entries and m.payload for m in linked.watcher.seen()[mark:])
    wait_until(again, "discovery again on the cluster after Home Assistant's online there")


def test_a_card_lost_while_the_site_broker_lost_its_retained_messages_is_taken_off_the_cluster(
        linked: Site, sim: Sim) -> None:
    rig = linked.start_rig()
    before = carried(linked)
    assert f"{BASE}/1/state" in before
    assert rig.stop() == 0
    # The site's broker starts again empty; the link brings each node's index back from the cluster.
    linked.site.stop()
    linked.site.start()
    back = Watcher(linked.site, f"{BASE}/index")
    try:
        back.wait_for(f"{BASE}/index", before[f"{BASE}/index"])
    finally:
        back.close()
    sim("reset", "--cards", "1")
    mark = linked.watcher.mark()
    linked.start_rig()
    linked.watcher.wait_for(f"{BASE}/status", b"online", after=mark)
    for topic in [t for t in before if t.startswith(f"{BASE}/1/")]:
        linked.watcher.wait_for(topic, b"", after=mark)
    after = kept(linked.cluster)
    assert not [t for t in after if t.startswith(f"{BASE}/1/")]
    assert set(t for t in after if t.startswith(DISCOVERY)) < set(t for t in before if t.startswith(DISCOVERY))
