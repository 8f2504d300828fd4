"""The outbox between the polling thread and the network side, without a broker: what waits is
bounded, sent in order, given back under anything newer, and the network side's requests are
each taken once."""

from __future__ import annotations

import threading
from typing import Callable

import pytest

from velodrv._cards import CardInfo
from velodrv.mqtt import outbox
from velodrv.mqtt.outbox import Outbox, Request
from velodrv.mqtt.payloads import Info, Reply, State
from waits import wait_until

PATIENCE = 10.0


def state(seq: int) -> State:
    return State(0x0F, ("out", "in"), seq, "2027-01-03T12:00:00.000Z")


def test_replies_that_do_not_fit_are_counted_oldest_first_and_given_back_ones_go_first() -> None:
    box = Outbox()
    for n in range(outbox.MOST_REPLIES + 10):
        box.reply(0, Reply(n, "ok"))
    assert box.take_dropped() == 10
    assert box.take_dropped() == 0
    taken = box.take_replies()
    assert [r.command_id for _, r in taken] == list(range(10, outbox.MOST_REPLIES + 10))
    # Half of them could not be sent: they go again before anything newer, and still count
    # against the bound.
    box.reply(1, Reply("new", "ok"))
    box.give_back_replies(taken[100:])
    again = box.take_replies()
    assert [r.command_id for _, r in again] == [r.command_id for _, r in taken[100:]] + ["new"]
    box.give_back_replies(taken)
    box.give_back_replies(taken)
    assert box.replies_waiting() == outbox.MOST_REPLIES
    assert box.take_dropped() == len(taken) * 2 - outbox.MOST_REPLIES


def test_a_card_s_states_not_sent_are_replaced_by_the_newest_and_lines_add_up() -> None:
    box = Outbox()
    box.state(0, state(1), {0})
    box.state(0, state(2), {3})
    news = box.take_news()
    assert news[0].state == state(2) and news[0].lines == {0, 3}
    box.state(0, state(3), {5})
    box.give_back(news)
    again = box.take_news()
    assert again[0].state == state(3) and again[0].lines == {0, 3, 5}


def test_a_card_s_changes_are_each_sent_in_order_after_the_state_before_them_and_given_back_first() -> None:
    box = Outbox()
    box.state(0, state(1), {0})
    box.change(0, state(2), {1})
    box.change(0, state(3), {1})
    news = box.take_news()
    assert news[0].state is None
    assert [(p.state.seq, p.lines) for p in news[0].queued] == [(1, {0}), (2, {1}), (3, {1})]
    # Not sent: they go again before the change that came since, and none is replaced.
    box.change(0, state(4), {2})
    box.give_back(news)
    again = box.take_news()
    assert [p.state.seq for p in again[0].queued] == [1, 2, 3, 4]
    box.state(0, state(5), {3})
    box.give_back(again)
    assert [p.state.seq for p in box.take_news()[0].queued] + [5] == [1, 2, 3, 4, 5]


def test_past_the_bound_the_oldest_change_goes_and_its_lines_go_with_the_next() -> None:
    box = Outbox()
    for n in range(outbox.MOST_CHANGES + 2):
        box.change(0, state(n), {n % 8})
    queued = box.take_news()[0].queued
    assert len(queued) == outbox.MOST_CHANGES
    assert queued[0].state.seq == 2 and queued[0].lines == {0, 1, 2}
    assert queued[-1].state.seq == outbox.MOST_CHANGES + 1


def test_a_state_given_back_goes_before_a_change_that_came_since() -> None:
    box = Outbox()
    box.state(0, state(1), {0})
    news = box.take_news()
    box.change(0, state(2), {1})
    box.give_back(news)
    again = box.take_news()[0]
    assert [(p.state.seq, p.lines) for p in again.queued] == [(1, {0}), (2, {1})] and again.state is None


def test_a_card_s_presence_is_news_when_it_changes_and_a_newer_one_wins_over_one_given_back() -> None:
    box = Outbox()
    box.presence(0, True)
    assert box.take_news()[0].present is True
    box.presence(0, True)
    assert box.take_news() == {}
    box.presence(0, False)
    gone = box.take_news()
    # The card came back before its going was sent: it is present.
    box.presence(0, True)
    box.give_back(gone)
    assert box.take_news()[0].present is True
    box.presence(0, False)
    box.give_back(box.take_news())
    assert box.take_news()[0].present is False


def test_a_new_connection_s_snapshot_is_every_card_as_last_seen_and_takes_the_news_so_far() -> None:
    box = Outbox()
    first, second = Info.of(CardInfo(0, 0x0C60, "Tarvel-8A")), Info.of(CardInfo(1, 0x0C61, "Tarvel-8B"))
    box.card(0, first)
    box.card(1, second)
    box.state(0, state(1), {0})
    box.change(0, state(2), {1})
    box.state(1, state(7), {3})
    box.presence(0, True)
    box.presence(1, True)
    box.presence(1, False)
    box.reply(0, Reply("r", "ok", 0x0F))
    assert box.snapshot() == ({0: first, 1: second}, {0: state(2), 1: state(7)}, {0: True, 1: False})
    assert box.take_news() == {}
    # A reply is no card's state: it is sent all the same.
    assert box.take_replies() == [(0, Reply("r", "ok", 0x0F))]


def test_each_request_is_taken_once_and_apart_from_the_others() -> None:
    box = Outbox()
    for request in Request:
        box.want(request)
        box.want(request)
        assert not any(box.take_wish(other) for other in Request if other is not request)
        assert box.take_wish(request)
        assert not box.take_wish(request)


@pytest.mark.parametrize("news", [
    lambda box: box.state(0, state(1), {0}),
    lambda box: box.change(0, state(1), {0}),
    lambda box: box.presence(0, True),
    lambda box: box.reply(0, Reply("r", "ok")),
    lambda box: box.want(Request.DISCOVERY),
], ids=["state", "change", "presence", "reply", "request"])
def test_the_network_side_waiting_is_woken_by_anything_for_it(news: Callable[[Outbox], None]) -> None:
    box = Outbox()
    waiter = waiting(box)
    # CPython's Condition lists the threads waiting on it: the news must come while it waits.
    wait_until(lambda: len(box._lock._waiters) == 1, "the network side to wait")  # type: ignore[attr-defined]
    news(box)
    waiter.join(PATIENCE)
    assert not waiter.is_alive()
    # With news there already, it does not wait at all.
    again = waiting(box)
    again.join(PATIENCE)
    assert not again.is_alive()


def waiting(box: Outbox) -> threading.Thread:
    """The network side waiting for the outbox, far longer than a check lasts, in a thread."""
    waiter = threading.Thread(target=box.wait, args=(600.0,), daemon=True)
    waiter.start()
    return waiter
