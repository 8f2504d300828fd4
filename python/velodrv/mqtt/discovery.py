"""Home Assistant's discovery messages for the bridge's cards.

Each card is one device: a binary sensor per line (its level) and, on a card that takes
commands, a switch per line that is available only while the node is online and the line's
group is an output (the state says which way each group was last set). The ids are made of the
node's and the card's names only, so they stay the same across restarts and on another host.
"""

from __future__ import annotations

import json
from typing import Any, Dict, List, Tuple

from .. import __version__
from .config import Config

ORIGIN = {"name": "velodrv-mqtt", "sw": __version__, "url": "https://norvane.example/pindeck"}


def object_id(config: Config, card: int) -> str:
    return f"{config.node}_{card}"


def _device(config: Config, card: int, info: Dict[str, Any]) -> Dict[str, Any]:
    device = {"ids": [f"velodrv_{object_id(config, card)}"], "name": f"{config.node} card {card}",
              "mf": "Norvane"}
    if info:
        device["mdl"] = str(info.get("name", ""))
        device["sn"] = str(info.get("device_id", ""))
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


def messages(config: Config, card: int, info: Dict[str, Any]) -> List[Tuple[str, bytes]]:
    """The card's discovery topics and payloads, as the configuration's mode has them."""
    device = _device(config, card, info)
    components = _components(config, card)
    if config.discovery_mode == "device":
        topic = f"{config.discovery_prefix}/device/{object_id(config, card)}/config"
        payload = {"dev": device, "o": ORIGIN, "cmps": components, "qos": 1}
        return [(topic, _json(payload))]
    result = []
    for key, component in components.items():
        entry = dict(component)
        platform = entry.pop("p")
        entry.update({"dev": device, "o": ORIGIN, "qos": 1})
        result.append((f"{config.discovery_prefix}/{platform}/{object_id(config, card)}/{key}/config", _json(entry)))
    return result


def _json(value: Any) -> bytes:
    return json.dumps(value, separators=(",", ":")).encode()
