"""The bridge's connection without a broker: its message handling, what a full queue holds back,
and the handle each connection the broker accepts is."""

from __future__ import annotations

import logging
import threading
from typing import Any

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties
import pytest

from velodrv.mqtt import commands, link
from velodrv.mqtt.config import Config
from velodrv.mqtt.outbox import Outbox, Request
from velodrv.mqtt.payloads import State
from velodrv.mqtt.poller import Poller
from waits import wait_until


def _link() -> "tuple[link.Link, Outbox]":
    config = Config(path="test.toml", node="rig1")
    outbox = Outbox()
    return link.Link(config, outbox, Poller(config, outbox, lambda: None)), outbox


def _message(topic: str, payload: bytes) -> mqtt.MQTTMessage:
    message = mqtt.MQTTMessage(topic=topic.encode())
    message.payload = payload
    message.properties = Properties(PacketTypes.PUBLISH)
    return message


def test_whatever_one_message_raises_is_its_refusal_not_the_end(monkeypatch: pytest.MonkeyPatch,
                                                                  caplog: pytest.LogCaptureFixture) -> None:
    def broken(*args: Any) -> None:
        raise RuntimeError("a fault of ours")

    monkeypatch.setattr(commands, "parse", broken)
    connection, _ = _link()
    with caplog.at_level(logging.WARNING, logger="velodrv-mqtt"):
        connection._on_message(None, None, _message("velodrv/rig1/0/set", b'{"value": "FF"}'))
    assert "message on velodrv/rig1/0/set refused: a fault of ours" in caplog.text
    assert connection.alive


@pytest.mark.parametrize("topic, replied", [
    ("velodrv/rig1/0/line/9/set", True),  # a refusal answered on card 0
    ("velodrv/rig1/0/line/\u00b2/set", True),
    ("velodrv/rig1/\u00b2/set", False),  # no card to answer on
    ("velodrv/rig1/00/set", False),
])
def test_a_refused_topic_is_answered_on_its_card_when_it_names_one(topic: str, replied: bool) -> None:
    connection, outbox = _link()
    connection._on_message(None, None, _message(topic, b"ON"))
    replies = outbox.take_replies()
    assert bool(replies) is replied
    if replied:
        assert replies == [(0, commands.reply(None, "error", None, replies[0][1].error))]


@pytest.mark.parametrize("full_at", range(6))
def test_states_a_full_queue_holds_back_go_later_in_order_and_none_twice(monkeypatch: pytest.MonkeyPatch,
                                                                          full_at: int) -> None:
    connection, outbox = _link()
    sent: "list[tuple[str, bytes]]" = []
    held = [True]

    def publish(topic: str, payload: bytes, retain: bool = True) -> None:
        # Paho's queue is full once, at the message numbered full_at.
        if held[0] and len(sent) == full_at:
            held[0] = False
            raise link._Full()
        sent.append((topic, payload))

    monkeypatch.setattr(connection, "_publish", publish)
    high, low, second = (State(value, ("in", "in"), seq, "2027-01-03T12:00:00.000Z")
                         for value, seq in ((0x01, 1), (0x00, 2), (0x02, 3)))
    outbox.change(0, high, {0})
    outbox.change(0, low, {0})
    outbox.state(0, second, {1})
    up = link.Connection()
    connection._send_news(up)
    connection._send_news(up)
    state = "velodrv/rig1/0/state"
    assert sent == [(state, high.payload()), ("velodrv/rig1/0/line/0", b"ON"),
                    (state, low.payload()), ("velodrv/rig1/0/line/0", b"OFF"),
                    (state, second.payload()), ("velodrv/rig1/0/line/1", b"ON")]


def test_a_connection_is_ready_once_set_up_until_it_ends_and_a_new_one_ends_the_one_before() -> None:
    connection, outbox = _link()
    connection._on_connect(None, None, {}, 0)
    first = connection._connection
    assert first is not None and not connection.ready
    assert outbox.take_wish(Request.WAKE)
    first.set_up = True
    assert connection.ready
    # A CONNACK the end of the connection before did not come ahead of: that one has ended all
    # the same, and a step of its set-up waits no more.
    connection._on_connect(None, None, {}, 0)
    assert not first.up and not connection.ready
    assert connection._wait_for(lambda: True, first) is None
    second = connection._connection
    assert second is not None and connection._wait_for(lambda: True, second) is True
    second.set_up = True
    assert connection.ready
    connection._on_disconnect(None, None, 0)
    assert not connection.ready and not second.up


def test_a_wait_of_a_connection_s_set_up_ends_when_the_connection_does() -> None:
    connection, _ = _link()
    connection._on_connect(None, None, {}, 0)
    up = connection._connection
    assert up is not None
    ended: "list[object]" = []

    def wait(handle: link.Connection) -> None:
        ended.append(connection._wait_for(lambda: None, handle))

    waiter = threading.Thread(target=wait, args=(up,), daemon=True)
    waiter.start()
    wait_until(lambda: len(connection._lock._waiters) == 1, "the set-up to wait")  # type: ignore[attr-defined]
    connection._on_disconnect(None, None, 0)
    # Well before the set-up's own bound, after which it would give up anyway.
    waiter.join(link.SET_UP_WAIT_S / 2)
    assert ended == [None] and not up.up and not connection.ready


@pytest.mark.parametrize("payload, cards, topics", [
    (b'{"cards":[0,3],"discovery":["homeassistant/device/rig1/card0/config"]}', [0, 3],
     ["homeassistant/device/rig1/card0/config"]),
    # Whatever else is retained there is no index, or only the parts of one that are.
    (b"", [], []), (b"not json", [], []), (b"[0, 3]", [], []), (b'{"cards": "0", "discovery": {}}', [], []),
    (b'{"cards": [-1, 1000, 2, "3", 2.0], "discovery": [1, null, "x"]}', [2], ["x"]),
])
def test_an_earlier_run_s_index_keeps_only_what_names_cards_and_topics(payload: bytes, cards: "list[int]",
                                                                      topics: "list[str]") -> None:
    index = link.Index.parse(payload)
    assert (index.cards, index.discovery) == (cards, topics)
