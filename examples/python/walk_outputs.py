#!/usr/bin/env python3
"""Walks a one across lines 0-3 of a card, as a rig's self-test of its outputs, and checks each
step by reading the line register back. Lines 0-3 end low.

The card's direction register can be written but not read, so the script cannot learn how
lines 4-7 are wired: say it (--lines-4-7 in or out), and they are left that way.

    python3 examples/python/walk_outputs.py --lines-4-7 in|out [CARD]
"""

import argparse
import sys
import time
from pathlib import Path

# From a checkout, the module beside the examples; installed, the one on the path.
_CHECKOUT = Path(__file__).resolve().parents[2] / "python"
if (_CHECKOUT / "velodrv").is_dir():
    sys.path.insert(0, str(_CHECKOUT))

import velodrv  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description="Walks a one across lines 0-3 of a card and reads each step back.")
    parser.add_argument("card", type=int, nargs="?", default=0, help="the card number, as linectl list shows it (@N)")
    parser.add_argument("--lines-4-7", dest="high", choices=("in", "out"), required=True,
                        help="how lines 4-7 are wired on the rig (kept as they are)")
    args = parser.parse_args()
    try:
        card = velodrv.open_card(args.card)
    except (velodrv.VelodrvError, ValueError) as error:
        print(f"walk_outputs: {error}", file=sys.stderr)
        return 1
    failures = 0
    with card:
        print(f"walking lines 0-3 of {card.info.entry}")
        card.set_direction("out", args.high)
        for line in range(4):
            card.set_lines({n: n == line for n in range(4)})
            time.sleep(0.05)
            seen = card.lines(0, 1, 2, 3)
            ok = seen == tuple(n == line for n in range(4))
            failures += not ok
            print(f"line {line}: {'ok' if ok else 'read back ' + repr(seen)}")
        card.set_lines({n: 0 for n in range(4)})
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
