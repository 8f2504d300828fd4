"""The package against the simulated card: listing, reads and writes as the simulator sees them,
refusals (the same cases linectl refuses, through both), watch, and the library's search."""

from __future__ import annotations

import asyncio
import os
import re
import shutil

import subprocess
import sys
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, List, Tuple, Type

import pytest

import velodrv
from velodrv import _library
from velodrv._cards import card_name

from conftest import LIBRARY, LINECTL, MAKER_LIBRARY, ROOT, SIM_TOOL, Sim


def linectl(*args: str) -> "subprocess.CompletedProcess[str]":
    return subprocess.run([str(LINECTL), *args], capture_output=True, text=True)


def test_lists_the_cards_as_linectl_does(sim: Sim) -> None:
    sim("add", "Café", "12345")
    sim("fault", "query", "1", "on")
    sim("fault", "namelen", "0", "4")  # "Sim" and its zero
    cards = velodrv.list_cards()
    assert [c.entry for c in cards] == ["Sim[0C60] @0", "Café[12345] @2"]
    assert [c.entry for c in cards] == linectl("list").stdout.splitlines()
    assert (cards[1].number, cards[1].device_id, cards[1].name) == (2, 0x12345, "Café")
    assert str(cards[0]) == "Sim[0C60] @0"
    assert sim.writes() == []


@pytest.mark.parametrize(
    "raw, length, name",
    [
        (b"Card\0junk", 256, "Card"),  # the zero ends it before the length does
        (b"Card", 3, "Ca"),  # the length counts the zero
        (b"Card", 0, ""),
        (b"Card", 1000, "Card"),  # a length past the buffer is not trusted
        (b"\x80 \xe9\x81", 5, "€ é\x81"),  # Windows-1252; an undefined byte stays its C1 control
    ],
)
def test_a_name_is_cut_and_decoded_as_the_programs_do(raw: bytes, length: int, name: str) -> None:
    assert card_name(raw, length) == name


def test_bytes_the_code_page_leaves_undefined_are_their_characters_which_linectl_escapes(sim: Sim) -> None:
    # Windows decodes them as the C1 controls of the same numbers; escaping them is for what
    # prints a name (linectl on a terminal), not for the name itself.
    sim("set", "1", "--name", "A\u0081\u008d\u008f\u0090\u009dZ")
    assert velodrv.list_cards()[1].name == "A\x81\x8d\x8f\x90\x9dZ"
    assert linectl("list").stdout.splitlines()[1] == "A\\u0081\\u008d\\u008f\\u0090\\u009dZ[0C61] @1"


def test_a_name_in_the_code_page_reads_as_linectl_reads_it(sim: Sim) -> None:
    sim("set", "1", "--name", "Prüf €5 Ω")  # Ω is not in the code page: the simulator keeps '?'
    assert velodrv.list_cards()[1].entry == linectl("list").stdout.splitlines()[1]
    assert velodrv.list_cards()[1].name == "Prüf €5 ?"


def test_a_count_past_any_machine_lists_the_cards_that_answer(sim: Sim) -> None:
    sim("fault", "count", "2147483647")
    assert [c.number for c in velodrv.list_cards()] == [0, 1]
    assert linectl("list").stdout.count("\n") == 2
    with pytest.raises(velodrv.NoSuchCard):
        velodrv.open_card(300)


def test_a_missing_card_is_said_as_the_readme_shows_it(sim: Sim) -> None:
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    shown = re.search(r"^>>> velodrv.open_card\(5\)\nvelodrv.errors.NoSuchCard: (.*)$", readme, re.M)
    assert shown is not None, "the README's Python section shows open_card(5)"
    with pytest.raises(velodrv.NoSuchCard) as raised:
        velodrv.open_card(5)
    assert str(raised.value) == shown.group(1) == "no card 5 (velodrv.list_cards() shows the cards)"


def test_no_card_listed(sim: Sim) -> None:
    sim("reset", "--cards", "0")
    assert velodrv.list_cards() == []
    sim("reset")
    sim("fault", "count", "-3")
    assert velodrv.list_cards() == []


def test_reads_and_writes_go_through_the_library(sim: Sim) -> None:
    with velodrv.open_card(0) as card:
        card.set_direction("out", velodrv.Direction.IN)
        card.write(0x3C)
        card.set_lines({0: 1, 2: 0, 7: False, 2: True})
        card.set_lines([(4, 1), (4, 0)])  # pairs: the last one for a line counts
        card.set_line(1, True)
        assert card.read() == 0x0F  # lines 4-7 read the outside levels, all low
    assert sim.writes() == ["0 17 01", "0 16 3C", "0 16 0D", "0 16 0D", "0 16 0F"]


@pytest.mark.parametrize("library, reads", [(LIBRARY, 0), (MAKER_LIBRARY, 2)], ids=["masked", "maker"])
def test_each_setting_of_lines_is_one_masked_write_or_one_read_and_one_write(sim: Sim, library: Path, reads: int) -> None:
    card = velodrv.open_card(1)
    card._lib = _library.load(library)
    assert (card._lib.RelMaskOutPortB is None) == (library == MAKER_LIBRARY)
    card.set_direction("out", "in")
    sim("input", "1", "C0")
    before = sim.reads(1)
    card.set_lines({3: 1, 5: 1, 6: 0})
    card.set_line(0, 1)
    assert sim.reads(1) - before == reads
    # Logged alike either way: the byte a read and a write back gives.
    assert sim.writes() == ["1 17 01", "1 16 A8", "1 16 C9"]
    assert card.read() == 0xC9


def test_inputs_read_as_levels_in_the_order_asked(sim: Sim) -> None:
    sim("input", "1", "A5")
    card = velodrv.Card(1)
    before = sim.reads(1)
    assert card.read() == 0xA5
    assert card.lines(7, 1, 0, 5) == (True, False, True, True)
    assert card.lines() == (True, False, True, False, False, True, False, True)
    assert [card.line(n) for n in (0, 1)] == [True, False]
    assert sim.reads(1) - before == 5
    assert sim.writes() == []


@dataclass
class Refused:
    """One mistake, refused by linectl and by the package alike, with nothing written."""

    linectl: Tuple[str, ...]
    code: int
    says: str
    call: Callable[[], object]
    error: Type[BaseException]


def card(number: int) -> velodrv.Card:
    return velodrv.Card(number)


# Card 1's query fails in every case; the simulator has cards 0 and 1.
SHARED_REFUSALS = [
    Refused(("get", "-1"), 2, "bad card number", lambda: card(-1).read(), ValueError),
    Refused(("get", "0", "8"), 2, "bad line: '8'", lambda: card(0).lines(8), ValueError),
    Refused(("set", "0", "1FF"), 2, "bad value", lambda: card(0).write(0x1FF), ValueError),
    Refused(("set", "0", "3=2"), 2, "bad level", lambda: card(0).set_line(3, 2), ValueError),
    Refused(("set", "0", "9=1"), 2, "bad line: '9'", lambda: card(0).set_lines({9: 1}), ValueError),
    Refused(("dir", "0", "up", "in"), 2, "bad direction", lambda: card(0).set_direction("up", "in"), ValueError),  # type: ignore[arg-type]
    Refused(("watch", "0", "--period", "0"), 2, "period out of range", lambda: card(0).watch(0), ValueError),
    Refused(("set", "2", "A5"), 1, "no card 2", lambda: card(2).write(0xA5), velodrv.NoSuchCard),
    Refused(("set", "1", "A5"), 1, "no card 1", lambda: card(1).write(0xA5), velodrv.CardQueryFailed),
    Refused(("dir", "7", "in", "in"), 1, "no card 7", lambda: card(7).set_direction("in", "in"), velodrv.NoSuchCard),
    Refused(("get", "2147483647"), 1, "no card", lambda: card(2147483647).read(), velodrv.NoSuchCard),
    Refused(("watch", "9"), 1, "no card 9", lambda: card(9).watch(), velodrv.NoSuchCard),
    Refused(("get", "99999999999"), 2, "out of range", lambda: card(99999999999).read(), ValueError),
]


@pytest.mark.parametrize("case", SHARED_REFUSALS, ids=lambda c: " ".join(c.linectl))
def test_refused_by_linectl_and_the_package_alike_with_nothing_written(sim: Sim, case: Refused) -> None:
    sim("fault", "query", "1", "on")
    done = linectl(*case.linectl)
    assert (done.returncode, done.stdout, done.stderr.count("\n")) == (case.code, "", 1), done.stderr
    assert case.says in done.stderr
    with pytest.raises(case.error):
        case.call()
    assert sim.writes() == []


PACKAGE_REFUSALS: List[Tuple[Callable[[velodrv.Card], object], Type[BaseException], str]] = [
    (lambda c: c.write(-1), ValueError, "value out of range"),
    (lambda c: c.write(256), ValueError, "value out of range"),
    (lambda c: c.write("A5"), TypeError, "must be an int"),  # type: ignore[arg-type]
    (lambda c: c.write(True), TypeError, "must be an int"),
    (lambda c: c.set_line(-1, 1), ValueError, "line out of range"),
    # The wrong type is a TypeError, a value of the right type out of its range a ValueError.
    (lambda c: c.set_line(0, None), TypeError, "must be an int or a bool"),  # type: ignore[arg-type]
    (lambda c: c.set_line(0, "1"), TypeError, "must be an int or a bool"),  # type: ignore[arg-type]
    (lambda c: c.set_line(0, 1.0), TypeError, "must be an int or a bool"),  # type: ignore[arg-type]
    (lambda c: c.set_line(0, 2), ValueError, "bad level"),
    (lambda c: c.set_lines({0: 1, 1: 1, 8: 0}), ValueError, "line out of range"),  # a bad pair writes no line
    # Nothing to set: linectl refuses it too (the write would copy the inputs into the latch).
    (lambda c: c.set_lines({}), ValueError, "no line to set"),
    (lambda c: c.set_lines([]), ValueError, "no line to set"),
    (lambda c: c.set_direction("out", "OUT"), ValueError, "bad direction for lines 4-7"),  # type: ignore[arg-type]
    (lambda c: c.set_direction(1, "in"), TypeError, "direction for lines 0-3 must be"),  # type: ignore[arg-type]
    (lambda c: c.set_direction("in", None), TypeError, "direction for lines 4-7 must be"),  # type: ignore[arg-type]
    (lambda c: c.lines(0, 3.0), TypeError, "must be an int"),  # type: ignore[arg-type]
    (lambda c: c.watch(period=-0.015), ValueError, "period out of range"),
    (lambda c: c.watch(period="1"), TypeError, "period must be a number"),  # type: ignore[arg-type]
    (lambda c: c.watch(count=0), ValueError, "count out of range"),
    (lambda c: c.watch(timeout=-1), ValueError, "timeout out of range"),
    (lambda c: c.watch(timeout="1"), TypeError, "timeout must be a number"),  # type: ignore[arg-type]
    (lambda c: velodrv.open_card("0"), TypeError, "card number must be an int"),  # type: ignore[arg-type]
]


def test_a_level_may_be_a_bool(sim: Sim) -> None:
    card = velodrv.open_card(0)
    card.set_direction("out", "out")
    card.set_lines({0: True, 1: False, 2: 1})
    assert card.read() == 0x05


#: The simulated library, whose own watch the module uses where it has one, and a card maker's,
#: which the module polls.
WATCHED_THROUGH = [pytest.param(LIBRARY, id="simulated"), pytest.param(MAKER_LIBRARY, id="maker")]


def watched_card(number: int, library: Path) -> velodrv.Card:
    card = velodrv.open_card(number)
    card._lib = _library.load(library)
    return card


@pytest.mark.parametrize("library", WATCHED_THROUGH)
def test_a_wait_for_a_change_is_bounded_when_asked(sim: Sim, library: Path) -> None:
    card = watched_card(0, library)
    with card.watch(period=0.005, timeout=0.2) as watch:
        began = time.monotonic()
        with pytest.raises(TimeoutError):
            next(watch)
        assert 0.2 <= time.monotonic() - began < 5
        # The watch goes on: a change after the timeout is still seen, once.
        sim("input", "0", "01")
        assert watch.next(timeout=10) is not None
        with pytest.raises(TimeoutError):
            watch.next(timeout=0.05)


def test_changes_for_asyncio_without_a_thread_where_the_library_has_no_watch(sim: Sim) -> None:
    card = velodrv.open_card(0)
    card._lib = _library.load(MAKER_LIBRARY)

    async def two_changes() -> List[int]:
        seen = []
        threads = threading.active_count()
        async for change in card.changes(period=0.005, count=2):
            seen.append(change.value)
            # No thread of its own (another test's timer may end meanwhile: at most as many).
            assert threading.active_count() <= threads
            sim("input", "0", "03")
        return seen

    async def main() -> List[int]:
        task = asyncio.ensure_future(two_changes())
        await asyncio.sleep(0.05)
        sim("input", "0", "01")
        return await asyncio.wait_for(task, 10)

    assert asyncio.run(main()) == [0x01, 0x03]


def test_one_card_shared_by_threads_loses_no_update(sim: Sim) -> None:
    card = velodrv.open_card(0)
    card.set_direction("out", "out")
    card.write(0)

    lost = []

    def toggle(line: int) -> None:
        # Only this thread changes this line: another thread's write that puts back an old level
        # of it is a lost update.
        level = False
        for _ in range(500):
            level = not level
            card.set_line(line, level)
            if card.line(line) != level:
                lost.append(line)

    threads = [threading.Thread(target=toggle, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert lost == []
    # Each line toggled an even number of times: back to 0.
    assert card.read() == 0
    assert len(sim.writes()) == 2 + 4 * 500


_TOGGLER = """
import sys, velodrv
line, toggles = int(sys.argv[1]), int(sys.argv[2])
card = velodrv.open_card(0)
sys.stdin.read()  # both start once the test closes their input
lost, level = 0, False
for _ in range(toggles):
    level = not level
    card.set_lines({line: level})
    lost += card.line(line) != level
print(lost)
"""


def test_two_processes_changing_lines_of_one_card_lose_no_change(sim: Sim) -> None:
    # Each process alone changes its line: a read of it that does not give what the process
    # last wrote is a change the other one wrote back over. (With MAKER_LIBRARY, a few hundred.)
    with velodrv.open_card(0) as card:
        card.set_direction("out", "out")
        card.write(0x81)  # lines that neither process touches
    toggles = 500
    env = dict(os.environ, VELODRV_LIBRARY=str(LIBRARY), PYTHONPATH=str(ROOT / "python"))
    processes = [subprocess.Popen([sys.executable, "-c", _TOGGLER, str(line), str(toggles)], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for line in (2, 5)]
    for process in processes:
        assert process.stdin is not None
        process.stdin.close()
    lost = []
    for process in processes:
        assert process.stdout is not None
        lost.append(int(process.stdout.read()))
        assert process.wait(timeout=60) == 0
    assert lost == [0, 0]
    assert velodrv.open_card(0).read() == 0x81, "each line toggled back to 0, the others as they were"
    assert len(sim.writes()) == 2 + 2 * toggles


@pytest.mark.parametrize("call, error, says", PACKAGE_REFUSALS)
def test_a_bad_argument_writes_nothing(
    sim: Sim, call: Callable[[velodrv.Card], object], error: Type[BaseException], says: str
) -> None:
    card = velodrv.open_card(0)
    with pytest.raises(error, match=says):
        call(card)
    assert sim.writes() == []


def test_a_card_that_goes_is_written_no_more(sim: Sim) -> None:
    card = velodrv.open_card(1)
    sim("reset", "--cards", "1")
    with pytest.raises(velodrv.NoSuchCard, match="no card 1"):
        card.write(0xFF)
    sim("reset")
    sim("fault", "query", "1", "on")
    with pytest.raises(velodrv.CardQueryFailed):
        card.set_line(0, 1)
    card.close()
    with pytest.raises(ValueError, match="closed"):
        card.read()
    assert sim.writes() == []


class _FileChangedAt:
    """The card's library, with the state file made readable by others just before one entry
    runs: the library refuses a file changed under it from that call on."""

    def __init__(self, library: Any, entry: str) -> None:
        self._library, self._entry = library, entry

    def __getattr__(self, name: str) -> Any:
        call = getattr(self._library, name)
        if name != self._entry:
            return call

        def changed_first(*args: Any) -> Any:
            os.chmod(os.environ["VELODRV_SIM_STATE"], 0o644)
            return call(*args)

        return changed_first


@pytest.mark.parametrize("entry, call, says, maker", [
    ("RelOutPortB", lambda card: card.write(0x33), "no card 0 after the write, which may not have been made", False),
    ("RelMaskOutPortB", lambda card: card.set_line(1, 1), "no card 0 after the write, which may not have been made", False),
    ("RelOutPortB", lambda card: card.set_line(1, 1), "no card 0 after the write, which may not have been made", True),
    ("RelOutPortB", lambda card: card.set_direction("out", "in"), "no card 0 after the write", False),
    ("RelInPortB", lambda card: card.read(), "no card 0: it stopped answering", False),
    ("RelInPortB", lambda card: card.set_line(1, 1), "no card 0: it stopped answering", True),
])
def test_a_file_changed_under_a_call_is_an_error_never_a_value_or_a_write_done(
        sim: Sim, entry: str, call: Callable[[velodrv.Card], object], says: str, maker: bool) -> None:
    card = velodrv.open_card(0)
    if maker:  # lines are read and written back
        card._lib = _library.load(MAKER_LIBRARY)
    library = card._lib
    card._lib = _FileChangedAt(library, entry)  # type: ignore[assignment]
    try:
        with pytest.raises(velodrv.NoSuchCard, match=says):
            call(card)
    finally:
        card._lib = library
        os.chmod(os.environ["VELODRV_SIM_STATE"], 0o600)
    assert sim.writes() == [], "written into a file that was refused"
    assert card.read() == 0, "the file is taken again once it is the user's alone"


@pytest.mark.parametrize("library", WATCHED_THROUGH)
def test_watch_sees_each_step_of_a_wave_exactly(sim: Sim, library: Path) -> None:
    card = watched_card(0, library)
    with card.watch(count=6) as watch:
        wave = subprocess.Popen(
            [str(SIM_TOOL), "wave", "0", "--period", "100", "--steps", "6", "--pattern", "walk"],
            stdout=subprocess.PIPE, text=True,
        )
        # A watch that missed a step would wait for ever: close it after the wave and a margin.
        closer = threading.Timer(10, watch.close)
        closer.start()
        changes = list(watch)
        closer.cancel()
        printed, _ = wave.communicate()
    # The wave prints "time stamp input CARD LEVELS" for each step.
    levels = [int(line.split()[-1], 16) for line in printed.splitlines()]
    assert [c.value for c in changes] == levels == [0x01, 0x02, 0x04, 0x08, 0x10, 0x20]
    assert [(c.rose, c.fell) for c in changes[:2]] == [((0,), ()), ((1,), (0,))]
    assert changes[5].changed == {4: 0, 5: 1}
    assert str(changes[5]).endswith(" 20 4=0 5=1")
    times = [c.time for c in changes]
    assert times == sorted(times) and times[0] > 0


def test_watch_reads_on_its_schedule_where_the_library_has_no_watch(sim: Sim) -> None:
    card = velodrv.open_card(0)
    card._lib = _library.load(MAKER_LIBRARY)
    watch = card.watch(period=0.01)
    before = sim.reads(0)
    stopper = threading.Timer(0.5, watch.close)
    stopper.start()
    assert list(watch) == []
    reads = sim.reads(0) - before
    assert 30 <= reads <= 51, reads  # 50 periods in half a second, less what the machine takes


@pytest.mark.parametrize("library", WATCHED_THROUGH)
def test_closing_a_watch_ends_it_at_once(sim: Sim, library: Path) -> None:
    card = watched_card(0, library)
    watch = card.watch(period=60)
    threading.Timer(0.2, watch.close).start()
    began = time.monotonic()
    assert next(watch, None) is None
    assert time.monotonic() - began < 5
    assert watch.closed
    with card.watch() as second:
        pass
    assert second.closed and list(second) == []


@pytest.mark.parametrize("library", WATCHED_THROUGH)
def test_a_watch_ends_when_its_card_goes_away(sim: Sim, library: Path) -> None:
    card = watched_card(1, library)
    watch = card.watch(period=0.005)
    # A watch that missed the card's absence would wait for a change for ever.
    closer = threading.Timer(10, watch.close)
    closer.start()
    sim("reset", "--cards", "1")
    with pytest.raises(velodrv.NoSuchCard):
        next(watch)
    closer.cancel()
    assert not watch.closed, "ended by the card's absence, not by the timer"


def test_an_installed_module_looks_in_no_build_tree(tmp_path: Path) -> None:
    # The package as a virtual environment holds it: lib/python3.X/site-packages/velodrv.
    site = tmp_path / "venv" / "lib" / "python3.11" / "site-packages"
    shutil.copytree(ROOT / "python" / "velodrv", site / "velodrv", ignore=shutil.ignore_patterns("__pycache__"))
    env = {k: v for k, v in os.environ.items() if k != "VELODRV_LIBRARY"}
    env["PYTHONPATH"] = str(site)
    done = subprocess.run([sys.executable, "-c", "import velodrv; print(velodrv.__file__); print('\\n'.join(velodrv.candidates()))"],
                          env=env, cwd=tmp_path, capture_output=True, text=True, check=True)
    assert done.stdout.startswith(str(site)), done.stdout
    done.stdout = done.stdout.split("\n", 1)[1]
    assert not any("build" in place or "venv" in place for place in done.stdout.splitlines()), done.stdout


def test_the_library_is_looked_for_where_the_programs_look(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("VELODRV_LIBRARY")
    places = _library.candidates()
    assert places[0].endswith("/velodrv/libvelodrv.so") and places[0].startswith("/usr/lib/")
    assert str(ROOT / "build" / "lib" / "libvelodrv.so") in places
    assert places[-1] == "libvelodrv.so"
    assert _library.candidates("/opt/x/libvelodrv.so") == ["/opt/x/libvelodrv.so"]
    monkeypatch.setenv("VELODRV_LIBRARY", "/opt/y.so")
    assert _library.candidates() == ["/opt/y.so"]


def test_a_missing_library_is_one_clear_error_naming_where_it_looked(tmp_path: object) -> None:
    with pytest.raises(velodrv.LibraryNotFound, match=r"looked at: /nowhere/libvelodrv.so \(no such file\)"):
        _library.load("/nowhere/libvelodrv.so")
    libc = "libc.so.6"
    with pytest.raises(velodrv.LibraryNotFound, match="libc.so.6 \\(lacks GetNumCards, QueryCardInfo, RelInPortB, RelOutPortB\\)"):
        _library.load(libc)
    program = "import velodrv\ntry:\n    velodrv.list_cards()\nexcept velodrv.LibraryNotFound as e:\n    print(e)\n"
    done = subprocess.run(
        [sys.executable, "-c", program],
        capture_output=True, text=True, cwd=str(ROOT / "python"),
        env={"VELODRV_LIBRARY": "/nowhere/Velodrv.so", "PATH": "/usr/bin:/bin"},
    )
    assert done.stdout.startswith("no usable card driver library"), done.stdout + done.stderr
    assert "/nowhere/Velodrv.so (no such file)" in done.stdout


def test_a_library_is_loaded_from_a_path_the_user_names(sim: Sim) -> None:
    assert velodrv.use_library(LIBRARY) == str(LIBRARY)
    assert len(velodrv.list_cards()) == 2


EXAMPLES = ROOT / "examples" / "python"


def run_example(name: str, *args: str) -> "subprocess.CompletedProcess[str]":
    """An example as its docstring says to run it: from the checkout, no PYTHONPATH."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return subprocess.run([sys.executable, str(EXAMPLES / name), *args], cwd=ROOT, env=env,
                          capture_output=True, text=True, timeout=60)


def test_walk_outputs_runs_from_a_checkout_and_leaves_lines_4_7_as_told(sim: Sim) -> None:
    done = run_example("walk_outputs.py", "--lines-4-7", "out", "0")
    assert done.returncode == 0, done.stderr
    assert done.stdout.count(": ok") == 4
    assert sim.writes()[0] == "0 17 03", "lines 4-7 stay outputs as the rig has them"
    assert run_example("walk_outputs.py", "0").returncode == 2, "the wiring of lines 4-7 must be said"
    assert sim.writes()[-1] == "0 16 00"


@pytest.mark.parametrize("args, code, says", [
    (("x",), 2, "usage: log_changes.py"),
    (("0", "0"), 2, "count must be 1 or more"),
    (("7",), 1, "log_changes: no card 7 (velodrv.list_cards() shows the cards)\n"),
])
def test_log_changes_refuses_bad_arguments_without_a_traceback(sim: Sim, args: Tuple[str, ...], code: int, says: str) -> None:
    done = run_example("log_changes.py", *args)
    assert done.returncode == code
    assert says in done.stderr and "Traceback" not in done.stderr, done.stderr


def test_log_changes_into_a_closed_pipe_ends_without_a_traceback(sim: Sim) -> None:
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    log = subprocess.Popen([sys.executable, str(EXAMPLES / "log_changes.py"), "0"], cwd=ROOT, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert log.stdout is not None and log.stderr is not None
    assert log.stdout.readline() == "seconds,value,rose,fell,timestamp_ns,lost\n"
    log.stdout.close()
    sim("input", "0", "01")
    sim("input", "0", "02")
    try:
        log.wait(timeout=30)
    except subprocess.TimeoutExpired:
        log.kill()
        raise
    assert "Traceback" not in log.stderr.read()

