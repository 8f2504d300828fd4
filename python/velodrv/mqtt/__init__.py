"""The cards of one machine on an MQTT broker: ``velodrv-mqtt --config FILE``.

The service polls every card the driver library lists (or, where the library has the watch,
takes each change as the driver sees it), publishes each card's lines (retained
states under ``<prefix>/<node>/<card>/``, Home Assistant's discovery), and carries out the
commands of the cards its configuration opens to them, answering each with the register read
back after the write. See ``velodrv-mqtt(1)``.
"""

from .service import main

__all__ = ["main"]
