"""Value Change Dumps of a card's lines: the text linectl writes for the same changes, and a
recording of the simulated card read back by sigrok-cli as the changes made."""

from __future__ import annotations

import io
import re
import shutil
import subprocess
import threading
from pathlib import Path
from typing import List, Optional, Tuple

import pytest

import velodrv
import velodrv.vcd
from velodrv import Change

from conftest import LIBRARY, LINECTL, Sim
from test_watch import LIBRARIES, bounded, card_through, needs_watch
from waits import wait_until

TRACE_START = 1798970281000000000  # 2027-01-03 09:58:01 UTC

needs_sigrok = pytest.mark.skipif(shutil.which("sigrok-cli") is None,
                                  reason="sigrok-cli is not installed (apt-get install sigrok-cli)")


def test_the_dump_is_the_text_linectl_writes_for_the_same_changes() -> None:
    # LineCtlTrace.IsAValueChangeDumpOfTheLinesAndTheDirection's changes, and its text but for
    # the program named in $version.
    out = io.StringIO()
    began = TRACE_START + 123456789
    recorder = velodrv.vcd.Recorder(out, 3, began, 0x80, 0x01, "the driver's stamps of the changes")
    recorder.add(Change(0.0, 0x81, 0x80, timestamp_ns=began + 1500, direction=0x01))
    recorder.add(Change(0.0, 0x01, 0x81, timestamp_ns=began + 2750, lost=2, direction=0x03))
    recorder.close(began + 1000000)
    assert out.getvalue() == (
        "$date\n\t2027-01-03 09:58:01.123456789 UTC\n$end\n"
        "$version\n\tvelodrv 1.0\n$end\n"
        "$comment\n\tcard 3 from 1798970281123456789 ns since 1970 UTC; times: the driver's stamps of the changes\n$end\n"
        "$timescale 1ns $end\n"
        "$scope module card3 $end\n"
        "$var wire 1 ! line0 $end\n$var wire 1 \" line1 $end\n$var wire 1 # line2 $end\n$var wire 1 $ line3 $end\n"
        "$var wire 1 % line4 $end\n$var wire 1 & line5 $end\n$var wire 1 ' line6 $end\n$var wire 1 ( line7 $end\n"
        "$var wire 1 ) direction0 $end\n$var wire 1 * direction1 $end\n"
        "$upscope $end\n$enddefinitions $end\n"
        "#0\n$dumpvars\n0!\n0\"\n0#\n0$\n0%\n0&\n0'\n1(\n1)\n0*\n$end\n"
        "#1500\n1!\n"
        "#2750\n$comment 2 changes lost $end\n0(\n1*\n"
        "#1000000\n")
    assert recorder.changes == 2 and recorder.closed
    recorder.close(began + 2000000)
    assert out.getvalue().endswith("#1000000\n"), "closed once"
    with pytest.raises(ValueError, match="closed"):
        recorder.add(Change(0.0, 0x00, 0x01, timestamp_ns=began + 3000000))


END = -1  # a step that closes the recording

# (lines, direction) at the start; steps (ns after the start, lines, direction, lost); the text
# after $dumpvars. The cases linectl's trace is checked with, and one of a watch that polls.
BODIES: List[Tuple[str, Tuple[int, Optional[int]], List[Tuple[int, int, Optional[int], int]], str]] = [
    ("only the lines that changed", (0x0F, 0), [(10, 0xF0, 0, 0)], "#10\n0!\n0\"\n0#\n0$\n1%\n1&\n1'\n1(\n"),
    ("the direction bits", (0, 1), [(7, 0, 2, 0), (9, 0, 0, 0)], "#7\n0)\n1*\n#9\n0*\n"),
    ("a lost mark before the values at its time", (0, 0), [(5, 1, 0, 1)], "#5\n$comment 1 change lost $end\n1!\n"),
    ("a lost mark alone where the lines came back", (4, 0), [(20, 4, 0, 5)], "#20\n$comment 5 changes lost $end\n"),
    ("nothing for a change that changes nothing", (4, 0), [(20, 4, 0, 0), (30, 0, 0, 0)], "#30\n0#\n"),
    ("a stamp before the start at time 0", (0, 0), [(-50, 1, 0, 0)], "1!\n"),
    ("a clock set back keeps the last time", (0, 0), [(100, 1, 0, 0), (40, 0, 0, 0)], "#100\n1!\n0!\n"),
    ("changes stamped alike share their time", (0, 0), [(100, 1, 0, 0), (100, 3, 0, 0)], "#100\n1!\n1\"\n"),
    ("the end after the last change", (0, 0), [(100, 1, 0, 0), (5000000000, 0, 0, END)], "#100\n1!\n#5000000000\n"),
    ("an end at the last change adds nothing", (0, 0), [(100, 1, 0, 0), (100, 0, 0, END)], "#100\n1!\n"),
    ("polled: the direction stays unknown", (0, None), [(100, 0x80, None, 0)], "#100\n1(\n"),
]


@pytest.mark.parametrize("start, steps, body", [case[1:] for case in BODIES], ids=[case[0] for case in BODIES])
def test_each_change_is_written_at_its_time(
        start: Tuple[int, Optional[int]], steps: List[Tuple[int, int, Optional[int], int]], body: str) -> None:
    out = io.StringIO()
    recorder = velodrv.vcd.Recorder(out, 0, TRACE_START, start[0], start[1], "test")
    dumped = out.getvalue()
    for after, lines, direction, lost in steps:
        if lost == END:
            recorder.close(TRACE_START + after)
        else:
            recorder.add(Change(0.0, lines, 0, timestamp_ns=TRACE_START + after, lost=lost, direction=direction))
    assert out.getvalue()[len(dumped):] == body
    if start[1] is None:
        assert dumped.endswith("\nx)\nx*\n$end\n"), "a direction not known is x"


def recorded(card: velodrv.Card, path: Path, count: int) -> Tuple[threading.Thread, List[int]]:
    """velodrv.vcd.write(card, path, count) in a thread, once its header and starting values are
    in the file."""
    written: List[int] = []

    def record() -> None:
        with path.open("w") as file:
            written.append(velodrv.vcd.write(card, file, count=count, timeout=20))

    recording = threading.Thread(target=record, daemon=True)
    recording.start()
    wait_until(lambda: path.exists() and path.read_text().endswith("$end\n"), "the header and the starting values")
    return recording, written


def sigrok_levels(path: Path) -> List[int]:
    """The line register at each time of the dump, as sigrok-cli reads it: one sample a time
    (idle times compressed to one sample), lines 0-7 as the columns."""
    done = subprocess.run(["sigrok-cli", "-I", "vcd:compress=1", "-i", str(path), "-O", "csv:header=false:label=off"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    rows = [line.split(",") for line in done.stdout.splitlines() if line and line[0] in "01"]
    assert rows and all(len(row) == 10 for row in rows), done.stdout
    return [sum(int(bit) << n for n, bit in enumerate(row[:8])) for row in rows]


@needs_sigrok
@pytest.mark.parametrize("library", LIBRARIES)
def test_a_recording_reads_back_in_sigrok_as_the_changes_made(sim: Sim, library: Path, tmp_path: Path) -> None:
    card = card_through(0, library)
    card.set_direction("out", "in")  # lines 0-3 written here, lines 4-7 from outside
    card.write(0x03)
    path = tmp_path / "card0.vcd"
    steps = [("out", 0x01), ("in", 0x50), ("out", 0x08), ("in", 0x00), ("out", 0x0F)]
    recording, written = recorded(card, path, len(steps))
    levels = [0x03]
    for n, (how, value) in enumerate(steps):
        if how == "out":
            card.set_lines({line: value >> line & 1 for line in range(4)})
            levels.append(levels[-1] & 0xF0 | value)
        else:
            sim("input", "0", f"{value:02X}")
            levels.append(levels[-1] & 0x0F | value)
        # Each change written and flushed before the next is made, so that a watch that polls
        # sees each one.
        wait_until(lambda: path.read_text().count("\n#") >= n + 2, f"change {n + 1} in the file")
    recording.join(20)
    assert written == [len(steps)]
    text = path.read_text()
    assert text.splitlines()[-1].startswith("#"), "the end of the recording is a time of its own"
    # The direction as the driver's watch tells it; polling reads the line register alone.
    assert ("\n1)\n0*\n$end\n" if library == LIBRARY else "\nx)\nx*\n$end\n") in text
    assert sigrok_levels(path) == levels == [0x03, 0x01, 0x51, 0x58, 0x08, 0x0F]


@needs_sigrok
@needs_watch
def test_a_pulse_shorter_than_a_period_and_lines_4_7_as_outputs_read_back_in_sigrok(sim: Sim, tmp_path: Path) -> None:
    card = velodrv.open_card(0)
    card.set_direction("in", "out")  # direction 2: a value sigrok could not read in two digits
    path = tmp_path / "card0.vcd"
    recording, written = recorded(card, path, 3)
    sim("pulse", "0", "05", "200")
    card.set_lines({7: 1})
    recording.join(20)
    assert written == [3]
    assert "\n0)\n1*\n$end\n" in path.read_text()
    assert sigrok_levels(path) == [0x00, 0x05, 0x00, 0x80]


def normalized(trace: str) -> str:
    """A dump with what differs between two programs' recordings of the same changes left out:
    the program, when each began, and the times."""
    trace = re.sub(r"\$date\n\t.*\n", "$date\n\tDATE\n", trace)
    trace = re.sub(r"\$version\n\t.*\n", "$version\n\tPROGRAM\n", trace)
    trace = re.sub(r" from \d+ ns ", " from START ns ", trace)
    return re.sub(r"^#[1-9]\d*$", "#TIME", trace, flags=re.M)


@needs_watch
def test_linectl_and_the_module_record_the_same_changes_alike(sim: Sim, tmp_path: Path) -> None:
    card = velodrv.open_card(0)
    card.set_direction("out", "in")
    ours, theirs = tmp_path / "module.vcd", tmp_path / "linectl.vcd"
    linectl = subprocess.Popen([str(LINECTL), "watch", "0", "--count", "3", "--vcd", str(theirs)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    recording, written = recorded(card, ours, 3)
    wait_until(lambda: theirs.exists() and theirs.read_text().endswith("$end\n"), "linectl's header")
    sim("input", "0", "30")
    card.set_lines({0: 1, 2: 1})
    sim("pulse", "0", "B0", "300")
    out, err = bounded(linectl.communicate, "linectl's watch of three changes")
    recording.join(20)
    assert linectl.returncode == 0, err
    assert written == [3]
    assert normalized(ours.read_text()) == normalized(theirs.read_text())
    assert ours.read_text().count("\n#") == 5, "the start, three changes and the end"
