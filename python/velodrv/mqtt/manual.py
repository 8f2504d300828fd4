"""The table of keys in velodrv-mqtt(1), made from the keys the configuration declares
(:data:`velodrv.mqtt.config.KEYS`), so that the manual says what the bridge reads.

``python3 -m velodrv.mqtt.manual PAGE`` writes the table into the manual page PAGE, between its
marks :data:`BEGIN` and :data:`END`; the tests check that the page as committed has the table
the declarations give.
"""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Any, List, Optional

from .config import KEYS, Key, Range

#: The roff comments the table is written between.
BEGIN = '.\\" The keys, from KEYS in velodrv/mqtt/config.py: python3 -m velodrv.mqtt.manual PAGE writes them.'
END = '.\\" End of the keys.'


def key_table() -> str:
    """The roff of every key, in the order :data:`KEYS` has them: its name, then what it
    takes and its default, then its help."""
    return "".join(_entry(key) for key in KEYS)


def _entry(key: Key) -> str:
    name = f"{key.section}.{key.name}".replace(".N.", ".\\fIN\\fB.")
    takes = key.kind.what
    if isinstance(key.allowed, Range):
        takes += f", {key.allowed}"
    elif key.allowed is not None:
        takes = " or ".join(_toml(choice) for choice in key.allowed)
    if key.default is not None:
        takes += f"; default {_toml(key.default)}"
    return f".TP\n\\fB{name}\\fR: {_roff(takes)}\n{_roff(key.help)}\n"


def _toml(value: Any) -> str:
    """``value`` as the file has it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f'"{value}"'
    return str(value)


def _roff(text: str) -> str:
    """``text`` as a line of roff that shows it as it is."""
    text = text.replace("\\", "\\e")
    return "\\&" + text if text.startswith((".", "'")) else text


def with_key_table(page: str) -> str:
    """The manual page ``page`` with the table of keys between its marks made anew;
    ``ValueError`` when it does not have the marks, each once and in order."""
    lines = page.splitlines(keepends=True)
    marks = [line.rstrip("\n") for line in lines]
    if marks.count(BEGIN) != 1 or marks.count(END) != 1 or marks.index(BEGIN) > marks.index(END):
        raise ValueError(f"the page has no table of keys: it needs the lines {BEGIN!r} and {END!r}, "
                         f"once each, in order")
    start, end = marks.index(BEGIN) + 1, marks.index(END)
    return "".join(lines[:start]) + key_table() + "".join(lines[end:])


def main(argv: Optional[List[str]] = None) -> int:
    pages = sys.argv[1:] if argv is None else argv
    if not pages:
        print("usage: python3 -m velodrv.mqtt.manual PAGE...", file=sys.stderr)
        return 2
    for page in pages:
        path = Path(page)
        try:
            text = with_key_table(path.read_text(encoding="utf-8"))
        except (OSError, ValueError) as error:
            print(f"{page}: {error}", file=sys.stderr)
            return 1
        path.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
