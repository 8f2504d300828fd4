"""Home Assistant's discovery messages without a broker: the topics of both modes (the node a
level of its own, the ids as Home Assistant has them), and the steps that take Home Assistant
from what an earlier run published to what this one publishes."""

from __future__ import annotations

import json
import re
from typing import Any, Dict, List, Tuple

import pytest

from velodrv._cards import CardInfo
from velodrv.mqtt import discovery
from velodrv.mqtt.config import Config, parse
from velodrv.mqtt.discovery import MIGRATE, Message
from velodrv.mqtt.payloads import Info

CARDS = "[cards.0]\ncommands = true\n"
PREFIX = "homeassistant"


def configured(mode: str = "device", cards: str = CARDS, node: str = "rig1", extra: str = "") -> Config:
    text = f'[bridge]\nnode = "{node}"\n[homeassistant]\nmode = "{mode}"\n{extra}\n{cards}'
    return parse("bridge.toml", text.encode(), {})


def published(config: Config, cards: Tuple[int, ...] = (0, 1)) -> List[Message]:
    """What a run with the cards ``cards`` publishes, as the bridge does it."""
    return [m for card in cards for m in discovery.messages(config, card, Info.of(CardInfo(card, 0x0C60, "Tarvel-8A")))]


def topics(messages: List[Message]) -> List[str]:
    return [t for t, _ in messages]


def unique_ids(config: Config, messages: List[Message]) -> List[str]:
    ids = []
    for _, payload in messages:
        value = json.loads(payload)
        ids += [c["unique_id"] for c in value["cmps"].values()] if config.discovery_mode == "device" \
            else [value["unique_id"]]
    return sorted(ids)


SENSORS = [f"line{k}" for k in range(8)]
OUTPUTS = [f"line{k}_output" for k in range(8)]


@pytest.mark.parametrize("mode, card, node, extra, expected, keys", [
    ("device", 0, "rig1", "", ["homeassistant/device/rig1/card0/config"], SENSORS + OUTPUTS),
    ("device", 1, "rig1", "", ["homeassistant/device/rig1/card1/config"], SENSORS),
    ("device", 12, "bay-2", 'prefix = "ha"', ["ha/device/bay-2/card12/config"], SENSORS),
    ("component", 0, "rig1", "",
     [f"homeassistant/binary_sensor/rig1/card0_line{k}/config" for k in range(8)]
     + [f"homeassistant/switch/rig1/card0_line{k}_output/config" for k in range(8)], SENSORS + OUTPUTS),
    ("component", 1, "rig1", "", [f"homeassistant/binary_sensor/rig1/card1_line{k}/config" for k in range(8)],
     SENSORS),
])
def test_each_mode_s_topics_carry_the_node_as_a_level_and_the_ids_stay_as_they_were(
        mode: str, card: int, node: str, extra: str, expected: List[str], keys: List[str]) -> None:
    config = configured(mode, node=node, extra=extra)
    messages = discovery.messages(config, card, None)
    assert topics(messages) == expected
    # Home Assistant keys the entities and the device by these: the node's and card's names in
    # one, as they have always been.
    assert unique_ids(config, messages) == sorted(f"velodrv_{node}_{card}_{key}" for key in keys)
    for _, payload in messages:
        assert json.loads(payload)["dev"]["ids"] == [f"velodrv_{node}_{card}"]


def test_a_component_s_config_has_no_platform_key_and_the_device_s_has_one_per_component() -> None:
    device = json.loads(discovery.messages(configured("device"), 0, None)[0][1])
    assert {key: c["p"] for key, c in device["cmps"].items()} == {
        **{k: "binary_sensor" for k in SENSORS}, **{k: "switch" for k in OUTPUTS}}
    for _, payload in discovery.messages(configured("component"), 0, None):
        assert "p" not in json.loads(payload)


@pytest.mark.parametrize("before, after", [("device", "component"), ("component", "device")])
def test_a_change_of_mode_marks_the_old_topics_then_publishes_the_new_then_empties_the_old(
        before: str, after: str) -> None:
    old = topics(published(configured(before)))
    new = published(configured(after))
    assert discovery.plan(configured(after), old, new) == [
        [(t, MIGRATE) for t in old], new, [(t, b"") for t in old]]


#: What the version before this one published: the node and the card in one level.
EARLIER_DEVICE = ["homeassistant/device/rig1_0/config", "homeassistant/device/rig1_1/config"]
EARLIER_COMPONENT = ([f"homeassistant/binary_sensor/rig1_{n}/line{k}/config" for n in (0, 1) for k in range(8)]
                     + [f"homeassistant/switch/rig1_0/line{k}_output/config" for k in range(8)])


@pytest.mark.parametrize("earlier", [EARLIER_DEVICE, EARLIER_COMPONENT], ids=["device", "component"])
@pytest.mark.parametrize("mode", ["device", "component"])
def test_after_an_upgrade_the_earlier_topics_are_handed_over_and_taken_off(earlier: List[str], mode: str) -> None:
    new = published(configured(mode))
    assert discovery.plan(configured(mode), earlier, new) == [
        [(t, MIGRATE) for t in earlier], new, [(t, b"") for t in earlier]]


def test_a_restart_with_nothing_changed_is_one_step_of_the_configs() -> None:
    for mode in ("device", "component"):
        new = published(configured(mode))
        assert discovery.plan(configured(mode), topics(new), new) == [new]


def test_entities_that_are_gone_are_removed_with_the_new_configs_not_handed_over() -> None:
    # Card 2 is gone, in either form; card 0 no longer takes commands: its switches go too.
    config = configured("component", cards="")
    new = published(config)
    switches = [f"homeassistant/switch/rig1/card0_line{k}_output/config" for k in range(8)]
    old = topics(new) + switches + ["homeassistant/device/rig1/card2/config", "homeassistant/device/rig1_2/config"]
    assert discovery.plan(config, old, new) == [new + [(t, b"") for t in old[len(new):]]]


def test_a_change_of_mode_with_a_card_gone_hands_over_only_the_cards_still_there() -> None:
    config = configured("component")
    new = published(config)
    handed = ["homeassistant/device/rig1/card0/config", "homeassistant/device/rig1/card1/config"]
    gone = "homeassistant/device/rig1/card2/config"
    assert discovery.plan(config, handed + [gone], new) == [
        [(t, MIGRATE) for t in handed], new, [(t, b"") for t in handed + [gone]]]


def test_with_discovery_off_everything_published_before_is_removed() -> None:
    old = topics(published(configured("component")))
    assert discovery.plan(configured(extra="discovery = false"), old, []) == [[(t, b"") for t in old]]


@pytest.mark.parametrize("foreign", [
    "homeassistant/device/rig2/card0/config",  # another node's
    "homeassistant/device/rig1_0x/config",
    "homeassistant/#",  # a wildcard cannot even be published to
    "homeassistant/+/rig1/card0/config",
    "homeassistant/device/rig1/card0/config/more",
    "homeassistant/switch/rig1/card0_line3/config",  # a sensor's key under the switches
    "homeassistant/binary_sensor/rig1/card0_line8/config",
    "other/device/rig1/card0/config",  # another prefix
    "velodrv/rig1/0/state",
    "",
])
def test_a_topic_that_is_not_one_of_the_node_s_entries_is_never_cleared(foreign: str) -> None:
    """The index comes from the broker: whatever it lists, only the node's own entries are
    taken off."""
    config = configured("component")
    new = published(config)
    assert discovery.plan(config, [foreign] + topics(new), new) == [new]
    assert discovery.plan(config, [foreign], []) == []


def components(config: Config, card: int = 0) -> Dict[str, Dict[str, Any]]:
    """The card's entities in device mode, by key."""
    entities: Dict[str, Dict[str, Any]] = json.loads(discovery.messages(config, card, None)[0][1])["cmps"]
    return entities


@pytest.mark.parametrize("line", range(8))
def test_a_line_is_a_sensor_of_its_level_and_a_switch_available_only_while_its_group_is_an_output(line: int) -> None:
    entities = components(configured("device"))
    online = [{"topic": "velodrv/rig1/status"}, {"topic": "velodrv/rig1/0/status"}]
    sensor, switch = entities[f"line{line}"], entities[f"line{line}_output"]
    assert (sensor["state_topic"], sensor["payload_on"], sensor["payload_off"]) == (
        f"velodrv/rig1/0/line/{line}", "ON", "OFF")
    assert sensor["availability"] == online and sensor["availability_mode"] == "all"
    assert switch["state_topic"] == f"velodrv/rig1/0/line/{line}"
    assert switch["command_topic"] == f"velodrv/rig1/0/line/{line}/set"
    # A command is never kept by the broker, to switch the line again at a reconnect.
    assert switch["retain"] is False
    assert switch["availability"][:2] == online and switch["availability_mode"] == "all"
    output = switch["availability"][2]
    assert output["topic"] == "velodrv/rig1/0/state"
    group = re.fullmatch(r"\{\{ 'online' if value_json\.direction\[([01])\] == 'out' else 'offline' \}\}",
                         output["value_template"])
    assert group is not None and int(group.group(1)) == line // 4, output


def test_the_device_is_the_card_as_listed() -> None:
    config = configured("device")
    listed = json.loads(discovery.messages(config, 3, Info.of(CardInfo(3, 0x0C60, "Tarvel-8A")))[0][1])["dev"]
    assert listed == {"ids": ["velodrv_rig1_3"], "name": "rig1 card 3", "mf": "Norvane", "mdl": "Tarvel-8A",
                      "sn": "0C60"}
    unknown = json.loads(discovery.messages(config, 3, None)[0][1])["dev"]
    assert unknown == {"ids": ["velodrv_rig1_3"], "name": "rig1 card 3", "mf": "Norvane"}


def test_both_modes_describe_the_same_entities_of_the_same_device() -> None:
    info = Info.of(CardInfo(0, 0x0C60, "Tarvel-8A"))
    device = json.loads(discovery.messages(configured("device"), 0, info)[0][1])
    for topic, payload in discovery.messages(configured("component"), 0, info):
        entity = json.loads(payload)
        key = re.fullmatch(r"homeassistant/(?:binary_sensor|switch)/rig1/card0_(line[0-7](?:_output)?)/config", topic)
        assert key is not None, topic
        expected = {k: v for k, v in device["cmps"][key.group(1)].items() if k != "p"}
        assert entity == dict(expected, dev=device["dev"], o=device["o"], qos=1)
