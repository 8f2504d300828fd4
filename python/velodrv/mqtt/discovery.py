"""Home Assistant's discovery messages for the bridge's cards, and the order they are published in.

Each card is one device: a binary sensor per line (its level) and, on a card that takes
commands, a switch per line that is available only while the node is online and the line's
group is an output (the state says which way each group was last set). The ids are made of the
node's and the card's names only, so they stay the same across restarts and on another host.

The node is a level of its own in every discovery topic (``homeassistant/device/rig1/card0/config``,
``homeassistant/switch/rig1/card0_line3_output/config``), so that a broker's ACL can let each
node's login write its own entries and no other's.
"""

from __future__ import annotations

import json
import re
from typing import Any, Dict, Iterable, List, Optional, Sequence, Set, Tuple

from .. import __version__
from .config import Config
from .payloads import Info

ORIGIN = {"name": "velodrv-mqtt", "sw": __version__, "url": "https://norvane.example/pindeck"}

#: A discovery topic and its payload.
Message = Tuple[str, bytes]
#: What Home Assistant takes on a discovery topic as "these entities move to another topic":
#: it lets go of them and keeps their settings, for the new config to take them up.
MIGRATE = b'{"migrate_discovery":true}'
#: Every entity a card may have, by its key in the card's components.
KEYS = tuple(f"line{k}" for k in range(8)) + tuple(f"line{k}_output" for k in range(8))


def object_id(config: Config, card: int) -> str:
    """The card's name in its ids (``rig1_0``). Home Assistant keys the entities by their
    unique ids: a new id would be a new entity, so these never change."""
    return f"{config.node}_{card}"


def topic(config: Config, card: int, key: Optional[str] = None) -> str:
    """The card's device topic, or with ``key`` its entity's topic of component mode."""
    if key is None:
        return f"{config.discovery_prefix}/device/{config.node}/card{card}/config"
    return f"{config.discovery_prefix}/{_platform(key)}/{config.node}/card{card}_{key}/config"


def _platform(key: str) -> str:
    return "switch" if key.endswith("_output") else "binary_sensor"


def _device(config: Config, card: int, info: Optional[Info]) -> Dict[str, Any]:
    device = {"ids": [f"velodrv_{object_id(config, card)}"], "name": f"{config.node} card {card}",
              "mf": "Norvane"}
    if info is not None:
        device["mdl"] = info.name
        device["sn"] = info.device_id_text
    return device


def _components(config: Config, card: int) -> Dict[str, Dict[str, Any]]:
    base = f"{config.prefix}/{config.node}/{card}"
    status = f"{config.prefix}/{config.node}/status"
    card_status = f"{base}/status"
    uid = f"velodrv_{object_id(config, card)}"
    present = [{"topic": status}, {"topic": card_status}]
    components: Dict[str, Dict[str, Any]] = {}
    for line in range(8):
        components[f"line{line}"] = {
            "p": "binary_sensor", "unique_id": f"{uid}_line{line}", "name": f"Line {line}",
            "state_topic": f"{base}/line/{line}", "payload_on": "ON", "payload_off": "OFF",
            "availability": present, "availability_mode": "all",
        }
    if config.card(card).commands:
        for line in range(8):
            group = line // 4
            output = {
                "topic": f"{base}/state",
                "value_template": f"{{{{ 'online' if value_json.direction[{group}] == 'out' else 'offline' }}}}",
            }
            components[f"line{line}_output"] = {
                "p": "switch", "unique_id": f"{uid}_line{line}_output", "name": f"Line {line} output",
                "state_topic": f"{base}/line/{line}", "command_topic": f"{base}/line/{line}/set",
                "payload_on": "ON", "payload_off": "OFF", "state_on": "ON", "state_off": "OFF",
                "availability": present + [output], "availability_mode": "all", "retain": False,
            }
    return components


def messages(config: Config, card: int, info: Optional[Info]) -> List[Message]:
    """The card's discovery topics and payloads, as the configuration's mode has them; the
    device's model and serial number are those of ``info``, the card as listed, where known."""
    device = _device(config, card, info)
    components = _components(config, card)
    if config.discovery_mode == "device":
        payload = {"dev": device, "o": ORIGIN, "cmps": components, "qos": 1}
        return [(topic(config, card), _json(payload))]
    result = []
    for key, component in components.items():
        entry = dict(component)
        entry.pop("p")
        entry.update({"dev": device, "o": ORIGIN, "qos": 1})
        result.append((topic(config, card, key), _json(entry)))
    return result


def plan(config: Config, old: Iterable[str], new: Sequence[Message]) -> List[List[Message]]:
    """What to publish to go from the discovery topics an earlier run published (``old``, from
    its index) to the messages ``new``, in steps: every message of a step is to be acknowledged
    by the broker before the next step's are published.

    Home Assistant keys entities by their unique ids and takes a config whose ids another
    topic's config holds as a duplicate, ignored; emptying that other topic then removes the
    entities. So an old topic whose entities ``new`` carries elsewhere (the mode changed, or an
    earlier version's topic) is handed over as Home Assistant's discovery migration has it: the
    old topic marked (retained, so that a consumer starting between the steps never finds two
    configs for the same ids), the new configs, then the old topic emptied. An old topic whose
    entities are gone is emptied with the new configs. Only this node's discovery topics, of this
    version's form or the earlier one's, are ever emptied: anything else in an index is not the
    node's to take off (nor, with a wildcard, a topic one can publish to).
    """
    new_topics = {t for t, _ in new}
    carried: Set[Tuple[int, str]] = set()
    for t, _ in new:
        carried |= _entities(config, t)
    handed: List[str] = []
    gone: List[str] = []
    for t in dict.fromkeys(old):
        entities = _entities(config, t)
        if t in new_topics or not entities:
            continue
        (handed if entities & carried else gone).append(t)
    if not handed:
        steps = [list(new) + [(t, b"") for t in gone]]
    else:
        steps = [[(t, MIGRATE) for t in handed], list(new), [(t, b"") for t in handed + gone]]
    return [step for step in steps if step]


def _entities(config: Config, discovery_topic: str) -> Set[Tuple[int, str]]:
    """The (card, key) of each entity a discovery topic of this node carries: every entity of
    the card for a device topic; none for a topic that is not one of the node's."""
    prefix, node = re.escape(config.discovery_prefix), re.escape(config.node)
    card = r"([0-9]{1,3})"
    key = r"(line[0-7](?:_output)?)"
    device = (re.fullmatch(rf"{prefix}/device/{node}/card{card}/config", discovery_topic)
              or re.fullmatch(rf"{prefix}/device/{node}_{card}/config", discovery_topic))
    if device:
        return {(int(device.group(1)), k) for k in KEYS}
    entity = (re.fullmatch(rf"{prefix}/(binary_sensor|switch)/{node}/card{card}_{key}/config", discovery_topic)
              or re.fullmatch(rf"{prefix}/(binary_sensor|switch)/{node}_{card}/{key}/config", discovery_topic))
    if entity and entity.group(1) == _platform(entity.group(3)):
        return {(int(entity.group(2)), entity.group(3))}
    return set()


def _json(value: Any) -> bytes:
    return json.dumps(value, separators=(",", ":")).encode()
