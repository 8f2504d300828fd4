"""The outbox between the polling thread and the network side, without a broker."""

from __future__ import annotations

from velodrv.mqtt import outbox
from velodrv.mqtt.outbox import Outbox


def test_replies_that_do_not_fit_are_counted_oldest_first_and_given_back_ones_go_first() -> None:
    box = Outbox()
    for n in range(outbox.MOST_REPLIES + 10):
        box.reply(0, {"id": n})
    assert box.take_dropped() == 10
    assert box.take_dropped() == 0
    taken = box.take_replies()
    assert [r["id"] for _, r in taken] == list(range(10, outbox.MOST_REPLIES + 10))
    # Half of them could not be sent: they go again before anything newer, and still count
    # against the bound.
    box.reply(1, {"id": "new"})
    box.give_back_replies(taken[100:])
    again = box.take_replies()
    assert [r["id"] for _, r in again] == [r["id"] for _, r in taken[100:]] + ["new"]
    box.give_back_replies(taken)
    box.give_back_replies(taken)
    assert box.replies_waiting() == outbox.MOST_REPLIES
    assert box.take_dropped() == len(taken) * 2 - outbox.MOST_REPLIES


def test_a_card_s_states_not_sent_are_replaced_by_the_newest_and_lines_add_up() -> None:
    box = Outbox()
    box.state(0, {"seq": 1}, {0})
    box.state(0, {"seq": 2}, {3})
    news = box.take_news()
    assert news[0].state == {"seq": 2} and news[0].lines == {0, 3}
    box.state(0, {"seq": 3}, {5})
    box.give_back(news)
    again = box.take_news()
    assert again[0].state == {"seq": 3} and again[0].lines == {0, 3, 5}
