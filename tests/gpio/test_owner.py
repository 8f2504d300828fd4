"""The card's programs on real GPIO lines, through velodrvd, on gpio-sim chips.

The outside world is the chip's pulls; what the card drives is the chip's value of a line.
"""

from __future__ import annotations

import os
import subprocess
import tempfile
import threading
from collections.abc import Callable
from pathlib import Path

import pytest

import velodrv
from velodrv import _library
from gpiosim import SimChip, wait_for
from owner import BUILD, GPIO_LIBRARY, LINECTL, UNPLUGGED, Owner, card_config


@pytest.fixture(scope="module", autouse=True)
def gpio_library() -> None:
    # This process is one of the owner's clients, as any script is.
    velodrv.use_library(GPIO_LIBRARY)


def register(offset: int) -> int:
    return int(_library.driver().RelInPortB(0, offset))


def set_pulls(chip: SimChip, levels: int) -> None:
    for line in range(chip.num_lines):
        chip.pulls[line] = "pull-up" if levels >> line & 1 else "pull-down"
    chip.apply_pulls()


# Register 17 against the outside world: the latch on outputs, the pulls on inputs, and what the
# chip drives is the latch.
@pytest.mark.parametrize("direction", [0, 1, 2, 3])
@pytest.mark.parametrize("latch, pulls", [(0xA5, 0x3C), (0x5A, 0xC3)])
def test_the_register_model_over_every_direction(bench: SimChip, make_owner: Callable[..., Owner],
                                                 direction: int, latch: int, pulls: int) -> None:
    make_owner()
    card = velodrv.open_card(0)
    card.set_direction("out" if direction & 1 else "in", "out" if direction & 2 else "in")
    set_pulls(bench, pulls)
    card.write(latch)
    outputs = (0x0F if direction & 1 else 0) | (0xF0 if direction & 2 else 0)
    assert card.read() == (latch & outputs) | (pulls & ~outputs & 0xFF)
    assert register(17) == direction
    for line in range(8):
        if outputs >> line & 1:
            assert bench.value(line) == latch >> line & 1, f"line {line} drives the latch"


def test_the_safe_state_is_applied_at_start(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    set_pulls(bench, 0xF0)
    make_owner(card_config(extra="safe_direction = 1\nsafe_lines = 0x05\n"))
    assert [bench.value(n) for n in range(4)] == [1, 0, 1, 0]
    assert register(17) == 1
    assert velodrv.open_card(0).read() == 0xF5


def test_a_second_requester_is_refused_while_the_owner_holds_the_lines(bench: SimChip,
                                                                        make_owner: Callable[..., Owner]) -> None:
    make_owner()
    got = subprocess.run(["gpioget", bench.chip_name, "3"], capture_output=True, text=True, timeout=60)
    assert got.returncode != 0 and "busy" in got.stderr, got
    info = subprocess.run(["gpioinfo", bench.chip_name], capture_output=True, text=True, timeout=60, check=True).stdout
    assert info.count('"velodrvd"') == 8, info


def test_lines_of_fixed_direction_keep_it(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    make_owner(card_config(extra='[cards.0.line.2]\ndirection = "input"\n[cards.0.line.6]\ndirection = "output"\n'))
    card = velodrv.open_card(0)
    set_pulls(bench, 0x04)
    card.write(0xFB)  # every latch bit but line 2's
    assert bench.value(6) == 1, "line 6 is an output from the start"
    card.set_direction("out", "out")
    bench.apply_pulls()
    assert card.read() == 0xFF, "line 2 still reads its pull"
    assert register(17) == 3
    card.set_direction("in", "in")
    set_pulls(bench, 0x00)
    assert card.read() == 0x40, "line 6 still drives its latch"
    assert bench.value(6) == 1


def test_a_card_of_four_lines(make_chip: Callable[..., SimChip], make_owner: Callable[..., Owner]) -> None:
    # A USB adapter's four lines: the card's other bits read 0 and drive nothing.
    chip = make_chip(label="cp210x", num_lines=4)
    make_owner(card_config(label="cp210x", offsets=[0, 1, 2, 3]))
    card = velodrv.open_card(0)
    set_pulls(chip, 0x0A)
    assert card.read() == 0x0A
    card.set_direction("out", "out")
    chip.apply_pulls()
    card.write(0xF5)
    assert card.read() == 0x05
    assert [chip.value(n) for n in range(4)] == [1, 0, 1, 0]
    assert register(17) == 3


def test_settings_card_list_binds_the_gpio_library_and_lists_the_card(bench: SimChip,
                                                                      make_owner: Callable[..., Owner]) -> None:
    owner = make_owner()
    probe = BUILD / "testlibs" / "bind_probe"
    listed = subprocess.run([str(probe), "cards"], env=owner.env(), capture_output=True, text=True, timeout=120)
    assert "bound 1 slots 33" in listed.stdout, listed
    assert "line card 0" in listed.stdout, listed.stdout


def test_a_client_outside_the_group_is_refused(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    # A folder that another account may look into, as /run/velodrv is for the group.
    folder = Path(tempfile.mkdtemp(prefix="velodrvd-"))
    folder.chmod(0o755)
    owner = make_owner(folder=folder)
    denied = owner.linectl("list", user=65534)
    assert denied.returncode == 1
    assert "Permission denied" in denied.stderr, denied.stderr
    # Opened to all, the socket still lets the peer's credentials decide.
    owner.socket.chmod(0o666)
    refused = owner.linectl("list", user=65534)
    assert refused.returncode == 1
    assert "the line owner refuses uid 65534" in refused.stderr, refused.stderr
    assert owner.linectl("list").stdout == "Bench card[0C60] @0\n"


def test_unplugged_the_card_is_absent_and_replugged_it_is_back_in_the_safe_state(
        bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    owner = make_owner(card_config(extra="safe_direction = 3\nsafe_lines = 0x81\n" + UNPLUGGED))
    card = velodrv.open_card(0)
    card.write(0x3C)
    assert [bench.value(n) for n in range(8)] == [0, 0, 1, 1, 1, 1, 0, 0]
    bench.unplug()
    def absent() -> "subprocess.CompletedProcess[str] | None":
        listed = owner.linectl("list")
        return listed if listed.returncode == 1 else None

    gone = wait_for("linectl to find no card", absent)
    assert "its chip is gone" in gone.stderr or "no chip labelled" in gone.stderr, gone.stderr
    with pytest.raises(velodrv.NoSuchCard):
        card.read()
    assert "lines let go: its chip is gone" in owner.logged()
    bench.plug()
    wait_for("linectl to list the card again", lambda: owner.linectl("list").returncode == 0)
    # The same Card, without anything restarted: the lines as the safe state has them.
    assert card.read() == 0x81
    assert [bench.value(n) for n in range(8)] == [1, 0, 0, 0, 0, 0, 0, 1]
    assert owner.process is not None and owner.process.poll() is None


def test_the_owner_restarted_under_a_running_client(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    owner = make_owner(card_config(extra="safe_direction = 3\n"))
    card = velodrv.open_card(0)
    card.write(0x0F)
    assert owner.stop() == 0
    with pytest.raises(velodrv.NoSuchCard):
        card.read()
    owner.start()
    # The connection this process had is gone; the next call makes one, and the lines are in
    # the safe state again.
    assert card.read() == 0x00
    card.set_lines({7: 1})
    assert card.read() == 0x80


def test_a_forked_child_does_not_share_its_parents_connection(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    make_owner(card_config(extra="safe_direction = 3\nsafe_lines = 0x5A\n"))
    assert register(16) == 0x5A  # this process is connected now
    child = os.fork()
    if child == 0:
        # Each reply its own: the direction register here, the lines in the parent.
        wrong = sum(register(17) != 0x03 for _ in range(300))
        os._exit(min(wrong, 100))
    wrong = sum(register(16) != 0x5A for _ in range(300))
    _, status = os.waitpid(child, 0)
    assert (wrong, os.waitstatus_to_exitcode(status)) == (0, 0)


def test_two_writers_of_different_lines_lose_nothing(bench: SimChip, make_owner: Callable[..., Owner]) -> None:
    owner = make_owner(card_config(extra="safe_direction = 3\n"))
    card = velodrv.open_card(0)
    rounds = 100
    lost: list[str] = []

    def toggle_in_this_process() -> None:
        for i in range(rounds):
            card.set_lines({1: i % 2 == 0})
            if card.line(1) != (i % 2 == 0):
                lost.append(f"module round {i}")

    script = (f"for i in $(seq 0 {rounds - 1}); do v=$(( (i + 1) % 2 )); {LINECTL} set 0 0=$v || exit 1; "
              f"[ \"$({LINECTL} get 0 0)\" = \"$v\" ] || echo \"lost $i\"; done")
    other = threading.Thread(target=toggle_in_this_process)
    other.start()
    shell = subprocess.run(["sh", "-c", script], env=owner.env(), capture_output=True, text=True, timeout=600)
    other.join(600)
    assert shell.returncode == 0, shell.stderr
    assert shell.stdout == "" and lost == [], (shell.stdout, lost)
    assert card.read() & 0x03 == 0x00
