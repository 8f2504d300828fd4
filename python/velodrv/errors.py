"""The exceptions this package raises. Nothing is written to a card when one is raised."""

from __future__ import annotations

from typing import Sequence


class VelodrvError(Exception):
    """Base of this package's own errors."""


class LibraryNotFound(VelodrvError, OSError):
    """No usable driver library: each place tried, and why it was not taken."""

    def __init__(self, tried: Sequence[str]) -> None:
        self.tried = list(tried)
        places = "; ".join(self.tried) if self.tried else "nowhere"
        super().__init__(
            "no usable card driver library (install the card maker's driver or velodrv-sim, or set "
            f"VELODRV_LIBRARY to its file); looked at: {places}"
        )


class NoSuchCard(VelodrvError, LookupError):
    """The driver library does not list this card: its number is not below the card count."""

    def __init__(self, card: int, why: str = "") -> None:
        self.card = card
        super().__init__(f"no card {card}{why} (velodrv.list_cards() shows the cards)")


class CardQueryFailed(NoSuchCard):
    """The card is counted, but the driver library's query of it fails, so it is not listed."""

    def __init__(self, card: int) -> None:
        super().__init__(card, ": the driver library's query of it fails")
