#!/usr/bin/env python3
"""Walks a one across lines 0-3 of a card, as a rig's self-test of its outputs, and checks each
step by reading the line register back.

    python3 examples/python/walk_outputs.py [CARD]
"""

import sys
import time

import velodrv


def main() -> int:
    number = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    try:
        card = velodrv.open_card(number)
    except velodrv.VelodrvError as error:
        print(error, file=sys.stderr)
        return 1
    with card:
        print(f"walking lines 0-3 of {card.info.entry}")
        card.set_direction("out", "in")
        failures = 0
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
