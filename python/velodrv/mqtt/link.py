"""The bridge's connection to the broker, through Eclipse Paho's client.

Two threads: one keeps the connection (connects, reads, reconnects with backoff, forever), one
sends what the outbox holds. A new connection is set up in order: the command subscriptions
acknowledged, discovery out, every card's info and state out, and only then the node's
``online``: a consumer that sees ``online`` sees states that are whole.
"""

from __future__ import annotations

import json
import logging
import random
import ssl
import threading
import time
import uuid
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Set, Tuple

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties
from paho.mqtt.subscribeoptions import SubscribeOptions

from . import commands, discovery, summary
from .config import Config
from .outbox import CardNews, Outbox, Pending, Request
from .payloads import Info, State
from .poller import Poller

log = logging.getLogger("velodrv-mqtt")

FIRST_DELAY_S = 1.0
LONGEST_DELAY_S = 30.0
#: How long a step of a connection's set-up may wait for the broker before it starts again.
SET_UP_WAIT_S = 10.0
#: Messages Paho may hold for the broker at once; the outbox keeps the rest, newest first.
MOST_QUEUED = 1000
#: Messages sent and not yet acknowledged, at most: enough that a flood's replies are not held
#: back by the round trip to the broker.
MOST_IN_FLIGHT = 100
#: The longest the connection thread waits for the socket at once: a stop is seen this soon.
LOOP_S = 0.25
#: How long the sending thread waits when Paho holds as many messages as it may.
HELD_BACK_S = 0.005
#: How long a clean stop waits for its DISCONNECT to be written.
GOODBYE_S = 2.0


def backoff(delay: float) -> float:
    """The wait before the next attempt: ``delay`` give or take a fifth, so that a site's
    bridges do not all come back in the same second after the broker does."""
    return delay * random.uniform(0.8, 1.2)


def _client(config: Config) -> mqtt.Client:
    protocol = mqtt.MQTTv5 if config.protocol == 5 else mqtt.MQTTv311
    client_id = config.client_id or f"velodrv-mqtt-{config.node}"
    kwargs: Dict[str, Any] = {"client_id": client_id, "protocol": protocol}
    if protocol == mqtt.MQTTv311:
        kwargs["clean_session"] = True
    if hasattr(mqtt, "CallbackAPIVersion"):
        # Paho 2 asks which callback signatures the program uses; these are Paho 1's.
        return mqtt.Client(mqtt.CallbackAPIVersion.VERSION1, **kwargs)
    return mqtt.Client(**kwargs)


@dataclass(eq=False)
class Connection:
    """One connection the broker accepted, from its CONNACK until it ends: the handle that the
    set-up's steps and waits hold, so that what was begun on a connection that ended is never
    taken for the next one's. Changed under the link's lock."""

    up: bool = True
    """Until the broker, the socket or the next connection ends it."""
    set_up: bool = False
    """Once its set-up is done: commands subscribed, every card published, ``online`` sent."""


class Link:
    def __init__(self, config: Config, outbox: Outbox, poller: Poller, now: Callable[[], float] = time.monotonic) -> None:
        self._config = config
        self._outbox = outbox
        self._poller = poller
        self._now = now
        self._base = f"{config.prefix}/{config.node}"
        self._status = f"{self._base}/status"
        self._v5 = config.protocol == 5
        self._stop = threading.Event()
        self._lock = threading.Condition()
        self._connection: Optional[Connection] = None  # the latest the broker accepted
        self._acked: Dict[int, List[int]] = {}
        self._synced: Optional[str] = None
        self._old_index: Optional[Index] = None
        self._index = Index()
        self._described: Set[int] = set()
        self._down_since: Optional[float] = now()
        self._online_sent = 0.0
        self._said = summary.Summary(log)
        self._dropped = 0
        self._dropped_said = -1.0
        self._client = _client(config)
        self._configure()
        self.failure: Optional[BaseException] = None
        self._threads = [threading.Thread(target=self._guarded, args=(self._keep_connected,), name="velodrv-mqtt link",
                                          daemon=True),
                         threading.Thread(target=self._guarded, args=(self._send,), name="velodrv-mqtt send",
                                          daemon=True)]

    def _configure(self) -> None:
        c, config = self._client, self._config
        c.on_connect = self._on_connect
        c.on_disconnect = self._on_disconnect
        c.on_subscribe = self._on_subscribe
        c.on_message = self._on_message
        c.max_queued_messages_set(MOST_QUEUED)
        c.max_inflight_messages_set(MOST_IN_FLIGHT)
        # With a write hook set, Paho's publish() and subscribe() only queue their packet and wake
        # the connection thread's loop(), which alone reads and writes the socket: a TLS stream
        # written by two threads at once is corrupted, and a plain one interleaves packets.
        c.on_socket_register_write = _queued_only
        c.will_set(self._status, "offline", qos=1, retain=True)
        if config.username is not None:
            c.username_pw_set(config.username, config.password)
        if config.tls is not None:
            context = ssl.create_default_context(ssl.Purpose.SERVER_AUTH, cafile=config.tls.ca)
            if config.tls.cert is not None:
                context.load_cert_chain(config.tls.cert, config.tls.key)
            if config.tls.insecure:
                log.warning("TLS WITHOUT CHECKING THE BROKER'S HOST NAME (mqtt.tls.insecure = true): any "
                            "holder of a certificate from %s can pose as the broker and drive the cards",
                            config.tls.ca or "the system's authorities")
            c.tls_set_context(context)
            c.tls_insecure_set(config.tls.insecure)

    # Started and stopped from the main thread.

    def start(self) -> None:
        for thread in self._threads:
            thread.start()

    def stop(self) -> None:
        """A clean stop: ``offline`` published (the will is not sent after a clean
        disconnect), then the connection closed by the connection thread."""
        with self._lock:
            connection = self._current()
            ready = connection is not None and connection.set_up
        if connection is not None and ready:
            try:
                info = self._client.publish(self._status, "offline", qos=1, retain=True)
                self._wait_published([info], connection)
            except (ValueError, RuntimeError, OSError):
                pass
        self._stop.set()
        self._outbox.want(Request.STOP)
        for thread in self._threads:
            if thread.is_alive():
                thread.join(GOODBYE_S + 3.0)

    @property
    def alive(self) -> bool:
        return self.failure is None

    def _guarded(self, work: Callable[[], None]) -> None:
        # A fault of ours in either thread ends the service, saying why, rather than leaving it
        # polling with nothing sent (the service manager starts it again).
        try:
            work()
        except BaseException as error:
            self.failure = error
            log.exception("the connection's thread stopped")

    def down_since(self) -> Optional[float]:
        """Since when the bridge has had no set-up connection to the broker; None while it has."""
        with self._lock:
            return self._down_since

    @property
    def ready(self) -> bool:
        with self._lock:
            connection = self._current()
            return connection is not None and connection.set_up

    def _current(self) -> Optional[Connection]:
        """The connection the broker accepted and that has not ended; None while there is none.
        Called under the lock."""
        connection = self._connection
        return connection if connection is not None and connection.up else None

    # The connection thread.

    def _keep_connected(self) -> None:
        delay = FIRST_DELAY_S
        config = self._config
        while not self._stop.is_set():
            accepted_before = self._connection
            # Paho pings after this much silence and gives the connection up when as much again
            # passes without a word: so a broker that stalls or is cut off is taken as gone at
            # most ``keepalive`` seconds after it last sent anything.
            keepalive = max(1, config.keepalive // 2)
            try:
                if self._v5:
                    self._client.connect(config.host, config.port, keepalive, clean_start=True)
                else:
                    self._client.connect(config.host, config.port, keepalive)
            except (OSError, ValueError) as error:
                log.warning("cannot reach the broker at %s:%d: %s; trying again in about %.0f s",
                            config.host, config.port, _why(error), delay)
            else:
                while self._step():
                    if self._stop.is_set():
                        self._say_goodbye()
                        break
                self._went_down()
            if self._stop.is_set():
                break
            delay = FIRST_DELAY_S if self._connection is not accepted_before else min(delay * 2, LONGEST_DELAY_S)
            self._stop.wait(backoff(delay))

    def _step(self) -> bool:
        """One round of the connection's reads, writes and pings; False once it has ended."""
        try:
            return bool(self._client.loop(timeout=LOOP_S) == mqtt.MQTT_ERR_SUCCESS)
        except OSError as error:
            # Paho lets a TLS layer's error through (an alert, a connection cut mid-record):
            # the connection is gone all the same.
            log.warning("the connection to the broker failed: %s", _why(error))
            self._drop_socket()
            return False

    def _say_goodbye(self) -> None:
        """The DISCONNECT written from this thread, as every other packet is, so that the broker
        does not send the will; a broker that does not take it in time is left."""
        try:
            self._client.disconnect()
        except (OSError, ValueError):
            return
        until = self._now() + GOODBYE_S
        while self._now() < until and self._step():
            pass

    def _drop_socket(self) -> None:
        try:
            sock = self._client.socket()
            if sock is not None:
                sock.close()
        except OSError:
            pass

    def _went_down(self) -> None:
        with self._lock:
            connection = self._current()
            if connection is not None:
                if not self._stop.is_set():
                    log.warning("lost the broker at %s:%d", self._config.host, self._config.port)
                connection.up = False
            if self._down_since is None:
                self._down_since = self._now()
            self._lock.notify_all()

    def _on_connect(self, client: mqtt.Client, userdata: Any, flags: Any, rc: Any, properties: Any = None) -> None:
        if rc != 0:
            log.warning("the broker at %s:%d refused the connection: %s", self._config.host, self._config.port,
                        rc if self._v5 else mqtt.connack_string(rc))
            return
        with self._lock:
            if self._connection is not None:
                self._connection.up = False
            self._connection = Connection()
            self._lock.notify_all()
        self._outbox.want(Request.WAKE)

    def _on_disconnect(self, client: mqtt.Client, userdata: Any, rc: Any, properties: Any = None) -> None:
        self._went_down()

    def _on_subscribe(self, client: mqtt.Client, userdata: Any, mid: int, granted: Any, properties: Any = None) -> None:
        with self._lock:
            self._acked[mid] = [int(g.value) if hasattr(g, "value") else int(g) for g in granted]
            self._lock.notify_all()

    def _on_message(self, client: mqtt.Client, userdata: Any, message: mqtt.MQTTMessage) -> None:
        # Whatever one message makes go wrong is that message's refusal: a message must not end
        # the service, nor, published retained, every start of it.
        try:
            self._take(message)
        except Exception as error:
            self._refused(None, "message on %s refused: %s", _shown_topic(_topic_of(message)), _why(error))

    def _take(self, message: mqtt.MQTTMessage) -> None:
        topic = message.topic
        if topic == f"{self._base}/sync":
            with self._lock:
                self._synced = message.payload.decode(errors="replace")
                self._lock.notify_all()
            return
        if topic == f"{self._base}/index":
            with self._lock:
                self._old_index = Index.parse(message.payload)
            return
        if topic == f"{self._config.discovery_prefix}/status":
            # Under MQTT 5 a retained flag here is one kept as published, live; under 3.1.1 it
            # marks the broker's stored copy, sent at subscription, which is no news.
            if (self._v5 or not message.retain) and message.payload.strip() == b"online":
                self._outbox.want(Request.DISCOVERY)
            return
        self._command(message)

    def _command(self, message: mqtt.MQTTMessage) -> None:
        topic = message.topic
        try:
            target = commands.parse_topic(topic, self._base)
        except commands.CommandError as error:
            card = commands.card_of(topic, self._base)
            self._refused(card, "command on %s refused: %s", _shown_topic(topic), str(error))
            if card is not None:
                self._outbox.reply(card, commands.reply(None, "error", None, str(error)))
            return
        if target is None:
            return
        if message.retain:
            # A retained command would switch the outputs again at every reconnect.
            self._refused(target.card, "retained command on %s ignored: commands are never retained",
                          _shown_topic(topic))
            return
        expiry = getattr(message.properties, "MessageExpiryInterval", None) if self._v5 else None
        try:
            command = commands.parse(target, message.payload, self._config.max_payload, time.time(), expiry)
        except commands.CommandError as error:
            self._refused(target.card, "card %d: command on %s refused: %s", target.card, _shown_topic(topic),
                          str(error))
            self._outbox.reply(target.card, commands.reply(error.command_id, "error", None, str(error)))
            return
        if not self._poller.submit(command):
            self._refused(target.card, "card %d: command refused: too many commands waiting", target.card)
            self._outbox.reply(target.card, commands.reply(command.command_id, "error", None,
                                                           "busy: too many commands waiting"))

    def _refused(self, card: Optional[int], message: str, *args: Any) -> None:
        """A refusal's log line; a flood of alike ones is said once and counted."""
        self._said.warning((card, summary.kind_of(message % args)), message, *args)

    # The sending thread.

    def _send(self) -> None:
        while not self._stop.is_set():
            self._outbox.wait(self._refresh_in())
            if self._stop.is_set() or self._outbox.take_wish(Request.STOP):
                break
            with self._lock:
                connection = self._current()
                ready = connection is not None and connection.set_up
            if connection is None:
                continue
            self._outbox.take_wish(Request.WAKE)
            try:
                if not ready:
                    self._set_up(connection)
                    continue
                if self._outbox.take_wish(Request.DISCOVERY):
                    self._discover(connection)
                self._send_news(connection)
            except _Full:
                # Paho holds as much as it may: the broker is slow; what is left goes later.
                self._said.warning("slow", "the broker is not taking messages as fast as they come")
                self._stop.wait(0.5)
                continue
            except OSError as error:
                # A write from this thread met the connection's end; the connection thread
                # sees it too, and the next connection is set up whole.
                log.debug("sending failed: %s", _why(error))
                self._stop.wait(0.1)
                continue
            if self._v5 and self._now() - self._online_sent >= self._config.status_expiry_s / 2:
                self._publish_online()
            self._said.flush()

    def _refresh_in(self) -> float:
        if not self._v5:
            return 1.0
        return max(0.05, min(1.0, self._online_sent + self._config.status_expiry_s / 2 - self._now()))

    def _set_up(self, connection: Connection) -> None:
        if self._subscribe(connection) is None:
            return
        log.debug("subscribed to the commands under %s", self._base)
        old = self._read_index(connection)
        if old is None:
            return
        infos, states, present = self._outbox.snapshot()
        # The discovery goes first: the steps of a hand-over before its last wait for the broker.
        sent = self._publish_discovery(infos, old.discovery, connection)
        if sent is None:
            return
        cards = sorted(set(infos) | set(present))
        for number in cards:
            sent += self._publish_card(number, infos.get(number), present.get(number, False), states.get(number))
        # What an earlier run published for cards that are gone is taken off the broker: a
        # retained state of a card that is not there would be a lie.
        for number in sorted(set(old.cards) - set(cards)):
            sent += self._clear_card(number)
        self._index.cards = cards
        self._described = set(infos)
        sent.append(self._publish_index())
        if not self._wait_published(sent, connection):
            return
        log.debug("%d card(s) and their discovery published; %d gone card(s) cleared", len(cards),
                  len(set(old.cards) - set(cards)))
        with self._lock:
            if not connection.up:
                return
            connection.set_up = True
            self._down_since = None
        self._publish_online()
        log.info("connected to the broker at %s:%d; %d card(s) published as %s", self._config.host,
                 self._config.port, len(infos), self._base)

    def _publish_card(self, number: int, info: Optional[Info], present: bool,
                      state: Optional[State]) -> List[mqtt.MQTTMessageInfo]:
        base = f"{self._base}/{number}"
        sent = []
        if info is not None:
            sent.append(self._publish(f"{base}/info", info.payload()))
        sent.append(self._publish(f"{base}/status", b"online" if present else b"offline"))
        if state is not None:
            sent += self._publish_state(number, state, set(range(8)))
        return sent

    def _clear_card(self, number: int) -> List[mqtt.MQTTMessageInfo]:
        base = f"{self._base}/{number}"
        topics = [f"{base}/info", f"{base}/status", f"{base}/state"] + [f"{base}/line/{k}" for k in range(8)]
        return [self._publish(topic, b"") for topic in topics]

    def _publish_discovery(self, infos: Dict[int, Info], old: List[str],
                           connection: Connection) -> Optional[List[mqtt.MQTTMessageInfo]]:
        """The discovery of the cards in ``infos`` (none with discovery off) in place of the
        topics ``old`` lists, in the steps of ``discovery.plan``: each step but the last
        acknowledged before the next. The last step's messages, for the caller to wait for with
        its own; None when the connection ended or the broker did not answer in a step before."""
        new: List[discovery.Message] = []
        if self._config.discovery:
            for number in sorted(infos):
                new += discovery.messages(self._config, number, infos[number])
        self._index.discovery = [topic for topic, _ in new]
        steps = discovery.plan(self._config, old, new)
        for step in steps[:-1]:
            if not self._wait_published([self._publish(topic, payload) for topic, payload in step], connection):
                return None
        return [self._publish(topic, payload) for topic, payload in (steps[-1] if steps else [])]

    def _publish_index(self) -> mqtt.MQTTMessageInfo:
        return self._publish(f"{self._base}/index", _json({"cards": self._index.cards,
                                                            "discovery": self._index.discovery}))

    def _discover(self, connection: Connection) -> bool:
        """Discovery again, as Home Assistant asks when it starts."""
        sent = self._publish_discovery(self._outbox.infos(), self._index.discovery, connection)
        if sent is None:
            return False
        sent.append(self._publish_index())
        return self._wait_published(sent, connection)

    def _subscribe(self, connection: Connection) -> Optional[List[int]]:
        topics = [f"{self._base}/+/line/+/set", f"{self._base}/+/set", f"{self._base}/+/direction/set",
                  f"{self._base}/+/get"]
        if self._config.discovery:
            topics.append(f"{self._config.discovery_prefix}/status")
        # The broker is asked not to send retained messages at subscription, and to keep the
        # flag on a retained message published while subscribed, so that it is ignored too.
        mid = self._subscribe_to(topics, SubscribeOptions(qos=1, noLocal=True, retainAsPublished=True,
                                                          retainHandling=SubscribeOptions.RETAIN_DO_NOT_SEND))
        granted: Optional[List[int]] = self._wait_for(lambda: self._acked.pop(mid, None), connection)
        if granted is not None and any(g >= 0x80 for g in granted):
            refused = [t for t, g in zip(topics, granted) if g >= 0x80]
            log.warning("the broker refused the subscription to %s: no commands arrive there", ", ".join(refused))
        return granted

    def _subscribe_to(self, topics: List[str], options: SubscribeOptions) -> int:
        """Subscribes at QoS 1, with the MQTT 5 options where the protocol has them; the
        subscription's message id."""
        if self._v5:
            _, mid = self._client.subscribe([(t, options) for t in topics])
        else:
            _, mid = self._client.subscribe([(t, 1) for t in topics])
        return int(mid)

    def _read_index(self, connection: Connection) -> Optional[Index]:
        """What an earlier run of this node published, from its retained index. The retained
        message comes before one published after the subscription is acknowledged: the echo of
        that one says whether there was an index."""
        token = uuid.uuid4().hex
        with self._lock:
            self._old_index = None
            self._synced = None
        topics = [f"{self._base}/index", f"{self._base}/sync"]
        options = SubscribeOptions(qos=1, retainHandling=SubscribeOptions.RETAIN_SEND_ON_SUBSCRIBE)
        mid = self._subscribe_to(topics, options)
        if self._wait_for(lambda: self._acked.pop(mid, None), connection) is None:
            return None
        self._client.publish(f"{self._base}/sync", token, qos=1)
        if self._wait_for(lambda: self._synced == token or None, connection) is None:
            return None
        self._client.unsubscribe(topics)
        with self._lock:
            return self._old_index or Index()

    def _send_news(self, connection: Connection) -> None:
        news = self._outbox.take_news()
        unsent = {}
        infos = self._outbox.infos()
        new_cards = [n for n, item in news.items() if item.present and n in infos and n not in self._described]
        if new_cards:
            # A card that came after the connection was set up: its info and discovery too.
            for number in new_cards:
                self._publish(f"{self._base}/{number}/info", infos[number].payload())
            self._described |= set(new_cards)
            self._index.cards = sorted(set(self._index.cards) | set(new_cards))
            if self._config.discovery:
                # Topics are only added here: one step, which nothing waits for.
                self._publish_discovery(infos, self._index.discovery, connection)
            self._publish_index()
        for number, item in sorted(news.items()):
            base = f"{self._base}/{number}"
            try:
                if item.present is not None:
                    self._publish(f"{base}/status", b"online" if item.present else b"offline")
                    item.present = None
                self._publish_states(number, item)
            except _Full:
                unsent[number] = item
        if unsent:
            self._outbox.give_back(unsent)
        replies = self._outbox.take_replies()
        for done, (number, reply) in enumerate(replies):
            try:
                self._publish(f"{self._base}/{number}/response", reply.payload(), retain=False)
            except _Full:
                # Kept for the next round, in order; the outbox counts what it cannot hold. The
                # round waits a moment for the broker's acknowledgements to make room.
                self._outbox.give_back_replies(replies[done:])
                self._say_dropped()
                self._stop.wait(HELD_BACK_S)
                return
        self._say_dropped()

    def _say_dropped(self) -> None:
        """Replies the outbox had no room for, said at once and then at most once a window."""
        self._dropped += self._outbox.take_dropped()
        now = self._now()
        if self._dropped and now >= self._dropped_said + summary.WINDOW_S:
            log.warning("%s replies dropped%s: commands came faster than the broker took the replies",
                        f"{self._dropped:,}", "" if self._dropped_said < 0 else f" in the last {summary.WINDOW_S:g} s")
            self._dropped, self._dropped_said = 0, now

    def _publish_states(self, number: int, item: CardNews) -> None:
        """The card's states in order, those in line first. What is sent is taken off ``item``,
        so that after ``_Full`` it holds what is left and nothing goes twice; the replaceable
        state stays replaceable until its own message is out."""
        while item.queued:
            self._publish_pending(number, item.queued[0])
            item.queued.popleft()
        if item.state is not None:
            pending = Pending(item.state, item.lines)
            try:
                self._publish_pending(number, pending)
            finally:
                if pending.sent:
                    item.state, item.lines = None, set()
                    if pending.lines:
                        item.queued.append(pending)

    def _publish_pending(self, number: int, pending: Pending) -> None:
        """One state and then its lines' topics, each marked off ``pending`` once published."""
        base = f"{self._base}/{number}"
        if not pending.sent:
            self._publish(f"{base}/state", pending.state.payload())
            pending.sent = True
        for line in sorted(pending.lines):
            self._publish(f"{base}/line/{line}", pending.state.line_payload(line))
            pending.lines.discard(line)

    def _publish_state(self, number: int, state: State, lines: "set[int]") -> List[mqtt.MQTTMessageInfo]:
        base = f"{self._base}/{number}"
        sent = [self._publish(f"{base}/state", state.payload())]
        for line in sorted(lines):
            sent.append(self._publish(f"{base}/line/{line}", state.line_payload(line)))
        return sent

    def _publish_online(self) -> None:
        properties = None
        if self._v5:
            # A broker that outlives a bridge that died while it was away must not say
            # "online" for ever: the message expires unless it is sent again.
            properties = Properties(PacketTypes.PUBLISH)
            properties.MessageExpiryInterval = self._config.status_expiry_s
        try:
            self._client.publish(self._status, "online", qos=1, retain=True, properties=properties)
        except (ValueError, OSError):
            return
        self._online_sent = self._now()

    def _publish(self, topic: str, payload: bytes, retain: bool = True) -> mqtt.MQTTMessageInfo:
        info = self._client.publish(topic, payload, qos=1, retain=retain)
        if info.rc == mqtt.MQTT_ERR_QUEUE_SIZE:
            raise _Full()
        return info

    def _wait_published(self, sent: List[mqtt.MQTTMessageInfo], connection: Connection) -> bool:
        def done() -> Optional[bool]:
            try:
                return all(info.is_published() for info in sent) or None
            except (ValueError, RuntimeError):
                return None
        return self._wait_for(done, connection, poll=0.01) is not None

    def _wait_for(self, condition: Callable[[], Any], connection: Connection, poll: float = 0.25) -> Any:
        """What ``condition`` gives once it gives something, while the connection lasts; None
        when it ends or the broker does not answer in time."""
        until = self._now() + SET_UP_WAIT_S
        with self._lock:
            while not self._stop.is_set() and connection.up:
                value = condition()
                if value is not None:
                    return value
                left = until - self._now()
                if left <= 0:
                    log.warning("the broker did not answer in %.0f s", SET_UP_WAIT_S)
                    return None
                self._lock.wait(min(left, poll))
        return None


class Index:
    """What the node has on the broker: its cards, and the discovery topics it published. Kept
    retained under the node, so that the next run can take off what it no longer has."""

    def __init__(self, cards: Optional[List[int]] = None, discovery: Optional[List[str]] = None) -> None:
        self.cards = cards or []
        self.discovery = discovery or []

    @staticmethod
    def parse(payload: bytes) -> "Index":
        try:
            value = json.loads(payload)
        except ValueError:
            return Index()
        if not isinstance(value, dict):
            return Index()
        cards, topics = value.get("cards"), value.get("discovery")
        cards = [n for n in cards if isinstance(n, int) and 0 <= n < 1000] if isinstance(cards, list) else []
        topics = [t for t in topics if isinstance(t, str)] if isinstance(topics, list) else []
        return Index(cards, topics)


def _queued_only(client: mqtt.Client, userdata: Any, sock: Any) -> None:
    """Paho's hook for a packet queued from another thread: the connection thread's loop()
    selects on the socket for writing while anything is queued, so there is nothing to do."""


def _json(value: Any) -> bytes:
    return json.dumps(value, separators=(",", ":")).encode()


class _Full(Exception):
    """Paho holds as many messages as it may."""


def _why(error: BaseException) -> str:
    if isinstance(error, ssl.SSLCertVerificationError):
        return f"the broker's certificate is not accepted: {error.verify_message}"
    return str(error) or type(error).__name__


def _topic_of(message: mqtt.MQTTMessage) -> str:
    """The message's topic however its bytes are: Paho's own decoding raises on bad UTF-8."""
    try:
        return str(message.topic)
    except (UnicodeDecodeError, ValueError):
        return bytes(getattr(message, "_topic", b"")).decode("utf-8", "backslashreplace")


def _shown_topic(topic: str) -> str:
    return topic if len(topic) <= 120 else topic[:117] + "..."
