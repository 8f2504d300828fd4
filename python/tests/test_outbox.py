"""The outbox between the polling thread and the network side, without a broker."""

from __future__ import annotations

from velodrv.mqtt import outbox
from velodrv.mqtt.outbox import Outbox
from velodrv.mqtt.payloads import Reply, State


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
