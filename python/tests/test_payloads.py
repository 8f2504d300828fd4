"""What the bridge publishes, byte for byte: Home Assistant, Node-RED flows and the broker cases
read these messages by their keys, in this order, with these spellings."""

from __future__ import annotations

from typing import Union

import pytest

from velodrv._cards import CardInfo
from velodrv.mqtt import commands
from velodrv.mqtt.payloads import Info, Reply, State

T = "2027-01-03T12:00:00.123Z"


@pytest.mark.parametrize("value, published", [
    (State(0xA5, ("out", "in"), 7, T),
     b'{"value":"A5","lines":[1,0,1,0,0,1,0,1],"direction":["out","in"],"seq":7,"time":"2027-01-03T12:00:00.123Z"}'),
    # A direction the bridge has not written is null; "lost" only after a gap.
    (State(0x00, (None, None), 0, T),
     b'{"value":"00","lines":[0,0,0,0,0,0,0,0],"direction":[null,null],"seq":0,"time":"2027-01-03T12:00:00.123Z"}'),
    (State(0x01, ("in", "out"), 3, T, lost=5),
     b'{"value":"01","lines":[1,0,0,0,0,0,0,0],"direction":["in","out"],"seq":3,"time":"2027-01-03T12:00:00.123Z",'
     b'"lost":5}'),
    (Info.of(CardInfo(2, 0x0C60, "Tarvel-8A")),
     b'{"entry":"Tarvel-8A[0C60] @2","card":2,"device_id":"0C60","name":"Tarvel-8A"}'),
    # Four digits always, and a name beyond ASCII escaped as JSON has it.
    (Info.of(CardInfo(0, 1, "K\u00e4rtchen 8")),
     b'{"entry":"K\\u00e4rtchen 8[0001] @0","card":0,"device_id":"0001","name":"K\\u00e4rtchen 8"}'),
    (commands.reply("a", "ok", 0x0F), b'{"id":"a","status":"ok","value":"0F","error":null}'),
    (commands.reply(None, "error", None, "no card 7"), b'{"id":null,"status":"error","value":null,"error":"no card 7"}'),
    (commands.reply(7, "mismatch", 2, "wrote 0A, read back 02", duplicate=True),
     b'{"id":7,"status":"mismatch","value":"02","error":"wrote 0A, read back 02","duplicate":true}'),
], ids=lambda value: "" if isinstance(value, bytes) else type(value).__name__)
def test_each_payload_is_the_message_as_published(value: Union[State, Info, Reply], published: bytes) -> None:
    assert value.payload() == published


def test_a_line_s_topic_is_its_level_in_the_state() -> None:
    state = State(0x1D, ("out", "in"), 0, T)
    assert [state.line_payload(n) for n in range(8)] == [b"ON", b"OFF", b"ON", b"ON", b"ON", b"OFF", b"OFF", b"OFF"]
