#!/usr/bin/env python3
"""Logs each change of a card's lines as CSV (seconds, register, lines that rose, lines that
fell, when it happened in ns since 1970 UTC, changes lost just before it) until Ctrl-C or the
given number of changes. It waits for changes: nothing is printed but the header until
something (a rig, velodrv-sim input) changes the lines. Where the driver library has its own
watch, the times are the driver's stamps and no change is missed unmarked; with a card maker's
library the register is read every 15 ms.

    python3 examples/python/log_changes.py CARD [COUNT] > changes.csv
"""

import argparse
import csv
import os
import sys
from pathlib import Path

# From a checkout, the module beside the examples; installed, the one on the path.
_CHECKOUT = Path(__file__).resolve().parents[2] / "python"
if (_CHECKOUT / "velodrv").is_dir():
    sys.path.insert(0, str(_CHECKOUT))

import velodrv  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description="Logs each change of a card's lines as CSV.")
    parser.add_argument("card", type=int, help="the card number, as linectl list shows it (@N)")
    parser.add_argument("count", type=int, nargs="?", help="stop after this many changes")
    args = parser.parse_args()
    if args.count is not None and args.count < 1:
        parser.error("count must be 1 or more")
    out = csv.writer(sys.stdout)
    try:
        with velodrv.open_card(args.card) as card, card.watch(count=args.count) as changes:
            out.writerow(["seconds", "value", "rose", "fell", "timestamp_ns", "lost"])
            sys.stdout.flush()
            for change in changes:
                out.writerow([f"{change.time:.3f}", f"{change.value:02X}",
                              " ".join(map(str, change.rose)), " ".join(map(str, change.fell)),
                              change.timestamp_ns, change.lost])
                sys.stdout.flush()
    except (velodrv.VelodrvError, ValueError) as error:
        print(f"log_changes: {error}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader went away (| head): no more to say, and nothing left to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
