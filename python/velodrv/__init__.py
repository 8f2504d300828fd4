"""The isolated 8-line digital I/O card from Python, through the card maker's driver library.

>>> import velodrv
>>> [card.entry for card in velodrv.list_cards()]
['Simulated Tarvel-8A #0[0C60] @0', 'Simulated Tarvel-8A #1[0C61] @1']
>>> with velodrv.open_card(0) as card:
...     card.set_direction("out", "in")
...     card.set_lines({0: 1, 3: 0})
...     card.read()
1

The library is found as the programs find it (see :func:`velodrv.candidates`); the cards are
listed as Pindeck and linectl list them. :meth:`Card.watch` yields each change of a card's lines,
from the driver's own watch where the library has one (with the driver's stamps), else by
polling; :mod:`velodrv.vcd` records them as a Value Change Dump.
"""

from ._cards import (
    DEFAULT_PERIOD,
    DIRECTION_REGISTER,
    LINE_REGISTER,
    Card,
    CardInfo,
    Change,
    Direction,
    Watch,
    card_entry,
    list_cards,
    open_card,
)
from ._library import LIBRARY_ENV, LIBRARY_NAME, candidates, use_library
from .errors import CardQueryFailed, LibraryNotFound, NoSuchCard, VelodrvError

__version__ = "1.0"

# Beside the names above, as velodrv.vcd.write(...) after "import velodrv"; it names the version.
from . import vcd  # noqa: E402

__all__ = [
    "DEFAULT_PERIOD",
    "DIRECTION_REGISTER",
    "LIBRARY_ENV",
    "LIBRARY_NAME",
    "LINE_REGISTER",
    "Card",
    "CardInfo",
    "CardQueryFailed",
    "Change",
    "Direction",
    "LibraryNotFound",
    "NoSuchCard",
    "VelodrvError",
    "Watch",
    "candidates",
    "card_entry",
    "list_cards",
    "open_card",
    "use_library",
    "vcd",
]
