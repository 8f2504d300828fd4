#!/usr/bin/env python3
"""Logs each change of a card's lines as CSV (seconds, register, lines that rose, lines that
fell) until Ctrl-C or the given number of changes.

    python3 examples/python/log_changes.py CARD [COUNT] > changes.csv
"""

import csv
import sys

import velodrv


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    number = int(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else None
    out = csv.writer(sys.stdout)
    try:
        with velodrv.open_card(number) as card, card.watch(count=count) as changes:
            out.writerow(["seconds", "value", "rose", "fell"])
            for change in changes:
                out.writerow([f"{change.time:.3f}", f"{change.value:02X}",
                              " ".join(map(str, change.rose)), " ".join(map(str, change.fell))])
                sys.stdout.flush()
    except velodrv.VelodrvError as error:
        print(error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
